/*
 * Puts a process admission gate through its rules for who may run, who waits in line and who is
 * refused. Output requests are coroutines that start in the test and stay suspended while queued;
 * releasing a lease, raising the capacity, cancelling or disposing lets them go on, and the event
 * loop has to turn before a test looks at the outcome. Work, install and quit requests answer at
 * once with a lease or null, and light output with a Result. An admission goes back when its lease
 * is released or dropped, so many tests are built around the order of releases.
 */
#include "core/process/process_work_admission_gate.h"

#include "core/database/database_errors.h"
#include "core/process/process_errors.h"
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

#include <QtTest/QSignalSpy>

#include <optional>

namespace app::core {
namespace {

using testing::await;
using testing::drainEvents;
using LeaseResult = Result<ProcessAdmissionLeasePtr>;

// An output request that runs on its own while the test goes on.
class PendingPermit {
 public:
  // The request starts right here, since a QCoro task runs eagerly up to its first suspension. The
  // member and the gate get the same signal, which is how cancel() reaches a request already in
  // line.
  PendingPermit(ProcessWorkAdmissionGate& gate, bool downloadOutput, std::optional<qint64> downloadId = std::nullopt,
                CancellationSignal cancellation = {})
      : cancellation_(cancellation), task_(gate.acquireOutputPermit(cancellation, downloadOutput, downloadId)) {
    // Gives the request a chance to finish before the constructor returns, so a check straight
    // after it can tell a granted or refused request from a queued one.
    drainEvents();
  }

  bool isSettled() const { return task_.isReady(); }
  // Never waits: a queued request answers false before result() is reached, which would otherwise
  // run the event loop until the request settles or the ten-minute limit in await is up.
  bool isGranted() {
    if (!isSettled()) return false;
    return result().isSuccess();
  }
  // Awaiting moves the task away, so that can happen only once. The outcome is stored on the first
  // call and later calls answer the same object, which lets tests ask for the lease as often as
  // they like.
  const LeaseResult& result() {
    if (!result_) result_.emplace(await(std::move(task_)));
    return *result_;
  }
  // Null when the request failed. The stored result keeps its own share of the lease, so dropping
  // the returned pointer gives nothing back while this object lives.
  ProcessAdmissionLeasePtr lease() { return result().dataOrNull().value_or(nullptr); }
  void cancel() {
    cancellation_.cancel();
    drainEvents();
  }

 private:
  CancellationSignal cancellation_;
  QCoro::Task<LeaseResult> task_;
  // Empty until result() is first called.
  std::optional<LeaseResult> result_;
};

// A null error, as a successful result gives, makes the cast answer null too, so success counts as
// not closed instead of crashing.
bool isAdmissionClosed(const ExceptionPtr& error) {
  return dynamic_cast<const ProcessWorkAdmissionClosed*>(error.get()) != nullptr;
}

// Cancelling and closing fail with different types, so a test can prove why a request ended and
// not merely that it did.
bool isCancelled(const ExceptionPtr& error) {
  return dynamic_cast<const ProcessCancelledException*>(error.get()) != nullptr;
}

class ProcessWorkAdmissionGateTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so capacity, line and leases start fresh, with
  // room for one output. Locals of a test body are destroyed before the gate, so a lease dropped
  // at the end still finds it.
  ProcessWorkAdmissionGate gate;
};

// Values out of range are pulled to the nearer bound and not refused: 0 and -3 are stored as 1, 9
// as 4, while 3 stays 3.
TEST_F(ProcessWorkAdmissionGateTest, OutputCapacityIsClampedToOneToFour) {
  const struct {
    int requested;
    int stored;
  } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}, {4, 4}, {9, 4}};
  for (const auto& c : cases) {
    gate.setOutputCapacity(c.requested);
    EXPECT_EQ(gate.outputCapacity(), c.stored) << "requested " << c.requested;
  }
}

