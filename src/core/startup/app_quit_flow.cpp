/*
 * Takes a quit request from the question about unfinished work to the end of the process. A
 * request first runs the handoff, which is given the measuring and confirming functions; once
 * agreed, the shutdown steps run in order while a watchdog thread counts down. Either the finished
 * steps or the watchdog claims the end, stamps the session and exits. The rest supplies the parts
 * plugged into this: counts of stored downloads and conversions, the question boxes, and the step
 * that closes the database.
 */
#include "core/startup/app_quit_flow.h"

#include "core/startup/bounded_activity_probe.h"
#include "features/downloads/queue/queue_dispatch_rules.h"
#include "core/database/database_base.h"
#include "core/database/queries/conversion_job_queries.h"
#include "core/database/queries/download_queries.h"
#include "core/logging/app_logger.h"
#include "core/startup/session_marker.h"
#include "features/downloads/data/download_mapper.h"
#include "l10n/app_localizations.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace app::core {
namespace {

using l10n::AppLocalizations;

// A scale above 1 shortens the limit: 5000 ms at scale 10 gives 500 ms. Zero or less counts as 1,
// and the result stays at 1 ms or more.
std::chrono::milliseconds quitFlowScaled(std::chrono::milliseconds limit, double timeScale) {
  const double scale = timeScale > 0 ? timeScale : 1.0;
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::milliseconds(static_cast<qint64>(static_cast<double>(limit.count()) / scale)));
}

QCoro::Task<Result<QuitWorkMeasurement>> measureStoredQuitWorkBounded(database::GeneratedAppDatabase* database,
                                                                      std::chrono::milliseconds limit) {
  // No database means no stored work, which is a successful measurement of zero and not a failure.
  if (database == nullptr) co_return Result<QuitWorkMeasurement>::success({});
  Result<QuitWorkMeasurement> measured =
      co_await boundedActivityProbe(measureStoredQuitWork(*database), false, limit);
  co_return std::move(measured);
}

// The parameters are values because the coroutine is suspended while the box is open, when
// references to the caller's temporaries would dangle. If the window is already gone, the box
// opens without a parent.
QCoro::Task<bool> askQuitQuestion(QPointer<QWidget> window, QString objectName, QString title, QString text,
                                  QString confirmLabel) {
  if (window) {
    window->show();
    window->raise();
    window->activateWindow();
  }
  auto* box = new QMessageBox(window.data());
  box->setObjectName(objectName);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle(title);
  box->setText(text);
  box->setTextFormat(Qt::PlainText);
  QPushButton* no = box->addButton(AppLocalizations::commonCancel(), QMessageBox::RejectRole);
  no->setObjectName(QStringLiteral("quit_confirm_no"));
  QPushButton* yes = box->addButton(confirmLabel, QMessageBox::DestructiveRole);
  yes->setObjectName(QStringLiteral("quit_confirm_yes"));
  // Keeping the work is the safe answer to an accidental Enter or Escape.
  box->setDefaultButton(no);
  box->setEscapeButton(no);

  OneShot<bool> answer;
  // A click emits buttonClicked before finished, so the real answer is given ahead of the general
  // no. The finished handler covers a box closed in another way, and destroyed covers one deleted
  // along with its parent; without it nothing would complete the answer in that case.
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [answer, yes](QAbstractButton* clicked) mutable { answer.complete(clicked == yes); });
  QObject::connect(box, &QDialog::finished, box, [answer]() mutable { answer.complete(false); });
  QObject::connect(box, &QObject::destroyed, [answer]() mutable { answer.complete(false); });
  // open() returns at once, so the event loop keeps running while the coroutine waits for the
  // answer.
  box->open();
  const bool agreed = co_await answer.wait();
  co_return agreed;
}

