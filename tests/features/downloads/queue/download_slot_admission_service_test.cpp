/*
 * Exercises the admission of downloads into a limited number of slots, with busy rows counted from
 * a real table. Most tests pass a start callback to runIfSlotAvailable and check both the answer
 * and whether the callback ran. Requests are handled one after another, so a row started by one is
 * counted by the next, and a start that throws or fails must not block those behind it. Rows whose
 * network transfer is over can be marked as released, and a closed database forces the fallback to
 * rows supplied by the caller.
 */
#include "features/downloads/queue/download_slot_admission_service.h"

#include "core/errors/app_exception.h"
#include "queue_test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <vector>

namespace app::downloads {
namespace {

class DownloadSlotAdmissionServiceTest : public testing::QueueRepositoryTest {
protected:
  void SetUp() override {
    QueueRepositoryTest::SetUp();
    // The predicate looks into released_ whenever it is asked, so a test can free a row's slot
    // between two admissions.
    service_ = std::make_unique<DownloadSlotAdmissionService>(repository_->rows(), [this](qint64 id) {
      return released_.contains(id);
    });
  }

  DownloadEntity entity(qint64 id) { return testing::awaitTask(repository_->rows()->getDownloadById(id)).dataOrThrow(); }

  // Admits `id` and, when admitted, moves it to downloading as an engine's start would.
  QCoro::Task<core::Result<bool>> admit(qint64 id, int limit, std::function<bool()> canStart = {}) {
    // The row is read anew for each admission, so the service gets its present status and not one
    // from an earlier step of the test.
    DownloadEntity download = (co_await repository_->rows()->getDownloadById(id)).dataOrThrow();
    // No fallback rows are given, so the count has to come from the table. The limit is passed as
    // a function and is asked for by the service.
    co_return co_await service_->runIfSlotAvailable(
        download, [limit] { return limit; }, std::nullopt,
        [this, id]() -> QCoro::Task<core::Result<void>> { co_return co_await moveToDownloading(id); },
        std::move(canStart));
  }

