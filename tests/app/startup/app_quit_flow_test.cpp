/*
 * Checks the quit from request to exit: measure the running work, ask about it, ask again if it
 * grew, close admission, run the shutdown steps in order, then stamp and exit. The flow works on a
 * real database file and a real gate, while the question, the stamp and the exit are replaced by
 * the fixture, so a test can change the stored rows during a question and see the next measurement
 * follow. A separate fixture presses the buttons of the actual confirm dialogs.
 */
#include "app/startup/app_quit_flow.h"

#include "app/startup/session_marker.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/process_work_admission_gate.h"
#include "support/await_task.h"
#include "support/quit_end_recorder.h"
#include "support/temp_dir.h"

#include "features/downloads/public/queue/queue_dispatch_rules.h"
#include "features/downloads/records/download_entity.h"
#include "l10n/app_localizations.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace app::core {
namespace {

using testing::awaitTask;

// Known words in a source choose a fixed reason, and "tray" wins over "window" when both appear.
// Any other source is lowercased and its remaining characters become underscores, a run giving
// just one: "Menu: Quit (Dock)" ends as menu_quit_dock_, and the non-ASCII letters of "Über-Menü"
// are replaced too.
TEST(QuitStampReasonTest, SourcesBecomeTheirEndReasons) {
  struct Case {
    QString source;
    QString reason;
  };
  const QList<Case> cases{
      {QStringLiteral("Menu: Quit (Dock)"), QStringLiteral("quit:menu_quit_dock_")},
      {QStringLiteral("tray icon of the main window"), QStringLiteral("quit:tray")},
      {QStringLiteral("macOS CMD+Q"), QStringLiteral("quit:cmd_q")},
      {QStringLiteral("Keyboard shortcut"), QStringLiteral("quit:keyboard")},
      {QuitSources::windowClose(), QStringLiteral("quit:window")},
      {QuitSources::trayMenu(), QStringLiteral("quit:tray")},
      // The Linux keyboard quit keeps the reason of its macOS counterpart.
      {QuitSources::keyboardQuit(), QStringLiteral("quit:cmd_q")},
      {QuitSources::hostRequest(), QStringLiteral("quit:cmd_q")},
      // The host's other named sources.
      {QuitSources::terminateSignal(), QStringLiteral("quit:sigterm")},
      {QuitSources::interruptSignal(), QStringLiteral("quit:sigint")},
      {QuitSources::sessionManager(), QStringLiteral("quit:session_manager")},
      {QStringLiteral("Über-Menü"), QStringLiteral("quit:_ber_men_")},
  };
  for (const Case& c : cases) EXPECT_EQ(quitStampReason(c.source), c.reason) << c.source.toStdString();
}

// The app's database over a real file with download and conversion rows, a real admission gate,
// and recorders in place of the session stamp and the exit. Stamps and exits may come from the
// watchdog's thread.
class AppQuitFlowTest : public testing::TempDirTest {
 protected:
  // One question as the flow asked it: the work measured now, and the work the user had already
  // agreed to lose.
  struct Asked {
    QuitWorkMeasurement current;
    QuitWorkMeasurement acknowledged;
  };

  // The database file lies in the test's own directory, so the base class sets up first and each
  // test starts with empty tables.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
  }

