#pragma once

// The real download repository over a real database file, for the queue's tests: rows are written
// with SQL, read back through the repository, and a started row moves to downloading the way an
// engine's start would.

#include "../data/download_data_test_support.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_row_store.h"
#include "features/engines/ytdlp/ytdlp_data_source.h"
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

class QueueRepositoryTest : public DownloadDataTest {
protected:
  void SetUp() override {
    DownloadDataTest::SetUp();
    downloads::YtDlpDataSource::Options options;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("ytdlp_work"));
    ytDlp_ = std::make_shared<downloads::YtDlpDataSource>(std::move(options));
    repository_ = std::make_shared<downloads::DownloadRepositoryImpl>(repositoryDependencies());
  }

  downloads::DownloadRepositoryDependencies repositoryDependencies() {
    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = std::make_shared<downloads::PlaylistContextHolder>();
    deps.vaultAdmission = std::make_shared<OpenVaultAdmission>();
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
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

  std::shared_ptr<downloads::YtDlpDataSource> ytDlp_;
  std::shared_ptr<downloads::DownloadRepositoryImpl> repository_;
};

}  // namespace app::testing
