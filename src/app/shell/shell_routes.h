#pragma once

// The ways into the main window that do not start in it: the floating capture window's requests
// (downloads one at a time through a queue, playlist links, playing a saved file), website
// hand-off links, the tray's and the keyboard's destinations, the tray's work count and the
// clipboard check when the window comes back. Each ends at the home screen (through the
// scaffold's home reach), the right panel or another destination; a route that finds
// no home screen logs and stops. Everything runs on the UI event loop.

#include "app/shell/route_interfaces.h"
#include "app/startup/quit_work_handoff.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/queue/downloads_state.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class PendingWebsiteDownloadRequest;
struct WebsiteDownloadDeepLinkRequest;
}  // namespace app::core

namespace app::desktop {
class TrayService;
}

namespace app::library {
class LanTransferProviders;
}

namespace app::navigation {
class AppScaffold;
class HomeScreenState;
class NavigationNotifier;
}  // namespace app::navigation

namespace app::shell {

// Runs tasks one after another: each starts once the previous one finished, whatever its outcome.
class CaptureRequestQueue final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The task's own outcome, exception included.
  QCoro::Task<void> run(std::function<QCoro::Task<void>()> task);
  // Tasks queued or running.
  int pending() const { return static_cast<int>(nextTicket_ - served_); }

 Q_SIGNALS:
  void advanced();

 private:
  quint64 nextTicket_ = 0;
  quint64 served_ = 0;
};

// Whether the right panel docks beside the content at this window width (no width: not docked).
bool rightPanelDocksAtWindowWidth(std::optional<int> windowWidth);

// The main window; defaults: WindowService.
struct ShellWindowControls {
  std::function<QCoro::Task<void>()> show;
  std::function<QCoro::Task<void>()> toggle;
  std::function<void()> minimize;
  // None: unknown.
  std::function<std::optional<int>()> width;
};

struct ShellDownloadControls {
  // The downloads notifier's current state; none: an empty list.
  std::function<downloads::DownloadsState()> state;
  std::function<void(qint64 id, const QString& savePath, const QString& filename)> revalidateFile;
  std::function<void(const downloads::DownloadEntity& download)> showDetail;
  std::function<void()> clearBatchSelection;
  std::function<QCoro::Task<void>()> pauseAll;
  std::function<QCoro::Task<void>()> resumeAll;
};

// Settings and context read when a route runs.
struct ShellContextReads {
  std::function<bool()> autoClipboardDetection;
  // The proxy route frozen for a capture request; none: direct.
  std::function<core::ProxyRouteSnapshot()> proxyRoute;
  // The active preset now; none: requests go without a snapshot.
  std::function<std::optional<work::CapturePresetSnapshot>()> activePreset;
  // Open YouTube playlist sheets; none: 0.
  std::function<int()> playlistSheetOpenCount;
  // The browser's find-in-page and close-tab actions; false when no browser is attached.
  std::function<bool()> browserFindInPage;
  std::function<bool()> browserCloseActiveTab;
};

// The work measurement for the tray and what changes it.
struct ShellTrayInputs {
  // A quick (not authoritative) measurement. None: the live downloads of the download state, the
  // conversion queue and the last reported execution count, summed here.
  std::function<QCoro::Task<core::Result<core::ActiveWorkActivity>>()> measureActiveWork;
  // Refreshes the update-ready surfaces with the measurement just taken; none: nothing.
  std::function<void(const core::ActiveWorkActivity& activity)> refreshUpdateReadySurfaces;
  // None: its null implementation.
  std::shared_ptr<ConversionQueueActivity> conversions;
  // The send-to-device sessions, whose count changes refresh the tray; none: no sessions.
  library::LanTransferProviders* lanTransfer = nullptr;
  // None: the tray service's instance.
  desktop::TrayService* service = nullptr;
};

// Other subsystems; none: their null implementations.
struct ShellSubsystems {
  std::shared_ptr<CapturePendingRequests> capture;
  std::shared_ptr<CaptureWindow> captureWindow;
  std::shared_ptr<CaptureDownloadCoordinator> captureCoordinator;
  std::shared_ptr<DesktopPictureInPicture> pictureInPicture;
  std::shared_ptr<PlayerScreens> players;
  std::shared_ptr<MessagesPanelControl> messages;
  // Website hand-off links; none: no such links are routed.
  core::PendingWebsiteDownloadRequest* websiteRequests = nullptr;
};

struct ShellRoutesDependencies {
  // Required. The routes stop acting once it is gone.
  navigation::AppScaffold* scaffold = nullptr;
  ShellWindowControls window;
  ShellDownloadControls downloads;
  ShellContextReads context;
  ShellTrayInputs tray;
  ShellSubsystems subsystems;
  // Warnings of the routes; none: the application log.
  std::function<void(const QString& line)> logWarning;
  // Runs after the next frame; none: the next turn of the event loop.
  std::function<void(std::function<void()>)> afterNextFrame;
};