// The default capacity of 1 admits the first request and queues two. Raising it to 3 must serve
// the line by itself, with no release to set it off.
TEST_F(ProcessWorkAdmissionGateTest, RaisingCapacityGrantsQueuedRequestsAndLoweringRevokesNothing) {
  PendingPermit first(gate, false);
  PendingPermit second(gate, false);
  PendingPermit third(gate, false);
  ASSERT_TRUE(first.isGranted());
  EXPECT_FALSE(second.isSettled());

  gate.setOutputCapacity(3);
  drainEvents();
  EXPECT_TRUE(second.isGranted());
  EXPECT_TRUE(third.isGranted());

  // Three permits are out when the capacity falls to 1, and all three stay valid. The fourth
  // request gets in only when the held count drops below the new capacity: 3, 2 and 1 are still
  // too many, 0 lets it through.
  gate.setOutputCapacity(1);
  EXPECT_EQ(gate.runningWorkCount(), 3);
  PendingPermit fourth(gate, false);
  EXPECT_FALSE(fourth.isSettled());
  first.lease()->release();
  second.lease()->release();
  drainEvents();
  EXPECT_FALSE(fourth.isSettled()) << "one permit is still held at capacity 1";
  third.lease()->release();
  drainEvents();
  EXPECT_TRUE(fourth.isGranted());
  fourth.lease()->release();
}

// Only one download output may hold a permit at a time, whatever the capacity. The line is also
// strictly first come, first served, so a request that could run does not overtake a blocked one
// ahead of it.
TEST_F(ProcessWorkAdmissionGateTest, AWaitingDownloadOutputHoldsBackEveryRequestBehindIt) {
  gate.setOutputCapacity(3);
  PendingPermit download(gate, true, 1);
  PendingPermit nextDownload(gate, true, 2);
  PendingPermit conversion(gate, false);
  ASSERT_TRUE(download.isGranted());
  EXPECT_FALSE(nextDownload.isSettled());
  EXPECT_FALSE(conversion.isSettled()) << "two permits are free, but the head of the line waits";
  // Only queued requests that carry an id are listed: 1 has been granted and the conversion has
  // none.
  EXPECT_EQ(gate.waitingDownloads(), (QSet<qint64>{2}));

  // One release serves two requests. It frees the download slot for the head of the line, and with
  // 1 of 3 permits then used the conversion behind it fits as well.
  download.lease()->release();
  drainEvents();
  EXPECT_TRUE(nextDownload.isGranted());
  EXPECT_TRUE(conversion.isGranted());
  EXPECT_TRUE(gate.waitingDownloads().isEmpty());
  nextDownload.lease()->release();
  conversion.lease()->release();
  EXPECT_EQ(gate.runningWorkCount(), 0);
}

// A quit refuses plain work at once but lets output requests join the line, so that they can go on
// if the quit is given up.
TEST_F(ProcessWorkAdmissionGateTest, RequestsQueuedWhileQuittingAreGrantedInOrderOnceTheQuitEnds) {
  gate.setOutputCapacity(2);
  QSignalSpy waiting(&gate, &ProcessWorkAdmissionGate::waitingDownloadsChanged);
  const ProcessAdmissionLeasePtr quit = gate.tryAcquireQuit();
  ASSERT_TRUE(quit);
  EXPECT_TRUE(gate.isWorkBlocked());
  EXPECT_EQ(gate.tryAcquireWork(), nullptr);

  PendingPermit first(gate, true, 7);
  PendingPermit second(gate, false, 8);
  PendingPermit third(gate, false);
  EXPECT_FALSE(first.isSettled());
  EXPECT_FALSE(second.isSettled());
  // The second request is no download output and is listed all the same: the set goes by the id,
  // not by the flag.
  EXPECT_EQ(gate.waitingDownloads(), (QSet<qint64>{7, 8}));
  EXPECT_TRUE(gate.hasQueuedOutput(7));
  EXPECT_FALSE(gate.hasQueuedOutput(9));
  // One signal each for 7 and 8. The third request has no id, so it leaves the set unchanged and
  // emits nothing.
  EXPECT_EQ(waiting.count(), 2);

  quit->release();
  drainEvents();
  EXPECT_TRUE(first.isGranted());
  EXPECT_TRUE(second.isGranted());
  EXPECT_FALSE(third.isSettled()) << "capacity 2 is used up by the two that came first";
  EXPECT_TRUE(gate.waitingDownloads().isEmpty());
  first.lease()->release();
  drainEvents();
  EXPECT_TRUE(third.isGranted());
  second.lease()->release();
  third.lease()->release();
}

