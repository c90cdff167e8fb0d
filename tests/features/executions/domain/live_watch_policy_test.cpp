// The live watch's pure parts: the cadence table, the stable bucket, the backoff, the probe's
// reading of analyses and failures, the permit pool's order and the preparation queue.

#include "core/process/process_work_admission_gate.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/executions/data/live_metadata_probe.h"
#include "features/executions/domain/live_watch_cadence_policy.h"
#include "features/executions/public/domain/source_preparation_coordinator.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

namespace app::executions {
namespace {

using app::testing::awaitTask;
using std::chrono::seconds;
using Kind = LiveProbeObservationKind;

// All waits in this file are measured from this fixed moment, so no expectation depends on when
// the test runs.
const QDateTime kNow(QDate(2026, 6, 17), QTime(12, 0), Qt::LocalTime);

// Gives the wait in seconds from kNow, or -1 when the decision sets no next probe. The -1 keeps a
// decision that ends or admits the watch apart from a real wait, because the waits expected here
// are positive.
qint64 waitOf(const LiveWatchDecision& decision) {
  return decision.nextProbeAt ? kNow.secsTo(*decision.nextProbeAt) : -1;
}

// Both numbers are seconds. startIn counts from kNow, so a negative value means an announced start
// already in the past, and leaving it out means no start was announced, which is not the same as
// 0.
LiveProbeObservation seen(Kind kind, std::optional<qint64> startIn = std::nullopt,
                          std::optional<qint64> retryAfter = std::nullopt) {
  LiveProbeObservation observation;
  observation.kind = kind;
  if (startIn) observation.scheduledStart = kNow.addSecs(*startIn);
  if (retryAfter) observation.retryAfter = seconds(*retryAfter);
  return observation;
}

TEST(LiveWatchCadencePolicyTest, BucketsCadencesAndBackoffFollowTheTables) {
  EXPECT_EQ(LiveWatchCadencePolicy::stableBucket(QString()), 8);
  EXPECT_EQ(LiveWatchCadencePolicy::stableBucket(QStringLiteral("abc")), 15);
  // The grace is 30 seconds plus the key's bucket: for "abc" that is 30 + 15 = 45. The bucket
  // spreads different keys over slightly different moments while one key keeps the same offset.
  EXPECT_EQ(kNow.secsTo(LiveWatchCadencePolicy::startupGraceRetryAt(QStringLiteral("abc"), kNow)), 45);
  const QString key = QStringLiteral("abc");
  // The pairs sit on both sides of each limit, and the upper limits are inclusive. Up to 900
  // seconds ahead the wait is 30 + 15 = 45, up to 7200 it is ten minutes, up to 86400 an hour, and
  // beyond that six hours. A start 30 seconds in the past goes back to the shortest wait.
  const std::vector<std::pair<qint64, qint64>> scheduled{
      {900, 45}, {901, 600}, {7200, 600}, {7201, 3600}, {86400, 3600}, {2 * 86400, 21600}, {-30, 45}};
  for (const auto& [until, wait] : scheduled) {
    EXPECT_EQ(waitOf(LiveWatchCadencePolicy::decide({}, key, 0, kNow, seen(Kind::isUpcoming, until), 1, {})), wait)
        << until;
  }
  // The backoff starts at one minute and doubles with each failure: the fifth gives 2^4 = 16
  // minutes and the ninth 2^8 = 256. The tenth would be 512 and is cut to 360, and 25 failures
  // still give 360, so a large count must not overflow on the way to the cap.
  for (const auto& [failures, minutes] : std::vector<std::pair<int, qint64>>{{1, 1}, {5, 16}, {9, 256}, {10, 360}, {25, 360}}) {
    EXPECT_EQ(LiveWatchCadencePolicy::failureBackoff(failures, std::nullopt), seconds(minutes * 60)) << failures;
  }
  // The server's hint is honoured only between two bounds. With one failure the backoff of 60
  // seconds is the floor, so a hint of 30 becomes 60, and 36000 is cut to the six-hour cap of
  // 21600. 7200 lies between them and is kept.
  for (const auto& [retry, wait] : std::vector<std::pair<qint64, qint64>>{{7200, 7200}, {36000, 21600}, {30, 60}}) {
    EXPECT_EQ(waitOf(LiveWatchCadencePolicy::decide({}, key, 1, kNow, seen(Kind::rateLimited, {}, retry), 0, {})), wait);
  }
}

TEST(LiveWatchCadencePolicyTest, DecisionsAndDeadlines) {
  const QString key = QStringLiteral("k");
  // One deadline lies a second back and one falls exactly on now. The cases below expect both to
  // count as expired, so the comparison has to include equality.
  const std::optional<QDateTime> passed = kNow.addSecs(-1);
  const std::optional<QDateTime> atNow = kNow;
  // Material that can be fetched wins over the deadline: a finished stream is admitted even though
  // the watch window has passed.
  EXPECT_EQ(LiveWatchCadencePolicy::decide({}, key, 0, kNow, seen(Kind::wasLive), 0, passed), LiveWatchDecision::admit());
  EXPECT_EQ(LiveWatchCadencePolicy::decide({}, key, 0, kNow, seen(Kind::isLive), 0, {}), LiveWatchDecision::admit());
  EXPECT_EQ(LiveWatchCadencePolicy::decide({}, key, 0, kNow, seen(Kind::authenticationRequired), 0, {}).reasonCode,
            QStringLiteral("authentication_required"));
  EXPECT_EQ(LiveWatchCadencePolicy::decide({}, key, 0, kNow, seen(Kind::unavailable), 0, {}).reasonCode,
            QStringLiteral("source_unavailable"));
  // The first argument is the archive deadline, separate from the watch deadline at the end.
  // Reaching it exactly means the archive is missed, while one second left, as in the check below,
  // still gives another look in 300 seconds.
  EXPECT_EQ(LiveWatchCadencePolicy::decide(atNow, key, 0, kNow, seen(Kind::postLive), 0, {}),
            LiveWatchDecision::missedWith(QStringLiteral("archive_window_expired")));
  EXPECT_EQ(waitOf(LiveWatchCadencePolicy::decide(kNow.addSecs(1), key, 0, kNow, seen(Kind::postLive), 0, {})), 300);
  // Without an announced start: 15 minutes for the first three unchanged looks, then an hour.
  for (const auto& [unchanged, wait] : std::vector<std::pair<int, qint64>>{{1, 900}, {3, 900}, {4, 3600}}) {
    EXPECT_EQ(waitOf(LiveWatchCadencePolicy::decide({}, key, 0, kNow, seen(Kind::notLive), unchanged, {})), wait);
  }
  // The watch window ends every look that does not admit once no announced start lies ahead; a
  // premiere announced for after the window is waited for until it starts. -1: the window ends it.
  struct Case {
    LiveProbeObservation observation;
    std::optional<QDateTime> deadline;
    qint64 wait;
  };
  // Computed from the bucket rather than written as a number, so the table tests the rule of 30
  // seconds plus offset and not the hash of this key.
  const qint64 bucketWait = 30 + LiveWatchCadencePolicy::stableBucket(key);
  // A start counts as ahead only when it is later than now: notLive with an offset of 0 ends the
  // watch, while an offset of 30 keeps it going. The distance to the start still picks the cadence
  // after the window has passed, so 3600 seconds ahead gives 600. In the last row the start is
  // past but the window has one second left, so the short wait applies.
  const std::vector<Case> cases{
      {seen(Kind::isUpcoming), atNow, -1},
      {seen(Kind::isUpcoming, -600), atNow, -1},
      {seen(Kind::notLive, 0), passed, -1},
      {seen(Kind::transientFailure), atNow, -1},
      {seen(Kind::notLive, 30), atNow, bucketWait},
      {seen(Kind::isUpcoming, 3 * 86400), passed, 21600},
      {seen(Kind::isUpcoming, 3600), kNow.addDays(-10), 600},
      {seen(Kind::isUpcoming, -600), kNow.addSecs(1), bucketWait},
  };
  for (const Case& c : cases) {
    const LiveWatchDecision decision = LiveWatchCadencePolicy::decide({}, key, 1, kNow, c.observation, 0, c.deadline);
    const std::string label = storedName(c.observation.kind).toStdString() + " start in " +
                              std::to_string(c.observation.scheduledStart ? kNow.secsTo(*c.observation.scheduledStart) : -1);
    if (c.wait < 0) {
      EXPECT_EQ(decision, LiveWatchDecision::attention(QStringLiteral("watch_window_expired"))) << label;
    } else {
      EXPECT_EQ(waitOf(decision), c.wait) << label;
    }
  }
}

TEST(YtDlpLiveMetadataProbeTest, AnalysesAndFailuresBecomeObservations) {
  // A missing id or status stays distinct from an empty or blank one, since the rows below test
  // both forms.
  const auto info = [](std::optional<QString> id, std::optional<QString> status, bool live = false,
                       std::optional<QString> availability = std::nullopt) {
    downloads::VideoInfo video;
    video.mediaId = std::move(id);
    video.liveStatus = std::move(status);
    video.isLive = live;
    video.availability = std::move(availability);
    return video;
  };
  const QString me = QStringLiteral("vid1");
  // The id is checked before the status: another, missing or blank id gives unavailable even when
  // the status says live. The status is read without regard to case or outer spaces, and the
  // isLive flag counts when no status is given. Availability overrides a live status, as the last
  // two rows show.
  const std::vector<std::pair<downloads::VideoInfo, Kind>> cases{
      {info(QStringLiteral("other"), QStringLiteral("is_live")), Kind::unavailable},
      {info(std::nullopt, QStringLiteral("is_live")), Kind::unavailable},
      {info(QStringLiteral(" "), QStringLiteral("is_live")), Kind::unavailable},
      {info(me, QStringLiteral("  IS_Live ")), Kind::isLive},
      {info(me, std::nullopt, true), Kind::isLive},
      {info(me, std::nullopt), Kind::notLive},
      {info(me, QStringLiteral("is_upcoming")), Kind::isUpcoming},
      {info(me, QStringLiteral("post_live")), Kind::postLive},
      {info(me, QStringLiteral("was_live")), Kind::wasLive},
      {info(me, QStringLiteral("is_live"), true, QStringLiteral("Needs_Auth")), Kind::authenticationRequired},
      {info(me, QStringLiteral("is_live"), true, QStringLiteral("removed")), Kind::unavailable},
  };
  for (const auto& [video, kind] : cases) {
    EXPECT_EQ(YtDlpLiveMetadataProbe::observe(video, me).kind, kind) << video.liveStatus.value_or("-").toStdString();
  }

  // Wraps the error the way the probe expects to find it. The plain exception tested further down
  // is no yt-dlp failure at all and must still become a transient one, so that an unknown error
  // leads to a retry rather than ending the watch.
  const auto failure = [](engines::YtDlpErrorType type, QVariantMap details = {}) -> core::ExceptionPtr {
    return std::make_shared<const engines::YtDlpFailure>(engines::YtDlpException{type, QStringLiteral("x"), details});
  };
  using T = engines::YtDlpErrorType;
  EXPECT_EQ(YtDlpLiveMetadataProbe::observeFailure(failure(T::ageRestricted)).kind, Kind::authenticationRequired);
  EXPECT_EQ(YtDlpLiveMetadataProbe::observeFailure(failure(T::geoRestricted)).kind, Kind::unavailable);
  EXPECT_EQ(YtDlpLiveMetadataProbe::observeFailure(failure(T::timeout)).kind, Kind::transientFailure);
  EXPECT_EQ(YtDlpLiveMetadataProbe::observeFailure(std::make_shared<const core::PlainException>(QStringLiteral("x"))).kind,
            Kind::transientFailure);
  const LiveProbeObservation wall =
      YtDlpLiveMetadataProbe::observeFailure(failure(T::botWall, {{QStringLiteral("retry_after"), QStringLiteral("120")}}));
  EXPECT_EQ(wall.kind, Kind::rateLimited);
  EXPECT_EQ(wall.retryAfter, seconds(120));
  // A value that cannot be used does not end the search: 0 under one key leaves the 90.4 under the
  // other, which becomes 90 whole seconds, and the text "12.5" gives way to the plain 7. Words,
  // negative values and 1e300, which no second count can hold, give no hint. 2^40 must survive, so
  // the value may not pass through 32 bits.
  const std::vector<std::pair<QVariantMap, std::optional<seconds>>> retries{
      {{{QStringLiteral("retryAfterSeconds"), 0}, {QStringLiteral("retry_after"), 90.4}}, seconds(90)},
      {{{QStringLiteral("retryAfter"), QStringLiteral("soon")}}, std::nullopt},
      {{{QStringLiteral("retryAfter"), -5}}, std::nullopt},
      {{{QStringLiteral("retryAfter"), 1e300}}, std::nullopt},
      {{{QStringLiteral("retry_after_seconds"), QStringLiteral("12.5")}, {QStringLiteral("retry_after"), 7}}, seconds(7)},
      {{{QStringLiteral("retryAfterSeconds"), qint64(1) << 40}}, seconds(qint64(1) << 40)},
  };
  for (const auto& [details, expected] : retries) EXPECT_EQ(YtDlpLiveMetadataProbe::retryAfterOf(details), expected);
}

// ---- permits and the preparation queue ----

QCoro::Task<void> holdPermit(work::SourcePreparationPermitPool& pool, int index, QList<int>& order, int hold) {
  // The permit is a local of the coroutine, so it stays taken across the timer and is given back
  // when the coroutine ends. The index is appended only after the grant, which makes the list a
  // record of the serving order.
  work::SourcePreparationPermitPool::Permit permit = co_await pool.acquire();
  order.append(index);
  if (hold > 0) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(hold);
    co_await timer;
  }
}

TEST(SourcePreparationPermitPoolTest, ServesAThousandWaitersInArrivalOrder) {
  work::SourcePreparationPermitPool pool(2);
  QList<int> order;
  std::vector<QCoro::Task<void>> tasks;
  // The first two tasks keep their permits for 20 ms, so the other 998 have to queue. With no
  // hold, each task would finish inside its own call and the queue order would go untested.
  for (int at = 0; at < 1000; ++at) tasks.push_back(holdPermit(pool, at, order, at < 2 ? 20 : 0));
  EXPECT_EQ(pool.inUse(), 2);
  EXPECT_EQ(pool.waiting(), 998);
  ASSERT_TRUE(app::testing::runUntil([&] { return order.size() == 1000; }, seconds(30)));
  QList<int> expected;
  for (int at = 0; at < 1000; ++at) expected.append(at);
  EXPECT_EQ(order, expected);
  // The list is full as soon as the last index is appended, which can be before the last permit is
  // back, so the loop runs a little longer before the count is checked.
  app::testing::runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(pool.inUse(), 0);
}

QCoro::Task<SourcePreparationStepOutcome> scriptedStep(QMap<QString, QList<SourcePreparationStepOutcome>>* script,
                                                       QStringList* log, int* running, int* peak, QString id) {
  // Counting up before the timer and down after it makes overlapping steps visible, and peak keeps
  // the highest overlap. The id is taken by value so that the coroutine owns it while suspended.
  ++*running;
  *peak = std::max(*peak, *running);
  log->append(id);
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(5);
  co_await timer;
  --*running;
  // Thrown after the counter went down, so a failing step does not distort the overlap count.
  if (id == QLatin1String("boom")) throw std::runtime_error("step failed");
  // Looked up only after the wait, because another step may insert into the map meanwhile. An id
  // without a script gets an empty list and so reports drained on its first step.
  QList<SourcePreparationStepOutcome>& left = (*script)[id];
  co_return left.isEmpty() ? SourcePreparationStepOutcome::drained : left.takeFirst();
}

TEST(SourcePreparationCoordinatorTest, StepsTakeTurnsTwoAtATimeAndReruns) {
  using O = SourcePreparationStepOutcome;
  QMap<QString, QList<O>> script{{QStringLiteral("a"), {O::moreWork, O::moreWork}},
                                 {QStringLiteral("b"), {O::moreWork, O::moreWork}},
                                 {QStringLiteral("c"), {O::moreWork, O::moreWork}}};
  QStringList log;
  QStringList errors;
  int running = 0;
  int peak = 0;
  core::ProcessWorkAdmissionGate gate;
  int recoveries = 0;
  auto pool = std::make_shared<work::SourcePreparationPermitPool>(2);
  // Declared after everything its callbacks refer to, so it is destroyed before them.
  SourcePreparationCoordinator coordinator(
      [&errors](const QString& label, const QString&) { errors.append(label); }, pool,
      [&](QString id) { return scriptedStep(&script, &log, &running, &peak, std::move(id)); },
      [&recoveries]() -> QCoro::Task<QStringList> {
        ++recoveries;
        co_return QStringList{QStringLiteral("r")};
      },
      &gate);
  // Repeated notices for "a" must not earn extra turns, and the empty and blank ids must start no
  // step.
  for (const char* id : {"a", "a", "a", "b", "c", "", " "}) coordinator.notify(QString::fromLatin1(id));
  awaitTask(coordinator.whenIdle());
  EXPECT_EQ(peak, 2);
  // Each id runs three times: two scripted moreWork results and then drained. An id with more work
  // goes to the back of the queue, which gives abcabcabc and not aaabbbccc.
  EXPECT_EQ(log.join(QString()), QStringLiteral("abcabcabc"));
  EXPECT_TRUE(coordinator.isIdle());

  // Notified while it runs: once more even though the step drained; a failure is reported once.
  log.clear();
  coordinator.notify(QStringLiteral("d"));
  coordinator.notify(QStringLiteral("d"));
  coordinator.notify(QStringLiteral("boom"));
  awaitTask(coordinator.whenIdle());
  // The second run of "d" takes its place behind "boom", which was already waiting.
  EXPECT_EQ(log, (QStringList{QStringLiteral("d"), QStringLiteral("boom"), QStringLiteral("d")}));
  EXPECT_EQ(errors, QStringList{QStringLiteral("boom")});
  // The step that threw must have given its permit back too, or the pool would shrink with every
  // failure.
  EXPECT_EQ(pool->inUse(), 0);

  // The gate closing and opening again brings one recovery; a change that keeps it open none.
  gate.setUpdateRequired(true);
  gate.setUpdateRequired(false);
  gate.setOutputCapacity(3);
  // The id returned by the recovery is run like a notified one, so seeing "r" in the log proves
  // the whole path. The extra 30 ms then give an unwanted second recovery time to show up in the
  // count.
  ASSERT_TRUE(app::testing::runUntil([&] { return log.contains(QStringLiteral("r")); }, seconds(5)));
  app::testing::runFor(std::chrono::milliseconds(30));
  EXPECT_EQ(recoveries, 1);

  // After dispose a notice is dropped and whenIdle still completes, so a caller waiting during
  // shutdown does not hang.
  coordinator.dispose();
  coordinator.notify(QStringLiteral("late"));
  EXPECT_TRUE(coordinator.isIdle());
  awaitTask(coordinator.whenIdle());
}

}  // namespace
}  // namespace app::executions
