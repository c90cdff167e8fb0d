/*
 * Builds the objects behind floating link capture, joins them up, and translates between the popup
 * and the rest of the app. The constructor makes the stores, the popup's window handle, the
 * service that uses it, then the listener, lifecycle controller and snooze stream on top of the
 * service. Results for the popup come from home and from the shell through two small adapters that
 * share that one window handle. Side effects go the other way, through a router whose handlers act
 * on the main window's inputs. Much of the work is coroutines that can outlive their caller, so
 * guarded pointers are checked when a task runs.
 */
#include "app/wiring/capture_runtime.h"

#include "app/host/child_window_registry.h"
#include "app/host/desktop/floating_capture_panel_plugin.h"
#include "app/shell/route_interfaces.h"
#include "core/desktop/host_channel.h"
#include "core/constants/app_constants.h"
#include "core/desktop/notification_service.h"
#include "core/errors/exception.h"
#include "core/l10n/language_change.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/process/process_helper.h"
#include "core/utils/detached_task.h"
#include "features/capture/domain/capture_lifecycle.h"
#include "features/capture/domain/capture_preferences.h"
#include "features/capture/domain/capture_requests.h"
#include "features/downloads/records/download_entity.h"
#include "features/capture/domain/capture_service.h"
#include "features/capture/ui/capture_main_window_listener.h"
#include "features/capture/ui/popup/floating_window_main.h"
#include "features/capture/ui/popup_placement.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/intake/public/capture_popup.h"
#include "l10n/app_localizations.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>

namespace app::capture {

namespace {

// Compared with what currentDestination returns: 1000 means the shell already shows settings, any
// other number means it does not.
constexpr int kSettingsDestination = 1000;

// Home's results and retries, to the popup and the service.
class HomeCapturePopup final : public intake::CapturePopup {
 public:
  HomeCapturePopup(QPointer<FloatingWindow> window, QPointer<CaptureService> service)
      : window_(std::move(window)), service_(std::move(service)) {}

  // Converts home's result to the popup's own type and awaits delivery. A window that is gone ends
  // it silently, and a delivery that throws is logged, so home's flow does not fail because of the
  // popup.
  QCoro::Task<void> setActionResult(intake::PopupActionResult result) override {
    // Copied into the coroutine frame, so nothing after this line reads a member of this object.
    const QPointer<FloatingWindow> window = window_;
    if (!window) co_return;
    PopupActionResult sent;
    // An empty string means "not known" on the intake side and an unset optional on the popup's
    // side. Copying it as it is would give a present but empty id.
    if (!result.operationId.isEmpty()) sent.operationId = result.operationId;
    if (!result.sourceUrl.isEmpty()) sent.sourceUrl = result.sourceUrl;
    // There is no default branch: a kind added to the intake enum needs its own case, or the
    // result goes out with the value it was constructed with.
    switch (result.kind) {
      case intake::PopupActionResult::Kind::started: sent.value = PopupActionStarted{result.fileName, std::nullopt}; break;
      case intake::PopupActionResult::Kind::failed: sent.value = PopupActionFailed{result.message, std::nullopt}; break;
      case intake::PopupActionResult::Kind::authRequired: sent.value = PopupActionAuthRequired{}; break;
    }
    try {
      co_await window->setActionResult(std::move(sent));
    } catch (...) {
      core::appLogger.warning(QStringLiteral("[Capture] popup result not delivered"), core::exceptionFromCurrent());
    }
  }

  void allowDownloadRetry(const QString& link) override {
    if (service_) service_->allowDownloadRetry(link);
  }

  // Remembers a download so that downloadsChanged can later report how it ended. Empty strings
  // become unset, which matters there: a link is released only when sourceUrl is present.
  void trackDownload(qint64 downloadId, const QString& operationId, const QString& sourceUrl) override {
    tracker_.registerDownload(downloadId, operationId.isEmpty() ? std::nullopt : std::optional<QString>(operationId),
                              sourceUrl.isEmpty() ? std::nullopt : std::optional<QString>(sourceUrl));
  }

