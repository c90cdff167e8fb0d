#pragma once

// The main window's side of the picture-in-picture window: one session at a time. It opens the
// window (a second top-level window of this process with its own player) and waits until it
// plays, replaces its media, takes its messages, turns the end of a session into one event for
// the shell, notices a window that went away without a word, and disposes it at quit.

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/player/domain/desktop_pip_protocol.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::desktop {
class MethodChannel;
}

namespace app::player {

// The open was cancelled before the window played, or the window never became active.
class DesktopPipStartupCancelledException final : public core::Exception {
 public:
  DesktopPipStartupCancelledException();
  QString typeName() const override;
  // "Desktop PiP startup was cancelled"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  core::ExceptionPtr clone() const override;
};
bool isDesktopPipStartupCancelled(const core::ExceptionPtr& error);

// One window as the window facility created it.
struct DesktopPipChildWindow {
  quint64 id = 0;
  QPointer<QWidget> window;
  // The window's methods ("replacePlayback", "requestRestore", ...).
  QPointer<desktop::MethodChannel> methods;
};

class DesktopPipWindowService final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DesktopPipWindowService)

 public:
  static constexpr std::chrono::milliseconds kReadyLimit{10'000};
  static constexpr std::chrono::milliseconds kQuitStepLimit{1'000};
  static constexpr std::chrono::milliseconds kIdleLimit{3'000};

  // The multiple-windows facility of this process.
  struct Facility {
    // A hidden top-level window running the window program with these launch arguments, speaking
    // to the host on `events`.
    std::function<core::Result<DesktopPipChildWindow>(const QString& arguments, desktop::MethodChannel& events)> create;
    // The ids of the windows that exist now.
    std::function<QList<quint64>()> windowIds;
    // The main window's frame in screen coordinates; none when it cannot be read.
    std::function<std::optional<QRect>()> mainWindowFrame;
  };

  explicit DesktopPipWindowService(Facility facility, QString channelPrefix, QObject* parent = nullptr);
  ~DesktopPipWindowService() override;

  static QString createSessionId();
  // The facility, when it needs the service itself (its windows-changed notice).
  void setFacility(Facility facility) { facility_ = std::move(facility); }

  DesktopPipSessionPhase phase() const { return coordinator_.phase(); }
  bool isActive() const { return coordinator_.phase() != DesktopPipSessionPhase::idle; }
  std::optional<QString> sessionId() const { return coordinator_.sessionId(); }
  std::optional<DesktopPipPlaybackState> lastState() const { return coordinator_.lastState(); }
  std::optional<QRect> lastBounds() const { return lastBounds_; }
  // Starting or active: true; finishing: the caller's flag; idle: false.
  bool blocksHostSurface(bool whileFinishing) const;
  // The window's frame, while one exists (for the checks).
  QPointer<QWidget> childWindow() const { return child_ ? child_->window : nullptr; }
  desktop::MethodChannel& channel() const { return *channel_; }

  // Returns once the window plays (at most 10 s).
  QCoro::Task<core::Result<void>> open(DesktopPipLaunchRequest request);
  QCoro::Task<core::Result<DesktopPipPlaybackState>> replacePlayback(DesktopPipLaunchRequest request);
  // Back to the overlay: a starting session is cancelled, an active window asked to restore.
  QCoro::Task<core::Result<void>> requestTerminal();
  void completeTerminal(const QString& sessionId);
  QCoro::Task<core::Result<void>> waitUntilIdle();
  // The window's final snapshot (or the last state), the window disposed.
  QCoro::Task<std::optional<DesktopPipPlaybackState>> disposeForQuit();

  // Set by the shell while its main view lives.
  std::function<QCoro::Task<core::Result<void>>(DesktopPipEvent)> onTerminalEvent;
  std::function<void(const DesktopPipPlaybackState&)> onPlaybackState;

  // The window facility's "windows changed".
  void notifyWindowsChanged();

 Q_SIGNALS:
  void phaseChanged();

 private:
  struct Waiter;
  void handleIncoming(const QString& method, const QVariant& arguments, std::function<void(QVariant)> answer);
  bool emitTerminal(DesktopPipExitAction action, const DesktopPipPlaybackState& state);
  QCoro::Task<void> dispatchTerminalAfterChildTeardown(DesktopPipEvent event);
  QCoro::Task<void> waitForChildTeardown(QString sessionId);
  QCoro::Task<void> waitForWindowChange(std::chrono::milliseconds limit);
  QCoro::Task<void> reapVanishedChild();
  QCoro::Task<void> closeFailedWindow();
  void forgetChild();

  Facility facility_;
  desktop::MethodChannel* channel_ = nullptr;
  DesktopPipSessionCoordinator coordinator_;
  std::optional<DesktopPipChildWindow> child_;
  std::shared_ptr<Waiter> readyWaiter_;
  std::shared_ptr<Waiter> windowChangeWaiter_;
  std::optional<QRect> lastBounds_;
  bool quitting_ = false;
};

// The in-window system picture-in-picture is never entered here: leaving it always succeeds.
class SystemPipService final {
 public:
  SystemPipService() = delete;
  static QCoro::Task<bool> exit();
};

}  // namespace app::player