// Unlike a quit, an install does not let output requests wait: they fail at once, whether for a
// download or not, and so id 3 never enters the line.
TEST_F(ProcessWorkAdmissionGateTest, AnInstallLeaseFailsNewOutputRequestsAtOnce) {
  const ProcessAdmissionLeasePtr install = gate.tryAcquireInstall();
  ASSERT_TRUE(install);
  for (const bool downloadOutput : {false, true}) {
    PendingPermit request(gate, downloadOutput, 3);
    ASSERT_TRUE(request.isSettled());
    EXPECT_TRUE(isAdmissionClosed(request.result().exceptionOrNull()));
  }
  EXPECT_FALSE(gate.hasQueuedOutput(3));
  EXPECT_TRUE(gate.acquireLightOutput().isFailure());
  EXPECT_EQ(gate.tryAcquireWork(), nullptr);
  EXPECT_EQ(gate.tryAcquireQuit(), nullptr);
  install->release();
  EXPECT_FALSE(gate.isWorkBlocked());
}

// Each kind of holder is paired with a plain work lease. The install is refused with both held and
// again with only the second left, which shows that the gate counts holders and does not just
// watch the latest one.
TEST_F(ProcessWorkAdmissionGateTest, InstallWaitsUntilTheLastHolderOfAnyKindReleases) {
  const std::function<ProcessAdmissionLeasePtr()> holders[] = {
      [&] { return gate.tryAcquireWork(); },
      [&] { return gate.tryAcquireWork(11); },
      [&] { return gate.acquireLightOutput().dataOrNull().value_or(nullptr); },
      [&] {
        // The permit object ends with this lambda, so the returned pointer is the only share left
        // outside the gate.
        PendingPermit permit(gate, true, 4);
        return permit.lease();
      },
  };
  for (std::size_t kind = 0; kind < std::size(holders); ++kind) {
    const ProcessAdmissionLeasePtr held = holders[kind]();
    ASSERT_TRUE(held) << "holder " << kind;
    const ProcessAdmissionLeasePtr second = holders[0]();
    EXPECT_EQ(gate.tryAcquireInstall(), nullptr) << "holder " << kind;
    held->release();
    EXPECT_EQ(gate.tryAcquireInstall(), nullptr) << "holder " << kind;
    second->release();
    const ProcessAdmissionLeasePtr install = gate.tryAcquireInstall();
    ASSERT_TRUE(install) << "holder " << kind;
    EXPECT_EQ(gate.tryAcquireInstall(), nullptr) << "an install lease is exclusive";
    install->release();
  }
}

