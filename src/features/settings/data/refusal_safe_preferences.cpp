#include "features/settings/data/refusal_safe_preferences.h"

namespace app::settings {

RefusalSafePreferences::RefusalSafePreferences(std::shared_ptr<preferences::PreferenceStore> store) : store_(std::move(store)) {}

QCoro::Task<bool> RefusalSafePreferences::write(QString key, std::optional<preferences::PreferenceJson> value) {
  const std::shared_ptr<RefusalSafePreferences> self = shared_from_this();

  const auto existing = pending_.constFind(key);
  const std::optional<preferences::PreferenceJson> restore = existing != pending_.constEnd() ? existing->stored : store_->get(key);
  pending_.insert(key, Pending{existing != pending_.constEnd() ? existing->pending + 1 : 1, restore});

  QCoro::Task<bool> putting = store_->put(key, value);
  const bool stored = co_await putting;

  std::optional<preferences::PreferenceJson> keep;
  if (stored) {
    keep = value;
  } else {
    // A write of this key that succeeded meanwhile may have moved the value to keep. While another
    // write of the key is still in flight, that write decides: putting the old value back now would
    // overwrite it on disk even when it succeeds (an equal newer value included).
    const Pending current = pending_.value(key);
    keep = current.stored;
    if (current.pending <= 1 && store_->get(key) == value) {
      QCoro::Task<bool> puttingBack = store_->put(key, keep);
      co_await puttingBack;
    }
  }

  Pending& entry = pending_[key];
  if (entry.pending <= 1) {
    pending_.remove(key);
  } else {
    entry = Pending{entry.pending - 1, keep};
  }
  co_return stored;
}

}  // namespace app::settings
