/*
 * Ends real processes to check that a fatal failure leaves one report in the outbox folder, and
 * checks in-process that failures of detached tasks reach the error reporter. The test binary
 * plays two parts: the parameterised test starts it again with a filter for the child test, and
 * environment variables give that child its folder, its fault and the reports switch. The parent
 * then judges the exit status and the files left behind. The detached-task tests share one
 * process, so they install and remove the hooks and clear the shared deduper around each test.
 */
#include "core/reporting/crash_hooks.h"

#include "core/errors/app_exception.h"
#include "core/reporting/crash_outbox.h"
#include "core/reporting/crash_submission.h"
#include "core/reporting/fatal_signal_handler.h"
#include "core/utils/detached_task.h"
#include "support/child_runs.h"
#include "support/recording_error_reporter.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace app::reporting {
namespace {

// Doubles as the switch of the child test: when it is empty the test skips itself, so a plain run
// of the whole binary does not abort there.
constexpr char kChildFolderEnv[] = "APP_CRASH_HOOKS_CHILD_FOLDER";
constexpr char kChildFaultEnv[] = "APP_CRASH_HOOKS_CHILD_FAULT";
constexpr char kChildReportsEnv[] = "APP_CRASH_HOOKS_CHILD_REPORTS";

[[noreturn]] void throwStoreFailure() { throw std::runtime_error("index store unreadable"); }
[[noreturn]] void throwOwnFailure() { throw core::AppException::storage(QStringLiteral("database is locked")); }
// An exception that leaves a noexcept function ends in std::terminate.
void throwThrough(void (*raise)()) noexcept { raise(); }

// The child: arms the hooks over an outbox in the given folder and fails the way it is told.
TEST(CrashHooksChild, FailsAsTold) {
  const QString folder = qEnvironmentVariable(kChildFolderEnv);
  if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of CrashHooksTest";
  // Static storage keeps the outbox alive however the test body is left, so the hooks can still
  // use it when the fault strikes, also from another thread.
  static CrashOutbox outbox;
  // Just the exact text "off" disables reports; an unset variable leaves them on.
  const bool reportsOn = qEnvironmentVariable(kChildReportsEnv) != QLatin1String("off");
  outbox.configure([reportsOn] { return reportsOn; }, folder);
  // As in the app: the host's fatal-signal handler is armed before the hooks.
  ASSERT_FALSE(armFatalSignalHandler(QDir::cleanPath(folder + QStringLiteral("/../crashes")).toStdString(), 1).empty());
  installCrashHooks(outbox, {});
  const QString fault = qEnvironmentVariable(kChildFaultEnv);
  if (fault == QLatin1String("uncaught_on_worker")) {
    // Terminate runs on the worker while the main thread waits in join, so this case needs the
    // stack of a thread other than main.
    std::thread worker([] { throwThrough(throwStoreFailure); });
    worker.join();
  } else if (fault == QLatin1String("uncaught_on_main")) {
    throwThrough(throwStoreFailure);
  } else if (fault == QLatin1String("own_exception")) {
    throwThrough(throwOwnFailure);
  } else if (fault == QLatin1String("terminate")) {
    std::terminate();
  } else if (fault == QLatin1String("qt_fatal")) {
    qFatal("Could not load the Qt platform plugin \"nowhere\"");
  }
  // Reached when the fault matches no branch or returns. The child then exits normally, and the
  // parent's check for a crash exit fails with this message in its output.
  ADD_FAILURE() << "the fault " << fault.toStdString() << " did not end the process";
}

// One row per way to die. The fault is both the value handed to the child and part of the test's
// name, so it may hold only letters, digits and underscores.
struct FatalCase {
  const char* fault;
  bool reportsOn;
  const char* hook;
  const char* messagePart;
  const char* severity;
};

class CrashHooksTest : public ::testing::TestWithParam<FatalCase> {
 protected:
  QString folder() const { return dir_.filePath(QStringLiteral("pending_crashes")); }

