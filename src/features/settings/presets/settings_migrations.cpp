#include "features/settings/presets/settings_migrations.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/public/presets/preset_keys.h"
#include "features/settings/presets/preset_migrations.h"

#include <QCoro/QCoroFuture>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

namespace app::settings {

using core::appLogger;

const QStringList& ClearHiddenDownloadFilters::retiredKeys() {
  static const QStringList retired{QString::fromLatin1(keys::archiveEnabled), QString::fromLatin1(keys::dateAfter),
                                   QString::fromLatin1(keys::dateBefore), QString::fromLatin1(keys::minDuration),
                                   QString::fromLatin1(keys::maxDuration)};
  return retired;
}

QCoro::Task<core::Result<QStringList>> ClearHiddenDownloadFilters::removeRetiredKeys(
    std::shared_ptr<preferences::PreferenceStore> preferences) {
  using R = core::Result<QStringList>;
  QStringList removed;
  for (const QString& key : retiredKeys()) {
    if (!preferences->containsKey(key)) continue;
    if (!co_await preferences->remove(key)) {
      co_return R::failure(core::AppException::storage(QStringLiteral("Could not remove \"%1\"").arg(key), key));
    }
    removed.append(key);
  }
  co_return R::success(std::move(removed));
}

QCoro::Task<> ClearHiddenDownloadFilters::run(std::shared_ptr<preferences::PreferenceStore> preferences) {
  const QString marker = QString::fromLatin1(presetkeys::hiddenFiltersClearedMarker);
  if (preferences->getBool(marker).dataOrNull().value_or(false)) co_return;
  const core::Result<QStringList> removed = co_await removeRetiredKeys(preferences);
  if (removed.isFailure()) {
    appLogger.debug(QStringLiteral("[Migration] Could not clear hidden filters: "), removed.exceptionOrNull());
    co_return;
  }
  if (!co_await preferences->setBool(marker, true)) {
    appLogger.debug(QStringLiteral("[Migration] Could not clear hidden filters: the marker was not saved"));
    co_return;
  }
  const QStringList& keys = removed.dataOrThrow();
  if (!keys.isEmpty()) {
    appLogger.info(QStringLiteral("[Migration] Cleared %1 hidden download filter(s): %2")
                       .arg(keys.size())
                       .arg(keys.join(QStringLiteral(", "))));
  }
}

QString RemoveLegacyPreloadCache::defaultCacheDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
         core::BrandConfig::current().brandWord();
}

QCoro::Task<> RemoveLegacyPreloadCache::run(QString cacheDirectory) {
  if (cacheDirectory.isEmpty()) co_return;
  const QString folder = QDir(cacheDirectory).filePath(QStringLiteral("preload_cache"));
  // Off the UI thread: the old cache may hold many files. Failures are of no consequence.
  QFuture<void> work = QtConcurrent::run([folder]() {
    QDir dir(folder);
    if (dir.exists()) dir.removeRecursively();
  });
  co_await work;
}

QCoro::Task<> runSettingsMigrations(std::shared_ptr<preferences::PreferenceStore> preferences) {
  const core::Result<V2FormatPresetMigrationResult> presets = co_await V2FormatPresetMigration(preferences).run();
  if (presets.isFailure()) appLogger.error(QStringLiteral("V2FormatPresetMigration unexpectedly threw"), presets.exceptionOrNull());
  const core::Result<int> imported = co_await V2SavedPrefToPresetImporter(preferences).run();
  if (imported.isFailure()) {
    appLogger.error(QStringLiteral("V2SavedPrefToPresetImporter unexpectedly threw"), imported.exceptionOrNull());
  }
  co_await ClearHiddenDownloadFilters::run(preferences);
  // Not awaited: nothing depends on the old cache being gone.
  { auto cleanup = RemoveLegacyPreloadCache::run(); }
}

}  // namespace app::settings
