/*
 * Drives BinarySetupTelemetry through setup attempts and checks the events it sends, the phase it
 * keeps and how closing ends. ClockedTelemetry hands it an event sink, a flush and a clock, and
 * the sink writes into a recorder that the test reads back by event name. A test starts an
 * attempt, moves the clock, finishes the attempt and compares whole property maps, so a missing or
 * an extra property fails. The flush limit, unlike the reported durations, runs in real time.
 */
#include "app/setup/binary_setup_telemetry.h"

#include "setup_test_support.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

namespace app::setup {
namespace {

using testing::RecordedEvent;
using testing::TelemetryRecorder;

// Telemetry over a clock the test moves by hand.
struct ClockedTelemetry {
  // The body runs after the member initializers below, so the recorder and the start time already
  // exist when the lambdas capture them. The clock lambda holds this, so an instance must stay
  // where it was built.
  explicit ClockedTelemetry(BinarySetupTelemetry::Flush flush = {}, std::chrono::milliseconds limit = std::chrono::milliseconds(1500)) {
    // An empty flush is replaced by the counting one. With a flush of the test's own,
    // recorder->flushes stays at 0.
    if (!flush) flush = [recorder = recorder] { return testing::countedFlush(recorder); };
    telemetry = std::make_unique<BinarySetupTelemetry>(
        [recorder = recorder](const QString& name, const QMap<QString, QString>& properties) {
          recorder->events.append({name, properties});
        },
        std::move(flush), [this] { return now; }, limit);
  }
  void advance(qint64 ms) { now = now.addMSecs(ms); }

