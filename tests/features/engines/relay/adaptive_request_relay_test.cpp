#include "features/engines/public/relay/adaptive_request_relay.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkInterface>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "features/engines/relay/relay_test_support.h"
#include "features/engines/public/relay/relay_url.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

namespace app::engines::relay {
namespace {

using testing::HttpBehavior;
using testing::LoopbackHttpServer;

const std::string kJarHeader = "# Netscape HTTP Cookie File\n";

std::string pathOf(const std::string& localUrl) {
  const auto at = localUrl.find('/', std::string("http://").size());
  return localUrl.substr(at);
}

struct RelayFixture {
  LoopbackHttpServer origin;
  std::unique_ptr<AdaptiveRequestRelay> relay;

  explicit RelayFixture(std::vector<std::pair<std::string, RelayHeaders>> scopes = {}) {
    if (scopes.empty()) scopes = {{origin.baseUrl().toStdString(), {{"x-scope", "granted"}}}};
    relay = AdaptiveRequestRelay::start(kJarHeader + "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tjar-cookie\n", scopes,
                                        std::nullopt);
  }
  std::string remote(const char* path) const { return origin.url(QString::fromLatin1(path)).toStdString(); }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", relay->port());
    c.set_read_timeout(60, 0);
    return c;
  }
};

TEST(AdaptiveRequestRelayTest, MakesRoutesWithTokenAndIds) {
  RelayFixture f;
  const std::string first = f.relay->localize(f.remote("/v/clip.MP4?x=1"));
  const std::string prefix = "http://127.0.0.1:" + std::to_string(f.relay->port()) + "/";
  ASSERT_TRUE(first.starts_with(prefix)) << first;
  const auto segments = first.substr(prefix.size());
  const auto token = segments.substr(0, segments.find('/'));
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(segments.substr(44, 4), "r/1_");
  EXPECT_EQ(segments.substr(segments.rfind('/') + 1), "media.mp4");
  EXPECT_EQ(segments.substr(46, segments.rfind('/') - 46).size(), 14u);

  EXPECT_EQ(f.relay->localize(f.remote("/v/clip.MP4?x=1")), first);
  EXPECT_NE(f.relay->localize(f.remote("/v/clip.MP4?x=1"), AdaptiveManifestHint::hls), first);
  struct NameCase {
    const char* path;
    std::optional<AdaptiveManifestHint> hint;
    const char* fileName;
  };
  const std::vector<NameCase> names{{"/a.m3u8", AdaptiveManifestHint::hls, "media.m3u8"},
                                    {"/a", AdaptiveManifestHint::dash, "media.mpd"},
                                    {"/a", AdaptiveManifestHint::f4m, "media.f4m"},
                                    {"/a.toolongext", std::nullopt, "media"},
                                    {"/a.t-s", std::nullopt, "media"},
                                    {"/dir.ts/a", std::nullopt, "media"}};
  for (const auto& c : names) {
    const auto url = f.relay->localize(f.remote(c.path), c.hint);
    EXPECT_EQ(url.substr(url.rfind('/') + 1), c.fileName) << c.path;
  }
  for (const char* bad : {"ftp://a.example/x", "https://u:p@a.example/x", "https://a.example/x#f", "/relative", "https://"}) {
    EXPECT_EQ(failureOf([&] { (void)f.relay->localize(std::string(bad)); }), "adaptive_relay_url_invalid") << bad;
  }
}

TEST(AdaptiveRequestRelayTest, AnswersBadLocalRequestsWithoutReachingUpstream) {
  RelayFixture f;
  f.origin.addBody(QStringLiteral("/media.bin"), QByteArray(100, 'm'), "application/octet-stream");
  f.origin.addBody(QStringLiteral("/dir/seg.ts"), QByteArray(10, 's'), "video/mp2t");
  const std::string media = pathOf(f.relay->localize(f.remote("/media.bin")));
  const std::string dir = pathOf(f.relay->localPrefix(requireRemoteUrl(f.remote("/dir/"))));
  const std::string token = media.substr(1, 43);
  auto client = f.client();
  struct Case {
    const char* label;
    std::string method;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases{
      {"served", "GET", media, {}, 200},
      {"HEAD is served", "HEAD", media, {}, 200},
      {"POST", "POST", media, {}, 405},
      {"wrong token", "GET", "/" + std::string(43, 'A') + media.substr(44), {}, 404},
      {"short token", "GET", "/" + token.substr(1) + media.substr(44), {}, 404},
      {"two segments", "GET", "/" + token + "/r", {}, 404},
      {"missing route", "GET", "/" + token + "/r/9_aaaaaaaaaaaa/media", {}, 404},
      {"prefix route", "GET", dir + "seg.ts", {}, 200},
      {"prefix climbs out", "GET", dir + "../media.bin", {}, 404},
      {"prefix climbs out encoded", "GET", dir + "%2e%2E/media.bin", {}, 404},
      {"prefix stays inside", "GET", dir + "x/../seg.ts", {}, 200},
      {"repeated range", "GET", media, {{"Range", "bytes=0-1"}, {"Range", "bytes=2-3"}}, 502},
  };
  for (const auto& c : cases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    request.headers = c.headers;
    const auto result = client.send(request);
    ASSERT_TRUE(result) << c.label;
    EXPECT_EQ(result->status, c.status) << c.label;
  }
  EXPECT_EQ(f.origin.requestCount(QStringLiteral("/media.bin")), 2);
}

TEST(AdaptiveRequestRelayTest, ForwardsWithScopeHeadersJarCookiesAndIdentityEncoding) {
  RelayFixture f;
  f.origin.addBody(QStringLiteral("/media.bin"), QByteArray("0123456789"), "application/octet-stream");
  f.origin.addBody(QStringLiteral("/list"), QByteArray("#EXTM3U\n#EXTINF:1,\nseg.ts\n"), "text/plain");
  auto client = f.client();
  const auto media = client.Get(pathOf(f.relay->localize(f.remote("/media.bin"))), {{"Range", "bytes=2-4"}});
  ASSERT_TRUE(media);
  EXPECT_EQ(media->status, 206);
  EXPECT_EQ(media->body, "234");
  EXPECT_EQ(media->get_header_value("Content-Range"), "bytes 2-4/10");

  // A playlist behind a generic type and path is recognised by its first bytes.
  const auto list = client.Get(pathOf(f.relay->localize(f.remote("/list"))));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(list->get_header_value("Cache-Control"), "no-store");
  const std::string localPrefix = "#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:" + std::to_string(f.relay->port()) + "/";
  ASSERT_TRUE(list->body.starts_with(localPrefix)) << list->body;
  const auto lineStart = list->body.find("http://");
  const auto segment = client.Get(pathOf(list->body.substr(lineStart, list->body.find('\n', lineStart) - lineStart)));
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->status, 404);
  // A manifest route never forwards a range: the manifest comes whole.
  const auto hinted = client.Get(pathOf(f.relay->localize(f.remote("/list"), AdaptiveManifestHint::hls)), {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(hinted);
  EXPECT_EQ(hinted->status, 200);
  EXPECT_EQ(hinted->body, list->body);

  const auto requests = f.origin.requests();
  ASSERT_EQ(requests.size(), 4);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("x-scope"), "granted") << request.path.toStdString();
    EXPECT_EQ(request.header("cookie"), "sid=jar-cookie") << request.path.toStdString();
    EXPECT_EQ(request.header("accept-encoding"), "identity") << request.path.toStdString();
  }
  EXPECT_EQ(requests[0].header("range"), "bytes=2-4");
  EXPECT_EQ(requests[2].path, QStringLiteral("/seg.ts"));
  EXPECT_FALSE(requests[3].hasHeader("range"));
}

TEST(AdaptiveRequestRelayTest, LocalizesRedirectsAndRefusesUnsafeTargets) {
  RelayFixture f;
  f.origin.setRedirect(QStringLiteral("/hop"), QStringLiteral("next/list.txt"), 302);
  HttpBehavior ftp;
  ftp.status = 302;
  ftp.headers = {{"Location", "ftp://127.0.0.1/x"}};
  f.origin.setBehavior(QStringLiteral("/ftp"), ftp);
  HttpBehavior userInfo;
  userInfo.status = 301;
  userInfo.headers = {{"Location", "http://user:pw@127.0.0.1/x"}};
  f.origin.setBehavior(QStringLiteral("/userinfo"), userInfo);
  HttpBehavior file;
  file.status = 307;
  file.headers = {{"Location", "file:///etc/passwd"}};
  f.origin.setBehavior(QStringLiteral("/file"), file);
  f.origin.addBody(QStringLiteral("/big.m3u8"), "#EXTM3U\n" + QByteArray(4194304, '#'), "application/x-mpegurl");
  f.origin.addBody(QStringLiteral("/bad.m3u8"), QByteArray("#EXTM3U\n#\xff\n"), "application/x-mpegurl");
  auto client = f.client();

  const auto hop = client.Get(pathOf(f.relay->localize(f.remote("/hop"), AdaptiveManifestHint::hls)));
  ASSERT_TRUE(hop);
  EXPECT_EQ(hop->status, 302);
  EXPECT_EQ(hop->get_header_value("Location"), f.relay->localize(f.remote("/next/list.txt"), AdaptiveManifestHint::hls));
  for (const char* path : {"/ftp", "/userinfo", "/file", "/big.m3u8", "/bad.m3u8"}) {
    const auto result = client.Get(pathOf(f.relay->localize(f.remote(path))));
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 502) << path;
  }
}

