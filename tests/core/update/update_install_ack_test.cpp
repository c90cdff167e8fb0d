/*
 * Plays through what happens around a restart into a new version: a marker is stored before the
 * handoff, the installer leaves a status file, and the next start compares versions, reports the
 * outcome and then clears up. The marker and the count of failed attempts live in the preference
 * store, the status in a file beside it. Clearing up depends on the report being flushed, so the
 * tests run the same start twice to show that nothing is lost or counted double. The remaining
 * tests cover damaged records, the installer's pid file and version order.
 */
#include "core/update/update_install_ack.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace app::core {
namespace {

using testing::awaitTask;

// Each test has its own folder holding the preferences and the status file, so a simulated restart
// sees only what that test wrote.
class UpdateInstallAckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    reopen();
    status_ = UpdateInstallAckService::handoffStatusFile(dir_.path());
  }
  // A fresh store over the same file: what the next start reads.
  void reopen() {
    preferences::PreferenceStore::Options options;
    options.filePath = dir_.filePath(QStringLiteral("preferences.json"));
    preferences_ = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  }
  void writeStatus(const QByteArray& text) {
    QFile file(status_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  // Writes the raw text past the service, so a test can also store a marker that the service
  // itself would not produce.
  void setMarker(const QString& text) {
    ASSERT_TRUE(awaitTask(preferences_->setString(QString::fromLatin1(UpdateInstallAckService::kPendingInstallKey), text)));
  }
  // A missing key and an empty value both come back as an empty string, so an empty result means
  // only that no marker text is left.
  QString stored(const char* key) const {
    return preferences_->getString(QString::fromLatin1(key)).dataOrThrow().value_or(QString());
  }
  // Runs the next start's reconciliation and answers what it reported.
  QList<std::pair<QString, QVariantMap>> reconcile(const QString& current, bool flushes = true) {
    QList<std::pair<QString, QVariantMap>> events;
    // The callbacks refer to locals of this function, which is sound because awaitTask returns
    // only when the reconciliation has ended. The flush answer is the test's to choose: false
    // plays a report that did not get out.
    awaitTask(UpdateInstallAckService::reconcileOnStartup(
        preferences_, current, [flushes]() -> QCoro::Task<bool> { co_return flushes; }, status_,
        [&events](const QString& event, const QVariantMap& properties) { events.append({event, properties}); },
        [this] { ++ended_; }));
    return events;
  }

  QTemporaryDir dir_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  QString status_;
  // Counts calls of the last callback handed to the reconciliation.
  int ended_ = 0;
};

TEST_F(UpdateInstallAckTest, TheNextStartReportsTheOutcomeOnceItsReportIsFlushed) {
  awaitTask(UpdateInstallAckService::markHandoffStarted(preferences_, QStringLiteral("1.0.0"),
                                                        QStringLiteral("banner_click"), QStringLiteral("2.0.0")));
  // One line with two words: the step the installer reached, then where the app is installed. They
  // come back as handoff_step and app_location.
  writeStatus("ready_confirmed user_prefix\n");
  // Drops the store that wrote the marker, so the marker must now come from the file, as after a
  // real restart.
  reopen();
  // A flush that fails keeps everything for the next start, which reports the same again.
  ASSERT_EQ(reconcile(QStringLiteral("2.0"), false).size(), 1);
  EXPECT_TRUE(QFile::exists(status_));
  // Running 2.0 with a target of 2.0.0 counts as completed, because versions are compared by
  // number and not as text.
  const auto events = reconcile(QStringLiteral("2.0"));
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events.first().first, QStringLiteral("update_install_completed"));
  const QVariantMap properties = events.first().second;
  EXPECT_EQ(properties.value(QStringLiteral("target_version")), QStringLiteral("2.0.0"));
  EXPECT_EQ(properties.value(QStringLiteral("previous_version")), QStringLiteral("1.0.0"));
  EXPECT_EQ(properties.value(QStringLiteral("source")), QStringLiteral("banner_click"));
  EXPECT_EQ(properties.value(QStringLiteral("handoff_step")), QStringLiteral("ready_confirmed"));
  EXPECT_EQ(properties.value(QStringLiteral("app_location")), QStringLiteral("user_prefix"));
  EXPECT_FALSE(properties.value(QStringLiteral("started_at")).toString().isEmpty());
  EXPECT_TRUE(stored(UpdateInstallAckService::kPendingInstallKey).isEmpty());
  EXPECT_FALSE(QFile::exists(status_));
  // The marker went with the flushed report, so a third start has nothing to tell.
  EXPECT_TRUE(reconcile(QStringLiteral("2.0")).isEmpty());
}

