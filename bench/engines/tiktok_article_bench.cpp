// The TikTok resolver, its catalog and the article page reader against an in-process loopback
// server, each beside `curl` doing the same exchange in the same iteration:
// - BM_TikwmResolutionOverCurl: one resolution of a 96-photo post (form POST, answer read, typed
//   receipts) against `curl` posting the same form. Goal: "extra_ms" (app minus curl, per call)
//   at most 5. The 1.1 s spacing between requests is waited outside the timed part.
// - BM_TikTokCatalogHit: a cached post. Goal: at most 1 ms per call.
// - BM_ArticleFetchAndParseOverCurl: a 1 MiB page fetched and parsed against `curl -o /dev/null`.
//   Goal: "extra_ms" at most 20.

#include "core/errors/result.h"
#include "core/network/http_client.h"
#include "features/engines/public/article/article_visual_metadata.h"
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/engines/public/gallery/tiktok_variants.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"
#include "features/engines/public/tiktok/tikwm_data_source.h"

#include "../downloads/bench_await.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>

#include <thread>

namespace {

using namespace app;

const QString kBenchPost = QStringLiteral("https://www.tiktok.com/@bench/video/7301234567890123456");

// The answer to the form POST, built once and then served unchanged. Its id is the one at the end
// of kBenchPost, so it describes the post that is asked for. The image addresses are complete,
// while the cover has no scheme.
QByteArray benchAnswer() {
  QJsonArray images;
  for (int i = 1; i <= 120; ++i) images.append(QStringLiteral("https://img.example/p/%1.jpeg").arg(i));
  const QJsonObject data{{QStringLiteral("id"), QStringLiteral("7301234567890123456")},
                         {QStringLiteral("title"), QString(500, QLatin1Char('t'))},
                         {QStringLiteral("images"), images},
                         {QStringLiteral("music"), QStringLiteral("https://cdn.example/a.mp3")},
                         {QStringLiteral("cover"), QStringLiteral("//img.example/c.jpg")}};
  return QJsonDocument(QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact);
}

// Builds a page just under 1 MiB. The filler line is 64 bytes and is added until the page reaches
// 1,044,480 bytes, which leaves 4096 for the closing part. Media stand in the head and again after
// all the text, so a reader has to go through the whole page to meet the last one. Their addresses
// are relative.
QByteArray benchPage() {
  QByteArray page = "<html><head><title>Bench</title><meta property=\"og:image\" content=\"/card.jpg\">"
                    "<script type=\"application/ld+json\">{\"@type\":\"VideoObject\",\"contentUrl\":\"/v.mp4\"}</script>"
                    "</head><body>";
  while (page.size() < (qint64(1) << 20) - 4096) page += "<div class=\"x\"><p>Some text of the article &amp; more</p></div>\n";
  page += "<video poster=\"p.jpg\"></video></body></html>";
  return page;
}

// One loopback server for all the benches that fetch. The answer and the page are made before it
// starts listening and do not change afterwards, so its handlers can read them from other threads
// without a lock.
class EngineBenchServer {
 public:
  static EngineBenchServer& instance() {
    // Kept on the heap and not deleted: the detached thread goes on using the server and its
    // buffers until the process ends.
    static auto* server = new EngineBenchServer();
    return *server;
  }
  QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path)); }

 private:
  EngineBenchServer() : answer_(benchAnswer()), page_(benchPage()) {
    // Without it the server's small writes wait on the client's delayed acknowledgements, a
    // stall that depends on the client's socket options and not on the work compared here.
    server_.set_tcp_nodelay(true);
    server_.Post("/api/", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(answer_.constData(), static_cast<size_t>(answer_.size()), "application/json");
    });
    server_.Get("/page.html", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(page_.constData(), static_cast<size_t>(page_.size()), "text/html");
    });
    // Binding comes before the thread starts, so the port is known and written before anyone can
    // ask for url(). The wait at the end keeps the first request from arriving before the server
    // runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    thread_.detach();
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  httplib::Server server_;
  QByteArray answer_;
  QByteArray page_;
  int port_ = 0;
  std::thread thread_;
};

// Times a whole curl run, process start included, with the body thrown away. The wait is limited
// to 30 seconds.
double curlMs(const QStringList& arguments) {
  QElapsedTimer timer;
  timer.start();
  QProcess curl;
  curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null")} + arguments);
  curl.waitForFinished(30000);
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Waits 1150 ms, 50 ms more than the 1.1 s spacing, with the event loop running meanwhile.
void pauseForTheSpacing() {
  bench::awaitInLoop([]() -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::milliseconds(1150)); }());
}

