// yt-dlp runs whose link came with the browser's request context: they go through a loopback relay
// that adds each origin's headers and the cookies, against origins that refuse requests without them.

#include "features/engines/ytdlp/ytdlp_relay_session.h"

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/relay/adaptive_request_relay.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "ytdlp_run_test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace app::engines {
namespace {

using namespace std::chrono_literals;
using testing::awaitDone;
using testing::awaitResult;
using testing::collect;
using testing::runUntil;

// The secure field is FALSE because the test origins speak plain HTTP. The domain holds no port,
// so this one jar serves several origins on 127.0.0.1. Lines end in a bare line feed; a jar with
// carriage returns is refused further down.
const QString kJar = QStringLiteral("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tjar-cookie\n");

// One request as an origin saw it.
struct SeenRequest {
  std::string method;
  std::string path;
  // Value of the x-scope header. The three header fields are empty strings when the request lacked
  // the header.
  std::string scope;
  std::string cookie;
  std::string encoding;
};

// An origin serving a folder that answers 403 unless the scoped header and the jar cookie come
// along. It logs what every request carried, can lose one path (404) and slow its answers down.
struct GuardedOrigin {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards log and missingPath, which the server's threads use while the test thread reads or
  // changes them. delayMs is atomic instead, so a test can change it without the lock.
  std::mutex mutex;
  std::vector<SeenRequest> log;
  // Compared with the whole request path, for example "/hls/144p/" plus a segment name. Empty
  // means that nothing is lost.
  std::string missingPath;
  std::atomic<int> delayMs{0};

  explicit GuardedOrigin(const std::string& folder) {
    server.set_mount_point("/", folder);
    // This handler runs before the mounted folder and before routes that a test adds with Post(),
    // so the guard covers those too.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      std::string missing;
      {
        // The entry is logged before the checks, so refused requests show up as well: an empty log
        // means that nothing reached this origin. The lock ends before the sleep, or one slow
        // answer would hold up the others.
        const std::lock_guard lock(mutex);
        log.push_back({request.method, request.path, request.get_header_value("x-scope"),
                       request.get_header_value("cookie"), request.get_header_value("accept-encoding")});
        missing = missingPath;
      }
      if (const int delay = delayMs.load(); delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      // The cookie header is compared as a whole, so a second cookie or a repeated one would also
      // lead to 403.
      if (request.get_header_value("x-scope") != "granted" || request.get_header_value("cookie") != "sid=jar-cookie") {
        response.status = 403;
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!missing.empty() && request.path == missing) {
        response.status = 404;
        return httplib::Server::HandlerResponse::Handled;
      }
      // Hands the request on to the mounted folder or to a Post() route.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Binding happens before the thread starts, so the port is known and url() is usable as soon
    // as the constructor returns. The wait below makes sure that the destructor's stop() meets a
    // running server.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~GuardedOrigin() {
    // stop() has to come first: it ends the listening loop that join() waits for.
    server.stop();
    thread.join();
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
  QString url(const QString& path) const { return base() + path; }
  // Returns a copy, because requests may still be added to the log while the caller looks through
  // it.
  std::vector<SeenRequest> seen() {
    const std::lock_guard lock(mutex);
    return log;
  }
  // Separates two phases of one test, such as a download and the analysis that follows it.
  void clear() {
    const std::lock_guard lock(mutex);
    log.clear();
  }
};

double probedDuration(const QString& file) {
  QProcess probe;
  // The output options strip section wrappers and key names, leaving a bare number such as
  // "3.000000". If ffprobe is missing or fails, the output is empty and the result is 0, which the
  // duration checks then reject.
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                          QStringLiteral("format=duration"), QStringLiteral("-of"),
                                          QStringLiteral("default=nw=1:nk=1"), file});
  probe.waitForFinished(60000);
  return probe.readAllStandardOutput().trimmed().toDouble();
}

// The sockets this process listens on: a relay that was closed no longer holds one.
std::set<std::string> listeningSockets() {
  // The TCP table covers the whole network namespace, so it is intersected with the sockets behind
  // this process's own descriptors. Sockets are told apart by inode, not by port.
  std::set<std::string> inodes;
  QFile table(QStringLiteral("/proc/net/tcp"));
  if (!table.open(QIODevice::ReadOnly)) return inodes;
  std::set<std::string> listening;
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    // Field 3 is the socket state, where 0A means listening, and field 9 is the inode. The table's
    // heading line drops out because its field 3 is no state code.
    if (fields.size() > 9 && fields[3] == "0A") listening.insert(fields[9].toStdString());
  }
  // The links under /proc/self/fd that stand for sockets point at no real file, and QDir lists
  // such links only with the System filter.
  for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = fd.symLinkTarget().isEmpty() ? QFile::symLinkTarget(fd.filePath()) : fd.symLinkTarget();
    // The link target may come back with a folder in front; the last path part is the
    // "socket:[...]" text.
    const QString name = QFileInfo(target).fileName();
    if (!name.startsWith(QLatin1String("socket:["))) continue;
    // For "socket:[12345]", 14 characters long, this takes 14 - 9 = 5 characters from position 8:
    // "12345".
    const std::string inode = name.mid(8, name.size() - 9).toStdString();
    if (listening.count(inode)) inodes.insert(inode);
  }
  return inodes;
}