QCoro::Task<bool> confirmQuitWithQuestionBoxes(std::function<QWidget*()> mainWindow, QuitWorkMeasurement current,
                                               QuitWorkMeasurement acknowledged) {
  // Asks only about work beyond what was already acknowledged. With 3 tasks now and 2 acknowledged
  // the box names all 3, not the one added; with 3 and 3 there is no question. The window is
  // looked up again for the second box, since the first may have been open for a long time.
  if (current.tasks > acknowledged.tasks) {
    const QPointer<QWidget> window(mainWindow ? mainWindow() : nullptr);
    const bool agreed = co_await askQuitQuestion(
        window, QStringLiteral("quit_confirm_tasks"), AppLocalizations::trayQuitDownloadsTitle(),
        AppLocalizations::trayQuitDownloads(current.tasks), AppLocalizations::trayQuitAnyway());
    if (!agreed) co_return false;
  }
  if (current.conversions > acknowledged.conversions) {
    const QPointer<QWidget> window(mainWindow ? mainWindow() : nullptr);
    const bool agreed = co_await askQuitQuestion(
        window, QStringLiteral("quit_confirm_conversions"), AppLocalizations::converterQuitWhileConvertingTitle(),
        AppLocalizations::converterQuitWhileConverting(current.conversions), AppLocalizations::converterQuitAnyway());
    if (!agreed) co_return false;
  }
  co_return true;
}

// The flow is held as a plain pointer across the wait, so it has to outlive the request.
QCoro::Task<> runQuitFlowRequest(AppQuitFlow* flow, QString source,
                                 std::function<void(QuitRequestOutcome)> done) {
  QCoro::Task<QuitRequestOutcome> requesting = flow->requestQuit(std::move(source));
  const QuitRequestOutcome outcome = co_await std::move(requesting);
  if (done) done(outcome);
}

QCoro::Task<> closeQuitFlowDatabase(database::DatabaseBase* database) {
  if (database == nullptr || database->isClosed()) co_return;
  const Result<void> closed = co_await database->close();
  if (closed.isFailure()) appLogger.warning(QStringLiteral("Quit: database close failed"), closed.exceptionOrNull());
}

}  // namespace

// Calls `expired` on its own thread once `limit` passes without disarm().
class AppQuitFlow::Watchdog final {
 public:
  Watchdog(std::chrono::milliseconds limit, std::function<void()> expired)
      : thread_([this, limit, expired = std::move(expired)] {
          std::unique_lock lock(mutex_);
          // wait_for returns the predicate, so a spurious wake-up does not end the wait: true
          // means disarmed, false means the limit passed. The lock is released before expired() so
          // that disarm() on another thread does not block for as long as the callback runs.
          if (disarmedSignal_.wait_for(lock, limit, [this] { return disarmed_; })) return;
          lock.unlock();
          expired();
        }) {}
  // Destroying a joinable std::thread terminates the program, so the thread is woken and joined
  // first. An expired() already running is waited for.
  ~Watchdog() {
    disarm();
    thread_.join();
  }
  Q_DISABLE_COPY_MOVE(Watchdog)

