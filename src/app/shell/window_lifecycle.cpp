/*
 * Decides what closing the main window does, measures the work that decision and a quit depend on,
 * and links the window, the application state and the host's lifecycle channel to one quit flow. A
 * close event is swallowed and answered by a coroutine that measures the work, asks whether the
 * tray can be used, and then hides, minimises or quits. Quits from the window and from the host
 * both go through quitNow, and the quit flow calls back here for its measurement, its dialog host
 * and its shutdown steps. Much of this is asynchronous, so code after a wait checks that the
 * object still exists, and often that it is still mounted, before it touches members. The last
 * known execution count is shared between measurements as the fallback when no fresh one can be
 * had.
 */
#include "app/shell/window_lifecycle.h"

#include "app/startup/bounded_activity_probe.h"
#include "core/desktop/host_channel.h"
#include "core/desktop/notification_service.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"
#include "features/downloads/records/download_entity.h"
#include "l10n/app_localizations.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindowStateChangeEvent>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace app::shell {
namespace {

using core::ActiveWorkActivity;
using core::QuitWorkMeasurement;
using core::Result;

// Shortens the probe limit by the time scale: a limit of 3000 ms at scale 10 becomes 300 ms. A
// scale of zero or less counts as 1. The cast drops fractions, so a result below one millisecond
// would become 0, and the lower bound raises it to 1.
std::chrono::milliseconds lifecycleProbeLimit(double timeScale) {
  const double scale = timeScale > 0 ? timeScale : 1.0;
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::milliseconds(static_cast<qint64>(
                      static_cast<double>(core::kActivityProbeLimit.count()) / scale)));
}

// A task started from an event handler: its errors are logged, never thrown into the loop.
QCoro::Task<> lifecycleDetached(QString what, std::function<QCoro::Task<void>()> work) {
  try {
    co_await work();
  } catch (...) {
    core::appLogger.warning(what + QStringLiteral(" failed"), core::exceptionFromCurrent());
  }
}

// The work starts inside this call and runs up to its first suspension, and dropping the task
// object doesn't stop it. The function is moved into the coroutine's own parameters, which keeps
// the captures of a lambda coroutine alive until it has finished. Passing it by reference would
// leave them dangling after the first wait.
void lifecycleStart(QString what, std::function<QCoro::Task<void>()> work) {
  QCoro::Task<> running = lifecycleDetached(std::move(what), std::move(work));
  static_cast<void>(running);
}

}  // namespace

bool isLiveDownload(const downloads::DownloadEntity& download) {
  // Live is what holds a download slot.
  return downloads::occupiesDownloadSlot(download.status);
}