  // A test that quits has already closed the database through the shutdown steps; one that
  // declines, or only reads rows, leaves it open, and it is closed here.
  void TearDown() override {
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // A failed ASSERT leaves only this helper, not the calling test; the test is marked as failed
  // but goes on with its next line.
  void exec(const QString& sql) {
    const auto done = awaitTask(db_->customStatement(sql));
    ASSERT_TRUE(done.isSuccess()) << done.exceptionOrNull()->toString().toStdString();
  }

  // A coroutine, so that a test can add a row from inside an open question with co_await. The
  // status is taken by value because it has to live in the coroutine's frame across the
  // suspension.
  QCoro::Task<> insertDownloadRow(QString status, bool visible = true) {
    const auto done = co_await db_->customStatement(
        QStringLiteral("INSERT INTO downloads (url, filename, save_path, status, history_visible) "
                       "VALUES ('https://example.test/v', 'clip.mp4', '/tmp', ?1, ?2)"),
        database::sqlArgs(status, visible));
    // EXPECT and not ASSERT: a fatal assertion contains a plain return, which a coroutine does not
    // allow.
    EXPECT_TRUE(done.isSuccess());
  }
  // The blocking form, for rows that are set up before the flow runs.
  void download(const QString& status, bool visible = true) { awaitTask(insertDownloadRow(status, visible)); }

  void conversion(const QString& id, const QString& status) {
    exec(QStringLiteral("INSERT INTO conversion_jobs (id, input_path, output_path, input_filename, "
                        "output_filename, status, config_json, created_at) "
                        "VALUES ('%1', '/in.mp4', '/out.mkv', 'in.mp4', 'out.mkv', '%2', '{}', 0)")
             .arg(id, status));
  }

  // What the flow is built with; `answer` decides each question.
  AppQuitFlow::Dependencies dependencies(std::function<QCoro::Task<bool>(int question)> answer) {
    // The callbacks hold `this` and the answer function by copy, so a flow built from them can be
    // used as long as the fixture lives.
    AppQuitFlow::Dependencies deps;
    deps.gate = [this] { return &gate_; };
    // The flag is ignored: quick and closed measurements both read the stored rows, so a row added
    // between two questions is seen either way.
    deps.measure = [this](bool) { return measureStoredRows(); };
    deps.confirm = [this, answer](QuitWorkMeasurement current, QuitWorkMeasurement acknowledged) {
      asked_.append({current, acknowledged});
      // The question is noted before it is answered, so the number passed on starts at 1 for the
      // first question.
      return answer(static_cast<int>(asked_.size()));
    };
    deps.stamp = ends_.stamp();
    deps.exit = ends_.exit();
    // The steps run in list order, so the database step stands before the container step. Tests
    // put their own failing or hanging step in front of both.
    deps.shutdown = {
        closeDatabaseStep([this] { return db_.get(); }),
        {QStringLiteral("disposing container"),
         [this]() -> QCoro::Task<> {
           // The container owns the database: it goes only after the database closed.
           disposedAfterClose_.append(db_->isClosed());
           co_return;
         }},
    };
    return deps;
  }

  // The stored rows that hold a download slot are the running tasks.
  QCoro::Task<Result<QuitWorkMeasurement>> measureStoredRows() {
    // Uses the same reading as the app, so rows hidden from the history do not count as tasks.
    const Result<std::vector<downloads::DownloadEntity>> rows = co_await readStoredDownloads(*db_);
    if (rows.isFailure()) co_return Result<QuitWorkMeasurement>::failure(rows.exceptionOrNull());
    QuitWorkMeasurement measured;
    for (const downloads::DownloadEntity& row : rows.dataOrThrow()) {
      if (downloads::occupiesDownloadSlot(row.status)) ++measured.tasks;
    }
    // Only conversions that are actually running count here. A queued one is left out, although
    // countStoredUnfinishedConversions does count it.
    const auto running = co_await db_->customSelect(
        QStringLiteral("SELECT COUNT(*) FROM conversion_jobs WHERE status IN ('probing', 'converting')"));
    if (running.isFailure()) co_return Result<QuitWorkMeasurement>::failure(running.exceptionOrNull());
    // COUNT(*) without grouping gives exactly one row, even over an empty table, so front() has
    // something to return.
    measured.conversions = static_cast<int>(running.dataOrThrow().rows.front().at(0).toInteger().value_or(0));
    co_return Result<QuitWorkMeasurement>::success(measured);
  }

  static std::function<QCoro::Task<bool>(int)> always(bool yes) {
    // A coroutine lambda reads its captures from the lambda object and not from its own frame, so
    // that object has to live until the task ends. The copy kept inside deps.confirm sees to that.
    return [yes](int) -> QCoro::Task<bool> { co_return yes; };
  }

  QStringList stamps() const { return ends_.stamps(); }
  QList<int> exits() const { return ends_.exits(); }

  std::unique_ptr<database::AppDatabase> db_;
  ProcessWorkAdmissionGate gate_;
  QList<Asked> asked_;
  // Gets one entry each time the container step runs. A list of exactly one true means that it ran
  // once and found the database closed; an empty list means that it did not run.
  QList<bool> disposedAfterClose_;
  testing::QuitEndRecorder ends_;
};

// Three downloads and four conversions go in. The hidden "merging" row drops out of the list, and
// of the conversions only "probing" and "queued" are unfinished, which gives 2.
TEST_F(AppQuitFlowTest, StoredRowsAreReadWithTheirStatusAndUnfinishedConversionsCounted) {
  download(QStringLiteral("downloading"));
  download(QStringLiteral("paused"));
  download(QStringLiteral("merging"), false);
  conversion(QStringLiteral("a"), QStringLiteral("probing"));
  conversion(QStringLiteral("b"), QStringLiteral("queued"));
  conversion(QStringLiteral("c"), QStringLiteral("completed"));
  conversion(QStringLiteral("d"), QStringLiteral("cancelled"));

  const Result<std::vector<downloads::DownloadEntity>> rows = awaitTask(readStoredDownloads(*db_));
  ASSERT_TRUE(rows.isSuccess()) << rows.exceptionOrNull()->toString().toStdString();
  QList<downloads::DownloadStatus> statuses;
  // The paused row was inserted after the downloading one, so it has to come first in the list
  // read back.
  for (const downloads::DownloadEntity& row : rows.dataOrThrow()) statuses.append(row.status);
  // Rows hidden from the history are not the user's downloads; the newest comes first.
  EXPECT_EQ(statuses, (QList<downloads::DownloadStatus>{downloads::DownloadStatus::paused,
                                                        downloads::DownloadStatus::downloading}));
  const Result<int> unfinished = awaitTask(countStoredUnfinishedConversions(*db_));
  ASSERT_TRUE(unfinished.isSuccess());
  EXPECT_EQ(unfinished.dataOrThrow(), 2);
}

// The first question is about 2 tasks. While it is open a third row is stored, so the yes covers
// only 2 of the 3 now measured, and a second question follows with 2 as the acknowledged count.
// Nothing grows during that one, and the quit goes ahead.
TEST_F(AppQuitFlowTest, WorkGrowingDuringTheQuestionIsAskedAgainThenTheQuitEndsInOrder) {
  download(QStringLiteral("downloading"));
  download(QStringLiteral("downloading"));
  // A third download starts while the first question is open.
  AppQuitFlow flow(dependencies([this](int question) -> QCoro::Task<bool> {
    // The insert is awaited before the yes is returned, so the new row is certain to be stored
    // when the flow measures again.
    if (question == 1) co_await insertDownloadRow(QStringLiteral("downloading"));
    co_return true;
  }));

  EXPECT_EQ(awaitTask(flow.requestQuit(QuitSources::keyboardQuit())), QuitRequestOutcome::exited);
  ASSERT_EQ(asked_.size(), 2);
  EXPECT_EQ(asked_[0].current.tasks, 2);
  EXPECT_EQ(asked_[1].current.tasks, 3);
  EXPECT_EQ(asked_[1].acknowledged.tasks, 2);
  EXPECT_TRUE(gate_.isQuitting());
  EXPECT_TRUE(flow.isQuitting());
  // The steps ran once each and in order: the database was closed by the time the container was
  // disposed.
  EXPECT_EQ(disposedAfterClose_, QList<bool>{true});
  EXPECT_EQ(stamps(), QStringList{QStringLiteral("quit:cmd_q")});
  EXPECT_EQ(exits(), QList<int>{0});
}

// A no has to leave the app as it was: the gate still hands out work, no shutdown step has run and
// nothing is stamped.
TEST_F(AppQuitFlowTest, ADeclineLeavesAdmissionOpenAndTheAppRunning) {
  download(QStringLiteral("downloading"));
  download(QStringLiteral("postProcessing"));
  conversion(QStringLiteral("a"), QStringLiteral("converting"));
  AppQuitFlow flow(dependencies(always(false)));

  EXPECT_EQ(awaitTask(flow.requestQuit(QuitSources::windowClose())), QuitRequestOutcome::declined);
  ASSERT_EQ(asked_.size(), 1);
  // "downloading" and "postProcessing" both hold a download slot, which makes 2 tasks beside the 1
  // conversion.
  EXPECT_EQ(asked_[0].current, (QuitWorkMeasurement{1, 2}));
  EXPECT_FALSE(gate_.isQuitting());
  // Asks the gate for real work and not only for its flag, since new downloads depend on getting
  // this lease.
  EXPECT_NE(gate_.tryAcquireWork(), nullptr);
  EXPECT_FALSE(flow.isQuitting());
  EXPECT_TRUE(disposedAfterClose_.isEmpty());
  EXPECT_FALSE(db_->isClosed());
  EXPECT_TRUE(stamps().isEmpty());
  EXPECT_TRUE(exits().isEmpty());

  // A later request asks again.
  EXPECT_EQ(awaitTask(flow.requestQuit(QuitSources::trayMenu())), QuitRequestOutcome::declined);
  EXPECT_EQ(asked_.size(), 2);
}

// The tray's request comes first and owns the quit: it alone reports exited and gives the stamp
// its source. The window's request joins the open question and learns that the app is already
// quitting.
TEST_F(AppQuitFlowTest, RequestsArrivingTogetherAskOnceAndEndOnce) {
  download(QStringLiteral("downloading"));
  std::optional<OneShot<bool>> answer;
  // The OneShot is created when the question is asked, so a filled `answer` also tells the test
  // that the question is open. The coroutine waits on a copy, which shares its completion with the
  // one the test completes.
  AppQuitFlow flow(dependencies([&answer](int) -> QCoro::Task<bool> {
    answer = OneShot<bool>();
    const OneShot<bool> waiting = *answer;
    const bool yes = co_await waiting.wait();
    co_return yes;
  }));

  // A QCoro task starts running when it is called, so the tray's request is under way before the
  // window's is made.
  QCoro::Task<QuitRequestOutcome> fromTray = flow.requestQuit(QuitSources::trayMenu());
  std::optional<QuitRequestOutcome> fromWindow;
  // The callback form returns no task; the outcome arrives later through the event loop and has to
  // be waited for.
  flow.startQuit(QuitSources::windowClose(), [&fromWindow](QuitRequestOutcome outcome) { fromWindow = outcome; });
  ASSERT_TRUE(testing::runUntil([&] { return answer.has_value(); }, std::chrono::seconds(10)));
  answer->complete(true);
  EXPECT_EQ(awaitTask(std::move(fromTray)), QuitRequestOutcome::exited);
  ASSERT_TRUE(testing::runUntil([&] { return fromWindow.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*fromWindow, QuitRequestOutcome::alreadyQuitting);
  EXPECT_EQ(asked_.size(), 1);
  EXPECT_EQ(disposedAfterClose_, QList<bool>{true});
  EXPECT_EQ(stamps(), QStringList{QStringLiteral("quit:tray")});
  EXPECT_EQ(exits(), QList<int>{0});
  // Once quitting, further requests do nothing.
  EXPECT_EQ(awaitTask(flow.requestQuit(QuitSources::hostRequest())), QuitRequestOutcome::alreadyQuitting);
  EXPECT_EQ(exits(), QList<int>{0});
}

TEST_F(AppQuitFlowTest, AFlushStillRunningAtTheLimitStampsTheQuitsOwnReasonAndExits) {
  AppQuitFlow::Dependencies deps = dependencies(always(true));
  // Shortens the flush limit by this factor, so that it runs out soon, while the first step is
  // still blocking.
  deps.timeScale = 1000;
  // A step that blocks the event loop itself, until the process would have ended.
  deps.shutdown.prepend({QStringLiteral("hanging"), [this]() -> QCoro::Task<> {
                           // Holds the thread itself, so a timer on the same event loop could not
                           // fire; only the watchdog's own thread can end this quit. The 60
                           // seconds bound the wait if no exit comes.
                           ends_.blockUntilExit(std::chrono::seconds(60));
                           co_return;
                         }});
  AppQuitFlow flow(std::move(deps));

  EXPECT_EQ(awaitTask(flow.requestQuit(QuitSources::windowClose())), QuitRequestOutcome::exited);
  // The steps after the hang still ran, but the watchdog had ended the quit: nothing more. The
  // quit was the user's, so the session ends with its reason, not as an early quit.
  EXPECT_EQ(stamps(), QStringList{QStringLiteral("quit:window")});
  // The flow goes on once the step is released and reaches its own end, yet a single exit may be
  // recorded, so the watchdog and the flow must agree on who ends the quit.
  EXPECT_EQ(exits(), QList<int>{0});
}

// The failing step stands in front, so the database close and the container step both come after
// it and have to run all the same.
TEST_F(AppQuitFlowTest, AFailingStepDoesNotStopTheLaterOnes) {
  AppQuitFlow::Dependencies deps = dependencies(always(true));
  deps.shutdown.prepend({QStringLiteral("throwing"), []() -> QCoro::Task<> {
                           // The co_return below is not reached, but it makes the lambda a
                           // coroutine, so the exception is raised where the flow awaits the step.
                           throw std::runtime_error("window state not saved");
                           co_return;
                         }});
  AppQuitFlow flow(std::move(deps));

  EXPECT_EQ(awaitTask(flow.requestQuit(QuitSources::windowClose())), QuitRequestOutcome::exited);
  EXPECT_EQ(disposedAfterClose_, QList<bool>{true});
  EXPECT_EQ(stamps(), QStringList{QStringLiteral("quit:window")});
  EXPECT_EQ(exits(), QList<int>{0});
}

// The confirm dialogs on the offscreen platform: the test answers the dialog that is open.
class DialogQuitConfirmTest : public ::testing::Test {
 protected:
  // Looks only at visible dialogs, because an answered one can stay among the top-level widgets
  // until Qt deletes it. Returns null while none is open, which answer() uses as its waiting
  // condition.
  static QDialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("app_confirm_dialog") && widget->isVisible()) {
        return qobject_cast<QDialog*>(widget);
      }
    }
    return nullptr;
  }

