/*
 * Checks which queued downloads are started, what holds or refuses a start, and when the published
 * list changes. A test prepares rows and fixture state, builds the notifier, lets it settle, then
 * acts through the queue or by writing to the table. Starts end in a recorded call, so started_
 * gives their order and the row's status gives their effect. Waiting for a condition proves that
 * something happens; draining pending work comes before a check that nothing more did. Settings,
 * gate, circuit and vault state are shared with the running notifier, so changing them in mid-test
 * is part of several cases.
 */
#include "features/downloads/public/queue/downloads_notifier.h"

#include "core/l10n/localization_layer.h"
#include "core/process/process_work_admission_gate.h"
#include "downloads_notifier_test_support.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/queue/retry_plan_builder.h"
#include "features/media_output/public/run/download_thumbnail_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace app::downloads {
namespace {

// Priority decides first, then a set queue position, then the newer row. Here that gives high
// (priority 1), positioned (priority 0, position 7), newest (300), oldest (100) and low (priority
// -1), although low has the highest time of all, 900. With three slots the first three start.
TEST_F(DownloadsNotifierTest, StartsQueuedRowsUpToTheLimitInDispatchOrder) {
  const qint64 oldest = queuedRow(0, std::nullopt, 100);
  const qint64 newest = queuedRow(0, std::nullopt, 300);
  const qint64 positioned = queuedRow(0, 7, 50);
  const qint64 high = queuedRow(1, std::nullopt, 10);
  const qint64 low = queuedRow(-1, std::nullopt, 900);
  createNotifier();
  ASSERT_TRUE(pumpUntilTrue([this] { return downloadingCount() == 3; }));
  // Three rows are running already; draining gives a wrong fourth start the chance to show before
  // the order is compared.
  drain();
  EXPECT_EQ(started_, (QList<qint64>{high, positioned, newest}));
  EXPECT_EQ(statusOf(oldest), DownloadStatus::queued);
  EXPECT_EQ(statusOf(low), DownloadStatus::queued);

  // Raising the limit starts more at once; a slot freed by a finished row is taken by the next.
  const settings::SettingsState before = settings_;
  settings_.maxConcurrentDownloads = 4;
  // The notifier is given the old and the new settings, which is why a copy was taken before the
  // limit was changed.
  notifier_->settingsChanged(before, settings_);
  ASSERT_TRUE(pumpUntilTrue([this] { return downloadingCount() == 4; }));
  EXPECT_EQ(started_.last(), oldest);
  finish(high);
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(low) == DownloadStatus::downloading; }));
  drain();
  // Four were running, one finished and low took its place, so the count is four again. The starts
  // add up to 3 + 1 + 1 = 5.
  EXPECT_EQ(downloadingCount(), 4);
  EXPECT_EQ(started_.size(), 5) << "no row is started twice";
}

// Counts thumbnail attempts through the folder callback, which stands at the head of each attempt.
// The count must follow the row's change to completed, not the number of times the list is read.
TEST_F(DownloadsNotifierTest, AThumbnailThatCannotBeMadeIsAskedForOnceAFinishNotOnEveryWrite) {
  int attempts = 0;
  const QString folder = tempDir().filePath(QStringLiteral("thumbnails"));
  adjust_ = [&attempts, folder](DownloadsNotifier::Dependencies& deps) {
    deps.followUp.thumbnails = std::make_shared<media_output::DownloadThumbnailService>(
        [&attempts, folder]() -> QCoro::Task<QString> {
          // Counting here also catches attempts that go on to find no picture.
          ++attempts;
          co_return folder;
        },
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        [](qint64, std::optional<QString>) -> QCoro::Task<void> { co_return; });
  };
  settings_.autoStartDownloads = false;
  // A finished video whose file is gone and which names no picture: nothing can make its thumbnail.
  const qint64 finished = insertRow(DownloadStatus::completed);
  const qint64 other = insertRow(DownloadStatus::paused);
  createNotifier();
  ASSERT_TRUE(settle());
  // Asked when first seen finished, and by the start-up pass over the first rows.
  ASSERT_TRUE(pumpUntilTrue([&attempts] { return attempts >= 1; }));
  drain();
  // Start-up may ask more than once, so later counts are compared with this figure and not with a
  // fixed one.
  const int atStart = attempts;

  // Writes of another row (its title, as metadata arriving writes it) read the whole list again;
  // the finished row is not asked for again.
  for (int round = 1; round <= 4; ++round) {
    execWatched(QStringLiteral("UPDATE downloads SET title = ?1 WHERE id = ?2"),
                database::sqlArgs(QStringLiteral("Title %1").arg(round), other));
    drain();
  }
  EXPECT_EQ(attempts, atStart);

  // Finished again after a retry: asked once more.
  execWatched(QStringLiteral("UPDATE downloads SET status = 'failed' WHERE id = ?1"), database::sqlArgs(finished));
  // The list has to see the row as failed first. If both writes were read together, the row would
  // look completed before and after, and no new finish would be noticed.
  drain();
  finish(finished);
  ASSERT_TRUE(pumpUntilTrue([&] { return attempts == atStart + 1; }));
  drain();
  EXPECT_EQ(attempts, atStart + 1);
}