TEST_F(UpdateInstallAckTest, AnUpdateThatDidNotApplyIsCountedOncePerAttempt) {
  // The start time tells attempts apart: the same time is the same attempt reported again, a later
  // one is a new attempt.
  const auto attempt = [this](const QString& target, const QString& startedAt, const QByteArray& status) {
    setMarker(QStringLiteral("{\"target_version\":\"%1\",\"previous_version\":\"1.0.0\",\"source\":\"x\",\"started_at\":\"%2\"}")
                  .arg(target, startedAt));
    writeStatus(status);
  };
  attempt(QStringLiteral("2.0.0"), QStringLiteral("2027-01-01T00:00:00.000"), "relaunch_failed user_prefix\n");
  auto events = reconcile(QStringLiteral("1.0.0"), false);  // not flushed: reported again
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events.first().first, QStringLiteral("update_install_not_applied"));
  EXPECT_EQ(events.first().second.value(QStringLiteral("not_applied_count")).toInt(), 1);
  EXPECT_EQ(events.first().second.value(QStringLiteral("handoff_step")), QStringLiteral("relaunch_failed"));
  events = reconcile(QStringLiteral("1.0.0"));
  // Two reports of one attempt, the first of them not flushed, still count as one.
  EXPECT_EQ(events.first().second.value(QStringLiteral("not_applied_count")).toInt(), 1) << "the same attempt again";

  attempt(QStringLiteral("2.0.0"), QStringLiteral("2027-01-01T01:00:00.000"), "ready_timed_out UPPER\n");
  events = reconcile(QStringLiteral("1.0.0"));
  EXPECT_EQ(events.first().second.value(QStringLiteral("not_applied_count")).toInt(), 2);
  // The status had "UPPER" as its location. That word is left out of the report, while the step
  // before it is kept.
  EXPECT_FALSE(events.first().second.contains(QStringLiteral("app_location")));
  auto record = awaitTask(UpdateInstallAckService::readNotApplied(preferences_, QStringLiteral("1.0.0")));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->count, 2);
  EXPECT_EQ(record->handoffStep, QStringLiteral("ready_timed_out"));
  // The offer is matched without its surrounding spaces and by number, so " 2.0 " still meets the
  // recorded 2.0.0.
  EXPECT_TRUE(record->matchesOffer(QStringLiteral(" 2.0 ")));

  // The empty status file does not stop the report. The count goes back from 2 to 1 because it
  // belongs to one target version.
  attempt(QStringLiteral("2.1.0"), QStringLiteral("2027-01-01T02:00:00.000"), "");
  events = reconcile(QStringLiteral("1.0.0"));
  EXPECT_EQ(events.first().second.value(QStringLiteral("not_applied_count")).toInt(), 1) << "another target starts again";
  // Once the running version reaches its target the record goes.
  EXPECT_FALSE(awaitTask(UpdateInstallAckService::readNotApplied(preferences_, QStringLiteral("2.1"))));
  EXPECT_TRUE(stored(UpdateInstallAckService::kNotAppliedKey).isEmpty());
}

