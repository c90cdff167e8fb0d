#pragma once

// How one analysed link is downloaded: with its only quality, with all images of a gallery, with
// the quality the active preset matches, with the platform's saved choice, or as the user picks in
// the quick download sheet; then started through DownloadStarts. Holds no state of its own
// beyond the one-shot forced-options token; the snapshot of the submission comes from the road.

#include "core/l10n/language_change.h"
#include "core/network/proxy_rotation_service.h"
#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/records/video_info.h"
#include "features/executions/public/domain/tiktok_download_options.h"
#include "features/intake/public/download_starts.h"
#include "features/settings/public/domain/platform_quality_preference.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::download_views {
struct DownloadStartResult;
}

namespace app::intake {

class CapturePopup;
class DownloadStarts;
class IntakeQuestions;
struct SubmissionSnapshot;
class SubmissionSnapshots;

enum class RoadSnackKind { success, info, warning, error };

// The message and the action's label are read again when the language changes while it shows.
struct RoadSnack {
  RoadSnackKind kind = RoadSnackKind::info;
  l10n::LiveText message;
  // A short action ("Edit"); none: no action.
  l10n::LiveText actionLabel;
  std::function<void()> action;
};

struct DownloadDecisionDependencies {
  std::function<settings::SettingsState()> settings;
  std::function<settings::ActivePresetState()> activePreset;
  core::ProxySnapshotResolver proxyResolver;
  std::function<std::optional<settings::PlatformQualityPreference>(core::VideoPlatform)> savedPreference;
  std::shared_ptr<DownloadStarts> starts;
  // The quick download sheet and the TikTok post dialog; none: nobody is asked.
  std::shared_ptr<IntakeQuestions> questions;
  std::function<void(const RoadSnack&)> snack;
  // Remembers a site's choice; never fails (problems are logged where it is kept).
  std::function<QCoro::Task<void>(settings::PlatformQualityPreference)> savePreference;
  // The capture popup, told how its direct downloads went; none: no popup.
  std::shared_ptr<CapturePopup> popup;
  // TikTok posts: the saved download profile. Without it TikTok posts take the common road.
  std::function<executions::TikTokDownloadOptions()> tiktokProfile;
  // The library brand: the download destination, which replaces the profile's save location.
  std::function<QCoro::Task<core::Result<QString>>()> tiktokDestination;
};

// The popup's request to download a link at once, consumed by the next decision.
struct CaptureDirectToken {
  QString link;
  QString operationId;
};

class DownloadDecision final : public QObject {
  Q_OBJECT

 public:
  // `screen` is the home screen: once it is gone, every flow ends quietly with false.
  DownloadDecision(DownloadDecisionDependencies dependencies, SubmissionSnapshots& snapshots, QObject* screen,
                   QObject* parent = nullptr);

  // True when a download started.
  QCoro::Task<bool> handleDownloadDecision(downloads::VideoInfo info, std::optional<QString> requestUrl = std::nullopt,
                                           std::optional<core::ProxyRouteSnapshot> proxyRoute = std::nullopt);
  // The quality `link` starts with when the link, the preset and the settings decide alone, so
  // that no analysis runs before the download; none when the decision needs the analysis or the
  // user (see the definition for which links).
  std::optional<downloads::Quality> linkOnlyQuality(const QString& link, const SubmissionSnapshot& snapshot) const;
  // Starts `link` with that quality and provisional information (the link's title, the preview's
  // picture); the download's own run describes the media. Takes the link's submission snapshot.
  // `keepDuplicate`: asked once the run has described the media (see QualityStartOptions).
  QCoro::Task<bool> startFromLink(
      downloads::VideoInfo provisional, downloads::Quality quality,
      std::function<QCoro::Task<bool>(qint64, downloads::VideoInfo, QString)> keepDuplicate = {});

  // The next decision opens the sheet, whichever link it is for (an options request of the
  // clipboard history).
  void forceOptionsFor(const QString& link) { forcedOptionsUrl_ = link; }
  std::optional<QString> forcedOptionsUrl() const { return forcedOptionsUrl_; }
  void clearForcedOptions() { forcedOptionsUrl_.reset(); }
  void setCaptureDirect(CaptureDirectToken token) { captureDirect_ = std::move(token); }
  const std::optional<CaptureDirectToken>& captureDirect() const { return captureDirect_; }
  void clearCaptureDirect() { captureDirect_.reset(); }

 private:
  // Lets the user change the saved choice of `platform` in the quick download sheet.
  QCoro::Task<void> editSavedPreference(downloads::VideoInfo info, core::VideoPlatform platform);
  QCoro::Task<bool> startTikTokPost(downloads::VideoInfo info, bool manual, settings::FormatPresetExtended preset,
                                    core::ProxyRouteSnapshot route, settings::SettingsState settings,
                                    std::optional<CaptureDirectToken> popupStart);
  QCoro::Task<bool> startWithQuality(downloads::VideoInfo info, downloads::Quality quality,
                                     downloads::DownloadConfig config, core::ProxyRouteSnapshot route,
                                     settings::SettingsState settings, std::optional<QString> basePath,
                                     const std::optional<CaptureDirectToken>& popupStart,
                                     QualityStartOptions options = {});
  // A popup's direct download: tells the popup that it started or why not.
  void reportPopupStart(const CaptureDirectToken& popupStart, const downloads::VideoInfo& info,
                        const download_views::DownloadStartResult& result) const;

  DownloadDecisionDependencies deps_;
  SubmissionSnapshots& snapshots_;
  QPointer<QObject> screen_;
  std::optional<QString> forcedOptionsUrl_;
  std::optional<CaptureDirectToken> captureDirect_;
};

}  // namespace app::intake
