#pragma once

// The single app-wide holder of the current settings. It loads the stored settings once, turns
// the placeholder download folder into a real one, and applies every change optimistically: the
// new value shows at once, the write follows, and the change is taken back when the store refuses
// it (unless a newer change replaced it meanwhile). Screens read `state()` and listen to `changed`.

#include "core/errors/result.h"
#include "core/network/app_proxy_sink.h"
#include "features/settings/domain/settings_repository.h"
#include "features/settings/domain/settings_state.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::settings {

class SettingsNotifier final : public QObject {
  Q_OBJECT

 public:
  // Finds the first-launch download folder (and creates it when the brand has its own). Runs off
  // the UI thread.
  using FolderResolver = std::function<core::Result<QString>()>;

  // The brand's first-launch folder in the user's Downloads (else Documents) folder.
  static core::Result<QString> resolveFirstLaunchFolder();

  // Starts loading at once; until it finishes the state is the default state.
  SettingsNotifier(std::shared_ptr<SettingsRepository> repository, std::shared_ptr<AppProxySink> proxySink,
                   FolderResolver folderResolver = &SettingsNotifier::resolveFirstLaunchFolder,
                   QObject* parent = nullptr);
  ~SettingsNotifier() override;
  Q_DISABLE_COPY_MOVE(SettingsNotifier)

  const SettingsState& state() const { return state_; }
  // Writes the store confirmed / refused since creation.
  int savedCount() const { return savedCount_; }
  int saveFailedCount() const { return saveFailedCount_; }
  // Whether a default-selection write is queued or running.
  // The first load has finished (loadFinished was sent); it may finish before anyone listens.
  bool isLoaded() const { return loaded_; }
  bool hasPendingDefaultSelectionWrite() const { return selectionTicketsIssued_ != selectionTicketServed_; }

  // Loads the stored settings again (after a settings backup was imported).
  QCoro::Task<void> reloadFromDisk();
  // Clears every stored setting and returns to the defaults. Fails with "Storage refused the
  // settings reset" when the store refuses; the state then shows what is still stored.
  QCoro::Task<core::Result<void>> resetToDefaults();

  // The setting operations complete after the write; true when the store confirmed it, false
  // when it refused or the value was ignored (out of range, unchanged, not a proxy address).
  QCoro::Task<bool> updateDownloadPath(QString path);
  QCoro::Task<bool> updateThemeMode(ThemeMode mode);
  // Ignored unless 1..10.
  QCoro::Task<bool> updateMaxConcurrentDownloads(qint64 count);
  QCoro::Task<bool> toggleAutoStartDownloads();
  // Ignored when equal to the current value.
  QCoro::Task<bool> updateAutoClipboardDetection(bool enabled);
  QCoro::Task<bool> toggleAutoClipboardDetection();
  QCoro::Task<bool> toggleUsePlatformSubfolders();
  QCoro::Task<bool> toggleNotifications();
  // Written first, shown only once the store confirmed it.
  QCoro::Task<bool> setMinimizeToTray(bool enabled);
  QCoro::Task<bool> updateVideoCodecPreference(VideoCodecPreference value);
  QCoro::Task<bool> updateAudioCodecPreference(AudioCodecPreference value);
  QCoro::Task<bool> updateContainerFormatPreference(ContainerFormatPreference value);
  QCoro::Task<bool> updateFpsPreference(FpsPreference value);
  // Height in pixels; 0 means no limit.
  QCoro::Task<bool> updateMaxResolution(qint64 height);
  QCoro::Task<bool> toggleSubtitles();
  QCoro::Task<bool> updateSubtitlesLanguages(QStringList languages);
  QCoro::Task<bool> updateSubtitlesFormat(QString format);
  QCoro::Task<bool> toggleEmbedSubtitles();
  QCoro::Task<bool> toggleIncludeAutoSubs();
  QCoro::Task<bool> toggleWriteThumbnail();
  QCoro::Task<bool> toggleEmbedThumbnail();
  QCoro::Task<bool> toggleEmbedMetadata();
  QCoro::Task<bool> toggleEmbedChapters();
  QCoro::Task<bool> toggleSponsorBlock();
  QCoro::Task<bool> updateSponsorBlockAction(QString action);
  QCoro::Task<bool> updateSponsorBlockCategories(QStringList categories);
  QCoro::Task<bool> toggleForceRemux();
  QCoro::Task<bool> toggleTiktokRemoveWatermark();
  // Nothing or blank clears the proxy; a text that is no proxy address changes nothing. A
  // confirmed change is applied to the network layer at once.
  QCoro::Task<bool> updateProxyUrl(std::optional<QString> text);
  // Blank entries are dropped; one entry that is no proxy address changes nothing.
  QCoro::Task<bool> updateProxyList(QStringList entries);
  QCoro::Task<bool> toggleGeoBypass();
  // A two-letter country, or nothing for automatic.
  QCoro::Task<bool> updateGeoBypassCountry(std::optional<QString> country);
  // Ignored unless 10..120 seconds.
  QCoro::Task<bool> updateSocketTimeout(qint64 seconds);
  // Ignored unless 1..10.
  QCoro::Task<bool> updateMaxRetries(qint64 retries);
  // Ignored unless 1..50 MB.
  QCoro::Task<bool> updateHttpChunkSizeMb(qint64 megabytes);
  QCoro::Task<bool> updateDownloadsViewMode(QString mode);
  QCoro::Task<bool> updatePostDownloadAction(PostDownloadAction action);
  QCoro::Task<bool> toggleBackgroundAudioEnabled();
  // KB/s; 0 means unlimited.
  QCoro::Task<bool> updateGlobalBandwidthLimit(qint64 kilobytesPerSecond);
  QCoro::Task<bool> updateWifiOnlyMode(bool enabled);
  QCoro::Task<bool> updateAdaptiveSegments(bool enabled);
  QCoro::Task<bool> updateQuietHoursEnabled(bool enabled);
  // Minute of the day, clamped to 0..1439.
  QCoro::Task<bool> updateQuietHoursStart(qint64 minute);
  QCoro::Task<bool> updateQuietHoursEnd(qint64 minute);
  // Clamped to 64..102400 KB/s.
  QCoro::Task<bool> updateQuietHoursBandwidthKbps(qint64 kilobytesPerSecond);
  // The three fields of the default download selection as one change. Calls never overlap: each
  // starts when the previous one has finished, even when that one failed.
  QCoro::Task<bool> updateDefaultDownloadSelection(DownloadFileType fileType, DownloadQualityIntent intent,
                                                   std::optional<PortableQualityTarget> target);

