// The retry preparation and the direct starts, each driven alone over a real database file: no
// repository, no engine; the steps they hand back to the repository are recorded.

#include "features/downloads/data/download_direct_starts.h"
#include "features/downloads/data/download_retry_preparation.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/public/data/download_repository.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using testing::awaitTask;

// Runs a task that throws; its failure, if any, comes back as the result's.
template <typename T>
core::Result<T> caught(std::function<QCoro::Task<T>()> run) {
  // runCatching turns a thrown exception into a failed Result, and awaitTask hands that Result
  // back only once the task has ended. This is why callers can pass lambdas that capture their
  // locals by reference.
  return awaitTask(core::runCatching(std::move(run)));
}

// Both parts are built over the fixture's source_, and the helpers that insert rows and read
// columns work on the same downloads table, so a test can compare what a call returned with what
// it left in the table. The steps a part would pass on to the repository are lambdas here, which
// append a line to handedTo_ instead of starting an engine.
class DownloadStartPartsTest : public testing::DownloadDataTest {
 protected:
  std::function<QCoro::Task<DownloadEntity>(qint64)> requireDownload() {
    // The pointer is copied to a local so that the lambda shares ownership of the source and does
    // not depend on the fixture. The lambda is a coroutine, so its capture lives in the stored
    // function object, which has to outlive the running task.
    std::shared_ptr<DownloadLocalDataSource> source = source_;
    return [source](qint64 id) -> QCoro::Task<DownloadEntity> {
      // Two failures stay apart here: a failed read is rethrown by dataOrThrow, while a read that
      // finds no row gives an empty optional and gets its own error below.
      const std::optional<database::Download> row = (co_await source->getDownloadById(id)).dataOrThrow();
      if (!row) throw core::AppException::download(QStringLiteral("Download not found"));
      co_return DownloadMapper::toDomain(*row);
    };
  }

  std::unique_ptr<DownloadRetryPreparation> preparation() {
    // No yt-dlp engine is set among these dependencies, and the last case of the preparation test
    // relies on that for its refusal.
    DownloadRetryPreparation::Dependencies deps;
    deps.localDataSource = source_;
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    deps.requireDownload = requireDownload();
    // The guard objects by throwing, so a body that just returns lets each resume through.
    // Together with the pausing check below, which answers false, it leaves the decision to the
    // row's status, method and retry count.
    deps.liveResumeGuard = [](const DownloadEntity&) -> QCoro::Task<> { co_return; };
    deps.isGalleryPausing = [](qint64) { return false; };
    return std::make_unique<DownloadRetryPreparation>(std::move(deps));
  }

  // Without a gate a start is not held for an update; the test of the hold passes its own gate and
  // keeps a pointer to it, so that it can switch the hold on and off.
  std::unique_ptr<DownloadDirectStarts> starts(std::shared_ptr<core::ProcessWorkAdmissionGate> gate = nullptr) {
    DownloadDirectStarts::Dependencies deps;
    deps.localDataSource = source_;
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    deps.workAdmissionGate = std::move(gate);
    deps.requireDownload = requireDownload();
    // The recorders capture the fixture itself, so the returned object must not outlive the test
    // body. A missing proxy is recorded as empty text.
    deps.startGallery = [this](const DownloadEntity& row, const DownloadDirectStarts::StartOptions& options)
        -> QCoro::Task<> {
      handedTo_.append(QStringLiteral("gallery %1 %2").arg(row.id).arg(options.proxyUrl.value_or(QString())));
      co_return;
    };
    // A missing speed limit is recorded as 0, and the last word tells whether the start was bound
    // to the vault. Row 5 with a limit of 2048 outside the vault gives "native 5 2048 plain".
    deps.startNative = [this](const DownloadEntity& row, std::optional<qint64> maxSpeedBytes,
                              std::optional<QString>, bool vaultBound, core::ProcessAdmissionLeasePtr) -> QCoro::Task<> {
      handedTo_.append(
          QStringLiteral("native %1 %2 %3").arg(row.id).arg(maxSpeedBytes.value_or(0)).arg(vaultBound ? QStringLiteral("vault") : QStringLiteral("plain")));
      co_return;
    };
    deps.failRow = [this](qint64 id, QString text) -> QCoro::Task<> {
      // Unlike the two engine recorders, this one also writes the failure to the database, so a
      // test can see the row end as failed. dataOrThrow keeps a write that did not succeed from
      // passing unnoticed.
      handedTo_.append(QStringLiteral("failed %1: %2").arg(id).arg(text));
      (co_await source_->failDownload(text, id)).dataOrThrow();
    };
    return std::make_unique<DownloadDirectStarts>(std::move(deps));
  }

