// The completed-file scan. BM_CompletedFileScanOverFind: the downloads notifier's full re-check of
// 10,000 completed rows (100 of whose files are gone), against `find <folder> -printf '%s\n'`
// stat-ing the same 10,000 files, in the same run. Goals: "ratio" (scan / find) at most 2, and
// "ui_max_gap_ms", the longest stretch the main event loop went without running a 1 ms timer
// during the scan, at most 16 ms.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/queue/completed_file_scan.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/queue/retry_plan_builder.h"

#include "bench_await.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using namespace app;

// Times the notifier's re-check of completed downloads against `find` on one shared set of files,
// rows and notifier, built when the first benchmark asks for it. The build writes the files,
// inserts matching rows, deletes every hundredth file and then waits for the notifier's own first
// scan, so the timed loops start from a settled state. Each benchmark checks ok() before it
// touches the notifier, and the two that look for missing files stop with an error when the count
// is not 100. The row count has to stay a multiple of 100, because the deletion step is derived
// from it while the expected 100 is written out.
constexpr int kFileScanBenchRows = 10'000;

// Stands in for the vault the repository asks about: it admits every path and reports no bindings,
// so the setup needs no vault of its own.
class FileScanBenchVault final : public downloads::ports::VaultDirectDownloadAdmission {
 public:
  QCoro::Task<core::Result<void>> validate(std::optional<QString>, QString) override {
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> validateBound(qint64, QString) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<bool>> hasDirectBinding(qint64) override { co_return core::Result<bool>::success(false); }
  bool looksLikeInboxPath(const QString&) const override { return false; }
};

// 10,000 files and their completed rows in a database file, and a notifier over them that has
// finished its start-up pass.
class FileScanBenchSetup {
 public:
  // Built on the first call and never deleted, so the notifier and the database are not torn down
  // during static destruction at exit. A failed setup is kept as well: later benchmarks skip with
  // the same error instead of building again.
  static FileScanBenchSetup& instance() {
    static FileScanBenchSetup* setup = new FileScanBenchSetup();
    return *setup;
  }
  // The constructor reports failure only through error_, and may return before notifier_ is set,
  // so this has to hold before notifier() is called.
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  // A subfolder apart from the database file, so `find` lists just the media files and the folder
  // itself.
  QString folder() const { return dir_.filePath(QStringLiteral("files")); }
  downloads::DownloadsNotifier& notifier() { return *notifier_; }