TEST(AdaptiveRequestRelayTest, ServesOnlyLoopbackPeers) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const std::vector<Case> cases{{"127.0.0.1", true}, {"127.10.0.3", true}, {"::1", true},
                                {"::ffff:127.0.0.1", true}, {"10.0.0.1", false}, {"::ffff:10.0.0.1", false},
                                {"", false}, {"127.0.0.1.example", false}, {"1127.0.0.1", false}};
  for (const auto& c : cases) EXPECT_EQ(isLoopbackPeer(c.address), c.loopback) << c.address;

  // Bound to 127.0.0.1 only: the machine's other addresses do not answer at all.
  RelayFixture f;
  for (const auto& address : QNetworkInterface::allAddresses()) {
    if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol) continue;
    httplib::Client other(address.toString().toStdString(), f.relay->port());
    other.set_connection_timeout(2, 0);
    EXPECT_FALSE(other.Get("/")) << address.toString().toStdString();
  }
}

// The status a fetch of `url` gets, run as `asUser` (setpriv's uid and gid) or as this process;
// "refused" when the connection ends without an answer.
std::string statusFetchedBy(const std::string& url, const std::optional<int>& asUser) {
  static const char* kFetch =
      "import sys, urllib.request, urllib.error\n"
      "try:\n"
      "    print(urllib.request.urlopen(sys.argv[1], timeout=30).status)\n"
      "except urllib.error.HTTPError as e:\n"
      "    print(e.code)\n"
      "except Exception as e:\n"
      "    print('refused', e)\n";
  QStringList arguments;
  QString program = QStringLiteral("/usr/bin/python3");
  if (asUser) {
    const QString id = QString::number(*asUser);
    arguments << QStringLiteral("--reuid=") + id << QStringLiteral("--regid=") + id << QStringLiteral("--clear-groups")
              << program;
    program = QStringLiteral("setpriv");
  }
  arguments << QStringLiteral("-c") << QString::fromLatin1(kFetch) << QString::fromStdString(url);
  QProcess fetch;
  fetch.start(program, arguments);
  if (!fetch.waitForFinished(60000)) return "did not finish";
  const std::string out = fetch.readAllStandardOutput().trimmed().toStdString();
  return out.starts_with("refused") ? "refused" : out + fetch.readAllStandardError().trimmed().toStdString();
}