TEST_F(DownloadsNotifierTest, AutoStartOffLeavesRowsUnlessRequested) {
  settings_.autoStartDownloads = false;
  const qint64 waiting = queuedRow();
  const qint64 requested = queuedRow();
  createNotifier();
  ASSERT_TRUE(settle());
  drain();
  EXPECT_TRUE(started_.isEmpty());

  // An explicit request starts its row although auto-start is off, and leaves the other queued row
  // alone.
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(requested)), StartNowOutcome::accepted);
  EXPECT_EQ(statusOf(requested), DownloadStatus::downloading);
  EXPECT_EQ(statusOf(waiting), DownloadStatus::queued);

  const settings::SettingsState before = settings_;
  settings_.autoStartDownloads = true;
  // Turning auto-start on is enough to start the waiting row; no further request is made for it.
  notifier_->settingsChanged(before, settings_);
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(waiting) == DownloadStatus::downloading; }));
}

TEST_F(DownloadsNotifierTest, StartNowAnswers) {
  settings_.maxConcurrentDownloads = 1;
  settings_.autoStartDownloads = false;
  const qint64 running = queuedRow(0, std::nullopt, 1000, DownloadStatus::downloading);
  const qint64 done = queuedRow(0, std::nullopt, 1000, DownloadStatus::completed);
  const qint64 queued = queuedRow();
  createNotifier();
  ASSERT_TRUE(settle());

  // A completed row has nothing left to start, so the request is answered as accepted and the row
  // stays as it is.
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(done)), StartNowOutcome::accepted);
  EXPECT_EQ(statusOf(done), DownloadStatus::completed);
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(queued)), StartNowOutcome::waitingForSlot);
  // The request is remembered. With auto-start off, that is what lets the row start later without
  // being asked for again.
  EXPECT_TRUE(notifier_->queue().starts().isRequested(queued));
  EXPECT_EQ(statusOf(queued), DownloadStatus::queued);

  finish(running);
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(queued) == DownloadStatus::downloading; }))
      << "a waiting request starts once a slot frees";

  // While an update is required the request is refused with the held-for-update text.
  const qint64 held = queuedRow();
  // Frees the only slot, so the refusals below come from the gate and not from the limit.
  finish(queued);
  ASSERT_TRUE(settle());
  gate_->setUpdateRequired(true);
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(held)), StartNowOutcome::refused);
  EXPECT_EQ(notifier_->state().error, l10n::translate(QStringLiteral("downloads.startHeldForUpdate")));
  // The second argument keeps the request although it is refused. Auto-start is off, so opening
  // the gate would not by itself start the row.
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(held, true)), StartNowOutcome::refused)
      << "retained, still refused";
  drain();
  EXPECT_EQ(statusOf(held), DownloadStatus::queued);
  gate_->setUpdateRequired(false);
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(held) == DownloadStatus::downloading; }))
      << "the retained request starts when the gate reopens";
}

// Two explicit requests compete for one slot. Which of them wins is left open; only the number of
// starts is checked.
TEST_F(DownloadsNotifierTest, QueuePassAndStartNowRacingForTheLastSlotStartOne) {
  settings_.maxConcurrentDownloads = 1;
  settings_.autoStartDownloads = false;
  const qint64 a = queuedRow(0, std::nullopt, 100);
  const qint64 b = queuedRow(0, std::nullopt, 200);
  createNotifier();
  ASSERT_TRUE(settle());
  auto race = [&]() -> QCoro::Task<bool> {
    // A QCoro task begins to run when it is called, not when it is awaited. Both requests are
    // therefore under way before the first co_await, and the check for a free slot has to hold
    // while they overlap.
    auto first = notifier_->queue().startNow(a);
    auto second = notifier_->queue().startNow(b);
    co_await std::move(first);
    co_await std::move(second);
    co_return true;
  };
  testing::awaitTask(race());
  drain();
  EXPECT_EQ(downloadingCount(), 1);
  EXPECT_EQ(started_.size(), 1);
}

