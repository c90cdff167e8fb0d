// Daemon-owned downloads: the real native daemon, a loopback server and a real database file.
#include "features/downloads/data/daemon_download_ownership_service.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/database_test_support.h"
#include "core/database/query_executor.h"
#include "core/database/schema/typed_statements.h"
#include "native/native_test_support.h"
#include "support/loopback_http_server.h"

#include <QtCore/QDir>
#include <QtCore/QUuid>

namespace app::downloads {
namespace {

using database::Download;
using database::DownloadEngineLink;
using testing::awaitTask;
using testing::HttpBehavior;
using testing::HttpStall;
using testing::LoopbackHttpServer;
using testing::pumpUntil;
using testing::readBytes;
using Timings = DaemonDownloadOwnershipService::Timings;

// Drives a service that ties download rows in a database to jobs of a native daemon, with
// transfers served by a loopback HTTP server. Several tests insert a row, claim a job for it and
// pump the event loop until the service's projection has carried the job's state into the row.
// Others feed hand-built projections to the service or check its static mappings. The services and
// the query objects share one database, so a test can read or change the link record without going
// through the service. Both services must be disposed before that database is closed.
std::string text(const core::ExceptionPtr& error) { return error ? error->toString().toStdString() : "null"; }

class DaemonDownloadOwnershipServiceTest : public testing::NativeCoreFixture {
 protected:
  // The query objects and the service are built from the dereferenced database pointer, so the
  // database has to be created first.
  void SetUp() override {
    NativeCoreFixture::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    links_ = std::make_unique<database::EngineLinkQueries>(*db_);
    downloads_ = std::make_unique<database::DownloadQueries>(*db_);
    service_ = makeService(Timings{std::chrono::milliseconds(200), std::chrono::seconds(10),
                                   std::chrono::milliseconds(100)});
    save_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(save_);
  }

  // Awaits dispose on both services before destroying them, and closes the database only
  // afterwards, so no service outlives its storage. The null check is needed because a single test
  // fills extra_. The conflict test has already disposed service_ once, so dispose must accept a
  // second call.
  void TearDown() override {
    for (auto* service : {service_.get(), extra_.get()}) {
      if (service != nullptr) testing::await(service->dispose());
    }
    service_.reset();
    extra_.reset();
    if (db_) {
      EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    }
  }

  std::unique_ptr<DaemonDownloadOwnershipService> makeService(Timings timings) {
    return std::make_unique<DaemonDownloadOwnershipService>(*db_, native_, timings);
  }

  // The row's URL is built from the file name in the same way as in claim and stall, so one name
  // links the row, the served body and the target file. A failed insert marks the test as failed
  // and yields 0.
  qint64 insertDownload(const QString& fileName, const QString& status = QStringLiteral("downloading")) {
    const core::Result<qint64> id = awaitTask(downloads_->insertDownload(database::DownloadsCompanion::insert(
        server_.url(QLatin1Char('/') + fileName), fileName, save_, status)));
    EXPECT_TRUE(id.isSuccess()) << id.toString().toStdString();
    return id.isSuccess() ? id.dataOrThrow() : 0;
  }

  // A missing row gives a default Download instead of dereferencing an empty optional, so a
  // polling caller carries on, but the failed expectation is still recorded.
  Download row(qint64 id) {
    const core::Result<std::optional<Download>> found = awaitTask(downloads_->getDownloadById(id));
    EXPECT_TRUE(found.isSuccess() && found.dataOrThrow()) << found.toString().toStdString();
    return found.isSuccess() && found.dataOrThrow() ? *found.dataOrThrow() : Download{};
  }

  // An empty result can mean no record or a failed query. The query failure also fails the test,
  // so a check that no link exists cannot pass because of a read error.
  std::optional<DownloadEngineLink> link(qint64 id) {
    const core::Result<std::optional<DownloadEngineLink>> found = awaitTask(links_->getDownloadEngineLink(id));
    EXPECT_TRUE(found.isSuccess()) << found.toString().toStdString();
    return found.isSuccess() ? found.dataOrThrow() : std::nullopt;
  }