  // The method is set while the row is inserted; the counters follow in a plain SQL update, which
  // can put a row at any point of its retry budget without running the attempts.
  qint64 row(DownloadStatus status, const QString& method, qint64 retryCount = 0, qint64 totalBytes = 0) {
    const qint64 id = insertRow(status, QStringLiteral("https://example.test/v"),
                                [&](NewDownloadRow& r) { r.downloadMethod = method; });
    exec(QStringLiteral("UPDATE downloads SET retry_count = ?1, total_bytes = ?2 WHERE id = ?3"),
         database::sqlArgs(retryCount, totalBytes, id));
    return id;
  }

  // Entries stand in the order of the calls. A test that runs several cases must clear the list
  // between them.
  QStringList handedTo_;
};

// Three endings are told apart: the row is claimed and returned, the call fails with a message, or
// it succeeds with an empty optional and leaves the row alone. The cancelled row under an
// automatic retry is the last kind: no refusal text and nothing prepared.
TEST_F(DownloadStartPartsTest, ThePreparationClaimsTheRowOrRefusesWithTheRowsOwnWords) {
  struct Case {
    const char* name;
    DownloadStatus status;
    QString method;
    qint64 retryCount;
    bool manual;
    bool restart;
    bool prepared;
    // Empty when no failure is expected, which covers both a claimed row and one quietly left
    // alone.
    QString refusal;
    QString statusAfter;
    // A claim adds one to the stored count, so 1 becomes 2. A manual retry first sets the count
    // back to zero, so a spent 3 becomes 1, while an automatic retry at 3 is refused and the count
    // stays 3.
    qint64 retryCountAfter;
  };
  const Case cases[] = {
      {"a failed row runs again and spends an attempt", DownloadStatus::failed, QStringLiteral("native"), 1, false,
       false, true, {}, QStringLiteral("downloading"), 2},
      {"a spent budget fails the row", DownloadStatus::failed, QStringLiteral("native"), 3, false, false, false,
       QStringLiteral("Maximum retry attempts reached"), QStringLiteral("failed"), 3},
      {"the user's retry starts the budget over", DownloadStatus::failed, QStringLiteral("native"), 3, true, false,
       true, {}, QStringLiteral("downloading"), 1},
      {"an automatic retry leaves a cancelled row", DownloadStatus::cancelled, QStringLiteral("native"), 0, false,
       false, false, {}, QStringLiteral("cancelled"), 0},
      {"a full restart runs a complete row again", DownloadStatus::completed, QStringLiteral("native"), 0, true, true,
       true, {}, QStringLiteral("downloading"), 1},
      {"a complete row is refused", DownloadStatus::completed, QStringLiteral("native"), 0, true, false, false,
       QStringLiteral("This download is already complete."), QStringLiteral("completed"), 0},
      {"a one-shot POST is refused", DownloadStatus::failed, QStringLiteral("native_post_once"), 0, true, false,
       false, QStringLiteral("A one-shot browser POST cannot be retried."), QStringLiteral("failed"), 0},
      {"yt-dlp without its engine is refused", DownloadStatus::failed, QStringLiteral("ytdlp"), 0, true, false, false,
       QStringLiteral("The yt-dlp engine is unavailable."), QStringLiteral("failed"), 0},
  };
  const std::unique_ptr<DownloadRetryPreparation> prepare = preparation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a row of its own, so one preparation object can serve them all without a
    // claim in one case affecting the next.
    const qint64 id = row(c.status, c.method, c.retryCount);
    RetryDownloadOptions options;
    options.manualRetry = c.manual;
    options.restartFromBeginning = c.restart;
    // The result type has to be spelled out, because a template argument cannot be deduced from a
    // lambda passed where a std::function is expected.
    const core::Result<std::optional<DownloadRetryPreparation::Prepared>> outcome =
        caught<std::optional<DownloadRetryPreparation::Prepared>>(
            [&] { return prepare->prepare(id, false, true, std::nullopt, options); });
    EXPECT_EQ(testing::messageOf(outcome), c.refusal);
    // dataOrThrow would throw on a refusal, so it is asked only after a success. A refused row and
    // one left alone both end up as an empty optional, and the checks on the prepared values are
    // skipped for them.
    const std::optional<DownloadRetryPreparation::Prepared> prepared =
        outcome.isSuccess() ? outcome.dataOrThrow() : std::nullopt;
    EXPECT_EQ(prepared.has_value(), c.prepared);
    if (prepared) {
      EXPECT_EQ(prepared->row.id, id);
      // This is the status from before the claim; the stored row already says downloading by now.
      EXPECT_EQ(prepared->statusAtStart, c.status);
      EXPECT_FALSE(prepared->daemonOwned);
    }
    // The stored row is checked after refusals too: a refused complete row must still be completed
    // with a count of 0.
    EXPECT_EQ(column(id, QStringLiteral("status")), c.statusAfter);
    EXPECT_EQ(column(id, QStringLiteral("retry_count")), QString::number(c.retryCountAfter));
  }
}

