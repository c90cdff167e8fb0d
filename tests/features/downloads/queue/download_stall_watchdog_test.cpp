/*
 * Drives the stall watchdog by hand and checks when a download counts as stalled, when it has
 * recovered and what is reported. Each tick takes samples and compares their markers with the
 * stored ones; ten unchanged ticks in a row make a stall. Two things are kept apart per download:
 * the watch, which decides what is shown, and the attempt, which remembers the longest unchanged
 * run and whether a stall was reported. Ending a watch can therefore leave the attempt in place
 * for takeMaxStallMs. The last tests cover the sampling functions that turn download rows into
 * markers.
 */
#include "features/downloads/public/queue/download_stall_watchdog.h"

#include "features/downloads/public/domain/retry_download_plan.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::downloads {
namespace {

using std::chrono::milliseconds;

// Timers made by the watchdog, driven by hand.
struct StallWatchdogTestTimers {
  // Counts timers created, so a second activation that wrongly made another one would show.
  int made = 0;
  int cancelled = 0;
  milliseconds interval{0};
  std::function<void()> tick;
};

// Does not fire by itself; a test calls the stored tick. It shares ownership of the log, so
// cancelling still has somewhere to count even if the fixture has moved on to a new log.
class StallWatchdogTestTimer final : public StallTimer {
public:
  explicit StallWatchdogTestTimer(std::shared_ptr<StallWatchdogTestTimers> timers) : timers_(std::move(timers)) {}
  void cancel() override {
    // Only the first cancel is counted, so the number means timers stopped and not calls made.
    if (!active_) return;
    active_ = false;
    ++timers_->cancelled;
  }
  bool isActive() const override { return active_; }

private:
  std::shared_ptr<StallWatchdogTestTimers> timers_;
  bool active_ = true;
};

// The parameters put speed before total, while the marker takes total before speed. The swap lets
// a test vary the speed and leave the total at its default.
StallTransferMarker stallTestSnapshot(qint64 id, qint64 downloaded, qint64 speed = 100,
                                                  qint64 total = 1000) {
  return StallTransferMarker{id, downloaded, total, speed};
}

StallSample stallTestSample(qint64 id, StallMarker marker, StallPhase phase = StallPhase::download,
                            const QString& key = {}) {
  StallSample sample;
  sample.downloadId = id;
  // The key names the attempt, not just the download. Samples of one id share a key such as 1:1000
  // unless a test passes another to begin a new attempt.
  sample.downloadKey = key.isEmpty() ? QStringLiteral("%1:1000").arg(id) : key;
  sample.phase = phase;
  sample.marker = std::move(marker);
  sample.qualityBucket = QStringLiteral("1080");
  return sample;
}

class DownloadStallWatchdogTest : public ::testing::Test {
protected:
  // Builds a new watchdog and timer log, but does not clear the recorded reports, the samples or
  // the clock. A test that calls this again has to reset those it compares.
  void SetUp() override {
    timers_ = std::make_shared<StallWatchdogTestTimers>();
    // The factory holds its own pointer to this log, so a later SetUp that replaces timers_ does
    // not redirect an older watchdog.
    std::shared_ptr<StallWatchdogTestTimers> timers = timers_;
    watchdog_ = std::make_unique<DownloadStallWatchdog>(
        [timers](milliseconds interval, std::function<void()> callback) -> std::unique_ptr<StallTimer> {
          ++timers->made;
          timers->interval = interval;
          timers->tick = std::move(callback);
          return std::make_unique<StallWatchdogTestTimer>(timers);
        },
        [this] { return now_; });
    QObject::connect(watchdog_.get(), &DownloadStallWatchdog::stallsChanged, [this] { ++publications_; });
    // The recovery listener comes first and the stall listener second. Both have the same type, so
    // swapping them would compile.
    watchdog_->attach([this](const StallReport& report) { recovered_.append(report); },
                      [this](const StallReport& report) { stalled_.append(report); },
                      [this]() -> QList<StallSample> {
                        if (samplerThrows_) throw std::runtime_error("sampler broke");
                        return samples_;
                      });
  }

  // Calls runTick directly, so stalls can be built up without activating the watchdog or making a
  // timer.
  void ticks(int count) {
    for (int i = 0; i < count; ++i) watchdog_->runTick();
  }
  // One storing tick and ten equal ones: the first stall.
  void stallOne(qint64 id = 1) {
    // Replaces the whole sample list, so a download watched before loses its watch at the first of
    // these ticks.
    samples_ = {stallTestSample(id, stallTestSnapshot(id, 10))};
    ticks(11);
  }

