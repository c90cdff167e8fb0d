// The analysis use case with Debian's real yt-dlp against a loopback server, a stand-in yt-dlp for
// output no real one prints, and stand-ins for the neighbours not built here (gallery engine,
// circuit breaker, failure report). Links under "/www.youtube.com/" count as YouTube, and the
// platform of a link is read from its first path segment, so the attempt policy and the gallery
// race run while yt-dlp reads the pages with its generic extractor.

#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/domain/services/start_format_decisions.h"
#include "features/downloads/public/domain/usecases/quality_fallback_service.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;
using ExtractTestResult = core::Result<VideoInfo>;

// Five minutes is a ceiling for analyses that start real processes and wait out retries, not an
// expected duration.
ExtractTestResult extractAwait(QCoro::Task<ExtractTestResult> task) { return testing::awaitTask(std::move(task), std::chrono::minutes(5)); }

// Platform by the first path segment of a loopback link ("/www.instagram.com/...").
core::VideoPlatform extractTestPlatform(const QString& url) {
  // The match is anywhere in the link, so a loopback address with port works, and so does a
  // made-up host such as x.example with the site name in its path.
  if (url.contains(QLatin1String("/www.youtube.com/"))) return core::VideoPlatform::youtube;
  if (url.contains(QLatin1String("/www.instagram.com/"))) return core::VideoPlatform::instagram;
  if (url.contains(QLatin1String("/www.tiktok.com/"))) return core::VideoPlatform::tiktok;
  return core::VideoPlatform::unknown;
}

// The video tag is what lets the generic extractor find media here. The title goes in unescaped,
// so pass text without HTML characters.
QByteArray extractPage(const QString& title) {
  return "<html><head><title>" + title.toUtf8() +
         "</title></head><body><video controls src=\"/clip.mp4\"></video></body></html>";
}

// Stands in for the circuit breaker and writes its calls down as "kind:key" strings, which the
// tests search. The tests set open to make it refuse and throws to make it misbehave.
class ExtractRecordingBreaker final : public ports::ExtractionCircuitBreaker {
 public:
  bool isRequestAllowed(const QString& key) override {
    // Noted before the throw, so the question is on record even when the breaker breaks.
    calls.append(QStringLiteral("allowed:") + key);
    if (throws) throw std::runtime_error("breaker broke");
    return !open;
  }
  // State and cooldown queries leave no entry in calls. The 42 seconds are there to be found again
  // in the failure of a refused analysis.
  QString stateName(const QString&) override { return open ? QStringLiteral("open") : QStringLiteral("closed"); }
  int remainingCooldownSeconds(const QString&) override { return open ? 42 : 0; }
  void recordSuccess(const QString& key) override { record(QStringLiteral("success:") + key); }
  void recordFailure(const QString& key) override { record(QStringLiteral("failure:") + key); }
  void recordParserFailure(const QString& key, const QString& reason) override {
    // Gives for example "parser:youtube:accessDenied", the key first and then the reason.
    record(QStringLiteral("parser:%1:%2").arg(key, reason));
  }
  void releaseProbe(const QString& key) override { record(QStringLiteral("release:") + key); }

  // Shared by the verdict methods: the entry is appended first and the exception thrown after it,
  // so a throwing breaker still shows which verdict reached it.
  void record(const QString& call) {
    calls.append(call);
    if (throws) throw std::runtime_error("breaker broke");
  }

  bool open = false;
  bool throws = false;
  QStringList calls;
};

// A gallery engine that answers once the yt-dlp process for the link has come and gone, plus a
// delay: so the tests control which engine wins and by how much.
class ExtractStandInGallery final : public ports::GalleryAnalysisSource {
 public:
  QCoro::Task<bool> isAvailable() override { co_return true; }
  // The request is taken by value because the coroutine suspends: its frame keeps its own copy,
  // where a reference could outlive the caller's object.
  QCoro::Task<core::Result<VideoInfo>> extractInfo(ports::GalleryAnalysisRequest request) override {
    requests.append(request);
    const QByteArray needle = request.url.toUtf8();
    // One limit covers both waiting loops. Once it has passed the answer is still given, so a test
    // fails on its expectations instead of hanging.
    const QDeadlineTimer limit(60s);
    bool seen = false;
    while (!limit.hasExpired()) {
      // At first no process for the link may exist yet, so its absence means nothing until it has
      // been seen once. Only seen and then gone counts as finished; without the flag the gallery
      // could answer before yt-dlp had started.
      const bool running = !testing::processesWith(needle).isEmpty();
      if (running) seen = true;
      if (seen && !running) break;
      co_await QCoro::sleepFor(10ms);
    }
    // Counted from the end of the yt-dlp process, so the delay is the gallery's lag behind the
    // other engine and not its total time.
    co_await QCoro::sleepFor(delayAfterYtDlp);
    while (held && !limit.hasExpired()) co_await QCoro::sleepFor(10ms);
    VideoInfo info;
    info.url = request.url;
    info.title = QStringLiteral("Gallery post");
    info.platform = QStringLiteral("instagram");
    // The tests read this method to tell which engine won the race: gallerydl here, ytdlp
    // otherwise.
    info.downloadMethod = QStringLiteral("gallerydl");
    info.availableQualities = {{QStringLiteral("Original"), QString(), QStringLiteral("gallerydl:all:1"), MediaType::image}};
    co_return core::Result<VideoInfo>::success(info);
  }

  std::chrono::milliseconds delayAfterYtDlp{0};
  // While set, the answer waits (after the delay) until the test lets it go.
  bool held = false;
  // Also used as a counter, to show that an analysis did not ask the gallery.
  QList<ports::GalleryAnalysisRequest> requests;
};

class ExtractVideoInfoUseCaseTest : public testing::TempDirTest {
 protected:
  static void SetUpTestSuite() {
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    // A failed load is kept as text for SetUp to report; a null pointer means the bridge loaded.
    if (loaded.isFailure()) bridgeError_ = new QString(loaded.toString());
    suiteDir_ = new testing::TempDir();
    core::BinaryManager::Options options;
    options.dataFolder = suiteDir_->filePath(QStringLiteral("appdata"));
    tools_ = new core::BinaryManager(std::move(options));
  }
  static void TearDownTestSuite() {
    // The manager goes before the directory that holds its data folder. Resetting the pointers
    // lets the suite be set up again.
    delete tools_;
    tools_ = nullptr;
    delete suiteDir_;
    suiteDir_ = nullptr;
    delete bridgeError_;
    bridgeError_ = nullptr;
  }