// The command lines of this process's descendants (the contained-process launcher, yt-dlp and
// whatever it starts), each with its arguments joined by spaces. Every local user can read them.
std::vector<std::string> descendantCommandLines() {
  // Processes come and go during the scan. One that has ended by the time its files are opened is
  // skipped, not treated as an error.
  std::map<qint64, qint64> parentOf;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const QByteArray text = stat.readAll();
    // For "42 (a b) S 7 ..." the text after the last parenthesis and its space is "S 7 ...", so
    // field 1 is the parent, 7.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1) parentOf[pid] = fields[1].toLongLong();
  }
  std::set<qint64> family{static_cast<qint64>(::getpid())};
  // Repeats until a pass adds nobody. One pass is not enough, because the map is ordered by
  // process number and a child can have a lower number than its parent.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parentOf) {
      if (family.count(parent) && family.insert(pid).second) grew = true;
    }
  }
  std::vector<std::string> lines;
  for (const qint64 pid : family) {
    // The test's own command line is left out; the checks are about the processes it started.
    if (pid == ::getpid()) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    QByteArray arguments = cmdline.readAll();
    // The kernel separates the arguments with NUL bytes. A process that has ended but was not yet
    // collected has an empty command line and is dropped below.
    arguments.replace('\0', ' ');
    if (!arguments.trimmed().isEmpty()) lines.push_back(arguments.trimmed().toStdString());
  }
  return lines;
}