  // The final results of home's downloads, once their rows end.
  void downloadsChanged(const QList<downloads::DownloadEntity>& previous, const QList<downloads::DownloadEntity>& next,
                        const CaptureOperationTracker::RecoveryPending& recoveryPending) {
    // With nothing tracked, the two lists are not compared at all, which keeps ordinary list
    // changes cheap.
    if (tracker_.size() == 0) return;
    // The tracker compares the old and new lists and returns the results to report. The two
    // fallback texts are fetched on each call, not stored.
    const QList<PopupActionResult> results =
        tracker_.update(previous, next, l10n::AppLocalizations::statusCancelled(),
                        l10n::AppLocalizations::downloadsStartFailedGeneric(), recoveryPending);
    for (const PopupActionResult& result : results) {
      // Only a failure or a sign-in demand frees the link for another try. For example, a failure
      // with a link, a failure without one and a sign-in demand with a link give three sends but
      // two releases.
      const bool releases = std::holds_alternative<PopupActionFailed>(result.value) ||
                            std::holds_alternative<PopupActionAuthRequired>(result.value);
      // Released before the send starts, so a retry prompted by the shown result cannot come ahead
      // of the release.
      if (releases && result.sourceUrl) allowDownloadRetry(*result.sourceUrl);
      // Not awaited, so a slow popup does not hold up the download list's change.
      core::runDetached(sendResult(window_, result), QStringLiteral("[Capture]"));
    }
  }

  int trackedOperations() const { return tracker_.size(); }

 private:
  // Static, with its arguments taken by value: the detached task keeps its own window guard and
  // result and does not need this object to stay alive.
  static QCoro::Task<void> sendResult(QPointer<FloatingWindow> window, PopupActionResult result) {
    if (!window) co_return;
    try {
      co_await window->setActionResult(std::move(result));
    } catch (...) {
      core::appLogger.warning(QStringLiteral("[Capture] popup result not delivered"), core::exceptionFromCurrent());
    }
  }

  QPointer<FloatingWindow> window_;
  QPointer<CaptureService> service_;
  // Filled by trackDownload and consulted by downloadsChanged. It lives inside this object, so the
  // tracked operations go when the last holder of the home popup lets go.
  CaptureOperationTracker tracker_;
};

// The shell's view: hide, summaries and failed results.
class ShellCaptureWindow final : public shell::CaptureWindow {
 public:
  explicit ShellCaptureWindow(QPointer<FloatingWindow> window) : window_(std::move(window)) {}

  // Does nothing unless the window currently holds a popup.
  QCoro::Task<void> hide() override {
    const QPointer<FloatingWindow> window = window_;
    if (!window || !window->holdsPopup()) co_return;
    co_await window->hide();
  }
  // Unlike hide and setActionFailed, this passes the summary on even when no popup is held; only a
  // destroyed window drops it.
  void setOutputSummary(const QVariantMap& summary) override {
    if (window_) core::runDetached(window_->setOutputSummary(summary), QStringLiteral("[Capture]"));
  }
  void setActionFailed(const shell::PopupActionFailed& failed) override {
    const QPointer<FloatingWindow> window = window_;
    if (!window || !window->holdsPopup()) return;
    PopupActionResult result;
    if (!failed.operationId.isEmpty()) result.operationId = failed.operationId;
    if (!failed.sourceUrl.isEmpty()) result.sourceUrl = failed.sourceUrl;
    result.value = PopupActionFailed{failed.message, std::nullopt};
    // The lambda captures nothing and gets its state as parameters. The closure is a temporary
    // that dies with this statement, while parameters are kept in the coroutine frame until the
    // task ends.
    core::runDetached(
        [](QPointer<FloatingWindow> target, PopupActionResult sent) -> QCoro::Task<void> {
          // Checked again here because the popup may have closed by the time the task runs.
          if (target && target->holdsPopup()) co_await target->setActionResult(std::move(sent));
        }(window, std::move(result)),
        QStringLiteral("[Capture]"));
  }