  // Waits for the next dialog, notes its title and message, and presses the named button.
  void answer(const QString& button) {
    // Polls through runUntil because the dialog is opened by a task that needs the event loop. If
    // none appears, the helper ends here and does not touch a null dialog.
    ASSERT_TRUE(testing::runUntil([] { return openDialog() != nullptr; }, std::chrono::seconds(10)));
    QDialog* dialog = openDialog();
    shown_.append(dialog->findChild<QLabel*>(QStringLiteral("app_confirm_title"))->text());
    texts_.append(dialog->findChild<QLabel*>(QStringLiteral("app_confirm_message"))->text());
    dialog->findChild<QPushButton*>(button)->click();
    // Lets the answered dialog go away first, so that a following answer() does not find it again
    // and press its button twice.
    testing::runUntil([] { return openDialog() == nullptr; }, std::chrono::seconds(10));
  }

  // Wires the real dialog code to this fixture: `mounted_` stands for a shell that is present,
  // each call to bring the window forward is counted, and window_ serves as the dialog's context.
  QuitWorkHandoff::Confirm confirm() {
    QuitConfirmHost host;
    host.mounted = [this] { return mounted_; };
    host.bringForward = [this]() -> QCoro::Task<void> {
      ++broughtForward_;
      window_.show();
      co_return;
    };
    host.dialogContext = [this] { return &window_; };
    return dialogQuitConfirm(std::move(host));
  }