  void disarm() {
    {
      const std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    disarmedSignal_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable disarmedSignal_;
  bool disarmed_ = false;
  // Last: it starts once the members it reads exist.
  std::thread thread_;
};

// handoff_ is built from dependencies_, which therefore has to be declared before it. Only stamp
// and exit get defaults here; gate, measure and confirm are passed on as given.
AppQuitFlow::AppQuitFlow(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      handoff_(dependencies_.gate, dependencies_.measure, dependencies_.confirm) {
  if (!dependencies_.stamp) {
    dependencies_.stamp = [](const QString& reason) { SessionMarker::instance().stampEnded(reason); };
  }
  if (!dependencies_.exit) dependencies_.exit = [](int code) { hardExit(code); };
}

// Defined here because destroying watchdog_ needs the complete Watchdog type from above.
AppQuitFlow::~AppQuitFlow() = default;

QCoro::Task<QuitRequestOutcome> AppQuitFlow::requestQuit(QString source) {
  appLogger.warning(QStringLiteral("Quit: close requested (") + source + QLatin1Char(')'));
  if (quitting_) co_return QuitRequestOutcome::alreadyQuitting;

  QCoro::Task<bool> negotiating = handoff_.run();
  const bool decided = co_await std::move(negotiating);
  if (!decided) co_return QuitRequestOutcome::declined;
  // Requests that shared the negotiation: the first one shuts down.
  if (quitting_) co_return QuitRequestOutcome::alreadyQuitting;
  // Nothing suspends between the check above and this line, so of several requests resuming from
  // one negotiation a single one goes on.
  quitting_ = true;

  // The countdown has its own thread, so it runs out even while a step blocks the event loop. The
  // stamp and exit functions can therefore be called from that thread.
  watchdog_ = std::make_unique<Watchdog>(quitFlowScaled(kQuitShutdownLimit, dependencies_.timeScale),
                                         [this] { endAfterWatchdog(); });
  for (const QuitShutdownStep& step : dependencies_.shutdown) {
    appLogger.warning(QStringLiteral("Quit: ") + step.name);
    // A step that throws, on starting or later, is logged and the next one still runs; otherwise
    // one failure would keep all later steps from running.
    try {
      QCoro::Task<> running = step.run();
      co_await std::move(running);
    } catch (...) {
      appLogger.warning(QStringLiteral("Quit: ") + step.name + QStringLiteral(" failed"), exceptionFromCurrent());
    }
  }
  watchdog_->disarm();
  // disarm() comes too late when the watchdog has just timed out, so claimEnd() settles which side
  // ends the process. The stamp precedes exit because nothing after exit is sure to run.
  if (claimEnd()) {
    appLogger.warning(QStringLiteral("Quit: shutdown complete"));
    dependencies_.stamp(quitStampReason(source));
    dependencies_.exit(0);
  }
  co_return QuitRequestOutcome::exited;
}

void AppQuitFlow::startQuit(QString source, std::function<void(QuitRequestOutcome)> done) {
  // A QCoro task starts at once and goes on after its Task object is destroyed, so dropping it
  // does not stop the quit. The callback can run before startQuit returns, for instance when a
  // quit is already under way.
  QCoro::Task<> running = runQuitFlowRequest(this, std::move(source), std::move(done));
  static_cast<void>(running);
}

void AppQuitFlow::endAfterWatchdog() {
  if (!claimEnd()) return;
  appLogger.warning(QStringLiteral("Quit: shutdown still running after the limit, ending now"));
  dependencies_.stamp(QStringLiteral("early_quit"));
  dependencies_.exit(0);
}

// The database is looked up when the step runs, not when the list of steps is built. A missing
// provider or a null database makes the step do nothing.
QuitShutdownStep closeDatabaseStep(std::function<database::DatabaseBase*()> database) {
  return {QStringLiteral("closing database"), [database = std::move(database)] {
            return closeQuitFlowDatabase(database ? database() : nullptr);
          }};
}

QuitWorkHandoff::Measure storedQuitWorkMeasure(std::function<database::GeneratedAppDatabase*()> database,
                                               double timeScale) {
  const std::chrono::milliseconds limit = quitFlowScaled(kActivityProbeLimit, timeScale);
  return [database = std::move(database), limit](bool /*admissionClosed*/) {
    // Both measurements read the stored lists, so both are the authoritative one.
    return measureStoredQuitWorkBounded(database ? database() : nullptr, limit);
  };
}

namespace {

struct QuitFlowStoredWorkCounts {
  ActiveWorkActivity activity;
  int runningConversions = 0;
};

QCoro::Task<Result<QuitFlowStoredWorkCounts>> quitFlowReadStoredWork(database::GeneratedAppDatabase& database) {
  database::DownloadQueries downloadQueries(database);
  const Result<std::vector<database::Download>> rows = co_await downloadQueries.getAllDownloads();
  if (rows.isFailure()) co_return Result<QuitFlowStoredWorkCounts>::failure(rows.exceptionOrNull());
  QSet<qint64> liveIds;
  int unpausable = 0;
  for (const database::Download& row : rows.dataOrThrow()) {
    const downloads::DownloadEntity download = downloads::DownloadMapper::toDomain(row);
    // Only downloads that occupy a slot count as live. Three such rows, one of which cannot pause,
    // give three ids and an unpausable count of 1.
    if (!downloads::occupiesDownloadSlot(download.status)) continue;
    liveIds.insert(download.id);
    if (!download.canPause()) ++unpausable;
  }

  database::ConversionJobQueries jobQueries(database);
  const Result<std::vector<database::ConversionJobRow>> jobs = co_await jobQueries.getAllConversionJobs();
  if (jobs.isFailure()) co_return Result<QuitFlowStoredWorkCounts>::failure(jobs.exceptionOrNull());
  int runningConversions = 0;
  int unfinishedConversions = 0;
  for (const database::ConversionJobRow& job : jobs.dataOrThrow()) {
    // Running is narrower than unfinished: of one job converting, one completed and one in a
    // status not named here, 1 is running and 2 are unfinished. An unknown status thus counts as
    // open work.
    if (job.status == QLatin1String("probing") || job.status == QLatin1String("converting")) ++runningConversions;
    const bool finished = job.status == QLatin1String("completed") || job.status == QLatin1String("failed") ||
                          job.status == QLatin1String("cancelled");
    if (!finished) ++unfinishedConversions;
  }

  // Without a native engine count the live rows are all the transfers there are; executions are
  // not tracked yet.
  const Result<ActiveWorkActivity> activity =
      summarizeActiveWork(unfinishedConversions, liveIds, 0, 0, static_cast<int>(liveIds.size()), {}, unpausable);
  if (activity.isFailure()) co_return Result<QuitFlowStoredWorkCounts>::failure(activity.exceptionOrNull());
  co_return Result<QuitFlowStoredWorkCounts>::success(QuitFlowStoredWorkCounts{activity.dataOrThrow(), runningConversions});
}

}  // namespace

// Conversions are reported as the running ones and left out of the task count, so no job appears
// in both questions.
QCoro::Task<Result<QuitWorkMeasurement>> measureStoredQuitWork(database::GeneratedAppDatabase& database) {
  const Result<QuitFlowStoredWorkCounts> counts = co_await quitFlowReadStoredWork(database);
  if (counts.isFailure()) co_return Result<QuitWorkMeasurement>::failure(counts.exceptionOrNull());
  const QuitFlowStoredWorkCounts& read = counts.dataOrThrow();
  co_return Result<QuitWorkMeasurement>::success(
      QuitWorkMeasurement{read.runningConversions, read.activity.taskCountWithoutConversions()});
}

// Unlike measureStoredQuitWork, this hands on the whole summary, which was built from the
// unfinished conversions and not just the running ones.
QCoro::Task<Result<ActiveWorkActivity>> measureStoredActiveWork(database::GeneratedAppDatabase& database) {
  const Result<QuitFlowStoredWorkCounts> counts = co_await quitFlowReadStoredWork(database);
  if (counts.isFailure()) co_return Result<ActiveWorkActivity>::failure(counts.exceptionOrNull());
  co_return Result<ActiveWorkActivity>::success(counts.dataOrThrow().activity);
}

// The window provider is copied into the coroutine's own parameter, so an open question does not
// depend on this function object staying alive.
QuitWorkHandoff::Confirm questionBoxQuitConfirm(std::function<QWidget*()> mainWindow) {
  return [mainWindow = std::move(mainWindow)](QuitWorkMeasurement current, QuitWorkMeasurement acknowledged) {
    return confirmQuitWithQuestionBoxes(mainWindow, current, acknowledged);
  };
}

}  // namespace app::core
