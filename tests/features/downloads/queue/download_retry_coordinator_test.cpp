// The retry coordinator on its own (with the dispatcher it admits through), over the real
// repository and a real database file whose retry is watched: what a failure is followed by, where
// a retry says it came from, and what a refused or doubled retry leaves behind.

#include "features/downloads/public/queue/download_retry_coordinator.h"

#include "../queue/queue_test_support.h"
#include "features/downloads/queue/download_queue_dispatcher.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/queue/automatic_retry_schedule.h"
#include "features/downloads/queue/retry_scheduler_service.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

// Overrides retryDownload alone, so the coordinator and the dispatcher read and write rows through
// the real implementation, on the database the assertions look at.
class CoordinatorRetryRepository final : public DownloadRepositoryImpl {
public:
  using DownloadRepositoryImpl::DownloadRepositoryImpl;

  // The call is logged before the refusal is considered, so a refused retry still shows up in
  // calls. An accepted one writes the downloading status itself with a plain statement, so no
  // engine is involved and the row stays in downloading until the test changes it.
  Task<RetryStart> retryDownload(qint64 id, bool, bool consumeRetryAttempt, std::optional<RetryDownloadPlan>,
                                 RetryDownloadOptions options) override {
    calls.append({id, options.manualRetry, consumeRetryAttempt});
    if (refusal) co_return core::Result<RetryStart>::failure(core::AppException::download(*refusal));
    // The raw statement is handed over together with the table it changes, since the SQL is passed
    // as plain text.
    co_return co_await testing::retryStarted(database->customStatement(
        QStringLiteral("UPDATE downloads SET status = 'downloading' WHERE id = ?1"), database::sqlArgs(id),
        {database::TableUpdate::updated(QStringLiteral("downloads"))}));
  }

  struct Call {
    qint64 id = 0;
    bool manual = false;
    bool consumesAttempt = false;
    bool operator==(const Call&) const = default;
  };
  // Borrowed from the fixture and null until SetUp assigns it. It has to be set before a retry
  // that is not refused, because that path dereferences it.
  database::AppDatabase* database = nullptr;
  QList<Call> calls;
  // Read at the time of each retry, so a test may set or clear it after the coordinator is built.
  // While it has a value, retries fail with that text as the message.
  std::optional<QString> refusal;
};

class DownloadRetryCoordinatorTest : public testing::QueueRepositoryTest {
protected:
  // The base set-up has to come first: it provides the database and the dependencies used here.
  // retries_ and repository_ then share one object, so whatever the coordinator asks of
  // repository_ is visible through retries_.
  void SetUp() override {
    QueueRepositoryTest::SetUp();
    retries_ = std::make_shared<CoordinatorRetryRepository>(repositoryDependencies());
    retries_->database = db_.get();
    repository_ = retries_;
    // Each case holds a single row, so three slots leave room and a full queue is not what stops a
    // retry.
    settings_.maxConcurrentDownloads = 3;
  }

  // The coordinator goes first because it was given the dispatcher to admit through. The null
  // checks cover a test that stops before create(). Tests that dispose both objects themselves
  // reach this too, so dispose has to tolerate a second call.
  void TearDown() override {
    if (coordinator_) coordinator_->dispose();
    if (dispatcher_) dispatcher_->dispose();
    coordinator_.reset();
    dispatcher_.reset();
    retries_.reset();
    QueueRepositoryTest::TearDown();
  }

  // Builds a dispatcher and a coordinator over one shared state_, so what either publishes is what
  // the other reads next. Settings and state are fetched through lambdas on each use, which lets a
  // test change them after this call. Calling it again replaces the previous pair, which the
  // looping tests dispose first.
  void create() {
    const auto state = [this]() -> const DownloadsState& { return state_; };
    const auto publish = [this](DownloadsState next) { state_ = std::move(next); };
    DownloadQueueDispatcher::Dependencies queue;
    queue.repository = repository_;
    queue.settings = [this] { return settings_; };
    queue.board.state = state;
    queue.board.publish = publish;
    // The dispatcher is built before the coordinator it asks, so the pointer is looked up when the
    // question comes. During the first create() it is still null and the answer is no.
    queue.board.retryInFlight = [this](qint64 id) { return coordinator_ && coordinator_->isRetryInFlight(id); };
    dispatcher_ = DownloadQueueDispatcher::create(std::move(queue));

    DownloadRetryCoordinator::Dependencies deps;
    deps.repository = repository_;
    deps.dispatcher = dispatcher_;
    deps.settings = [this] { return settings_; };
    // 30 s of the retry clock pass in 30 ms.
    deps.retryTimeScale = 1000;
    deps.board.state = state;
    deps.board.publish = publish;
    // Only the id is kept: the tests ask which failures were announced as final, not what the
    // announcement held.
    deps.board.announceTerminal = [this](const DownloadEntity& row) { announced_.append(row.id); };
    coordinator_ = DownloadRetryCoordinator::create(std::move(deps));
  }