  std::shared_ptr<StallWatchdogTestTimers> timers_;
  std::unique_ptr<DownloadStallWatchdog> watchdog_;
  QList<StallSample> samples_;
  bool samplerThrows_ = false;
  QList<StallReport> stalled_;
  QList<StallReport> recovered_;
  int publications_ = 0;
  // Moves only when a test moves it. Stall lengths come from counting ticks of 30 s, so they grow
  // although this clock stands still; it matters for the spacing of rechecks.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(DownloadStallWatchdogTest, TenEqualTicksAfterTheStoringTickPublishOneStallAndReportItOnce) {
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 10))};
  // The first tick has nothing to compare with and only stores the marker, so ten ticks give a
  // count of nine.
  ticks(10);
  EXPECT_TRUE(watchdog_->stalls().isEmpty()) << "nine equal ticks are no stall yet";
  ticks(1);
  ASSERT_EQ(watchdog_->stalls().size(), 1);
  const DownloadStall stall = watchdog_->stalls().first();
  EXPECT_EQ(stall.ticks, 10);
  EXPECT_EQ(stall.minutes(), 5);
  EXPECT_EQ(stall.phase, StallPhase::download);
  ASSERT_EQ(stalled_.size(), 1);
  // Ten equal ticks of 30000 ms make 300000 ms, the five minutes shown above.
  EXPECT_EQ(stalled_.first(), (StallReport{QStringLiteral("1:1000"), StallPhase::download, 300000, QStringLiteral("1080")}));

  // A lasting stall has to be published again at each tick so its displayed length keeps up, while
  // listeners hear of it once.
  const int before = publications_;
  ticks(1);
  EXPECT_EQ(watchdog_->stallOf(1)->ticks, 11) << "a lasting stall is republished with its ticks";
  EXPECT_EQ(publications_, before + 1);
  EXPECT_EQ(stalled_.size(), 1) << "nothing new is reported";
  // Taking the figure also closes the attempt. As its stall had been reported and not yet
  // recovered, the recovery goes out here with the length reached by now, 330000 ms and not the
  // 300000 ms first reported.
  EXPECT_EQ(watchdog_->takeMaxStallMs(1), 11 * 30000);
  ASSERT_EQ(recovered_.size(), 1) << "an attempt that ends stalled owes its recovery";
  EXPECT_EQ(recovered_.first().stalledMs, 11 * 30000) << "the stalled time grew while the stall lasted";
  EXPECT_FALSE(recovered_.first().qualityBucket.has_value());
}

TEST_F(DownloadStallWatchdogTest, AChangedMarkerRecoversOnceAndALaterStallOfTheAttemptIsNotReportedAgain) {
  stallOne();
  // A change of speed alone is progress.
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 10, 101))};
  ticks(1);
  EXPECT_TRUE(watchdog_->stalls().isEmpty());
  ASSERT_EQ(recovered_.size(), 1);
  EXPECT_EQ(recovered_.first().phase, StallPhase::download);
  // The tick that saw the change already stored the new marker, so ten more are enough here, not
  // eleven.
  ticks(10);
  EXPECT_EQ(watchdog_->stallOf(1)->ticks, 10) << "the same attempt can show as stalled again";
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 11, 101))};
  ticks(1);
  // Reports go out once per attempt. The second stall was shown but not reported, so its end
  // brings no second recovery either.
  EXPECT_EQ(stalled_.size(), 1);
  EXPECT_EQ(recovered_.size(), 1);

  // A new attempt key starts over.
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 11, 101), StallPhase::download, QStringLiteral("1:2000"))};
  // Eleven again: the new key discards the old watch, so the unchanged marker is stored afresh by
  // the first tick.
  ticks(11);
  EXPECT_EQ(stalled_.size(), 2);
  EXPECT_EQ(stalled_.last().downloadKey, QStringLiteral("1:2000"));
}

TEST_F(DownloadStallWatchdogTest, KeepWaitingHidesTheStallUntilTheMarkerMovesAndStopsAgain) {
  stallOne();
  const int before = publications_;
  // Hiding a stall is a visible change, so it is published at once and does not wait for the next
  // tick.
  watchdog_->keepWaiting(1);
  EXPECT_TRUE(watchdog_->stalls().isEmpty());
  EXPECT_EQ(publications_, before + 1);
  ticks(5);
  EXPECT_TRUE(watchdog_->stalls().isEmpty()) << "still the same stall, kept waiting";
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 20))};
  // The moved marker ends the kept wait. One storing tick and nine equal ones stay below the
  // threshold, and the tick after them shows the stall.
  ticks(10);
  EXPECT_TRUE(watchdog_->stalls().isEmpty());
  ticks(1);
  EXPECT_EQ(watchdog_->stallOf(1)->ticks, 10);
}