TEST_F(DownloadsNotifierTest, AQueuedStartTheRepositorySkipsLeavesItsSlotToTheNextRow) {
  settings_.maxConcurrentDownloads = 1;
  settings_.autoStartDownloads = false;
  const qint64 cancelled = queuedRow(0, std::nullopt, 100);
  const qint64 next = queuedRow(0, std::nullopt, 200);
  adjust_ = [this, cancelled](DownloadsNotifier::Dependencies& deps) {
    deps.queue.retryQueued =
        [this, cancelled](qint64 id, std::optional<RetryDownloadPlan> plan) -> QCoro::Task<core::Result<RetryStart>> {
      // Recorded before the outcome is known, so started_ also lists the row whose start is then
      // skipped.
      started_.append(id);
      if (id != cancelled) co_return co_await testing::retryStarted(moveToDownloading(id));
      // Cancelled while its start is prepared (the list hears of it only later): the repository's
      // retry finds it so and starts nothing.
      (void)co_await db_->customStatement(QStringLiteral("UPDATE downloads SET status = 'cancelled' WHERE id = ?1"),
                                          database::sqlArgs(id), {});
      co_return co_await repository_->retryDownload(id, false, false, std::move(plan));
    };
  };
  createNotifier();
  ASSERT_TRUE(settle());
  // The pass the start-up kick runs must be over: one still running when auto-start turns on would
  // hand the slot to the other row while the start below is being requested.
  drain();
  // Set without calling settingsChanged(), so the change starts no pass of its own and the pass
  // made for the request below is the one that meets it.
  settings_.autoStartDownloads = true;
  // The answer is accepted although nothing was started: a row cancelled in the meantime needs no
  // refusal.
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(cancelled)), StartNowOutcome::accepted);
  EXPECT_FALSE(notifier_->state().error.has_value()) << "a skipped start is no failure";
  EXPECT_EQ(statusOf(cancelled), DownloadStatus::cancelled);
  // The same pass gives the slot the skipped row never took to the next one.
  EXPECT_EQ(statusOf(next), DownloadStatus::downloading);
  // Both ids appear, in the order they were tried. The first one never held the slot, so the limit
  // of one was kept.
  EXPECT_EQ(started_, (QList<qint64>{cancelled, next}));
}

// Three rows whose stored plan cannot be used: a version that is not supported, text that is not
// JSON, and a one-time request that cannot be repeated. Each has to fail with a message of its own
// cause, without reaching the start function.
TEST_F(DownloadsNotifierTest, UnreadableStoredPlanFailsTheRowAndIsNeverStarted) {
  const qint64 broken = queuedRow();
  exec(QStringLiteral("UPDATE downloads SET execution_plan_json = '{\"version\": 99}' WHERE id = ?1"),
       database::sqlArgs(broken));
  const qint64 garbage = queuedRow();
  exec(QStringLiteral("UPDATE downloads SET execution_plan_json = 'not json' WHERE id = ?1"),
       database::sqlArgs(garbage));
  const qint64 postOnce = queuedRow(0, std::nullopt, 1000, DownloadStatus::queued, QStringLiteral("ytdlp_post_once"));
  createNotifier();
  ASSERT_TRUE(pumpUntilTrue([&] {
    return statusOf(broken) == DownloadStatus::failed && statusOf(garbage) == DownloadStatus::failed &&
           statusOf(postOnce) == DownloadStatus::failed;
  }));
  // Failing the rows is not enough: a start made before the plan was checked would leave its id
  // here.
  EXPECT_TRUE(started_.isEmpty());
  EXPECT_TRUE(column(broken, QStringLiteral("error_message")).contains(QStringLiteral("saved settings can't be read")));
  EXPECT_TRUE(column(postOnce, QStringLiteral("error_message")).contains(QStringLiteral("one-shot browser POST")));
}

TEST_F(DownloadsNotifierTest, ProgressOnlyChangesPublishNothing) {
  settings_.autoStartDownloads = false;
  const qint64 id = queuedRow(0, std::nullopt, 1000, DownloadStatus::downloading);
  // Gives the row a size before the notifier first reads it, so the later write changes progress
  // alone.
  exec(QStringLiteral("UPDATE downloads SET total_bytes = 100 WHERE id = ?1"), database::sqlArgs(id));
  createNotifier();
  ASSERT_TRUE(settle());
  drain();
  // Two signals are watched because progress has its own path: the registry reports it, and the
  // list stays silent so that screens are not rebuilt for each step.
  QSignalSpy published(notifier_.get(), &DownloadsNotifier::changed);
  QSignalSpy progressed(registry_.get(), &DownloadProgressRegistry::changed);
  execWatched(QStringLiteral("UPDATE downloads SET downloaded_bytes = 40, speed = 7 WHERE id = ?1"), database::sqlArgs(id));
  ASSERT_TRUE(pumpUntilTrue([&] { return progressed.count() > 0; }));
  drain();
  // The registry has already reported the write, so it is known to have arrived; a count of zero
  // cannot mean that the test looked too early.
  EXPECT_EQ(published.count(), 0);
  EXPECT_EQ(registry_->snapshotFor(id)->downloadedBytes, 40);

  // A change of status in the same row must come through the list, which shows that the silence
  // above was not a dead connection.
  execWatched(QStringLiteral("UPDATE downloads SET status = 'paused' WHERE id = ?1"), database::sqlArgs(id));
  ASSERT_TRUE(pumpUntilTrue([&] { return published.count() > 0; }));
  EXPECT_EQ(notifier_->state().downloads.front().status, DownloadStatus::paused);
}