 private:
  FileScanBenchSetup() {
    QDir().mkpath(folder());
    for (int i = 0; i < kFileScanBenchRows; ++i) {
      QFile file(QDir(folder()).filePath(QStringLiteral("video %1.mp4").arg(i)));
      if (!file.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("could not write the files");
        return;
      }
      file.write("media");
    }
    db_ = std::make_shared<database::AppDatabase>(database::LazyExecutor::forFile(
        dir_.filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
    // One statement counts i from 0 to 9,999 and builds the same names as the loop above, so row i
    // points at "video i.mp4". The names in the two places have to change together, or the scan
    // would report more than the deleted files as missing.
    const auto inserted = bench::awaitInLoop(db_->customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                       "INSERT INTO downloads (url, filename, save_path, status, platform, download_method, "
                       "updated_at, created_at, title) SELECT 'https://example.test/v/' || i, 'video ' || i || '.mp4', "
                       "?2, 'completed', 'generic', 'ytdlp', 1600000000 + i, 1600000000 + i, 'Video ' || i FROM n"),
        database::sqlArgs(kFileScanBenchRows, folder())));
    if (inserted.isFailure()) {
      error_ = QStringLiteral("could not insert the rows");
      return;
    }
    // A library where some files went away.
    for (int i = 0; i < kFileScanBenchRows; i += kFileScanBenchRows / 100) {
      // The step is 10,000 / 100 = 100, which removes video 0, 100, 200 and so on to 9900: 100
      // files. It happens before the notifier exists, so the start-up scan already sees them gone.
      QFile::remove(QDir(folder()).filePath(QStringLiteral("video %1.mp4").arg(i)));
    }

    local_ = std::make_shared<downloads::DownloadLocalDataSource>(*db_);
    downloads::DownloadRepositoryDependencies deps;
    deps.localDataSource = local_;
    deps.playlistContextHolder = std::make_shared<downloads::PlaylistContextHolder>();
    deps.vaultAdmission = std::make_shared<FileScanBenchVault>();
    repository_ = std::make_shared<downloads::DownloadRepositoryImpl>(std::move(deps));
    downloads::DownloadsNotifier::Dependencies notifierDeps;
    notifierDeps.queue.repository = repository_;
    notifierDeps.queue.workAdmissionGate = std::make_shared<core::ProcessWorkAdmissionGate>();
    notifierDeps.queue.progressRegistry = std::make_shared<downloads::DownloadProgressRegistry>();
    // Takes its rows from the repository, which therefore has to be built first.
    notifierDeps.queue.slotAdmission = std::make_shared<downloads::DownloadSlotAdmissionService>(repository_->rows(), nullptr);
    downloads::RetryPlanBuilder::Sources sources;
    sources.settings = [] { return settings::SettingsState{}; };
    notifierDeps.queue.planBuilder = std::make_shared<downloads::RetryPlanBuilder>(std::move(sources));
    notifierDeps.queue.settings = [] { return settings::SettingsState{}; };
    // Only the scans the bench starts: no debounced one in the middle of a measurement.
    notifierDeps.fileChecks.fileScanQuietPeriod = std::chrono::hours(1);
    notifierDeps.fileChecks.fileScanMaxWait = std::chrono::hours(1);
    notifier_ = downloads::DownloadsNotifier::create(std::move(notifierDeps));
    QElapsedTimer waited;
    waited.start();
    // All three conditions are needed: the full list is loaded, a scan has finished, and its
    // result has reached the state. Leaving earlier would let start-up work run into the first
    // measurement.
    while (!(notifier_->state().downloads.size() == kFileScanBenchRows &&
             notifier_->fileChecks().finishedFileScans() >= 1 && notifier_->state().fileMissingIds.size() == 100)) {
      if (waited.elapsed() > 120000) {
        error_ = QStringLiteral("the notifier never took the list in");
        return;
      }
      // Runs the event loop for 10 ms between checks, since the notifier's work on this thread
      // goes on only while events are processed.
      QEventLoop loop;
      QTimer::singleShot(10, &loop, &QEventLoop::quit);
      loop.exec();
    }
    // Late emissions of the start-up (the watch after recovery) are not part of a scan.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
  }