  void SetUp() override {
    TempDirTest::SetUp();
    // Without the bridge the tests are skipped, whereas missing clips or a missing yt-dlp fail
    // them. The macro returns from here, so the server, the engine and the cookie file are then
    // not set up.
    if (bridgeError_) GTEST_SKIP() << "native bridge: " << bridgeError_->toStdString();
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips_->folder);
    ASSERT_TRUE(server_->isRunning());
    ytdlp_ = makeEngine(tools_);
    ASSERT_TRUE(ytdlp_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    // The cookie file format separates its fields with tabs: domain, subdomain flag, path, secure
    // flag, expiry, name and value. The secure flag is FALSE because the loopback server is
    // reached over plain HTTP.
    cookies_ = tempDir().writeFile(QStringLiteral("cookies.txt"),
                                   "# Netscape HTTP Cookie File\n"
                                   "127.0.0.1\tFALSE\t/\tFALSE\t2000000000\tsession\tletmein\n");
  }

  void TearDown() override {
    // The use case holds a raw pointer to the engine and so must go first.
    useCase_.reset();
    ytdlp_.reset();
    // GoogleTest runs TearDown even after SetUp skipped or failed, so the server may not exist.
    if (server_) server_->stop();
  }

  // Takes the binary manager as an argument so that a derived fixture can run the same engine
  // setup over its own yt-dlp.
  std::unique_ptr<engines::YtDlpDataSource> makeEngine(core::BinaryManager* tools) {
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("engine"));
    options.isYouTubeLink = [](const QString& url) { return url.contains(QLatin1String("/www.youtube.com/")); };
    options.keepYouTubeReads = false;
    // Keeps just the events for YouTube download attempts, one map per attempt. The lambda
    // captures the fixture, so the engine must not outlive it.
    options.trackEvent = [this](const QString& name, const QVariantMap& properties) {
      if (name == QLatin1String("youtube_download_attempt")) attempts_.append(properties);
    };
    auto engine = std::make_unique<engines::YtDlpDataSource>(std::move(options));
    // Initialization finishes before the engine is handed out. The engine goes in as a parameter,
    // which the coroutine copies into its frame, so the task does not lean on captures of the
    // lambda.
    testing::awaitTask([](engines::YtDlpDataSource* e) -> QCoro::Task<bool> {
      co_await e->initialize();
      co_return true;
    }(engine.get()));
    return engine;
  }

  // Engine and breaker are filled in only when the test left them empty; the platform lookup and
  // the failure report are always replaced. Each call destroys the previous use case, so a
  // reference from an earlier call must not be used after it.
  ExtractVideoInfoUseCase& useCase(ExtractVideoInfoUseCase::Dependencies deps = {}) {
    if (!deps.ytdlp) deps.ytdlp = ytdlp_.get();
    deps.platformOf = extractTestPlatform;
    if (!deps.circuitBreaker) deps.circuitBreaker = breaker_;
    deps.reportFailure = [this](const ports::ExtractionFailureReport& report) {
      // The report is stored before the throw, so tests can still inspect it when the reporter
      // misbehaves.
      reports_.append(report);
      if (reporterThrows_) throw std::runtime_error("reporter broke");
    };
    useCase_ = std::make_unique<ExtractVideoInfoUseCase>(std::move(deps));
    return *useCase_;
  }

  // Static because SetUpTestSuite and TearDownTestSuite run without a fixture object. They are
  // plain pointers so that the suite decides when they are destroyed.
  static inline QString* bridgeError_ = nullptr;
  static inline testing::TempDir* suiteDir_ = nullptr;
  static inline core::BinaryManager* tools_ = nullptr;

  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::unique_ptr<engines::YtDlpDataSource> ytdlp_;
  std::unique_ptr<ExtractVideoInfoUseCase> useCase_;
  // GoogleTest builds a new fixture object for each test, so recorded calls, reports and attempts
  // do not leak from one test to the next.
  std::shared_ptr<ExtractRecordingBreaker> breaker_ = std::make_shared<ExtractRecordingBreaker>();
  QList<ports::ExtractionFailureReport> reports_;
  bool reporterThrows_ = false;
  QList<QVariantMap> attempts_;
  QString cookies_;
};

TEST_F(ExtractVideoInfoUseCaseTest, IdenticalAnalysesInFlightShareOneYtDlpRunAndOtherCookiesGetTheirOwn) {
  server_->addBody(QStringLiteral("/shared.html"), extractPage(QStringLiteral("Shared clip")), "text/html");
  const QString link = server_->url(QStringLiteral("/shared.html"));
  ExtractVideoInfoUseCase& analysis = useCase();
  // A QCoro task starts running when it is created, so both calls are under way before either is
  // awaited and the second can join the first.
  QCoro::Task<ExtractTestResult> first = analysis.call(link, std::nullopt);
  QCoro::Task<ExtractTestResult> second = analysis.call(link, std::nullopt);
  EXPECT_EQ(analysis.inFlightCount(), 1);
  const ExtractTestResult a = extractAwait(std::move(first));
  const ExtractTestResult b = extractAwait(std::move(second));
  ASSERT_TRUE(a.isSuccess()) << a.toString().toStdString();
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.dataOrNull()->title.startsWith(QLatin1String("Shared clip"))) << a.dataOrNull()->title.toStdString();
  // One request for two callers shows that they shared a run; equal results alone could also come
  // from two runs.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/shared.html")), 1);
  EXPECT_EQ(analysis.inFlightCount(), 0);
  // For a link of no known platform the breaker key is the host, without the port.
  EXPECT_TRUE(breaker_->calls.contains(QStringLiteral("success:127.0.0.1")));

  // Forgets the earlier request so that the count of 2 below belongs to the next pair alone.
  server_->clearRequests();
  // Holds the header line and no cookie. A different file is enough to keep two analyses of one
  // link apart, since sharing would hand one caller a result read with the other's cookies.
  const QString otherCookies = tempDir().writeFile(QStringLiteral("other.txt"), "# Netscape HTTP Cookie File\n");
  QCoro::Task<ExtractTestResult> third = analysis.call(link, cookies_);
  QCoro::Task<ExtractTestResult> fourth = analysis.call(link, otherCookies);
  EXPECT_EQ(analysis.inFlightCount(), 2);
  EXPECT_TRUE(extractAwait(std::move(third)).isSuccess());
  EXPECT_TRUE(extractAwait(std::move(fourth)).isSuccess());
  EXPECT_EQ(server_->requestCount(QStringLiteral("/shared.html")), 2);
}

