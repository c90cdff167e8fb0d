// The analysis caches with full, realistic entries (40 qualities, chapters, subtitles):
// - a `set` on a full memory cache, including the atomic write of the preference file (goal ≤ 50 ms);
// - loading a full memory cache at start: "max_ui_block_ms" is the longest the UI thread worked
//   (its own CPU time) between two turns of the event loop while the load ran (goal ≤ 5 ms);
//   "max_ui_gap_ms" is the longest wall time between two turns, which also counts the time the
//   system gave the thread to other processes;
// - a disk-cache hit of a 1 MiB entry (goal ≤ 20 ms).

#include "bench_await.h"
#include "core/preferences/preference_store.h"
#include "features/downloads/data/cache/extraction_cache.h"
#include "features/downloads/data/cache/extraction_cache_service.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <algorithm>
#include <memory>

#include <sys/resource.h>
#include <time.h>

namespace {

using namespace app;

qint64 analysisCacheThreadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

downloads::VideoInfo analysisCacheInfo(int n, int qualities, int descriptionBytes = 2000) {
  downloads::VideoInfo info;
  info.url = QStringLiteral("https://www.example.com/watch?v=%1").arg(n);
  info.title = QStringLiteral("A video of some length, number %1").arg(n);
  info.description = QString(descriptionBytes, QLatin1Char('d'));
  info.thumbnail = QStringLiteral("https://img.example.com/%1/maxres.jpg").arg(n);
  info.duration = std::chrono::seconds(600);
  info.platform = QStringLiteral("vimeo");
  info.extractor = QStringLiteral("vimeo");
  info.downloadMethod = QStringLiteral("ytdlp");
  info.uploader = QStringLiteral("Uploader");
  info.viewCount = 123456;
  for (int q = 0; q < qualities; ++q) {
    downloads::Quality quality{QStringLiteral("%1p").arg(144 + q * 10), QStringLiteral("%1 MB").arg(q),
                               QStringLiteral("ytdlp:raw:%1").arg(100 + q)};
    quality.vcodec = QStringLiteral("avc1.64001f");
    quality.acodec = QStringLiteral("mp4a.40.2");
    quality.fps = 30;
    quality.tbr = 1234.5;
    quality.filesizeBytes = 1'000'000 + q;
    info.availableQualities.append(quality);
  }
  for (int c = 0; c < 10; ++c) info.chapters.append({QStringLiteral("Chapter %1").arg(c), c * 60.0, c * 60.0 + 60});
  for (const char* lang : {"en", "de", "fr", "es", "it"}) {
    info.availableSubtitles.append({QString::fromLatin1(lang), QString::fromLatin1(lang), false});
    info.availableAutoSubtitles.append({QString::fromLatin1(lang), QString::fromLatin1(lang), true});
  }
  return info;
}

std::shared_ptr<preferences::PreferenceStore> analysisCacheStore(const QString& file) {
  preferences::PreferenceStore::Options options;
  options.filePath = file;
  return app::bench::awaitInLoop(preferences::PreferenceStore::open(options)).dataOrThrow();
}

// A full cache written to a preference file.
QString analysisCacheFullFile(const QTemporaryDir& dir) {
  const QString file = dir.filePath(QStringLiteral("preferences.json"));
  auto store = analysisCacheStore(file);
  downloads::ExtractionCache cache(store);
  app::bench::awaitInLoop(cache.initialize());
  for (int n = 0; n < downloads::ExtractionCache::kCapacity; ++n) {
    app::bench::awaitInLoop(cache.set(QStringLiteral("https://www.example.com/watch?v=%1").arg(n), analysisCacheInfo(n, 40)));
  }
  return file;
}

void BM_ExtractionCacheSetOnFullCache(benchmark::State& state) {
  QTemporaryDir dir;
  auto store = analysisCacheStore(analysisCacheFullFile(dir));
  downloads::ExtractionCache cache(store);
  app::bench::awaitInLoop(cache.initialize());
  int n = 1000;
  for (auto _ : state) {
    ++n;
    if (!app::bench::awaitInLoop(cache.set(QStringLiteral("https://www.example.com/watch?v=%1").arg(n), analysisCacheInfo(n, 40)))) {
      state.SkipWithError("the write was refused");
      return;
    }
  }
}
BENCHMARK(BM_ExtractionCacheSetOnFullCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_ExtractionCacheLoadFullCache(benchmark::State& state) {
  QTemporaryDir dir;
  const QString file = analysisCacheFullFile(dir);
  double worstBlockMs = 0;
  double worstGapMs = 0;
  for (auto _ : state) {
    auto store = analysisCacheStore(file);
    downloads::ExtractionCache cache(store);
    // A timer that should fire every millisecond: the longest gap between its runs is the longest
    // the load kept the event loop from running.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 lastCpu = analysisCacheThreadCpuNs();
    qint64 longestCpu = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
      const qint64 cpu = analysisCacheThreadCpuNs();
      longestCpu = std::max(longestCpu, cpu - lastCpu);
      lastCpu = cpu;
    });
    clock.start();
    tick.start();
    app::bench::awaitInLoop(cache.initialize());
    longest = std::max(longest, clock.nsecsElapsed() - last);
    longestCpu = std::max(longestCpu, analysisCacheThreadCpuNs() - lastCpu);
    tick.stop();
    if (cache.entries().size() != downloads::ExtractionCache::kCapacity) {
      state.SkipWithError("the cache did not load");
      return;
    }
    worstGapMs = std::max(worstGapMs, longest / 1e6);
    worstBlockMs = std::max(worstBlockMs, longestCpu / 1e6);
  }
  state.counters["max_ui_block_ms"] = worstBlockMs;
  state.counters["max_ui_gap_ms"] = worstGapMs;
}
BENCHMARK(BM_ExtractionCacheLoadFullCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_DiskCacheHitOfOneMebibyteEntry(benchmark::State& state) {
  QTemporaryDir dir;
  downloads::ExtractionCacheService service(dir.filePath(QStringLiteral("extraction_cache")));
  const QString link = QStringLiteral("https://www.example.com/watch?v=big");
  // About 1 MiB of JSON: many qualities and a long description.
  app::bench::awaitInLoop(service.put(link, analysisCacheInfo(1, 2500, 400'000)));
  const double cpuBefore = app::bench::cpuMs(RUSAGE_SELF);
  for (auto _ : state) {
    if (!app::bench::awaitInLoop(service.getEntry(link))) {
      state.SkipWithError("no hit");
      return;
    }
  }
  state.counters["entry_bytes"] = double(QFileInfo(service.filePathFor(link)).size());
  // Both threads' work per hit: what the hit costs when the machine is not busy with others.
  state.counters["process_cpu_ms"] =
      benchmark::Counter(app::bench::cpuMs(RUSAGE_SELF) - cpuBefore, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DiskCacheHitOfOneMebibyteEntry)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace
