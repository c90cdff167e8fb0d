// Speed of a start: from the call to the created record, with 10,000 downloads already stored.
// The disk probes answer at once and the default branch only creates the record, so what is
// measured is the start's own checks and decisions plus the repository's insert and read-back.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "bench_await.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

// Admits every destination; the bench stores no vault downloads.
class StartBenchVault final : public app::downloads::ports::VaultDirectDownloadAdmission {
 public:
  QCoro::Task<app::core::Result<void>> validate(std::optional<QString>, QString) override {
    co_return app::core::Result<void>::success();
  }
  QCoro::Task<app::core::Result<void>> validateBound(qint64, QString) override {
    co_return app::core::Result<void>::success();
  }
  // A success holding false says that the lookup worked and found no direct binding, which is not
  // the same answer as a failed lookup.
  QCoro::Task<app::core::Result<bool>> hasDirectBinding(qint64) override {
    co_return app::core::Result<bool>::success(false);
  }
  bool looksLikeInboxPath(const QString&) const override { return false; }
};

// Everything before the loop is untimed preparation. The 50 passes share one database, one use
// case and one request, and nothing is cleared between them, so whatever a pass stores is still
// there for the next.
void BM_StartCallToCreatedRecord(benchmark::State& state) {
  using namespace std::chrono_literals;
  // Declared first and so destroyed last: the database file, the save folder and the workspace
  // root all lie inside it.
  QTemporaryDir dir;
  const QString saveDir = dir.filePath(QStringLiteral("save"));
  QDir().mkpath(saveDir);
  app::database::AppDatabase db(
      app::database::LazyExecutor::forFile(dir.filePath(QStringLiteral("tarnu.db")), app::database::holdWalIndexInProcess));
  // The recursive part counts i from 1 to 10000, one row each. Row 3 becomes 'failed' and row 4
  // 'completed', which gives 3333 failed and 6667 completed in all. The save folder is pasted into
  // a quoted SQL literal, so its path must not contain a single quote.
  const QString fill = QStringLiteral(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
      "INSERT INTO downloads (url, filename, save_path, status, created_at, updated_at, platform, download_method) "
      "SELECT 'https://example.test/v/' || i, 'video ' || i || '.mp4', '%1', "
      "CASE WHEN i % 3 = 0 THEN 'failed' ELSE 'completed' END, 1600000000 + i, 1600000000 + i, 'generic', 'ytdlp' "
      "FROM n").arg(saveDir);
  // qFatal ends the process, so no time is ever reported for a table that was not filled.
  if (app::bench::awaitInLoop(db.customStatement(fill)).isFailure()) qFatal("fill failed");

  app::downloads::DownloadRepositoryDependencies deps;
  deps.localDataSource = std::make_shared<app::downloads::DownloadLocalDataSource>(db);
  deps.playlistContextHolder = std::make_shared<app::downloads::PlaylistContextHolder>();
  deps.vaultAdmission = std::make_shared<StartBenchVault>();
  auto repository = std::make_shared<app::downloads::DownloadRepositoryImpl>(std::move(deps));
  app::downloads::StartDownloadUseCase::Environment environment;
  environment.workspaceRoot = dir.filePath(QStringLiteral("work"));
  environment.machineIsArm64 = false;
  // The two callbacks give fixed answers, the second the same number for every path, so the result
  // does not depend on the state of the machine's disk.
  app::downloads::StartDownloadUseCase useCase(
      repository, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, [] { return 3; },
      [](QString) -> QCoro::Task<std::optional<qint64>> { co_return std::optional<qint64>(1'000'000'000'000); },
      std::move(environment));

  app::downloads::StartDownloadRequest request;
  request.info.url = QStringLiteral("https://example.test/watch/new");
  request.info.title = QStringLiteral("New clip");
  request.info.duration = 600s;
  request.quality.qualityText = QStringLiteral("720p");
  request.quality.encryptedUrl = QStringLiteral("ytdlp:720p");
  request.quality.vcodec = QStringLiteral("avc1.4d401f");
  request.quality.acodec = QStringLiteral("mp4a.40.2");
  request.savePath = saveDir;
  for (auto _ : state) {
    // The wait returns only with the task's result, so the timed span includes the event loop
    // turns the start needs.
    const auto created = app::bench::awaitInLoop(useCase.call(request));
    if (created.isFailure()) qFatal("start failed: %s", qPrintable(created.exceptionOrNull()->toString()));
    benchmark::DoNotOptimize(created.dataOrThrow().id);
  }
  // The repository's data source works on db, so this reference is given up before the database is
  // closed.
  repository.reset();
  (void)app::bench::awaitInLoop(db.close());
}
// Goal: at most 100 ms a call.
BENCHMARK(BM_StartCallToCreatedRecord)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
