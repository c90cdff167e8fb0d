// The loopback request relay, each goal against an anchor in the same run:
// - BM_RelayStreamOverDirect: curl fetching a generated 1 GiB body through the relay and straight
//   from the origin. Goals: "ratio" (relay throughput over direct) at least 0.9, and "rss_growth_mib"
//   (resident memory growth of this process, which holds the relay, while streaming) at most 16.
// - BM_RelayRewriteHls / BM_RelayRewriteDash: rewriting a 4 MiB HLS media playlist and a 2 MiB MPD
//   (segment lists with signed segment URLs, about 8,000 of them: a relay holds at most 8,192
//   routes) on a fresh relay. Goal: at most 50 ms each.
// - BM_RelaySmallRequestLatency: the median of 200 small GETs through the relay minus the median of
//   the same GETs direct ("added_ms"). Goal: at most 2 ms.
// - BM_RelayHlsDownloadOverBareYtDlp: yt-dlp downloading a 10-minute 720p HLS ladder (made by ffmpeg
//   once, kept in the bench's working folder) through the relay, against yt-dlp straight at the
//   origin with --add-header and the same cookie file; the origin refuses requests without both.
//   Goal: "ratio" (relayed time over bare time) at most 1.1.

#include "features/engines/relay/adaptive_request_relay.h"
#include "features/engines/relay/relay_url.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace app::engines::relay;

struct Origin {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  Origin() {
    server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(std::size_t(1) << 30, "application/octet-stream",
                                    [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                      static const std::string block(1 << 16, 'b');
                                      return sink.write(block.data(), std::min(length, block.size()));
                                    });
    });
    server.Get("/small", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(512, 's'), "application/octet-stream");
    });
    // As media servers do: small answers are not held back for the client's acknowledgement.
    server.set_tcp_nodelay(true);
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Origin() {
    server.stop();
    thread.join();
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

std::unique_ptr<AdaptiveRequestRelay> startRelay(const Origin& origin) {
  return AdaptiveRequestRelay::start(std::nullopt, {{origin.url(""), {{"x-bench", "1"}}}}, std::nullopt);
}

double curlSeconds(const std::string& url) {
  QProcess curl;
  QElapsedTimer timer;
  timer.start();
  curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                      QString::fromStdString(url)});
  curl.waitForFinished(600000);
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