bool anyHolds(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Fixture for real yt-dlp runs against a guarded origin. The native bridge, the tool manager and
// the media files are set up once for the suite, while the origin, the data source and the work
// folder are new for each test. Logs and saved files therefore do not carry over from one test to
// the next.
class YtDlpRelayRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    // A failed load is kept as text, and SetUp() turns it into a skip with that reason instead of
    // a failure.
    if (loaded.isFailure()) bridgeError_ = new QString(loaded.toString());
    suiteDir_ = new testing::TempDir();
    core::BinaryManager::Options options;
    options.dataFolder = suiteDir_->filePath(QStringLiteral("appdata"));
    tools_ = new core::BinaryManager(std::move(options));
    makeMedia();
  }
  static void TearDownTestSuite() {
    // The manager goes before the temporary folder that holds its data.
    delete tools_;
    tools_ = nullptr;
    delete suiteDir_;
    suiteDir_ = nullptr;
    delete bridgeError_;
    bridgeError_ = nullptr;
  }

  // The shared HLS ladder and clip, and a DASH rendition (segment templates) made once here.
  static void makeMedia() {
    const testing::MediaClips& clips = testing::MediaClips::shared();
    // An early return leaves mediaRoot_ null, which SetUp() reports. A failed DASH encode only
    // leaves dashReady_ false, so the tests that don't use DASH still run.
    if (!clips.ok()) return;
    const QString root = suiteDir_->filePath(QStringLiteral("media"));
    QDir().mkpath(root + QStringLiteral("/dash"));
    QFile::copy(clips.mp4, root + QStringLiteral("/clip.mp4"));
    if (!copyFolder(clips.folder + QStringLiteral("/hls"), root + QStringLiteral("/hls"))) return;
    // At 25 frames a second, a key frame every 25 frames lets the 3-second picture be cut into
    // 1-second segments. Templates without a timeline make the manifest describe segment names by
    // a pattern instead of listing the segments.
    dashReady_ = testing::makeMediaFile(
        root + QStringLiteral("/dash/manifest.mpd"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=duration=3:size=256x144:rate=25"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-f"),
         QStringLiteral("dash"), QStringLiteral("-seg_duration"), QStringLiteral("1"), QStringLiteral("-use_template"),
         QStringLiteral("1"), QStringLiteral("-use_timeline"), QStringLiteral("0")});
    mediaRoot_ = new QString(root);
  }
  static bool copyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
      const QString target = to + QLatin1Char('/') + entry.fileName();
      // Goes down into folders and stops at the first failure. QFile::copy does not overwrite, so
      // the target has to be a new folder.
      if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target)) return false;
    }
    return true;
  }

  void SetUp() override {
    // Skipping leaves SetUp() at once, with origin_ and source_ still null. GoogleTest calls
    // TearDown() even then, which is why it checks source_ first.
    if (bridgeError_) GTEST_SKIP() << "native bridge: " << bridgeError_->toStdString();
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    ASSERT_NE(mediaRoot_, nullptr);
    origin_ = std::make_unique<GuardedOrigin>(mediaRoot_->toStdString());
    YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = work_.filePath(QStringLiteral("engine"));
    source_ = std::make_unique<YtDlpDataSource>(std::move(options));
    // Initialization has to finish before the tool path is asked for on the next line.
    awaitDone(source_->initialize());
    ASSERT_TRUE(source_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    saveFolder_ = work_.filePath(QStringLiteral("save"));
    QDir().mkpath(saveFolder_);
  }

  void TearDown() override {
    // Order matters: running downloads are stopped first, then the data source goes, and the
    // origin last, so that no run loses its server while it is still working.
    if (source_) awaitDone(source_->interruptAll());
    source_.reset();
    origin_.reset();
  }

  // A run of `url` with the origin's scope and the jar.
  YtDlpDownloadRequest request(qint64 downloadId, const QString& url, GuardedOrigin& origin) const {
    YtDlpDownloadRequest request;
    request.url = url;
    request.downloadId = downloadId;
    request.saveFolder = saveFolder_;
    request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
    request.socketTimeout = 5;
    // Without retries, a lost segment or a refused request shows up as the run's result instead of
    // being tried again.
    request.maxRetries = 0;
    request.videoFormat = QStringLiteral("mp4");
    request.cookiesNetscapeContent = kJar;
    // The key is scheme, host and port without a path. Two guarded origins differ only in their
    // port, so a second one needs an entry of its own.
    request.requestHeaderScopes.insert(origin.base(), {{QStringLiteral("x-scope"), QStringLiteral("granted")}});
    return request;
  }

  // Keeps the event loop going until the run's stream ends. A timeout is recorded as a failure but
  // the events are still returned, since an ASSERT cannot be used in a function that returns a
  // value.
  std::shared_ptr<testing::RunEvents> runToEnd(const YtDlpDownloadRequest& request) {
    auto events = collect(source_->downloadWithProgress(request));
    EXPECT_TRUE(runUntil([&] { return events->ended; }, 180s)) << "the run did not end";
    return events;
  }

  // Hidden files count too, so an empty list also rules out leftovers whose names begin with a
  // dot.
  QStringList savedFiles() const { return QDir(saveFolder_).entryList(QDir::Files | QDir::Hidden); }

  // Every request carried the browser's context and asked for the body as it is.
  static void expectContextOnEveryRequest(const std::vector<SeenRequest>& seen, std::size_t atLeast = 4) {
    // Without this minimum, an empty log would pass the loop unnoticed. A failed ASSERT leaves
    // this helper only; the calling test goes on.
    ASSERT_GE(seen.size(), atLeast);
    for (const SeenRequest& request : seen) {
      EXPECT_EQ(request.scope, "granted") << request.path;
      EXPECT_EQ(request.cookie, "sid=jar-cookie") << request.path;
      EXPECT_EQ(request.encoding, "identity") << request.path;
    }
  }

  static inline QString* bridgeError_ = nullptr;
  static inline testing::TempDir* suiteDir_ = nullptr;
  static inline core::BinaryManager* tools_ = nullptr;
  static inline QString* mediaRoot_ = nullptr;
  static inline bool dashReady_ = false;

  // Declared before source_, so the folder is destroyed after the data source that works in it.
  testing::TempDir work_;
  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<GuardedOrigin> origin_;
  std::unique_ptr<YtDlpDataSource> source_;
  QString saveFolder_;
};

