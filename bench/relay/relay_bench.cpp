// The loopback request relay, each goal against an anchor in the same run:
// - BM_RelayStreamOverDirect: curl fetching a generated 1 GiB body through the relay and straight
//   from the origin. Goals: "ratio" (relay throughput over direct) at least 0.9, and "rss_growth_mib"
//   (resident memory growth of this process, which holds the relay, while streaming) at most 16.
//   No goal: "bare_ratio", the same body through a bare forwarding proxy (two threads copying
//   between the sockets, no HTTP) over direct. Any relay pays for a second loopback connection, and
//   on a busy machine that alone costs much of the throughput: the bare figure tells a slow relay
//   from a busy machine.
// - BM_RelayRewriteHls / BM_RelayRewriteDash: rewriting a 4 MiB HLS media playlist and a 2 MiB MPD
//   (segment lists with signed segment URLs, about 8,000 of them: a relay holds at most 8,192
//   routes) on a fresh relay. Goal: at most 50 ms each.
// - BM_RelaySmallRequestLatency: the median of 200 small GETs through the relay minus the median of
//   the same GETs direct ("added_ms"). Goal: at most 2 ms.
// - BM_RelayHlsDownloadOverBareYtDlp: yt-dlp downloading a 10-minute 720p HLS ladder (made by ffmpeg
//   once, kept in the bench's working folder) through the relay, against yt-dlp straight at the
//   origin with --add-header and the same cookie file; the origin refuses requests without both.
//   Goal: "ratio" (relayed time over bare time) at most 1.1.

#include "features/engines/public/relay/adaptive_request_relay.h"
#include "features/engines/public/relay/relay_url.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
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

// Forwards each loopback connection to the origin's port: one thread reads the origin into a queue
// of at most 4 MiB, one writes the queue to the client, a third passes the request on. One
// connection at a time, as curl makes them here.
struct BareProxy {
  int listener = -1;
  int port = 0;
  std::thread acceptor;

  explicit BareProxy(int originPort) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port = ntohs(address.sin_port);
    acceptor = std::thread([this, originPort] {
      for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
        forward(client, originPort);
      }
    });
  }
  ~BareProxy() {
    ::shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    ::close(listener);
  }

  static bool sendAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  static void forward(int client, int originPort) {
    const int origin = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(originPort));
    if (::connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // The client closing its side (curl, once it has the whole body) ends the exchange.
      std::thread request([client, origin] {
        std::vector<char> bytes(16384);
        for (ssize_t got; (got = ::recv(client, bytes.data(), bytes.size(), 0)) > 0;)
          if (!sendAll(origin, bytes.data(), static_cast<std::size_t>(got))) break;
        ::shutdown(origin, SHUT_RDWR);
      });
      std::mutex mutex;
      std::condition_variable changed;
      std::deque<std::string> queue;
      std::size_t held = 0;
      bool ended = false;
      bool cut = false;
      std::thread reader([&] {
        for (;;) {
          std::string bytes(std::size_t(64) << 10, '\0');
          const ssize_t got = ::recv(origin, bytes.data(), bytes.size(), 0);
          std::unique_lock lock(mutex);
          if (got <= 0) break;
          bytes.resize(static_cast<std::size_t>(got));
          changed.wait(lock, [&] { return held < (std::size_t(4) << 20) || cut; });
          if (cut) break;
          held += bytes.size();
          queue.push_back(std::move(bytes));
          changed.notify_all();
        }
        const std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
      });
      for (;;) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !queue.empty() || ended; });
        if (queue.empty()) break;
        const std::string bytes = std::move(queue.front());
        queue.pop_front();
        held -= bytes.size();
        changed.notify_all();
        lock.unlock();
        if (!sendAll(client, bytes.data(), bytes.size())) break;
      }
      {
        const std::lock_guard lock(mutex);
        cut = true;
        changed.notify_all();
      }
      ::shutdown(origin, SHUT_RDWR);
      ::shutdown(client, SHUT_RDWR);
      reader.join();
      request.join();
    }
    ::close(origin);
    ::close(client);
  }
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
  BareProxy bare(origin.port);
  if (bare.port <= 0) return state.SkipWithError("the bare proxy could not listen");
  double ratio = 0;
  double bareRatio = 0;
  double growth = 0;
  for (auto _ : state) {
    bareRatio = curlSeconds(origin.url("/big")) / curlSeconds("http://127.0.0.1:" + std::to_string(bare.port) + "/big");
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
  state.counters["bare_ratio"] = bareRatio;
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