  std::shared_ptr<TelemetryRecorder> recorder = std::make_shared<TelemetryRecorder>();
  // A fixed start makes the reported times exact: they are differences between readings of this
  // clock.
  QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
  std::unique_ptr<BinarySetupTelemetry> telemetry;
};

// On the moved clock the first attempt runs from 0 to 1200 ms and the second from 4200 to 4700 ms.
TEST(BinarySetupTelemetryTest, ShownIsSentOnceAndEveryAttemptReportsItsTimes) {
  ClockedTelemetry t;
  t.telemetry->attemptStarted({QStringLiteral("yt-dlp"), QStringLiteral("deno"), QStringLiteral("ffmpeg")});
  t.advance(1200);
  // The first argument becomes the error property. The second attempt passes nullopt, and its map
  // has no error key at all.
  t.telemetry->attemptFinished(QStringLiteral("networkOffline"), QStringLiteral("failed"));
  t.advance(3000);
  t.telemetry->attemptStarted({QStringLiteral("deno")});
  t.advance(500);
  t.telemetry->attemptFinished(std::nullopt, QStringLiteral("optional_missing"), {QStringLiteral("gallery-dl"), QStringLiteral("deno")});
  // A second report of the same attempt is ignored.
  t.telemetry->attemptFinished(std::nullopt, QStringLiteral("ok"));

  const auto shown = t.recorder->named(QStringLiteral("binary_setup_shown"));
  // The second attempt also names a missing tool, yet no second shown event follows, and the list
  // below is that of the first attempt.
  ASSERT_EQ(shown.size(), 1);
  // The names went in as yt-dlp, deno, ffmpeg and come out sorted and joined by commas.
  EXPECT_EQ(shown[0].properties, (QMap<QString, QString>{{QStringLiteral("missing"), QStringLiteral("deno,ffmpeg,yt-dlp")},
                                                        {QStringLiteral("missing_count"), QStringLiteral("3")}}));
  const auto finished = t.recorder->named(QStringLiteral("binary_setup_finished"));
  ASSERT_EQ(finished.size(), 2);
  EXPECT_EQ(finished[0].properties, (QMap<QString, QString>{{QStringLiteral("outcome"), QStringLiteral("failed")},
                                                           {QStringLiteral("attempt"), QStringLiteral("1")},
                                                           {QStringLiteral("duration_ms"), QStringLiteral("1200")},
                                                           {QStringLiteral("since_shown_ms"), QStringLiteral("1200")},
                                                           {QStringLiteral("error"), QStringLiteral("networkOffline")}}));
  // The duration starts again with each attempt (4700 - 4200 = 500), while since_shown_ms keeps
  // counting from the first one (1200 + 3000 + 500 = 4700). Skipped names are sorted too.
  EXPECT_EQ(finished[1].properties, (QMap<QString, QString>{{QStringLiteral("outcome"), QStringLiteral("optional_missing")},
                                                           {QStringLiteral("attempt"), QStringLiteral("2")},
                                                           {QStringLiteral("duration_ms"), QStringLiteral("500")},
                                                           {QStringLiteral("since_shown_ms"), QStringLiteral("4700")},
                                                           {QStringLiteral("skipped"), QStringLiteral("deno,gallery-dl")}}));
  // The ignored second report said ok, which would have moved the phase to done.
  EXPECT_EQ(t.telemetry->phase(), QStringLiteral("limited"));
  EXPECT_EQ(t.recorder->flushes, 1) << "only the shown event flushes on its own";
}

TEST(BinarySetupTelemetryTest, ThePhaseFollowsTheOutcome) {
  const std::pair<const char*, const char*> cases[] = {
      {"failed", "failed"}, {"incomplete", "failed"}, {"optional_missing", "limited"}, {"ok", "done"}};
  for (const auto& [outcome, phase] : cases) {
    // A new instance for each case keeps the phase of the previous outcome from passing for this
    // one.
    ClockedTelemetry t;
    t.telemetry->attemptStarted({QStringLiteral("ffmpeg")});
    t.telemetry->attemptFinished(std::nullopt, QString::fromLatin1(outcome));
    EXPECT_EQ(t.telemetry->phase(), QString::fromLatin1(phase)) << outcome;
  }
}

TEST(BinarySetupTelemetryTest, ClosedReportsOnlyAfterSetupWasShown) {
  ClockedTelemetry t;
  app::testing::awaitTask(t.telemetry->closed());
  // Without a started attempt there is nothing to close, so the task ends with no event sent.
  EXPECT_TRUE(t.recorder->events.isEmpty());

  t.telemetry->attemptStarted({QStringLiteral("ffmpeg")});
  t.advance(2500);
  app::testing::awaitTask(t.telemetry->closed());
  const auto closed = t.recorder->named(QStringLiteral("binary_setup_closed"));
  ASSERT_EQ(closed.size(), 1);
  // The attempt was not finished, so closing reports it as still preparing and counts it.
  EXPECT_EQ(closed[0].properties, (QMap<QString, QString>{{QStringLiteral("phase"), QStringLiteral("preparing")},
                                                         {QStringLiteral("attempts"), QStringLiteral("1")},
                                                         {QStringLiteral("since_shown_ms"), QStringLiteral("2500")}}));
  // One flush belongs to the shown event, which leaves exactly one for the two calls of closed().
  EXPECT_EQ(t.recorder->flushes, 2);
}

// The parameter is taken by value, so the suspended coroutine keeps its own handle, which
// release.complete() in the test still reaches.
QCoro::Task<void> stalledFlush(core::OneShot<bool> release) { co_await release.wait(); }

// The short sleep lets the exception arrive after the caller has its task back and is waiting on
// it.
QCoro::Task<void> failingFlush() {
  co_await QCoro::sleepFor(std::chrono::milliseconds(1));
  throw std::runtime_error("offline");
}

TEST(BinarySetupTelemetryTest, ClosedGivesUpOnASlowOrFailingFlush) {
  core::OneShot<bool> release;
  ClockedTelemetry slow([release] { return stalledFlush(release); }, std::chrono::milliseconds(20));
  slow.telemetry->attemptStarted({QStringLiteral("ffmpeg")});
  // The flush is still held here, so this wait can end only through the 20 ms limit.
  app::testing::awaitTask(slow.telemetry->closed());
  // Lets the held flush coroutines run to their end instead of leaving them suspended.
  release.complete(true);

  // The limit is far above the 1 ms the flush needs, so here it is the exception, not the limit,
  // that closed() has to survive.
  ClockedTelemetry failing([] { return failingFlush(); }, std::chrono::milliseconds(1500));
  failing.telemetry->attemptStarted({QStringLiteral("ffmpeg")});
  app::testing::awaitTask(failing.telemetry->closed());
  EXPECT_EQ(failing.recorder->named(QStringLiteral("binary_setup_closed")).size(), 1);
  // Gives flush work that is still pending a chance to finish while the telemetry objects exist.
  app::testing::runFor(std::chrono::milliseconds(10));
}

TEST(BinarySetupTelemetryTest, TheInertTelemetryAcceptsEverything) {
  const auto inert = BinarySetupTelemetry::inert();
  inert->attemptStarted({QStringLiteral("ffmpeg")});
  inert->attemptFinished(QStringLiteral("unknown"), QStringLiteral("failed"));
  app::testing::awaitTask(inert->closed());
  // Attempts are counted even though nothing is reported.
  EXPECT_EQ(inert->attempts(), 1);
}

}  // namespace
}  // namespace app::setup