TEST_F(YtDlpRelayRunTest, AnHlsLadderCompletesThroughTheRelayWithTheBrowserContext) {
  // Taken before the run, because the process may already hold listening sockets. Comparing inodes
  // also reveals a new socket that took the place of an old one.
  const std::set<std::string> before = listeningSockets();
  YtDlpDownloadRequest hls = request(71, origin_->url(QStringLiteral("/hls/master.m3u8")), *origin_);
  // Picks one rung of the ladder, so the height check below shows that format selection still
  // works on the relayed master playlist.
  hls.format = QStringLiteral("best[height=240]");
  const auto events = runToEnd(hls);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_NEAR(probedDuration(complete->outputPath), clips_->durationSeconds, 0.2);
  EXPECT_EQ(complete->actualVideoHeight, std::optional<qint64>(240));
  expectContextOnEveryRequest(origin_->seen());
  EXPECT_EQ(listeningSockets(), before) << "the run's relay still listens";

  // The analysis of the same link goes through a relay of its own.
  origin_->clear();
  YtDlpAnalysisRequest analysis;
  analysis.url = hls.url;
  analysis.requestHeaderScopes = hls.requestHeaderScopes;
  // The analysis takes its cookies as a file, while the download above was given the jar's text.
  const QString jarFile = work_.writeFile(QStringLiteral("jar.txt"), kJar.toUtf8());
  analysis.cookiesFile = jarFile;
  const core::Result<downloads::VideoInfo> analysed = awaitResult(source_->extractInfo(analysis));
  ASSERT_TRUE(analysed.isSuccess()) << analysed.toString().toStdString();
  // The result has to name the link that was asked for, not the loopback address that stood in for
  // it during the run.
  EXPECT_EQ(analysed.dataOrNull()->url, hls.url);
  // The analysis fetches no segments, so a single request is enough here.
  expectContextOnEveryRequest(origin_->seen(), 1);
  EXPECT_EQ(listeningSockets(), before);
}

TEST_F(YtDlpRelayRunTest, ADashManifestWithSegmentTemplatesCompletesThroughTheRelay) {
  ASSERT_TRUE(dashReady_);
  YtDlpDownloadRequest dash = request(72, origin_->url(QStringLiteral("/dash/manifest.mpd")), *origin_);
  const auto events = runToEnd(dash);
  const auto* complete = events->lastAs<YtDlpDownloadComplete>();
  ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
  // The segments last one second, so losing one would leave about 2.0 seconds, well outside the
  // tolerance of 0.2.
  EXPECT_NEAR(probedDuration(complete->outputPath), 3.0, 0.2);
  expectContextOnEveryRequest(origin_->seen());
}

// The browser's POST answered by a 307 to a second origin: the relay sends it once, and yt-dlp
// reads the manifest with a GET. Without a scope for the second origin the POST may not follow.
TEST_F(YtDlpRelayRunTest, AOneShotPostIsSentOnceAndServedToYtDlpAsAGet) {
  // The playlist will be served from the root of the second origin, where a relative "seg_..."
  // name would resolve to "/seg_...". The replacement below turns it into "/hls/144p/seg_...", a
  // path in the mounted folder.
  QFile media(clips_->hlsPlaylist(144));
  ASSERT_TRUE(media.open(QIODevice::ReadOnly));
  // Its segments stay on the second origin, under the ladder's folder.
  const std::string playlist = media.readAll().replace("\nseg_", "\n/hls/144p/seg_").toStdString();
  for (const bool scoped : {true, false}) {
    SCOPED_TRACE(scoped ? "second origin scoped" : "second origin without scope");
    GuardedOrigin first(mediaRoot_->toStdString());
    GuardedOrigin second(mediaRoot_->toStdString());
    // Guards postBodies, which the handlers of two servers fill from their own threads.
    std::mutex bodies;
    std::vector<std::string> postBodies;
    // Reached only after the origin's guard has let the request through, so the redirected POST
    // needs the scope header and the cookie as well.
    second.server.Post("/manifest.m3u8", [&](const httplib::Request& request, httplib::Response& response) {
      {
        const std::lock_guard lock(bodies);
        postBodies.push_back(request.body);
      }
      response.set_content(playlist, "application/vnd.apple.mpegurl");
    });
    first.server.Post("/post", [&](const httplib::Request& request, httplib::Response& response) {
      {
        const std::lock_guard lock(bodies);
        postBodies.push_back(request.body);
      }
      // A 307 keeps the method and the body, so a redirect that is followed arrives at the second
      // origin as the same POST.
      response.status = 307;
      response.set_header("Location", second.url(QStringLiteral("/manifest.m3u8")).toStdString());
    });

    YtDlpDownloadRequest post = request(scoped ? 73 : 74, first.url(QStringLiteral("/post")), first);
    // This entry is what decides between the two passes: with it the redirect may be followed,
    // without it the run has to fail.
    if (scoped) post.requestHeaderScopes.insert(second.base(), {{QStringLiteral("x-scope"), QStringLiteral("granted")}});
    // The flag and the request object belong together; the flag alone is refused with
    // "adaptive_post_request_missing".
    post.adaptiveOneShotRequest = true;
    // The hint states the manifest type, which "/post" does not reveal. The body is passed in
    // encoded form, and the origins are expected to receive it as "body=1".
    post.oneShotRequest = std::make_shared<engines::relay::AdaptiveOneShotRequest>(
        post.url.toStdString(), engines::relay::AdaptiveManifestHint::hls, "Ym9keT0x");
    const auto events = runToEnd(post);

    // Holds for both passes: the request is used up even when its redirect is not followed.
    EXPECT_TRUE(post.oneShotRequest->consumed());
    const std::vector<SeenRequest> onFirst = first.seen();
    // Exactly one request shows that nothing yt-dlp did made the relay go back to the first
    // origin.
    ASSERT_EQ(onFirst.size(), 1u);
    EXPECT_EQ(onFirst[0].method, "POST");
    EXPECT_EQ(onFirst[0].path, "/post");
    const std::vector<SeenRequest> onSecond = second.seen();
    if (scoped) {
      const auto* complete = events->lastAs<YtDlpDownloadComplete>();
      ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
      EXPECT_NEAR(probedDuration(complete->outputPath), clips_->durationSeconds, 0.2);
      ASSERT_GT(onSecond.size(), 1u);
      EXPECT_EQ(onSecond[0].method, "POST");
      EXPECT_EQ(onSecond[0].path, "/manifest.m3u8");
      for (std::size_t i = 1; i < onSecond.size(); ++i) EXPECT_EQ(onSecond[i].method, "GET") << onSecond[i].path;
      expectContextOnEveryRequest(onSecond);
      // Two entries are one POST seen at two stops, the redirecting origin and its target, not a
      // repeated submission.
      EXPECT_EQ(postBodies, (std::vector<std::string>{"body=1", "body=1"}));
      // Both passes share the save folder, and the second one expects it to be empty.
      for (const QString& name : savedFiles()) QFile::remove(QDir(saveFolder_).filePath(name));
    } else {
      EXPECT_NE(events->lastAs<YtDlpDownloadError>(), nullptr) << testing::describe(*events->last()).toStdString();
      // The guard logs before it refuses, so an empty log means that the second origin was not
      // contacted at all, rather than contacted and answered with 403.
      EXPECT_TRUE(onSecond.empty());
      EXPECT_EQ(postBodies, std::vector<std::string>{"body=1"});
      EXPECT_TRUE(savedFiles().isEmpty()) << savedFiles().join(QLatin1Char(',')).toStdString();
    }
  }
}