void BM_TikwmResolutionOverCurl(benchmark::State& state) {
  EngineBenchServer& server = EngineBenchServer::instance();
  engines::TikwmDataSource::Options options;
  options.endpoint = server.url("/api/");
  options.client = std::make_shared<core::HttpClient>();
  const engines::TikwmDataSource tikwm(options);
  double appMs = 0;
  double anchorMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pauseForTheSpacing();
    anchorMs += curlMs({QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("--data"),
                        QStringLiteral("url=") + QString::fromLatin1(QUrl::toPercentEncoding(kBenchPost)) +
                            QStringLiteral("&count=12&cursor=0&web=1&hd=1"),
                        server.url("/api/")});
    state.ResumeTiming();
    // A stopwatch of its own, besides the library's timing, gives the app's time in the same unit
    // and by the same clock as curl's, so the two sums can be subtracted.
    QElapsedTimer timer;
    timer.start();
    const core::Result<engines::TikTokResolvedPost> post = bench::awaitInLoop(tikwm.resolvePost(kBenchPost));
    appMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (post.isFailure()) {
      state.SkipWithError(post.exceptionOrNull()->toString().toStdString().c_str());
      return;
    }
    benchmark::DoNotOptimize(post);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["app_ms"] = appMs / n;
  state.counters["curl_ms"] = anchorMs / n;
  // Can be negative, since curl's share includes starting a process: 3 ms for the app against 10
  // ms for curl gives -7.
  state.counters["extra_ms"] = (appMs - anchorMs) / n;
}
// The count is fixed because each iteration also waits for the spacing: six of them add about 7
// seconds that the timing does not show.
BENCHMARK(BM_TikwmResolutionOverCurl)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_TikTokCatalogHit(benchmark::State& state) {
  EngineBenchServer& server = EngineBenchServer::instance();
  engines::TikwmDataSource::Options options;
  options.endpoint = server.url("/api/");
  options.client = std::make_shared<core::HttpClient>();
  engines::TikTokCatalogDataSource::Options catalogOptions;
  catalogOptions.tikwm = std::make_shared<engines::TikwmDataSource>(options);
  engines::TikTokCatalogDataSource catalog(catalogOptions);
  pauseForTheSpacing();
  // This resolution fills the catalog before the loop, so the timed calls ask for a post it has
  // already seen. If it fails there is no hit to measure, and the bench stops.
  if (bench::awaitInLoop(catalog.resolvePost(kBenchPost)).isFailure()) {
    state.SkipWithError("the catalog could not resolve the bench post");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::awaitInLoop(catalog.extractInfo(kBenchPost)));
  }
}
BENCHMARK(BM_TikTokCatalogHit)->Unit(benchmark::kMicrosecond);

void BM_ArticleFetchAndParseOverCurl(benchmark::State& state) {
  EngineBenchServer& server = EngineBenchServer::instance();
  engines::ArticleFetchOptions fetch;
  // Argument 1 passes in one HTTP client that all iterations share; argument 0 leaves the option
  // at its default. The two variants show what that choice costs.
  if (state.range(0) == 1) fetch.client = std::make_shared<core::HttpClient>();
  double appMs = 0;
  double anchorMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    anchorMs += curlMs({server.url("/page.html")});
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    const engines::ArticleVisualMetadata article = bench::awaitInLoop(engines::loadArticleVisualMetadata(server.url("/page.html"), fetch));
    appMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // Guards the comparison: a failed fetch or an unread page would look fast, so a result without
    // structured media ends the bench instead of being counted.
    if (article.structuredMedia.isEmpty()) {
      state.SkipWithError("the bench page gave no structured media");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["app_ms"] = appMs / n;
  state.counters["curl_ms"] = anchorMs / n;
  state.counters["extra_ms"] = (appMs - anchorMs) / n;
}
BENCHMARK(BM_ArticleFetchAndParseOverCurl)->Unit(benchmark::kMillisecond)->Iterations(20)->Arg(0)->Arg(1);

// The parser alone, without server or curl, to tell its share of the fetch-and-parse time. The
// text is decoded from UTF-8 before the loop, so decoding is not counted.
void BM_ArticleParse(benchmark::State& state) {
  const QString page = QString::fromUtf8(benchPage());
  // The page's relative addresses need a base: against this one, "p.jpg" resolves to /a/p.jpg and
  // "/card.jpg" to the root of the host.
  const QUrl url(QStringLiteral("https://news.example/a/story.html"));
  for (auto _ : state) benchmark::DoNotOptimize(engines::parseArticleVisualMetadata(page, url));
}
BENCHMARK(BM_ArticleParse)->Unit(benchmark::kMillisecond);

}  // namespace