TEST_F(ExtractVideoInfoUseCaseTest, AYouTubeLinkRefusedAnonymouslyIsRetriedOnceWithTheCookiesFile) {
  const QString path = QStringLiteral("/www.youtube.com/watch.html");
  // A queued behaviour is used up by one request, then the page added next answers: first 403,
  // then 200.
  server_->queueBehavior(path, testing::HttpBehavior{.status = 403});
  server_->addBody(path, extractPage(QStringLiteral("Members clip")), "text/html");
  const ExtractTestResult result = extractAwait(useCase().call(server_->url(path), cookies_));
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  const QList<testing::RecordedRequest> requests = server_->requestsFor(path);
  ASSERT_EQ(requests.size(), 2);
  EXPECT_FALSE(requests.at(0).hasHeader("Cookie")) << "the first attempt is anonymous";
  EXPECT_TRUE(requests.at(1).header("Cookie").contains("session=letmein"));
  // The receipt tells which mode the successful attempt ran in, so it must name the second attempt
  // and not the anonymous first.
  ASSERT_TRUE(result.dataOrNull()->youtubeExtractionReceipt);
  EXPECT_EQ(result.dataOrNull()->youtubeExtractionReceipt->authMode, engines::YouTubeAuthMode::authenticated);
  // One event per attempt in the order they ran: a refusal with its error code, then the success.
  ASSERT_EQ(attempts_.size(), 2);
  EXPECT_FALSE(attempts_.at(0).value(QStringLiteral("success")).toBool());
  EXPECT_EQ(attempts_.at(0).value(QStringLiteral("error_code")).toString(), QStringLiteral("accessDenied"));
  EXPECT_TRUE(attempts_.at(1).value(QStringLiteral("success")).toBool());
}

TEST_F(ExtractVideoInfoUseCaseTest, AYouTubeLinkRefusedBothWaysGetsNoThirdAttempt) {
  const QString path = QStringLiteral("/www.youtube.com/forbidden.html");
  // Unlike a queued behaviour this status lasts, so a third attempt would be refused too and would
  // show up in the request count.
  server_->setStatus(path, 403);
  const ExtractTestResult result = extractAwait(useCase().call(server_->url(path), cookies_));
  ASSERT_TRUE(result.isFailure());
  EXPECT_EQ(server_->requestCount(path), 2);
  EXPECT_EQ(attempts_.size(), 2);
  // A link of a known platform uses the platform's name as breaker key, and the error code is
  // passed on as the reason.
  EXPECT_TRUE(breaker_->calls.contains(QStringLiteral("parser:youtube:accessDenied"))) << breaker_->calls.join(u' ').toStdString();
  EXPECT_TRUE(reports_.isEmpty()) << "the user's or the link's failures are not reported";
}

TEST_F(ExtractVideoInfoUseCaseTest, AnOpenCircuitRefusesAtOnceWithoutRunningYtDlp) {
  // The page is really there, so a count of 0 below means that yt-dlp was not started on it, not
  // that the link was bad.
  server_->addBody(QStringLiteral("/closed.html"), extractPage(QStringLiteral("x")), "text/html");
  breaker_->open = true;
  const ExtractTestResult result = extractAwait(useCase().call(server_->url(QStringLiteral("/closed.html")), std::nullopt));
  ASSERT_TRUE(result.isFailure());
  const engines::YtDlpException* failure = engines::ytDlpFailureOf(result.exceptionOrNull());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->type, engines::YtDlpErrorType::circuitBreakerOpen);
  // The number comes from remainingCooldownSeconds of the breaker and reaches the caller in the
  // details of the failure.
  EXPECT_EQ(failure->details.value(QStringLiteral("cooldown_seconds")).toInt(), 42);
  EXPECT_EQ(server_->requestCount(QStringLiteral("/closed.html")), 0);
  EXPECT_TRUE(reports_.isEmpty());
}

// A page that answers 5xx is tried again, at most three times in all, waiting what
// the site's Retry-After asked for; what would fail the same way again is not.
TEST_F(ExtractVideoInfoUseCaseTest, ServerErrorsAreTriedAgainAfterTheirRetryAfterAndOtherFailuresAreNot) {
  // Queued refusals are answered first, then either the lasting status or, if there is none, the
  // page.
  struct Case {
    const char* name;
    QList<int> refusals;  // answered in order before the lasting behaviour
    std::optional<int> lasting;  // none: the page
    int requests;
    bool succeeds;
    std::chrono::milliseconds atLeast;
  };
  // One second per refusal. Two refusals and the page make 3 requests and 2 waits, so at least
  // 2000 ms; a lasting 503 stops after the third try with the same 2 waits. The 404 carries the
  // header too and still gets a single request.
  const testing::HttpHeader retryAfter{"Retry-After", "1"};
  int n = 0;
  for (const Case& testCase : {
           Case{"503 twice, then the page", {503, 503}, std::nullopt, 3, true, 2000ms},
           Case{"503 for good", {}, 503, 3, false, 2000ms},
           Case{"404 is not tried again", {}, 404, 1, false, 0ms},
       }) {
    SCOPED_TRACE(testCase.name);
    // A new path for each case keeps its queued answers and request count apart from the others.
    const QString path = QStringLiteral("/retry/%1.html").arg(++n);
    for (const int status : testCase.refusals) {
      server_->queueBehavior(path, testing::HttpBehavior{.status = status, .headers = {retryAfter}});
    }
    if (testCase.lasting) {
      server_->setBehavior(path, testing::HttpBehavior{.status = *testCase.lasting, .headers = {retryAfter}});
    } else {
      server_->addBody(path, extractPage(QStringLiteral("Back again")), "text/html");
    }
    // The breaker lives for the whole test, so its record is emptied before the verdicts of this
    // case are counted.
    breaker_->calls.clear();
    ExtractVideoInfoUseCase::Dependencies deps;
    // The back-off alone would be quick: the waits are the site's.
    deps.timing.analysisRetryBase = 10ms;
    QElapsedTimer elapsed;
    elapsed.start();
    const ExtractTestResult result = extractAwait(useCase(std::move(deps)).call(server_->url(path), std::nullopt));
    EXPECT_EQ(result.isSuccess(), testCase.succeeds) << result.toString().toStdString();
    EXPECT_EQ(server_->requestCount(path), testCase.requests);
    EXPECT_GE(elapsed.elapsed(), testCase.atLeast.count()) << "each retry waited the Retry-After";
    // The circuit hears one verdict per analysis, not one per try.
    EXPECT_EQ(breaker_->calls.filter(QRegularExpression(QStringLiteral("^(success|failure|release|parser):"))).size(), 1)
        << breaker_->calls.join(u' ').toStdString();
    if (testCase.succeeds) {
      EXPECT_TRUE(breaker_->calls.contains(QStringLiteral("success:127.0.0.1")));
    }
  }
}