// The relay URL is no secret from other local users (it reaches the tool's process); their
// connections are turned away before anything goes upstream.
TEST(AdaptiveRequestRelayTest, RefusesAnotherUsersConnection) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root; this run is uid " << ::geteuid();
  RelayFixture f;
  f.origin.addBody(QStringLiteral("/media.bin"), QByteArray(100, 'm'), "application/octet-stream");
  const std::string url = f.relay->localize(f.remote("/media.bin"));
  EXPECT_EQ(statusFetchedBy(url, std::nullopt), "200");
  EXPECT_EQ(f.origin.requestCount(QStringLiteral("/media.bin")), 1);
  EXPECT_EQ(statusFetchedBy(url, 65534), "403");
  EXPECT_EQ(f.origin.requestCount(QStringLiteral("/media.bin")), 1) << "another user's fetch reached the origin";
}

// Serves on 127.0.0.1 from a thread of its own; gives the port. The caller stops and joins.
int serveOnLoopback(httplib::Server& server, std::thread& thread) {
  const int port = server.bind_to_any_port("127.0.0.1");
  thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

// An origin whose body is made as it is sent, so a body of any size needs no file.
struct GeneratedOrigin {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Bytes the origin has handed to its socket.
  std::atomic<std::uint64_t> sent = 0;
  explicit GeneratedOrigin(std::uint64_t size) {
    server.Get("/big", [this, size](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(size, "application/octet-stream",
                                    [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      static const std::string block(1 << 16, 'b');
                                      const std::size_t piece = std::min(length, block.size());
                                      if (!sink.write(block.data(), piece)) return false;
                                      sent = offset + piece;
                                      return true;
                                    });
    });
    port = serveOnLoopback(server, thread);
  }
  ~GeneratedOrigin() {
    server.stop();
    thread.join();
  }
};

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

TEST(AdaptiveRequestRelayTest, StreamsAHugeBodyWithoutHoldingIt) {
  const std::uint64_t size = 5ull * 1000 * 1000 * 1000;
  GeneratedOrigin origin(size);
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port);
  auto relay = AdaptiveRequestRelay::start(std::nullopt, {{base, {{"x-a", "b"}}}}, std::nullopt);
  httplib::Client client("127.0.0.1", relay->port());
  client.set_read_timeout(120, 0);
  std::uint64_t received = 0;
  long startKiB = 0;
  long peakKiB = 0;
  const auto result = client.Get(pathOf(relay->localize(base + "/big")), [&](const char*, std::size_t length) {
    received += length;
    if (startKiB == 0 && received > (64u << 20)) startKiB = residentKiB();
    if ((received & ((256u << 20) - 1)) < length) peakKiB = std::max(peakKiB, residentKiB());
    return true;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(received, size);
  EXPECT_LT(peakKiB - startKiB, 64 * 1024) << "resident memory grew while streaming";
}

// A reader that stops reading holds the origin back (the transfer pauses instead of buffering the
// body), and gets every byte once it reads on.
TEST(AdaptiveRequestRelayTest, HoldsTheOriginBackWhileTheReaderStalls) {
  const std::uint64_t size = 512ull << 20;
  GeneratedOrigin origin(size);
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port);
  auto relay = AdaptiveRequestRelay::start(std::nullopt, {{base, {{"x-a", "b"}}}}, std::nullopt);
  httplib::Client client("127.0.0.1", relay->port());
  client.set_read_timeout(60, 0);
  std::uint64_t received = 0;
  std::uint64_t aheadAfterStall = 0;
  const auto result = client.Get(pathOf(relay->localize(base + "/big")), [&](const char*, std::size_t length) {
    received += length;
    if (aheadAfterStall == 0 && received > (8u << 20)) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const std::uint64_t sent = origin.sent;
      aheadAfterStall = sent > received ? sent - received : 1;
    }
    return true;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(received, size);
  // Socket buffers on both sides of the relay, and the relay's own: far less than the body.
  EXPECT_LT(aheadAfterStall, 128ull << 20) << "the origin was not held back";
}

TEST(AdaptiveRequestRelayTest, CloseCutsATransferInFlight) {
  GeneratedOrigin origin(1ull << 30);
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port);
  auto relay = AdaptiveRequestRelay::start(std::nullopt, {{base, {{"x-a", "b"}}}}, std::nullopt);
  httplib::Client client("127.0.0.1", relay->port());
  std::uint64_t received = 0;
  std::promise<void> started;
  bool signalled = false;
  std::thread closer([&, future = started.get_future()]() mutable {
    future.wait();
    relay->close();
  });
  const auto result = client.Get(pathOf(relay->localize(base + "/big")), [&](const char*, std::size_t length) {
    received += length;
    if (!signalled && received > (1u << 20)) {
      signalled = true;
      started.set_value();
    }
    return true;
  });
  closer.join();
  EXPECT_LT(received, 1ull << 30);
}

TEST(AdaptiveRequestRelayTest, GoesUpstreamThroughTheHttpProxyWithBasicCredentials) {
  httplib::Server proxy;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  proxy.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    {
      const std::lock_guard lock(mutex);
      seen.emplace_back(request.target, request.get_header_value("Proxy-Authorization"));
    }
    response.set_content("via proxy", "application/octet-stream");
  });
  std::thread serving;
  const int port = serveOnLoopback(proxy, serving);
  {
    auto relay = AdaptiveRequestRelay::start(std::nullopt, {{"http://media.invalid", {{"x-a", "b"}}}},
                                             "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(port));
    httplib::Client client("127.0.0.1", relay->port());
    const auto result = client.Get(pathOf(relay->localize(std::string("http://media.invalid/clip.bin"))));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "via proxy");
  }
  proxy.stop();
  serving.join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "http://media.invalid/clip.bin");
  // "us@er:p:ss" in Base64.
  EXPECT_EQ(seen[0].second, "Basic dXNAZXI6cDpzcw==");
}