 private:
  QPointer<FloatingWindow> window_;
};

// Errors pass through to the caller, which decides whether to log them. The inputs are taken by
// reference and must stay alive until the task ends, so await it directly and do not detach it.
QCoro::Task<void> showNotice(const MainWindowCaptureInputs& inputs, QString body) {
  if (inputs.notify) {
    co_await inputs.notify(captureNoticeTitle(), std::move(body));
  } else {
    co_await desktop::NotificationService::instance().show(captureNoticeTitle(), std::move(body));
  }
}

}  // namespace

// Must be connected before the registry creates windows, since it acts only on the creation
// signal. The connection holds a share of the preference store for as long as the registry lives.
void attachCapturePopups(host::ChildWindowRegistry& registry, std::shared_ptr<preferences::PreferenceStore> preferences) {
  QPointer<host::ChildWindowRegistry> source(&registry);
  QObject::connect(&registry, &host::ChildWindowRegistry::windowCreated, &registry,
                   [source, preferences](qint64 id, QWidget* window, const QString& windowType) {
                     if (!source || windowType != QLatin1String(kFloatingCaptureWindowType)) return;
                     QString arguments;
                     // The signal carries no launch arguments, so they are looked up by window id.
                     // If no entry matches, the popup starts with an empty string.
                     for (const MultiWindowFacility::WindowInfo& info : source->windows()) {
                       if (info.id == id) arguments = info.arguments;
                     }
                     desktop::HostMessenger* messenger = source->messenger(id);
                     FloatingWindowOptions options;
                     // Without a messenger both channels stay unset, and the popup is still
                     // started.
                     if (messenger) {
                       options.channel = &messenger->channel(floatingCaptureChannel());
                       options.panelChannel = &messenger->channel(desktop::FloatingCapturePanelPlugin::methodChannelName());
                     }
                     if (preferences) options.positions = std::make_shared<SharedPreferencesWindowPositionStore>(preferences);
                     // A failure is logged there; the main side's ready wait gives up on the window.
                     (void)runFloatingWindow(window, arguments, std::move(options));
                   });
}

// Shared by the snooze, duplicate and preference notices, so the paused wording heads all three.
QString captureNoticeTitle() {
  return core::AppConstants::appName() + QStringLiteral(" \u2014 ") + l10n::AppLocalizations::captureNotifySnoozedTitle();
}

// The inputs move into one shared block that the handlers hold together, so they outlast this
// call. Its callbacks and the window getter are asked when a handler runs, not when it is wired.
CaptureSideEffectRouter::Handlers mainWindowCaptureHandlers(MainWindowCaptureInputs inputs,
                                                            std::function<FloatingWindow*()> window) {
  auto shared = std::make_shared<MainWindowCaptureInputs>(std::move(inputs));
  // Asked before each notice, so a changed setting applies at once. An unset callback counts as
  // allowed.
  auto allowed = [shared] { return !shared->notificationsEnabled || shared->notificationsEnabled(); };
  auto show = [shared]() -> QCoro::Task<void> {
    if (shared->showMainWindow) {
      co_await shared->showMainWindow();
    } else {
      co_await desktop::WindowService::show();
    }
  };
  CaptureSideEffectRouter::Handlers handlers;
  handlers.onDownload = [shared](CaptureDownloadRequest request) -> QCoro::Task<void> {
    // Only leaves the request with the shell; this handler does not bring the main window forward.
    // If the pending object is gone, the request is dropped.
    if (shared->pending) shared->pending->setDownload(request.toShellRequest());
    co_return;
  };
  handlers.onOpenInApp = [shared, show](QString url) -> QCoro::Task<void> {
    try {
      co_await show();
    } catch (...) {
      core::appLogger.error(QStringLiteral("[Capture] OpenInApp focus failed"), core::exceptionFromCurrent());
    }
    // Outside the try on purpose: a window that could not be focused is logged, but the link still
    // reaches the shell.
    if (shared->pending) shared->pending->setOpenInApp(url);
  };
  handlers.onOpenSettings = [shared, show, window]() -> QCoro::Task<void> {
    try {
      // With no currentDestination callback this is false, so settings is treated as not yet open.
      const bool already = shared->currentDestination && shared->currentDestination() == kSettingsDestination;
      co_await openFloatingCaptureSettings(
          already,
          [window]() -> QCoro::Task<void> {
            // Read at this moment because the popup's window may have changed or gone since the
            // wiring.
            FloatingWindow* popup = window ? window() : nullptr;
            if (popup && popup->holdsPopup()) co_await popup->hide();
          },
          shared->openSettingsDestination, show);
    } catch (...) {
      core::appLogger.error(QStringLiteral("[Capture] OpenSettings focus failed"), core::exceptionFromCurrent());
      // Rethrown after logging, unlike onOpenInApp, so the awaiting side learns that settings did
      // not open.
      throw;
    }
  };
  handlers.onShowSnoozeToast = [shared, allowed]() -> QCoro::Task<void> {
    if (!allowed()) co_return;
    try {
      co_await showNotice(*shared, l10n::AppLocalizations::captureNotifySnoozedBody());
    } catch (...) {
      core::appLogger.warning(QStringLiteral("[Capture] snooze toast notification failed"), core::exceptionFromCurrent());
    }
  };
  // Has no catch of its own, unlike the two notices around it: a failed notice reaches whoever
  // awaits the handler.
  handlers.onPreferenceSaveFailed = [shared, allowed]() -> QCoro::Task<void> {
    if (!allowed()) co_return;
    co_await showNotice(*shared, l10n::AppLocalizations::floatingCapturePreferenceSessionOnly());
  };
  handlers.onNotifyDeduplicated = [shared, allowed](QString) -> QCoro::Task<void> {
    if (!allowed()) co_return;
    try {
      co_await showNotice(*shared, l10n::AppLocalizations::captureNotifyDeduplicatedBody());
    } catch (...) {
      core::appLogger.warning(QStringLiteral("[Capture] NotifyUrlDeduplicated notification failed"),
                              core::exceptionFromCurrent());
    }
  };
  handlers.onOpenSavedFolder = [](QString path) -> QCoro::Task<void> {
    // The containing folder, whatever the path names: /a/b/clip.mp4 gives /a/b. An existing file
    // is revealed in it. A missing file, or a directory, fails isFile, so the folder itself is
    // opened instead.
    const QString folder = QFileInfo(path).absolutePath();
    const auto opened = QFileInfo(path).isFile() ? co_await core::ProcessHelper::revealInFileManager(path, folder)
                                                 : co_await core::ProcessHelper::openDirectoryInFileManager(folder);
    if (opened.isFailure()) {
      core::appLogger.warning(QStringLiteral("[Capture] OpenSavedFolder failed for ") + path, opened.exceptionOrNull());
    }
  };
  handlers.onPlaySavedFile = [shared](QString path) -> QCoro::Task<void> {
    if (shared->pending) shared->pending->setPlaySavedFile(path);
    co_return;
  };
  return withDefaultCaptureHandlers(std::move(handlers));
}

// The order matters: the service needs the window and snooze store, and the listener, controller
// and stream need the service. The raw pointers are children of this object, so Qt deletes them
// with it.
CaptureRuntime::CaptureRuntime(Inputs inputs, QObject* parent) : QObject(parent), inputs_(std::move(inputs)) {
  snoozeStore_ = std::make_shared<SharedPreferencesSnoozeStore>(inputs_.preferences);
  preferencesStore_ = std::make_shared<SharedPreferencesCapturePreferencesStore>(inputs_.preferences);
  preferencesNotifier_ = std::make_unique<CapturePreferencesNotifier>(preferencesStore_);
  // An explicit code wins. Otherwise the loaded app language is used, and the system locale only
  // while no localization is loaded.
  const QString locale = inputs_.localeCode.value_or(
      captureLocaleCodeFromSystem(l10n::LocalizationLayer::instance().isLoaded()
                                      ? l10n::LocalizationLayer::instance().languageCode()
                                      : QLocale::system().name()));
  window_ = new DesktopMultiWindowFloatingWindow(inputs_.childWindows, inputs_.avoidRect, inputs_.outputSummary, locale, this);

  DefaultCaptureService::Dependencies service;
  service.monitor = inputs_.monitor;
  service.resolvePreview = inputs_.resolvePreview;
  service.window = window_;
  service.snoozeStore = snoozeStore_;
  service.focusQuery = inputs_.focusQuery;
  service.clock = inputs_.clock;
  service_ = new DefaultCaptureService(std::move(service), this);
  // The listener's callback may outlive the service, so it goes through a guard instead of the raw
  // pointer.
  const QPointer<DefaultCaptureService> target(service_);
  listener_ = new CaptureMainWindowListener(
      inputs_.mainWindow, [target](bool foreground) {
        if (target) target->setMainWindowForeground(foreground);
      },
      inputs_.focusQuery, this);

  const QPointer<DesktopMultiWindowFloatingWindow> popup(window_);
  auto router = std::make_shared<const CaptureSideEffectRouter>(
      inputs_.handlers ? CaptureSideEffectRouter(*inputs_.handlers) : buildDefaultCaptureSideEffectRouter());
  lifecycle_ = new CaptureLifecycleController(service_, std::move(router), this);
  snoozeStream_ = new CaptureSnoozeStream(service_, inputs_.clock, this);
  auto home = std::make_shared<HomeCapturePopup>(QPointer<FloatingWindow>(window_), QPointer<CaptureService>(service_));
  // Keeps the concrete type reachable, since homePopup_ exposes only the intake interface. The
  // weak pointer means this callback does not extend the popup's life.
  homeDownloads_ = [weak = std::weak_ptr<HomeCapturePopup>(home)](const QList<downloads::DownloadEntity>& previous,
                                                                  const QList<downloads::DownloadEntity>& next,
                                                                  const CaptureOperationTracker::RecoveryPending& recovery) {
    if (const std::shared_ptr<HomeCapturePopup> held = weak.lock()) held->downloadsChanged(previous, next, recovery);
  };
  homePopup_ = std::move(home);
  shellWindow_ = std::make_shared<ShellCaptureWindow>(QPointer<FloatingWindow>(window_));
  // A code given in the inputs stays fixed, so language changes are followed only without one.
  if (!inputs_.localeCode) {
    // The popup speaks the app's language: a switch reaches the next popup's launch arguments.
    connect(&l10n::LanguageChange::instance(), &l10n::LanguageChange::changed, this, [this] {
      if (window_) window_->setLocaleCode(captureLocaleCodeFromSystem(l10n::LocalizationLayer::instance().languageCode()));
    });
  }
}

// Detached here because the child objects are deleted only after this body, and the callback must
// not fire during that.
CaptureRuntime::~CaptureRuntime() {
  if (listener_) listener_->detach();
}

void CaptureRuntime::homeDownloadsChanged(const QList<downloads::DownloadEntity>& previous,
                                          const QList<downloads::DownloadEntity>& next,
                                          const CaptureOperationTracker::RecoveryPending& recoveryPending) {
  if (homeDownloads_) homeDownloads_(previous, next, recoveryPending);
}

// Replaces the whole router: a handler missing from the new set is not taken from the old one.
void CaptureRuntime::useHandlers(CaptureSideEffectRouter::Handlers handlers) {
  lifecycle_->setRouter(std::make_shared<const CaptureSideEffectRouter>(std::move(handlers)));
}

QCoro::Task<void> CaptureRuntime::bootFromPreferences() {
  QPointer<CaptureRuntime> self(this);
  try {
    // A local share keeps the store alive through the read, even if the runtime is destroyed
    // meanwhile.
    const std::shared_ptr<CapturePreferencesStore> store = preferencesStore_;
    const CapturePreferences stored = co_await store->read();
    // The runtime may have been destroyed or disposed during the read. self is tested first,
    // because disposed_ can be read only while the object exists.
    if (!self || disposed_ || !stored.enabled) co_return;
    co_await lifecycle_->start();
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Startup] floating capture did not start"), core::exceptionFromCurrent());
  }
}

QCoro::Task<void> CaptureRuntime::dispose() {
  if (disposed_) co_return;
  // Set before the first await, so a second call returns at once, possibly while the first is
  // still finishing. It also stops a boot still waiting for its preferences.
  disposed_ = true;
  QPointer<CaptureRuntime> self(this);
  // The listener, stream and notifier are shut down first, so they are quiet before the wait on
  // the controller, which takes the service down.
  if (listener_) listener_->detach();
  if (snoozeStream_) snoozeStream_->close();
  if (preferencesNotifier_) preferencesNotifier_->dispose();
  co_await lifecycle_->dispose();
}

}  // namespace app::capture
