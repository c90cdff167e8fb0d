// The agent's service side: one catalog status message (budget 1 ms), recording a 7 MiB watch-page
// capture (budget 50 ms; beside it the same capture with white space, which is parsed whole), and
// one catalog request through `handle` whose analysis answers at once, so the time is the
// service's own (budget 5 ms).

#include "features/browser/agent/webview_extension_download_service.h"
#include "features/browser/services/youtube_webview_snapshot_service.h"

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using app::browser::WebViewExtensionDownloadService;
using app::browser::WebViewMediaExtensionService;

const QString kToken = QStringLiteral("6f1c1c9e-8d1a-4c61-9a55-0f3f1f0a7b11");

void BM_CatalogStatus(benchmark::State& state) {
  const Json message(Json{{"version", 1}, {"count", 200}, {"pageUrl", "https://video.example.test/watch?v=1#t=30"},
                          {"bridgeToken", kToken.toStdString()}}
                         .dump());
  for (auto _ : state) {
    auto status = WebViewMediaExtensionService::parseCatalogStatus(message, kToken);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_CatalogStatus)->Unit(benchmark::kMicrosecond);

// The page's JSON.stringify text, read as it stands; `spelled` writes it with white space, which
// the service reads by parsing it whole.
Json snapshotResult7MiB(bool spelled) {
  const std::string id = "dQw4w9WgXcQ";
  Json result{{"version", 1},
              {"videoId", id},
              {"pageUrl", "https://www.youtube.com/watch?v=" + id},
              {"playerResponse", {{"videoDetails", {{"videoId", id}}}, {"streamingData", {{"formats", Json::array({{{"itag", 18}}})}}}}},
              {"ytcfg", {{"pad", ""}}},
              {"initialData", {{"contents", "</script>"}}}};
  const std::size_t base = result.dump().size();
  result["ytcfg"]["pad"] = std::string(app::browser::YouTubeWebViewSnapshotService::kMaxResultBytes - base - 64, 'p');
  if (!spelled) return Json(result.dump());
  // Room for the white space under the size limit.
  result["ytcfg"]["pad"] = std::string(app::browser::YouTubeWebViewSnapshotService::kMaxResultBytes - base - 4096, 'p');
  return Json(result.dump(1));
}

void recordSnapshot(benchmark::State& state, bool spelled) {
  const Json handedBack = snapshotResult7MiB(spelled);
  app::browser::YouTubeWebViewSnapshotService service;
  for (auto _ : state) {
    const bool stored = service.recordJavaScriptResult(handedBack);
    if (!stored) state.SkipWithError("the capture was refused");
    benchmark::DoNotOptimize(stored);
  }
  state.counters["result_bytes"] = static_cast<double>(handedBack.get_ref<const std::string&>().size());
}

void BM_RecordSnapshot7MiB(benchmark::State& state) { recordSnapshot(state, false); }
BENCHMARK(BM_RecordSnapshot7MiB)->Unit(benchmark::kMillisecond);

// The same capture with white space: parsed whole, as any text the page did not write compact.
void BM_RecordSnapshot7MiBSpelledOut(benchmark::State& state) { recordSnapshot(state, true); }
BENCHMARK(BM_RecordSnapshot7MiBSpelledOut)->Unit(benchmark::kMillisecond);

void BM_HandleCatalogRequest(benchmark::State& state) {
  namespace pc = app::browser::platform_catalog;
  pc::CatalogAnalysis analysis;
  analysis.title = QStringLiteral("A reel");
  for (int n = 0; n < 24; ++n) {
    pc::CatalogFormat format;
    format.formatId = QStringLiteral("f-%1").arg(n);
    format.extension = n % 3 == 0 ? QStringLiteral("m4a") : QStringLiteral("mp4");
    format.videoCodec = n % 3 == 0 ? QStringLiteral("none") : QStringLiteral("avc1.640028");
    format.audioCodec = QStringLiteral("mp4a.40.2");
    format.height = 144 * (n % 8 + 1);
    format.qualityLabel = QStringLiteral("label");
    analysis.formats << format;
  }
  const WebViewExtensionDownloadService service([analysis] {
    app::browser::WebViewExtensionDownloadDependencies deps;
    deps.analyseCatalogFormats = [analysis](QString) -> QCoro::Task<app::core::Result<pc::CatalogAnalysis>> {
      co_return app::core::Result<pc::CatalogAnalysis>::success(analysis);
    };
    return deps;
  });
  const QString page = QStringLiteral("https://www.facebook.com/reel/998877");
  const Json request{{"bridgeToken", kToken.toStdString()},
                     {"requestId", "0b9e3f0a-1c2d-4e5f-8a9b-0c1d2e3f4a5b"},
                     {"type", "resolve-platform-catalog"},
                     {"payload", {{"pageUrl", page.toStdString()}}}};
  const std::string text = request.dump();
  for (auto _ : state) {
    Json answer;
    // The fake answers without waiting, so the whole call completes here.
    auto run = [](const WebViewExtensionDownloadService& s, Json message, QString bound, Json& out) -> QCoro::Task<> {
      out = co_await s.handle(std::move(message), bound, kToken);
    };
    QCoro::Task<> running = run(service, Json(text), page, answer);
    if (!answer.value("ok", false)) state.SkipWithError("the catalog request failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_HandleCatalogRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