// How a watched transfer's end is read: completion or the output step is a recovery; a pause,
// failure, cancellation, queueing or removal is not.
TEST_F(DownloadStallWatchdogTest, ATransferStallEndsWithARecoveryOnlyWhenTheTransferGotThrough) {
  const struct {
    std::optional<DownloadStatus> next;
    bool recovery;
  } cases[] = {
      {DownloadStatus::completed, true},   {DownloadStatus::merging, true}, {DownloadStatus::postProcessing, true},
      {DownloadStatus::paused, false},     {DownloadStatus::failed, false}, {DownloadStatus::cancelled, false},
      {DownloadStatus::queued, false},     {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Each case needs an unused watchdog, since a stall is reported once per attempt. The two
    // lists are cleared by hand because SetUp leaves them alone.
    SetUp();
    stalled_.clear();
    recovered_.clear();
    stallOne();
    QHash<qint64, DownloadStatus> statuses{{1, DownloadStatus::downloading}};
    // The first sync tells the watchdog that the row is downloading and must not end the watch;
    // only the status after it decides between a recovery and a silent end.
    watchdog_->syncStatuses(statuses);
    EXPECT_EQ(watchdog_->stalls().size(), 1) << "still downloading";
    statuses.clear();
    // Without a next status the map stays empty, which is how a removed download looks to the
    // watchdog.
    if (c.next) statuses.insert(1, *c.next);
    watchdog_->syncStatuses(statuses);
    EXPECT_TRUE(watchdog_->stalls().isEmpty()) << (c.next ? name(*c.next) : QStringLiteral("removed")).toStdString();
    EXPECT_EQ(recovered_.size(), c.recovery ? 1 : 0)
        << (c.next ? name(*c.next) : QStringLiteral("removed")).toStdString();
  }
}

TEST_F(DownloadStallWatchdogTest, APhaseChangeRecoversAReportedStallAndStartsANewWatch) {
  stallOne();
  const QDateTime reportAt = QDateTime::fromMSecsSinceEpoch(5000, Qt::UTC);
  // An encode is judged by the time of the encoder's last report, so its marker is a date and not
  // a byte count.
  samples_ = {stallTestSample(1, reportAt, StallPhase::encode)};
  // The change of phase ends the download watch with its recovery, and the same tick stores the
  // first encode marker. The ten ticks after it make a full stall.
  ticks(1);
  ASSERT_EQ(recovered_.size(), 1);
  EXPECT_EQ(recovered_.first().phase, StallPhase::download);
  ticks(10);
  ASSERT_EQ(watchdog_->stallOf(1)->ticks, 10) << "the encode watch counted from 0";
  EXPECT_EQ(watchdog_->stallOf(1)->phase, StallPhase::encode);
  EXPECT_EQ(stalled_.size(), 1) << "one stall report per attempt, whatever the phase";
  // Converting belongs to the encode phase, so the watch goes on. Completion then ends it without
  // a report, because no stall of this phase was reported.
  watchdog_->syncStatuses({{1, DownloadStatus::converting}});
  EXPECT_EQ(watchdog_->stalls().size(), 1);
  watchdog_->syncStatuses({{1, DownloadStatus::completed}});
  EXPECT_TRUE(watchdog_->stalls().isEmpty()) << "an encode watch ends without a report";
  EXPECT_EQ(recovered_.size(), 1);
}

TEST_F(DownloadStallWatchdogTest, TakeMaxStallMsGivesTheLongestUnchangedRunOfTheAttempt) {
  EXPECT_EQ(watchdog_->takeMaxStallMs(7), 0) << "no job";
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 10))};
  // One storing tick and four equal ones are 4 x 30000 = 120000 ms. The three ticks at the next
  // marker add a run of only 60000 ms, so the first run remains the longest.
  ticks(5);
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 20))};
  ticks(3);
  EXPECT_EQ(watchdog_->takeMaxStallMs(1), 120000);
  // Taking removes the attempt, so a second request is answered as for an unknown download.
  EXPECT_EQ(watchdog_->takeMaxStallMs(1), 0) << "taken once";
  EXPECT_TRUE(recovered_.isEmpty()) << "nothing was reported, so nothing recovers";
}

