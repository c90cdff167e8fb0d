// The update install hand-off over the real downloads notifier and database: what a mandatory
// install pauses, the journal of it in the preferences, bringing it back, and the two surfaces
// that offer the restart.

#include "shell_work_test_support.h"

#include <gtest/gtest.h>

namespace app::shell {
namespace {

using downloads::DownloadStatus;
using testing::awaitTask;

// The hand-off is built on first use, after a test has prepared its rows, journal and notifier.
// Resetting handoff_ and calling handoff() again gives a fresh one over the same database and
// preferences, much as a new run would have.
class UpdateInstallHandoffTest : public ShellWorkTest {
 protected:
  void TearDown() override {
    // The hand-off holds a raw pointer to the updater and lambdas over this fixture, so it has to
    // go before the base class releases them.
    handoff_.reset();
    ShellWorkTest::TearDown();
  }

  UpdateInstallHandoff& handoff() {
    if (!handoff_) handoff_ = std::make_unique<UpdateInstallHandoff>(handoffDependencies());
    return *handoff_;
  }

  std::unique_ptr<UpdateInstallHandoff> handoff_;
};

TEST_F(UpdateInstallHandoffTest, PausingForAMandatoryInstallRecordsBothDownloadsInTheExactForm) {
  const qint64 first = row(DownloadStatus::downloading);
  const qint64 second = row(DownloadStatus::downloading);
  const qint64 oneShotPost = row(DownloadStatus::downloading, QStringLiteral("native_post_once"));
  const qint64 queued = row(DownloadStatus::queued);
  // Listed in reverse, and a QSet keeps no order anyway, so the sorted ids in the journal must
  // come from the encoding.
  executions_->active = {QStringLiteral("run-2"), QStringLiteral("run-1")};
  createNotifier();
  ASSERT_TRUE(settle());

  const core::UpdateInstallWorkPause paused = awaitTask(handoff().pauseWorkForMandatoryInstall());
  EXPECT_EQ(paused.downloadIds, (QSet<qint64>{first, second}));
  EXPECT_EQ(paused.executionIds, (QSet<QString>{QStringLiteral("run-1"), QStringLiteral("run-2")}));
  EXPECT_EQ(statusOf(first), DownloadStatus::paused);
  EXPECT_EQ(statusOf(second), DownloadStatus::paused);
  EXPECT_EQ(statusOf(oneShotPost), DownloadStatus::downloading) << "a one-shot browser request cannot be sent again";
  EXPECT_EQ(statusOf(queued), DownloadStatus::queued);
  EXPECT_EQ(executions_->intents.value(QStringLiteral("run-1")), QStringLiteral("pause"));

  ASSERT_TRUE(awaitTask(handoff().writePauseJournal(paused)));
  // Ids are expected in ascending order, executions before downloads. With rows 1 and 2 the text
  // ends in "download_ids":[1,2]. The whole string is compared because a later run has to read the
  // same form back.
  const QString exact = QStringLiteral(R"({"execution_ids":["run-1","run-2"],"download_ids":[%1,%2]})")
                            .arg(std::min(first, second))
                            .arg(std::max(first, second));
  EXPECT_EQ(storedJournal(), exact);
  // The file is checked besides the store, because only what reached the disk is there after the
  // restart.
  EXPECT_TRUE(preferencesFile().contains(QByteArray("app_update_install_paused_work_tarnu_v1")));
}

TEST_F(UpdateInstallHandoffTest, PausingForAMandatoryInstallTakesTheStoredRowsNotTheListOnScreen) {
  const qint64 shown = row(DownloadStatus::downloading);
  const qint64 startedElsewhere = row(DownloadStatus::paused);
  const qint64 postStartedElsewhere = row(DownloadStatus::paused, QStringLiteral("native_post_once"));
  createNotifier();
  ASSERT_TRUE(settle());
  // Another route starts two of the rows; the list has not heard of it yet.
  for (const qint64 id : {startedElsewhere, postStartedElsewhere}) {
    // Uses exec() and not execWatched(), so that the notifier's list keeps showing the old status.
    exec(QStringLiteral("UPDATE downloads SET status = 'downloading' WHERE id = ?1"), database::sqlArgs(id));
  }
  const auto listed = [this](qint64 id) {
    for (const downloads::DownloadEntity& entry : notifier_->state().downloads) {
      if (entry.id == id) return entry.status;
    }
    // Stands for an id missing from the list; it differs from the statuses these rows are given.
    return DownloadStatus::failed;
  };
  // Confirms the premise. If the list had already caught up, the test could not tell stored rows
  // from listed ones.
  ASSERT_EQ(listed(startedElsewhere), DownloadStatus::paused);

  const core::UpdateInstallWorkPause paused = awaitTask(handoff().pauseWorkForMandatoryInstall());
  EXPECT_EQ(paused.downloadIds, (QSet<qint64>{shown, startedElsewhere}));
  EXPECT_EQ(statusOf(shown), DownloadStatus::paused);
  EXPECT_EQ(statusOf(startedElsewhere), DownloadStatus::paused) << "a running transfer the list did not show";
  EXPECT_EQ(statusOf(postStartedElsewhere), DownloadStatus::downloading) << "a one-shot browser request cannot be sent again";
  // The one still downloading is the one-shot post.
  EXPECT_EQ(downloadingCount(), 1);
}

TEST_F(UpdateInstallHandoffTest, ResumingBringsBackWhatIsStillPausedDropsTheRestAndRemovesTheKey) {
  const qint64 paused = row(DownloadStatus::paused);
  const qint64 deleted = row(DownloadStatus::paused);
  const qint64 runningAgain = row(DownloadStatus::downloading);
  const qint64 finished = row(DownloadStatus::completed);
  // The journal names four downloads in different states: still paused, deleted, already running
  // and completed. Only the first is owed a resume.
  storeJournal(QStringLiteral(R"({"execution_ids":["run-1"],"download_ids":[%1,%2,%3,%4]})")
                   .arg(paused)
                   .arg(deleted)
                   .arg(runningAgain)
                   .arg(finished));
  execWatched(QStringLiteral("DELETE FROM downloads WHERE id = ?1"), database::sqlArgs(deleted));
  createNotifier();
  ASSERT_TRUE(settle());

  awaitTask(handoff().resumeWorkPausedForUpdate());
  // The whole hash is compared, so a resume of one of the other three would add a key and fail
  // here.
  EXPECT_EQ(counting_->resumes, (QHash<qint64, int>{{paused, 1}}));
  EXPECT_NE(statusOf(paused), DownloadStatus::paused);
  EXPECT_EQ(executions_->intents.value(QStringLiteral("run-1")), QStringLiteral("run"));
  // Nothing is still owed, so the key itself is removed and no empty record is left behind.
  EXPECT_FALSE(storedJournal().has_value());
  EXPECT_FALSE(preferencesFile().contains("app_update_install_paused_work_tarnu_v1"));
}

TEST_F(UpdateInstallHandoffTest, ADamagedJournalResumesItsValidIdsOnceEach) {
  const qint64 first = row(DownloadStatus::paused);
  const qint64 second = row(DownloadStatus::paused);
  // resumed is the exact set of resumes expected, with the count for each id.
  struct Case {
    const char* name;
    QString text;
    QHash<qint64, int> resumed;
  };
  // 100,000 ids, each twice, most of them of no download at all.
  QString huge = QStringLiteral(R"({"execution_ids":[7,"run-1",null],"download_ids":[)");
  // Both placeholders take the same id, giving 1,1,2,2 and so on. The trailing comma is completed
  // by the two mistyped entries appended next, so the text is valid JSON.
  for (int id = 1; id <= 100000; ++id) huge += QStringLiteral("%1,%1,").arg(id);
  huge += QStringLiteral(R"("x",2.5]})");
  // With rows 1 and 2 the mistyped case reads ["1", 2, 2.5]: the string and the fraction are
  // dropped and only 2 is resumed. A string where the execution list belongs does not spoil the
  // downloads. The first two texts yield no ids at all.
  const QList<Case> cases{
      {"not JSON", QStringLiteral(R"({"download_ids": [%1)").arg(first), {}},
      {"an array", QStringLiteral("[%1, %2]").arg(first).arg(second), {}},
      {"mistyped entries", QStringLiteral(R"({"execution_ids": "run-1", "download_ids": ["%1", %2, %2.5]})").arg(first).arg(second),
       {{second, 1}}},
      {"a hundred thousand ids", huge, {{first, 1}, {second, 1}}},
  };
  createNotifier();
  ASSERT_TRUE(settle());
  for (const Case& c : cases) {
    // Each journal as a fresh run finds it.
    execWatched(QStringLiteral("UPDATE downloads SET status = 'paused'"));
    // A new hand-off for each case, so nothing one remembers about earlier resumes carries over,
    // and the counts start from zero.
    handoff_.reset();
    counting_->resumes.clear();
    storeJournal(c.text);
    awaitTask(handoff().resumeWorkPausedForUpdate());
    EXPECT_EQ(counting_->resumes, c.resumed) << c.name;
    // Removal of the key is required only where something was resumed; the unreadable texts are
    // left out of this check.
    if (!c.resumed.isEmpty()) EXPECT_FALSE(storedJournal().has_value()) << c.name;
  }
}

TEST_F(UpdateInstallHandoffTest, ResumesAskedForTogetherResumeEachDownloadOnce) {
  const qint64 first = row(DownloadStatus::paused);
  const qint64 second = row(DownloadStatus::paused);
  storeJournal(QStringLiteral(R"({"execution_ids":[],"download_ids":[%1,%2]})").arg(first).arg(second));
  createNotifier();
  ASSERT_TRUE(settle());
  core::UpdateInstallWorkPause again;
  // Overlaps the journal on purpose: first is asked for by both calls, second only by the journal.
  again.downloadIds = {first};
  // The start-up resume and a failed install's resume at once.
  QCoro::Task<void> startup = handoff().resumeWorkPausedForUpdate();
  // Started before the first task is awaited. QCoro tasks run at once up to their first
  // suspension, so the two resumes can overlap.
  QCoro::Task<void> afterFailedInstall = handoff().resumeRecordedWork(again);
  awaitTask(std::move(startup));
  awaitTask(std::move(afterFailedInstall));
  // Work may still be finishing when both tasks return; the counts are final only once the
  // hand-off says it is no longer resuming.
  ASSERT_TRUE(pumpUntilTrue([&] { return !handoff().isResuming(); }));
  EXPECT_EQ(counting_->resumes, (QHash<qint64, int>{{first, 1}, {second, 1}}));
  EXPECT_FALSE(storedJournal().has_value());
}

TEST_F(UpdateInstallHandoffTest, AnExecutionThatCannotRunAgainStaysOwedAcrossARestart) {
  const qint64 paused = row(DownloadStatus::paused);
  executions_->refuseRun = {QStringLiteral("run-locked")};
  storeJournal(QStringLiteral(R"({"execution_ids":["run-locked","run-ok"],"download_ids":[%1]})").arg(paused));
  createNotifier();
  ASSERT_TRUE(settle());
  awaitTask(handoff().resumeWorkPausedForUpdate());
  // run-ok and the download were brought back and left the record; the refused execution is
  // written back alone, so the key stays.
  EXPECT_EQ(storedJournal(), QStringLiteral(R"({"execution_ids":["run-locked"],"download_ids":[]})"));
  EXPECT_EQ(executions_->intents.value(QStringLiteral("run-ok")), QStringLiteral("run"));

  // The next run reads the same record from the file.
  preferences::PreferenceStore::Options options;
  // A second store on the same file has none of the first one's memory, so it sees what a
  // restarted app would see.
  options.filePath = preferences_->filePath();
  const std::shared_ptr<preferences::PreferenceStore> reopened =
      awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  EXPECT_EQ(core::UpdateInstallWorkPause::decode(
                reopened->getString(QStringLiteral("app_update_install_paused_work_tarnu_v1")).dataOrThrow()),
            (core::UpdateInstallWorkPause{{QStringLiteral("run-locked")}, {}}));
}

TEST_F(UpdateInstallHandoffTest, AJournalTheDiskRefusesIsReportedAsNotWritten) {
  core::UpdateInstallWorkPause record;
  record.downloadIds = {4};
  *diskFull_ = true;
  // The writer returns false, and that has to reach the caller: an install must not count on a
  // record that is not on disk.
  EXPECT_FALSE(awaitTask(handoff().writePauseJournal(record)));
  EXPECT_FALSE(preferencesFile().contains("app_update_install_paused_work_tarnu_v1"));
  *diskFull_ = false;
  EXPECT_TRUE(awaitTask(handoff().writePauseJournal(record)));
  // An empty record removes the key, and that still counts as a successful write.
  EXPECT_TRUE(awaitTask(handoff().writePauseJournal({})));
  EXPECT_FALSE(storedJournal().has_value());
}

TEST_F(UpdateInstallHandoffTest, ARestartIsOfferedOverRunningWorkOnlyForAMandatoryUpdateThatLosesNothing) {
  struct Case {
    const char* name;
    bool mandatory;
    core::ActiveWorkActivity activity;
    bool allowed;
  };
  // The activity's numbers run executions, downloads, conversions and downloads that cannot be
  // paused. The last also appears among the downloads, so {0, 1, 0, 1} is one running download
  // that would be lost. A mandatory update may interrupt what can be paused and brought back; an
  // optional one waits for idle.
  const QList<Case> cases{
      {"idle, optional", false, {}, true},
      {"a download, optional", false, {0, 1, 0, 0}, false},
      {"an execution, optional", false, {1, 0, 0, 0}, false},
      {"a pausable download, mandatory", true, {0, 1, 0, 0}, true},
      {"an execution, mandatory", true, {1, 0, 0, 0}, true},
      {"a conversion, mandatory", true, {0, 0, 1, 0}, false},
      {"an unpausable download, mandatory", true, {0, 1, 0, 1}, false},
  };
  for (const Case& c : cases) {
    offerReadyUpdate(c.mandatory);
    EXPECT_EQ(handoff().restartAllowedFor(c.activity), c.allowed) << c.name;
  }
}

TEST_F(UpdateInstallHandoffTest, AnOptionalUpdateWaitsForTheRunningDownloadThenIsOfferedOnce) {
  const qint64 running = row(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());
  offerReadyUpdate(false);
  awaitTask(handoff().refreshUpdateReadySurfaces());
  EXPECT_EQ(trayActions_.last(), std::make_pair(false, true)) << "the item shows, disabled";
  EXPECT_EQ(shows_, 0);

  // With the row finished, the next refresh measures no running work and may enable the item.
  finish(running);
  awaitTask(handoff().refreshUpdateReadySurfaces());
  EXPECT_EQ(trayActions_.last(), std::make_pair(true, true));
  EXPECT_EQ(shows_, 1);
  // The marker joins brand word, version, checksum and kind. It is stored once the notification
  // has been shown, and a refresh that builds the same marker stays silent.
  EXPECT_EQ(preferences_->getString(handoff().notificationMarkerKey()).dataOrThrow(),
            QStringLiteral("tarnu|2.0|") + readyChecksum_ + QStringLiteral("|optional"));
  awaitTask(handoff().refreshUpdateReadySurfaces());
  EXPECT_EQ(shows_, 1) << "the same ready update is announced once";

  // The offer turns mandatory: a new marker, announced again.
  offers_.setAnswer(core::UpdateCheckResponse{true, true, QStringLiteral("2.0"), readyChecksum_});
  // Only the last part of the marker changes, from optional to mandatory, which is enough to
  // announce the update again.
  awaitTask(handoff().refreshUpdateReadySurfaces());
  EXPECT_EQ(shows_, 2);

  // Withdrawn: the item goes and the notification with it.
  offers_.setAnswer(std::nullopt);
  awaitTask(handoff().refreshUpdateReadySurfaces());
  EXPECT_EQ(trayActions_.last(), std::make_pair(false, false));
  EXPECT_FALSE(notificationShown_);
}

TEST_F(UpdateInstallHandoffTest, TwoRefreshesBackToBackShowOneNotification) {
  createNotifier();
  ASSERT_TRUE(settle());
  offerReadyUpdate(true);
  // An explicit idle activity is passed to both refreshes, and they start before either is
  // awaited. The first is still inside the 20 ms notification delay when the second begins.
  QCoro::Task<void> first = handoff().refreshUpdateReadySurfaces(core::ActiveWorkActivity{});
  QCoro::Task<void> second = handoff().refreshUpdateReadySurfaces(core::ActiveWorkActivity{});
  awaitTask(std::move(first));
  awaitTask(std::move(second));
  // The marker follows the notification, so its presence shows that the sequence has run through.
  ASSERT_TRUE(pumpUntilTrue([&] { return preferences_->getString(handoff().notificationMarkerKey()).dataOrThrow().has_value(); }));
  EXPECT_EQ(shows_, 1);
  EXPECT_TRUE(notificationShown_);
  // Two refreshes must advance the generation at least twice; further steps are allowed.
  EXPECT_GE(handoff().updateSurfaceGeneration(), 2);
}

TEST_F(UpdateInstallHandoffTest, TheNotificationsButtonsOpenTheOfferAndRestartThroughTheInstaller) {
  const qint64 running = row(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());
  offerReadyUpdate(false);
  finish(running);
  awaitTask(handoff().refreshUpdateReadySurfaces());
  // showNotification stored these two callbacks; calling them stands for pressing the
  // notification's buttons.
  ASSERT_TRUE(notificationOpen_ && notificationRestart_);
  notificationOpen_();
  // The window is shown by a coroutine before the dialog opens, so the dialog is awaited and the
  // window count checked after it.
  ASSERT_TRUE(pumpUntilTrue([&] { return dialogs_ == 1; }));
  EXPECT_EQ(windowShows_, 1);

  // Work started meanwhile: the restart only corrects the offer.
  const qint64 another = row(DownloadStatus::downloading);
  static_cast<void>(another);
  // The restart measures the work again at the moment it is pressed. The row inserted above is
  // found, so the installer is not called and the tray item goes back to disabled.
  awaitTask(notificationRestart_());
  EXPECT_EQ(installs_, 0);
  EXPECT_EQ(trayActions_.last(), std::make_pair(false, true));

  execWatched(QStringLiteral("UPDATE downloads SET status = 'completed'"));
  awaitTask(notificationRestart_());
  EXPECT_EQ(installs_, 0) << "installed without the window's admission";
  // The hook supplies the install lease from the gate. With no hook set, the previous press ended
  // without reaching the installer even though no work was running.
  updates_->setHooks(
      this, [this]() -> QCoro::Task<core::ProcessAdmissionLeasePtr> { co_return gate_->tryAcquireInstall(); }, {});
  awaitTask(notificationRestart_());
  // The same press now goes through, and the count of 1 shows that the two earlier attempts never
  // reached the installer.
  EXPECT_EQ(installs_, 1);
}

}  // namespace
}  // namespace app::shell