// A write that changes nothing in the row (the same status, the same progress, the same title or
// folder) changes no row: the list is not read again and no screen hears of it. A write that
// changes what the screens show still reaches them.
TEST_F(DownloadsNotifierTest, AWriteThatChangesNothingIsNotReadAgainAndAChangeStillReachesTheList) {
  settings_.autoStartDownloads = false;
  // A row in post-processing is not waiting in the queue, so no start can add writes of its own to
  // the counts.
  const qint64 id = queuedRow(0, std::nullopt, 1000, DownloadStatus::postProcessing);
  const std::shared_ptr<DownloadRowRepository> rows = repository_->rows();
  // These three writes store the very values that are written again below. They come before the
  // notifier and the spies, so they are not counted.
  ASSERT_TRUE(testing::awaitTask(rows->updateDownloadProgress(id, 40, 7, 100)).isSuccess());
  ASSERT_TRUE(testing::awaitTask(rows->updateDownloadMetadata(id, QStringLiteral("Clip"))).isSuccess());
  ASSERT_TRUE(testing::awaitTask(rows->updateTempDirPath(id, QStringLiteral("/tmp/work-1"))).isSuccess());
  createNotifier();
  ASSERT_TRUE(settle());
  drain();
  // Watches the database itself. Zero here means that the write was never announced as a change,
  // which is stronger than a list that was read again and found equal.
  QSignalSpy reread(db_.get(), &database::DatabaseBase::tablesChanged);
  QSignalSpy published(notifier_.get(), &DownloadsNotifier::changed);

  const struct {
    const char* what;
    std::function<QCoro::Task<core::Result<void>>()> write;
  } unchanged[] = {
      {"the same status", [&] { return rows->updateDownloadStatus(id, DownloadStatus::postProcessing); }},
      {"the same progress", [&] { return rows->updateDownloadProgress(id, 40, 7, 100); }},
      {"the same title", [&] { return rows->updateDownloadMetadata(id, QStringLiteral("Clip")); }},
      {"the same folder", [&] { return rows->updateTempDirPath(id, QStringLiteral("/tmp/work-1")); }},
  };
  for (const auto& c : unchanged) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testing::awaitTask(c.write()).isSuccess());
    // Lets a late announcement arrive; without it the zeros below would prove little.
    drain();
    EXPECT_EQ(reread.count(), 0);
    EXPECT_EQ(published.count(), 0);
  }

  // The cases run in order on one row. The last needs the one before it to have left the row
  // failed with "gone", so that only the message differs.
  const struct {
    const char* what;
    std::function<QCoro::Task<core::Result<void>>()> write;
    std::function<bool(const DownloadEntity&)> shown;
  } changed[] = {
      {"another title", [&] { return rows->updateDownloadMetadata(id, QStringLiteral("Other")); },
       [](const DownloadEntity& row) { return row.title == QStringLiteral("Other"); }},
      {"another status", [&] { return rows->updateDownloadStatus(id, DownloadStatus::paused); },
       [](const DownloadEntity& row) { return row.status == DownloadStatus::paused; }},
      {"a failure with its message",
       [&] { return rows->updateDownloadStatus(id, DownloadStatus::failed, QStringLiteral("gone")); },
       [](const DownloadEntity& row) { return row.status == DownloadStatus::failed && row.errorMessage; }},
      {"the same status with another message",
       [&] { return rows->updateDownloadStatus(id, DownloadStatus::failed, QStringLiteral("gone again")); },
       [](const DownloadEntity& row) { return row.errorMessage && row.errorMessage->contains(QStringLiteral("again")); }},
  };
  for (const auto& c : changed) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, so a signal from an earlier one cannot satisfy the wait.
    const qsizetype before = published.count();
    ASSERT_TRUE(testing::awaitTask(c.write()).isSuccess());
    ASSERT_TRUE(pumpUntilTrue([&] { return published.count() > before; }));
    ASSERT_EQ(notifier_->state().downloads.size(), 1);
    EXPECT_TRUE(c.shown(notifier_->state().downloads.front()));
  }
}