  QWidget window_;
  bool mounted_ = true;
  int broughtForward_ = 0;
  QStringList shown_;
  QStringList texts_;
};

// Each kind of work has its own question, asked only if its count is above the acknowledged one.
// The arguments are conversions first, so {1, 3} against {0, 0} asks about 3 tasks and then about
// 1 conversion.
TEST_F(DialogQuitConfirmTest, AsksForTasksThenConversionsOnlyWhenTheyGrew) {
  const QuitWorkHandoff::Confirm ask = confirm();
  const QString tasks = l10n::AppLocalizations::trayQuitDownloadsTitle();
  const QString conversions = l10n::AppLocalizations::converterQuitWhileConvertingTitle();

  // The task is kept and not awaited yet: it waits for the dialogs, and the test has to press
  // their buttons in between.
  QCoro::Task<bool> both = ask({1, 3}, {0, 0});
  answer(QStringLiteral("app_confirm_confirm"));
  answer(QStringLiteral("app_confirm_confirm"));
  EXPECT_TRUE(awaitTask(std::move(both)));
  EXPECT_EQ(shown_, (QStringList{tasks, conversions}));
  EXPECT_EQ(texts_[0], l10n::AppLocalizations::trayQuitDownloads(3));
  // The window is brought forward once for each question, so two questions give 2.
  EXPECT_EQ(broughtForward_, 2);
  EXPECT_TRUE(window_.isVisible());

  // A no to the tasks ends it before the conversions question.
  shown_.clear();
  QCoro::Task<bool> declined = ask({1, 3}, {0, 0});
  answer(QStringLiteral("app_confirm_cancel"));
  EXPECT_FALSE(awaitTask(std::move(declined)));
  EXPECT_EQ(shown_, QStringList{tasks});

  // Only the conversions grew.
  shown_.clear();
  // Tasks stay at 3 and are not asked about again; conversions rise from 1 to 2, so only their
  // dialog appears.
  QCoro::Task<bool> conversionsOnly = ask({2, 3}, {1, 3});
  answer(QStringLiteral("app_confirm_confirm"));
  EXPECT_TRUE(awaitTask(std::move(conversionsOnly)));
  EXPECT_EQ(shown_, QStringList{conversions});

  // Without the shell nothing is asked, and the answer is no.
  mounted_ = false;
  EXPECT_FALSE(awaitTask(ask({0, 1}, {0, 0})));
  // Two questions at first, one declined and one for conversions alone make 4; the request without
  // a shell adds none.
  EXPECT_EQ(broughtForward_, 4);
}

}  // namespace
}  // namespace app::core
