#include "features/settings/ui/settings_notifier.h"

#include "core/config/brand_download_path_resolver.h"
#include "core/errors/app_exception.h"
#include "core/links/proxy_url.h"
#include "core/logging/app_logger.h"
#include "features/settings/data/settings_table.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

#include <algorithm>
#include <type_traits>

namespace app::settings {

namespace {

using core::appLogger;

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString listText(const QStringList& values) { return QLatin1Char('[') + values.join(QStringLiteral(", ")) + QLatin1Char(']'); }

QString numberText(qint64 value) { return QString::number(value); }

}  // namespace

core::Result<QString> SettingsNotifier::resolveFirstLaunchFolder() {
  return core::BrandDownloadPathResolver().resolveFirstLaunchDefault();
}

SettingsNotifier::SettingsNotifier(std::shared_ptr<SettingsRepository> repository,
                                   std::shared_ptr<AppProxySink> proxySink, FolderResolver folderResolver,
                                   QObject* parent)
    : QObject(parent),
      repository_(std::move(repository)),
      proxySink_(std::move(proxySink)),
      folderResolver_(std::move(folderResolver)),
      state_(SettingsState::defaults()) {
  // Runs on its own; the frame ends itself when the load is done.
  initialize();
}

SettingsNotifier::~SettingsNotifier() = default;

void SettingsNotifier::setState(SettingsState next) {
  state_ = std::move(next);
  Q_EMIT changed();
}

void SettingsNotifier::markSaved() { Q_EMIT savedCountChanged(++savedCount_); }

void SettingsNotifier::markSaveFailed() { Q_EMIT saveFailedCountChanged(++saveFailedCount_); }

// ---------------------------------------------------------------------------------------------
// Loading

QCoro::Task<void> SettingsNotifier::initialize() {
  const QPointer<SettingsNotifier> self(this);
  const std::shared_ptr<SettingsRepository> repository = repository_;
  try {
    QCoro::Task<core::Result<std::optional<SettingsState>>> loading = repository->loadSettings();
    const core::Result<std::optional<SettingsState>> loaded = co_await loading;
    if (!self) co_return;
    // After a failed read the stored folder may still be on disk: never write over it.
    bool writeBack = true;
    if (loaded.isFailure()) {
      appLogger.error(QStringLiteral("Failed to initialize settings"), loaded.exceptionOrNull());
      writeBack = false;
    } else if (!loaded.dataOrThrow()) {
      appLogger.info(QStringLiteral("📝 Using default settings"));
    } else {
      appLogger.info(QStringLiteral("📥 Loaded settings from storage"));
      setState(*loaded.dataOrThrow());
    }
    QCoro::Task<core::Result<void>> resolving = resolveDownloadPath(writeBack);
    const core::Result<void> resolved = co_await resolving;
    if (!self) co_return;
    if (resolved.isFailure()) appLogger.error(QStringLiteral("Failed to initialize settings"), resolved.exceptionOrNull());
  } catch (...) {
    appLogger.error(QStringLiteral("Failed to initialize settings"), core::exceptionFromCurrent());
  }
  if (!self) co_return;
  self->loaded_ = true;
  Q_EMIT self->loadFinished();
}

QCoro::Task<core::Result<void>> SettingsNotifier::resolveDownloadPath(bool writeBack) {
  const QPointer<SettingsNotifier> self(this);
  const std::shared_ptr<SettingsRepository> repository = repository_;
  const QString path = state_.downloadPath;
  if (path != QLatin1String(kDownloadsPlaceholder) && !path.trimmed().isEmpty()) {
    QFuture<bool> checking = QtConcurrent::run([path]() { return QFileInfo(path).isDir(); });
    const bool exists = co_await checking;
    if (!exists) appLogger.warning(QStringLiteral("📂 Saved download folder is missing: ") + path);
    co_return core::Result<void>::success();
  }
  const FolderResolver resolver = folderResolver_;
  QFuture<core::Result<QString>> resolving = QtConcurrent::run([resolver]() { return resolver(); });
  const core::Result<QString> folder = co_await resolving;
  if (folder.isFailure()) co_return core::Result<void>::failure(folder.exceptionOrNull());
  if (!self) co_return core::Result<void>::success();
  const QString resolved = folder.dataOrThrow();
  // The lookup ran in the background: a folder chosen meanwhile is the user's and stays.
  if (state_.downloadPath != path) co_return core::Result<void>::success();
  setState(state_.copyWith({.downloadPath = resolved}));
  if (writeBack) {
    QCoro::Task<bool> saving = repository->saveDownloadPath(resolved);
    const bool saved = co_await saving;
    (void)saved;
  }
  appLogger.info(QStringLiteral("📂 Download path resolved to: ") + resolved);
  co_return core::Result<void>::success();
}

QCoro::Task<void> SettingsNotifier::reloadFromDisk() {
  const QPointer<SettingsNotifier> self(this);
  QCoro::Task<void> loading = initialize();
  co_await loading;
  if (self) appLogger.info(QStringLiteral("📥 Reloaded settings from disk after import"));
}

QCoro::Task<core::Result<void>> SettingsNotifier::resetToDefaults() {
  const QPointer<SettingsNotifier> self(this);
  const std::shared_ptr<SettingsRepository> repository = repository_;
  const std::shared_ptr<AppProxySink> proxySink = proxySink_;

  QCoro::Task<bool> clearing = repository->clearSettings();
  const bool cleared = co_await clearing;
  if (!cleared) {
    const core::ExceptionPtr refused =
        core::AppException::storage(QStringLiteral("Storage refused the settings reset")).clone();
    QCoro::Task<core::Result<std::optional<SettingsState>>> loading = repository->loadSettings();
    const core::Result<std::optional<SettingsState>> loaded = co_await loading;
    if (self) {
      if (loaded.isSuccess()) setState(loaded.dataOrThrow().value_or(SettingsState::defaults()));
      markSaveFailed();
      QCoro::Task<core::Result<void>> resolving = resolveDownloadPath(loaded.isSuccess());
      const core::Result<void> resolved = co_await resolving;
      if (resolved.isFailure()) {
        appLogger.error(QStringLiteral("Failed to resolve the download folder"), resolved.exceptionOrNull());
      }
    }
    co_return core::Result<void>::failure(refused);
  }

  proxySink->useAppProxy(std::nullopt);
  if (self) {
    setState(SettingsState::defaults());
    QCoro::Task<void> loading = initialize();
    co_await loading;
    appLogger.info(QStringLiteral("🔄 Reset settings to defaults"));
  }
  co_return core::Result<void>::success();
}

// ---------------------------------------------------------------------------------------------
// The optimistic write

namespace {

// Whether the field still holds what a write installed: a list by identity (the very list that
// write put there, not an equal one installed since by another write), anything else by value.
template <typename T>
bool stillInstalled(const T& current, const T& installed) {
  if constexpr (std::is_same_v<T, QStringList>) {
    return current.isSharedWith(installed);
  } else {
    return current == installed;
  }
}

}  // namespace

template <typename T>
QCoro::Task<bool> SettingsNotifier::persist(T value, Apply<T> apply, Read<T> read, Save<T> save) {
  const QPointer<SettingsNotifier> self(this);
  if constexpr (std::is_same_v<T, QStringList>) {
    // Empty lists may share no storage at all; an own allocation gives this one an identity.
    if (value.isEmpty()) value.reserve(1);
  }
  const T previous = read(state_);
  setState(apply(state_, value));
  QCoro::Task<bool> saving = save(value);
  const bool saved = co_await saving;
  if (saved) {
    if (self) markSaved();
    co_return true;
  }
  appLogger.warning(QStringLiteral("⚠️ Setting not saved, storage refused the write"));
  if (self) {
    // A newer change made meanwhile stays.
    if (stillInstalled(read(state_), value)) setState(apply(state_, previous));
    markSaveFailed();
  }
  co_return false;
}

template <typename T>
QCoro::Task<bool> SettingsNotifier::persistField(SettingsField<T> field, T value,
                                                 QCoro::Task<bool> (SettingsRepository::*save)(T),
                                                 std::function<QString(const T&)> logLine) {
  const std::shared_ptr<SettingsRepository> repository = repository_;
  Apply<T> apply = [field](const SettingsState& state, const T& v) {
    SettingsState next = state;
    field.in(next) = v;
    return next;
  };
  Read<T> read = [field](const SettingsState& state) { return field.in(state); };
  Save<T> write = [repository, save](T v) { return (repository.get()->*save)(std::move(v)); };
  QCoro::Task<bool> persisting = persist<T>(value, std::move(apply), std::move(read), std::move(write));
  const bool saved = co_await persisting;
  if (saved && logLine) appLogger.info(logLine(value));
  co_return saved;
}

QCoro::Task<bool> SettingsNotifier::toggle(SettingsField<bool> field,
                                           QCoro::Task<bool> (SettingsRepository::*save)(bool), QString logPrefix) {
  // The new value is fixed when the toggle starts, so two quick toggles write opposite values.
  const bool next = !field.in(state_);
  return persistField<bool>(field, next, save, [logPrefix](const bool& v) { return logPrefix + boolText(v); });
}

// ---------------------------------------------------------------------------------------------
// Setting operations

QCoro::Task<bool> SettingsNotifier::updateDownloadPath(QString path) {
  return persistField<QString>(&SettingsState::downloadPath, std::move(path), &SettingsRepository::saveDownloadPath,
                               [](const QString& v) { return QStringLiteral("💾 Saved download path: ") + v; });
}

QCoro::Task<bool> SettingsNotifier::updateThemeMode(ThemeMode mode) {
  return persistField<ThemeMode>(&SettingsState::themeMode, mode, &SettingsRepository::saveThemeMode,
                                 [](const ThemeMode& v) { return QStringLiteral("💾 Saved theme mode: ") + toString(v); });
}

QCoro::Task<bool> SettingsNotifier::updateMaxConcurrentDownloads(qint64 count) {
  if (!table::maxConcurrentDownloads.allows(count)) return []() -> QCoro::Task<bool> { co_return false; }();
  return persistField<qint64>(&SettingsState::maxConcurrentDownloads, count,
                              &SettingsRepository::saveMaxConcurrentDownloads, [](const qint64& v) {
                                return QStringLiteral("💾 Saved max concurrent downloads: ") + numberText(v);
                              });
}

QCoro::Task<bool> SettingsNotifier::toggleAutoStartDownloads() {
  return toggle(&SettingsState::autoStartDownloads, &SettingsRepository::saveAutoStartDownloads,
                QStringLiteral("💾 Saved auto start downloads: "));
}

QCoro::Task<bool> SettingsNotifier::updateAutoClipboardDetection(bool enabled) {
  if (enabled == state_.autoClipboardDetection) return []() -> QCoro::Task<bool> { co_return false; }();
  return persistField<bool>(&SettingsState::autoClipboardDetection, enabled,
                            &SettingsRepository::saveAutoClipboardDetection, [](const bool& v) {
                              return QStringLiteral("💾 Saved auto clipboard detection: ") + boolText(v);
                            });
}

QCoro::Task<bool> SettingsNotifier::toggleAutoClipboardDetection() {
  return updateAutoClipboardDetection(!state_.autoClipboardDetection);
}

QCoro::Task<bool> SettingsNotifier::toggleUsePlatformSubfolders() {
  return toggle(&SettingsState::usePlatformSubfolders, &SettingsRepository::saveUsePlatformSubfolders,
                QStringLiteral("💾 Saved use platform subfolders: "));
}

QCoro::Task<bool> SettingsNotifier::toggleNotifications() {
  return toggle(&SettingsState::notificationsEnabled, &SettingsRepository::saveNotificationsEnabled,
                QStringLiteral("💾 Saved notifications enabled: "));
}

QCoro::Task<bool> SettingsNotifier::setMinimizeToTray(bool enabled) {
  const QPointer<SettingsNotifier> self(this);
  const std::shared_ptr<SettingsRepository> repository = repository_;
  QCoro::Task<bool> saving = repository->saveMinimizeToTray(enabled);
  const bool saved = co_await saving;
  if (!self) co_return saved;
  if (saved) {
    setState(state_.copyWith({.minimizeToTray = enabled}));
    markSaved();
  } else {
    markSaveFailed();
  }
  co_return saved;
}

QCoro::Task<bool> SettingsNotifier::updateVideoCodecPreference(VideoCodecPreference value) {
  return persistField<VideoCodecPreference>(
      &SettingsState::videoCodecPreference, value, &SettingsRepository::saveVideoCodecPreference,
      [](const VideoCodecPreference& v) { return QStringLiteral("💾 Saved video codec preference: ") + displayName(v); });
}

QCoro::Task<bool> SettingsNotifier::updateAudioCodecPreference(AudioCodecPreference value) {
  return persistField<AudioCodecPreference>(
      &SettingsState::audioCodecPreference, value, &SettingsRepository::saveAudioCodecPreference,
      [](const AudioCodecPreference& v) { return QStringLiteral("💾 Saved audio codec preference: ") + displayName(v); });
}

QCoro::Task<bool> SettingsNotifier::updateContainerFormatPreference(ContainerFormatPreference value) {
  return persistField<ContainerFormatPreference>(
      &SettingsState::containerFormatPreference, value, &SettingsRepository::saveContainerFormatPreference,
      [](const ContainerFormatPreference& v) {
        return QStringLiteral("💾 Saved container format preference: ") + displayName(v);
      });
}

QCoro::Task<bool> SettingsNotifier::updateFpsPreference(FpsPreference value) {
  return persistField<FpsPreference>(
      &SettingsState::fpsPreference, value, &SettingsRepository::saveFpsPreference,
      [](const FpsPreference& v) { return QStringLiteral("💾 Saved FPS preference: ") + displayName(v); });
}

QCoro::Task<bool> SettingsNotifier::updateMaxResolution(qint64 height) {
  return persistField<qint64>(&SettingsState::maxResolution, height, &SettingsRepository::saveMaxResolution,
                              [](const qint64& v) {
                                return QStringLiteral("💾 Saved max resolution: ") +
                                       (v == 0 ? QStringLiteral("Unlimited") : numberText(v) + QLatin1Char('p'));
                              });
}

QCoro::Task<bool> SettingsNotifier::toggleSubtitles() {
  return toggle(&MediaExtrasOptions::subtitlesEnabled, &SettingsRepository::saveSubtitlesEnabled,
                QStringLiteral("💾 Saved subtitles enabled: "));
}

QCoro::Task<bool> SettingsNotifier::updateSubtitlesLanguages(QStringList languages) {
  return persistField<QStringList>(
      &MediaExtrasOptions::subtitlesLanguages, std::move(languages), &SettingsRepository::saveSubtitlesLanguages,
      [](const QStringList& v) { return QStringLiteral("💾 Saved subtitles languages: ") + listText(v); });
}

QCoro::Task<bool> SettingsNotifier::updateSubtitlesFormat(QString format) {
  return persistField<QString>(&MediaExtrasOptions::subtitlesFormat, std::move(format),
                               &SettingsRepository::saveSubtitlesFormat,
                               [](const QString& v) { return QStringLiteral("💾 Saved subtitles format: ") + v; });
}

QCoro::Task<bool> SettingsNotifier::toggleEmbedSubtitles() {
  return toggle(&MediaExtrasOptions::embedSubtitles, &SettingsRepository::saveEmbedSubtitles,
                QStringLiteral("💾 Saved embed subtitles: "));
}

QCoro::Task<bool> SettingsNotifier::toggleIncludeAutoSubs() {
  return toggle(&MediaExtrasOptions::includeAutoSubs, &SettingsRepository::saveIncludeAutoSubs,
                QStringLiteral("💾 Saved include auto subs: "));
}

QCoro::Task<bool> SettingsNotifier::toggleWriteThumbnail() {
  return toggle(&MediaExtrasOptions::writeThumbnail, &SettingsRepository::saveWriteThumbnail,
                QStringLiteral("💾 Saved write thumbnail: "));
}

QCoro::Task<bool> SettingsNotifier::toggleEmbedThumbnail() {
  return toggle(&MediaExtrasOptions::embedThumbnail, &SettingsRepository::saveEmbedThumbnail,
                QStringLiteral("💾 Saved embed thumbnail: "));
}

QCoro::Task<bool> SettingsNotifier::toggleEmbedMetadata() {
  return toggle(&MediaExtrasOptions::embedMetadata, &SettingsRepository::saveEmbedMetadata,
                QStringLiteral("💾 Saved embed metadata: "));
}

QCoro::Task<bool> SettingsNotifier::toggleEmbedChapters() {
  return toggle(&MediaExtrasOptions::embedChapters, &SettingsRepository::saveEmbedChapters,
                QStringLiteral("💾 Saved embed chapters: "));
}

QCoro::Task<bool> SettingsNotifier::toggleSponsorBlock() {
  return toggle(&MediaExtrasOptions::sponsorBlockEnabled, &SettingsRepository::saveSponsorBlockEnabled,
                QStringLiteral("💾 Saved SponsorBlock enabled: "));
}

QCoro::Task<bool> SettingsNotifier::updateSponsorBlockAction(QString action) {
  return persistField<QString>(&MediaExtrasOptions::sponsorBlockAction, std::move(action),
                               &SettingsRepository::saveSponsorBlockAction,
                               [](const QString& v) { return QStringLiteral("💾 Saved SponsorBlock action: ") + v; });
}

QCoro::Task<bool> SettingsNotifier::updateSponsorBlockCategories(QStringList categories) {
  return persistField<QStringList>(&MediaExtrasOptions::sponsorBlockCategories, std::move(categories),
                                   &SettingsRepository::saveSponsorBlockCategories, [](const QStringList& v) {
                                     return QStringLiteral("💾 Saved SponsorBlock categories: ") + listText(v);
                                   });
}

QCoro::Task<bool> SettingsNotifier::toggleForceRemux() {
  return toggle(&MediaExtrasOptions::forceRemux, &SettingsRepository::saveForceRemux,
                QStringLiteral("💾 Saved force remux: "));
}

QCoro::Task<bool> SettingsNotifier::toggleTiktokRemoveWatermark() {
  return toggle(&SettingsState::tiktokRemoveWatermark, &SettingsRepository::saveTiktokRemoveWatermark,
                QStringLiteral("💾 Saved TikTok remove watermark: "));
}

QCoro::Task<bool> SettingsNotifier::updateProxyUrl(std::optional<QString> text) {
  std::optional<QString> attempted;
  if (text && !text->trimmed().isEmpty()) {
    attempted = core::normalizeProxyUrl(*text);
    if (!attempted) co_return false;
  }
  const std::shared_ptr<AppProxySink> proxySink = proxySink_;
  // The log line never carries the address.
  QCoro::Task<bool> persisting =
      persistField<std::optional<QString>>(&SettingsState::proxyUrl, attempted, &SettingsRepository::saveProxyUrl);
  const bool saved = co_await persisting;
  if (!saved) co_return false;
  proxySink->useAppProxy(attempted);
  appLogger.info(QStringLiteral("💾 Saved proxy URL: ") +
                 (attempted ? QStringLiteral("configured") : QStringLiteral("disabled")));
  co_return true;
}

QCoro::Task<bool> SettingsNotifier::updateProxyList(QStringList entries) {
  QStringList normalized;
  for (const QString& entry : entries) {
    const QString trimmed = entry.trimmed();
    if (trimmed.isEmpty()) continue;
    const auto proxy = core::normalizeProxyUrl(trimmed);
    if (!proxy) return []() -> QCoro::Task<bool> { co_return false; }();
    normalized.append(*proxy);
  }
  const qsizetype given = entries.size();
  return persistField<QStringList>(&SettingsState::proxyList, normalized, &SettingsRepository::saveProxyList,
                                   [given](const QStringList&) {
                                     return QStringLiteral("💾 Saved proxy list: %1 entries").arg(given);
                                   });
}

QCoro::Task<bool> SettingsNotifier::toggleGeoBypass() {
  return toggle(&SettingsState::geoBypass, &SettingsRepository::saveGeoBypass, QStringLiteral("💾 Saved geo-bypass: "));
}

QCoro::Task<bool> SettingsNotifier::updateGeoBypassCountry(std::optional<QString> country) {
  return persistField<std::optional<QString>>(
      &SettingsState::geoBypassCountry, std::move(country), &SettingsRepository::saveGeoBypassCountry,
      [](const std::optional<QString>& v) {
        return QStringLiteral("💾 Saved geo-bypass country: ") + v.value_or(QStringLiteral("auto"));
      });
}

QCoro::Task<bool> SettingsNotifier::updateSocketTimeout(qint64 seconds) {
  if (!table::socketTimeout.allows(seconds)) return []() -> QCoro::Task<bool> { co_return false; }();
  return persistField<qint64>(&SettingsState::socketTimeout, seconds, &SettingsRepository::saveSocketTimeout,
                              [](const qint64& v) {
                                return QStringLiteral("💾 Saved socket timeout: ") + numberText(v) + QLatin1Char('s');
                              });
}

QCoro::Task<bool> SettingsNotifier::updateMaxRetries(qint64 retries) {
  if (!table::maxRetries.allows(retries)) return []() -> QCoro::Task<bool> { co_return false; }();
  return persistField<qint64>(&SettingsState::maxRetries, retries, &SettingsRepository::saveMaxRetries,
                              [](const qint64& v) { return QStringLiteral("💾 Saved max retries: ") + numberText(v); });
}

QCoro::Task<bool> SettingsNotifier::updateHttpChunkSizeMb(qint64 megabytes) {
  if (!table::httpChunkSizeMb.allows(megabytes)) return []() -> QCoro::Task<bool> { co_return false; }();
  return persistField<qint64>(&SettingsState::httpChunkSizeMb, megabytes, &SettingsRepository::saveHttpChunkSizeMb,
                              [](const qint64& v) {
                                return QStringLiteral("💾 Saved HTTP chunk size: ") + numberText(v) +
                                       QStringLiteral("MB");
                              });
}

QCoro::Task<bool> SettingsNotifier::updateDownloadsViewMode(QString mode) {
  return persistField<QString>(&SettingsState::downloadsViewMode, std::move(mode),
                               &SettingsRepository::saveDownloadsViewMode);
}

QCoro::Task<bool> SettingsNotifier::updatePostDownloadAction(PostDownloadAction action) {
  return persistField<PostDownloadAction>(&SettingsState::postDownloadAction, action,
                                          &SettingsRepository::savePostDownloadAction);
}

QCoro::Task<bool> SettingsNotifier::toggleBackgroundAudioEnabled() {
  return toggle(&SettingsState::backgroundAudioEnabled, &SettingsRepository::saveBackgroundAudioEnabled,
                QStringLiteral("💾 Saved background audio enabled: "));
}

QCoro::Task<bool> SettingsNotifier::updateGlobalBandwidthLimit(qint64 kilobytesPerSecond) {
  return persistField<qint64>(&SettingsState::globalBandwidthLimit, kilobytesPerSecond,
                              &SettingsRepository::saveGlobalBandwidthLimit, [](const qint64& v) {
                                return QStringLiteral("💾 Saved global bandwidth limit: ") +
                                       (v == 0 ? QStringLiteral("unlimited") : numberText(v) + QStringLiteral(" KB/s"));
                              });
}

QCoro::Task<bool> SettingsNotifier::updateWifiOnlyMode(bool enabled) {
  return persistField<bool>(&SettingsState::wifiOnlyMode, enabled, &SettingsRepository::saveWifiOnlyMode,
                            [](const bool& v) { return QStringLiteral("💾 Saved WiFi-only mode: ") + boolText(v); });
}

QCoro::Task<bool> SettingsNotifier::updateAdaptiveSegments(bool enabled) {
  return persistField<bool>(&SettingsState::adaptiveSegments, enabled, &SettingsRepository::saveAdaptiveSegments,
                            [](const bool& v) { return QStringLiteral("💾 Saved adaptive segments: ") + boolText(v); });
}

QCoro::Task<bool> SettingsNotifier::updateQuietHoursEnabled(bool enabled) {
  return persistField<bool>(&SettingsState::quietHoursEnabled, enabled, &SettingsRepository::saveQuietHoursEnabled,
                            [](const bool& v) { return QStringLiteral("💾 Saved quiet hours enabled: ") + boolText(v); });
}

QCoro::Task<bool> SettingsNotifier::updateQuietHoursStart(qint64 minute) {
  return persistField<qint64>(&SettingsState::quietHoursStart, table::quietHoursStart.clamped(minute),
                              &SettingsRepository::saveQuietHoursStart, [](const qint64& v) {
                                return QStringLiteral("💾 Saved quiet hours start minute: ") + numberText(v);
                              });
}

QCoro::Task<bool> SettingsNotifier::updateQuietHoursEnd(qint64 minute) {
  return persistField<qint64>(&SettingsState::quietHoursEnd, table::quietHoursEnd.clamped(minute),
                              &SettingsRepository::saveQuietHoursEnd, [](const qint64& v) {
                                return QStringLiteral("💾 Saved quiet hours end minute: ") + numberText(v);
                              });
}

QCoro::Task<bool> SettingsNotifier::updateQuietHoursBandwidthKbps(qint64 kilobytesPerSecond) {
  return persistField<qint64>(&SettingsState::quietHoursBandwidthKbps,
                              table::quietHoursBandwidthKbps.clamped(kilobytesPerSecond),
                              &SettingsRepository::saveQuietHoursBandwidthKbps, [](const qint64& v) {
                                return QStringLiteral("💾 Saved quiet hours bandwidth: ") + numberText(v) +
                                       QStringLiteral(" KB/s");
                              });
}

// ---------------------------------------------------------------------------------------------
// Default download selection

QCoro::Task<bool> SettingsNotifier::updateDefaultDownloadSelection(DownloadFileType fileType,
                                                                   DownloadQualityIntent intent,
                                                                   std::optional<PortableQualityTarget> target) {
  const quint64 ticket = selectionTicketsIssued_++;
  return runDefaultSelectionWrite(ticket, Selection{fileType, intent, std::move(target)});
}

QCoro::Task<bool> SettingsNotifier::runDefaultSelectionWrite(quint64 ticket, Selection selection) {
  const QPointer<SettingsNotifier> self(this);
  const std::shared_ptr<SettingsRepository> repository = repository_;
  // Wait for the writes queued before this one.
  while (self && selectionTicketServed_ != ticket) {
    auto turn = qCoro(this, &SettingsNotifier::defaultSelectionWriteFinished);
    co_await turn;
  }
  if (!self) co_return false;

  const SettingsState snapshot = state_;
  const Selection before{snapshot.defaultDownloadFileType, snapshot.defaultDownloadQualityIntent,
                         snapshot.defaultDownloadQualityTarget};
  Apply<Selection> apply = [](const SettingsState& state, const Selection& s) {
    return state.copyWith({.defaultDownloadFileType = s.fileType,
                           .defaultDownloadQualityIntent = s.intent,
                           .defaultDownloadQualityTarget = s.target});
  };
  Read<Selection> read = [](const SettingsState& state) {
    return Selection{state.defaultDownloadFileType, state.defaultDownloadQualityIntent,
                     state.defaultDownloadQualityTarget};
  };
  Save<Selection> save = [repository, before](Selection s) { return saveSelection(repository, std::move(s), before); };
  QCoro::Task<bool> persisting = persist<Selection>(selection, std::move(apply), std::move(read), std::move(save));
  const bool saved = co_await persisting;
  if (saved) {
    appLogger.info(QStringLiteral("💾 Saved default download selection: ") + name(selection.fileType) +
                   QLatin1Char('/') + name(selection.intent));
  } else if (self) {
    QCoro::Task<void> reloading = reloadChoice();
    co_await reloading;
  }
  if (self) {
    ++selectionTicketServed_;
    Q_EMIT defaultSelectionWriteFinished();
  }
  co_return saved;
}

QCoro::Task<bool> SettingsNotifier::saveSelection(std::shared_ptr<SettingsRepository> repository, Selection selection,
                                                  Selection snapshot) {
  QCoro::Task<bool> savingType = repository->saveDefaultDownloadFileType(selection.fileType);
  const bool typeSaved = co_await savingType;
  bool intentSaved = false;
  bool targetSaved = false;
  if (typeSaved) {
    QCoro::Task<bool> savingIntent = repository->saveDefaultDownloadQualityIntent(selection.intent);
    intentSaved = co_await savingIntent;
  }
  if (intentSaved) {
    QCoro::Task<bool> savingTarget = repository->saveDefaultDownloadQualityTarget(selection.target);
    targetSaved = co_await savingTarget;
  }
  if (targetSaved) co_return true;
  // The three keys change together or not at all.
  if (typeSaved) {
    QCoro::Task<bool> restoring = repository->saveDefaultDownloadFileType(snapshot.fileType);
    co_await restoring;
  }
  if (intentSaved) {
    QCoro::Task<bool> restoring = repository->saveDefaultDownloadQualityIntent(snapshot.intent);
    co_await restoring;
  }
  co_return false;
}

QCoro::Task<void> SettingsNotifier::reloadChoice() {
  const QPointer<SettingsNotifier> self(this);
  const std::shared_ptr<SettingsRepository> repository = repository_;
  QCoro::Task<core::Result<std::optional<SettingsState>>> loading = repository->loadSettings();
  const core::Result<std::optional<SettingsState>> loaded = co_await loading;
  if (!self || loaded.isFailure() || !loaded.dataOrThrow()) co_return;
  const SettingsState& stored = *loaded.dataOrThrow();
  setState(state_.copyWith({.defaultDownloadFileType = stored.defaultDownloadFileType,
                            .defaultDownloadQualityIntent = stored.defaultDownloadQualityIntent,
                            .defaultDownloadQualityTarget = stored.defaultDownloadQualityTarget}));
}

}  // namespace app::settings