// An origin serving a folder that answers 403 unless the scoped header and the jar cookie come
// along, and logs what every request carried.
struct GuardedFolderOrigin {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<std::string> log;
  explicit GuardedFolderOrigin(const std::string& folder) {
    server.set_mount_point("/", folder);
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      const std::string line = request.path + " header=" + request.get_header_value("x-scope") + " cookie=" +
                               request.get_header_value("cookie") + " encoding=" +
                               request.get_header_value("accept-encoding");
      {
        const std::lock_guard lock(mutex);
        log.push_back(line);
      }
      if (request.get_header_value("x-scope") == "granted" && request.get_header_value("cookie") == "sid=jar-cookie")
        return httplib::Server::HandlerResponse::Unhandled;
      response.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    });
    port = serveOnLoopback(server, thread);
  }
  ~GuardedFolderOrigin() {
    server.stop();
    thread.join();
  }
};

double probedDuration(const QString& file) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                          QStringLiteral("format=duration"), QStringLiteral("-of"),
                                          QStringLiteral("default=nw=1:nk=1"), file});
  probe.waitForFinished(60000);
  return probe.readAllStandardOutput().trimmed().toDouble();
}

TEST(AdaptiveRequestRelayTest, CarriesAnHlsLadderDownloadWithTheBrowserContext) {
  const auto& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  GuardedFolderOrigin origin(clips.folder.toStdString());
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port);
  auto relay = AdaptiveRequestRelay::start(kJarHeader + "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tjar-cookie\n",
                                           {{base, {{"x-scope", "granted"}}}}, std::nullopt);
  const std::string master = relay->localize(base + "/" + clips.relativePath(clips.hlsMaster).toStdString());
  testing::TempDir out;
  const QString file = out.path() + QStringLiteral("/out.ts");
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                          QStringLiteral("-i"), QString::fromStdString(master), QStringLiteral("-map"),
                                          QStringLiteral("0:v:0"), QStringLiteral("-c"), QStringLiteral("copy"), file});
  ASSERT_TRUE(ffmpeg.waitForFinished(120000));
  EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
  EXPECT_NEAR(probedDuration(file), clips.durationSeconds, 0.2);
  const std::lock_guard lock(origin.mutex);
  ASSERT_GT(origin.log.size(), 3u);
  for (const auto& line : origin.log)
    EXPECT_TRUE(line.ends_with(" header=granted cookie=sid=jar-cookie encoding=identity")) << line;
}