void BM_RelayStreamOverDirect(benchmark::State& state) {
  Origin origin;
  auto relay = startRelay(origin);
  const std::string local = relay->localize(origin.url("/big"));
  double ratio = 0;
  double growth = 0;
  for (auto _ : state) {
    const double direct = curlSeconds(origin.url("/big"));
    const long before = residentKiB();
    long peak = before;
    std::atomic<bool> done = false;
    std::thread watch([&] {
      while (!done) {
        peak = std::max(peak, residentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const double relayed = curlSeconds(local);
    done = true;
    watch.join();
    ratio = direct / relayed;
    growth = static_cast<double>(peak - before) / 1024.0;
    state.SetIterationTime(relayed);
  }
  state.counters["ratio"] = ratio;
  state.counters["rss_growth_mib"] = growth;
}
BENCHMARK(BM_RelayStreamOverDirect)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string hlsPlaylist(std::size_t bytes) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n";
  for (int i = 0; text.size() < bytes - 64; ++i)
    text += "#EXTINF:4.000,\nsegments/720p/segment_" + std::to_string(i) + ".ts?token=" + std::string(480, 't') + "\n";
  return text;
}

std::string segmentListMpd(std::size_t bytes) {
  std::string text = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">\n"
                     "<Period><AdaptationSet><Representation id=\"v\" bandwidth=\"1\"><SegmentList>\n";
  for (int i = 0; text.size() < bytes - 128; ++i)
    text += "  <SegmentURL media=\"chunks/v/segment_" + std::to_string(i) + ".m4s?token=" + std::string(215, 't') + "\"/>\n";
  return text + "</SegmentList></Representation></AdaptationSet></Period>\n</MPD>\n";
}

void BM_RelayRewriteHls(benchmark::State& state) {
  Origin origin;
  const std::string text = hlsPlaylist(4u << 20);
  const RelayUrl base = requireRemoteUrl(origin.url("/v/index.m3u8"));
  for (auto _ : state) {
    state.PauseTiming();
    auto relay = startRelay(origin);
    state.ResumeTiming();
    benchmark::DoNotOptimize(rewriteHls(text, base, *relay));
    state.PauseTiming();
    relay.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RelayRewriteHls)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RelayRewriteDash(benchmark::State& state) {
  Origin origin;
  const std::string text = segmentListMpd(2u << 20);
  const RelayUrl base = requireRemoteUrl(origin.url("/v/manifest.mpd"));
  for (auto _ : state) {
    state.PauseTiming();
    auto relay = startRelay(origin);
    state.ResumeTiming();
    benchmark::DoNotOptimize(rewriteDash(text, base, *relay));
    state.PauseTiming();
    relay.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RelayRewriteDash)->Iterations(5)->Unit(benchmark::kMillisecond);

double medianMs(httplib::Client& client, const std::string& path, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    QElapsedTimer timer;
    timer.start();
    const auto result = client.Get(path);
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    if (!result || result->status != 200) return -1;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_RelaySmallRequestLatency(benchmark::State& state) {
  Origin origin;
  auto relay = startRelay(origin);
  const std::string local = relay->localize(origin.url("/small"));
  const std::string localPath = local.substr(local.find('/', 7));
  httplib::Client direct("127.0.0.1", origin.port);
  httplib::Client relayed("127.0.0.1", relay->port());
  double added = 0;
  for (auto _ : state) added = medianMs(relayed, localPath, 200) - medianMs(direct, "/small", 200);
  state.counters["added_ms"] = added;
}
BENCHMARK(BM_RelaySmallRequestLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 720p and a 360p rendition of ten minutes, one master playlist; made once.
QString hlsLadder() {
  const QString root = QDir::current().absoluteFilePath(QStringLiteral("relay_bench_ladder_v1"));
  if (QFileInfo::exists(root + QStringLiteral("/master.m3u8"))) return root;
  const QString building = root + QStringLiteral(".building");
  QDir(building).removeRecursively();
  QDir().mkpath(building);
  QProcess ffmpeg;
  ffmpeg.setWorkingDirectory(building);
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=30:duration=600"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=600"),
                QStringLiteral("-filter_complex"), QStringLiteral("[0:v]split=2[a][b];[b]scale=640:360[c]"), QStringLiteral("-map"),
                QStringLiteral("[a]"), QStringLiteral("-map"), QStringLiteral("[c]"), QStringLiteral("-map"), QStringLiteral("1:a"),
                QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("60"),
                QStringLiteral("-b:v:0"), QStringLiteral("2500k"), QStringLiteral("-b:v:1"), QStringLiteral("800k"),
                QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"),
                QStringLiteral("6"), QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"),
                QStringLiteral("-hls_segment_filename"), QStringLiteral("%v/seg_%04d.ts"), QStringLiteral("-master_pl_name"),
                QStringLiteral("master.m3u8"), QStringLiteral("-var_stream_map"),
                QStringLiteral("v:0,a:0,name:720p v:1,a:1,name:360p"), QStringLiteral("%v/index.m3u8")});
  ffmpeg.waitForFinished(-1);
  if (ffmpeg.exitCode() != 0 || !QDir().rename(building, root)) return {};
  return root;
}

// Serves the ladder only to requests with the scoped header and the jar cookie.
struct GuardedLadder {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  explicit GuardedLadder(const QString& folder) {
    server.set_mount_point("/", folder.toStdString());
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
      if (request.get_header_value("x-scope") == "granted" && request.get_header_value("cookie") == "sid=jar")
        return httplib::Server::HandlerResponse::Unhandled;
      response.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GuardedLadder() {
    server.stop();
    thread.join();
  }
};

double ytDlpSeconds(const QStringList& extra, const std::string& url, const QString& out) {
  QDir(out).removeRecursively();
  QDir().mkpath(out);
  QProcess ytDlp;
  ytDlp.setWorkingDirectory(out);
  QElapsedTimer timer;
  timer.start();
  ytDlp.start(QStringLiteral("yt-dlp"), QStringList{QStringLiteral("-q"), QStringLiteral("--no-part"), QStringLiteral("-f"),
                                                    QStringLiteral("best[height=720]"), QStringLiteral("-o"),
                                                    QStringLiteral("out.%(ext)s")} +
                                            extra + QStringList{QStringLiteral("--"), QString::fromStdString(url)});
  ytDlp.waitForFinished(-1);
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  return ytDlp.exitCode() == 0 ? seconds : -1;
}

void BM_RelayHlsDownloadOverBareYtDlp(benchmark::State& state) {
  const QString ladder = hlsLadder();
  if (ladder.isEmpty()) return state.SkipWithError("ffmpeg could not make the ladder");
  GuardedLadder origin(ladder);
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port);
  const std::string jar = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tjar\n";
  const QString jarFile = QDir::current().absoluteFilePath(QStringLiteral("relay_bench_jar.txt"));
  {
    std::ofstream file(jarFile.toStdString());
    file << jar;
  }
  const QString out = QDir::current().absoluteFilePath(QStringLiteral("relay_bench_out"));
  double ratio = 0;
  for (auto _ : state) {
    const double bare = ytDlpSeconds({QStringLiteral("--add-header"), QStringLiteral("x-scope:granted"),
                                      QStringLiteral("--cookies"), jarFile},
                                     base + "/master.m3u8", out);
    auto relay = AdaptiveRequestRelay::start(jar, {{base, {{"x-scope", "granted"}}}}, std::nullopt);
    const double relayed = ytDlpSeconds({}, relay->localize(base + "/master.m3u8"), out);
    relay->close();
    if (bare <= 0 || relayed <= 0) return state.SkipWithError("yt-dlp failed");
    ratio = relayed / bare;
    state.SetIterationTime(relayed);
  }
  QDir(out).removeRecursively();
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_RelayHlsDownloadOverBareYtDlp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