WindowLifecycle::WindowLifecycle(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
  Dependencies& d = dependencies_;
  // Only hooks the caller left empty get the desktop services, so a caller can replace single
  // ones. They are filled before the quit flow is built, whose dialog host calls the window hook
  // without testing it for null.
  if (!d.window.canHideWindow) d.window.canHideWindow = [] { return desktop::TrayService::instance().canHideWindow(); };
  if (!d.window.updateTrayStatus) {
    d.window.updateTrayStatus = [](int tasks, int conversions) {
      desktop::TrayService::instance().updateDownloadStatus(tasks, conversions);
    };
  }
  if (!d.window.showWindow) d.window.showWindow = [] { return desktop::WindowService::show(); };
  if (!d.window.hideWindow) d.window.hideWindow = [] { desktop::WindowService::hide(); };
  if (!d.window.minimizeWindow) d.window.minimizeWindow = [] { desktop::WindowService::minimize(); };
  if (!d.window.saveWindowState) d.window.saveWindowState = [] { return desktop::WindowService::saveWindowState(); };
  if (!d.window.saveWindowStateDebounced)
    d.window.saveWindowStateDebounced = [] { desktop::WindowService::saveWindowStateDebounced(); };
  if (!d.window.notify) {
    d.window.notify = [](QString title, QString body) {
      // The hook returns nothing and can't be awaited, so the notification runs detached; title
      // and body are captured by value because the call returns before it is shown.
      lifecycleStart(QStringLiteral("The background notice"), [title, body]() -> QCoro::Task<void> {
        co_await desktop::NotificationService::instance().show(title, body);
      });
    };
  }

  // The callbacks below hold this guarded pointer instead of the raw one, since a quit can still
  // call them after the object is gone. Once unmounted, the gate callback answers null and the
  // dialog host reports that it is no longer mounted.
  QPointer<WindowLifecycle> self(this);
  core::AppQuitFlow::Dependencies quit;
  quit.gate = [self]() -> core::ProcessWorkAdmissionGate* {
    if (!self || !self->mounted_ || !self->dependencies_.gate) return nullptr;
    return self->dependencies_.gate();
  };
  quit.measure = [self](bool admissionClosed) -> QCoro::Task<Result<QuitWorkMeasurement>> {
    // A lifecycle that no longer exists reports no work, as a success and not as an error.
    if (!self) co_return Result<QuitWorkMeasurement>::success({});
    Result<QuitWorkMeasurement> measured = co_await self->measureQuitWork(admissionClosed);
    co_return std::move(measured);
  };
  if (d.confirm) {
    quit.confirm = d.confirm;
  } else {
    core::QuitConfirmHost host;
    host.mounted = [self] { return self && self->mounted_; };
    host.bringForward = [self]() -> QCoro::Task<void> {
      if (self) co_await self->dependencies_.window.showWindow();
    };
    host.dialogContext = [self]() -> QWidget* {
      if (!self) return nullptr;
      // The caller's own context wins when it yields a widget; otherwise the dialog belongs to the
      // watched window, which may be null when none is watched.
      if (self->dependencies_.window.dialogContext) {
        if (QWidget* context = self->dependencies_.window.dialogContext()) return context;
      }
      return self->window_;
    };
    quit.confirm = core::dialogQuitConfirm(std::move(host));
  }
  quit.stamp = d.stamp;
  quit.exit = d.exit;
  quit.timeScale = d.timeScale;
  quit.shutdown = flushSteps();
  quitFlow_ = std::make_unique<core::AppQuitFlow>(std::move(quit));

  // Without a QGuiApplication, for example under a plain QCoreApplication, neither the application
  // state nor the end of the process is followed.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::applicationStateChanged, this, &WindowLifecycle::onApplicationStateChanged);
    // This checks only that the object exists, not that it is mounted, so onDetached still runs
    // after unmount, unlike the state changes, which stop there.
    connect(gui, &QCoreApplication::aboutToQuit, this, [self] {
      if (!self) return;
      core::appLogger.info(QStringLiteral("App detached - disposing all players"));
      if (self->dependencies_.followers.onDetached) self->dependencies_.followers.onDetached();
    });
  }
}

WindowLifecycle::~WindowLifecycle() { unmount(); }

bool WindowLifecycle::isQuitting() const { return quitFlow_->isQuitting(); }

// Builds the shutdown steps for the quit flow. The database comes last in the list, so that in
// list order the engine, the window state and the analytics are dealt with while it is still open.
// An action that isn't set makes its step do nothing.
QList<core::QuitShutdownStep> WindowLifecycle::flushSteps() {
  QPointer<WindowLifecycle> self(this);
  // Each step reads its action when it runs: the shell may be gone by then.
  auto flush = [self]() -> const Dependencies::Flush* { return self ? &self->dependencies_.flush : nullptr; };
  QList<core::QuitShutdownStep> steps;
  steps.append({QStringLiteral("stopping native Download Engine"), [flush]() -> QCoro::Task<> {
                  const Dependencies::Flush* actions = flush();
                  if (!actions || !actions->stopNativeEngine) co_return;
                  const bool stopped = co_await actions->stopNativeEngine();
                  // A stop that timed out is only logged; the step still ends normally, so it
                  // raises no error of its own.
                  if (!stopped) core::appLogger.warning(QStringLiteral("Quit: native Download Engine shutdown timed out"));
                }});
  steps.append({QStringLiteral("closing desktop PiP"), [flush]() -> QCoro::Task<> {
                  const Dependencies::Flush* actions = flush();
                  if (actions && actions->closePictureInPicture) co_await actions->closePictureInPicture();
                }});
  steps.append({QStringLiteral("saving window state"), [self]() -> QCoro::Task<> {
                  if (self) co_await self->dependencies_.window.saveWindowState();
                }});
  steps.append({QStringLiteral("flushing analytics"), [flush]() -> QCoro::Task<> {
                  const Dependencies::Flush* actions = flush();
                  if (!actions || !actions->flushAnalytics) co_return;
                  try {
                    co_await actions->flushAnalytics();
                  } catch (...) {
                    // Unsent events wait for the next launch.
                  }
                }});
  steps.append(core::closeDatabaseStep([flush]() -> database::DatabaseBase* {
    const Dependencies::Flush* actions = flush();
    return actions && actions->database ? actions->database() : nullptr;
  }));
  return steps;
}