  // Ids of rows that still show a busy status but no longer hold a network slot.
  QSet<qint64> released_;
  std::unique_ptr<DownloadSlotAdmissionService> service_;
};

TEST_F(DownloadSlotAdmissionServiceTest, RacersForTheLastSlotStartOne) {
  // One busy row against a limit of 2 leaves exactly one slot for the two racers.
  queuedRow(0, std::nullopt, 1000, DownloadStatus::downloading);
  const qint64 a = queuedRow();
  const qint64 b = queuedRow();
  // The lambda is named so that it outlives the coroutine: the references it captures are reached
  // through it after each suspension.
  auto both = [&]() -> QCoro::Task<std::vector<core::Result<bool>>> {
    // Both admissions are begun before either is awaited, so the second asks while the first is
    // unfinished. If each merely counted the table, both could see one free slot.
    auto first = admit(a, 2);
    auto second = admit(b, 2);
    std::vector<core::Result<bool>> results;
    results.push_back(co_await std::move(first));
    results.push_back(co_await std::move(second));
    co_return results;
  };
  const std::vector<core::Result<bool>> results = testing::awaitTask(both());
  EXPECT_TRUE(results.at(0).dataOrThrow());
  EXPECT_FALSE(results.at(1).dataOrThrow());
  EXPECT_EQ(statusOf(a), DownloadStatus::downloading);
  EXPECT_EQ(statusOf(b), DownloadStatus::queued);
}

TEST_F(DownloadSlotAdmissionServiceTest, CountsOnlyRowsHoldingTheirNetworkSlot) {
  const qint64 merging = queuedRow(0, std::nullopt, 1000, DownloadStatus::merging);
  const qint64 next = queuedRow();
  EXPECT_FALSE(testing::awaitTask(admit(next, 1)).dataOrThrow()) << "a merging row holds its slot";
  released_.insert(merging);
  EXPECT_TRUE(testing::awaitTask(admit(next, 1)).dataOrThrow()) << "not once its transfer is over";

  // The download being admitted never counts, even when its row already shows downloading; a
  // limit of 0 or less acts as 1.
  const qint64 self = queuedRow(0, std::nullopt, 1000, DownloadStatus::downloading);
  // Finishing this row leaves only the released merging row and the one being admitted, so nothing
  // else counts and the effective limit of 1 is enough.
  exec(QStringLiteral("UPDATE downloads SET status = 'completed' WHERE id = ?1"), database::sqlArgs(next));
  bool ran = false;
  auto selfAdmit = service_->runIfSlotAvailable(entity(self), [] { return 0; }, std::nullopt,
                                                [&ran]() -> QCoro::Task<core::Result<void>> {
                                                  ran = true;
                                                  co_return core::Result<void>::success();
                                                });
  EXPECT_TRUE(testing::awaitTask(std::move(selfAdmit)).dataOrThrow());
  EXPECT_TRUE(ran);
}

TEST_F(DownloadSlotAdmissionServiceTest, RefusalsAndFailuresKeepTheChainMoving) {
  const qint64 id = queuedRow();
  EXPECT_FALSE(testing::awaitTask(admit(id, 3, [] { return false; })).dataOrThrow());
  EXPECT_EQ(statusOf(id), DownloadStatus::queued) << "canStart said no: nothing ran";

  // The throwing, the failing and the ordinary admission are all begun before any is awaited, so
  // the last one queues behind two that go wrong.
  auto throwing = service_->runIfSlotAvailable(entity(id), [] { return 3; }, std::nullopt,
                                               []() -> QCoro::Task<core::Result<void>> {
                                                 throw std::runtime_error("engine exploded");
                                                 // Not reached, but the co_return makes the lambda a
                                                 // coroutine. Without it the exception would leave
                                                 // the call itself and not arrive through the awaited
                                                 // task.
                                                 co_return core::Result<void>::success();
                                               });
  auto failing = service_->runIfSlotAvailable(entity(id), [] { return 3; }, std::nullopt,
                                              []() -> QCoro::Task<core::Result<void>> {
                                                co_return core::Result<void>::failure(
                                                    core::AppException::download(QStringLiteral("no engine")));
                                              });
  auto after = admit(id, 3);
  // Turns the expected exception into a value the test can check. A thrown error reaches the
  // caller as an exception, while a failure result comes back as a failure.
  auto passedOn = [](QCoro::Task<core::Result<bool>> task) -> QCoro::Task<bool> {
    try {
      (void)co_await std::move(task);
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(testing::awaitTask(passedOn(std::move(throwing))));
  const core::Result<bool> failed = testing::awaitTask(std::move(failing));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_EQ(testing::messageOf(failed), QStringLiteral("no engine"));
  EXPECT_TRUE(testing::awaitTask(std::move(after)).dataOrThrow());
}

TEST_F(DownloadSlotAdmissionServiceTest, PrepareGivesTheFirstStatusFromTheTable) {
  // A downloading and a converting row take two slots. At a limit of 2 the new row is therefore
  // queued, and at a limit of 3 it goes straight to downloading.
  queuedRow(0, std::nullopt, 1000, DownloadStatus::downloading);
  queuedRow(0, std::nullopt, 1000, DownloadStatus::converting);
  const qint64 fresh = queuedRow(0, std::nullopt, 1000, DownloadStatus::pending);
  const core::Result<DownloadEntity> underTwo = testing::awaitTask(service_->prepare(entity(fresh), 2));
  EXPECT_EQ(underTwo.dataOrThrow().status, DownloadStatus::queued);
  EXPECT_EQ(statusOf(fresh), DownloadStatus::queued);

  const qint64 other = queuedRow(0, std::nullopt, 1000, DownloadStatus::pending);
  const core::Result<DownloadEntity> underThree = testing::awaitTask(service_->prepare(entity(other), 3));
  EXPECT_EQ(underThree.dataOrThrow().status, DownloadStatus::downloading);
  EXPECT_EQ(statusOf(other), DownloadStatus::downloading);

  // The row just prepared as downloading makes three busy ones: full at a limit of 3, not at 4.
  EXPECT_TRUE(testing::awaitTask(service_->isFull(entity(fresh), std::nullopt, 3)));
  EXPECT_FALSE(testing::awaitTask(service_->isFull(entity(fresh), std::nullopt, 4)));
}

TEST_F(DownloadSlotAdmissionServiceTest, AnUnreadableTableFallsBackToTheCallersRows) {
  const DownloadEntity download = entity(queuedRow());
  // A copy with another id, because a row sharing the id of the download being admitted would be
  // left out of the count.
  DownloadEntity busy = download;
  busy.id = download.id + 100;
  busy.status = DownloadStatus::downloading;
  // With the database closed the rows can no longer be counted, so the list passed by the caller
  // decides: one busy row refuses at a limit of 1 and admits at 2.
  ASSERT_TRUE(testing::awaitTask(db_->close()).isSuccess());
  int ran = 0;
  const auto start = [&ran]() -> QCoro::Task<core::Result<void>> {
    ++ran;
    co_return core::Result<void>::success();
  };
  EXPECT_FALSE(testing::awaitTask(service_->runIfSlotAvailable(download, [] { return 1; }, QList<DownloadEntity>{busy}, start))
                   .dataOrThrow());
  EXPECT_TRUE(testing::awaitTask(service_->runIfSlotAvailable(download, [] { return 2; }, QList<DownloadEntity>{busy}, start))
                  .dataOrThrow());
  EXPECT_FALSE(testing::awaitTask(service_->runIfSlotAvailable(download, [] { return 2; }, std::nullopt, start)).dataOrThrow())
      << "nothing to count: no start";
  EXPECT_EQ(ran, 1);
  // With nothing to count the two calls differ: isFull answers no, whereas runIfSlotAvailable
  // refuses to start.
  EXPECT_FALSE(testing::awaitTask(service_->isFull(download, std::nullopt, 1)));
}

}  // namespace
}  // namespace app::downloads
