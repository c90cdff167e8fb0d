/*
 * Runs the host side of one picture-in-picture session at a time. open() starts a session in the
 * coordinator, creates the window through the facility and suspends on a waiter that
 * handleIncoming() completes when the window reports. A message that ends the session goes to
 * emitTerminal(), which, with a shell handler set, waits for the window to go, hands over one
 * event and then calls completeTerminal(). The service can be destroyed while a coroutine is
 * suspended, so those that use members afterwards check a QPointer first.
 */
#include "features/player/ui/desktop_pip_window_service.h"

#include "core/database/database_errors.h"
#include "core/desktop/host_channel.h"
#include "core/logging/app_logger.h"
#include "core/process/process_errors.h"
#include "core/utils/detached_task.h"
#include "features/player/domain/desktop_pip_steps.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <coroutine>
#include <utility>

namespace app::player {

namespace {

core::Result<void> pipStateFailure(const QString& message) {
  return core::Result<void>::failure(database::StateError(message));
}

QString pipMs(qint64 value) { return QString::number(value); }

}  // namespace

// ---- startup cancelled ----

DesktopPipStartupCancelledException::DesktopPipStartupCancelledException() { setWhat(toString()); }
QString DesktopPipStartupCancelledException::typeName() const {
  return QStringLiteral("DesktopPipStartupCancelledException");
}
QString DesktopPipStartupCancelledException::toString() const { return QStringLiteral("Desktop PiP startup was cancelled"); }
bool DesktopPipStartupCancelledException::equals(const core::Exception& other) const {
  return dynamic_cast<const DesktopPipStartupCancelledException*>(&other) != nullptr;
}
core::ExceptionPtr DesktopPipStartupCancelledException::clone() const {
  return std::make_shared<DesktopPipStartupCancelledException>(*this);
}
// A null error gives false, because dynamic_cast of a null pointer yields null.
bool isDesktopPipStartupCancelled(const core::ExceptionPtr& error) {
  return dynamic_cast<const DesktopPipStartupCancelledException*>(error.get()) != nullptr;
}

// ---- one-shot waiters ----

// Completed once; its one awaiting coroutine resumes on a later turn, or when its limit passes.
struct DesktopPipWindowService::Waiter {
  // Set by complete() only. After the time limit it is still false, which is how open() tells a
  // timeout from an answer.
  bool completed = false;
  // A suspended coroutine may be resumed only once, and both the completion and the timer try to.
  bool resumed = false;
  // Empty after a plain completion. That alone does not mean the window is ready: cancelling or
  // finishing a session completes the waiter the same way, so open() checks the phase as well.
  core::ExceptionPtr failure;
  std::coroutine_handle<> handle;