void WindowLifecycle::watchWindow(QWidget* window) {
  // The filter moves along with the window: leaving it on the old one would keep sending that
  // window's events here. Passing null just ends the watching.
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window) window->installEventFilter(this);
}

void WindowLifecycle::unmount() {
  if (!mounted_) return;
  // Cleared first, because coroutines already under way look at this flag after their waits and
  // stop acting on the window. A second call returns above, so an explicit unmount followed by the
  // destructor is fine.
  mounted_ = false;
  if (window_) window_->removeEventFilter(this);
  // An empty handler cuts the host off, so its later calls no longer reach this object.
  if (lifecycleChannel_) lifecycleChannel_->setLibraryHandler({});
}

bool WindowLifecycle::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || !mounted_) return QObject::eventFilter(watched, event);
  // When another part claims the close, the event goes on to the window untouched, neither ignored
  // nor turned into a measurement here.
  if (event->type() == QEvent::Close && dependencies_.followers.closeHandledElsewhere &&
      dependencies_.followers.closeHandledElsewhere()) {
    return QObject::eventFilter(watched, event);
  }
  switch (event->type()) {
    case QEvent::Close: {
      // The window never closes by itself: hiding, minimising or quitting is decided here.
      event->ignore();
      QPointer<WindowLifecycle> self(this);
      lifecycleStart(QStringLiteral("The window close"), [self]() -> QCoro::Task<void> {
        if (self) co_await self->onWindowClose();
      });
      // Returning true keeps the event from the window itself. The decision needs asynchronous
      // readings, so it can come after this handler has returned, and until then the window simply
      // stays open.
      return true;
    }
    case QEvent::WindowStateChange: {
      const auto* change = static_cast<QWindowStateChangeEvent*>(event);
      const Qt::WindowStates now = window_->windowState();
      if (now & Qt::WindowMinimized) {
        core::appLogger.debug(QStringLiteral("Window minimized"));
      } else if (change->oldState() & Qt::WindowMinimized) {
        core::appLogger.debug(QStringLiteral("Window restored"));
      } else if ((now ^ change->oldState()) & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        // The exclusive or above finds a changed maximised or full-screen flag; the test here
        // drops changes into or out of full screen. Normal to maximised is saved. Maximised to
        // full screen changes a flag too, but full screen is in the new state, so nothing is
        // saved.
        if (!((now | change->oldState()) & Qt::WindowFullScreen)) dependencies_.window.saveWindowStateDebounced();
      }
      break;
    }
    case QEvent::Move:
    case QEvent::Resize:
      // Geometry changes made while the window is hidden are not saved.
      if (window_->isVisible()) dependencies_.window.saveWindowStateDebounced();
      break;
    case QEvent::ActivationChange:
      if (window_->isActiveWindow()) {
        core::appLogger.debug(QStringLiteral("Window focused"));
        if (dependencies_.followers.onWindowFocused) dependencies_.followers.onWindowFocused();
      } else {
        core::appLogger.debug(QStringLiteral("Window blurred"));
        if (dependencies_.followers.onWindowBlurred) dependencies_.followers.onWindowBlurred();
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void WindowLifecycle::onApplicationStateChanged(Qt::ApplicationState state) {
  if (!mounted_) return;
  switch (state) {
    case Qt::ApplicationActive:
      core::appLogger.info(QStringLiteral("App resumed - players continue in their state"));
      if (dependencies_.followers.onResumed) dependencies_.followers.onResumed();
      break;
    case Qt::ApplicationHidden:
      core::appLogger.info(QStringLiteral("App hidden - players continue"));
      break;
    case Qt::ApplicationInactive:
    case Qt::ApplicationSuspended:
      core::appLogger.info(QStringLiteral("App backgrounded - players continue in their state"));
      break;
  }
}

// Answers the action taken, or nothing when the window was unmounted while the work or the tray
// was being read. In that case neither the window nor the tray is touched.
QCoro::Task<std::optional<desktop::WindowCloseAction>> WindowLifecycle::onWindowClose() {
  QPointer<WindowLifecycle> self(this);
  const Result<ActiveWorkActivity> measured = co_await activeWorkActivity(false);
  if (!self || !self->mounted_) co_return std::nullopt;
  // The quick measurement degrades instead of failing; a failure here counts as no work.
  const ActiveWorkActivity activity = measured.isSuccess() ? measured.dataOrThrow() : ActiveWorkActivity{};
  const int tasks = activity.taskCountWithoutConversions();
  const int conversions = activity.activeConversions;

  const bool minimizeToTray = dependencies_.minimizeToTray ? dependencies_.minimizeToTray() : true;
  bool trayUsable = false;
  // The tray is asked only if the answer can matter: with minimising to tray off and no work
  // running, the probe is skipped. A probe that throws counts as an unusable tray.
  if (minimizeToTray || tasks + conversions > 0) {
    try {
      trayUsable = co_await dependencies_.window.canHideWindow();
    } catch (...) {
      core::appLogger.warning(QStringLiteral("Tray presence could not be verified"), core::exceptionFromCurrent());
    }
  }
  if (!self || !self->mounted_) co_return std::nullopt;

  const desktop::WindowCloseAction action = desktop::windowCloseAction(tasks + conversions, minimizeToTray, trayUsable);
  switch (action) {
    case desktop::WindowCloseAction::quit:
      co_await quitNow(core::QuitSources::windowClose());
      break;
    case desktop::WindowCloseAction::minimize:
      co_await dependencies_.window.saveWindowState();
      // The object may have gone while the state was being saved, and the hooks are its members,
      // so it is checked again before the next one is called.
      if (self) dependencies_.window.minimizeWindow();
      break;
    case desktop::WindowCloseAction::hide:
      co_await dependencies_.window.saveWindowState();
      if (!self) break;
      dependencies_.window.hideWindow();
      dependencies_.window.updateTrayStatus(tasks, conversions);
      // Shown at most once in the life of this object, and only for tasks: hiding with 0 tasks and
      // 2 conversions updates the tray but gives no hint, and a later close with tasks can still
      // show it.
      if (tasks > 0 && !trayHintShown_) {
        trayHintShown_ = true;
        dependencies_.window.notify(l10n::AppLocalizations::trayBackgroundTitle(),
                                    l10n::AppLocalizations::trayBackgroundBodyMac(tasks));
      }
      break;
  }
  co_return action;
}

QCoro::Task<Result<ActiveWorkActivity>> WindowLifecycle::activeWorkActivity(bool requireAuthoritative) {
  Result<ActiveWorkActivity> summary = co_await summarize(requireAuthoritative);
  co_return std::move(summary);
}

// Gathers downloads, the engine's count, conversions and executions into one summary. An
// authoritative call reads the stored lists and returns the first failure. A quick call uses the
// lists in memory and replaces a failed probe with the best value it has. If the object is
// unmounted on the way, it returns what was known up to then.
QCoro::Task<Result<ActiveWorkActivity>> WindowLifecycle::summarize(bool authoritative) {
  QPointer<WindowLifecycle> self(this);
  // Copied, not referenced: the sources are called again after waits during which this object may
  // have been destroyed.
  const WorkSources work = dependencies_.work;
  const std::chrono::milliseconds limit = lifecycleProbeLimit(dependencies_.timeScale);
  const int knownExecutions = lastExecutionActivityCount_;
  if (!mounted_) co_return core::summarizeActiveWork(0, {}, knownExecutions, 0, 0, {});

  QSet<qint64> liveIds;
  int unpausable = 0;
  const auto noteLive = [&liveIds, &unpausable](const auto& list) {
    for (const downloads::DownloadEntity& download : list) {
      if (!isLiveDownload(download)) continue;
      // A set of ids, because it is also what the execution snapshot is asked about below; its
      // size is the first estimate of the engine's count.
      liveIds.insert(download.id);
      if (!download.canPause()) ++unpausable;
    }
  };
  if (authoritative) {
    if (work.storedDownloads) {
      const Result<std::vector<downloads::DownloadEntity>> stored = co_await work.storedDownloads();
      if (stored.isFailure()) co_return Result<ActiveWorkActivity>::failure(stored.exceptionOrNull());
      noteLive(stored.dataOrThrow());
    }
  } else if (work.listedDownloads) {
    noteLive(work.listedDownloads());
  }

  // The number of live downloads stands in until the engine answers. With 3 live entries and an
  // engine reporting 2, the value becomes 2; if a quick call can't read the engine, it stays 3.
  int native = static_cast<int>(liveIds.size());
  if (work.nativeActiveDownloads) {
    const Result<int> counted = co_await core::boundedActivityProbe(work.nativeActiveDownloads(), authoritative, limit);
    if (counted.isSuccess()) {
      native = counted.dataOrThrow();
    } else if (authoritative) {
      co_return Result<ActiveWorkActivity>::failure(counted.exceptionOrNull());
    } else {
      core::appLogger.warning(QStringLiteral("Could not read native active-download count: ") + counted.toString());
    }
  }
  if (!self || !self->mounted_) co_return core::summarizeActiveWork(0, liveIds, knownExecutions, 0, native, {});

  int conversions = work.queuedConversions ? work.queuedConversions() : 0;
  if (authoritative && work.storedUnfinishedConversions) {
    const Result<int> stored = co_await work.storedUnfinishedConversions();
    if (stored.isFailure()) co_return Result<ActiveWorkActivity>::failure(stored.exceptionOrNull());
    // The larger count is taken instead of the sum, since the same job can be both queued and
    // stored: 1 queued and 4 stored unfinished give 4, not 5.
    conversions = std::max(conversions, stored.dataOrThrow());
  }
  // Only the queue of this process runs conversions: what it does not run waits (a stored row of
  // an earlier run included, which the queue settles when it loads). Read last, after every probe,
  // so a job that ended meanwhile is not counted as started. Without the queue's own reading every
  // unfinished job counts as started.
  const auto withWaiting = [self, running = work.runningConversions](Result<ActiveWorkActivity> summary) {
    if (summary.isFailure() || !running || !self || !self->mounted_) return summary;
    ActiveWorkActivity activity = std::move(summary).dataOrThrow();
    // With 5 active conversions and 2 running, 3 are waiting. The count of running jobs is read
    // later than the active one and may exceed it: 3 active and 4 running would give -1, which the
    // clamp turns into 0.
    activity.waitingConversions = std::clamp(activity.activeConversions - running(), 0, activity.activeConversions);
    return Result<ActiveWorkActivity>::success(activity);
  };

  // Without a snapshot source the last known count is used. It is read from the member again, not
  // from the copy made at the start, because another measurement may have renewed it during the
  // waits; the copy serves only when the object is gone.
  if (!work.executionSnapshot) {
    co_return withWaiting(core::summarizeActiveWork(conversions, liveIds,
                                                    self ? self->lastExecutionActivityCount_ : knownExecutions, 0,
                                                    native, {}, unpausable));
  }
  const Result<ExecutionActivitySnapshot> snapshot =
      co_await core::boundedActivityProbe(work.executionSnapshot(liveIds), authoritative, limit);
  if (snapshot.isSuccess()) {
    const ExecutionActivitySnapshot& running = snapshot.dataOrThrow();
    // Quick and authoritative readings both renew this count, which later measurements fall back
    // on when they get no snapshot.
    if (self) self->lastExecutionActivityCount_ = running.activeExecutions;
    co_return withWaiting(core::summarizeActiveWork(conversions, liveIds, running.activeExecutions,
                                                    running.waitingLiveExecutions, native,
                                                    running.executionDownloadIds, unpausable));
  }
  // An authoritative caller must learn that the count is unknown, while the quick path goes on
  // with the last known one.
  if (authoritative) co_return Result<ActiveWorkActivity>::failure(snapshot.exceptionOrNull());
  core::appLogger.warning(QStringLiteral("Could not read durable active-work snapshot: ") + snapshot.toString());
  co_return withWaiting(core::summarizeActiveWork(conversions, liveIds,
                                                  self ? self->lastExecutionActivityCount_ : knownExecutions, 0,
                                                  native, {}, unpausable));
}

// Measures for the quit flow: the quick reading while work is still admitted, the authoritative
// one once admission is closed.
QCoro::Task<Result<QuitWorkMeasurement>> WindowLifecycle::measureQuitWork(bool admissionClosed) {
  QPointer<WindowLifecycle> self(this);
  Result<ActiveWorkActivity> measured = Result<ActiveWorkActivity>::success({});
  if (admissionClosed) {
    // The whole authoritative reading within one probe limit; its failure lets the quit go on.
    measured = co_await core::boundedActivityProbe(activeWorkActivity(true), false,
                                                   lifecycleProbeLimit(dependencies_.timeScale));
  } else {
    measured = co_await activeWorkActivity(false);
  }
  if (measured.isFailure()) co_return Result<QuitWorkMeasurement>::failure(measured.exceptionOrNull());
  QuitWorkMeasurement work;
  work.tasks = measured.dataOrThrow().taskCountWithoutConversions();
  const bool stillMounted = self && self->mounted_;
  // Only conversions that are running count here, whereas closing the window also weighs the
  // waiting ones: with 3 unfinished and 1 running this is 1. It is 0 after an unmount or without a
  // source for it.
  work.conversions = stillMounted && dependencies_.work.runningConversions ? dependencies_.work.runningConversions() : 0;
  co_return Result<QuitWorkMeasurement>::success(work);
}

QCoro::Task<void> WindowLifecycle::quitNow(QString source, bool fromHost) {
  QPointer<WindowLifecycle> self(this);
  // Noted before the wait, so that whichever call sees the quit declined knows the host is waiting
  // too. A host request that arrives during a quit already under way doesn't set it.
  if (fromHost && !quitFlow_->isQuitting()) hostTerminationPending_ = true;
  // A confirmed quit ends the process inside this call.
  const core::QuitRequestOutcome outcome = co_await quitFlow_->requestQuit(source);
  if (!self || outcome != core::QuitRequestOutcome::declined) co_return;
  // A quit the user turned down from the window or the tray changes nothing; the host, which is
  // holding its terminate request, hears of it once.
  if (hostTerminationPending_ && mounted_) {
    // Cleared before the host is told, so a second request declined at the same time finds nothing
    // pending and the host gets a single cancellation.
    hostTerminationPending_ = false;
    co_await cancelHostTermination();
  }
}

QCoro::Task<void> WindowLifecycle::cancelHostTermination() {
  if (!lifecycleChannel_) co_return;
  core::appLogger.warning(QStringLiteral("Quit: declined, the host cancels its termination"));
  lifecycleChannel_->invokeOnHost(QStringLiteral("cancelTermination"), {}, [](const desktop::MethodReply& reply) {
    if (!reply.isSuccess()) {
      core::appLogger.warning(QStringLiteral("Failed to cancel the termination request: ") + reply.toString());
    }
  });
}

void WindowLifecycle::attachLifecycleChannel(desktop::MethodChannel* channel) {
  // A channel being replaced loses its handler first, so that only the newest one reaches this
  // object. Attaching null detaches the old channel and ends there.
  if (lifecycleChannel_ && lifecycleChannel_ != channel) lifecycleChannel_->setLibraryHandler({});
  lifecycleChannel_ = channel;
  if (!channel) return;
  QPointer<WindowLifecycle> self(this);
  channel->setLibraryHandler([self](const QString& method, const QVariant& arguments, const desktop::MethodResult& result) {
    // The host may pass no result callback, so each reply goes through this wrapper, which then
    // drops it.
    auto answer = [result](const desktop::MethodReply& reply) {
      if (result) result(reply);
    };
    if (!self) return answer(desktop::MethodReply::notImplemented());
    if (method == QLatin1String("requestQuit")) {
      // The host names where its request came from; without a name it is the desktop's quit.
      const QString named = arguments.toString().trimmed();
      // A missing name, or one of blanks only, is empty after trimming and falls back to the
      // host's default source.
      const QString source = named.isEmpty() ? core::QuitSources::hostRequest() : named;
      lifecycleStart(QStringLiteral("The host's quit request"), [self, source, answer]() -> QCoro::Task<void> {
        try {
          if (self) co_await self->quitNow(source, true);
        } catch (...) {
          // An error here would make the host end the launch itself: log it and answer.
          core::appLogger.warning(QStringLiteral("Quit: the host's request failed"), core::exceptionFromCurrent());
        }
        // The reply comes once the request has been dealt with and is a success even if the user
        // declined. The refusal travels separately as cancelTermination, which is sent inside
        // quitNow and so before this reply.
        answer(desktop::MethodReply::success());
      });
      return;
    }
    if (method == QLatin1String("openSettings")) {
      if (self->dependencies_.followers.openSettings) self->dependencies_.followers.openSettings();
      return answer(desktop::MethodReply::success());
    }
    desktop::MethodReply unsupported = desktop::MethodReply::notImplemented();
    unsupported.message = QStringLiteral("Unsupported app lifecycle call: ") + method;
    answer(unsupported);
  });
  // Sent only after the handler is in place, so a host that calls back as soon as it hears this
  // finds someone to answer. A failure is logged and the handler stays attached.
  channel->invokeOnHost(QStringLiteral("ready"), {}, [](const desktop::MethodReply& reply) {
    if (!reply.isSuccess()) core::appLogger.warning(QStringLiteral("Lifecycle bridge unavailable: ") + reply.toString());
  });
}

}  // namespace app::shell
