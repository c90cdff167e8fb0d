// A repeated analysis of a link answered from the analysis history, against the `yt-dlp -J` run it
// saves (same loopback page, same arguments). Goal: the history's answer under 5 ms.
// BM_RepeatedAnalysisFromHistory reports "history_ms" (claim, history lookup, decision through
// the extraction notifier) and "ytdlp_ms" (the bare tool) per iteration.

#include "bridge/native_bridge.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/data/cache/extraction_cache.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include "bench_analysis_setup.h"
#include "bench_await.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <chrono>

namespace {

// A served page with a clip, an engine with its tools, and a history that already holds the
// page's analysis, made by the extraction notifier through the real use case.
class ExtractionHistoryBenchSetup {
 public:
  // Built on the first call and shared after that, so the server start, the tool start and the
  // first analysis fall before the timed loop. Calling the benchmark function again reuses the
  // same history.
  static ExtractionHistoryBenchSetup& instance() {
    static ExtractionHistoryBenchSetup* setup = new ExtractionHistoryBenchSetup();
    return *setup;
  }

  // An empty error_ is the success flag. The pointers behind source(), extraction() and history()
  // stay null when the constructor returns early, so callers check this before they use them.
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/page.html").arg(port_); }
  app::engines::YtDlpDataSource& source() { return *source_; }
  app::downloads::ExtractionNotifier& extraction() { return *extraction_; }
  app::downloads::ExtractionHistoryNotifier& history() { return *history_; }

 private:
  // The steps build on each other: page server, engine, extraction notifier, history, then one
  // real analysis to fill that history. A step that fails leaves its reason in error_ and ends the
  // constructor.
  ExtractionHistoryBenchSetup() {
    using namespace app;
    port_ = app::bench::serveBenchClipPage(server_, dir_.filePath(QStringLiteral("media")), error_);
    // Port 0 means that the page is not being served. ok() looks at error_ alone, so it relies on
    // the helper having written the reason there.
    if (port_ == 0) return;
    if (!app::bench::startBenchYtDlpEngine(dir_.path(), tools_, source_, error_)) return;
    downloads::ExtractVideoInfoUseCase::Dependencies deps;
    deps.ytdlp = source_;
    downloads::ExtractionNotifier::Dependencies extractionDeps;
    extractionDeps.analyse =
        downloads::ExtractionNotifier::over(std::make_shared<downloads::ExtractVideoInfoUseCase>(std::move(deps)));
    extraction_ = new downloads::ExtractionNotifier(std::move(extractionDeps));

    preferences::PreferenceStore::Options storeOptions;
    // The preferences and the cache folder both lie in the temporary folder, so the history starts
    // empty and can hold nothing but what this setup adds.
    storeOptions.filePath = dir_.filePath(QStringLiteral("preferences.json"));
    std::shared_ptr<preferences::PreferenceStore> store =
        app::bench::awaitInLoop(preferences::PreferenceStore::open(storeOptions)).dataOrThrow();
    auto files = std::make_shared<downloads::ExtractionCacheService>(dir_.filePath(QStringLiteral("extraction_cache")));
    // The second argument answers true without looking at the info it gets. The third hands out
    // the same cache service each time, and its captured shared pointer keeps that service alive
    // as long as the lambda.
    history_ = new downloads::ExtractionHistoryNotifier(
        std::make_shared<downloads::ExtractionCache>(store), [](downloads::VideoInfo) -> QCoro::Task<bool> {
          co_return true;
        },
        [files] { return files; });

    // Filling the history follows the full sequence: claim the url, analyse it, take the pending
    // result, store it under the same url, then close the decision. The measured repeat claims
    // this url again and fails if the claim is refused, so the decision has to be closed here.
    extraction_->tryBeginRequest(url());
    if (!app::bench::awaitInLoop(extraction_->startExtraction(url(), std::nullopt))) {
      error_ = QStringLiteral("the first analysis failed");
      return;
    }
    const std::optional<downloads::VideoInfo> info = extraction_->consumePendingResult();
    app::bench::awaitInLoop(history_->addExtraction(url(), *info));
    extraction_->completeDecision(false, {});
  }

