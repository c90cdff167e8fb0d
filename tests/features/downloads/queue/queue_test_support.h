#pragma once

// The real download repository over a real database file, for the queue's tests: rows are written
// with SQL, read back through the repository, and a started row moves to downloading the way an
// engine's start would.

#include "../data/download_data_test_support.h"
#include "features/downloads/data/download_lifecycle_repository.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_row_store.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "support/await_task.h"

#include <memory>

namespace app::testing {

// The real repository handing out `rows` as its stored rows: a test's row store that replaces
// single operations.
class RowsReplacedRepository final : public downloads::DownloadRepositoryImpl {
public:
  RowsReplacedRepository(downloads::DownloadRepositoryDependencies dependencies,
                         std::shared_ptr<downloads::DownloadRowRepository> rows)
      : DownloadRepositoryImpl(std::move(dependencies)), replacedRows_(std::move(rows)) {}

  std::shared_ptr<downloads::DownloadRowRepository> rows() const override { return replacedRows_; }

private:
  std::shared_ptr<downloads::DownloadRowRepository> replacedRows_;
};

// Hands every lifecycle operation to another lifecycle; a test's subclass replaces single ones.
class ForwardingLifecycle : public downloads::DownloadLifecycleRepository {
public:
  explicit ForwardingLifecycle(std::shared_ptr<downloads::DownloadLifecycleRepository> inner)
      : inner_(std::move(inner)) {}

  Task<void> pauseDownload(qint64 id) override { return inner_->pauseDownload(id); }
  Task<void> resumeDownload(qint64 id, core::ProcessRecoveryScope recovery) override {
    return inner_->resumeDownload(id, std::move(recovery));
  }
  Task<void> cancelDownload(qint64 id) override { return inner_->cancelDownload(id); }
  Task<void> completeDownload(qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                              std::optional<QString> filename) override {
    return inner_->completeDownload(id, downloadedBytes, totalBytes, std::move(filename));
  }
  Task<void> failDownload(qint64 id, QString errorMessage, std::optional<downloads::DownloadErrorCode> errorCode,
                          std::optional<QString> classificationMessage) override {
    return inner_->failDownload(id, std::move(errorMessage), errorCode, std::move(classificationMessage));
  }
  Task<bool> failDownloadIfStatus(qint64 id, downloads::DownloadStatus expected, QString errorMessage,
                                  std::optional<downloads::DownloadErrorCode> errorCode) override {
    return inner_->failDownloadIfStatus(id, expected, std::move(errorMessage), errorCode);
  }
  Task<void> deleteDownload(qint64 id, bool deleteFile, bool removeHistoryProjection) override {
    return inner_->deleteDownload(id, deleteFile, removeHistoryProjection);
  }
  Task<qint64> deleteFailedDownloads(bool deleteFiles, std::vector<qint64> idsToKeep) override {
    return inner_->deleteFailedDownloads(deleteFiles, std::move(idsToKeep));
  }
  Task<qint64> deleteCompletedDownloads(bool deleteFiles) override {
    return inner_->deleteCompletedDownloads(deleteFiles);
  }

private:
  std::shared_ptr<downloads::DownloadLifecycleRepository> inner_;
};

// The real repository handing out a `Lifecycle` (a ForwardingLifecycle over its own) as its
// lifecycle, so that the callers and the repository's own steps meet the replaced operations.
template <typename Lifecycle>
class LifecycleReplacedRepository final : public downloads::DownloadRepositoryImpl {
public:
  explicit LifecycleReplacedRepository(downloads::DownloadRepositoryDependencies dependencies)
      : DownloadRepositoryImpl(std::move(dependencies)),
        replaced_(std::make_shared<Lifecycle>(DownloadRepositoryImpl::lifecycle())) {}

  std::shared_ptr<downloads::DownloadLifecycleRepository> lifecycle() const override { return replaced_; }
  const std::shared_ptr<Lifecycle>& replacedLifecycle() const { return replaced_; }

private:
  std::shared_ptr<Lifecycle> replaced_;
};

class QueueRepositoryTest : public DownloadDataTest {
protected:
  void SetUp() override {
    DownloadDataTest::SetUp();
    engines::YtDlpDataSource::Options options;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("ytdlp_work"));
    ytDlp_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    repository_ = std::make_shared<downloads::DownloadRepositoryImpl>(repositoryDependencies());
  }

  downloads::DownloadRepositoryDependencies repositoryDependencies() {
    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = std::make_shared<downloads::PlaylistContextHolder>();
    deps.vaultAdmission = std::make_shared<OpenVaultAdmission>();
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    return deps;
  }

  // Puts a repository in place whose stored rows are a `Rows` (a row store that replaces single
  // operations) over the same database; answers that row store.
  template <typename Rows>
  std::shared_ptr<Rows> replaceRows() {
    downloads::DownloadRepositoryDependencies deps = repositoryDependencies();
    auto rows = std::make_shared<Rows>(deps.localDataSource, deps.vaultAdmission);
    repository_ = std::make_shared<RowsReplacedRepository>(std::move(deps), rows);
    return rows;
  }

  void TearDown() override {
    repository_.reset();
    ytDlp_.reset();
    DownloadDataTest::TearDown();
  }

  // A row with the queue fields set; `createdSecs` orders rows by age.
  qint64 queuedRow(qint64 priority = 0, std::optional<qint64> position = std::nullopt, qint64 createdSecs = 1000,
                   downloads::DownloadStatus status = downloads::DownloadStatus::queued,
                   const QString& method = QStringLiteral("ytdlp")) {
    const qint64 id = insertRow(status, QStringLiteral("https://example.test/v"),
                                [&method](downloads::NewDownloadRow& row) { row.downloadMethod = method; });
    exec(QStringLiteral("UPDATE downloads SET priority = ?1, created_at = ?2 WHERE id = ?3"),
         database::sqlArgs(priority, createdSecs, id));
    if (position) {
      exec(QStringLiteral("UPDATE downloads SET queue_position = ?1 WHERE id = ?2"), database::sqlArgs(*position, id));
    }
    return id;
  }

  // A raw write that the download list's watch hears about.
  void execWatched(const QString& sql, database::SqlValues args = {}) {
    auto done = awaitTask(db_->customStatement(sql, std::move(args),
                                               {database::TableUpdate::updated(QStringLiteral("downloads"))}));
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  }

  downloads::DownloadStatus statusOf(qint64 id) {
    return downloads::DownloadStatuses::fromDbString(column(id, QStringLiteral("status")));
  }

  // What an engine's start does to the row.
  QCoro::Task<core::Result<void>> moveToDownloading(qint64 id) {
    core::Result<bool> moved = co_await source_->transitionDownloadStatusIfCurrent(
        {downloads::DownloadStatus::queued, downloads::DownloadStatus::pending}, id,
        downloads::DownloadStatus::downloading);
    if (moved.isFailure()) co_return core::Result<void>::failure(moved.exceptionOrNull());
    co_return core::Result<void>::success();
  }

  std::shared_ptr<engines::YtDlpDataSource> ytDlp_;
  std::shared_ptr<downloads::DownloadRepositoryImpl> repository_;
};

}  // namespace app::testing