TEST_F(YtDlpRelayRunTest, ASegmentLostMidStreamFailsTheDownload) {
  QFile playlist(clips_->hlsPlaylist(144));
  ASSERT_TRUE(playlist.open(QIODevice::ReadOnly));
  QStringList segments;
  for (const QByteArray& line : playlist.readAll().split('\n')) {
    // Lines that are neither blank nor start with '#' are the segment names of a playlist.
    if (!line.trimmed().isEmpty() && !line.startsWith('#')) segments.append(QString::fromUtf8(line.trimmed()));
  }
  ASSERT_GE(segments.size(), 3);
  {
    const std::lock_guard lock(origin_->mutex);
    // With at least three segments, the middle one is neither the first nor the last: of 3 it is
    // index 1. The loss therefore comes after the download has begun and before its end.
    origin_->missingPath = "/hls/144p/" + segments[segments.size() / 2].toStdString();
  }
  const std::set<std::string> before = listeningSockets();
  const auto events = runToEnd(request(75, origin_->url(QStringLiteral("/hls/144p/index.m3u8")), *origin_));
  ASSERT_NE(events->last(), nullptr);
  // Both checks are needed: a run that merely skipped the segment would end as complete, with a
  // file that is too short.
  EXPECT_EQ(events->lastAs<YtDlpDownloadComplete>(), nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_NE(events->lastAs<YtDlpDownloadError>(), nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_TRUE(savedFiles().isEmpty()) << savedFiles().join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(listeningSockets(), before) << "the run's relay still listens";
}

// A run stopped from outside ends its relay with it.
TEST_F(YtDlpRelayRunTest, ACancelledOrRestartedRunClosesItsRelay) {
  origin_->delayMs = 300;
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "stop for restart" : "cancel");
    const qint64 downloadId = restart ? 77 : 76;
    const std::set<std::string> before = listeningSockets();
    YtDlpDownloadRequest slow = request(downloadId, origin_->url(QStringLiteral("/clip.mp4")), *origin_);
    // The speed limit, together with the 300 ms delay per answer, keeps the run busy long enough
    // to be stopped in the middle.
    slow.speedLimitBytes = 20000;
    auto events = collect(source_->downloadWithProgress(slow));
    // Also ends when the run does, so an early failure is reported by the next line at once
    // instead of after 60 seconds.
    ASSERT_TRUE(runUntil([&] { return events->hasProgress() || events->ended; }, 60s));
    ASSERT_FALSE(events->ended) << testing::describe(*events->last()).toStdString();
    // Shows that the relay does listen during the run. Without this, the comparison at the end
    // would pass even if no relay had been opened.
    EXPECT_GT(listeningSockets().size(), before.size());
    if (restart) {
      EXPECT_TRUE(awaitResult(source_->stopForRestartByDownloadId(downloadId)));
    } else {
      awaitDone(source_->cancelByDownloadId(downloadId));
    }
    // The end of the stream is awaited before the sockets are compared, since the relay is
    // expected to be gone by then.
    ASSERT_TRUE(runUntil([&] { return events->ended; }, 30s));
    // The two ways of stopping must stay distinguishable: a cancel ends as cancelled, a stop for
    // restart as paused.
    EXPECT_TRUE(restart ? events->lastAs<YtDlpDownloadPaused>() != nullptr
                        : events->lastAs<YtDlpDownloadCancelled>() != nullptr)
        << testing::describe(*events->last()).toStdString();
    EXPECT_EQ(listeningSockets(), before) << "the run's relay still listens";
  }
}