// Calls the delay rule directly with a base of 1000 ms and a cap of 30000 ms, so nothing is waited
// for. The back-off doubles from attempt 1 to 2, giving 1000 and 2000. A Retry-After of 3 gives
// 3000, and 3600 seconds are 3600000 ms, cut to 30000. Zero and text that is no number fall back
// to the back-off.
TEST(ExtractVideoInfoRetryDelayTest, TheSitesWaitWinsOverTheBackOffUpToTheCap) {
  struct Case {
    const char* name;
    int attempt;
    QVariantMap details;
    std::chrono::milliseconds expected;
  };
  for (const Case& testCase : {
           Case{"first back-off", 1, {}, 1000ms},
           Case{"second back-off doubles", 2, {}, 2000ms},
           Case{"Retry-After in seconds", 1, {{QString::fromLatin1(engines::kYtDlpDetailRetryAfterSeconds), 3}}, 3000ms},
           Case{"an hour is capped", 1, {{QString::fromLatin1(engines::kYtDlpDetailRetryAfterSeconds), 3600}}, 30000ms},
           Case{"zero is no wait of the site's", 2, {{QString::fromLatin1(engines::kYtDlpDetailRetryAfterSeconds), 0}}, 2000ms},
           Case{"text that is no number", 1, {{QString::fromLatin1(engines::kYtDlpDetailRetryAfterSeconds), QStringLiteral("soon")}}, 1000ms},
       }) {
    SCOPED_TRACE(testCase.name);
    // Passing through a Result gives the exception pointer in the form an analysis failure has.
    const core::ExceptionPtr failure =
        core::Result<VideoInfo>::failure(engines::YtDlpFailure({engines::YtDlpErrorType::networkError, QStringLiteral("HTTP Error 503"), testCase.details}))
            .exceptionOrNull();
    EXPECT_EQ(ExtractVideoInfoUseCase::retryDelay(testCase.attempt, failure, 1000ms, 30000ms), testCase.expected);
  }
}

TEST_F(ExtractVideoInfoUseCaseTest, TheSniffedPageTitleAndThumbnailFillWhatTheEngineLeftGeneric) {
  // A manifest has no title of its own: yt-dlp names it after the file.
  const QString master = server_->url(QLatin1Char('/') + clips_->relativePath(clips_->hlsMaster));
  // Title and thumbnail from the page the link was found on fill in for the engine's own. The
  // preferred media address is carried into the result as it was given.
  ExtractVideoInfoOptions options;
  options.sourcePageTitle = QStringLiteral("A real title");
  options.sourcePageThumbnail = QStringLiteral("https://img.example/t.jpg");
  options.preferredResolvedMediaUrl = QStringLiteral("https://cdn.example/v.mp4");
  const ExtractTestResult result = extractAwait(useCase().call(master, std::nullopt, options));
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  EXPECT_EQ(result.dataOrNull()->title, QStringLiteral("A real title"));
  EXPECT_EQ(result.dataOrNull()->thumbnail, std::optional<QString>(QStringLiteral("https://img.example/t.jpg")));
  EXPECT_EQ(result.dataOrNull()->resolvedMediaUrl, std::optional<QString>(QStringLiteral("https://cdn.example/v.mp4")));
}

// Gives the same answers whatever the link. The header list includes a Cookie on purpose, so that
// a test can show it being held back.
class ExtractStandInSniffer final : public ports::SniffedContextSource {
 public:
  std::optional<QString> lookup(const QString&) override { return QStringLiteral("https://origin.example/page"); }
  QList<QPair<QString, QString>> lookupHeaders(const QString&) override {
    return {{QStringLiteral("X-Page"), QStringLiteral("1")}, {QStringLiteral("Cookie"), QStringLiteral("secret=1")}};
  }
  std::optional<QString> lookupTitle(const QString&) override { return QStringLiteral("Sniffed title"); }
  std::optional<QString> lookupThumbnail(const QString&) override { return QStringLiteral("https://img.example/s.jpg"); }
};

TEST_F(ExtractVideoInfoUseCaseTest, TheSniffedContextTravelsWithTheAnalysisButNeverItsCookies) {
  // No options are passed to the call, so the title and thumbnail in the result can come only from
  // the sniffer.
  ExtractVideoInfoUseCase::Dependencies deps;
  deps.sniffedContext = std::make_shared<ExtractStandInSniffer>();
  const QString relative = QLatin1Char('/') + clips_->relativePath(clips_->hlsMaster);
  const ExtractTestResult result = extractAwait(useCase(deps).call(server_->url(relative), std::nullopt));
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  EXPECT_EQ(result.dataOrNull()->title, QStringLiteral("Sniffed title"));
  EXPECT_EQ(result.dataOrNull()->thumbnail, std::optional<QString>(QStringLiteral("https://img.example/s.jpg")));
  // What the sniffer's lookup returned arrives as the Referer. X-Page is passed on while the
  // Cookie from the same list is dropped; no cookie file is given either, so no other cookie could
  // stand in for it.
  const QList<testing::RecordedRequest> requests = server_->requestsFor(relative);
  ASSERT_FALSE(requests.isEmpty());
  EXPECT_EQ(requests.first().header("Referer"), QByteArray("https://origin.example/page"));
  EXPECT_EQ(requests.first().header("X-Page"), QByteArray("1"));
  EXPECT_FALSE(requests.first().hasHeader("Cookie"));
}

// What the browser kept to one origin for a link, besides its Referer.
class ExtractScopedSniffer final : public ports::SniffedContextSource {
 public:
  // The plain lookups return only what may go to any host. What belongs to one origin comes
  // through scopes, keyed by that origin.
  std::optional<QString> lookup(const QString&) override { return QStringLiteral("https://origin.example/page"); }
  QList<QPair<QString, QString>> lookupHeaders(const QString&) override { return {{QStringLiteral("X-Page"), QStringLiteral("1")}}; }
  QMap<QString, QList<QPair<QString, QString>>> lookupRequestHeadersByOrigin(const QString&) override { return scopes; }
  std::optional<QString> lookupTitle(const QString&) override { return std::nullopt; }
  std::optional<QString> lookupThumbnail(const QString&) override { return std::nullopt; }

  QMap<QString, QList<QPair<QString, QString>>> scopes;
};