// A required update turns away new work even when it names a download. The way in is the scope
// that recoverDownloads hands to its action, and it covers just the ids it was made for.
TEST_F(ProcessWorkAdmissionGateTest, ARequiredUpdateAdmitsOnlyDownloadsBeingRecovered) {
  gate.setUpdateRequired(true);
  EXPECT_EQ(gate.tryAcquireWork(), nullptr);
  EXPECT_EQ(gate.tryAcquireWork(5), nullptr);

  ProcessRecoveryScope kept;
  const Result<int> recovered =
      await(gate.recoverDownloads<int>({5}, [&](ProcessRecoveryScope scope) -> QCoro::Task<Result<int>> {
        // Copies of a scope share their contents. The copy kept here contains 5 while the action
        // runs and is empty afterwards, so holding on to a scope does not prolong the recovery.
        kept = scope;
        const ProcessAdmissionLeasePtr five = gate.tryAcquireWork(5, scope);
        EXPECT_TRUE(five);
        EXPECT_EQ(gate.tryAcquireWork(6, scope), nullptr);
        EXPECT_EQ(gate.tryAcquireWork(std::nullopt, scope), nullptr);
        EXPECT_EQ(gate.tryAcquireWork(5), nullptr) << "work without the scope is not recovery";
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        EXPECT_TRUE(scope.contains(5)) << "the scope lasts across waits inside the action";
        // The ASSERT macros contain a plain return, which a coroutine may not use. The check above
        // therefore only records a failure, and a null lease has to be guarded against here.
        if (five) five->release();
        co_return Result<int>::success(42);
      }));
  EXPECT_EQ(recovered, Result<int>::success(42));
  EXPECT_FALSE(kept.contains(5));
  EXPECT_EQ(gate.tryAcquireWork(5, kept), nullptr) << "the emptied scope admits nothing";

  ProcessWorkAdmissionGate other;
  other.setUpdateRequired(true);
  // The id is the right one and both gates require an update, so the only thing left to refuse is
  // a scope made by another gate.
  const Result<void> foreign =
      await(gate.recoverDownloads<void>({5}, [&](ProcessRecoveryScope scope) -> QCoro::Task<Result<void>> {
        EXPECT_EQ(other.tryAcquireWork(5, scope), nullptr) << "a scope belongs to the gate that made it";
        co_return Result<void>::success();
      }));
  EXPECT_TRUE(foreign.isSuccess());
}

// The scope has to be emptied on the failure path too, or a failed recovery would leave its ids
// admitted for good.
TEST_F(ProcessWorkAdmissionGateTest, RecoveryPassesTheActionsErrorOnAndStillEmptiesTheScope) {
  gate.setUpdateRequired(true);
  ProcessRecoveryScope kept;
  const Result<int> failed =
      await(gate.recoverDownloads<int>({1, 2}, [&](ProcessRecoveryScope scope) -> QCoro::Task<Result<int>> {
        kept = scope;
        co_return Result<int>::failure(AppException::storage(QStringLiteral("disk full")));
      }));
  EXPECT_EQ(failed, Result<int>::failure(AppException::storage(QStringLiteral("disk full"))));
  EXPECT_FALSE(kept.contains(1));
}

// The same state treats the two output kinds differently: a conversion fails at once without
// queueing, while download output still takes its turn and, with the permit free, is granted
// straight away.
TEST_F(ProcessWorkAdmissionGateTest, ARequiredUpdateRefusesConversionsButQueuesDownloadOutput) {
  gate.setUpdateRequired(true);
  PendingPermit conversion(gate, false);
  ASSERT_TRUE(conversion.isSettled());
  EXPECT_TRUE(isAdmissionClosed(conversion.result().exceptionOrNull()));

  PendingPermit download(gate, true, 9);
  ASSERT_TRUE(download.isGranted());
  const Result<ProcessAdmissionLeasePtr> light = gate.acquireLightOutput();
  ASSERT_TRUE(light.isSuccess()) << "light output steps go on during a required update";
  light.dataOrThrow()->release();
  download.lease()->release();
}

// Three holders make the count 3. Each pair of releases may lower it by one only, to 2 and then to
// 1, where the untouched lease remains; a second decrement would let an install start beside
// running work.
TEST_F(ProcessWorkAdmissionGateTest, ReleasingTwiceCountsOnce) {
  const ProcessAdmissionLeasePtr work = gate.tryAcquireWork();
  const ProcessAdmissionLeasePtr other = gate.tryAcquireWork();
  PendingPermit permit(gate, true, 1);
  EXPECT_EQ(gate.runningWorkCount(), 3);
  work->release();
  work->release();
  EXPECT_TRUE(work->isReleased());
  EXPECT_EQ(gate.runningWorkCount(), 2);
  permit.lease()->release();
  permit.lease()->release();
  EXPECT_EQ(gate.runningWorkCount(), 1);
  PendingPermit next(gate, true, 2);
  EXPECT_TRUE(next.isGranted()) << "the download output slot was given back exactly once";
  next.lease()->release();
  other->release();
  EXPECT_EQ(gate.runningWorkCount(), 0);
}