// Writes of what no screen shows (the working folder of a row under way or completed, the media key
// its plan notes) are neither read again nor published, yet the list the screens and the duplicate
// check read holds them; a failed row's working folder shows (its partial files can be freed), so
// freeing it is published.
TEST_F(DownloadsNotifierTest, WhatNoScreenShowsIsHeldQuietlyAndAFailedRowsWorkingFolderIsPublished) {
  settings_.autoStartDownloads = false;
  const qint64 id = queuedRow(0, std::nullopt, 1000, DownloadStatus::postProcessing);
  RetryDownloadPlan plan;
  // Gives the row a readable stored plan, into which the media key can be noted later.
  plan.socketTimeout = 10;
  exec(QStringLiteral("UPDATE downloads SET execution_plan_json = ?1 WHERE id = ?2"),
       database::sqlArgs(plan.toJsonString(), id));
  const std::shared_ptr<DownloadRowRepository> rows = repository_->rows();
  createNotifier();
  ASSERT_TRUE(settle());
  drain();
  QSignalSpy reread(db_.get(), &database::DatabaseBase::tablesChanged);
  QSignalSpy published(notifier_.get(), &DownloadsNotifier::changed);
  // Returns a copy of the row, so a value taken from it does not move when the list changes.
  const auto listed = [this] { return notifier_->state().downloads.front(); };
  const auto listedKey = [&] {
    // A missing or unreadable plan and a plan without a key all give an empty string, so the
    // comparisons below fail plainly instead of reading an empty optional.
    const std::optional<RetryDownloadPlan> held =
        RetryDownloadPlan::tryFromJsonString(listed().executionPlanJson.value_or(QString()));
    return held ? held->mediaKey.value_or(QString()) : QString();
  };

  ASSERT_TRUE(testing::awaitTask(rows->updateTempDirPath(id, QStringLiteral("/tmp/work-2"))).isSuccess());
  ASSERT_TRUE(testing::awaitTask(rows->recordMediaKey(id, QStringLiteral("generic:clip-7"))).isSuccess());
  drain();
  EXPECT_EQ(reread.count(), 0) << "nobody reads the list again";
  EXPECT_EQ(published.count(), 0) << "no screen is told";
  ASSERT_EQ(notifier_->state().downloads.size(), 1);
  // The list was not read again, so this value can only have been put into the held row directly.
  EXPECT_EQ(listed().tempDirPath, QStringLiteral("/tmp/work-2"));
  EXPECT_EQ(listedKey(), QStringLiteral("generic:clip-7"));

  // A change a screen shows brings the same values from the table.
  ASSERT_TRUE(testing::awaitTask(rows->updateDownloadStatus(id, DownloadStatus::failed, QStringLiteral("diskFull:full")))
                  .isSuccess());
  // This time the row comes from the table. Finding the same folder and key afterwards shows that
  // the quiet changes had been stored as well, not just kept in memory.
  ASSERT_TRUE(pumpUntilTrue([&] { return listed().status == DownloadStatus::failed; }));
  EXPECT_EQ(listed().tempDirPath, QStringLiteral("/tmp/work-2"));
  EXPECT_EQ(listedKey(), QStringLiteral("generic:clip-7"));

  const qsizetype before = published.count();
  // Clears the folder of a row that is now failed. The same method was silent while the row was in
  // post-processing, so the row's status decides whether the change is published.
  ASSERT_TRUE(testing::awaitTask(rows->updateTempDirPath(id, std::nullopt)).isSuccess());
  ASSERT_TRUE(pumpUntilTrue([&] { return published.count() > before; }));
  EXPECT_FALSE(listed().tempDirPath.has_value());
  const core::Result<DownloadEntity> stored = testing::awaitTask(rows->getDownloadById(id));
  ASSERT_TRUE(stored.isSuccess());
  DownloadEntity held = listed();
  // The time of the last update is taken from the stored row, so the comparison covers the
  // remaining fields and does not depend on that time.
  held.updatedAt = stored.dataOrThrow().updatedAt;
  EXPECT_EQ(held, stored.dataOrThrow()) << "the list is the table's row";
}