TEST_F(DownloadStallWatchdogTest, TheTimerRunsOnlyWhileActiveAndDeactivationKeepsTheAttempts) {
  EXPECT_FALSE(watchdog_->isActive());
  watchdog_->setActive(true);
  // Activating twice must not leave two timers ticking, which would double the pace at which
  // stalls are counted.
  watchdog_->setActive(true);
  EXPECT_EQ(timers_->made, 1);
  EXPECT_EQ(timers_->interval, milliseconds(30000));
  EXPECT_TRUE(stalled_.isEmpty() && watchdog_->stalls().isEmpty()) << "no tick at once";
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 10))};
  // Goes through the callback given to the timer, which shows that the timer is really wired to
  // the tick.
  for (int i = 0; i < 11; ++i) timers_->tick();
  ASSERT_EQ(watchdog_->stalls().size(), 1);

  const int before = publications_;
  // Stops the timer, drops the watches and publishes the emptied list once. The attempts stay, so
  // the 300000 ms can still be taken below.
  watchdog_->setActive(false);
  EXPECT_EQ(timers_->cancelled, 1);
  EXPECT_FALSE(watchdog_->isActive());
  EXPECT_TRUE(watchdog_->stalls().isEmpty());
  EXPECT_EQ(publications_, before + 1);
  watchdog_->setActive(false);
  EXPECT_EQ(publications_, before + 1) << "nothing left to publish";
  EXPECT_EQ(watchdog_->takeMaxStallMs(1), 300000) << "the job outlived its watch";
  // A cancelled timer is not revived; activating again asks the factory for a new one.
  watchdog_->setActive(true);
  EXPECT_EQ(timers_->made, 2);
}

TEST_F(DownloadStallWatchdogTest, UnsampledOrUnlistedDownloadsLoseTheirWatch) {
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 10)), stallTestSample(2, stallTestSnapshot(2, 10))};
  ticks(11);
  ASSERT_EQ(watchdog_->stalls().size(), 2);
  EXPECT_EQ(watchdog_->stalls().at(0).downloadId, 1) << "watch order";
  // A download missing from the samples loses its watch at the next tick, without waiting for any
  // status.
  samples_ = {stallTestSample(2, stallTestSnapshot(2, 10))};
  ticks(1);
  ASSERT_EQ(watchdog_->stalls().size(), 1);
  // An empty set keeps nothing. Unlike a missing sample this removes the attempt as well, so no
  // longest run is left and no recovery is owed.
  watchdog_->retainOnly({});
  EXPECT_TRUE(watchdog_->stalls().isEmpty());
  EXPECT_EQ(watchdog_->takeMaxStallMs(2), 0) << "retainOnly drops the jobs too";
  EXPECT_TRUE(recovered_.isEmpty());
}

TEST_F(DownloadStallWatchdogTest, EndWindowKeepsTheAttemptAndForgetDropsItSilently) {
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 10)), stallTestSample(2, stallTestSnapshot(2, 10))};
  ticks(11);
  ASSERT_EQ(watchdog_->stalls().size(), 2);
  // endWindow ends the watch alone, so the attempt still has its 300000 ms and owes the recovery
  // that takeMaxStallMs sends. forget removes both, and nothing is reported for that download.
  watchdog_->endWindow(1);
  EXPECT_FALSE(watchdog_->stallOf(1).has_value());
  watchdog_->forget(2);
  EXPECT_TRUE(watchdog_->stalls().isEmpty());
  EXPECT_EQ(watchdog_->takeMaxStallMs(1), 300000);
  EXPECT_EQ(watchdog_->takeMaxStallMs(2), 0);
  EXPECT_EQ(recovered_.size(), 1) << "only the ended window's attempt owed a recovery";
}