  // Copies the whole table into state_. Nothing in this fixture does that by itself, so a row
  // inserted after the last refresh is unknown to listed() and to the board. The ASSERT leaves
  // only this helper, not the calling test.
  void refresh() {
    core::Result<QList<DownloadEntity>> all = testing::awaitTask(repository_->rows()->getAllDownloads());
    ASSERT_TRUE(all.isSuccess());
    DownloadsState::Changes changes;
    changes.downloads = all.dataOrThrow();
    state_ = state_.copyWith(std::move(changes));
  }

  // The retry count and the message are written by a second statement after the insert. The row
  // exists only in the table until refresh() is called.
  qint64 failedRow(const QString& message, qint64 retryCount = 0) {
    const qint64 id = insertRow(DownloadStatus::failed, QStringLiteral("https://example.test/v"),
                                [](NewDownloadRow& r) { r.downloadMethod = QStringLiteral("ytdlp"); });
    exec(QStringLiteral("UPDATE downloads SET retry_count = ?1, error_message = ?2 WHERE id = ?3"),
         database::sqlArgs(retryCount, message, id));
    return id;
  }

  // Looks in state_, not in the table. ADD_FAILURE is used because the ASSERT macros need a
  // function returning void; a missing row therefore marks the test failed and hands back a
  // default entity.
  DownloadEntity listed(qint64 id) const {
    for (const DownloadEntity& row : state_.downloads) {
      if (row.id == id) return row;
    }
    ADD_FAILURE() << "row " << id << " not listed";
    return {};
  }

  std::shared_ptr<CoordinatorRetryRepository> retries_;
  settings::SettingsState settings_;
  DownloadsState state_;
  std::shared_ptr<DownloadQueueDispatcher> dispatcher_;
  std::shared_ptr<DownloadRetryCoordinator> coordinator_;
  QList<qint64> announced_;
};

// The wording matters: triage judges a failure by its message. With attempts left and automatic
// retries on, this 503 is scheduled again, while the 404 below is not.
const QString kCoordinatorServerError =
    QStringLiteral("ERROR: Unable to download webpage: HTTP Error 503: Service Unavailable");
const QString kCoordinatorNotFound = QStringLiteral("ERROR: Unable to download webpage: HTTP Error 404: Not Found");

TEST_F(DownloadRetryCoordinatorTest, AFailureIsFollowedUpAsItsTriageSays) {
  struct Case {
    const char* what;
    QString message;
    qint64 retryCount;
    bool autoRetry;
    bool refused;
    bool retried;    // an automatic retry reached the repository
    bool announced;  // the failure was announced as final
  };
  // Only the refused retry is announced. In the last three cases followUpFailure returns false and
  // announces nothing itself, so the caller is told that the failure is still its own to handle.
  const QList<Case> cases = {
      {"a server error with attempts left is retried later", kCoordinatorServerError, 0, true, false, true, false},
      {"a refused automatic retry ends in a notice", kCoordinatorServerError, 0, true, true, true, true},
      {"the attempts used up", kCoordinatorServerError, 3, true, false, false, false},
      {"automatic retries off", kCoordinatorServerError, 0, false, false, false, false},
      {"a missing video is not the network's", kCoordinatorNotFound, 0, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls, announcements and rows are cleared per case, since the fixture is shared by the whole
    // loop and the expectations compare complete lists.
    exec(QStringLiteral("DELETE FROM downloads"));
    retries_->calls.clear();
    retries_->refusal = c.refused ? std::optional<QString>(QStringLiteral("refused")) : std::nullopt;
    announced_.clear();
    settings_.autoRetryEnabled = c.autoRetry;
    const qint64 id = failedRow(c.message, c.retryCount);
    create();
    refresh();
    const DownloadRetryCoordinator::FailureTriage triage = coordinator_->triageFailure(listed(id));
    EXPECT_EQ(triage.scheduledRetry, c.retried);
    EXPECT_EQ(coordinator_->followUpFailure(listed(id), triage), c.retried);
    EXPECT_EQ(coordinator_->hasPendingAutomaticFailureRecovery(id), c.retried);
    if (c.retried) {
      // The scaled delay is about 30 ms, so 10 s is only an upper bound. The checks below follow
      // at once, which relies on the recovery staying pending until the retry has reached the
      // repository and been answered.
      ASSERT_TRUE(pumpUntilTrue([&] { return !coordinator_->hasPendingAutomaticFailureRecovery(id); }, 10s));
      // Exactly one call, marked as not manual and as using up one of the row's automatic
      // attempts.
      const QList<CoordinatorRetryRepository::Call> expected = {{id, false, true}};
      EXPECT_EQ(retries_->calls, expected);
      EXPECT_EQ(statusOf(id), c.refused ? DownloadStatus::failed : DownloadStatus::downloading);
    } else {
      EXPECT_TRUE(retries_->calls.isEmpty());
    }
    if (c.announced) EXPECT_EQ(announced_, QList<qint64>{id});
    else EXPECT_TRUE(announced_.isEmpty());
    // Both objects are retired before the next case resets the members their lambdas read, so
    // nothing left over from this case can act on the next one.
    coordinator_->dispose();
    dispatcher_->dispose();
  }
}

TEST_F(DownloadRetryCoordinatorTest, ARetryNotesWhereItCameFromUntilItsRowStarts) {
  struct Case {
    const char* what;
    std::optional<RetrySource> notedBefore;
    bool bulk;
    RetrySource expected;
  };
  const QList<Case> cases = {
      {"a retry of the row", std::nullopt, false, RetrySource::row},
      {"a bulk retry", std::nullopt, true, RetrySource::bulk},
      {"a source noted before is kept", RetrySource::auto_, false, RetrySource::auto_},
      {"a source noted before a bulk retry is kept", RetrySource::row, true, RetrySource::row},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(QStringLiteral("DELETE FROM downloads"));
    // A 404 is not retried automatically, yet an explicit request for it is accepted: triage does
    // not limit what a user may ask for.
    const qint64 id = failedRow(kCoordinatorNotFound);
    create();
    refresh();
    // A source noted earlier wins over the one the retry would note itself. With auto_ noted
    // first, a plain row retry still reports auto_.
    if (c.notedBefore) coordinator_->sources().note(id, *c.notedBefore);
    if (c.bulk) {
      EXPECT_EQ(testing::awaitTask(coordinator_->bulkRetryAcceptedIds({id})), QSet<qint64>{id});
    } else {
      EXPECT_TRUE(testing::awaitTask(coordinator_->retryDownloadAccepted(id)));
    }
    EXPECT_EQ(statusOf(id), DownloadStatus::downloading);
    // take() removes what it returns, so one retry is credited to one start; the second take below
    // finds nothing.
    const auto taken = coordinator_->sources().take(id);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->first, telemetryName(c.expected));
    EXPECT_FALSE(coordinator_->sources().take(id).has_value());
    coordinator_->dispose();
    dispatcher_->dispose();
  }
}