TEST_F(UpdateInstallAckTest, ADamagedMarkerIsReportedAndAcknowledged) {
  struct Case {
    QString marker;
    QString code;
  };
  // The array is valid JSON but not an object, so it counts as corrupt like plain text. The last
  // marker is an object whose target is a number; it is not converted to text and counts as
  // missing.
  for (const Case& c : QList<Case>{{QStringLiteral("not json"), QStringLiteral("corrupt_pending_marker")},
                                   {QStringLiteral("[1]"), QStringLiteral("corrupt_pending_marker")},
                                   {QStringLiteral("{\"target_version\":7}"), QStringLiteral("missing_target_version")}}) {
    setMarker(c.marker);
    const auto events = reconcile(QStringLiteral("1.0.0"));
    ASSERT_EQ(events.size(), 1) << c.marker.toStdString();
    EXPECT_EQ(events.first().first, QStringLiteral("update_install_not_applied"));
    EXPECT_EQ(events.first().second.value(QStringLiteral("error_code")), c.code);
    // A damaged marker is cleared as well, or each later start would report it again.
    EXPECT_TRUE(stored(UpdateInstallAckService::kPendingInstallKey).isEmpty());
  }
  // A malformed record is removed when it is read.
  ASSERT_TRUE(awaitTask(preferences_->setString(QString::fromLatin1(UpdateInstallAckService::kNotAppliedKey),
                                                QStringLiteral("{\"target_version\":\"2.0\",\"count\":0}"))));
  // The running 1.0 is still below the target 2.0, so the record does not go because its target
  // was reached.
  EXPECT_FALSE(awaitTask(UpdateInstallAckService::readNotApplied(preferences_, QStringLiteral("1.0"))));
  EXPECT_TRUE(stored(UpdateInstallAckService::kNotAppliedKey).isEmpty());
}

TEST_F(UpdateInstallAckTest, OnlyARunningInstallerHoldsTheStartBack) {
  QFile lock(status_ + QStringLiteral(".pid"));
  // Writes the pid file that lies beside the status file: one decimal number and a line break.
  const auto lockWith = [&lock](qint64 pid) {
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lock.write(QByteArray::number(pid) + "\n");
    lock.close();
  };
  // The installer's own case is in the host's installer tests: this is every other one.
  QProcess holder;
  holder.start(QStringLiteral("sleep"), {QStringLiteral("1000")});
  ASSERT_TRUE(holder.waitForStarted());
  // This process is alive but is not the installer, so a live pid alone must not hold the start
  // back. Pids are reused, and a stale file can name a stranger.
  lockWith(holder.processId());
  EXPECT_FALSE(UpdateInstallAckService::handoffScriptRunning(status_)) << "another process took the pid";
  // The app's own pid must not count either, or the start would wait for itself.
  lockWith(::getpid());
  EXPECT_FALSE(UpdateInstallAckService::handoffScriptRunning(status_));
  lockWith(-3);
  EXPECT_FALSE(UpdateInstallAckService::handoffScriptRunning(status_));
  // No marker was stored in this test, so the start has nothing to report and the callback counted
  // in ended_ is not called.
  EXPECT_TRUE(reconcile(QStringLiteral("1.0")).isEmpty());
  EXPECT_EQ(ended_, 0);
  holder.kill();
  holder.waitForFinished();
}

TEST(UpdateVersionCompareTest, ComparesByNumericParts) {
  // A missing part counts as zero.
  EXPECT_EQ(UpdateInstallAckService::compareVersions(QStringLiteral("2.0"), QStringLiteral("2.0.0")), 0);
  // 10 is greater than 9 as a number, whereas a text comparison would put 1.10.0 before 1.9.9.
  EXPECT_GT(UpdateInstallAckService::compareVersions(QStringLiteral("1.10.0"), QStringLiteral("1.9.9")), 0);
  // The leading v is skipped and the missing third part is zero, so this compares 1.2.0 with
  // 1.2.1.
  EXPECT_LT(UpdateInstallAckService::compareVersions(QStringLiteral("v1.2"), QStringLiteral("1.2.1")), 0);
}

}  // namespace
}  // namespace app::core