class ShellRoutes;

// The tray's work count: it follows the live downloads, the conversion queue, the send-to-device
// sessions and the running source executions. A refresh overtaken by a newer one leaves the
// tooltip to it.
class ShellTrayStatus final : public QObject {
  Q_OBJECT

 public:
  explicit ShellTrayStatus(ShellRoutes& routes);

  // Listens to the conversion queue and the send-to-device sessions, and takes the first count.
  void start(const downloads::DownloadsState& state);
  QCoro::Task<void> refresh();
  // The durable count of running source executions, as its stream reports it.
  void setActiveExecutionCount(int count);
  int refreshGeneration() const { return generation_; }
  // The download state now; refreshes when the number of live downloads changed.
  void followDownloads(const downloads::DownloadsState& state);

 private:
  QCoro::Task<core::Result<core::ActiveWorkActivity>> quickActiveWork();

  ShellRoutes& routes_;
  QSet<qint64> liveDownloads_;
  int lastExecutionActivityCount_ = 0;
  int generation_ = 0;
};

class ShellRoutes final : public QObject {
  Q_OBJECT

 public:
  explicit ShellRoutes(ShellRoutesDependencies dependencies, QObject* parent = nullptr);
  ~ShellRoutes() override;
  Q_DISABLE_COPY_MOVE(ShellRoutes)

  // Sets up the listeners once: pending website and capture requests (also the values already
  // there), the capture output summary, downloads changes, the tray's work count. Call once the
  // scaffold exists.
  void start();
  bool mounted() const { return !scaffold_.isNull(); }
  // To be called on every change of the downloads notifier: the capture coordinator hears of it,
  // and the tray's count follows a change in the number of live downloads.
  void downloadsChanged();

  // ---- capture window ----
  QCoro::Task<void> handleCaptureDownloadRequest(work::CaptureDownloadRequest request);
  QCoro::Task<void> dispatchCaptureDownloadRequest(work::CaptureDownloadRequest request);
  // Fails (std::runtime_error) when home has no state.
  QCoro::Task<void> routeCaptureDownloadToHome(work::CaptureDownloadRequest request, core::ProxyRouteSnapshot route);
  QCoro::Task<void> openCapturePlaylist(QString url);
  QCoro::Task<void> handleCapturePlaySavedFile(QString path);
  // The first download whose file, resolved inside its save folder, is `path`.
  std::optional<downloads::DownloadEntity> findDownloadBySavedPath(const QString& path) const;

  // ---- website hand-off ----
  QCoro::Task<void> handleWebsiteDownloadDeepLink(core::WebsiteDownloadDeepLinkRequest request);

  // ---- destinations ----
  void navigateToHome();
  void navigateToSettings();
  // The download list's "all" tab on home, on every brand.
  void navigateToAllDownloads();
  // On home only: the download search.
  void focusSearch();
  // When the browser is the destination and its action answers true: true; else the fallback.
  bool dispatchContextualBrowserShortcut(const std::function<bool()>& browserAction, const std::function<void()>& fallback);
  QCoro::Task<void> runGlobalClipboardDownload();
  QCoro::Task<void> showWindowAndNewDownload();
  QCoro::Task<void> pasteUrlAndStart();
  // On home-like destinations, with automatic clipboard detection on: home checks the clipboard.
  void autoPasteClipboardIfEnabled();
  // Checks the clipboard (as above) whenever the application becomes active again: a window of it
  // gained focus or the desktop brought it back.
  void followApplicationActivation();

  const ShellRoutesDependencies& dependencies() const { return deps_; }
  CaptureRequestQueue& captureQueue() { return *captureQueue_; }
  ShellTrayStatus& tray() { return *tray_; }
  navigation::NavigationNotifier& navigation() const;
  void warn(const QString& line) const;

 private:
  // Home's state (going home first when `navigate`); none, logged as `missingLog`, without one.
  static QCoro::Task<navigation::HomeScreenState*> homeState(QPointer<ShellRoutes> self, bool navigate,
                                                             QString missingLog);
  static QCoro::Task<void> endPictureInPicture(QPointer<ShellRoutes> self, QString failureLog);
  // The failure's text when showing the main window failed.
  QCoro::Task<std::optional<QString>> showWindowFailure();
  QCoro::Task<void> showWindowLogged(QString failureLog);
  void later(std::function<void()> work);

  ShellRoutesDependencies deps_;
  QPointer<navigation::AppScaffold> scaffold_;
  CaptureRequestQueue* captureQueue_;
  ShellTrayStatus* tray_;
  downloads::DownloadsState lastDownloads_;
  bool started_ = false;
};

}  // namespace app::shell
