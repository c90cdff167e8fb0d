#pragma once

// The application's database over a real file in a fresh folder, with the download data source on
// top, plus raw SQL helpers to set up and inspect rows behind the code under test.

#include "bridge/native_bridge.h"
#include "core/errors/app_exception.h"
#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/database/schema/schema_test_database.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QEventLoop>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::testing {

// A holder with nothing stamped.
using NoPlaylistContexts = downloads::PlaylistContextHolder;

// Admits everything and binds nothing; the inbox is any ".../vault/inbox/..." path.
class OpenVaultAdmission final : public downloads::ports::VaultDirectDownloadAdmission {
public:
  QCoro::Task<core::Result<void>> validate(std::optional<QString>, QString) override {
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> validateBound(qint64, QString) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<bool>> hasDirectBinding(qint64) override { co_return core::Result<bool>::success(false); }
  bool looksLikeInboxPath(const QString& path) const override {
    return path.contains(QStringLiteral("/vault/inbox"), Qt::CaseInsensitive);
  }
};

// Admits everything unless told to refuse and keeps what it was asked to validate; the inbox is any
// ".../vault/inbox/..." path.
class RecordingVaultAdmission final : public downloads::ports::VaultDirectDownloadAdmission {
public:
  QCoro::Task<core::Result<void>> validate(std::optional<QString> reservationId, QString savePath) override {
    validated.push_back({reservationId, savePath});
    if (refuseNew) co_return core::Result<void>::failure(core::AppException::validation(*refuseNew));
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> validateBound(qint64, QString) override {
    if (refuseBound) co_return core::Result<void>::failure(core::AppException::validation(*refuseBound));
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<bool>> hasDirectBinding(qint64 downloadId) override {
    co_return core::Result<bool>::success(boundIds.contains(downloadId));
  }
  bool looksLikeInboxPath(const QString& path) const override {
    return path.contains(QRegularExpression(QStringLiteral("/vault/inbox(/|$)"),
                                            QRegularExpression::CaseInsensitiveOption));
  }

  std::optional<QString> refuseNew;
  std::optional<QString> refuseBound;
  QSet<qint64> boundIds;
  std::vector<std::pair<std::optional<QString>, QString>> validated;
};

class DownloadDataTest : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dbPath_ = tempDir().filePath(QStringLiteral("tarnu.db"));
    open();
  }

  void TearDown() override { close(); }

  void open() {
    db_ = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dbPath_, database::holdWalIndexInProcess));
    source_ = std::make_shared<downloads::DownloadLocalDataSource>(*db_);
  }

  void close() {
    source_.reset();
    if (db_ && !db_->isClosed()) {
      EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    }
    db_.reset();
  }

  // A fresh database object over the same file, as after a restart.
  void reopen() {
    close();
    open();
  }

  database::QueryResult select(const QString& sql, database::SqlValues args = {}) {
    auto rows = awaitTask(db_->customSelect(sql, std::move(args)));
    EXPECT_TRUE(rows.isSuccess()) << failureOf(rows) << " for " << sql.toStdString();
    return rows.isSuccess() ? rows.dataOrThrow() : database::QueryResult();
  }

  database::SqlValue single(const QString& sql, database::SqlValues args = {}) {
    const database::QueryResult rows = select(sql, std::move(args));
    if (rows.rows.empty()) return database::SqlValue::null();
    return rows.rows.front().at(0);
  }

  qint64 count(const QString& sql, database::SqlValues args = {}) {
    return single(sql, std::move(args)).toInteger().value_or(-1);
  }

  // The column of the row as text ("null" for NULL).
  QString column(qint64 id, const QString& name) {
    return single(QStringLiteral("SELECT \"%1\" FROM downloads WHERE id = ?1").arg(name), database::sqlArgs(id))
        .toString();
  }

  void exec(const QString& sql, database::SqlValues args = {}) {
    auto done = awaitTask(db_->customStatement(sql, std::move(args)));
    ASSERT_TRUE(done.isSuccess()) << failureOf(done) << " for " << sql.toStdString();
  }

  // A row written through the data source with its media identity.
  qint64 insertRow(downloads::DownloadStatus status, const QString& url = QStringLiteral("https://example.test/v"),
                   std::function<void(downloads::NewDownloadRow&)> adjust = {}) {
    downloads::NewDownloadRow row;
    row.url = url;
    row.filename = QStringLiteral("clip.mp4");
    row.savePath = tempDir().path();
    row.initialStatus = status;
    row.platform = QStringLiteral("generic");
    row.downloadMethod = QStringLiteral("ytdlp");
    if (adjust) adjust(row);
    auto inserted = awaitTask(source_->insertDownload(std::move(row)));
    EXPECT_TRUE(inserted.isSuccess()) << failureOf(inserted);
    return inserted.isSuccess() ? inserted.dataOrThrow() : 0;
  }

  // Puts updated_at far in the past, so that a later write shows whether it stamped it.
  void ageRow(qint64 id) {
    exec(QStringLiteral("UPDATE downloads SET updated_at = 1000 WHERE id = ?1"), database::sqlArgs(id));
  }
  bool updatedAtWasStamped(qint64 id) { return column(id, QStringLiteral("updated_at")) != QLatin1String("1000"); }

  void vaultReservation(const QString& id, const QString& kind = QStringLiteral("directDownload"),
                        const QString& phase = QStringLiteral("reserved")) {
    exec(QStringLiteral("INSERT INTO vault_capacity_reservations (id, command_id, vault_item_id, kind, phase) "
                        "VALUES (?1, ?1 || '_cmd', ?1 || '_item', ?2, ?3)"),
         database::sqlArgs(id, kind, phase));
  }

  void libraryCollection(const QString& id) {
    exec(QStringLiteral("INSERT INTO library_collections (id, name, name_key) VALUES (?1, ?1, ?1)"),
         database::sqlArgs(id));
  }

  static bool pumpUntilTrue(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QEventLoop loop;
      QTimer::singleShot(5, &loop, [&loop] { loop.quit(); });
      loop.exec();
    }
    return true;
  }

  QString dbPath_;
  std::unique_ptr<database::AppDatabase> db_;
  std::shared_ptr<downloads::DownloadLocalDataSource> source_;
};