TEST_F(DownloadsNotifierTest, HoldsStopAutomaticDispatchUntilTheLastEnds) {
  createNotifier();
  ASSERT_TRUE(settle());
  // A count that went below zero would spoil the pairs that follow: from -1, two begins give 1,
  // and the first end would already release the queue while one hold is still open.
  notifier_->queue().holds().end();  // without a begin: nothing
  notifier_->queue().holds().begin();
  notifier_->queue().holds().begin();
  const qint64 id = queuedRow();
  ASSERT_TRUE(settle());
  drain();
  EXPECT_EQ(statusOf(id), DownloadStatus::queued);
  notifier_->queue().holds().end();
  // One of two holds has ended. The drain gives a pass that ran too early the chance to start the
  // row.
  drain();
  EXPECT_EQ(statusOf(id), DownloadStatus::queued);
  notifier_->queue().holds().end();
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(id) == DownloadStatus::downloading; }));

  // A failing held action still ends its hold.
  const qint64 later = queuedRow();
  auto failing = [&]() -> QCoro::Task<bool> {
    try {
      co_await notifier_->withAutomaticDispatchHeld([]() -> QCoro::Task<> {
        throw std::runtime_error("boom");
        // Never reached, but a co_return is what makes the lambda a coroutine, so the exception is
        // thrown inside the task and not at the call.
        co_return;
      });
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  };
  // The exception has to reach the caller as well; a hold that swallowed it would end in the false
  // above.
  EXPECT_TRUE(testing::awaitTask(failing()));
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(later) == DownloadStatus::downloading; }));
}

TEST_F(DownloadsNotifierTest, HalfOpenCircuitLetsOneProbeThroughThenTheRest) {
  circuits_->circuit = CircuitState::halfOpen;
  // Ties the probe to the recorded starts: as soon as one row has been started, the circuit
  // reports its probe as under way.
  circuits_->probeInFlight = [this] { return !started_.isEmpty(); };
  const qint64 a = queuedRow(0, std::nullopt, 300);
  const qint64 b = queuedRow(0, std::nullopt, 200);
  const qint64 c = queuedRow(0, std::nullopt, 100);
  createNotifier();
  // Three slots are free by default, so it is the circuit and not the limit that keeps the other
  // two waiting.
  ASSERT_TRUE(pumpUntilTrue([this] { return downloadingCount() == 1; }));
  drain();
  EXPECT_EQ(started_, QList<qint64>{a}) << "one probe per circuit and pass";

  // The others wait for the probe; the pass runs again by itself once the hold ends.
  circuits_->circuit = CircuitState::closed;
  // Nothing here asks for a pass or writes a row after the circuit closes, so the notifier has to
  // come back on its own timer. That is why this wait is longer than the others.
  ASSERT_TRUE(pumpUntilTrue([this] { return downloadingCount() == 3; }, std::chrono::seconds(15)));
  EXPECT_EQ(statusOf(b), DownloadStatus::downloading);
  EXPECT_EQ(statusOf(c), DownloadStatus::downloading);
}

TEST_F(DownloadsNotifierTest, RefusalsNameTheirCause) {
  settings_.autoStartDownloads = false;
  circuits_->circuit = CircuitState::open;
  // The remaining time has to reach the user: 20 appears in the expected text as the seconds,
  // beside the host that stands for the platform.
  circuits_->remaining = 20;
  const qint64 held = queuedRow();
  createNotifier();
  ASSERT_TRUE(settle());
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(held)), StartNowOutcome::refused);
  EXPECT_EQ(notifier_->state().error,
            l10n::translate(QStringLiteral("downloads.circuitBreakerOpen"),
                            {{QStringLiteral("platform"), QStringLiteral("example.test")},
                             {QStringLiteral("seconds"), QStringLiteral("20")}}));
  // The refusal comes before the start function, so nothing has to be undone.
  EXPECT_TRUE(started_.isEmpty());
}

TEST_F(DownloadsNotifierTest, WifiOnlyWithoutWifiStartsNothing) {
  wifiOnly_ = true;
  const qint64 id = queuedRow();
  createNotifier();
  ASSERT_TRUE(settle());
  drain();
  EXPECT_EQ(statusOf(id), DownloadStatus::queued);
  EXPECT_FALSE(notifier_->state().error) << "a blocked pass shows nothing";
  // The same block that an automatic pass met in silence is explained when the user asks for the
  // row.
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(id)), StartNowOutcome::refused);
  EXPECT_EQ(notifier_->state().error, l10n::translate(QStringLiteral("wifiOnly.notOnWifi")));
  onWifi_ = true;
  // Changing the flag sends no signal, so the test asks for the pass itself.
  notifier_->queue().runPass();
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(id) == DownloadStatus::downloading; }));
}