TEST_F(DownloadStallWatchdogTest, RechecksRunOnlyWhileAStallShowsAndAtMostEveryHalfSecond) {
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 10))};
  ticks(1);
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 20))};
  // With no stall shown this must not take a sample. Had it stored the marker at 20, the first of
  // the ten ticks below would have counted as a change and the count would end at nine.
  watchdog_->recheckVisible();
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 10))};
  ticks(10);
  ASSERT_EQ(watchdog_->stallOf(1)->ticks, 10) << "no stall was shown, so the recheck took no marker";

  // The stall is visible; a recheck 499 ms after one that changed nothing is skipped.
  watchdog_->recheckVisible();
  EXPECT_EQ(watchdog_->stalls().size(), 1);
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 30))};
  // The skipped recheck at 499 ms must not restart the interval; otherwise the one a millisecond
  // later would be skipped too.
  now_ += milliseconds(499);
  watchdog_->recheckVisible();
  EXPECT_EQ(watchdog_->stalls().size(), 1);
  now_ += milliseconds(1);
  watchdog_->recheckVisible();
  EXPECT_TRUE(watchdog_->stalls().isEmpty()) << "a recheck at exactly 500 ms runs";
  EXPECT_EQ(recovered_.size(), 1);
}

TEST_F(DownloadStallWatchdogTest, FailingSamplersAndListenersChangeNothing) {
  stallOne();
  samplerThrows_ = true;
  // When sampling fails the tick is dropped: the count neither grows past ten nor is the watch
  // removed, as it would be for an empty list.
  ticks(3);
  EXPECT_EQ(watchdog_->stallOf(1)->ticks, 10);
  // Moves past the half-second spacing, so the recheck is not skipped on that ground and does meet
  // the throwing sampler.
  now_ += milliseconds(600);
  watchdog_->recheckVisible();
  EXPECT_EQ(watchdog_->stalls().size(), 1);
  samplerThrows_ = false;

  // Attaching again replaces all three callbacks on the same watchdog. Both listeners throw now,
  // and the new stall must still reach its ten ticks.
  watchdog_->attach([](const StallReport&) { throw std::runtime_error("listener broke"); },
                    [](const StallReport&) { throw std::runtime_error("listener broke"); },
                    [this] { return samples_; });
  stallOne(2);
  EXPECT_EQ(watchdog_->stallOf(2)->ticks, 10) << "a throwing listener does not stop the tick";
}

TEST_F(DownloadStallWatchdogTest, NothingHappensOnceDisposedOrAfterDetach) {
  watchdog_->setActive(true);
  // Detaching also deactivates. A later tick finds no samples, even though samples_ holds a
  // download.
  watchdog_->detach();
  EXPECT_FALSE(watchdog_->isActive());
  samples_ = {stallTestSample(1, stallTestSnapshot(1, 10))};
  ticks(11);
  EXPECT_TRUE(watchdog_->stalls().isEmpty()) << "the detached sampler is empty";

  // Disposing is final, unlike detaching: activating makes no further timer, so the count stays at
  // one, and a sampler attached afterwards is not used.
  watchdog_->dispose();
  watchdog_->setActive(true);
  EXPECT_EQ(timers_->made, 1);
  watchdog_->attach({}, {}, [this] { return samples_; });
  ticks(11);
  EXPECT_TRUE(watchdog_->stalls().isEmpty());
  EXPECT_EQ(watchdog_->takeMaxStallMs(1), 0);
}

// ---- sampling ----

DownloadEntity stallTestRow(qint64 id, DownloadStatus status) {
  DownloadEntity row;
  row.id = id;
  row.status = status;
  row.engine = DownloadEngine::ytdlp;
  row.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
  row.downloadedBytes = 100;
  row.totalBytes = 1000;
  row.speed = 10;
  return row;
}