  QTemporaryDir dir_;
  std::shared_ptr<database::AppDatabase> db_;
  std::shared_ptr<downloads::DownloadLocalDataSource> local_;
  std::shared_ptr<downloads::DownloadRepositoryImpl> repository_;
  std::shared_ptr<downloads::DownloadsNotifier> notifier_;
  QString error_;
};

// Answers the wall time of one `find` run, process start included, or -1 when it fails or takes
// over 60 s. `lines` is set only on success, and the counting comes after the clock is read.
double fileScanBenchFindMs(const QString& folder, qsizetype& lines) {
  const auto start = std::chrono::steady_clock::now();
  QProcess find;
  // Printing the size makes `find` stat each file, which is the work the scan is compared with;
  // listing names alone could do without it.
  find.start(QStringLiteral("find"), {folder, QStringLiteral("-printf"), QStringLiteral("%s\n")});
  if (!find.waitForFinished(60000) || find.exitCode() != 0) return -1;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  lines = find.readAllStandardOutput().count('\n');
  return ms;
}

// The notifier's full re-check, with the longest gap between runs of a 1 ms timer on this loop.
double fileScanBenchScanMs(downloads::DownloadsNotifier& notifier, double& maxGapMs) {
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  auto last = std::chrono::steady_clock::now();
  // Each tick measures the time since the one before, so a blocked loop shows up as one long gap.
  // The maximum is kept in the caller's variable and carries over from scan to scan.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = std::chrono::steady_clock::now();
    maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  });
  tick.start();
  const auto start = std::chrono::steady_clock::now();
  // The gap before the first tick covers the synchronous start of the scan.
  last = start;
  // Waits in a real event loop, which lets the 1 ms timer fire while the scan is under way.
  bench::awaitInLoop(notifier.fileChecks().revalidateCompletedFiles());
  const auto end = std::chrono::steady_clock::now();
  // Counts the stretch after the last tick too. With a last tick at 30 ms and an end at 55 ms, the
  // 25 ms between them would otherwise go unseen.
  maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(end - last).count());
  tick.stop();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void BM_CompletedFileScanOverFind(benchmark::State& state) {
  FileScanBenchSetup& setup = FileScanBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  double scanMs = 0;
  double findMs = 0;
  double maxGapMs = 0;
  for (auto _ : state) {
    qsizetype lines = 0;
    const double find = fileScanBenchFindMs(setup.folder(), lines);
    // Expects 10,000 - 100 + 1 = 9,901 lines: the files that are left, plus one for the folder
    // itself.
    if (find < 0 || lines != kFileScanBenchRows - 100 + 1) {
      state.SkipWithError("find did not list the files");
      return;
    }
    findMs += find;
    // Runs right after `find` in the same iteration, so both meet the files under similar cache
    // conditions.
    scanMs += fileScanBenchScanMs(setup.notifier(), maxGapMs);
    if (setup.notifier().state().fileMissingIds.size() != 100) {
      state.SkipWithError("the scan did not find exactly the deleted files");
      return;
    }
  }
  state.counters["scan_ms"] = benchmark::Counter(scanMs, benchmark::Counter::kAvgIterations);
  state.counters["find_ms"] = benchmark::Counter(findMs, benchmark::Counter::kAvgIterations);
  // Sum over sum, so the iteration count cancels out: scans of 30 and 50 ms against finds of 20
  // and 30 ms give 80 / 50 = 1.6. The gap below is the worst of all iterations, not an average.
  state.counters["ratio"] = findMs > 0 ? scanMs / findMs : 0;
  state.counters["ui_max_gap_ms"] = maxGapMs;
}
// The benchmark's own time covers `find` and the scan together, so the counters carry the
// comparison. Real time is used because much of the work happens outside this thread.
BENCHMARK(BM_CompletedFileScanOverFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The existence test alone, without the notifier: 10,000 rows on a worker, chunks of 32.
void BM_FindMissingCompletedDownloadFiles(benchmark::State& state) {
  FileScanBenchSetup& setup = FileScanBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  // Taken once before the loop, so that fetching the list is not timed.
  const QList<downloads::DownloadEntity> rows = setup.notifier().state().downloads;
  for (auto _ : state) {
    const QSet<qint64> missing = bench::awaitInLoop(downloads::findMissingCompletedDownloadFiles(rows));
    if (missing.size() != 100) {
      state.SkipWithError("wrong answer");
      return;
    }
  }
}
BENCHMARK(BM_FindMissingCompletedDownloadFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The event-loop side of a debounced scan's start: picking the rows that have settled for 30 s.
void BM_RowsReadyForTheDebouncedScan(benchmark::State& state) {
  FileScanBenchSetup& setup = FileScanBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  const QList<downloads::DownloadEntity> rows = setup.notifier().state().downloads;
  // Fixed for all iterations, so each one picks from the same rows against the same moment.
  const QDateTime now = QDateTime::currentDateTime();
  for (auto _ : state) {
    const QList<qsizetype> ready =
        downloads::completedRowPositionsReadyForFileScan(rows, now, std::chrono::seconds(30));
    benchmark::DoNotOptimize(ready.size());
  }
}
// The call runs synchronously on this thread, so its CPU time is meaningful and real time is not
// asked for.
BENCHMARK(BM_RowsReadyForTheDebouncedScan)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