TEST_F(DownloadsNotifierTest, VaultInboxRowsWaitForTheUnlock) {
  vault_->inbox = tempDir().filePath(QStringLiteral("support/Vault/Inbox"));
  ASSERT_TRUE(QDir().mkpath(vault_->inbox));
  const qint64 id = queuedRow();
  // The save folder is what ties the row to the vault; nothing else about it differs from a plain
  // queued row.
  exec(QStringLiteral("UPDATE downloads SET save_path = ?1 WHERE id = ?2"), database::sqlArgs(vault_->inbox, id));
  createNotifier();
  ASSERT_TRUE(settle());
  drain();
  EXPECT_EQ(statusOf(id), DownloadStatus::queued);
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(id)), StartNowOutcome::refused);
  EXPECT_EQ(notifier_->state().error, l10n::translate(QStringLiteral("downloads.startNeedsVaultUnlock")));
  // The vault is open from here on, but the row stays queued until the notifier is told by a
  // signal whose value differs.
  vault_->unlocked = true;
  notifier_->vaultUnlockSignalChanged(1, 1);
  drain();
  EXPECT_EQ(statusOf(id), DownloadStatus::queued) << "the same value is no change";
  notifier_->vaultUnlockSignalChanged(1, 2);
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(id) == DownloadStatus::downloading; }));
  EXPECT_GT(vault_->touches, 0);
}

// A vault whose state cannot be read keeps its inbox rows queued; the rest of the queue runs.
TEST_F(DownloadsNotifierTest, AVaultCheckThatThrowsHoldsItsRowAndTheQueueGoesOn) {
  vault_->inbox = tempDir().filePath(QStringLiteral("support/Vault/Inbox"));
  ASSERT_TRUE(QDir().mkpath(vault_->inbox));
  // The check throws instead of answering. An unknown state has to count as locked, since a start
  // would write into the inbox.
  vault_->checkFails = true;
  const qint64 inbox = queuedRow();
  exec(QStringLiteral("UPDATE downloads SET save_path = ?1 WHERE id = ?2"), database::sqlArgs(vault_->inbox, inbox));
  const qint64 plain = queuedRow();
  createNotifier();
  // The plain row can start only if the pass survives the exception raised for its neighbour.
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(plain) == DownloadStatus::downloading; }));
  EXPECT_EQ(statusOf(inbox), DownloadStatus::queued);
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(inbox)), StartNowOutcome::refused);
  // The row is neither failed nor lost, so it can still start once the vault can be read.
  EXPECT_EQ(statusOf(inbox), DownloadStatus::queued);
}

TEST_F(DownloadsNotifierTest, ACookieLeaseLivesAsLongAsTheRunThatUsesIt) {
  const QString folder = tempDir().filePath(QStringLiteral("leases"));
  // The folder is made with access for its owner alone, as it will hold cookies. The result is
  // checked because mkdir fails if the folder already exists.
  ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
  leases_ = std::make_shared<CookieLeaseStore>(std::make_shared<NotifierTestSignedInBrowser>(), folder);
  const qint64 id = queuedRow();
  createNotifier();
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(id) == DownloadStatus::downloading; }));
  ASSERT_EQ(plans_.size(), 1);
  // Both steps are optional: a start may carry no plan, and a plan may name no cookie file.
  // Checking them first keeps the next line from reading an empty value.
  ASSERT_TRUE(plans_.front() && plans_.front()->cookiesFile);
  const QString lease = *plans_.front()->cookiesFile;
  // The word struct is needed because a function of the same name exists.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(lease).constData(), &info), 0) << "the lease exists while the run goes on";
  // The mask removes the file type bits and leaves the permissions: 0600 lets only the owner read
  // and write the cookies.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  finish(id);
  // The file is deleted after the finish has been noticed, not within finish(), so the test has to
  // wait for it.
  ASSERT_TRUE(pumpUntilTrue([&] { return !QFileInfo::exists(lease); })) << "and goes with the run";
}

TEST_F(DownloadsNotifierTest, TheSameRowAskedTwiceAtOnceStartsOnce) {
  settings_.autoStartDownloads = false;
  const qint64 id = queuedRow();
  createNotifier();
  ASSERT_TRUE(settle());
  // Both requests are made before either is awaited, so the second arrives while the first may
  // still be preparing its start.
  auto twice = [&]() -> QCoro::Task<bool> {
    auto first = notifier_->queue().startNow(id);
    auto second = notifier_->queue().startNow(id);
    const StartNowOutcome a = co_await std::move(first);
    const StartNowOutcome b = co_await std::move(second);
    // Both callers get accepted, since the row they asked for does start; the second must not be
    // told of an error because it came later.
    co_return a == StartNowOutcome::accepted && b == StartNowOutcome::accepted;
  };
  EXPECT_TRUE(testing::awaitTask(twice()));
  drain();
  EXPECT_EQ(started_, QList<qint64>{id});
}