  // Reads the row afresh on each check while the event loop runs, which lets the projection make
  // progress. It returns false when the limit passes, so callers have to assert on the result.
  bool waitForStatus(qint64 id, const QString& status, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return pumpUntil([&] { return row(id).status == status; }, limit);
  }

  // Overwrites the stored receipt state, as a record left behind by an older answer would be.
  void forceLink(qint64 id, std::optional<qint64> revision, std::optional<qint64> sequence) {
    // A nullopt argument leaves its field out of the change, so either value can be forced without
    // naming the other.
    database::DownloadEngineLinksCompanion change;
    if (revision) change.engineRevision = *revision;
    if (sequence) change.lastEventSequence = *sequence;
    database::SqlWhere where{QStringLiteral("\"download_id\" = ?"), database::sqlArgs(id)};
    // A fatal assertion in a helper returns from the helper only. The calling test goes on,
    // although it is marked as failed.
    ASSERT_TRUE(awaitTask(database::updateTable(db_->downloadEngineLinks(), change, where)).isSuccess());
  }

  // Claims the row for a job that fetches the named file from the loopback server into the save
  // folder. Passing a command id lets a test repeat or contest an earlier claim.
  core::Result<engines::NativeDownloadDaemonCreateOutcome> claim(qint64 id, const QString& fileName,
                                                        const QString& commandId = {}) {
    // The daemon lives as long as the process: every claim needs a command id of its own.
    const QString command =
        commandId.isEmpty() ? QStringLiteral("vrx-create-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                            : commandId;
    return awaitTask(service_->claimAndCreateDirectJob(command, id, std::nullopt, QDir(save_).filePath(fileName),
                                                       server_.url(QLatin1Char('/') + fileName)));
  }

  // Registers the body as the path's normal answer and queues a behavior that sends the same body
  // with a stall. The stall keeps a transfer unfinished long enough to be paused, cancelled or
  // removed. Call this before claiming, since the claim is what sets the transfer going.
  void stall(const QString& fileName, const QByteArray& body) {
    server_.addBody(QLatin1Char('/') + fileName, body);
    HttpBehavior held;
    held.body = body;
    held.stall = HttpStall{200000, std::chrono::seconds(20)};
    server_.queueBehavior(QLatin1Char('/') + fileName, held);
  }

  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<database::EngineLinkQueries> links_;
  std::unique_ptr<database::DownloadQueries> downloads_;
  engines::DownloadNativeDataSource native_;
  LoopbackHttpServer server_;
  // Members are destroyed in reverse order, so both services go before the server, the native
  // source and the database even if TearDown did not reset them.
  std::unique_ptr<DaemonDownloadOwnershipService> service_;
  std::unique_ptr<DaemonDownloadOwnershipService> extra_;
  QString save_;
};

// Follows one 512 KiB download from the claim to the finished file, then claims the same row twice
// more to show that ownership belongs to the command id and not to whoever calls last.
TEST_F(DaemonDownloadOwnershipServiceTest, ClaimsCreatesAndProjectsTheJobUntilItsFileIsDone) {
  const QByteArray body = patternBytes(512 * 1024);
  server_.addBody(QStringLiteral("/clip.mp4"), body);
  const qint64 id = insertDownload(QStringLiteral("clip.mp4"));
  // Kept in a variable because the test claims with the same id again after the job is done.
  const QString command = QStringLiteral("vrx-create-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

  const core::Result<engines::NativeDownloadDaemonCreateOutcome> created = claim(id, QStringLiteral("clip.mp4"), command);
  ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
  const engines::NativeDownloadDaemonJob job = created.dataOrThrow().job;
  EXPECT_EQ(job.commandId, command);
  EXPECT_EQ(job.outputPath, QDir(save_).filePath(QStringLiteral("clip.mp4")));

  const std::optional<DownloadEngineLink> bound = link(id);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->commandId, command);
  EXPECT_EQ(bound->engineJobId, job.jobId);
  // Not an equality: the projection may already have moved the record beyond the revision in the
  // create answer by the time it is read.
  EXPECT_GE(bound->engineRevision, job.revision);

  ASSERT_TRUE(waitForStatus(id, QStringLiteral("completed"))) << row(id).status.toStdString();
  EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("clip.mp4"))), body);
  EXPECT_EQ(row(id).totalBytes, body.size());
  // Strictly greater here, because the job has changed state since it was created and the record
  // must have followed it to completion.
  EXPECT_GT(link(id)->engineRevision, job.revision);
  EXPECT_GT(link(id)->lastEventSequence, 0);