  QTemporaryDir dir_;
  QProcess server_;
  // 0 until the page is served; url() is meaningful only after that.
  int port_ = 0;
  app::core::BinaryManager* tools_ = nullptr;
  app::engines::YtDlpDataSource* source_ = nullptr;
  app::downloads::ExtractionNotifier* extraction_ = nullptr;
  app::downloads::ExtractionHistoryNotifier* history_ = nullptr;
  QString error_;
};

// What the home flow does for a link it has analysed before: claim, ask the history, decide.
bool extractionHistoryRepeat(ExtractionHistoryBenchSetup& setup) {
  const QString url = setup.url();
  // A refused claim counts as no answer and returns before the decision is completed, because this
  // call then holds no claim to close.
  if (!setup.extraction().tryBeginRequest(url)) return false;
  // This is the wait that the benchmark is about. The loop runs until the lookup finishes, so the
  // measured time includes the trip through the event loop.
  const std::optional<app::downloads::VideoInfo> cached = app::bench::awaitInLoop(setup.history().getCachedAsync(url));
  // Completed on a hit and on a miss alike, so that the next iteration can claim the same url.
  setup.extraction().completeDecision(false, {});
  return cached.has_value();
}

// Takes its arguments from the engine's own command builder with the capabilities of the installed
// tool, so a change to the analysis arguments reaches this side too. The output is discarded,
// which leaves parsing out of the comparison.
bool extractionHistoryBareYtDlp(ExtractionHistoryBenchSetup& setup) {
  app::engines::YtDlpAnalysisRequest request;
  request.url = setup.url();
  const app::engines::YtDlpCommand command =
      app::engines::buildAnalysisCommand(request, setup.source().tools().capabilities());
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  // The path is dereferenced directly, so this runs only after ok() has confirmed that the engine
  // started.
  process.start(*setup.source().tools().ytDlpPath(), command.arguments);
  // A run counts when it ends within 120 seconds with exit code 0.
  return process.waitForFinished(120000) && process.exitCode() == 0;
}

void BM_RepeatedAnalysisFromHistory(benchmark::State& state) {
  ExtractionHistoryBenchSetup& setup = ExtractionHistoryBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  double historyMs = 0;
  double ytDlpMs = 0;
  for (auto _ : state) {
    // One clock reading serves both sides: middle ends the history's interval and starts the one
    // of yt-dlp.
    const Clock::time_point start = Clock::now();
    const bool answered = extractionHistoryRepeat(setup);
    const Clock::time_point middle = Clock::now();
    // Keeps the yt-dlp run out of the time the framework reports, which therefore covers the
    // history's side. The two counters rest on the clock readings instead.
    state.PauseTiming();
    const bool bare = extractionHistoryBareYtDlp(setup);
    const Clock::time_point bareEnd = Clock::now();
    if (!answered || !bare) {
      // If both sides failed, the message names the history, since answered is tested first.
      state.SkipWithError(answered ? "bare yt-dlp failed" : "the history did not answer");
      return;
    }
    historyMs += std::chrono::duration<double, std::milli>(middle - start).count();
    ytDlpMs += std::chrono::duration<double, std::milli>(bareEnd - middle).count();
    state.ResumeTiming();
  }
  // kAvgIterations divides the sum by the iteration count: 30 ms summed over 10 iterations is
  // reported as 3 ms.
  state.counters["history_ms"] = benchmark::Counter(historyMs, benchmark::Counter::kAvgIterations);
  state.counters["ytdlp_ms"] = benchmark::Counter(ytDlpMs, benchmark::Counter::kAvgIterations);
}
// Real time is needed because the waiting in the loop uses hardly any CPU time. The fixed count
// bounds the run, as each iteration also starts a yt-dlp process.
BENCHMARK(BM_RepeatedAnalysisFromHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
