#pragma once

// A thin wrapper of the preference store that keeps the store's in-memory view honest when a
// write is refused: the view goes back to the last value known to be on disk, unless a newer
// write of the same key has changed it since. Overlapping writes of one key are tracked so that
// a refused older write never undoes a newer one.

#include "core/preferences/preference_store.h"

#include <QtCore/QHash>

#include <memory>

namespace app::settings {

class RefusalSafePreferences final : public std::enable_shared_from_this<RefusalSafePreferences> {
 public:
  explicit RefusalSafePreferences(std::shared_ptr<preferences::PreferenceStore> store);
  Q_DISABLE_COPY_MOVE(RefusalSafePreferences)

  const preferences::PreferenceStore& store() const { return *store_; }
  const std::shared_ptr<preferences::PreferenceStore>& sharedStore() const { return store_; }

  core::Result<std::optional<bool>> getBool(const QString& key) const { return store_->getBool(key); }
  core::Result<std::optional<qint64>> getInt(const QString& key) const { return store_->getInt(key); }
  core::Result<std::optional<QString>> getString(const QString& key) const { return store_->getString(key); }
  core::Result<std::optional<QStringList>> getStringList(const QString& key) const {
    return store_->getStringList(key);
  }
  bool containsKey(const QString& key) const { return store_->containsKey(key); }

  QCoro::Task<core::Result<void>> reload() { return store_->reload(); }

  // Writes the value (nothing removes the key); true when it reached the disk.
  QCoro::Task<bool> write(QString key, std::optional<preferences::PreferenceJson> value);
  QCoro::Task<bool> remove(QString key) { return write(std::move(key), std::nullopt); }

  // Keys with writes still in flight.
  int pendingKeyCount() const { return static_cast<int>(pending_.size()); }

 private:
  struct Pending {
    int pending = 0;
    // What the view goes back to if the write fails.
    std::optional<preferences::PreferenceJson> stored;
  };

  std::shared_ptr<preferences::PreferenceStore> store_;
  QHash<QString, Pending> pending_;
};

}  // namespace app::settings
