#pragma once

// The one immutable value that holds every application-wide user setting. The notifier replaces
// it with a modified copy on every change; the repository builds it from the preference store.

#include "features/settings/public/domain/media_extras_options.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <optional>

namespace app::settings {

// The placeholder of the user's Downloads folder, resolved by the notifier.
inline constexpr char kDownloadsPlaceholder[] = "~/Downloads";

struct SettingsChanges;

struct SettingsState {
  QString downloadPath = QString::fromLatin1(kDownloadsPlaceholder);
  qint64 maxConcurrentDownloads = 3;
  ThemeMode themeMode = ThemeMode::system;
  bool autoStartDownloads = true;
  bool autoClipboardDetection = true;
  bool usePlatformSubfolders = true;
  bool notificationsEnabled = true;
  bool minimizeToTray = true;
  QualityPreference preferredQuality = QualityPreference::auto_;
  DownloadFileType defaultDownloadFileType = DownloadFileType::video;
  DownloadQualityIntent defaultDownloadQualityIntent = DownloadQualityIntent::recommended;
  std::optional<PortableQualityTarget> defaultDownloadQualityTarget;
  DownloadEngine downloadEngine = DownloadEngine::ytdlpOnly;
  bool enableApiFallback = false;
  bool autoUpdateYtdlp = true;
  qint64 ytdlpTimeout = 30;
  bool showDownloadMethodBadge = true;
  VideoCodecPreference videoCodecPreference = VideoCodecPreference::h264;
  AudioCodecPreference audioCodecPreference = AudioCodecPreference::aac;
  ContainerFormatPreference containerFormatPreference = ContainerFormatPreference::mp4;
  FpsPreference fpsPreference = FpsPreference::auto_;
  qint64 maxResolution = 0;
  // The extras of every download that no choice of its own overrides.
  MediaExtrasOptions extras{
      .embedSubtitles = true, .embedThumbnail = true, .embedMetadata = true, .embedChapters = true};
  bool tiktokRemoveWatermark = true;
  // The full proxy address, credentials included; the preference file never holds the password.
  std::optional<QString> proxyUrl;
  QStringList proxyList;
  bool geoBypass = false;
  std::optional<QString> geoBypassCountry;
  bool autoRetryEnabled = true;
  qint64 socketTimeout = 30;
  qint64 maxRetries = 5;
  qint64 httpChunkSizeMb = 10;
  qint64 maxSegments = 4;
  QString filenameTemplate = QStringLiteral("%(title)s.%(ext)s");
  QString customPostprocessorArgs;
  QString downloadsViewMode = QStringLiteral("list");
  PostDownloadAction postDownloadAction = PostDownloadAction::none;
  QString postDownloadTargetFolder;
  bool backgroundAudioEnabled = true;
  bool systemPipEnabled = true;
  qint64 globalBandwidthLimit = 0;
  bool wifiOnlyMode = false;
  bool autoThrottle = true;
  bool adaptiveSegments = true;
  bool networkAwareQueueReorder = false;
  bool quietHoursEnabled = false;
  qint64 quietHoursStart = 1320;
  qint64 quietHoursEnd = 420;
  qint64 quietHoursBandwidthKbps = 1024;

  bool operator==(const SettingsState&) const = default;

  // The fresh-install defaults: the state before anything is loaded and after a reset.
  static const SettingsState& defaults();

  // A copy with the given fields replaced. Only the user-changeable fields can be given; the
  // fields that only storage sets are always carried over.
  SettingsState copyWith(const SettingsChanges& changes) const;
};

// One field of the state, at its top level or within its extras: what a setting reads and writes.
template <typename T>
class SettingsField {
 public:
  constexpr SettingsField(std::nullptr_t) {}
  constexpr SettingsField(T SettingsState::*field) : top_(field) {}
  constexpr SettingsField(T MediaExtrasOptions::*field) : extra_(field) {}

  explicit operator bool() const { return top_ || extra_; }
  T& in(SettingsState& state) const { return top_ ? state.*top_ : state.extras.*extra_; }
  const T& in(const SettingsState& state) const { return top_ ? state.*top_ : state.extras.*extra_; }

 private:
  T SettingsState::*top_ = nullptr;
  T MediaExtrasOptions::*extra_ = nullptr;
};

// The fields a copy may change. An absent member keeps the receiver's value; for the three
// optional fields the inner value may itself be empty, which clears the field:
//   state.copyWith({.proxyUrl = std::optional<QString>()})
struct SettingsChanges {
  std::optional<QString> downloadPath;
  std::optional<qint64> maxConcurrentDownloads;
  std::optional<ThemeMode> themeMode;
  std::optional<bool> autoStartDownloads;
  std::optional<bool> autoClipboardDetection;
  std::optional<bool> usePlatformSubfolders;
  std::optional<bool> notificationsEnabled;
  std::optional<bool> minimizeToTray;
  std::optional<DownloadFileType> defaultDownloadFileType;
  std::optional<DownloadQualityIntent> defaultDownloadQualityIntent;
  std::optional<std::optional<PortableQualityTarget>> defaultDownloadQualityTarget;
  std::optional<VideoCodecPreference> videoCodecPreference;
  std::optional<AudioCodecPreference> audioCodecPreference;
  std::optional<ContainerFormatPreference> containerFormatPreference;
  std::optional<FpsPreference> fpsPreference;
  std::optional<qint64> maxResolution;
  // The subtitle, thumbnail, metadata, chapter, SponsorBlock and remux extras.
  MediaExtrasOverrides extras;
  std::optional<bool> tiktokRemoveWatermark;
  std::optional<std::optional<QString>> proxyUrl;
  std::optional<QStringList> proxyList;
  std::optional<bool> geoBypass;
  std::optional<std::optional<QString>> geoBypassCountry;
  std::optional<qint64> socketTimeout;
  std::optional<qint64> maxRetries;
  std::optional<qint64> httpChunkSizeMb;
  std::optional<QString> downloadsViewMode;
  std::optional<PostDownloadAction> postDownloadAction;
  std::optional<bool> backgroundAudioEnabled;
  std::optional<qint64> globalBandwidthLimit;
  std::optional<bool> wifiOnlyMode;
  std::optional<bool> adaptiveSegments;
  std::optional<bool> quietHoursEnabled;
  std::optional<qint64> quietHoursStart;
  std::optional<qint64> quietHoursEnd;
  std::optional<qint64> quietHoursBandwidthKbps;
};

}  // namespace app::settings
