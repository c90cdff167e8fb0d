#pragma once

// The waiting steps both sides of picture-in-picture share: settling a seek, handing the end of a
// session to the host, reaping a window that vanished, waiting for a window's teardown; and the
// window's endpoint of the channel it speaks to the host on.

#include "core/desktop/host_call.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/player/domain/desktop_pip_protocol.h"

#include <QtCore/QPointer>
#include <QtCore/QVariant>

#include <chrono>
#include <functional>
#include <optional>

namespace app::desktop {
class MethodChannel;
}

namespace app::player {

inline constexpr PipDuration kDesktopPipSeekTolerance = std::chrono::milliseconds(800);
inline constexpr int kDesktopPipSeekAttempts = 3;
inline constexpr std::chrono::milliseconds kDesktopPipLenientTerminalLimit{3000};
inline constexpr std::chrono::milliseconds kDesktopPipTeardownLimit{750};
inline constexpr std::chrono::milliseconds kDesktopPipTeardownStep{25};
// What "no time limit" means for a call to the other window.
inline constexpr std::chrono::milliseconds kDesktopPipNoLimit = desktop::kNoCallLimit;

// True once the player reports a position within 800 ms of the target (at most three seeks);
// true at once for a target of zero or less. A seek that fails is handed back.
QCoro::Task<core::Result<bool>> settleDesktopPipSeek(std::function<PipDuration()> readPosition,
                                                     std::function<QCoro::Task<core::Result<void>>(PipDuration)> seek,
                                                     PipDuration target, std::function<QCoro::Task<void>()> wait);

// Restore and open-player are strict (the host must answer true); close is lenient (3 s, then the
// declined callback with the reason) so that a close always lets the window go.
using DesktopPipSend = std::function<QCoro::Task<core::Result<QVariant>>(std::chrono::milliseconds limit)>;
QCoro::Task<core::Result<void>> handOffDesktopPipTerminal(DesktopPipExitAction action, QString method,
                                                          DesktopPipSend send,
                                                          std::function<void(const QString& reason)> declined);

// For a window that went away without a terminal message: only an active session whose window id
// is no longer listed is ended (as close with the last state); true when it was.
QCoro::Task<core::Result<bool>> reapVanishedDesktopPipChild(
    quint64 childWindowId, std::function<void(const QString& sessionId)> completeSession,
    DesktopPipSessionCoordinator& coordinator, std::function<QList<quint64>()> listWindowIds,
    std::function<QCoro::Task<core::Result<void>>(DesktopPipEvent)> dispatch);

// True once the probe says the window is gone; false after 750 ms.
QCoro::Task<bool> waitForDesktopPipChildTeardown(std::function<bool()> present,
                                                 std::function<QCoro::Task<void>(std::chrono::milliseconds)> waitForChange);

// A call on a channel to the side that installed its library handler (the window's methods).
QCoro::Task<core::Result<QVariant>> callDesktopPipWindow(QPointer<desktop::MethodChannel> channel, QString method,
                                                         QVariant arguments, std::chrono::milliseconds limit);

// The window's endpoint of the channel to the host.
class DesktopPipEventChannel final {
 public:
  explicit DesktopPipEventChannel(desktop::MethodChannel* channel);
  bool connected() const { return connected_; }
  // Answers null to every call from the host.
  void connect();
  // Fails with "Desktop PiP event channel is not connected" before connect or after disconnect.
  QCoro::Task<core::Result<QVariant>> invokeMethod(QString method, QVariant arguments = {},
                                                   std::chrono::milliseconds limit = kDesktopPipNoLimit);
  void disconnect();

 private:
  QPointer<desktop::MethodChannel> channel_;
  bool connected_ = false;
};

}  // namespace app::player