// yt-dlp sends added headers to every host, so headers kept to one origin reach the site only
// through the relay; the origin here refuses every request without them.
TEST_F(ExtractVideoInfoUseCaseTest, ASniffedLinkWithPerOriginHeadersIsAnalysedThroughTheRelay) {
  const QString relative = QLatin1Char('/') + clips_->relativePath(clips_->hlsMaster);
  const QString master = server_->url(relative);
  // Four headers from different places must arrive together: the Referer from lookup, X-Page from
  // the plain list, X-Scope from the origin's own list, and the cookie from a file or that same
  // list.
  server_->setRequiredHeaders({{"Referer", "https://origin.example/page"},
                               {"X-Page", "1"},
                               {"X-Scope", "granted"},
                               {"Cookie", "session=letmein"}});
  struct Case {
    const char* name;
    bool cookieInScope;
  };
  // The cookie has one source in each case. In the first it comes from the file and the scope
  // holds only X-Scope; in the second it is in the scope and no file is passed. The server expects
  // the same header either way.
  for (const Case& c : {Case{"cookie from the cookie file", false}, Case{"cookie recorded for the origin", true}}) {
    SCOPED_TRACE(c.name);
    server_->clearRequests();
    auto sniffer = std::make_shared<ExtractScopedSniffer>();
    QList<QPair<QString, QString>> scope{{QStringLiteral("X-Scope"), QStringLiteral("granted")}};
    if (c.cookieInScope) scope.append({QStringLiteral("Cookie"), QStringLiteral("session=letmein")});
    // The key is the server's own origin, so the scope applies to the manifest and to what it
    // refers to on the same server.
    sniffer->scopes.insert(server_->baseUrl(), scope);
    ExtractVideoInfoUseCase::Dependencies deps;
    deps.sniffedContext = sniffer;
    const std::optional<QString> cookies = c.cookieInScope ? std::nullopt : std::optional<QString>(cookies_);
    const ExtractTestResult result = extractAwait(useCase(deps).call(master, cookies));
    ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
    // The result must name the link the user gave and not the relay address that yt-dlp was sent
    // to.
    EXPECT_EQ(result.dataOrNull()->url, master);
    EXPECT_FALSE(result.dataOrNull()->availableQualities.isEmpty());
    const QList<testing::RecordedRequest> requests = server_->requests();
    ASSERT_FALSE(requests.isEmpty());
    // Goes through the whole list of requests, because headers sent with the manifest alone would
    // leave later reads of the same stream without them.
    for (const testing::RecordedRequest& request : requests) {
      EXPECT_EQ(request.header("X-Scope"), QByteArray("granted")) << request.path.toStdString();
      EXPECT_EQ(request.header("Cookie"), QByteArray("session=letmein")) << request.path.toStdString();
      // Asking for identity keeps the server from compressing the body on its way through the
      // relay.
      EXPECT_EQ(request.header("Accept-Encoding"), QByteArray("identity")) << request.path.toStdString();
    }
  }
}

TEST_F(ExtractVideoInfoUseCaseTest, WantingTenEightyAtSixtyFromTheHlsLadderGivesTheNearestLowerHeight) {
  const QString master = server_->url(QLatin1Char('/') + clips_->relativePath(clips_->hlsMaster));
  const ExtractTestResult result = extractAwait(useCase().call(master, std::nullopt));
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  const QList<Quality> offered = result.dataOrNull()->availableQualities;
  // Taken from the clips, so the test does not depend on the exact heights. It holds only while
  // the tallest rendition stays below 1080.
  const int highest = *std::max_element(clips_->hlsHeights.cbegin(), clips_->hlsHeights.cend());
  // The wanted quality asks for 60 frames as well, but the warning names the height alone. With a
  // tallest rendition of 720 it would read "1080p unavailable, using 720p".
  Quality wanted{QStringLiteral("1080p60"), QString(), QStringLiteral("ytdlp:raw:x")};
  wanted.vcodec = QStringLiteral("avc1.640028");
  const std::optional<QualityFallbackResult> match = QualityFallbackService().findBestMatch(wanted, offered);
  ASSERT_TRUE(match);
  EXPECT_TRUE(match->isFallback);
  EXPECT_EQ(match->quality.qualityText, QStringLiteral("%1p").arg(highest));
  EXPECT_EQ(match->warning, std::optional<QString>(QStringLiteral("1080p unavailable, using %1p").arg(highest)));
}

TEST_F(ExtractVideoInfoUseCaseTest, ImagesOfTheGalleryEngineWinWithinTheShortWaitOnly) {
  server_->addBody(QStringLiteral("/www.instagram.com/p/1.html"), extractPage(QStringLiteral("Post one")), "text/html");
  server_->addBody(QStringLiteral("/www.instagram.com/p/2.html"), extractPage(QStringLiteral("Post two")), "text/html");
  auto gallery = std::make_shared<ExtractStandInGallery>();
  // Automatic engine choice is what starts the race; with the default options yt-dlp runs alone.
  ExtractVideoInfoOptions automatic;
  automatic.engine = settings::DownloadEngine::auto_;
  // Which side of the wait the gallery engine lands on is set by the order of events, not by the
  // machine's speed: within a wait far longer than its answer takes, and past a short wait by an
  // answer held until the analysis has returned.
  ExtractVideoInfoUseCase::Dependencies within;
  within.gallery = gallery;
  // A minute is far more than the gallery needs once yt-dlp has ended, so its images are taken
  // although yt-dlp already has a result.
  within.timing.shortImageWait = 60s;
  const ExtractTestResult soon =
      extractAwait(useCase(within).call(server_->url(QStringLiteral("/www.instagram.com/p/1.html")), std::nullopt, automatic));
  ASSERT_TRUE(soon.isSuccess()) << soon.toString().toStdString();
  EXPECT_EQ(soon.dataOrNull()->downloadMethod, QStringLiteral("gallerydl"));

  ExtractVideoInfoUseCase::Dependencies past;
  past.gallery = gallery;
  past.timing.shortImageWait = 300ms;
  // This replaces the use case of the first half, which has finished its analysis by now.
  ExtractVideoInfoUseCase& analysis = useCase(past);
  // The gallery cannot answer until the flag is cleared, so the 300 ms must run out and the yt-dlp
  // result is returned.
  gallery->held = true;
  const ExtractTestResult late = extractAwait(analysis.call(server_->url(QStringLiteral("/www.instagram.com/p/2.html")), std::nullopt, automatic));
  // Cleared only after the result is in; until then the gallery coroutine keeps polling, up to its
  // own limit.
  gallery->held = false;
  ASSERT_TRUE(late.isSuccess()) << late.toString().toStdString();
  EXPECT_EQ(late.dataOrNull()->downloadMethod, QStringLiteral("ytdlp"));
  EXPECT_TRUE(late.dataOrNull()->title.startsWith(QLatin1String("Post two")));

  // yt-dlp only: the gallery engine is never asked.
  const qsizetype asked = gallery->requests.size();
  EXPECT_TRUE(extractAwait(analysis.call(server_->url(QStringLiteral("/www.instagram.com/p/1.html")), std::nullopt)).isSuccess());
  // The count has not moved since before the call, so the gallery was left out altogether and did
  // not merely lose.
  EXPECT_EQ(gallery->requests.size(), asked);
}