// A relay URL carries the relay's token: neither a relayed download nor a relayed analysis puts one
// on a command line, where every local user could read it.
TEST_F(YtDlpRelayRunTest, NoCommandLineOfARelayedRunHoldsARelayUrl) {
  origin_->delayMs = 300;
  YtDlpDownloadRequest slow = request(79, origin_->url(QStringLiteral("/clip.mp4")), *origin_);
  slow.speedLimitBytes = 20000;
  auto events = collect(source_->downloadWithProgress(slow));
  std::vector<std::string> lines;
  ASSERT_TRUE(runUntil([&] { return events->hasProgress() || events->ended; }, 60s));
  ASSERT_FALSE(events->ended) << testing::describe(*events->last()).toStdString();
  lines = descendantCommandLines();
  // The loop below would pass on an empty list, so a yt-dlp process has to be among the lines
  // first.
  ASSERT_TRUE(anyHolds(lines, "yt-dlp")) << "no yt-dlp among the run's processes";
  for (const std::string& line : lines) EXPECT_EQ(line.find("http://127.0.0.1"), std::string::npos) << line;
  awaitDone(source_->cancelByDownloadId(79));
  // The download has to be over before the analysis starts, so that the later scan is not about
  // its processes.
  ASSERT_TRUE(runUntil([&] { return events->ended; }, 30s));

  // The analysis waits on the slow origin while its command line is read.
  origin_->delayMs = 1500;
  YtDlpAnalysisRequest analysis;
  analysis.url = origin_->url(QStringLiteral("/clip.mp4"));
  analysis.requestHeaderScopes = slow.requestHeaderScopes;
  analysis.cookiesFile = work_.writeFile(QStringLiteral("jar.txt"), kJar.toUtf8());
  // A QCoro task starts running when it is created. It is kept here and awaited further down, so
  // that the process can be looked at while the analysis is still under way.
  QCoro::Task<core::Result<downloads::VideoInfo>> analysing = source_->extractInfo(analysis);
  // The predicate stores its snapshot in lines, so the check below reads the very scan in which
  // the analysis process was found.
  ASSERT_TRUE(runUntil([&] {
    lines = descendantCommandLines();
    return anyHolds(lines, "--dump-single-json");
  }, 60s)) << "no analysis among the run's processes";
  for (const std::string& line : lines) EXPECT_EQ(line.find("http://127.0.0.1"), std::string::npos) << line;
  const core::Result<downloads::VideoInfo> analysed = awaitResult(std::move(analysing));
  ASSERT_TRUE(analysed.isSuccess()) << analysed.toString().toStdString();
  EXPECT_EQ(analysed.dataOrNull()->url, analysis.url);
}