 Q_SIGNALS:
  // The state was replaced.
  void changed();
  void savedCountChanged(int count);
  void saveFailedCountChanged(int count);
  // A load (at creation, from reloadFromDisk or after a reset) has finished.
  void loadFinished();
  // Internal: the default-selection write in progress finished.
  void defaultSelectionWriteFinished();

 private:
  struct Selection {
    DownloadFileType fileType;
    DownloadQualityIntent intent;
    std::optional<PortableQualityTarget> target;
    bool operator==(const Selection&) const = default;
  };

  template <typename T>
  using Apply = std::function<SettingsState(const SettingsState&, const T&)>;
  template <typename T>
  using Read = std::function<T(const SettingsState&)>;
  template <typename T>
  using Save = std::function<QCoro::Task<bool>(T)>;

  QCoro::Task<void> initialize();
  QCoro::Task<core::Result<void>> resolveDownloadPath(bool writeBack);
  template <typename T>
  QCoro::Task<bool> persist(T value, Apply<T> apply, Read<T> read, Save<T> save);
  template <typename T>
  QCoro::Task<bool> persistField(SettingsField<T> field, T value, QCoro::Task<bool> (SettingsRepository::*save)(T),
                                 std::function<QString(const T&)> logLine = {});
  QCoro::Task<bool> toggle(SettingsField<bool> field, QCoro::Task<bool> (SettingsRepository::*save)(bool),
                           QString logPrefix);
  QCoro::Task<bool> runDefaultSelectionWrite(quint64 ticket, Selection selection);
  static QCoro::Task<bool> saveSelection(std::shared_ptr<SettingsRepository> repository, Selection selection,
                                         Selection snapshot);
  QCoro::Task<void> reloadChoice();

  void setState(SettingsState next);
  void markSaved();
  void markSaveFailed();

  std::shared_ptr<SettingsRepository> repository_;
  std::shared_ptr<AppProxySink> proxySink_;
  FolderResolver folderResolver_;
  SettingsState state_;
  int savedCount_ = 0;
  int saveFailedCount_ = 0;
  quint64 selectionTicketsIssued_ = 0;
  quint64 selectionTicketServed_ = 0;
  bool loaded_ = false;
};

}  // namespace app::settings
