/*
 * Passes each told change to the listeners whose followers still hold them, and forgets the others
 * on the way.
 */
#include "features/downloads/data/unannounced_row_changes.h"

#include <algorithm>

namespace app::downloads {

std::shared_ptr<UnannouncedRowChanges::Listener> UnannouncedRowChanges::follow(Listener listener) {
  auto held = std::make_shared<Listener>(std::move(listener));
  // The list keeps a weak reference, so a follower stops listening just by dropping the pointer it
  // got back.
  listeners_.push_back(held);
  return held;
}

bool UnannouncedRowChanges::isFollowed() const {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [](const std::weak_ptr<Listener>& listener) { return !listener.expired(); });
}

void UnannouncedRowChanges::tell(qint64 id, const Patch& patch) {
  std::erase_if(listeners_, [](const std::weak_ptr<Listener>& listener) { return listener.expired(); });
  // A listener may start or stop following while it is told.
  const std::vector<std::weak_ptr<Listener>> told = listeners_;
  for (const std::weak_ptr<Listener>& weak : told) {
    // The lock keeps a listener alive through its own call, even if it lets go of its handle
    // there.
    if (const std::shared_ptr<Listener> listener = weak.lock()) (*listener)(id, patch);
  }
}

}  // namespace app::downloads
