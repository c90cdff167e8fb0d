/*
 * Settles seeks, delivers a session's end to the host, ends sessions whose window vanished, and
 * carries calls between the two windows. The steps are coroutines that get the player, window list
 * and timers as callbacks, so they hold no state of their own; DesktopPipEventChannel keeps just
 * its channel and a connected flag. Replies in both directions pass through pipFromReply, which
 * turns them into results. The event channel must be connected before it can invoke anything.
 */
#include "features/player/domain/desktop_pip_steps.h"

#include "core/database/database_errors.h"
#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "core/errors/exception.h"
#include "core/process/process_errors.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace app::player {

namespace {

// Maps the three reply kinds onto a result. The limit is not applied here; it is only recorded in
// the timeout exception.
core::Result<QVariant> pipFromReply(const desktop::MethodReply& reply, std::chrono::milliseconds limit) {
  switch (reply.kind) {
    case desktop::MethodReply::Kind::success:
      return core::Result<QVariant>::success(reply.value);
    case desktop::MethodReply::Kind::error:
      // A timeout gets its own exception type so callers can tell it from other errors, which
      // carry the message or, when that is empty, the code.
      if (reply.code == QLatin1String("TIMEOUT"))
        return core::Result<QVariant>::failure(core::TimeoutException(reply.message, limit));
      return core::Result<QVariant>::failure(core::PlainException(reply.message.isEmpty() ? reply.code : reply.message));
    case desktop::MethodReply::Kind::notImplemented:
      break;
  }
  // An unimplemented method counts as a successful null answer. Null is not true, so a strict
  // hand-off still treats it as a rejection.
  return core::Result<QVariant>::success(desktopPipNull());
}

}  // namespace

QCoro::Task<core::Result<bool>> settleDesktopPipSeek(std::function<PipDuration()> readPosition,
                                                     std::function<QCoro::Task<core::Result<void>>(PipDuration)> seek,
                                                     PipDuration target, std::function<QCoro::Task<void>()> wait) {
  // A start position needs no seek, so neither callback runs.
  if (target <= PipDuration::zero()) co_return core::Result<bool>::success(true);
  for (int attempt = 0; attempt < kDesktopPipSeekAttempts; ++attempt) {
    const core::Result<void> sought = co_await seek(target);
    if (sought.isFailure()) co_return core::Result<bool>::failure(sought.exceptionOrNull());
    co_await wait();
    const PipDuration now = readPosition();
    // The distance is taken in either direction. For a target of 10 s, a reading of 9.3 s is 0.7 s
    // off and settles, while 10.9 s is 0.9 s off and causes another seek. A failed seek ends the
    // loop at once; running out of attempts is a success holding false.
    const PipDuration difference = now > target ? now - target : target - now;
    if (difference <= kDesktopPipSeekTolerance) co_return core::Result<bool>::success(true);
  }
  co_return core::Result<bool>::success(false);
}

QCoro::Task<core::Result<void>> handOffDesktopPipTerminal(DesktopPipExitAction action, QString method,
                                                          DesktopPipSend send,
                                                          std::function<void(const QString& reason)> declined) {
  // For restore and open-player, a failed call and an answer other than true both become failures,
  // so the caller can tell that the host did not take over.
  if (action != DesktopPipExitAction::close) {
    const core::Result<QVariant> answer = co_await send(kDesktopPipNoLimit);
    if (answer.isFailure()) co_return core::Result<void>::failure(answer.exceptionOrNull());
    if (isDesktopPipTrue(answer.dataOrThrow())) co_return core::Result<void>::success();
    co_return core::Result<void>::failure(
        database::StateError(QStringLiteral("Host rejected desktop PiP terminal action: ") + method));
  }
  // From here on the result is success whatever the host answers; a failure or refusal only
  // reaches the optional declined callback.
  const core::Result<QVariant> answer = co_await send(kDesktopPipLenientTerminalLimit);
  if (answer.isFailure()) {
    if (declined) declined(answer.exceptionOrNull()->toString());
  } else if (!isDesktopPipTrue(answer.dataOrThrow())) {
    if (declined) declined(QStringLiteral("host returned false"));
  }
  co_return core::Result<void>::success();
}

