#pragma once

// The capture popup's one-click downloads, started without the main window: the link is analysed
// (a cached analysis first), a quality and configuration are chosen from the preset in force or the
// site's saved choice, and the home screen's starter starts it in the background. Whenever a
// choice would need the user, the request is declined and goes to the home screen's own flow.
// What happens to a started download later comes back to the popup through a tracker.

#include "app/shell/route_interfaces.h"
#include "core/errors/result.h"
#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"
#include "features/capture/domain/capture_requests.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/records/video_info.h"
#include "features/settings/public/domain/platform_quality_preference.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class AppContainer;
class BrandConfig;
}  // namespace app::core

namespace app::downloads {
struct ExtractVideoInfoOptions;
}

namespace app::intake {
class DownloadStarts;
struct FrontDoorStarts;
}

namespace app::settings {
struct SettingsState;
}

namespace app::shell {
class CaptureRequestQueue;
}

namespace app::capture {

class FloatingWindow;

// What a direct download fetches.
struct CaptureSelection {
  downloads::Quality quality;
  // None: the settings' defaults apply.
  std::optional<downloads::DownloadConfig> config;
  // A folder from the preset.
  std::optional<QString> saveLocation;
  bool operator==(const CaptureSelection&) const = default;
};

// The link's analysis: a cached one first, remembering a new one.
struct CaptureAnalysisPorts {
  std::function<QCoro::Task<std::optional<downloads::VideoInfo>>(QString url)> cached;
  std::function<QCoro::Task<void>(QString url, downloads::VideoInfo info)> remember;
  std::function<QCoro::Task<core::Result<downloads::VideoInfo>>(QString url, std::optional<QString> cookiesFile,
                                                               downloads::ExtractVideoInfoOptions options)>
      analyse;
};

// The cookies an analysis sends.
struct CaptureCookiePorts {
  // The built-in browser's cookies for a link, and giving the file back after the analysis.
  std::function<QCoro::Task<std::optional<QString>>(QString url)> fileForUrl;
  std::function<void(const QString& path)> releaseFile;
  std::function<std::optional<QString>()> fromBrowser;
  std::function<std::optional<QString>()> fromBrowserFallback;
  std::function<QStringList()> fromBrowserFallbackChain;
};

// What decides the quality without asking.
struct CaptureChoicePorts {
  // The preset in force now, for a request that came without one; none: manual mode.
  std::function<std::optional<work::CapturePresetSnapshot>()> activePreset;
  std::function<settings::SettingsState()> settings;
  std::function<std::optional<settings::PlatformQualityPreference>(core::VideoPlatform)> savedPreference;
  // The library brand: whether the Library Root is confirmed (never asks).
  std::function<QCoro::Task<bool>()> libraryRootConfirmed;
};

// Starting a download and following it.
struct CaptureDownloadPorts {
  // Starts one quality in the background (language defaults, folder, room, cookies, the start).
  std::shared_ptr<intake::DownloadStarts> starter;
  // The listed download of an id, for the started result's file name.
  std::function<std::optional<downloads::DownloadEntity>(qint64 id)> download;
  // Whether an automatic retry of a failed download is still to come.
  std::function<bool(const downloads::DownloadEntity& download)> recoveryPending;
  // Home's own popup requests follow the same download changes; none: nothing.
  std::function<void(const QList<downloads::DownloadEntity>& previous, const QList<downloads::DownloadEntity>& next)>
      homeDownloadsChanged;
};

// The way back to the popup.
struct CapturePopupPorts {
  // Lets the capture service offer a link again.
  std::function<void(const QString& url)> allowRetry;
  // Sends a result to the popup.
  std::function<QCoro::Task<void>(PopupActionResult result)> sendResult;
};

struct CaptureDownloadCoordinatorPorts {
  CaptureAnalysisPorts analysis;
  CaptureCookiePorts cookies;
  CaptureChoicePorts choices;
  CaptureDownloadPorts downloads;
  CapturePopupPorts popup;
  // Default: the build's brand.
  const core::BrandConfig* brand = nullptr;
};

class CaptureDownloadCoordinator final : public QObject, public shell::CaptureDownloadCoordinator {
  Q_OBJECT

 public:
  explicit CaptureDownloadCoordinator(CaptureDownloadCoordinatorPorts ports, QObject* parent = nullptr);
  ~CaptureDownloadCoordinator() override;
  Q_DISABLE_COPY_MOVE(CaptureDownloadCoordinator)

  QCoro::Task<bool> tryStartDirectDownload(work::CaptureDownloadRequest request, core::ProxyRouteSnapshot route) override;
  void handleDownloadsStateChange(const downloads::DownloadsState& previous, const downloads::DownloadsState& next) override;
  bool opensPlaylistPickerFromCapture(const QString& link) const override;

  // None: no direct download (the home flow decides). `snapshot` none: the preset in force now.
  std::optional<CaptureSelection> selectDownload(const downloads::VideoInfo& info,
                                                 const std::optional<work::CapturePresetSnapshot>& snapshot) const;
  // The audio language the selection asks for, resolved against the link's tracks; none when
  // the preset's fallback blocks.
  static std::optional<CaptureSelection> resolveDirectAudioPolicy(const downloads::VideoInfo& info,
                                                                  CaptureSelection selection);
  static bool languageMatches(const QString& code, const QString& wanted);
  // The refusal text when the folder has no room for the quality's size plus the margin; an
  // unknown size or an unreadable volume is no refusal.
  static QCoro::Task<std::optional<QString>> roomRefusal(QString savePath, downloads::Quality quality);

  int trackedOperations() const { return tracker_.size(); }

 private:
  QCoro::Task<bool> startDirectDownload(work::CaptureDownloadRequest request, core::ProxyRouteSnapshot route);
  QCoro::Task<core::Result<downloads::VideoInfo>> resolveVideoInfo(QString url, core::ProxyRouteSnapshot route);
  void emitActionResult(PopupActionResult result);
  void emitFailure(const std::optional<QString>& message, bool libraryRootUnconfirmed,
                   const work::CaptureDownloadRequest& request, bool engineText);
  const core::BrandConfig& brand() const;

  CaptureDownloadCoordinatorPorts ports_;
  CaptureOperationTracker tracker_;
  shell::CaptureRequestQueue* queue_ = nullptr;
};

// The coordinator over the application's container, sending to `window` and releasing links
// through `allowRetry`. `adjustDoor` changes what the popup's front door puts on its starter (its
// questions, its brand) before the starter is made.
std::shared_ptr<CaptureDownloadCoordinator> buildCaptureDownloadCoordinator(
    core::AppContainer& container, QPointer<FloatingWindow> window, std::function<void(const QString&)> allowRetry,
    std::function<void(const QList<downloads::DownloadEntity>&, const QList<downloads::DownloadEntity>&)>
        homeDownloadsChanged = {},
    std::function<void(intake::FrontDoorStarts&)> adjustDoor = {});

}  // namespace app::capture
