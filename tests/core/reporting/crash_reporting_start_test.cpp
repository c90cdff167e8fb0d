/*
 * Starts crash reporting over a temporary data folder that already holds an earlier session's
 * panic and crash files, then checks which of them are queued, kept or deleted.
 * leaveEarlierSession writes the files, startCrashReporting is awaited with a policy whose
 * switches differ between the tests, and queuedKinds reads back what reached the outbox. The files
 * must exist before the start, since the start is what takes them in. The outbox is shared by the
 * whole process, so the fixture resets it after every test.
 */
#include "core/reporting/crash_reporting_start.h"

#include "core/reporting/backend_error_reporter.h"
#include "core/reporting/crash_hooks.h"
#include "core/reporting/crash_outbox.h"
#include "core/reporting/telemetry_policy.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace app::reporting {
namespace {

class CrashReportingStartTest : public testing::TempDirTest {
 protected:
  // The empty predicate and folder detach the shared outbox from the temporary folder, which a
  // later test in the same process would otherwise inherit.
  void TearDown() override {
    removeCrashHooks();
    CrashOutbox::instance().configure({}, QString());
  }
  QString data() const { return tempDir().filePath(QStringLiteral("data")); }
  QString panics() const { return tempDir().filePath(QStringLiteral("data/native_panics")); }
  // A failed ASSERT returns only from this helper: the test is marked as failed, but its body runs
  // on.
  void put(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Leaves one panic file and three crash files: 5 holds a report, 6 is empty with a modules file
  // beside it, and 4 is a report too old to keep.
  void leaveEarlierSession() {
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForFinished(10000));
    put(QDir(panics()).filePath(QStringLiteral("panic-1.json")), R"({"message":"bridge call failed","release":"tarnu@1.0.0"})");
    put(QDir(data()).filePath(QStringLiteral("crashes/5-%1.crash").arg(ended.processId())),
        "report 1\nsignal=11\ncode=1\naddress=0x0\npid=1\ntid=1\nframe=0x10\nend\n");
    // A clean end leaves its file empty.
    put(QDir(data()).filePath(QStringLiteral("crashes/6-%1.crash").arg(ended.processId())), QByteArray());
    put(QDir(data()).filePath(QStringLiteral("crashes/6-%1.modules").arg(ended.processId())), "0x0 - [main]\n");
    // A report no evaluation took within a month.
    const QString stale = QDir(data()).filePath(QStringLiteral("crashes/4-%1.crash").arg(ended.processId()));
    put(stale, "report 1\nsignal=6\nend\n");
    // 31 days are 2678400 seconds. The time is set after the file is written, because writing
    // would make it new again.
    const qint64 monthAgo = QDateTime::currentSecsSinceEpoch() - 31 * 86400;
    const struct timeval times[2] = {{monthAgo, 0}, {monthAgo, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(stale).constData(), times), 0);
  }
  // Sorting by kind makes the result independent of the file names. A missing outbox folder gives
  // an empty list.
  QStringList queuedKinds() const {
    QStringList kinds;
    const QDir outbox(QDir(data()).filePath(QLatin1String(kCrashOutboxFolder)));
    for (const QString& name : outbox.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
      QFile file(outbox.filePath(name));
      if (!file.open(QIODevice::ReadOnly)) continue;
      kinds.append(QString::fromStdString(nlohmann::json::parse(file.readAll().toStdString()).value("kind", "")));
    }
    kinds.sort();
    return kinds;
  }
};

TEST_F(CrashReportingStartTest, PanicsWaitInTheOutboxAndCrashReportsStayForTheLaunchEvaluation) {
  leaveEarlierSession();
  auto policy = std::make_shared<core::TelemetryPolicy>(true, true);
  const std::shared_ptr<BackendErrorReporter> reporter = testing::awaitTask(startCrashReporting(policy, data(), panics()));
  ASSERT_NE(reporter, nullptr);
  EXPECT_TRUE(reporter->isEnabled());
  // Comparing the exact list also shows that the signal report has not been queued yet.
  EXPECT_EQ(queuedKinds(), QStringList{QString::fromLatin1(kNativePanicKind)});
  EXPECT_TRUE(QDir(panics()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
  // The report waits for the evaluation that matches it to its session; the clean end's file goes.
  EXPECT_EQ(QDir(QDir(data()).filePath(QStringLiteral("crashes"))).entryList(QDir::Files).size(), 1);

  // Switched off later: the reporter stops and panic files that came meanwhile go unsent.
  put(QDir(panics()).filePath(QStringLiteral("panic-2.json")), R"({"message":"late"})");
  // The reporter has to react within this call, as the checks follow with no event loop run in
  // between.
  policy->setSwitches(false, std::nullopt);
  EXPECT_FALSE(reporter->isEnabled());
  EXPECT_TRUE(QDir(panics()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
}

TEST_F(CrashReportingStartTest, WithCrashReportsOffPanicsAreDiscardedUnsent) {
  leaveEarlierSession();
  auto policy = std::make_shared<core::TelemetryPolicy>(false, true);
  // Even with the first switch off the start must return a reporter, which is dereferenced right
  // away.
  const std::shared_ptr<BackendErrorReporter> reporter = testing::awaitTask(startCrashReporting(policy, data(), panics()));
  EXPECT_FALSE(reporter->isEnabled());
  EXPECT_TRUE(queuedKinds().isEmpty());
  EXPECT_TRUE(QDir(panics()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace app::reporting