  // The same command may claim again; another may not.
  const core::Result<engines::NativeDownloadDaemonCreateOutcome> again = claim(id, QStringLiteral("clip.mp4"), command);
  ASSERT_TRUE(again.isSuccess()) << again.toString().toStdString();
  // The repeated claim returns the existing job, even though that job has already completed,
  // instead of starting a second transfer.
  EXPECT_EQ(again.dataOrThrow().job.jobId, job.jobId);
  const core::Result<engines::NativeDownloadDaemonCreateOutcome> other =
      claim(id, QStringLiteral("clip.mp4"), QStringLiteral("vrx-create-other-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
  ASSERT_TRUE(other.isFailure());
  EXPECT_TRUE(other.exceptionOrNull()->toString().contains(
      QStringLiteral("Download %1 is already claimed by another daemon command").arg(id)))
      << text(other.exceptionOrNull());
}

// Takes one stalled job through pause, priority change and resume to completion, then cancels a
// second one. Each command is checked by its own answer, and the pause, resume and cancel also by
// the status the projection later writes to the row.
TEST_F(DaemonDownloadOwnershipServiceTest, CommandsMoveTheJobAndTheRowFollows) {
  const QByteArray body = patternBytes(1024 * 1024);
  stall(QStringLiteral("held.mp4"), body);
  const qint64 id = insertDownload(QStringLiteral("held.mp4"));
  ASSERT_TRUE(claim(id, QStringLiteral("held.mp4")).isSuccess());
  ASSERT_TRUE(waitForStatus(id, QStringLiteral("downloading")));

  const core::Result<engines::NativeDownloadDaemonCommandOutcome> paused = awaitTask(service_->pause(id));
  ASSERT_TRUE(paused.isSuccess()) << paused.toString().toStdString();
  // The projection is running beside the command, so the record may hold the revision of the pause
  // or a later one.
  EXPECT_GE(link(id)->engineRevision, paused.dataOrThrow().revision);
  ASSERT_TRUE(waitForStatus(id, QStringLiteral("paused")));

  const core::Result<engines::NativeDownloadDaemonCommandOutcome> priority = awaitTask(service_->setPriority(id, 90));
  ASSERT_TRUE(priority.isSuccess()) << priority.toString().toStdString();
  // A priority change counts as a revision of its own, even while the job is paused.
  EXPECT_GT(priority.dataOrThrow().revision, paused.dataOrThrow().revision);

  const core::Result<engines::NativeDownloadDaemonCommandOutcome> resumed = awaitTask(service_->resume(id));
  ASSERT_TRUE(resumed.isSuccess()) << resumed.toString().toStdString();
  ASSERT_TRUE(waitForStatus(id, QStringLiteral("completed")));
  // Comparing the whole body shows that the pause and resume neither lost nor repeated bytes.
  EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("held.mp4"))), body);

  // A finished job cannot be paused: the daemon's refusal reaches the caller.
  const core::Result<engines::NativeDownloadDaemonCommandOutcome> late = awaitTask(service_->pause(id));
  ASSERT_TRUE(late.isFailure());
  EXPECT_TRUE(late.exceptionOrNull()->toString().contains(QLatin1String("invalidState"))) << text(late.exceptionOrNull());

  stall(QStringLiteral("dropped.mp4"), body);
  const qint64 dropped = insertDownload(QStringLiteral("dropped.mp4"));
  ASSERT_TRUE(claim(dropped, QStringLiteral("dropped.mp4")).isSuccess());
  ASSERT_TRUE(awaitTask(service_->cancel(dropped)).isSuccess());
  ASSERT_TRUE(waitForStatus(dropped, QStringLiteral("cancelled")));
  // Waiting for the cancelled status first matters: the target path is checked only after the row
  // reports that the job has ended.
  EXPECT_FALSE(QFileInfo::exists(QDir(save_).filePath(QStringLiteral("dropped.mp4"))));
}