// The refusal has to reach the user word for word and every trace of the attempt has to go. A
// source left behind would be credited to a later start of the same row, and an id left in flight
// would keep answering yes to the dispatcher's question.
TEST_F(DownloadRetryCoordinatorTest, ARefusedRetryShowsWhyAndLeavesNothingBehind) {
  const qint64 id = failedRow(kCoordinatorNotFound);
  create();
  refresh();
  retries_->refusal = QStringLiteral("The saved link expired.");
  EXPECT_FALSE(testing::awaitTask(coordinator_->retryDownloadAccepted(id)));
  EXPECT_EQ(state_.error, std::optional<QString>(QStringLiteral("The saved link expired.")));
  EXPECT_FALSE(coordinator_->sources().take(id).has_value());
  EXPECT_FALSE(coordinator_->hasPendingAutomaticFailureRecovery(id));
  EXPECT_FALSE(coordinator_->isRetryInFlight(id));
  EXPECT_EQ(statusOf(id), DownloadStatus::failed);
}

TEST_F(DownloadRetryCoordinatorTest, TheSameRetryAskedTwiceAtOnceRunsOnce) {
  const qint64 id = failedRow(kCoordinatorNotFound);
  create();
  refresh();
  // A QCoro task runs up to its first suspension as soon as it is called, so the first request is
  // already under way when the second is made.
  QCoro::Task<bool> first = coordinator_->retryDownloadAccepted(id);
  QCoro::Task<bool> second = coordinator_->retryDownloadAccepted(id);
  const bool a = testing::awaitTask(std::move(first));
  const bool b = testing::awaitTask(std::move(second));
  // One request is accepted and the other turned down; the test does not fix which.
  EXPECT_NE(a, b);
  EXPECT_EQ(retries_->calls.size(), 1);
  EXPECT_FALSE(coordinator_->isRetryInFlight(id));
}

TEST_F(DownloadRetryCoordinatorTest, DisposingWithdrawsTheArmedRetries) {
  settings_.autoRetryEnabled = true;
  const qint64 id = failedRow(kCoordinatorServerError);
  create();
  refresh();
  // followUpFailure arms the timer, so disposing below has a real pending retry to withdraw.
  ASSERT_TRUE(coordinator_->followUpFailure(listed(id), coordinator_->triageFailure(listed(id))));
  EXPECT_TRUE(coordinator_->automatic().scheduler().hasPendingRetry(id));
  coordinator_->dispose();
  EXPECT_FALSE(coordinator_->automatic().scheduler().hasPendingRetry(id));
  // Nothing follows a failure any more.
  EXPECT_FALSE(coordinator_->triageFailure(listed(id)).followUp());
  // The condition is never true, so this pumps events for the full 200 ms, well past the 30 ms
  // after which the retry would have fired.
  pumpUntilTrue([] { return false; }, 200ms);
  EXPECT_TRUE(retries_->calls.isEmpty());
}

}  // namespace
}  // namespace app::downloads