// The row's stored method picks the step that is called. A yt-dlp row is refused and stays queued,
// whereas an unknown method is first passed to failRow and then reported with the same text.
TEST_F(DownloadStartPartsTest, AStartGoesToTheEngineItsMethodNames) {
  struct Case {
    QString method;
    // A pattern rather than the final text: the row's id is known only after the insert and then
    // replaces %1. An empty pattern means that no step may be called.
    QString handedTo;
    QString refusal;
    QString statusAfter;
  };
  const Case cases[] = {
      {QStringLiteral("native"), QStringLiteral("native %1 2048 plain"), {}, QStringLiteral("queued")},
      {QStringLiteral("gallerydl"), QStringLiteral("gallery %1 http://proxy.test:8080"), {}, QStringLiteral("queued")},
      {QStringLiteral("ytdlp"), {}, QStringLiteral("yt-dlp downloads are handled by usecase, not repository"),
       QStringLiteral("queued")},
      {QStringLiteral("ftp"), QStringLiteral("failed %1: Unsupported download method: ftp"),
       QStringLiteral("Unsupported download method: ftp"), QStringLiteral("failed")},
  };
  const std::unique_ptr<DownloadDirectStarts> start = starts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.toStdString());
    handedTo_.clear();
    const qint64 id = row(DownloadStatus::queued, c.method);
    DownloadDirectStarts::StartOptions options;
    // Both options are given in each case. The native recorder shows the limit and the gallery
    // recorder shows the proxy, so each entry proves that its option was passed through.
    options.maxSpeedBytes = 2048;
    options.proxyUrl = QStringLiteral("http://proxy.test:8080");
    const core::Result<void> outcome = caught<void>([&] { return start->start(id, options, {}); });
    EXPECT_EQ(testing::messageOf(outcome), c.refusal);
    // The empty pattern needs a list without entries; wrapping it in braces would give a list
    // holding one empty string, which never equals an empty handedTo_.
    const QStringList expected = c.handedTo.isEmpty() ? QStringList() : QStringList{c.handedTo.arg(id)};
    EXPECT_EQ(handedTo_, expected);
    // The engine claims the row itself; the start leaves it where it was.
    EXPECT_EQ(column(id, QStringLiteral("status")), c.statusAfter);
  }
}

TEST_F(DownloadStartPartsTest, AStartHeldForAnUpdateReachesNoEngineAndTheClaimMovesOnlyStartableRows) {
  const auto gate = std::make_shared<core::ProcessWorkAdmissionGate>();
  // The hold is set before the start is tried, and the gate is shared, so the later change reaches
  // the object already built.
  gate->setUpdateRequired(true);
  const std::unique_ptr<DownloadDirectStarts> start = starts(gate);
  const qint64 held = row(DownloadStatus::queued, QStringLiteral("native"));
  const core::Result<void> refused = caught<void>([&] { return start->start(held, {}, {}); });
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(core::isHeldForUpdate(refused.exceptionOrNull())) << testing::messageOf(refused).toStdString();
  EXPECT_TRUE(handedTo_.isEmpty());
  // The same row is started again through the same object. Its success shows that the refused
  // attempt left the row startable, and the single recorded entry belongs to this second attempt.
  gate->setUpdateRequired(false);
  EXPECT_TRUE(caught<void>([&] { return start->start(held, {}, {}); }).isSuccess());
  EXPECT_EQ(handedTo_.size(), 1);

  struct Case {
    DownloadStatus from;
    bool claimed;
  };
  // A failed row is not claimed here, although the retry preparation does claim one: a direct
  // start does not count attempts, so failed rows have to come through the retry.
  const Case cases[] = {{DownloadStatus::queued, true},     {DownloadStatus::paused, true},
                        {DownloadStatus::waitingForNetwork, true}, {DownloadStatus::failed, false},
                        {DownloadStatus::completed, false}, {DownloadStatus::cancelled, false}};
  for (const Case& c : cases) {
    const qint64 id = row(c.from, QStringLiteral("native"));
    // A row that may not start gives false, not a failure.
    EXPECT_EQ(awaitTask(start->claimDirectStart(id)), c.claimed) << static_cast<int>(c.from);
    // Comparing the two truth values checks both directions: a claimed row must be downloading,
    // and an unclaimed one must not be.
    EXPECT_EQ(column(id, QStringLiteral("status")) == QLatin1String("downloading"), c.claimed);
  }
}

}  // namespace
}  // namespace app::downloads
