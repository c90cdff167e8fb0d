#pragma once

// Writes of fields that no screen shows (the working folder, the media key noted in a stored
// plan) are not announced to the table's watchers, so nobody reads the whole list again for them.
// Their new values reach the download lists that follow these changes, which apply them to the
// listed row in place. A write is announced as usual while no list follows.

#include "features/downloads/records/download_entity.h"

#include <functional>
#include <memory>
#include <vector>

namespace app::downloads {

class UnannouncedRowChanges final {
public:
  using Patch = std::function<void(DownloadEntity& row)>;
  using Listener = std::function<void(qint64 id, const Patch& patch)>;

  // Heard until the answer is let go.
  std::shared_ptr<Listener> follow(Listener listener);
  bool isFollowed() const;
  void tell(qint64 id, const Patch& patch);

private:
  std::vector<std::weak_ptr<Listener>> listeners_;
};

}  // namespace app::downloads