// Commands rely on the revision stored in the link record. When the daemon refuses it, the service
// takes a fresh snapshot, brings the record up to date and tries again, unless the stored sequence
// makes every snapshot look old. Both outcomes are forced here by editing the record.
TEST_F(DaemonDownloadOwnershipServiceTest, ARevisionConflictCatchesUpWithTheDaemonAndRetries) {
  stall(QStringLiteral("conflict.mp4"), patternBytes(1024 * 1024));
  const qint64 id = insertDownload(QStringLiteral("conflict.mp4"));
  ASSERT_TRUE(claim(id, QStringLiteral("conflict.mp4")).isSuccess());
  ASSERT_TRUE(waitForStatus(id, QStringLiteral("downloading")));
  // Without the projection, only the commands themselves move the record.
  testing::await(service_->dispose(), std::chrono::seconds(5));

  // The record still names an old revision: the first pause is refused, the retry goes through.
  forceLink(id, 1, 0);
  const core::Result<engines::NativeDownloadDaemonCommandOutcome> paused = awaitTask(service_->pause(id));
  ASSERT_TRUE(paused.isSuccess()) << paused.toString().toStdString();
  // An exact match is possible because the projection has been stopped, so nothing but the pause
  // can have moved the record.
  EXPECT_EQ(link(id)->engineRevision, paused.dataOrThrow().revision);

  // A record whose sequence is ahead of every snapshot never catches up: three refusals.
  forceLink(id, 1, 1'000'000'000);
  const core::Result<engines::NativeDownloadDaemonCommandOutcome> stuck = awaitTask(service_->resume(id));
  ASSERT_TRUE(stuck.isFailure());
  EXPECT_TRUE(stuck.exceptionOrNull()->toString().contains(QLatin1String("revisionConflict")))
      << text(stuck.exceptionOrNull());
  // The revision is still the forced 1, so no snapshot was written over the record between the
  // refusals.
  EXPECT_EQ(link(id)->engineRevision, 1);

  // Only the sequence is reset and the revision stays at 1, so the cancel has to catch up by the
  // same route as the first pause. It also ends the stalled job, which would otherwise stay with
  // the daemon after this test.
  forceLink(id, std::nullopt, 0);
  EXPECT_TRUE(awaitTask(service_->cancel(id)).isSuccess());
}

// Covers the two ways a row can lack a usable job: no link record at all, and a record that was
// prepared but never confirmed. Each has its own message, so a caller can tell them apart.
TEST_F(DaemonDownloadOwnershipServiceTest, CommandsNeedABoundRecord) {
  const qint64 unowned = insertDownload(QStringLiteral("a.mp4"));
  const qint64 pending = insertDownload(QStringLiteral("b.mp4"));
  // Prepare stores the command id alone. The job id and revision arrive with the confirm step,
  // which is left out here on purpose.
  ASSERT_TRUE(awaitTask(links_->prepareDownloadDaemonOwnership(QStringLiteral("vrx-create-pending"), pending)).isSuccess());

  struct Case {
    qint64 id;
    QString expected;
  };
  for (const Case& c : {Case{unowned, QStringLiteral("Download %1 is not daemon-owned").arg(unowned)},
                        Case{pending, QStringLiteral("Download %1 is awaiting daemon create reconciliation").arg(pending)}}) {
    // The braced list is built whole before the loop starts, so all five commands have run by the
    // time the first answer is checked. A refused command must therefore leave the record as it
    // was for the next one.
    for (const core::Result<engines::NativeDownloadDaemonCommandOutcome>& answer :
         {awaitTask(service_->pause(c.id)), awaitTask(service_->resume(c.id)), awaitTask(service_->retry(c.id)),
          awaitTask(service_->cancel(c.id)), awaitTask(service_->setPriority(c.id, 10))}) {
      ASSERT_TRUE(answer.isFailure());
      EXPECT_TRUE(answer.exceptionOrNull()->toString().contains(c.expected)) << text(answer.exceptionOrNull());
    }
  }
  // The helper makes up a new command id, so the prepared record already blocks it although no job
  // exists yet.
  const core::Result<engines::NativeDownloadDaemonCreateOutcome> taken = claim(pending, QStringLiteral("b.mp4"));
  ASSERT_TRUE(taken.isFailure());
  EXPECT_TRUE(taken.exceptionOrNull()->toString().contains(
      QStringLiteral("Download %1 is already claimed by another daemon command").arg(pending)));
}

// Each case has a single flaw, so a refusal has one possible cause: the first two pair a bad
// target with a good URL, the third a good target with a file URL. The name with a leading dot is
// refused even though it lies inside the save folder.
TEST_F(DaemonDownloadOwnershipServiceTest, RefusesTargetsOutsideTheFolderAndNonWebLinks) {
  const qint64 id = insertDownload(QStringLiteral("c.mp4"));
  for (const auto& [target, url] :
       {std::pair{QDir(save_).filePath(QStringLiteral(".hidden")), server_.url(QStringLiteral("/c.mp4"))},
        std::pair{QDir(save_).filePath(QStringLiteral("..")), server_.url(QStringLiteral("/c.mp4"))},
        std::pair{QDir(save_).filePath(QStringLiteral("c.mp4")), QStringLiteral("file:///etc/passwd")}}) {
    const core::Result<engines::NativeDownloadDaemonCreateOutcome> created =
        awaitTask(service_->claimAndCreateDirectJob(QStringLiteral("vrx-create-unsafe-") + QUuid::createUuid().toString(QUuid::WithoutBraces), id, std::nullopt, target, url));
    EXPECT_TRUE(created.isFailure()) << target.toStdString() << " " << url.toStdString();
  }
  EXPECT_FALSE(link(id).has_value()) << "a refused claim leaves no record behind";
}

// Feeds hand-made projections for a job that exists only in the link record, which gives full
// control over revision, sequence, byte counts and clock. The steps build on one another: each
// accepted projection becomes the reading that the next one is compared with.
TEST_F(DaemonDownloadOwnershipServiceTest, ProjectionsWriteBytesSpeedStatusAndFailureOnlyWhenCurrent) {
  const qint64 id = insertDownload(QStringLiteral("p.mp4"));
  ASSERT_TRUE(awaitTask(links_->prepareDownloadDaemonOwnership(QStringLiteral("vrx-create-p"), id)).isSuccess());
  // Binding at revision 1 makes the first projected job, at revision 2, newer than the record.
  ASSERT_TRUE(awaitTask(links_->confirmDownloadDaemonOwnership(QStringLiteral("vrx-create-p"), QStringLiteral("job-p"), 1))
                  .isSuccess());

  engines::NativeDownloadDaemonJob job;
  job.jobId = QStringLiteral("job-p");
  job.commandId = QStringLiteral("vrx-create-p");
  job.state = QStringLiteral("transferring");
  job.revision = 2;
  job.downloadedBytes = 1000;
  job.totalBytes = 5'000'000;
  job.updatedAtMs = 10'000;
  // Wraps one job and a sequence number in a connected projection and returns the count that the
  // service reports as applied. A failure gives -1, which cannot be mistaken for the 0 or 1 the
  // checks expect.
  const auto project = [&](const engines::NativeDownloadDaemonJob& j, qint64 sequence) {
    engines::NativeDownloadDaemonProjection projection;
    projection.connected = true;
    projection.jobs.insert(j.jobId, j);
    projection.lastSequence = sequence;
    const core::Result<int> applied = awaitTask(service_->reconcileProjection(projection));
    EXPECT_TRUE(applied.isSuccess()) << applied.toString().toStdString();
    return applied.isSuccess() ? applied.dataOrThrow() : -1;
  };

  EXPECT_EQ(project(job, 5), 1);
  Download current = row(id);
  EXPECT_EQ(current.status, QStringLiteral("downloading"));
  EXPECT_EQ(current.downloadedBytes, 1000);
  EXPECT_EQ(current.totalBytes, 5'000'000);
  EXPECT_EQ(current.speed, 0) << "the first reading has nothing to compare with";

  job.revision = 3;
  job.downloadedBytes = 1'001'000;
  job.updatedAtMs = 12'000;
  EXPECT_EQ(project(job, 6), 1);
  // The speed comes from the job's own timestamps: 1'001'000 - 1'000 = 1'000'000 bytes over 12'000
  // - 10'000 = 2'000 ms gives 500'000 bytes per second.
  EXPECT_EQ(row(id).speed, 500'000);
  // A sequence equal to the stored one is still accepted. Only a lower one is turned away, as the
  // next case shows.
  EXPECT_EQ(project(job, 6), 1) << "the same projection again writes the same values";
  EXPECT_EQ(row(id).speed, 0) << "no time passed since the last reading";

  engines::NativeDownloadDaemonJob older = job;
  // The revision is raised on purpose: with 4 above the stored 3, only sequence 5 against the
  // stored 6 can explain why the job is ignored.
  older.revision = 4;
  older.downloadedBytes = 7;
  EXPECT_EQ(project(older, 5), 0) << "an older sequence is ignored";
  EXPECT_EQ(row(id).downloadedBytes, 1'001'000);

  engines::NativeDownloadDaemonJob odd = job;
  odd.revision = 4;
  odd.state = QStringLiteral("teleporting");
  // The count is not checked, as the rule under test is just that the row keeps its last known
  // status.
  project(odd, 7);
  EXPECT_EQ(row(id).status, QStringLiteral("downloading")) << "an unknown state leaves the row alone";

  engines::NativeDownloadDaemonJob failed = job;
  // Revision 5 and sequence 8 are above those of the unknown state, so this job counts as newer
  // whether or not that one was recorded.
  failed.revision = 5;
  failed.state = QStringLiteral("failed");
  failed.errorCode = QStringLiteral("authenticationRequired");
  EXPECT_EQ(project(failed, 8), 1);
  EXPECT_EQ(row(id).status, QStringLiteral("failed"));
  // The stored text is an error kind, a colon and the daemon's own code, so the original code is
  // not lost.
  EXPECT_EQ(row(id).errorMessage, QStringLiteral("loginRequired:authenticationRequired"));
}

// Pins the static conversions that need neither a daemon nor a row. Their results are plain
// strings, so a change of spelling would show here first.
TEST_F(DaemonDownloadOwnershipServiceTest, DaemonStatesFailureKindsAndReceiptsHaveFixedForms) {
  // The receipt joins the command, the job id and the revision, so the same command at a later
  // revision gets a different receipt.
  EXPECT_EQ(DaemonDownloadOwnershipService::commandReceipt(QStringLiteral("priority-90"), QStringLiteral("job-1"), 7),
            QStringLiteral("vrx-priority-90-job-1-r7"));
  // Several daemon states share one row status: verifying and finalizing both become
  // postProcessing, and the removal states become cancelled. The match is case-sensitive, so
  // "Queued" yields no status, and neither does an empty state.
  const std::pair<const char*, std::optional<QString>> states[] = {
      {"queued", QStringLiteral("queued")},          {"transferring", QStringLiteral("downloading")},
      {"paused", QStringLiteral("paused")},          {"waitingForNetwork", QStringLiteral("waitingForNetwork")},
      {"verifying", QStringLiteral("postProcessing")}, {"finalizing", QStringLiteral("postProcessing")},
      {"completed", QStringLiteral("completed")},    {"failed", QStringLiteral("failed")},
      {"cancelling", QStringLiteral("cancelled")},   {"cancelled", QStringLiteral("cancelled")},
      {"removing", QStringLiteral("cancelled")},     {"removed", QStringLiteral("cancelled")},
      {"Queued", std::nullopt},                      {"", std::nullopt}};
  for (const auto& [state, status] : states) {
    EXPECT_EQ(DaemonDownloadOwnershipService::downloadStatusForDaemonState(QString::fromUtf8(state)), status) << state;
  }
  // The kind is chosen from the code at the front, but the whole text is kept behind it, which is
  // why diskFull appears twice. A code without a kind of its own is filed as unknown, and a
  // missing or blank one gets a fixed message.
  const std::pair<std::optional<QString>, QString> failures[] = {
      {QStringLiteral("authenticationRequired"), QStringLiteral("loginRequired:authenticationRequired")},
      {QStringLiteral("rangeNotSatisfiable"), QStringLiteral("contentUnavailable:rangeNotSatisfiable")},
      {QStringLiteral("diskFull: no space left"), QStringLiteral("diskFull:diskFull: no space left")},
      {QStringLiteral("verificationFailed: short file"), QStringLiteral("unknown:verificationFailed: short file")},
      {std::nullopt, QStringLiteral("unknown:Daemon transfer failed")},
      {QStringLiteral("  "), QStringLiteral("unknown:Daemon transfer failed")}};
  for (const auto& [kind, stored] : failures) {
    EXPECT_EQ(DaemonDownloadOwnershipService::storedErrorForDaemonFailure(kind), stored);
  }
}

// Starts from a job that no row knows about and checks that reconciling a snapshot creates the
// row, fills it in and links it to the job.
TEST_F(DaemonDownloadOwnershipServiceTest, AdoptsABrowserJobIntoANewRow) {
  const QByteArray body = patternBytes(4096);
  server_.addBody(QStringLiteral("/browser.bin"), body);
  const QString intent = QStringLiteral("intent-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString output = QDir(save_).filePath(QStringLiteral("browser.bin"));
  // Goes straight to the native source, so the service has written no link. The intent id is what
  // later finds the adopted row.
  const core::Result<engines::NativeDownloadDaemonCreateOutcome> created = awaitTask(native_.createDaemonJob(
      QStringLiteral("browser-") + intent, intent, output, server_.url(QStringLiteral("/browser.bin"))));
  ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();

  const core::Result<engines::NativeDownloadDaemonProjection> snapshot = awaitTask(native_.readDaemonProjection());
  ASSERT_TRUE(snapshot.isSuccess());
  // Applying one snapshot by hand ties the adoption to this call rather than to the timing of a
  // background projection.
  ASSERT_TRUE(awaitTask(service_->reconcileProjection(snapshot.dataOrThrow())).isSuccess());

  const core::Result<std::optional<Download>> adopted = awaitTask(links_->getDownloadByBrowserIntentId(intent));
  ASSERT_TRUE(adopted.isSuccess() && adopted.dataOrThrow()) << adopted.toString().toStdString();
  const Download download = *adopted.dataOrThrow();
  EXPECT_EQ(download.filename, QStringLiteral("browser.bin"));
  // The daemon knows only one full output path. Adoption splits it into the folder here and the
  // file name checked above.
  EXPECT_EQ(download.savePath, save_);
  EXPECT_EQ(download.downloadMethod, QStringLiteral("native"));
  EXPECT_EQ(download.platform, QStringLiteral("browser"));
  EXPECT_EQ(link(download.id)->engineJobId, created.dataOrThrow().job.jobId);

  // There was no claim in this test, so the projection is started explicitly. The tests that claim
  // a job wait for status changes without this call.
  service_->startProjection();
  ASSERT_TRUE(waitForStatus(download.id, QStringLiteral("completed")));
  EXPECT_EQ(readBytes(output), body);
}

// Deleting from the library must work in both situations: a job that has already completed is
// removed, and one still transferring is stopped first.
TEST_F(DaemonDownloadOwnershipServiceTest, LibraryDeleteRemovesASettledJobAndCancelsARunningOne) {
  server_.addBody(QStringLiteral("/done.mp4"), patternBytes(4096));
  const qint64 done = insertDownload(QStringLiteral("done.mp4"));
  ASSERT_TRUE(claim(done, QStringLiteral("done.mp4")).isSuccess());
  ASSERT_TRUE(waitForStatus(done, QStringLiteral("completed")));
  const core::Result<void> removed = awaitTask(service_->removeForLibraryDelete(done));
  ASSERT_TRUE(removed.isSuccess()) << removed.toString().toStdString();

  stall(QStringLiteral("running.mp4"), patternBytes(1024 * 1024));
  const qint64 running = insertDownload(QStringLiteral("running.mp4"));
  ASSERT_TRUE(claim(running, QStringLiteral("running.mp4")).isSuccess());
  ASSERT_TRUE(waitForStatus(running, QStringLiteral("downloading")));
  const core::Result<void> released = awaitTask(service_->removeForLibraryDelete(running));
  ASSERT_TRUE(released.isSuccess()) << released.toString().toStdString();
  // Asks the daemon itself, so the check does not depend on what the projection has written to the
  // row.
  const core::Result<engines::NativeDownloadDaemonProjection> after = awaitTask(native_.readDaemonProjection());
  ASSERT_TRUE(after.isSuccess());
  // The link record is still present after the delete and supplies the job id. The row's id would
  // not find the job in the snapshot.
  const QString job = *link(running)->engineJobId;
  ASSERT_TRUE(after.dataOrThrow().jobs.contains(job));
  // Either state is accepted, because the call may return while the daemon is still clearing the
  // job away.
  EXPECT_TRUE(QStringList({QStringLiteral("removing"), QStringLiteral("removed")})
                  .contains(after.dataOrThrow().jobs.value(job).state))
      << after.dataOrThrow().jobs.value(job).state.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QDir(save_).filePath(QStringLiteral("running.mp4"))));
}

// Binds a row to a job id the daemon has never issued, so the wait for removal cannot succeed and
// has to end by itself with an error.
TEST_F(DaemonDownloadOwnershipServiceTest, LibraryDeleteTimesOutWhenTheJobNeverShows) {
  // Only the second timing differs from the fixture's service, 600 ms instead of 10 seconds, so
  // the removal wait runs out quickly.
  extra_ = makeService(Timings{std::chrono::milliseconds(200), std::chrono::milliseconds(600),
                               std::chrono::milliseconds(100)});
  const qint64 id = insertDownload(QStringLiteral("ghost.mp4"));
  ASSERT_TRUE(awaitTask(links_->prepareDownloadDaemonOwnership(QStringLiteral("vrx-create-ghost"), id)).isSuccess());
  ASSERT_TRUE(awaitTask(links_->confirmDownloadDaemonOwnership(QStringLiteral("vrx-create-ghost"),
                                                               QStringLiteral("job-that-does-not-exist"), 1))
                  .isSuccess());
  // The call must go through extra_, since service_ would wait for its longer limit.
  const core::Result<void> removed = awaitTask(extra_->removeForLibraryDelete(id));
  ASSERT_TRUE(removed.isFailure());
  EXPECT_TRUE(removed.exceptionOrNull()->toString().contains(
      QLatin1String("Timed out waiting for daemon removal before library delete")))
      << text(removed.exceptionOrNull());
}

}  // namespace
}  // namespace app::downloads