  testing::TempDir dir_;
};

TEST_P(CrashHooksTest, AFatalEndLeavesItsReportInTheOutbox) {
  const FatalCase& fatal = GetParam();
  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kChildFolderEnv), folder());
  environment.insert(QString::fromLatin1(kChildFaultEnv), QString::fromLatin1(fatal.fault));
  environment.insert(QString::fromLatin1(kChildReportsEnv), fatal.reportsOn ? QStringLiteral("on") : QStringLiteral("off"));
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CrashHooksChild.FailsAsTold")});
  // If either wait runs out, the assertion leaves the test and the QProcess destructor kills the
  // child.
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(child.waitForFinished(60000));
  const std::string output = (child.readAllStandardOutput() + child.readAllStandardError()).toStdString();
  // The hooks chain to the default end: the process still dies by SIGABRT.
  ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << output;
  // For a crashed child on Unix, QProcess gives the ending signal's number as the exit code, which
  // tells an abort from, say, a segmentation fault.
  EXPECT_EQ(child.exitCode(), SIGABRT) << output;

  const QStringList files = QDir(folder()).entryList({QStringLiteral("*.json")}, QDir::Files);
  if (!fatal.reportsOn) {
    EXPECT_TRUE(files.isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
    return;
  }
  ASSERT_EQ(files.size(), 1) << output;
  // One failure, one report: the abort after the hook's report leaves the signal handler's file empty.
  const QDir crashes(dir_.filePath(QStringLiteral("crashes")));
  // The child armed its handler at pending_crashes/../crashes, which cleanPath turns into this
  // sibling of the outbox folder.
  const QStringList signalReports = crashes.entryList({QStringLiteral("*.crash")}, QDir::Files);
  ASSERT_EQ(signalReports.size(), 1) << output;
  EXPECT_EQ(QFileInfo(crashes.filePath(signalReports.front())).size(), 0) << output;
  QFile file(QDir(folder()).filePath(files.front()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::optional<CrashSubmission> report =
      CrashSubmission::fromJson(nlohmann::ordered_json::parse(file.readAll().toStdString()));
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->errorMessage.value_or(QString()).contains(QString::fromUtf8(fatal.messagePart)))
      << report->errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(report->severity.toStdString(), fatal.severity);
  // The metadata is JSON text inside the JSON report, hence the second parse. An absent field
  // reads as {} and an absent hook as "", which gives a mismatch and not an exception.
  EXPECT_EQ(nlohmann::ordered_json::parse(report->metadata.value_or(QStringLiteral("{}")).toStdString()).value("hook", ""),
            fatal.hook);
  // The failing thread's frames, not the placeholder.
  EXPECT_NE(report->stackTrace, QStringLiteral("No stack trace"));
  EXPECT_TRUE(report->stackTrace.startsWith(QStringLiteral("#0 "))) << report->stackTrace.toStdString();
}

// The last row repeats a fault with reports off; its empty texts are not compared, because the
// test returns once it has found the folder empty.
INSTANTIATE_TEST_SUITE_P(
    Faults, CrashHooksTest,
    ::testing::Values(FatalCase{"uncaught_on_worker", true, "terminate", "std::runtime_error: index store unreadable", "medium"},
                      FatalCase{"uncaught_on_main", true, "terminate", "std::runtime_error: index store unreadable", "medium"},
                      FatalCase{"own_exception", true, "terminate", "database is locked", "critical"},
                      FatalCase{"terminate", true, "terminate", "std::terminate without an active exception", "medium"},
                      FatalCase{"qt_fatal", true, "qt_fatal", "Qt fatal: Could not load the Qt platform plugin", "high"},
                      FatalCase{"uncaught_on_main", false, "", "", ""}),
    [](const ::testing::TestParamInfo<FatalCase>& info) {
      // Test names must be unique: uncaught_on_main occurs twice, and the suffix turns the second
      // into uncaught_on_main_reports_off.
      return std::string(info.param.fault) + (info.param.reportsOn ? "" : "_reports_off");
    });

// Detached tasks: the reporter hears their failures through the same hooks.
class DetachedFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The deduper is shared by the whole process, so entries from an earlier test could otherwise
    // affect this one.
    CrashDeduper::shared().clear();
    outbox_.configure([] { return true; }, dir_.filePath(QStringLiteral("pending_crashes")));
    installCrashHooks(outbox_, [this]() -> std::shared_ptr<ErrorReporterService> { return reporter_; });
  }
  void TearDown() override {
    // The installed callable captures this fixture, so the hooks must go before its members are
    // destroyed.
    removeCrashHooks();
    CrashDeduper::shared().clear();
  }

  // The co_return makes this a coroutine, so the exception is kept in the task and does not leave
  // the call itself. The text is taken by value and so lives in the coroutine frame.
  static QCoro::Task<void> failing(QString text) {
    if (!text.isEmpty()) throw core::AppException::storage(std::move(text));
    co_return;
  }

  // Runs the event loop in slices of up to 50 ms until enough reports have come, and returns false
  // after 30 seconds.
  bool waitForReports(qsizetype count) {
    const QDeadlineTimer deadline(30000);
    while (reporter_->reports.size() < count && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return reporter_->reports.size() >= count;
  }

  testing::TempDir dir_;
  CrashOutbox outbox_;
  std::shared_ptr<testing::RecordingErrorReporter> reporter_ = std::make_shared<testing::RecordingErrorReporter>();
};

TEST_F(DetachedFailureTest, AFailedTaskIsReportedWithItsTag) {
  core::runDetached(failing(QStringLiteral("row action lost its item")), QStringLiteral("[Library]"));
  ASSERT_TRUE(waitForReports(1));
  const testing::RecordingErrorReporter::Report& report = reporter_->reports.front();
  EXPECT_TRUE(report.error->toString().contains(QStringLiteral("row action lost its item")));
  EXPECT_EQ(report.tags.value(QStringLiteral("task")), QStringLiteral("[Library]"));
  EXPECT_EQ(report.metadata.value("task", ""), "[Library]");
}

TEST_F(DetachedFailureTest, TheReportersOwnTasksAndRemovedHooksReportNothing) {
  core::runDetached(failing(QStringLiteral("report could not be sent")), QStringLiteral("[Reporting]"));
  removeCrashHooks();
  // Carries the same tag as the marker below, so only the removal of the hooks can explain why it
  // goes unreported.
  core::runDetached(failing(QStringLiteral("after the hooks went")), QStringLiteral("[Library]"));
  // A task reported after both: had either been reported, it would be first.
  installCrashHooks(outbox_, [this]() -> std::shared_ptr<ErrorReporterService> { return reporter_; });
  core::runDetached(failing(QStringLiteral("the marker")), QStringLiteral("[Library]"));
  ASSERT_TRUE(waitForReports(1));
  ASSERT_EQ(reporter_->reports.size(), 1);
  EXPECT_TRUE(reporter_->reports.front().error->toString().contains(QStringLiteral("the marker")));
}

}  // namespace
}  // namespace app::reporting