  void resume() {
    // Without a handle nobody has suspended yet. Nothing is lost, since await_ready() later sees
    // completed and does not suspend at all.
    if (resumed || !handle) return;
    resumed = true;
    const std::coroutine_handle<> waiting = handle;
    // Queued, so the coroutine continues from the event loop and not inside the caller of
    // complete(), which may be in the middle of changing the service's state.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
  }
  void complete(core::ExceptionPtr error = {}) {
    if (completed) return;
    completed = true;
    failure = std::move(error);
    resume();
  }
};

namespace {

// A template because Waiter is a private nested type, which this free struct could not name; the
// member functions pass it in.
template <typename W>
struct PipWaitFor {
  std::shared_ptr<W> waiter;
  std::chrono::milliseconds limit;
  bool await_ready() const noexcept { return waiter->completed; }
  void await_suspend(std::coroutine_handle<> handle) {
    waiter->handle = handle;
    // The timer is not stopped when the waiter completes. Its lambda shares ownership, so it can
    // still read the waiter when it fires, and then does nothing.
    QTimer::singleShot(limit, QCoreApplication::instance(), [shared = waiter] {
      if (!shared->completed) shared->resume();
    });
  }
  void await_resume() const noexcept {}
};

}  // namespace

// ---- the service ----

DesktopPipWindowService::DesktopPipWindowService(Facility facility, QString channelPrefix, QObject* parent)
    : QObject(parent), facility_(std::move(facility)),
      channel_(new desktop::MethodChannel(desktopPipChannelName(channelPrefix), this)) {
  // Installed once for the life of the service: messages of ended sessions are refused by the
  // coordinator.
  QPointer<DesktopPipWindowService> self(this);
  // Captures a QPointer rather than this: with the service gone the handler still answers, so the
  // caller gets a reply.
  channel_->setHostHandler([self](const QString& method, const QVariant& arguments, desktop::MethodResult result) {
    auto answer = [result](QVariant value) {
      if (result) result(desktop::MethodReply::success(std::move(value)));
    };
    if (!self) {
      answer(desktopPipNull());
      return;
    }
    self->handleIncoming(method, arguments, answer);
  });
}

DesktopPipWindowService::~DesktopPipWindowService() {
  if (child_ && child_->window) child_->window->deleteLater();
}

QString DesktopPipWindowService::createSessionId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool DesktopPipWindowService::blocksHostSurface(bool whileFinishing) const {
  switch (coordinator_.phase()) {
    case DesktopPipSessionPhase::starting:
    case DesktopPipSessionPhase::active:
      return true;
    case DesktopPipSessionPhase::finishing:
      return whileFinishing;
    case DesktopPipSessionPhase::idle:
      break;
  }
  return false;
}

// The order matters: begin() claims the session, the waiter is stored, and only then is the window
// created, so a message that arrives during creation already finds both. Failures after begin()
// run to the common end, which closes the window and finishes the session.
QCoro::Task<core::Result<void>> DesktopPipWindowService::open(DesktopPipLaunchRequest request) {
  const QString id = request.sessionId;
  if (!coordinator_.begin(id)) co_return pipStateFailure(QStringLiteral("A desktop PiP session is already active"));
  Q_EMIT phaseChanged();
  QPointer<DesktopPipWindowService> self(this);
  QElapsedTimer stopwatch;
  stopwatch.start();
  auto waiter = std::make_shared<Waiter>();
  readyWaiter_ = waiter;

  core::ExceptionPtr failure;
  std::optional<QPointF> center;
  // The centre of the main window's frame: a left edge of 100 and a width of 800 give x = 500.
  // Without a frame the window is still opened, with an empty centre passed on.
  if (const std::optional<QRect> frame = facility_.mainWindowFrame ? facility_.mainWindowFrame() : std::nullopt) {
    center = QPointF(frame->left() + frame->width() / 2.0, frame->top() + frame->height() / 2.0);
  } else {
    core::appLogger.debug(QStringLiteral("Desktop PiP host bounds unavailable: no main window frame"));
  }
  const QString arguments = desktopPipLaunchArguments(request, center);
  core::Result<DesktopPipChildWindow> created =
      facility_.create ? facility_.create(arguments, *channel_)
                       : core::Result<DesktopPipChildWindow>::failure(
                             database::StateError(QStringLiteral("Desktop PiP windows are not available")));
  if (created.isFailure()) {
    failure = created.exceptionOrNull();
  } else {
    child_ = std::move(created).dataOrThrow();
    // Suspends until the window reports ready or failed, the session is cancelled or finished, or
    // 10 seconds pass. All of these continue here, and the checks below tell them apart.
    co_await PipWaitFor<Waiter>{waiter, kReadyLimit};
    if (!self) co_return core::Result<void>::failure(DesktopPipStartupCancelledException());
    if (waiter->failure) {
      failure = waiter->failure;
    } else if (!waiter->completed) {
      failure = std::make_shared<core::TimeoutException>(QStringLiteral("Desktop PiP did not become ready"), kReadyLimit);
    } else if (coordinator_.phase() == DesktopPipSessionPhase::active && coordinator_.sessionId() == id) {
      core::appLogger.info(QStringLiteral("Desktop PiP ready: session=%1 duration_ms=%2").arg(id, pipMs(stopwatch.elapsed())));
      // Compared first, so that a waiter stored meanwhile by a later open() is left alone.
      if (readyWaiter_ == waiter) readyWaiter_.reset();
      co_return core::Result<void>::success();
    } else {
      // Completed without an error but not active with this id: the session was cancelled or ended
      // during the wait.
      failure = std::make_shared<DesktopPipStartupCancelledException>();
    }
  }
  if (isDesktopPipStartupCancelled(failure)) {
    core::appLogger.info(QStringLiteral("Desktop PiP startup cancelled: session=%1").arg(id));
  } else {
    core::appLogger.error(QStringLiteral("Desktop PiP spawn failed"), failure);
  }
  // The window goes first and the session is finished after it, so a failed start does not give up
  // its session while its window is still being disposed.
  co_await closeFailedWindow();
  if (!self) co_return core::Result<void>::failure(failure);
  if (coordinator_.finish(id)) Q_EMIT phaseChanged();
  if (readyWaiter_ == waiter) readyWaiter_.reset();
  co_return core::Result<void>::failure(failure);
}

QCoro::Task<void> DesktopPipWindowService::closeFailedWindow() {
  if (!child_) co_return;
  // A copy, because child_ may be reset or replaced while the call below is suspended.
  const DesktopPipChildWindow child = *child_;
  QPointer<DesktopPipWindowService> self(this);
  const core::Result<QVariant> disposed =
      co_await callDesktopPipWindow(child.methods, QStringLiteral("disposeForQuit"), {}, kDesktopPipNoLimit);
  if (disposed.isFailure() && child.window) child.window->hide();
  if (!self) co_return;
  if (child_ && child_->id == child.id) forgetChild();
}

// The bounds belong to the window, so both are cleared together and lastBounds() does not report
// the frame of an ended session.
void DesktopPipWindowService::forgetChild() {
  child_.reset();
  lastBounds_.reset();
}

QCoro::Task<core::Result<DesktopPipPlaybackState>> DesktopPipWindowService::replacePlayback(
    DesktopPipLaunchRequest request) {
  using R = core::Result<DesktopPipPlaybackState>;
  if (!child_ || coordinator_.phase() != DesktopPipSessionPhase::active || coordinator_.sessionId() != request.sessionId)
    co_return R::failure(database::StateError(QStringLiteral("No matching active desktop PiP session")));
  QPointer<DesktopPipWindowService> self(this);
  const core::Result<QVariant> answer = co_await callDesktopPipWindow(
      child_->methods, QStringLiteral("replacePlayback"), request.toJson(), kDesktopPipNoLimit);
  if (answer.isFailure()) co_return R::failure(answer.exceptionOrNull());
  if (!self) co_return R::failure(database::StateError(QStringLiteral("No matching active desktop PiP session")));
  const std::optional<DesktopPipPlaybackState> state = DesktopPipPlaybackState::fromJson(answer.dataOrThrow().toString());
  // The session may have ended while the window was answering. The coordinator then refuses the
  // state, and the caller gets a failure rather than an outdated state.
  if (state && coordinator_.update(*state)) co_return R::success(*state);
  co_return R::failure(database::StateError(QStringLiteral("Desktop PiP returned a stale replacement state")));
}

QCoro::Task<core::Result<void>> DesktopPipWindowService::requestTerminal() {
  const std::optional<QString> id = coordinator_.sessionId();
  // Completing the waiter without an error wakes open(), which finds that the phase is not active
  // and ends as cancelled.
  if (id && coordinator_.cancelStart(*id)) {
    Q_EMIT phaseChanged();
    if (readyWaiter_) readyWaiter_->complete();
    co_return core::Result<void>::success();
  }
  if (!child_ || coordinator_.phase() == DesktopPipSessionPhase::idle) co_return core::Result<void>::success();
  // Only a failed call is reported; the value answered is not read. Success does not mean that the
  // session is over: waitUntilIdle() waits for that.
  const core::Result<QVariant> asked =
      co_await callDesktopPipWindow(child_->methods, QStringLiteral("requestRestore"), {}, kDesktopPipNoLimit);
  if (asked.isFailure()) co_return core::Result<void>::failure(asked.exceptionOrNull());
  co_return core::Result<void>::success();
}

// Several paths can end the same session, among them the terminal dispatch and the vanished-window
// check. finish() turns away a session that has already ended, so cleanup and signal are not
// repeated. The signal comes last, when the window and the waiter have been cleared.
void DesktopPipWindowService::completeTerminal(const QString& sessionId) {
  if (!coordinator_.finish(sessionId)) return;
  forgetChild();
  // Wakes an open() that still waits, so it does not sit out its time limit for a window that is
  // gone.
  if (readyWaiter_) readyWaiter_->complete();
  readyWaiter_.reset();
  core::appLogger.info(QStringLiteral("Desktop PiP session finished: session=%1").arg(sessionId));
  Q_EMIT phaseChanged();
}

QCoro::Task<core::Result<void>> DesktopPipWindowService::waitUntilIdle() {
  QPointer<DesktopPipWindowService> self(this);
  QElapsedTimer stopwatch;
  stopwatch.start();
  // Looks again every 20 ms, for about 3 seconds at most. A destroyed service also ends the loop
  // and counts as success.
  while (self && coordinator_.phase() != DesktopPipSessionPhase::idle) {
    if (stopwatch.elapsed() >= kIdleLimit.count())
      co_return core::Result<void>::failure(
          core::TimeoutException(QStringLiteral("Desktop PiP did not return to idle"), kIdleLimit));
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(20);
    co_await tick;
  }
  co_return core::Result<void>::success();
}

// Two calls of at most a second each, so quitting is held up for about 2 seconds at worst. The
// snapshot is asked for before the disposal, while the window still has its player. The last known
// state is the result when there is no window or the snapshot fails.
QCoro::Task<std::optional<DesktopPipPlaybackState>> DesktopPipWindowService::disposeForQuit() {
  QPointer<DesktopPipWindowService> self(this);
  // Keeps reapVanishedChild() from taking the window's disappearance during the disposal for an
  // unexpected loss.
  quitting_ = true;
  const std::optional<QString> id = coordinator_.sessionId();
  const std::optional<DesktopPipChildWindow> child = child_;
  const std::optional<DesktopPipPlaybackState> last = coordinator_.lastState();
  std::optional<DesktopPipPlaybackState> result = last;
  if (child) {
    const core::Result<QVariant> snapshot =
        co_await callDesktopPipWindow(child->methods, QStringLiteral("prepareForQuit"), {}, kQuitStepLimit);
    if (snapshot.isSuccess()) {
      result = selectDesktopPipQuitState(last, DesktopPipPlaybackState::fromJson(snapshot.dataOrThrow().toString()), id);
    } else {
      core::appLogger.warning(QStringLiteral("Desktop PiP final snapshot failed: %1").arg(snapshot.exceptionOrNull()->toString()));
    }
    const core::Result<QVariant> disposed =
        co_await callDesktopPipWindow(child->methods, QStringLiteral("disposeForQuit"), {}, kQuitStepLimit);
    if (disposed.isFailure()) {
      core::appLogger.warning(QStringLiteral("Desktop PiP quit cleanup failed: %1").arg(disposed.exceptionOrNull()->toString()));
      if (child->window) child->window->hide();
    }
  }
  if (!self) co_return result;
  if (id && coordinator_.finish(*id)) Q_EMIT phaseChanged();
  forgetChild();
  if (readyWaiter_) readyWaiter_->complete();
  readyWaiter_.reset();
  quitting_ = false;
  co_return result;
}

// Each path answers exactly once, also for unknown methods and unreadable arguments, so the window
// is not left waiting.
void DesktopPipWindowService::handleIncoming(const QString& method, const QVariant& arguments,
                                             std::function<void(QVariant)> answer) {
  const QString json = arguments.typeId() == QMetaType::QString ? arguments.toString() : QString();
  const std::optional<QString> current = coordinator_.sessionId();
  if (method == QLatin1String("pipFailed")) {
    const auto failure = parseDesktopPipFailure(json);
    // Counts only while open() still waits for this very session. No cleanup is done here, since
    // open() closes the window and finishes the session when it wakes.
    if (failure && current && failure->first == *current && readyWaiter_ && !readyWaiter_->completed)
      readyWaiter_->complete(std::make_shared<database::StateError>(failure->second));
    answer(desktopPipBool(true));
    return;
  }
  if (method == QLatin1String("pipBounds")) {
    if (current) {
      if (const std::optional<QRect> bounds = parseDesktopPipBounds(json, *current)) lastBounds_ = bounds;
    }
    answer(desktopPipBool(true));
    return;
  }
  const bool known = method == QLatin1String("pipReady") || method == QLatin1String("pipState") ||
                     method == QLatin1String("pipRestore") || method == QLatin1String("pipOpenPlayer") ||
                     method == QLatin1String("pipClose");
  if (!known) {
    answer(desktopPipNull());
    return;
  }
  const std::optional<DesktopPipPlaybackState> state = DesktopPipPlaybackState::fromJson(json);
  if (!state) {
    answer(desktopPipNull());
    return;
  }
  if (method == QLatin1String("pipReady")) {
    const bool ready = coordinator_.markReady(*state);
    if (ready) {
      Q_EMIT phaseChanged();
      if (readyWaiter_) readyWaiter_->complete();
    }
    answer(desktopPipBool(ready));
  } else if (method == QLatin1String("pipState")) {
    const bool accepted = coordinator_.update(*state);
    if (accepted && onPlaybackState) {
      // An exception from the shell's handler stops here; otherwise it would skip the answer
      // below.
      try {
        onPlaybackState(*state);
      } catch (...) {
        core::appLogger.error(QStringLiteral("Desktop PiP state handler failed"), core::exceptionFromCurrent());
      }
    }
    answer(desktopPipBool(accepted));
  } else if (method == QLatin1String("pipRestore")) {
    answer(desktopPipBool(emitTerminal(DesktopPipExitAction::restoreOverlay, *state)));
  } else if (method == QLatin1String("pipOpenPlayer")) {
    answer(desktopPipBool(emitTerminal(DesktopPipExitAction::openPlayer, *state)));
  } else {
    answer(desktopPipBool(emitTerminal(DesktopPipExitAction::close, *state)));
  }
}

// When beginFinish() refuses, nothing is sent, which keeps a second terminal message from
// producing a second event.
bool DesktopPipWindowService::emitTerminal(DesktopPipExitAction action, const DesktopPipPlaybackState& state) {
  if (!coordinator_.beginFinish(state)) return false;
  Q_EMIT phaseChanged();
  // Nobody has to be told, so the session ends at once without waiting for the window to go.
  if (!onTerminalEvent) {
    completeTerminal(state.sessionId);
    return true;
  }
  // Not awaited: the caller still has to answer the window, and the teardown wait would hold that
  // answer up.
  core::runDetached(dispatchTerminalAfterChildTeardown(DesktopPipEvent{state, action}), QStringLiteral("[DesktopPiP]"));
  return true;
}

QCoro::Task<void> DesktopPipWindowService::dispatchTerminalAfterChildTeardown(DesktopPipEvent event) {
  QPointer<DesktopPipWindowService> self(this);
  const QString id = event.state.sessionId;
  co_await waitForChildTeardown(id);
  if (!self) co_return;
  // The wait may have outlived the session, or the shell may have taken its handler away, so all
  // of it is checked again.
  if (coordinator_.phase() == DesktopPipSessionPhase::finishing && coordinator_.sessionId() == id && onTerminalEvent) {
    const core::Result<void> handled = co_await onTerminalEvent(event);
    if (!self) co_return;
    if (handled.isFailure())
      core::appLogger.error(QStringLiteral("Desktop PiP deferred terminal handoff failed: session=%1").arg(id),
                            handled.exceptionOrNull());
  }
  // Also reached after a failed handler: the session must not stay in finishing, where isActive()
  // would remain true.
  if (coordinator_.phase() == DesktopPipSessionPhase::finishing) completeTerminal(id);
}

QCoro::Task<void> DesktopPipWindowService::waitForChildTeardown(QString sessionId) {
  if (!child_ || coordinator_.sessionId() != sessionId) co_return;
  QPointer<DesktopPipWindowService> self(this);
  const quint64 childId = child_->id;
  QElapsedTimer stopwatch;
  stopwatch.start();
  // Without a list of windows there is nothing to probe, so a fixed pause of half a second takes
  // the place of the confirmation.
  if (!facility_.windowIds) {
    core::appLogger.warning(QStringLiteral("Desktop PiP child teardown probe failed; using fallback: session=%1 error=%2")
                                .arg(sessionId, QStringLiteral("no window list")));
    QTimer fallback;
    fallback.setSingleShot(true);
    fallback.start(500);
    co_await fallback;
    co_return;
  }
  auto present = [self, childId] { return self && self->facility_.windowIds().contains(childId); };
  auto change = [self](std::chrono::milliseconds limit) -> QCoro::Task<void> {
    if (self) co_await self->waitForWindowChange(limit);
  };
  const bool gone = co_await waitForDesktopPipChildTeardown(present, change);
  if (gone) {
    core::appLogger.info(QStringLiteral("Desktop PiP child teardown confirmed: session=%1 duration_ms=%2")
                             .arg(sessionId, pipMs(stopwatch.elapsed())));
  } else {
    core::appLogger.warning(QStringLiteral("Desktop PiP child teardown timed out: session=%1 duration_ms=%2")
                                .arg(sessionId, pipMs(stopwatch.elapsed())));
  }
}

// Returns at the next notifyWindowsChanged() or when the limit passes, without telling which, so
// the caller has to look at the window list again.
QCoro::Task<void> DesktopPipWindowService::waitForWindowChange(std::chrono::milliseconds limit) {
  auto waiter = std::make_shared<Waiter>();
  windowChangeWaiter_ = waiter;
  QPointer<DesktopPipWindowService> self(this);
  co_await PipWaitFor<Waiter>{waiter, limit};
  if (self && windowChangeWaiter_ == waiter) windowChangeWaiter_.reset();
}

void DesktopPipWindowService::notifyWindowsChanged() {
  // Wakes a teardown in progress; the check after it covers a window that went away with no
  // terminal message.
  if (windowChangeWaiter_) windowChangeWaiter_->complete();
  core::runDetached(reapVanishedChild(), QStringLiteral("[DesktopPiP]"));
}

QCoro::Task<void> DesktopPipWindowService::reapVanishedChild() {
  if (!child_ || quitting_ || !facility_.windowIds) co_return;
  QPointer<DesktopPipWindowService> self(this);
  const quint64 childId = child_->id;
  const std::optional<QString> id = coordinator_.sessionId();
  auto complete = [self](const QString& session) {
    if (self) self->completeTerminal(session);
  };
  auto dispatch = [self](DesktopPipEvent event) -> QCoro::Task<core::Result<void>> {
    if (!self || !self->onTerminalEvent) co_return core::Result<void>::success();
    co_return co_await self->onTerminalEvent(std::move(event));
  };
  const core::Result<bool> reaped =
      co_await reapVanishedDesktopPipChild(childId, complete, coordinator_, facility_.windowIds, dispatch);
  if (reaped.isFailure()) {
    core::appLogger.error(QStringLiteral("Desktop PiP vanished-child check failed"), reaped.exceptionOrNull());
  } else if (reaped.dataOrThrow()) {
    core::appLogger.warning(
        QStringLiteral("Desktop PiP window vanished without a terminal message; session closed: session=%1")
            .arg(id.value_or(QString())));
  }
}

QCoro::Task<bool> SystemPipService::exit() { co_return true; }

}  // namespace app::player
