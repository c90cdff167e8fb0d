#pragma once

// The one-time settings migrations that start-up runs before the window opens, and the clean-ups
// they are made of.

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <QtCore/QStringList>

#include <memory>

namespace app::settings {

// Five filter settings that no screen offers any more.
class ClearHiddenDownloadFilters final {
 public:
  ClearHiddenDownloadFilters() = delete;

  // "settings_archive_enabled", "settings_date_after", "settings_date_before",
  // "settings_min_duration", "settings_max_duration".
  static const QStringList& retiredKeys();

  // Once per installation (marker "migration_hidden_filters_cleared_v1"); failures are logged
  // and leave the marker unset.
  static QCoro::Task<> run(std::shared_ptr<preferences::PreferenceStore> preferences);
  // Removes the retired keys the store holds, one after the other, and answers them. Fails when a
  // removal is not persisted.
  static QCoro::Task<core::Result<QStringList>> removeRetiredKeys(std::shared_ptr<preferences::PreferenceStore> preferences);
};

// Deletes the "preload_cache" folder that older versions left in the cache folder; errors are
// ignored. Runs at every start.
class RemoveLegacyPreloadCache final {
 public:
  RemoveLegacyPreloadCache() = delete;

  // $XDG_CACHE_HOME/<brand word>.
  static QString defaultCacheDirectory();
  static QCoro::Task<> run(QString cacheDirectory = defaultCacheDirectory());
};

// The start-up order: the preset migration, the saved-choice importer and the filter clean-up,
// each after the previous has finished (failures logged, start-up goes on), then the cache
// clean-up without waiting for it.
QCoro::Task<> runSettingsMigrations(std::shared_ptr<preferences::PreferenceStore> preferences);

}  // namespace app::settings