// What the relay takes over from the request, and the codes it refuses a start with. Nothing of
// the cookies is left for yt-dlp's command line.
TEST(YtDlpRelaySessionTest, TakesTheCookiesAndProxyAndPointsTheRequestAtLoopback) {
  YtDlpDownloadRequest request;
  request.url = QStringLiteral("https://media.example/v/master.m3u8");
  request.downloadId = 1;
  request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
  // The secure field is TRUE here, matching the https link. Three sources that start() has to take
  // over are set together: the jar text, the browser's name and the proxy.
  request.cookiesNetscapeContent = QStringLiteral("# Netscape HTTP Cookie File\nmedia.example\tFALSE\t/\tTRUE\t0\tsid\tsecret-value\n");
  request.cookiesFromBrowser = QStringLiteral("firefox");
  request.proxyUrl = QStringLiteral("http://proxy.example:3128");
  request.requestHeaderScopes.insert(QStringLiteral("https://media.example"), {{QStringLiteral("Authorization"), QStringLiteral("Bearer t")}});
  ASSERT_TRUE(YtDlpRelaySession::wanted(request));
  // start() changes the request it is given, so most checks below read the request rather than the
  // result. The result holds either a session or a failure.
  YtDlpRelaySession::Started started = awaitResult(YtDlpRelaySession::start(request));
  ASSERT_TRUE(started.session) << started.failure->message.toStdString();
  EXPECT_TRUE(request.url.startsWith(QStringLiteral("http://127.0.0.1:"))) << request.url.toStdString();
  // The file name becomes "media", but the extension of the original link stays.
  EXPECT_TRUE(request.url.endsWith(QStringLiteral("/media.m3u8"))) << request.url.toStdString();
  // True if even one of the four optionals is still set. The cookies and the proxy are the relay's
  // business from here on, and yt-dlp must not be handed them too.
  EXPECT_FALSE(request.cookiesNetscapeContent || request.cookiesFile || request.cookiesFromBrowser || request.proxyUrl);
  // Not set by this test, so it comes with the relayed request: a fragment that cannot be fetched
  // has to fail the download.
  EXPECT_TRUE(request.abortOnUnavailableFragments);
  testing::TempDir workspace;
  // Built from the changed request, to show that neither the cookies nor the header value come
  // back as an argument. The empty privateFiles check below covers a jar passed as a file.
  const YtDlpCommand command = buildDownloadCommand(request, core::YtDlpCapabilities{}, workspace.path());
  const QString line = command.arguments.join(QLatin1Char(' '));
  EXPECT_FALSE(line.contains(QStringLiteral("--cookies"))) << line.toStdString();
  EXPECT_FALSE(line.contains(QStringLiteral("secret-value")) || line.contains(QStringLiteral("Bearer"))) << line.toStdString();
  EXPECT_TRUE(command.privateFiles.isEmpty());
  started.session->close();
  // Closing a second time is allowed and must do nothing.
  started.session->close();

  // One refusal: change spoils an otherwise acceptable request, code is the text expected back,
  // and type is the error class.
  struct Case {
    const char* name;
    std::function<void(YtDlpDownloadRequest&)> change;
    const char* code;
    YtDlpErrorType type;
  };
  // The entries spoil one thing at a time: jar, header scope, proxy, link, one-shot request or
  // info document. A missing one-shot request is the one case that asks for the browser's context
  // again; the others are reported as unknown.
  const Case cases[] = {
      {"jar with carriage returns",
       [](auto& r) { r.cookiesNetscapeContent = QStringLiteral("# Netscape HTTP Cookie File\r\nmedia.example\tFALSE\t/\tFALSE\t0\ta\tb\r\n"); },
       "adaptive_relay_cookie_jar_invalid", YtDlpErrorType::unknown},
      {"unreadable cookie file", [](auto& r) { r.cookiesFile = QStringLiteral("/nonexistent/jar.txt"); },
       "adaptive_relay_cookie_jar_invalid", YtDlpErrorType::unknown},
      {"scope host in capitals",
       [](auto& r) { r.requestHeaderScopes = {{QStringLiteral("https://Media.example"), {{QStringLiteral("a"), QStringLiteral("b")}}}}; },
       "adaptive_relay_header_scope_invalid", YtDlpErrorType::unknown},
      {"line feed in a header value",
       [](auto& r) { r.requestHeaderScopes = {{QStringLiteral("https://media.example"), {{QStringLiteral("a"), QStringLiteral("b\nc")}}}}; },
       "adaptive_relay_header_scope_invalid", YtDlpErrorType::unknown},
      {"https proxy", [](auto& r) { r.proxyUrl = QStringLiteral("https://proxy.example:3128"); },
       "adaptive_relay_proxy_unsupported", YtDlpErrorType::unknown},
      {"link with user information", [](auto& r) { r.url = QStringLiteral("https://user@media.example/v.mp4"); },
       "adaptive_relay_url_invalid", YtDlpErrorType::unknown},
      {"one-shot request already gone", [](auto& r) { r.adaptiveOneShotRequest = true; },
       "adaptive_post_request_missing", YtDlpErrorType::browserContextRequired},
      {"info document with a link carrying user information",
       [](auto& r) { r.resolvedMediaInfoJson = QStringLiteral(R"({"formats":[{"url":"https://u@media.example/f.mp4"}]})"); },
       "adaptive_relay_url_invalid", YtDlpErrorType::unknown},
      {"info document that is no JSON", [](auto& r) { r.resolvedMediaInfoJson = QStringLiteral("{\"url\":"); },
       "adaptive_media_info_invalid", YtDlpErrorType::unknown},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one change cannot leak into the next. The scope entry
    // gives the relay a browser context to work with.
    YtDlpDownloadRequest bad;
    bad.url = QStringLiteral("https://media.example/v.mp4");
    bad.requestHeaderScopes.insert(QStringLiteral("https://media.example"), {{QStringLiteral("x-a"), QStringLiteral("1")}});
    c.change(bad);
    const YtDlpRelaySession::Started refused = awaitResult(YtDlpRelaySession::start(bad));
    EXPECT_FALSE(refused.session) << c.name;
    ASSERT_TRUE(refused.failure) << c.name;
    EXPECT_EQ(refused.failure->message.toStdString(), c.code) << c.name;
    // The code is expected twice, as the message and under the relay key of the details, so
    // callers can read it from either place.
    EXPECT_EQ(refused.failure->details.value(QString::fromLatin1(kYtDlpDetailRelayCode)).toString().toStdString(), c.code)
        << c.name;
    EXPECT_EQ(refused.failure->type, c.type) << c.name;
  }

  // An info document in place of the link: its media links become local, and so does the link.
  YtDlpDownloadRequest resolved;
  resolved.url = QStringLiteral("https://media.example/watch");
  resolved.resolvedMediaInfoJson =
      QStringLiteral(R"({"webpage_url":"https://media.example/watch","formats":[{"url":"https://media.example/f.mp4"}]})");
  resolved.requestHeaderScopes.insert(QStringLiteral("https://media.example"), {{QStringLiteral("x-a"), QStringLiteral("1")}});
  const YtDlpRelaySession::Started rewritten = awaitResult(YtDlpRelaySession::start(resolved));
  ASSERT_TRUE(rewritten.session) << rewritten.failure->message.toStdString();
  EXPECT_TRUE(resolved.url.startsWith(QStringLiteral("http://127.0.0.1:"))) << resolved.url.toStdString();
  // The page link inside the document stays as it was and only the format's link turns local. The
  // search texts contain no blanks, so they rely on the document being written in compact form.
  const std::string info = resolved.resolvedMediaInfoJson->toStdString();
  EXPECT_NE(info.find(R"("webpage_url":"https://media.example/watch")"), std::string::npos) << info;
  EXPECT_NE(info.find(R"("formats":[{"url":"http://127.0.0.1:)"), std::string::npos) << info;

  // A one-shot request alone gets a scope of its own origin, without headers.
  YtDlpDownloadRequest oneShot;
  // No header scope is added here, so the request object alone has to be enough to start a relay.
  oneShot.url = QStringLiteral("https://media.example/post");
  oneShot.adaptiveOneShotRequest = true;
  oneShot.oneShotRequest = std::make_shared<engines::relay::AdaptiveOneShotRequest>(
      oneShot.url.toStdString(), engines::relay::AdaptiveManifestHint::dash, "eA==");
  const YtDlpRelaySession::Started alone = awaitResult(YtDlpRelaySession::start(oneShot));
  ASSERT_TRUE(alone.session) << alone.failure->message.toStdString();
  // The request is already used up when start() returns, before yt-dlp could ask for anything.
  EXPECT_TRUE(oneShot.oneShotRequest->consumed());
  // "/post" has no extension, so the ending follows the hint: dash gives ".mpd".
  EXPECT_TRUE(oneShot.url.endsWith(QStringLiteral("/media.mpd"))) << oneShot.url.toStdString();
}

// A relay that cannot start ends the run before any yt-dlp starts, with the relay's code.
TEST_F(YtDlpRelayRunTest, ARefusedRelayStartFailsTheRunWithItsCode) {
  YtDlpDownloadRequest refused = request(78, origin_->url(QStringLiteral("/clip.mp4")), *origin_);
  // Only the jar is spoiled, by its carriage return; link and scope stay valid, so the code below
  // can come from nothing else.
  refused.cookiesNetscapeContent = QStringLiteral("# Netscape HTTP Cookie File\r\n");
  const auto events = runToEnd(refused);
  const auto* error = events->lastAs<YtDlpDownloadError>();
  ASSERT_NE(error, nullptr) << testing::describe(*events->last()).toStdString();
  EXPECT_EQ(error->error.message, QStringLiteral("adaptive_relay_cookie_jar_invalid"));
  // The origin logs even what it refuses, so an empty log shows that neither the relay nor yt-dlp
  // sent it a request.
  EXPECT_TRUE(origin_->seen().empty());
  EXPECT_TRUE(savedFiles().isEmpty());
}

}  // namespace
}  // namespace app::engines