TEST_F(DownloadsNotifierTest, ARestoredConnectionRequeuesOnceAfterItSettles) {
  settings_.autoStartDownloads = false;
  createNotifier();
  ASSERT_TRUE(settle());
  drain();
  // Start-up has already run passes, so the checks below compare with this count. Auto-start is
  // off and there are no rows, so passes are counted and not starts.
  const int before = notifier_->queue().queuePassCount();
  notifier_->connectivityChanged({QStringLiteral("none")});
  notifier_->connectivityChanged({QStringLiteral("none")});
  drain();
  EXPECT_EQ(notifier_->queue().queuePassCount(), before) << "no real connection";

  settings_.wifiOnlyMode = true;
  // This is a real connection, unlike "none", but the setting changed just above rules it out.
  notifier_->connectivityChanged({QStringLiteral("mobile")});
  drain();
  EXPECT_EQ(notifier_->queue().queuePassCount(), before) << "cellular only in Wi-Fi-only mode";

  notifier_->connectivityChanged({QStringLiteral("wifi")});
  notifier_->connectivityChanged({QStringLiteral("ethernet")});
  notifier_->connectivityChanged({QStringLiteral("ethernet")});
  drain();
  // From "mobile" to "wifi" and on to "ethernet" are two changes, and the repeated "ethernet" is
  // none. They arrive together, so the count grows by one and not by two or three.
  EXPECT_EQ(notifier_->queue().queuePassCount(), before + 1) << "two changes inside the settling time: one requeue";
}

TEST_F(DownloadsNotifierTest, CommandTargetsRereadTheRow) {
  const qint64 paused = queuedRow(0, std::nullopt, 1000, DownloadStatus::paused);
  settings_.autoStartDownloads = false;
  createNotifier();
  // No settling is needed before this call, because the target is read from the table and not from
  // the list.
  const CommandTarget target = testing::awaitTask(notifier_->queue().checks().commandTarget(paused));
  EXPECT_EQ(target.status, DownloadStatus::paused);
  EXPECT_TRUE(target.settled(DownloadStatus::paused));
  // An id far beyond the inserted one stands for a row deleted in the meantime. The answer is a
  // target marked as removed, not an error.
  const CommandTarget gone = testing::awaitTask(notifier_->queue().checks().commandTarget(paused + 1000));
  EXPECT_TRUE(gone.removed);
  EXPECT_EQ(gone.label(), QStringLiteral("removed"));
}

TEST_F(DownloadsNotifierTest, RowsOfAPausedExecutionWaitUnlessAskedFor) {
  // The held row has the higher priority and would go first if the execution did not hold it, so
  // the order of starts cannot hide a missing check.
  const qint64 held = queuedRow(1);
  const qint64 free = queuedRow(0);
  // The session's state still says running while its intent says pause, so the hold has to follow
  // the intent.
  exec(QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                      "default_preset_json, control_intent) VALUES ('run1', 'https://example.test/list', 'List', "
                      "'running', 'all', '{}', 'pause')"));
  // This item links the download to the session; without it the row would be an ordinary one.
  exec(QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state, "
                      "download_id) VALUES ('run1', 'v1', 'https://example.test/v1', 0, 'queued', ?1)"),
       database::sqlArgs(held));
  createNotifier();
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(free) == DownloadStatus::downloading; }));
  drain();
  EXPECT_EQ(statusOf(held), DownloadStatus::queued) << "never picked automatically, whatever its priority";
  // The pause stops automatic picks only, so an explicit request goes through at once.
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(held)), StartNowOutcome::accepted);
  EXPECT_EQ(statusOf(held), DownloadStatus::downloading) << "but started when asked for";
}

TEST_F(DownloadsNotifierTest, TheDaemonDispatchesItsOwnRows) {
  // The higher priority would make this row the first choice if its link to the engine were
  // ignored.
  const qint64 owned = queuedRow(1);
  const qint64 mine = queuedRow(0);
  exec(QStringLiteral("INSERT INTO download_engine_links (download_id, command_id) VALUES (?1, 'cmd-1')"),
       database::sqlArgs(owned));
  createNotifier();
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(mine) == DownloadStatus::downloading; }));
  // Accepted here means that the request needs nothing more from this queue; the row stays queued
  // because its dispatch belongs to the engine.
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(owned)), StartNowOutcome::accepted);
  drain();
  EXPECT_EQ(statusOf(owned), DownloadStatus::queued);
  EXPECT_EQ(started_, QList<qint64>{mine});
}

TEST_F(DownloadsNotifierTest, DisposeStopsEverything) {
  createNotifier();
  ASSERT_TRUE(settle());
  notifier_->dispose();
  // Inserted after disposal with auto-start left on and slots free, so only the disposal can keep
  // the row from starting.
  const qint64 id = queuedRow();
  drain();
  EXPECT_EQ(statusOf(id), DownloadStatus::queued);
  EXPECT_TRUE(started_.isEmpty());
  // The new row is not even listed, so the notifier has stopped following the table as well as
  // starting rows.
  EXPECT_TRUE(notifier_->state().downloads.isEmpty());
}

}  // namespace
}  // namespace app::downloads