// Covers the path where a holder forgets to release or returns early: destroying the last share
// has to give back the admission, for every kind of lease the gate hands out.
TEST_F(ProcessWorkAdmissionGateTest, ALeaseDroppedWithoutReleaseGivesItsAdmissionBack) {
  const struct {
    const char* kind;
    std::function<ProcessAdmissionLeasePtr()> take;
  } holders[] = {
      {"work", [&] { return gate.tryAcquireWork(); }},
      {"work for a download", [&] { return gate.tryAcquireWork(11); }},
      {"light output", [&] { return gate.acquireLightOutput().dataOrNull().value_or(nullptr); }},
      {"download output permit", [&] { return PendingPermit(gate, true, 4).lease(); }},
      {"install", [&] { return gate.tryAcquireInstall(); }},
      {"quit", [&] { return gate.tryAcquireQuit(); }},
  };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.kind);
    {
      // Lives in a block of its own so that the lease is gone before the checks below. While it is
      // held it stops an install, whichever kind it is.
      const ProcessAdmissionLeasePtr held = holder.take();
      ASSERT_TRUE(held);
      EXPECT_EQ(gate.tryAcquireInstall(), nullptr);
    }
    drainEvents();
    EXPECT_EQ(gate.runningWorkCount(), 0);
    EXPECT_FALSE(gate.isWorkBlocked());
    PendingPermit next(gate, true, 5);
    EXPECT_TRUE(next.isGranted()) << "the download output slot came back";
    next.lease()->release();
    // The install lease is a temporary that dies with this statement. If it were kept, the next
    // round would begin with a blocked gate.
    EXPECT_TRUE(gate.tryAcquireInstall()) << "nothing is left running";
  }
}

// Works on bare leases with callbacks and no gate. Adding 1 for one admission and 10 for the other
// shows which callback ran: 10 after the assignment means only the replaced one, 11 after the
// release means each ran once.
TEST_F(ProcessWorkAdmissionGateTest, AMovedLeaseGivesItsAdmissionBackExactlyOnce) {
  int released = 0;
  {
    ProcessAdmissionLease first([&] { ++released; });
    ProcessAdmissionLease second(std::move(first));
    EXPECT_TRUE(first.isReleased()) << "the moved-from lease holds nothing";  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(second.isReleased());
    ProcessAdmissionLease third([&] { released += 10; });
    third = std::move(second);
    EXPECT_EQ(released, 10) << "the admission third held went back when it took another";
    third.release();
    third.release();
    EXPECT_EQ(released, 11);
  }
  EXPECT_EQ(released, 11) << "nothing is given back twice on destruction";
}

TEST_F(ProcessWorkAdmissionGateTest, AGateDestroyedWithAKeptPermitLeavesNothingDangling) {
  auto owned = std::make_unique<ProcessWorkAdmissionGate>();
  int extraCalls = 0;
  {
    // This share ends with the block, so when the gate is destroyed the permit is held by the gate
    // itself. Its lease must then cope with a gate that is going away.
    PendingPermit permit(*owned, true, 1);
    ASSERT_TRUE(permit.isGranted());
    ASSERT_TRUE(owned->retainUnsettledOutput(QStringLiteral("writer-1"), permit.lease(), [&] { ++extraCalls; })
                    .isSuccess());
  }
  EXPECT_EQ(owned->runningWorkCount(), 1) << "the kept permit is still held";
  owned.reset();
  EXPECT_EQ(extraCalls, 0) << "no settlement ran for a gate that is gone";
}