QCoro::Task<core::Result<bool>> reapVanishedDesktopPipChild(
    quint64 childWindowId, std::function<void(const QString& sessionId)> completeSession,
    DesktopPipSessionCoordinator& coordinator, std::function<QList<quint64>()> listWindowIds,
    std::function<QCoro::Task<core::Result<void>>(DesktopPipEvent)> dispatch) {
  const std::optional<QString> sessionId = coordinator.sessionId();
  if (!sessionId || coordinator.phase() != DesktopPipSessionPhase::active) co_return core::Result<bool>::success(false);
  if (listWindowIds().contains(childWindowId)) co_return core::Result<bool>::success(false);
  // The state is copied before beginFinish, and the id is compared again because listWindowIds is
  // outside code that ran in between. If beginFinish refuses, nothing is dispatched and the
  // session is not completed here.
  const std::optional<DesktopPipPlaybackState> last = coordinator.lastState();
  if (coordinator.sessionId() != sessionId || !last || !coordinator.beginFinish(*last))
    co_return core::Result<bool>::success(false);
  const core::Result<void> dispatched = co_await dispatch(DesktopPipEvent{*last, DesktopPipExitAction::close});
  // Completion comes before the failure check, so a failed dispatch still ends the session and the
  // error is handed back afterwards.
  completeSession(*sessionId);
  if (dispatched.isFailure()) co_return core::Result<bool>::failure(dispatched.exceptionOrNull());
  co_return core::Result<bool>::success(true);
}

QCoro::Task<bool> waitForDesktopPipChildTeardown(std::function<bool()> present,
                                                 std::function<QCoro::Task<void>(std::chrono::milliseconds)> waitForChange) {
  QElapsedTimer stopwatch;
  stopwatch.start();
  while (present()) {
    // The probe runs before the time check, so a window that disappears during the last wait still
    // counts as gone.
    const std::chrono::milliseconds remaining = kDesktopPipTeardownLimit - std::chrono::milliseconds(stopwatch.elapsed());
    if (remaining <= std::chrono::milliseconds::zero()) co_return false;
    // The last wait is cut to the time left: after 740 ms it is 10 ms instead of 25, which keeps
    // the waits within the limit.
    co_await waitForChange(remaining >= kDesktopPipTeardownStep ? kDesktopPipTeardownStep : remaining);
  }
  co_return true;
}

QCoro::Task<core::Result<QVariant>> callDesktopPipWindow(QPointer<desktop::MethodChannel> channel, QString method,
                                                         QVariant arguments, std::chrono::milliseconds limit) {
  // The guarded pointer becomes null when the channel object is destroyed, which is reported as a
  // failure instead of being called through.
  if (channel.isNull())
    co_return core::Result<QVariant>::failure(database::StateError(QStringLiteral("Desktop PiP window is gone")));
  const desktop::MethodReply reply =
      co_await desktop::callLibrary(std::move(channel), std::move(method), std::move(arguments), limit);
  co_return pipFromReply(reply, limit);
}

DesktopPipEventChannel::DesktopPipEventChannel(desktop::MethodChannel* channel) : channel_(channel) {}

// A repeated connect, or one after the channel was destroyed, does nothing. The flag is set only
// once the handler is installed.
void DesktopPipEventChannel::connect() {
  if (connected_ || channel_.isNull()) return;
  channel_->setLibraryHandler([](const QString&, const QVariant&, desktop::MethodResult result) {
    if (result) result(desktop::MethodReply::success(desktopPipNull()));
  });
  connected_ = true;
}

QCoro::Task<core::Result<QVariant>> DesktopPipEventChannel::invokeMethod(QString method, QVariant arguments,
                                                                         std::chrono::milliseconds limit) {
  // Both checks are needed, because the channel can be destroyed while the flag is still set.
  if (!connected_ || channel_.isNull())
    co_return core::Result<QVariant>::failure(
        database::StateError(QStringLiteral("Desktop PiP event channel is not connected")));
  const desktop::MethodReply reply = co_await desktop::callHost(channel_, std::move(method), std::move(arguments), limit);
  co_return pipFromReply(reply, limit);
}

// Removes the handler if the channel still exists. A later connect can install it again.
void DesktopPipEventChannel::disconnect() {
  if (!connected_) return;
  connected_ = false;
  if (!channel_.isNull()) channel_->setLibraryHandler({});
}

}  // namespace app::player