TEST_F(ExtractVideoInfoUseCaseTest, ATikTokPostThatIsNoVideoWaitsTheLongWaitForItsImages) {
  server_->addBody(QStringLiteral("/www.tiktok.com/@a/photo/7.html"), extractPage(QStringLiteral("Photo post")), "text/html");
  server_->addBody(QStringLiteral("/www.tiktok.com/@a/video/8.html"), extractPage(QStringLiteral("Video post")), "text/html");
  auto gallery = std::make_shared<ExtractStandInGallery>();
  // The waits are left at their defaults here, so 2.5 seconds must stay longer than what a video
  // post is given and shorter than what a photo post is given. Changing the default timing can
  // break this test.
  gallery->delayAfterYtDlp = 2500ms;
  ExtractVideoInfoUseCase::Dependencies deps;
  deps.gallery = gallery;
  ExtractVideoInfoUseCase& analysis = useCase(deps);
  ExtractVideoInfoOptions automatic;
  automatic.engine = settings::DownloadEngine::auto_;
  // The two links differ in photo or video in the path, and that alone decides between the waits:
  // the same late answer wins for the photo and comes too late for the video.
  const ExtractTestResult photo = extractAwait(analysis.call(server_->url(QStringLiteral("/www.tiktok.com/@a/photo/7.html")), std::nullopt, automatic));
  ASSERT_TRUE(photo.isSuccess()) << photo.toString().toStdString();
  EXPECT_EQ(photo.dataOrNull()->downloadMethod, QStringLiteral("gallerydl"));
  const ExtractTestResult video = extractAwait(analysis.call(server_->url(QStringLiteral("/www.tiktok.com/@a/video/8.html")), std::nullopt, automatic));
  ASSERT_TRUE(video.isSuccess()) << video.toString().toStdString();
  EXPECT_EQ(video.dataOrNull()->downloadMethod, QStringLiteral("ytdlp"));
}

TEST_F(ExtractVideoInfoUseCaseTest, ABrowserCookieSourceThatDidNotWorkIsNotRemembered) {
  server_->addBody(QStringLiteral("/remember.html"), extractPage(QStringLiteral("x")), "text/html");
  auto registry = std::make_shared<ExtractionBrowserCookieSourceRegistry>();
  ExtractVideoInfoUseCase::Dependencies deps;
  // The test keeps its own hold on the registry so that it can look inside after the analysis.
  deps.cookieSources = registry;
  ExtractVideoInfoUseCase& analysis = useCase(deps);
  const QString link = server_->url(QStringLiteral("/remember.html"));
  // A browser yt-dlp does not know fails before any request is made.
  ExtractVideoInfoOptions options;
  options.cookiesFromBrowser = QStringLiteral("nosuchbrowser");
  // The fallback is unknown to yt-dlp as well, so the whole chain fails and there is no working
  // source to remember.
  options.cookiesFromBrowserFallbackChain = {QStringLiteral("otherbrowser")};
  EXPECT_TRUE(extractAwait(analysis.call(link, std::nullopt, options)).isFailure());
  EXPECT_EQ(registry->lookup(link), std::nullopt);
  EXPECT_EQ(server_->requestCount(QStringLiteral("/remember.html")), 0);
}

// --- stand-in yt-dlp for output no real one prints ---------------------------------------------

