#pragma once

// Floating capture as the container offers it: the snooze and preference stores, the capture
// switch's notifier, the popup's window handle, the capture service with its main-window listener,
// the lifecycle controller with its side-effect router, and the snooze stream. Created on first
// use; disposing it disposes the controller, which disposes the service and the popup's handle.
// Also the main window's handlers of the side effects and the home screen's view of the popup.

#include "core/utils/task_forward.h"
#include "features/capture/domain/capture_output_summary.h"
#include "features/capture/domain/capture_requests.h"
#include "features/capture/domain/capture_side_effects.h"
#include "features/capture/domain/floating_window.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::preferences {
class PreferenceStore;
}
namespace app::settings {
class SettingsNotifier;
}

namespace app::clipboard {
class ClipboardMonitorService;
}

namespace app::shell {
class CapturePendingRequests;
class CaptureWindow;
}  // namespace app::shell

namespace app::intake {
class CapturePopup;
}

namespace app::host {
class ChildWindowRegistry;
}

namespace app::capture {
class CaptureLifecycleController;
class CaptureMainWindowListener;
class CapturePreferencesNotifier;
class CapturePreferencesStore;
class CaptureSnoozeStream;
class DefaultCaptureService;
class SnoozeStore;
}  // namespace app::capture

namespace app::capture {

// What the main window's side-effect handlers act on.
struct MainWindowCaptureInputs {
  QPointer<shell::CapturePendingRequests> pending;
  // Whether the user allows notifications; true when empty.
  std::function<bool()> notificationsEnabled;
  // The shell's destination now, and going to the settings destination.
  std::function<int()> currentDestination;
  std::function<void()> openSettingsDestination;
  // Brings the main window forward; the window service when empty.
  std::function<QCoro::Task<void>()> showMainWindow;
  // Shows a notice; the notification service when empty.
  std::function<QCoro::Task<void>(QString title, QString body)> notify;
};

// The eight handlers the main entry point wires into the router. `window` is read when a handler
// runs (opening the capture settings hides the popup).
capture::CaptureSideEffectRouter::Handlers mainWindowCaptureHandlers(MainWindowCaptureInputs inputs,
                                                                     std::function<capture::FloatingWindow*()> window);

// Every floating capture window the registry makes gets the popup: its screen over the window's
// own capture channel, the host's panel channel, and the saved position.
void attachCapturePopups(host::ChildWindowRegistry& registry, std::shared_ptr<preferences::PreferenceStore> preferences);

// "Tarnu — Link capture paused".
QString captureNoticeTitle();

class CaptureRuntime final : public QObject {
  Q_OBJECT

 public:
  struct Inputs {
    // The clipboard monitor and the preview of a link (the preview coordinator's resolve).
    QPointer<clipboard::ClipboardMonitorService> monitor;
    std::function<QCoro::Task<downloads::VideoPreview>(QString url)> resolvePreview;
    std::shared_ptr<preferences::PreferenceStore> preferences;
    // Not owned; outlives the runtime.
    capture::MultiWindowFacility* childWindows = nullptr;
    // The main window, for the focus listener.
    QPointer<QWidget> mainWindow;
    std::function<std::optional<QRectF>()> avoidRect;
    std::function<std::optional<QVariantMap>()> outputSummary;
    // The router's handlers; none: the router's own default, which only opens links and brings
    // the window forward.
    std::optional<capture::CaptureSideEffectRouter::Handlers> handlers;
    // Tests: the focus question and the clock. Default: the window service and the system clock.
    std::function<QCoro::Task<bool>()> focusQuery;
    std::function<QDateTime()> clock;
    // Default: from the system locale.
    std::optional<QString> localeCode;
  };

  explicit CaptureRuntime(Inputs inputs, QObject* parent = nullptr);
  ~CaptureRuntime() override;
  Q_DISABLE_COPY_MOVE(CaptureRuntime)

  capture::SnoozeStore& snoozeStore() { return *snoozeStore_; }
  capture::CapturePreferencesStore& preferencesStore() { return *preferencesStore_; }
  capture::CapturePreferencesNotifier& preferences() { return *preferencesNotifier_; }
  capture::DesktopMultiWindowFloatingWindow& floatingWindow() { return *window_; }
  capture::DefaultCaptureService& service() { return *service_; }
  capture::CaptureLifecycleController& lifecycle() { return *lifecycle_; }
  capture::CaptureSnoozeStream& snoozeStream() { return *snoozeStream_; }
  // The home screen's view of the popup: results go to it, retries to the service.
  std::shared_ptr<intake::CapturePopup> homePopup() const { return homePopup_; }
  // The shell's view of the popup.
  std::shared_ptr<shell::CaptureWindow> shellWindow() const { return shellWindow_; }
  // The download list changed: the downloads home started for popup requests report how they ended.
  void homeDownloadsChanged(const QList<downloads::DownloadEntity>& previous, const QList<downloads::DownloadEntity>& next,
                            const CaptureOperationTracker::RecoveryPending& recoveryPending);

  // The router's handlers from now on (before capture starts).
  void useHandlers(CaptureSideEffectRouter::Handlers handlers);
  // Start-up: starts capture when the stored preference says it is on. Never fails.
  QCoro::Task<void> bootFromPreferences();
  QCoro::Task<void> dispose();

 private:
  Inputs inputs_;
  std::shared_ptr<capture::SnoozeStore> snoozeStore_;
  std::shared_ptr<capture::CapturePreferencesStore> preferencesStore_;
  std::unique_ptr<capture::CapturePreferencesNotifier> preferencesNotifier_;
  capture::DesktopMultiWindowFloatingWindow* window_ = nullptr;
  capture::DefaultCaptureService* service_ = nullptr;
  capture::CaptureMainWindowListener* listener_ = nullptr;
  capture::CaptureLifecycleController* lifecycle_ = nullptr;
  capture::CaptureSnoozeStream* snoozeStream_ = nullptr;
  std::shared_ptr<intake::CapturePopup> homePopup_;
  std::shared_ptr<shell::CaptureWindow> shellWindow_;
  std::function<void(const QList<downloads::DownloadEntity>&, const QList<downloads::DownloadEntity>&,
                     const CaptureOperationTracker::RecoveryPending&)>
      homeDownloads_;
  bool disposed_ = false;
};

}  // namespace app::capture
