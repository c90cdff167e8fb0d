#include "app/startup/quit_work_handoff.h"

#include "app/startup/bounded_activity_probe.h"
#include "core/database/database_errors.h"
#include "core/process/process_errors.h"
#include "core/process/process_work_admission_gate.h"
#include "support/await_task.h"

#include <QtCore/QList>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace app::core {

void PrintTo(const QuitWorkMeasurement& value, std::ostream* out) {
  *out << "(conversions " << value.conversions << ", tasks " << value.tasks << ")";
}

namespace {

using testing::awaitTask;

TEST(SummarizeActiveWorkTest, CountsOwnedAndExtraNativeDownloads) {
  struct Case {
    const char* name;
    int conversions;
    QSet<qint64> ids;
    int executions;
    int liveWatch;
    int native;
    QSet<qint64> owned;
    int unpausable;
    ActiveWorkActivity expected;
  };
  const QList<Case> cases{
      // Five running, two of them inside executions, and the engine runs two transfers without rows.
      {"owned and extra native", 0, {1, 2, 3, 4, 5}, 1, 0, 7, {2, 4, 99}, 1, {1, 5, 0, 3}},
      // The engine knowing fewer transfers than there are rows adds nothing.
      {"native below the rows", 2, {1, 2, 3}, 0, 0, 1, {}, 0, {0, 3, 2, 0}},
      {"nothing", 0, {}, 0, 0, 0, {}, 0, {0, 0, 0, 0}},
      {"live watches inside executions", 0, {}, 2, 2, 0, {}, 0, {2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ActiveWorkActivity> activity =
        summarizeActiveWork(c.conversions, c.ids, c.executions, c.liveWatch, c.native, c.owned, c.unpausable);
    ASSERT_TRUE(activity.isSuccess());
    EXPECT_EQ(activity.dataOrThrow(), c.expected);
  }
}

TEST(SummarizeActiveWorkTest, DerivedValuesReadTheRightCounters) {
  const ActiveWorkActivity downloadsOnly{1, 2, 0, 0};
  EXPECT_EQ(downloadsOnly.taskCountWithoutConversions(), 3);
  EXPECT_TRUE(downloadsOnly.hasActiveWork());
  EXPECT_FALSE(downloadsOnly.blocksMandatoryInstall());

  const ActiveWorkActivity conversionsOnly{0, 0, 1, 0};
  EXPECT_EQ(conversionsOnly.taskCountWithoutConversions(), 0);
  EXPECT_TRUE(conversionsOnly.hasActiveWork());
  EXPECT_TRUE(conversionsOnly.blocksMandatoryInstall());

  // Unpausable transfers are also active downloads; alone they still hold back a mandatory install.
  const ActiveWorkActivity unpausableOnly{0, 0, 0, 1};
  EXPECT_FALSE(unpausableOnly.hasActiveWork());
  EXPECT_TRUE(unpausableOnly.blocksMandatoryInstall());
  EXPECT_FALSE(ActiveWorkActivity{}.hasActiveWork());

  // Conversions that wait in the queue are work, but a mandatory install leaves them queued; one
  // that has started still holds it back.
  const ActiveWorkActivity waitingOnly{0, 0, 2, 0, 2};
  EXPECT_TRUE(waitingOnly.hasActiveWork());
  EXPECT_FALSE(waitingOnly.hasWorkBesidesWaitingConversions());
  EXPECT_FALSE(waitingOnly.blocksMandatoryInstall());
  const ActiveWorkActivity oneStarted{0, 0, 3, 0, 2};
  EXPECT_EQ(oneStarted.startedConversions(), 1);
  EXPECT_TRUE(oneStarted.hasWorkBesidesWaitingConversions());
  EXPECT_TRUE(oneStarted.blocksMandatoryInstall());
}

TEST(SummarizeActiveWorkTest, InconsistentCountsAreRefused) {
  struct Case {
    const char* name;
    int conversions;
    int executions;
    int liveWatch;
    int native;
    int unpausable;
  };
  const QList<Case> cases{
      {"more live watches than executions", 0, 1, 2, 0, 0},
      {"negative conversions", -1, 0, 0, 0, 0},
      {"negative native count", 0, 0, 0, -1, 0},
      {"negative unpausable count", 0, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ActiveWorkActivity> activity =
        summarizeActiveWork(c.conversions, {}, c.executions, c.liveWatch, c.native, {}, c.unpausable);
    ASSERT_TRUE(activity.isFailure());
    const auto* error = dynamic_cast<const database::ArgumentError*>(activity.exceptionOrNull().get());
    ASSERT_NE(error, nullptr) << activity.exceptionOrNull()->toString().toStdString();
    EXPECT_EQ(error->message(), QStringLiteral("Active work counts must be internally consistent."));
  }
}

// A probe that answers only when the test lets it, counting how often it finished.
QCoro::Task<Result<int>> heldActivityProbe(OneShot<int> release, std::shared_ptr<int> finished) {
  const int value = co_await release.wait();
  ++*finished;
  co_return Result<int>::success(value);
}

TEST(BoundedActivityProbeTest, ASlowProbeTimesOutUnlessUnbounded) {
  OneShot<int> release;
  auto finished = std::make_shared<int>(0);
  const Result<int> bounded =
      awaitTask(boundedActivityProbe(heldActivityProbe(release, finished), false, std::chrono::milliseconds(5)));
  ASSERT_TRUE(bounded.isFailure());
  EXPECT_NE(dynamic_cast<const TimeoutException*>(bounded.exceptionOrNull().get()), nullptr);

  // The same kind of probe without a bound waits for its answer.
  OneShot<int> second;
  QCoro::Task<Result<int>> unbounded =
      boundedActivityProbe(heldActivityProbe(second, finished), true, std::chrono::milliseconds(5));
  testing::runFor(std::chrono::milliseconds(30));
  release.complete(1);
  second.complete(2);
  const Result<int> answered = awaitTask(std::move(unbounded));
  ASSERT_TRUE(answered.isSuccess());
  EXPECT_EQ(answered.dataOrThrow(), 2);
  // The probe that lost its race still ran to its end.
  ASSERT_TRUE(testing::runUntil([&] { return *finished == 2; }, std::chrono::seconds(10)));
}

TEST(BoundedActivityProbeTest, AFastProbeKeepsItsOwnResult) {
  auto failing = []() -> QCoro::Task<Result<int>> {
    co_return Result<int>::failure(PlainException(QStringLiteral("no engine")));
  };
  const Result<int> failed = awaitTask(boundedActivityProbe(failing(), false));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_EQ(failed.exceptionOrNull()->toString(), QStringLiteral("Exception: no engine"));
}

// A real gate, scripted measurements and a confirm callback that records what it was asked and
// answers when the test says so (or at once from a script).
class QuitWorkHandoffTest : public ::testing::Test {
 protected:
  struct Measured {
    bool admissionClosed;
    bool gateClosedWhenMeasured;
  };
  struct Asked {
    QuitWorkMeasurement current;
    QuitWorkMeasurement acknowledged;
    bool gateClosedWhenAsked;
  };

  std::unique_ptr<QuitWorkHandoff> makeHandoff(bool withGate = true) {
    return std::make_unique<QuitWorkHandoff>(
        withGate ? QuitWorkHandoff::GateSource([this] { return &gate_; }) : QuitWorkHandoff::GateSource(),
        [this](bool admissionClosed) { return measure(admissionClosed); },
        [this](QuitWorkMeasurement current, QuitWorkMeasurement acknowledged) {
          return confirm(current, acknowledged);
        });
  }

  QCoro::Task<Result<QuitWorkMeasurement>> measure(bool admissionClosed) {
    measured_.append({admissionClosed, gate_.isQuitting()});
    if (measurements_.empty()) co_return Result<QuitWorkMeasurement>::success(last_);
    Result<QuitWorkMeasurement> next = measurements_.front();
    measurements_.pop_front();
    if (next.isSuccess()) last_ = next.dataOrThrow();
    co_return std::move(next);
  }

  QCoro::Task<bool> confirm(QuitWorkMeasurement current, QuitWorkMeasurement acknowledged) {
    asked_.append({current, acknowledged, gate_.isQuitting()});
    if (!answers_.empty()) {
      const bool answer = answers_.front();
      answers_.pop_front();
      co_return answer;
    }
    pendingAnswer_ = OneShot<bool>();
    const OneShot<bool> waiting = *pendingAnswer_;
    const bool answer = co_await waiting.wait();
    co_return answer;
  }

  void measures(std::initializer_list<QuitWorkMeasurement> values) {
    for (const QuitWorkMeasurement& value : values) measurements_.push_back(Result<QuitWorkMeasurement>::success(value));
  }

  bool admissionOpen() { return gate_.tryAcquireWork() != nullptr; }

  ProcessWorkAdmissionGate gate_;
  std::deque<Result<QuitWorkMeasurement>> measurements_;
  QuitWorkMeasurement last_;
  std::deque<bool> answers_;
  std::optional<OneShot<bool>> pendingAnswer_;
  QList<Measured> measured_;
  QList<Asked> asked_;
};

TEST_F(QuitWorkHandoffTest, NoRunningWorkQuitsWithoutAQuestionAndKeepsTheLease) {
  measures({{0, 0}, {0, 0}});
  auto handoff = makeHandoff();
  EXPECT_TRUE(awaitTask(handoff->run()));
  EXPECT_TRUE(asked_.isEmpty());
  EXPECT_TRUE(gate_.isQuitting());
  EXPECT_FALSE(admissionOpen());
  EXPECT_NE(handoff->heldQuitLease(), nullptr);
  // Quick first, then authoritative with admission already closed.
  ASSERT_EQ(measured_.size(), 2);
  EXPECT_FALSE(measured_[0].admissionClosed);
  EXPECT_FALSE(measured_[0].gateClosedWhenMeasured);
  EXPECT_TRUE(measured_[1].admissionClosed);
  EXPECT_TRUE(measured_[1].gateClosedWhenMeasured);
}

TEST_F(QuitWorkHandoffTest, WorkStartingBeforeTheGateClosesReopensAdmissionAndAsksAgain) {
  // Two downloads, then a third appears while the user answers.
  measures({{0, 2}, {0, 3}, {0, 3}});
  answers_ = {true, true};
  auto handoff = makeHandoff();
  EXPECT_TRUE(awaitTask(handoff->run()));
  ASSERT_EQ(asked_.size(), 2);
  EXPECT_EQ(asked_[0].current, (QuitWorkMeasurement{0, 2}));
  EXPECT_EQ(asked_[0].acknowledged, (QuitWorkMeasurement{0, 0}));
  EXPECT_EQ(asked_[1].current, (QuitWorkMeasurement{0, 3}));
  EXPECT_EQ(asked_[1].acknowledged, (QuitWorkMeasurement{0, 2}));
  // The lease of the first pass was given back before the second question.
  EXPECT_FALSE(asked_[1].gateClosedWhenAsked);
  EXPECT_TRUE(gate_.isQuitting());
  EXPECT_FALSE(admissionOpen());
}

TEST_F(QuitWorkHandoffTest, AcknowledgedCountsOnlyGrow) {
  // Tasks fall while conversions rise: the question shows the new conversions, and the tasks
  // already accepted stay accepted.
  measures({{0, 3}, {1, 1}, {1, 2}});
  answers_ = {true, true};
  auto handoff = makeHandoff();
  EXPECT_TRUE(awaitTask(handoff->run()));
  ASSERT_EQ(asked_.size(), 2);
  EXPECT_EQ(asked_[1].current, (QuitWorkMeasurement{1, 1}));
  EXPECT_EQ(asked_[1].acknowledged, (QuitWorkMeasurement{0, 3}));
}

TEST_F(QuitWorkHandoffTest, ADeclineLeavesAdmissionOpen) {
  struct Case {
    const char* name;
    std::deque<bool> answers;
    int questions;
  };
  const QList<Case> cases{
      {"first question", {false}, 1},
      // Declining the second question gives back the lease of the first pass too.
      {"after new work appeared", {true, false}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked_.clear();
    measurements_.clear();
    measures({{0, 2}, {0, 3}});
    answers_ = c.answers;
    auto handoff = makeHandoff();
    EXPECT_FALSE(awaitTask(handoff->run()));
    EXPECT_EQ(asked_.size(), c.questions);
    EXPECT_FALSE(gate_.isQuitting());
    EXPECT_TRUE(admissionOpen());
    EXPECT_EQ(handoff->heldQuitLease(), nullptr);
  }
}

TEST_F(QuitWorkHandoffTest, RequestsArrivingTogetherShareOneNegotiation) {
  measures({{0, 2}, {0, 2}});
  auto handoff = makeHandoff();
  QCoro::Task<bool> fromTray = handoff->run();
  QCoro::Task<bool> fromWindow = handoff->run();
  ASSERT_TRUE(testing::runUntil([&] { return pendingAnswer_.has_value(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(handoff->isRunning());
  pendingAnswer_->complete(true);
  EXPECT_TRUE(awaitTask(std::move(fromTray)));
  EXPECT_TRUE(awaitTask(std::move(fromWindow)));
  EXPECT_EQ(asked_.size(), 1);
  EXPECT_EQ(measured_.size(), 2);
  EXPECT_FALSE(handoff->isRunning());

  // Settled: the next call negotiates afresh.
  answers_ = {false};
  EXPECT_FALSE(awaitTask(handoff->run()));
  EXPECT_EQ(measured_.size(), 3);
  EXPECT_EQ(asked_.size(), 2);
}

TEST_F(QuitWorkHandoffTest, FailingMeasurementsDoNotBlockTheQuit) {
  const auto failure = Result<QuitWorkMeasurement>::failure(
      TimeoutException(QStringLiteral("Activity probe timed out"), std::chrono::milliseconds(2000)));
  {
    // The quick one failing asks nothing yet; the authoritative one failing lets the quit go on.
    measurements_ = {failure, failure};
    auto handoff = makeHandoff();
    EXPECT_TRUE(awaitTask(handoff->run()));
    EXPECT_TRUE(asked_.isEmpty());
    EXPECT_TRUE(gate_.isQuitting());
  }
  // The kept lease went with its hand-off.
  ASSERT_FALSE(gate_.isQuitting());

  // Work the quick measurement missed is still asked about.
  measurements_ = {failure, Result<QuitWorkMeasurement>::success({0, 1}), Result<QuitWorkMeasurement>::success({0, 1})};
  answers_ = {true};
  auto handoff = makeHandoff();
  EXPECT_TRUE(awaitTask(handoff->run()));
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_EQ(asked_[0].current, (QuitWorkMeasurement{0, 1}));
  EXPECT_TRUE(gate_.isQuitting());
}

TEST_F(QuitWorkHandoffTest, WithoutAGateItStillAsksAndMeasures) {
  measures({{1, 0}, {1, 0}});
  answers_ = {true};
  auto handoff = makeHandoff(false);
  EXPECT_TRUE(awaitTask(handoff->run()));
  EXPECT_EQ(asked_.size(), 1);
  EXPECT_EQ(measured_.size(), 2);
  EXPECT_EQ(handoff->heldQuitLease(), nullptr);
  EXPECT_FALSE(gate_.isQuitting());
}

}  // namespace
}  // namespace app::core