// With capacity 1, the request in the middle of the line is withdrawn. It has to leave both the
// line and the set of waiting ids, without freeing a permit it never had.
TEST_F(ProcessWorkAdmissionGateTest, CancellingAQueuedRequestFailsItAndLetsTheNextOneThrough) {
  PendingPermit holder(gate, true, 1);
  PendingPermit queued(gate, true, 2);
  PendingPermit behind(gate, false, 3);
  EXPECT_EQ(gate.waitingDownloads(), (QSet<qint64>{2, 3}));

  queued.cancel();
  ASSERT_TRUE(queued.isSettled());
  EXPECT_TRUE(isCancelled(queued.result().exceptionOrNull()));
  EXPECT_EQ(gate.waitingDownloads(), (QSet<qint64>{3}));
  EXPECT_FALSE(behind.isSettled()) << "capacity 1 is still held";

  holder.cancel();  // after the grant: nothing changes
  EXPECT_EQ(gate.runningWorkCount(), 1);
  holder.lease()->release();
  drainEvents();
  EXPECT_TRUE(behind.isGranted());
  behind.lease()->release();
}

// Disposal ends waiting but not holding: the queued request fails as closed, while leases taken
// earlier can still be released and bring the count to 0.
TEST_F(ProcessWorkAdmissionGateTest, DisposalFailsWaitersAndLeavesHeldLeasesReleasable) {
  QSignalSpy changed(&gate, &ProcessWorkAdmissionGate::changed);
  PendingPermit held(gate, false);
  PendingPermit waiting(gate, true, 4);
  const ProcessAdmissionLeasePtr work = gate.tryAcquireWork();
  const ProcessAdmissionLeasePtr quit = gate.tryAcquireQuit();

  gate.dispose();
  drainEvents();
  ASSERT_TRUE(waiting.isSettled());
  EXPECT_TRUE(isAdmissionClosed(waiting.result().exceptionOrNull()));
  EXPECT_TRUE(gate.acquireLightOutput().isFailure());

  held.lease()->release();
  work->release();
  quit->release();
  EXPECT_EQ(gate.runningWorkCount(), 0);
  // Releasing a quit emits changed once on a live gate, so a count of 0 shows that disposal has
  // silenced it.
  EXPECT_EQ(changed.count(), 0) << "listeners are gone after disposal";
  PendingPermit late(gate, false);
  ASSERT_TRUE(late.isSettled());
  EXPECT_TRUE(isAdmissionClosed(late.result().exceptionOrNull()));
}

// Setting the same value again is silent, which gives 1 after two calls with true. An install or a
// quit is announced when it ends and not when it begins, hence 3 and 4 after the two releases.
TEST_F(ProcessWorkAdmissionGateTest, ListenersHearOnlyOfBlockingChanges) {
  QSignalSpy changed(&gate, &ProcessWorkAdmissionGate::changed);
  gate.setUpdateRequired(false);
  EXPECT_EQ(changed.count(), 0);
  gate.setUpdateRequired(true);
  gate.setUpdateRequired(true);
  EXPECT_EQ(changed.count(), 1);
  gate.setUpdateRequired(false);
  EXPECT_EQ(changed.count(), 2);

  const ProcessAdmissionLeasePtr work = gate.tryAcquireWork();
  work->release();
  const ProcessAdmissionLeasePtr install = gate.tryAcquireInstall();
  EXPECT_EQ(changed.count(), 2) << "taking and releasing work, and taking an install, say nothing";
  install->release();
  EXPECT_EQ(changed.count(), 3);
  const ProcessAdmissionLeasePtr quit = gate.tryAcquireQuit();
  EXPECT_EQ(changed.count(), 3);
  quit->release();
  EXPECT_EQ(changed.count(), 4);
}