TEST(AdaptiveRequestRelayTest, CarriesADashDownloadWithTheBrowserContext) {
  testing::TempDir folder;
  const QString manifest = folder.path() + QStringLiteral("/dash/manifest.mpd");
  ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/dash")));
  ASSERT_TRUE(testing::makeMediaFile(
      manifest, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc=duration=3:size=256x144:rate=25"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                 QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-f"), QStringLiteral("dash"),
                 QStringLiteral("-seg_duration"), QStringLiteral("1"), QStringLiteral("-use_template"), QStringLiteral("1"),
                 QStringLiteral("-use_timeline"), QStringLiteral("0")}));
  GuardedFolderOrigin origin(folder.path().toStdString());
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port);
  auto relay = AdaptiveRequestRelay::start(kJarHeader + "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tjar-cookie\n",
                                           {{base, {{"x-scope", "granted"}}}}, std::nullopt);
  const QString file = folder.path() + QStringLiteral("/out.mp4");
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                QString::fromStdString(relay->localize(base + "/dash/manifest.mpd")), QStringLiteral("-c"),
                QStringLiteral("copy"), file});
  ASSERT_TRUE(ffmpeg.waitForFinished(120000));
  EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
  EXPECT_NEAR(probedDuration(file), 3.0, 0.2);
  const std::lock_guard lock(origin.mutex);
  ASSERT_GT(origin.log.size(), 3u);
  for (const auto& line : origin.log)
    EXPECT_TRUE(line.ends_with(" header=granted cookie=sid=jar-cookie encoding=identity")) << line;
}