TEST(StallSamplingTest, OnlyTransfersAndEncodesThatCanStillProgressAreSampled) {
  QList<DownloadEntity> rows;
  rows.append(stallTestRow(1, DownloadStatus::downloading));
  DownloadEntity complete = stallTestRow(2, DownloadStatus::downloading);
  // Every byte has arrived, so an unchanged count is no longer a sign of a stall and the row is
  // left out.
  complete.downloadedBytes = 1000;
  rows.append(complete);
  DownloadEntity unknownSize = stallTestRow(3, DownloadStatus::downloading);
  // A total of 0 means the size is unknown. Such a row must not pass for complete, so it is
  // sampled.
  unknownSize.totalBytes = 0;
  rows.append(unknownSize);
  DownloadEntity live = stallTestRow(4, DownloadStatus::downloading);
  RetryDownloadPlan livePlan;
  // Live streams are left out, whether marked live here or recorded from their start as in the row
  // below. Both marks are read from the stored plan.
  livePlan.isLiveStream = true;
  live.executionPlanJson = livePlan.toJsonString();
  rows.append(live);
  DownloadEntity fromStart = stallTestRow(5, DownloadStatus::downloading);
  RetryDownloadPlan fromStartPlan;
  fromStartPlan.liveFromStart = true;
  fromStart.executionPlanJson = fromStartPlan.toJsonString();
  rows.append(fromStart);
  rows.append(stallTestRow(6, DownloadStatus::downloading));   // waiting for a slot
  rows.append(stallTestRow(7, DownloadStatus::downloading));   // under a recovery
  rows.append(stallTestRow(8, DownloadStatus::merging));       // encoder at 50 %
  rows.append(stallTestRow(9, DownloadStatus::converting));    // waiting for an output permit
  rows.append(stallTestRow(10, DownloadStatus::remuxing));     // no encoder report
  rows.append(stallTestRow(11, DownloadStatus::postProcessing));  // encoder at 99 %
  rows.append(stallTestRow(12, DownloadStatus::paused));
  rows.append(stallTestRow(13, DownloadStatus::queued));

  const QDateTime reportAt = QDateTime::fromMSecsSinceEpoch(42, Qt::UTC);
  StallSamplingInputs inputs;
  inputs.waitingForSlotIds = {6};
  inputs.recoveringIds = {7};
  inputs.waitingForOutputIds = {9};
  // Row 9 has a progress report as well, so its absence from the result can only come from waiting
  // for an output permit. Row 11 is left out because 99 % is treated as practically done.
  inputs.encodeProgressOf = [reportAt](qint64 id) -> std::optional<std::pair<QDateTime, double>> {
    if (id == 8 || id == 9) return std::pair<QDateTime, double>{reportAt, 0.5};
    if (id == 11) return std::pair<QDateTime, double>{reportAt, 0.99};
    return std::nullopt;
  };
  // Only row 1 has a live reading. Row 3 falls back to its stored values, 100 bytes, total 0 and
  // speed 10.
  inputs.snapshotOf = [](qint64 id) -> std::optional<StallTransferMarker> {
    if (id == 1) return StallTransferMarker{1, 500, 1000, 77};
    return std::nullopt;
  };

  const QList<StallSample> samples = stallSamplesFor(rows, inputs);
  QList<qint64> ids;
  for (const StallSample& sample : samples) ids.append(sample.downloadId);
  // The samples keep the order of the rows.
  EXPECT_EQ(ids, (QList<qint64>{1, 3, 8}));
  ASSERT_EQ(samples.size(), 3);
  EXPECT_EQ(samples.at(0).marker, StallMarker(StallTransferMarker{1, 500, 1000, 77}))
      << "the live reading wins over the stored row";
  // The key joins the id and the creation time in microseconds: 1700000000123 ms becomes
  // 1700000000123000.
  EXPECT_EQ(samples.at(0).downloadKey, QStringLiteral("1:1700000000123000"));
  EXPECT_EQ(samples.at(1).marker, StallMarker(StallTransferMarker{3, 100, 0, 10}));
  EXPECT_EQ(samples.at(2).phase, StallPhase::encode);
  EXPECT_EQ(samples.at(2).marker, StallMarker(reportAt));
}

// An audio word wins over a height, so opus 1080p is audio. In 1920x1080 the height is what
// counts, and the frame rate in 1440p60 is ignored. A label with neither an audio word nor a size,
// such as Best, gets no bucket.
TEST(StallSamplingTest, QualityBuckets) {
  const struct {
    std::optional<QString> label;
    std::optional<QString> bucket;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {QStringLiteral("Best"), std::nullopt},
      {QStringLiteral("Audio only"), QStringLiteral("audio")},
      {QStringLiteral("320k MP3"), QStringLiteral("audio")},
      {QStringLiteral("opus 1080p"), QStringLiteral("audio")},
      {QStringLiteral("4K"), QStringLiteral("2160+")},
      {QStringLiteral("4320p"), QStringLiteral("2160+")},
      {QStringLiteral("1440p60"), QStringLiteral("1440")},
      {QStringLiteral("1920x1080"), QStringLiteral("1080")},
      {QStringLiteral("720p"), QStringLiteral("<=720")},
      {QStringLiteral("144p"), QStringLiteral("<=720")},
  };
  for (const auto& c : cases) {
    DownloadEntity row = stallTestRow(1, DownloadStatus::downloading);
    row.qualityLabel = c.label;
    EXPECT_EQ(stallQualityBucket(row), c.bucket) << c.label.value_or(QStringLiteral("(none)")).toStdString();
  }
}

}  // namespace
}  // namespace app::downloads