TEST_F(ProcessWorkAdmissionGateTest, RunWithWorkAdmissionHoldsALeaseForTheActionOnly) {
  bool ran = false;
  // The captures live in the lambda and not in the coroutine it starts, so the lambda has to
  // outlast the run. This one is a local, and the temporary further down lives until await
  // returns.
  const auto action = [&]() -> QCoro::Task<Result<QString>> {
    ran = true;
    EXPECT_EQ(gate.runningWorkCount(), 1);
    co_return Result<QString>::success(QStringLiteral("done"));
  };
  EXPECT_EQ(await(gate.runWithWorkAdmission<QString>(action)), Result<QString>::success(QStringLiteral("done")));
  EXPECT_TRUE(ran);
  EXPECT_EQ(gate.runningWorkCount(), 0);

  const Result<QString> failed = await(gate.runWithWorkAdmission<QString>([&]() -> QCoro::Task<Result<QString>> {
    co_return Result<QString>::failure(AppException::network(QStringLiteral("offline")));
  }));
  EXPECT_EQ(failed, Result<QString>::failure(AppException::network(QStringLiteral("offline"))));
  EXPECT_EQ(gate.runningWorkCount(), 0);

  // Cleared so that the last check can tell: a refused admission must mean that the action is not
  // started at all.
  ran = false;
  gate.setUpdateRequired(true);
  const Result<QString> refused = await(gate.runWithWorkAdmission<QString>(action));
  EXPECT_TRUE(isAdmissionClosed(refused.exceptionOrNull()));
  EXPECT_FALSE(ran);
}

// The gate keeps the lease under the writer's key until that key is settled, so output whose
// writer has not finished goes on counting as running. On settlement the lease is released first
// and the callback runs after it.
TEST_F(ProcessWorkAdmissionGateTest, UnsettledOutputKeepsItsPermitUntilReleased) {
  PendingPermit permit(gate, true, 1);
  ASSERT_TRUE(permit.isGranted());
  int extraCalls = 0;
  ASSERT_TRUE(gate.retainUnsettledOutput(QStringLiteral("writer-1"), permit.lease(), [&] {
                    EXPECT_TRUE(permit.lease()->isReleased()) << "the permit goes back first";
                    ++extraCalls;
                  }).isSuccess());

  const ProcessAdmissionLeasePtr other = gate.tryAcquireWork();
  // A key can be held once. Replacing the entry would lose the first lease, so the second call
  // fails and its lease stays with the caller.
  const Result<void> again = gate.retainUnsettledOutput(QStringLiteral("writer-1"), other);
  EXPECT_EQ(again, Result<void>::failure(database::StateError(QStringLiteral("Media writer already awaiting settlement"))));

  gate.releaseSettledOutput(QStringLiteral("unknown"));
  EXPECT_FALSE(permit.lease()->isReleased());
  gate.releaseSettledOutput(QStringLiteral("writer-1"));
  EXPECT_TRUE(permit.lease()->isReleased());
  EXPECT_EQ(extraCalls, 1);
  // Settling removes the entry, so a repeated call is as harmless as one with an unknown key and
  // the callback does not run again.
  gate.releaseSettledOutput(QStringLiteral("writer-1"));
  EXPECT_EQ(extraCalls, 1);
  EXPECT_FALSE(other->isReleased()) << "a refused retention leaves the caller's lease alone";
  other->release();
}

// A quit shuts out a second quit and an install. Light output has no line to wait in, so it fails
// as closed and the caller has to ask again later.
TEST_F(ProcessWorkAdmissionGateTest, LightOutputIsRefusedWhileQuitting) {
  const ProcessAdmissionLeasePtr quit = gate.tryAcquireQuit();
  EXPECT_EQ(gate.tryAcquireQuit(), nullptr);
  EXPECT_EQ(gate.tryAcquireInstall(), nullptr);
  EXPECT_TRUE(isAdmissionClosed(gate.acquireLightOutput().exceptionOrNull()));
  quit->release();
  const Result<ProcessAdmissionLeasePtr> light = gate.acquireLightOutput();
  ASSERT_TRUE(light.isSuccess());
  EXPECT_TRUE(gate.tryAcquireQuit()) << "running work does not hold back a quit";
  light.dataOrThrow()->release();
}

}  // namespace
}  // namespace app::core