// The message of an application, database or plain exception held by a failure; "" for a success.
template <typename T>
QString messageOf(const core::Result<T>& result) {
  const core::ExceptionPtr error = result.exceptionOrNull();
  if (!error) return {};
  if (const auto* app = dynamic_cast<const core::AppException*>(error.get())) return app->message();
  return error->toString();
}

// The real engines' suite-wide parts: the native library, loaded once, and one tool registry.
struct EngineSuiteParts {
  static void setUp() {
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    if (loaded.isFailure()) bridgeError = new QString(loaded.toString());
    suiteDir = new TempDir();
    core::BinaryManager::Options options;
    options.dataFolder = suiteDir->filePath(QStringLiteral("appdata"));
    tools = new core::BinaryManager(std::move(options));
  }
  static void tearDown() {
    delete tools;
    tools = nullptr;
    delete suiteDir;
    suiteDir = nullptr;
    delete bridgeError;
    bridgeError = nullptr;
  }

  static inline QString* bridgeError = nullptr;
  static inline TempDir* suiteDir = nullptr;
  static inline core::BinaryManager* tools = nullptr;
};

// A database test that also drives the real engines. Tests skip when the native library cannot
// load.
class EngineDataTest : public DownloadDataTest {
protected:
  static void SetUpTestSuite() {
    EngineSuiteParts::setUp();
    tools_ = EngineSuiteParts::tools;
    suiteDir_ = EngineSuiteParts::suiteDir;
  }
  static void TearDownTestSuite() {
    EngineSuiteParts::tearDown();
    tools_ = nullptr;
    suiteDir_ = nullptr;
  }

  void SetUp() override {
    DownloadDataTest::SetUp();
    if (EngineSuiteParts::bridgeError) GTEST_SKIP() << "native bridge: " << EngineSuiteParts::bridgeError->toStdString();
  }

  static inline core::BinaryManager* tools_ = nullptr;
  static inline TempDir* suiteDir_ = nullptr;
};

// A stand-in start answered the way the repository's retry answers a dispatched run.
// A plain yt-dlp clip of `url` to be created under `savePath`, as the creation tests make it.
inline downloads::CreateDownloadRequest clipCreateRequest(const QString& savePath, const QString& url) {
  downloads::CreateDownloadRequest r;
  r.downloadMethod = QStringLiteral("ytdlp");
  r.filename = QStringLiteral("clip.mp4");
  r.platform = QStringLiteral("generic");
  r.savePath = savePath;
  r.title = QStringLiteral("Clip");
  r.url = url;
  return r;
}

inline QCoro::Task<core::Result<downloads::RetryStart>> retryStarted(QCoro::Task<core::Result<void>> start) {
  const core::Result<void> ran = co_await std::move(start);
  if (ran.isFailure()) co_return core::Result<downloads::RetryStart>::failure(ran.exceptionOrNull());
  co_return core::Result<downloads::RetryStart>::success(downloads::RetryStart::started);
}

}  // namespace app::testing
