/*
 * Runs the pause, resume, cancel and delete use cases against a repository built on the data
 * source of the base fixture. The tests insert rows directly in the status they need, call a use
 * case with the row's id and read the message of the result. A refusal is told from other failures
 * by its text, because an accepted command may still fail later for want of a running download.
 */
#include "features/downloads/domain/usecases/download_command_usecases.h"

#include "core/errors/app_exception.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using testing::awaitTask;
using testing::messageOf;

class DownloadCommandUseCasesTest : public testing::DownloadDataTest {
 protected:
  void SetUp() override {
    DownloadDataTest::SetUp();
    engines::YtDlpDataSource::Options options;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("ytdlp_work"));
    ytDlp_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = std::make_shared<PlaylistContextHolder>();
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    // Waits between retries end at once, so a retried transient failure does not slow the tests.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_shared<DownloadRepositoryImpl>(std::move(deps));
  }

  void TearDown() override {
    // The repository was given both the yt-dlp source and the base fixture's data source, so it is
    // released before either of them.
    repository_.reset();
    ytDlp_.reset();
    DownloadDataTest::TearDown();
  }

  std::shared_ptr<engines::YtDlpDataSource> ytDlp_;
  std::shared_ptr<DownloadRepositoryImpl> repository_;
};

// removeCompletedOnly is no separate use case: it is the delete use case called with its third
// argument set to true.
enum class Command { pause, resume, cancel, remove, removeCompletedOnly };

// The verb is spliced into the expected refusal text, so it must match the wording of the use
// cases. Both delete variants share one.
const char* commandVerb(Command command) {
  switch (command) {
    case Command::pause: return "paused";
    case Command::resume: return "resumed";
    case Command::cancel: return "cancelled";
    case Command::remove:
    case Command::removeCompletedOnly: return "deleted";
  }
  return "";
}

// Which statuses each command accepts; every other status is refused with its label and data.
TEST_F(DownloadCommandUseCasesTest, EveryStatusIsAllowedOrRefusedWithItsLabelAndData) {
  using S = DownloadStatus;
  // Written out by hand: a status added to the enum goes untested until it is added here too.
  const QList<S> all{S::pending,  S::queued, S::downloading, S::postProcessing, S::merging, S::remuxing,
                     S::converting, S::paused, S::completed,   S::failed,         S::cancelled, S::waitingForNetwork};
  // The sets fit together: a paused row is refused by delete but accepted by cancel, and a
  // cancelled row is accepted by delete. Delete limited to completed rows refuses even failed and
  // cancelled ones.
  const std::vector<std::pair<Command, QList<S>>> allowed{
      {Command::pause, {S::downloading}},
      {Command::resume, {S::paused, S::failed, S::pending}},
      {Command::cancel,
       {S::pending, S::queued, S::downloading, S::postProcessing, S::merging, S::remuxing, S::converting, S::paused,
        S::waitingForNetwork}},
      {Command::remove, {S::pending, S::queued, S::completed, S::failed, S::cancelled, S::waitingForNetwork}},
      {Command::removeCompletedOnly, {S::completed}},
  };
  const PauseDownloadUseCase pause(repository_);
  const ResumeDownloadUseCase resume(repository_);
  const CancelDownloadUseCase cancel(repository_);
  const DeleteDownloadUseCase remove(repository_);
  for (const auto& [command, accepted] : allowed) {
    for (const S status : all) {
      // A new row for each pair, since an accepted command may change the status of the one it ran
      // on.
      const qint64 id = insertRow(status);
      core::Result<void> result = core::Result<void>::success();
      switch (command) {
        case Command::pause: result = awaitTask(pause.call(id)); break;
        case Command::resume: result = awaitTask(resume.call(id)); break;
        case Command::cancel: result = awaitTask(cancel.call(id)); break;
        case Command::remove: result = awaitTask(remove.call(id, false)); break;
        case Command::removeCompletedOnly: result = awaitTask(remove.call(id, false, true)); break;
      }
      const QString refusal = QStringLiteral("Download cannot be %1 in current state: ").arg(QLatin1String(commandVerb(command)));
      const std::string label = (commandVerb(command) + std::string(" ") + name(status).toStdString());
      if (accepted.contains(status)) {
        // Acceptance shows only as the absence of the refusal text; the result itself may be a
        // success or another failure.
        EXPECT_FALSE(messageOf(result).startsWith(refusal)) << label;
        continue;
      }
      ASSERT_TRUE(result.isFailure()) << label;
      // For pause on a queued row the text is "Download cannot be paused in current state: "
      // followed by the display label of queued.
      EXPECT_EQ(messageOf(result), refusal + displayLabel(status)) << label;
      const auto* error = dynamic_cast<const core::DownloadException*>(result.exceptionOrNull().get());
      ASSERT_NE(error, nullptr) << label;
      // The data carries the raw status name, while the message carries the display label.
      core::AnyValue::Map data;
      data.insert(QStringLiteral("downloadId"), core::AnyValue(id));
      data.insert(QStringLiteral("status"), core::AnyValue(name(status)));
      EXPECT_EQ(error->data(), core::AnyValue(data)) << label;
      EXPECT_EQ(column(id, QStringLiteral("status")), name(status)) << label << ": a refusal changes nothing";
    }
  }
}

// The download method can refuse a command that the status alone would allow: downloading normally
// accepts pause, and failed and paused normally accept resume.
TEST_F(DownloadCommandUseCasesTest, OneShotPostsAndMissingRows) {
  const auto oneShot = [](NewDownloadRow& row) { row.downloadMethod = QStringLiteral("ytdlp_post_once"); };
  const qint64 running = insertRow(DownloadStatus::downloading, QStringLiteral("https://example.test/p"), oneShot);
  EXPECT_TRUE(messageOf(awaitTask(PauseDownloadUseCase(repository_).call(running)))
                  .startsWith(QStringLiteral("Download cannot be paused")));
  const qint64 failed = insertRow(DownloadStatus::failed, QStringLiteral("https://example.test/q"), oneShot);
  EXPECT_TRUE(messageOf(awaitTask(ResumeDownloadUseCase(repository_).call(failed)))
                  .startsWith(QStringLiteral("Download cannot be resumed")));
  const auto native = [](NewDownloadRow& row) { row.downloadMethod = QStringLiteral("native_post_once"); };
  const qint64 nativePaused = insertRow(DownloadStatus::paused, QStringLiteral("https://example.test/r"), native);
  EXPECT_TRUE(messageOf(awaitTask(ResumeDownloadUseCase(repository_).call(nativePaused)))
                  .startsWith(QStringLiteral("Download cannot be resumed")));

  // Just three rows were inserted, so id 999 finds none; that is answered as not found instead of
  // as a refused state.
  EXPECT_EQ(messageOf(awaitTask(CancelDownloadUseCase(repository_).call(999))), QStringLiteral("Download not found"));
  EXPECT_EQ(messageOf(awaitTask(DeleteDownloadUseCase(repository_).call(999, true))), QStringLiteral("Download not found"));
}

}  // namespace
}  // namespace app::downloads