TEST(AdaptiveRequestRelayTest, FetchesTheOneShotPostOnceAcrossARedirect) {
  for (const bool scoped : {true, false}) {
    LoopbackHttpServer first;
    LoopbackHttpServer second;
    second.addBody(QStringLiteral("/final.m3u8"), QByteArray("#EXTM3U\n#EXTINF:1,\nseg.ts\n"),
                   "application/vnd.apple.mpegurl");
    first.setRedirect(QStringLiteral("/post"), second.url(QStringLiteral("/final.m3u8")), 307);
    std::vector<std::pair<std::string, RelayHeaders>> scopes{{first.baseUrl().toStdString(), {{"x-first", "1"}}}};
    if (scoped) scopes.push_back({second.baseUrl().toStdString(), {{"x-second", "2"}}});
    AdaptiveOneShotRequest oneShot(first.url(QStringLiteral("/post")).toStdString(), AdaptiveManifestHint::hls, "Ym9keT0x");
    auto relay = AdaptiveRequestRelay::start(std::nullopt, scopes, std::nullopt, &oneShot);
    EXPECT_TRUE(oneShot.consumed());
    const std::string local = pathOf(relay->localize(oneShot.url(), AdaptiveManifestHint::hls));
    httplib::Client client("127.0.0.1", relay->port());
    const auto head = client.Head(local);
    const auto get = client.Get(local);
    ASSERT_TRUE(head && get);
    EXPECT_EQ(head->status, scoped ? 200 : 502);
    EXPECT_EQ(get->status, scoped ? 200 : 502);
    const auto posts = first.requestsFor(QStringLiteral("/post"));
    ASSERT_EQ(posts.size(), 1) << scoped;
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].body, "body=1");
    const auto finals = second.requestsFor(QStringLiteral("/final.m3u8"));
    EXPECT_EQ(finals.size(), scoped ? 1 : 0);
    if (scoped) {
      EXPECT_EQ(finals[0].method, "POST");
      EXPECT_EQ(finals[0].header("x-second"), "2");
      EXPECT_TRUE(get->body.starts_with("#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:")) << get->body;
      EXPECT_EQ(get->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
    }
    relay->close();
    relay->close();
    EXPECT_FALSE(client.Get(local));
  }
}

TEST(AdaptiveRequestRelayTest, RefusesBadStarts) {
  LoopbackHttpServer origin;
  const std::string base = origin.baseUrl().toStdString();
  const std::vector<std::pair<std::string, RelayHeaders>> scopes{{base, {{"a", "b"}}}};
  AdaptiveOneShotRequest elsewhere("https://other.example/post", AdaptiveManifestHint::dash, "");
  AdaptiveOneShotRequest used(base + "/post", AdaptiveManifestHint::dash, "");
  (void)used.consume();
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string code;
  };
  const std::vector<Case> cases{
      {"no scopes", [&] { (void)AdaptiveRequestRelay::start(std::nullopt, {}, std::nullopt); },
       "adaptive_relay_header_scope_invalid"},
      {"bad jar", [&] { (void)AdaptiveRequestRelay::start(std::string("x"), scopes, std::nullopt); },
       "adaptive_relay_cookie_jar_invalid"},
      {"socks proxy", [&] { (void)AdaptiveRequestRelay::start(std::nullopt, scopes, std::string("socks5://p:1")); },
       "adaptive_relay_proxy_unsupported"},
      {"one-shot without a scope",
       [&] { (void)AdaptiveRequestRelay::start(std::nullopt, scopes, std::nullopt, &elsewhere); },
       "adaptive_post_header_scope_missing"},
      {"consumed one-shot", [&] { (void)AdaptiveRequestRelay::start(std::nullopt, scopes, std::nullopt, &used); },
       "adaptive_post_request_consumed"},
      {"body not Base64", [&] { AdaptiveOneShotRequest("https://a.example/", AdaptiveManifestHint::hls, "%%%"); },
       "adaptive_post_body_base64_invalid"},
      {"body too long",
       [&] { AdaptiveOneShotRequest("https://a.example/", AdaptiveManifestHint::hls, std::string(1398104, 'A')); },
       "adaptive_post_body_invalid"},
      {"one-shot URL", [&] { AdaptiveOneShotRequest("ftp://a.example/", AdaptiveManifestHint::hls, ""); },
       "adaptive_relay_url_invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.call), c.code) << c.label;
  EXPECT_FALSE(elsewhere.consumed());
}

}  // namespace
}  // namespace app::engines::relay