class ExtractVideoInfoStandInTest : public ExtractVideoInfoUseCaseTest {
 protected:
  // A yt-dlp that answers its version and help like Debian's and prints `output` for an analysis.
  void standIn(const QByteArray& printCommand) {
    // The script gets a folder of its own, which is later the only place named in the tool search.
    const QString folder = tempDir().filePath(QStringLiteral("system"));
    QDir().mkpath(folder);
    const QString script = QDir(folder).filePath(QStringLiteral("yt-dlp"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Version and help go to the installed yt-dlp, which must exist at that path, and exec means
    // the rest of the script does not run for them. Other calls run the given command and end with
    // exit 0, unless the command exits first with a code of its own.
    file.write("#!/bin/bash\n"
               "case \"$1\" in\n"
               "  --version) exec /usr/bin/yt-dlp --version ;;\n"
               "  --help|-h) exec /usr/bin/yt-dlp --help ;;\n"
               "esac\n" +
               printCommand + "\nexit 0\n");
    // Closing writes the buffered script to disk before it is made executable and run.
    file.close();
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    core::BinaryManager::Options options;
    options.dataFolder = tempDir().filePath(QStringLiteral("appdata"));
    options.systemTools = core::SystemToolSearch{{folder}, false};
    standInTools_ = std::make_unique<core::BinaryManager>(std::move(options));
    // The engine is replaced here while a use case made earlier still points at the old one, so
    // call useCase() again after each standIn().
    ytdlp_ = makeEngine(standInTools_.get());
    // Makes sure that the script was found and not the installed yt-dlp, which would turn the
    // tests into real network runs.
    ASSERT_EQ(ytdlp_->tools().ytDlpPath(), std::optional<QString>(script));
  }

  void TearDown() override {
    // The base class drops the use case and the engine first; the manager they work with goes
    // after them.
    ExtractVideoInfoUseCaseTest::TearDown();
    standInTools_.reset();
  }

  std::unique_ptr<core::BinaryManager> standInTools_;
};

TEST_F(ExtractVideoInfoStandInTest, BrokenJsonIsAPlatformFailureReportedScrubbed) {
  // The JSON stops in the middle of a string while the script still exits with 0, so the failure
  // must come from reading the output and not from the exit code.
  standIn("printf '{\"title\": \"cut off'");
  const QString link = QStringLiteral("https://cdn.example.net/watch?v=1&token=secret123&sig=abc");
  const ExtractTestResult result = extractAwait(useCase().call(link, std::nullopt));
  ASSERT_TRUE(result.isFailure());
  const DownloadErrorCode code = engines::ytDlpFailureOf(result.exceptionOrNull())->effectiveDownloadErrorCode();
  // Output that cannot be read counts against the platform, which is why this failure reaches both
  // the breaker and the report, unlike a refused login or link.
  EXPECT_EQ(ExtractVideoInfoUseCase::classifyFailure(code), ExtractionFailureSeverity::platformBroken);
  EXPECT_TRUE(breaker_->calls.contains(QStringLiteral("failure:cdn.example.net")));
  ASSERT_EQ(reports_.size(), 1);
  EXPECT_EQ(reports_.first().errorPhase, QStringLiteral("extraction"));
  // The report must not carry the token from the query, even though the analysis itself was given
  // the full link.
  EXPECT_FALSE(reports_.first().url.contains(QLatin1String("secret123")));
  EXPECT_EQ(reports_.first().metadata.value(QStringLiteral("severity")).toString(),
            QStringLiteral("_ExtractionFailureSeverity.platformBroken"));
}

TEST_F(ExtractVideoInfoStandInTest, OutputThatIsNoAnalysisNeverBreaksTheCallerEvenWithBrokenNeighbours) {
  // The first is valid JSON but no object, the second is the shell's no-op and prints nothing, and
  // the third prints 30 * 1024 * 1024 = 31457280 letters to try a very large output.
  const QList<QPair<const char*, QByteArray>> outputs{
      {"array", "printf '[1, 2, 3]'"},
      {"empty", ":"},
      {"30 MiB", "head -c 31457280 /dev/zero | tr '\\0' 'x'"},
  };
  // The breaker now throws from the question whether to run as well as from the verdicts, and the
  // reporter throws too. The caller must still get a failed Result and no exception.
  breaker_->throws = true;
  reporterThrows_ = true;
  for (const auto& [name, command] : outputs) {
    SCOPED_TRACE(name);
    standIn(command);
    const ExtractTestResult result = extractAwait(useCase().call(QStringLiteral("https://example.org/a"), std::nullopt));
    EXPECT_TRUE(result.isFailure());
  }
  // Members of the wrong types read as absent.
  standIn("printf '{\"title\": 5, \"formats\": \"many\", \"duration\": \"long\", \"thumbnails\": {}}'");
  const ExtractTestResult odd = extractAwait(useCase().call(QStringLiteral("https://example.org/b"), std::nullopt));
  // Both outcomes are accepted, but a success must not offer qualities, since formats was a
  // string.
  if (odd.isSuccess()) EXPECT_TRUE(odd.dataOrNull()->availableQualities.isEmpty());
}

// A yt-dlp that signs in only with Chrome's cookies.
constexpr char kExtractChromeOnlyStandIn[] =
    "prev=''\n"
    "for a in \"$@\"; do\n"
    "  if [ \"$prev\" = --cookies-from-browser ] && [ \"$a\" = chrome ]; then\n"
    "    printf '%s' '{\"id\": \"c\", \"title\": \"Signed in\", \"extractor\": \"generic\", \"formats\": "
    "[{\"format_id\": \"0\", \"url\": \"https://example.org/c.mp4\", \"ext\": \"mp4\", \"vcodec\": \"avc1\", "
    "\"acodec\": \"mp4a\", \"height\": 720}]}'\n"
    "    exit 0\n"
    "  fi\n"
    "  prev=$a\n"
    "done\n"
    "echo 'ERROR: [generic] c: This video needs to be logged in. Use --cookies-from-browser' >&2\n"
    "exit 1";

TEST_F(ExtractVideoInfoStandInTest, CookieSourcesAreTriedAlongTheChainAndTheOneThatWorkedIsRemembered) {
  standIn(kExtractChromeOnlyStandIn);
  auto registry = std::make_shared<ExtractionBrowserCookieSourceRegistry>();
  // The registry is handed in so that the test can see what the analysis stored in it.
  ExtractVideoInfoUseCase::Dependencies deps;
  deps.cookieSources = registry;
  ExtractVideoInfoUseCase& analysis = useCase(deps);
  const QString link = QStringLiteral("https://example.org/c");
  ExtractVideoInfoOptions options;
  // Firefox is tried first and brave next, and the script refuses both. Brave is named in the
  // single fallback and again in the chain. The last entry has blanks around it: the script
  // compares the name exactly, so it works only once they are trimmed, and the registry holds the
  // trimmed form.
  options.cookiesFromBrowser = QStringLiteral("firefox");
  options.cookiesFromBrowserFallback = QStringLiteral("brave");
  options.cookiesFromBrowserFallbackChain = {QStringLiteral("brave"), QStringLiteral(" chrome ")};
  const ExtractTestResult result = extractAwait(analysis.call(link, std::nullopt, options));
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  EXPECT_EQ(registry->lookup(link), std::optional<QString>(QStringLiteral("chrome")));
  // The next analysis of the link starts with the remembered source.
  EXPECT_TRUE(extractAwait(analysis.call(link, std::nullopt)).isSuccess());

  // A login wall ends the analysis at once when asked to.
  ExtractVideoInfoOptions stopping = options;
  // The options still list chrome, which would succeed. That this analysis fails shows the chain
  // was left at the first login wall. It uses a new link because the earlier one already has a
  // remembered source.
  stopping.stopOnLoginRequired = true;
  const ExtractTestResult stopped = extractAwait(analysis.call(QStringLiteral("https://example.org/d"), std::nullopt, stopping));
  ASSERT_TRUE(stopped.isFailure());
  EXPECT_EQ(engines::ytDlpFailureOf(stopped.exceptionOrNull())->effectiveDownloadErrorCode(), DownloadErrorCode::loginRequired);
  EXPECT_EQ(registry->lookup(QStringLiteral("https://example.org/d")), std::nullopt);
}

TEST_F(ExtractVideoInfoStandInTest, TheTikTokResolverAndTheArticleLoaderFillInForTheEngine) {
  // A readable analysis with an empty title and no formats: the engine has not failed, but it
  // leaves gaps for the article loader to fill.
  standIn("printf '{\"id\": \"a\", \"title\": \"\", \"extractor\": \"generic\", \"formats\": []}'");
  ExtractVideoInfoUseCase::Dependencies deps;
  // Parameters are taken by value because a coroutine keeps its own copies of them, while a
  // reference could dangle after a suspension.
  deps.articleMetadata = [](QString url, std::optional<QString>) -> QCoro::Task<ports::ArticleVisualMetadata> {
    ports::ArticleVisualMetadata article;
    article.title = QStringLiteral("Article of ") + url;
    article.imageUrl = QStringLiteral("https://img.example/a.jpg");
    co_return article;
  };
  // Its title differs from what the engine or the article loader give, so the result shows who
  // supplied it.
  deps.tiktokResolver = [](QString url) -> QCoro::Task<std::optional<VideoInfo>> {
    VideoInfo info;
    info.url = url;
    info.title = QStringLiteral("Resolved");
    co_return info;
  };
  ExtractVideoInfoUseCase& analysis = useCase(deps);
  const ExtractTestResult article = extractAwait(analysis.call(QStringLiteral("https://news.example/story"), std::nullopt));
  ASSERT_TRUE(article.isSuccess()) << article.toString().toStdString();
  // The engine reported no thumbnail, so this one can come only from the article loader.
  EXPECT_EQ(article.dataOrNull()->thumbnail, std::optional<QString>(QStringLiteral("https://img.example/a.jpg")));

  standIn("printf 'not json'");
  // The host is made up and the path makes it a TikTok link. The engine now fails on unreadable
  // output, and the resolver's video turns that failure into a success.
  const ExtractTestResult tiktok = extractAwait(useCase(deps).call(QStringLiteral("https://x.example/www.tiktok.com/@a/video/1"), std::nullopt));
  ASSERT_TRUE(tiktok.isSuccess()) << tiktok.toString().toStdString();
  EXPECT_EQ(tiktok.dataOrNull()->title, QStringLiteral("Resolved"));
}

TEST_F(ExtractVideoInfoUseCaseTest, AnArticleIsAnalysedThroughTheClipItsStructuredDataNames) {
  // The block's address is relative to the page; a broken block before it is skipped.
  const QString clip = QLatin1Char('/') + clips_->relativePath(clips_->mp4);
  // The body has no player, so the engine cannot find media in the page itself. The type is a list
  // in which VideoObject comes second, which must be recognised as well as a single name.
  const QByteArray page = "<html><head><title>Page title</title>"
                          "<meta property=\"og:image\" content=\"/card.jpg\">"
                          "<script type=\"application/ld+json\">{broken</script>"
                          "<script type=\"application/ld+json\">{\"@type\": [\"Thing\", \"VideoObject\"], "
                          "\"contentUrl\": \"" + clip.toUtf8() + "\", \"name\": \"The clip\", "
                          "\"description\": \"What it shows\"}</script></head><body>No player here</body></html>";
  server_->addBody(QStringLiteral("/story.html"), page, "text/html; charset=utf-8");
  ExtractVideoInfoUseCase::Dependencies deps;
  deps.articleMetadata = [](QString url, std::optional<QString> proxyUrl) {
    return loadArticleVisualMetadata(std::move(url), engines::ArticleFetchOptions{std::move(proxyUrl), nullptr});
  };
  const ExtractTestResult result = extractAwait(useCase(deps).call(server_->url(QStringLiteral("/story.html")), std::nullopt));
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  const VideoInfo info = *result.dataOrNull();
  // The clip's name in the structured data wins over the title of the page.
  EXPECT_EQ(info.title, QStringLiteral("The clip"));
  EXPECT_EQ(info.description, std::optional<QString>(QStringLiteral("What it shows")));
  // The image address in the page is relative and comes back as a full link on the same server.
  EXPECT_EQ(info.thumbnail, std::optional<QString>(server_->url(QStringLiteral("/card.jpg"))));
  ASSERT_FALSE(info.availableQualities.isEmpty());
  // The article is fetched once, by the loader alone: yt-dlp is sent to the clip and does not read
  // the page again.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/story.html")), 1);
  EXPECT_GE(server_->requestCount(clip), 1);
}

// The extension is looked for in the path and without regard to case, so Master.M3U8 with a query
// counts, while a.mp4 inside the query of a watch page does not. A link that cannot be parsed is
// no media link.
TEST(ExtractVideoInfoUseCaseRulesTest, DirectMediaLinksAndFailureSeverities) {
  EXPECT_TRUE(ExtractVideoInfoUseCase::looksLikeDirectMediaUrl(QStringLiteral("https://a.example/v/Master.M3U8?x=1")));
  EXPECT_TRUE(ExtractVideoInfoUseCase::looksLikeDirectMediaUrl(QStringLiteral("http://a.example/song.opus")));
  EXPECT_FALSE(ExtractVideoInfoUseCase::looksLikeDirectMediaUrl(QStringLiteral("https://a.example/watch?f=a.mp4")));
  EXPECT_FALSE(ExtractVideoInfoUseCase::looksLikeDirectMediaUrl(QStringLiteral("http://[::1")));
  EXPECT_EQ(ExtractVideoInfoUseCase::classifyFailure(DownloadErrorCode::loginRequired), ExtractionFailureSeverity::userInduced);
  EXPECT_EQ(ExtractVideoInfoUseCase::classifyFailure(DownloadErrorCode::extractorOutdated),
            ExtractionFailureSeverity::platformBroken);
  // An unknown error is counted against the platform, so it is not silently blamed on the user.
  EXPECT_EQ(ExtractVideoInfoUseCase::classifyFailure(DownloadErrorCode::unknown), ExtractionFailureSeverity::platformBroken);
  EXPECT_EQ(toString(ExtractionFailureSeverity::userInduced), QStringLiteral("_ExtractionFailureSeverity.userInduced"));
}

TEST(ExtractionBrowserCookieSourceRegistryTest, RemembersATrimmedSourceForFifteenMinutesPerLinkWithoutFragment) {
  QDateTime now(QDate(2026, 1, 1), QTime(10, 0));
  // The clock is passed in and reads the variable by reference, so the test moves time by changing
  // now instead of waiting.
  ExtractionBrowserCookieSourceRegistry registry(std::chrono::seconds(900), [&now] { return now; });
  registry.remember(QStringLiteral(" https://example.com/p#top "), QStringLiteral(" firefox "));
  EXPECT_EQ(registry.lookup(QStringLiteral("https://example.com/p")), std::optional<QString>(QStringLiteral("firefox")));
  now = now.addSecs(899);
  // Another fragment finds the same entry: the part after the hash is not in the key.
  EXPECT_TRUE(registry.lookup(QStringLiteral("https://example.com/p#other")));
  // 899 + 2 = 901 seconds after it was stored, just past the 900 second life. The lookup at 899
  // did not renew the entry, or it would still be found.
  now = now.addSecs(2);
  EXPECT_FALSE(registry.lookup(QStringLiteral("https://example.com/p")));
  registry.remember(QStringLiteral("https://example.com/p"), QStringLiteral("chrome"));
  // Storing a blank source clears what was remembered for the link instead of leaving chrome in
  // place.
  registry.remember(QStringLiteral("https://example.com/p"), QStringLiteral("  "));
  EXPECT_FALSE(registry.lookup(QStringLiteral("https://example.com/p")));
  // A blank link is not stored, so an empty lookup finds nothing.
  registry.remember(QStringLiteral("   "), QStringLiteral("chrome"));
  EXPECT_FALSE(registry.lookup(QString()));
  // Text that is no link still works as a key, with outer blanks trimmed on lookup.
  registry.remember(QStringLiteral("not a link"), QStringLiteral("chrome"));
  EXPECT_TRUE(registry.lookup(QStringLiteral(" not a link")));
}

}  // namespace
}  // namespace app::downloads
