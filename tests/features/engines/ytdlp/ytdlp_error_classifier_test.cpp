/*
 * Pins how yt-dlp's failure output becomes an error type, a download code and a readable message.
 * Hand-written lines and directly built exceptions go first and need no process; they cover the
 * wording tables, the picking of the failure line and the removal of HTTP traffic lines. The
 * fixture then runs the real program against a loopback server and passes the tail of its stderr
 * and its exit code to the same classifyFailure. The type is the broad class, while the code can
 * be refined from the message, so many cases check both. Tests that need a special server answer
 * or a proxy set it before calling failureOf.
 */
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>

#include "features/downloads/records/download_error_classifier.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

namespace app::engines {
namespace {

using namespace std::chrono_literals;
using Code = downloads::DownloadErrorCode;
using Type = YtDlpErrorType;

// Failures that a loopback server cannot provoke, in yt-dlp's own wording.
TEST(YtDlpErrorClassifierTest, HandWrittenFailureLines) {
  // One failure line with the two results it must give, checked separately because they can differ
  // in detail.
  struct Case {
    const char* line;
    Type type;
    // The effective code, which can say more than the type: the members-only line has the type
    // unknown but the code membershipRequired, and a denied write is unknown by type but
    // permissionDenied by code.
    Code code;
  };
  // Several rows share their opening words, so they fix which part of a line decides. "Video
  // unavailable" alone is notFound, with a removal notice it is contentUnavailable, and with "in
  // your country" it is geoRestricted. In the same way an unavailable format becomes
  // potUnavailable once the line also names the missing PO Token. A new or reordered rule must
  // keep these specific readings ahead of the general ones.
  const std::vector<Case> cases{
      {"ERROR: [youtube] abc: Sign in to confirm you’re not a bot. Use --cookies-from-browser or --cookies",
       Type::botWall, Code::botWall},
      {"ERROR: [youtube] abc: Sign in to confirm your age. This video may be inappropriate for some users.",
       Type::ageRestricted, Code::ageRestricted},
      {"ERROR: [youtube] abc: Video unavailable. The uploader has not made this video available in your country",
       Type::geoRestricted, Code::geoRestricted},
      // "Region" alone names no restriction the classifier knows, and only YouTube's wording is read as a
      // transient server problem.
      {"ERROR: [vimeo] 1: This video is not available in your region", Type::unknown, Code::unknown},
      {"ERROR: [youtube] abc: Private video. Sign in if you've been granted access to this video", Type::loginRequired,
       Code::loginRequired},
      // The rate limit is read before the sign-in words.
      {"ERROR: [instagram] x: Requested content is not available, rate-limit reached or login required. Use --cookies",
       Type::rateLimited, Code::rateLimited},
      {"ERROR: [youtube] abc: Join this channel to get access to members-only content like this video", Type::unknown,
       Code::membershipRequired},
      {"ERROR: [youtube] abc: Requested format is not available. Use --list-formats for a list of available formats",
       Type::formatNotAvailable, Code::formatUnavailable},
      {"ERROR: [youtube] abc: Premieres in 3 hours", Type::contentUnavailable, Code::contentUnavailable},
      {"ERROR: [youtube] abc: This live event will begin in 2 days.", Type::contentUnavailable,
       Code::contentUnavailable},
      {"ERROR: [youtube] abc: Video unavailable. This video has been removed for violating YouTube's Terms of Service",
       Type::contentUnavailable, Code::contentUnavailable},
      {"ERROR: [youtube] abc: Video unavailable", Type::notFound, Code::videoNotFound},
      {"ERROR: [tiktok] 1: Unable to extract universal data for rehydration; please report this issue on  "
       "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template.",
       Type::botWall, Code::botWall},
      {"ERROR: [generic] 1: Unable to extract title; please report this issue on  https://github.com/yt-dlp/yt-dlp",
       Type::notFound, Code::extractorOutdated},
      {"ERROR: Postprocessing: Conversion failed!", Type::postProcessingFailed, Code::ffmpegError},
      {"ERROR: You have requested merging of multiple formats but ffmpeg is not installed. Aborting due to "
       "--abort-on-error",
       Type::unknown, Code::unknown},
      {"ERROR: Postprocessing: ffmpeg not found. Please install or provide the path using --ffmpeg-location",
       Type::postProcessingFailed, Code::ffmpegError},
      {"ERROR: unable to write data: [Errno 28] No space left on device", Type::diskFull, Code::diskFull},
      {"ERROR: unable to open for writing: [Errno 13] Permission denied: '/mnt/ro/clip.mp4.part'", Type::unknown,
       Code::permissionDenied},
      {"ERROR: unable to open for writing: [Errno 36] File name too long: 'aaaa.mp4.part'", Type::unknown,
       Code::pathNotFound},
      // A name that does not resolve is counted with the refused connections.
      {"ERROR: [generic] x: Unable to download webpage: <urlopen error [Errno -2] Name or service not known>",
       Type::networkError, Code::connectionRefused},
      {"ERROR: [generic] x: Unable to download webpage: <urlopen error [Errno -3] Temporary failure in name "
       "resolution>",
       Type::networkError, Code::connectionRefused},
      {"ERROR: [generic] x: Unable to download webpage: <urlopen error [Errno 101] Network is unreachable>",
       Type::networkOffline, Code::networkOffline},
      {"ERROR: [generic] x: Unable to download webpage: <urlopen error [SSL: CERTIFICATE_VERIFY_FAILED] certificate "
       "verify failed: self signed certificate (_ssl.c:992)>",
       Type::networkError, Code::sslError},
      {"ERROR: unable to download video data: HTTP Error 429: Too Many Requests", Type::rateLimited, Code::rateLimited},
      {"ERROR: [download] Got error: 1000 bytes read, 4000 more expected. Giving up after 10 retries",
       Type::networkError, Code::networkTimeout},
      {"ERROR: [youtube] abc: Connection reset by peer", Type::networkError, Code::connectionRefused},
      {"ERROR: [youtube] abc: Requested format is not available: a PO Token was not provided", Type::potUnavailable,
       Code::potUnavailable},
      {"ERROR: [youtube] abc: Some formats require a PO Token which was not provided", Type::unknown, Code::unknown},
      {"ERROR: [youtube] abc: n challenge solving failed: no usable JavaScript runtime", Type::jsRuntimeUnavailable,
       Code::jsRuntimeUnavailable},
      {"ERROR: [youtube] abc: No supported JavaScript runtime could be found", Type::unknown, Code::unknown},
      {"ERROR: Could not copy Chrome cookie database. See  https://github.com/yt-dlp/yt-dlp/issues/7271", Type::unknown,
       Code::cookieDbLocked},
      {"/usr/bin/yt-dlp: cannot execute binary file: Exec format error", Type::binaryUnavailable,
       Code::binaryNotAvailable},
      {"ERROR: unable to download video data: HTTP Error 418: I'm a teapot", Type::unknown, Code::unknown},
      {"ERROR: Something nobody has seen before", Type::unknown, Code::unknown},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.line);
    // The harmless info line in front makes the classifier find the failure within a tail instead
    // of being handed it alone. The text is decoded as UTF-8 because the bot check line holds a
    // typographic apostrophe.
    const YtDlpException failure = classifyFailure(
        {QStringLiteral("[info] abc: Downloading 1 format(s): 22"), QString::fromUtf8(testCase.line)}, 1);
    EXPECT_EQ(failure.type, testCase.type);
    EXPECT_EQ(failure.effectiveDownloadErrorCode(), testCase.code);
    // The message is meant to be shown, so the "ERROR" prefix and yt-dlp's request to report the
    // issue must both be gone. The two "Unable to extract" rows carry that request and exercise
    // the second check.
    EXPECT_FALSE(failure.message.startsWith(QStringLiteral("ERROR")));
    EXPECT_FALSE(failure.message.contains(QStringLiteral("please report"))) << failure.message.toStdString();
    // The exit code passed in comes back among the details, even when the text alone settled the
    // type.
    EXPECT_EQ(failure.details.value(kYtDlpDetailExitCode).toInt(), 1);
  }
}

// Builds exceptions directly, without classifyFailure, to check the step from type and message to
// code on its own.
TEST(YtDlpErrorClassifierTest, EveryTypeMapsToItsCode) {
  // The code each type falls back to when its message gives no better hint. A type added to the
  // enum needs a row here to be covered, since the loop visits just the listed pairs.
  const std::vector<std::pair<Type, Code>> table{
      {Type::notFound, Code::videoNotFound},
      {Type::geoRestricted, Code::geoRestricted},
      {Type::loginRequired, Code::loginRequired},
      {Type::ageRestricted, Code::ageRestricted},
      {Type::formatNotAvailable, Code::formatUnavailable},
      {Type::networkError, Code::serverError},
      {Type::networkOffline, Code::networkOffline},
      {Type::rateLimited, Code::rateLimited},
      {Type::accessDenied, Code::accessDenied},
      {Type::contentUnavailable, Code::contentUnavailable},
      {Type::binaryNotFound, Code::ytdlpBinaryMissing},
      {Type::binaryUnavailable, Code::binaryNotAvailable},
      {Type::postProcessingFailed, Code::ffmpegError},
      {Type::timeout, Code::networkTimeout},
      {Type::botWall, Code::botWall},
      {Type::circuitBreakerOpen, Code::circuitBreakerOpen},
      {Type::jsRuntimeUnavailable, Code::jsRuntimeUnavailable},
      {Type::potUnavailable, Code::potUnavailable},
      {Type::browserContextRequired, Code::browserContextRequired},
      {Type::diskFull, Code::diskFull},
      {Type::unknown, Code::unknown},
  };
  for (const auto& [type, code] : table) {
    SCOPED_TRACE(name(type).toStdString());
    // The same message goes with each type, so a difference in the code can come from the type
    // alone. An HTTP 500 suits this because it triggers no refinement: notFound stays
    // videoNotFound and networkError stays serverError.
    const YtDlpException failure{type, QStringLiteral("HTTP Error 500: it broke"), {}};
    EXPECT_EQ(failure.downloadErrorCode(), code);
  }

  // The message refines the broad types.
  struct Refined {
    Type type;
    const char* message;
    Code code;
  };
  // Rows of one type with different messages show what the message can change. A networkError
  // becomes networkTimeout on "timed out" and sslError on a failed certificate check, but another
  // SSL fault stays serverError. The 429 rows mark the limit: the message does not turn
  // networkError or unknown into rateLimited at this step.
  const std::vector<Refined> refined{
      {Type::notFound, "Unable to extract video url", Code::extractorOutdated},
      {Type::notFound, "HTTP Error 404: Not Found", Code::videoNotFound},
      {Type::networkError, "The read operation timed out", Code::networkTimeout},
      {Type::networkError, "[Errno 111] Connection refused", Code::connectionRefused},
      {Type::networkError, "[Errno 101] Network is unreachable", Code::networkOffline},
      {Type::networkError, "[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed", Code::sslError},
      {Type::networkError, "[SSL: WRONG_VERSION_NUMBER] wrong version number", Code::serverError},
      {Type::networkError, "HTTP Error 502: Bad Gateway", Code::serverError},
      {Type::networkError, "HTTP Error 429: Too Many Requests", Code::serverError},
      {Type::unknown, "[Errno 28] No space left on device", Code::diskFull},
      {Type::unknown, "[Errno 13] Permission denied: '/x'", Code::permissionDenied},
      {Type::unknown, "[Errno 2] No such file or directory: '/x'", Code::pathNotFound},
      {Type::unknown, "HTTP Error 429: Too Many Requests", Code::unknown},
  };
  for (const Refined& testCase : refined) {
    SCOPED_TRACE(testCase.message);
    const YtDlpException failure{testCase.type, QString::fromLatin1(testCase.message), {}};
    EXPECT_EQ(failure.downloadErrorCode(), testCase.code);
  }

  // For the type unknown the effective code reads the failure line itself; other types keep theirs.
  const YtDlpException unknown{
      Type::unknown, QStringLiteral("[download] 10%\nERROR: HTTP Error 429: Too Many Requests"), {}};
  // The same exception gives two answers. downloadErrorCode leaves a 429 under the type unknown as
  // unknown, while effectiveDownloadErrorCode goes on to read the ERROR line behind the progress
  // line and finds rateLimited.
  EXPECT_EQ(unknown.downloadErrorCode(), Code::unknown);
  EXPECT_EQ(unknown.effectiveDownloadErrorCode(), Code::rateLimited);
  const YtDlpException typed{Type::geoRestricted, QStringLiteral("HTTP Error 429: Too Many Requests"), {}};
  // A type that is already known wins over the message: geoRestricted stays, although the text
  // speaks of a 429.
  EXPECT_EQ(typed.effectiveDownloadErrorCode(), Code::geoRestricted);
  // The stored form is the type's name, a colon and the message. The message has a colon of its
  // own, so a reader of this form must split at the first one.
  EXPECT_EQ(typed.storedErrorMessage(), QStringLiteral("geoRestricted:HTTP Error 429: Too Many Requests"));
}

TEST(YtDlpErrorClassifierTest, FailureLineAndSilentExits) {
  // The last ERROR line is taken, not the first and not the progress output after it. The request
  // to report the issue is cut together with the semicolon before it, which leaves just "second".
  EXPECT_EQ(failureLineOf(QStringLiteral("WARNING: a\nERROR: first\n[download]  50.0% of 1MiB\nERROR: second; please "
                                         "report this issue on https://x , filling out\n[progress] downloading 5\n")),
            QStringLiteral("second"));
  // Without an ERROR line the last line that is not progress serves instead, which for a Python
  // traceback is the line naming the exception.
  EXPECT_EQ(failureLineOf(QStringLiteral("Traceback (most recent call last):\n  ...\nKeyError: 'url'\n"
                                         "[download]  10.0% of 1MiB\n")),
            QStringLiteral("KeyError: 'url'"));
  // Output of blank lines gives an empty string, not a line break or a placeholder.
  EXPECT_EQ(failureLineOf(QStringLiteral("\n\n")), QString());
  // Progress erasing and colours inside the failure line itself.
  EXPECT_EQ(failureLineOf(QStringLiteral("ERROR: \r[download] Got error: timed out. Giving up after 1 retries\n")),
            QStringLiteral("[download] Got error: timed out. Giving up after 1 retries"));
  // Colour codes sit on both sides of the prefix here, so they have to go before "ERROR:" can be
  // recognised and removed. The carriage return at the end goes as well.
  EXPECT_EQ(failureLineOf(QStringLiteral("\x1b[0;31mERROR:\x1b[0m Unsupported URL: http://x\r\n")),
            QStringLiteral("Unsupported URL: http://x"));

  struct Case {
    int exitCode;
    Type type;
    Code code;
  };
  // With no output at all the exit code has to decide. By shell convention 127 means that the
  // command was not found and 126 that it was found but could not be executed; 2 has no such
  // meaning and stays unknown.
  for (const Case& testCase :
       {Case{127, Type::binaryNotFound, Code::ytdlpBinaryMissing},
        Case{126, Type::binaryUnavailable, Code::binaryNotAvailable}, Case{2, Type::unknown, Code::unknown}}) {
    SCOPED_TRACE(testCase.exitCode);
    const YtDlpException failure = classifyFailure({}, testCase.exitCode);
    EXPECT_EQ(failure.type, testCase.type);
    EXPECT_EQ(failure.effectiveDownloadErrorCode(), testCase.code);
    // With nothing to quote from the output, the message must at least name the exit code.
    EXPECT_TRUE(failure.message.contains(QString::number(testCase.exitCode)));
  }
}

// The final ERROR line decides the type and code, here a time-out, while the 403 of an earlier
// retry is not lost: it is recorded under a detail key of its own.
TEST(YtDlpErrorClassifierTest, A403EarlierInTheTailIsKeptAsADetail) {
  const YtDlpException failure = classifyFailure(
      {QStringLiteral("[download] Got error: HTTP Error 403: Forbidden. Retrying fragment 3 (1/3)..."),
       QStringLiteral("ERROR: [download] Got error: The read operation timed out. Giving up after 3 retries")},
      1);
  EXPECT_EQ(failure.type, Type::networkError);
  EXPECT_EQ(failure.effectiveDownloadErrorCode(), Code::networkTimeout);
  EXPECT_TRUE(failure.details.value(kYtDlpDetailLooksLikeHttp403).toBool());
  // Without a 403 in the tail the key is absent, not present with the value false. Code that reads
  // it through toBool gets false either way.
  EXPECT_FALSE(classifyFailure({QStringLiteral("ERROR: HTTP Error 404: Not Found")}, 1)
                   .details.contains(kYtDlpDetailLooksLikeHttp403));
}

TEST(YtDlpErrorClassifierTest, TrafficLinesLeaveTheOutputAndTheRetryAfterOfARefusalStays) {
  // A fixed clock makes the date form of Retry-After testable: 09:01:30 GMT measured from 09:00:00
  // UTC is a wait of 90 seconds.
  const QDateTime now(QDate(2026, 3, 11), QTime(9, 0), Qt::UTC);
  // The doubled backslashes leave a literal \r\n in the text, the way Python prints a bytes value,
  // so the whole request stays on one line. Its cookie is what must not reach the output.
  const QString send = QStringLiteral("send: b'GET /page HTTP/1.1\\r\\nCookie: session=secret\\r\\n\\r\\n'");
  struct Case {
    const char* name;
    QStringList lines;
    QString output;
    // No value means that no usable wait was found, which is different from a wait of zero
    // seconds.
    std::optional<qint64> retryAfter;
  };
  // The title contains the words "reply:" and "header:" in mid-line. The line must survive
  // untouched, so traffic has to be told by how a line begins, not by a search for these words.
  const QString json = QStringLiteral(R"({"id": "x", "title": "reply: header: kept"})");
  // A Retry-After header counts by the status of the reply before it. The 503, followed by a 200
  // with its own header, gives 2 and not 99, and the header of a 301 is ignored. The header name
  // is matched in either case, and a value that is neither a number nor a date, such as "soon",
  // gives no wait. Lines that are not traffic, such as "null" or the JSON, remain as the output.
  for (const Case& testCase : {
           Case{"no traffic at all", {json}, json, std::nullopt},
           Case{"503 with seconds",
                {send, QStringLiteral("reply: 'HTTP/1.1 503 Service Unavailable\\r\\n'"),
                 QStringLiteral("header: Retry-After: 7"), QStringLiteral("header: Content-Length: 0"), QStringLiteral("null")},
                QStringLiteral("null"), 7},
           Case{"429 with a date",
                {send, QStringLiteral("reply: 'HTTP/1.0 429 Too Many Requests\\r\\n'"),
                 QStringLiteral("header: retry-after: Wed, 11 Mar 2026 09:01:30 GMT")},
                QString(), 90},
           Case{"a 200 after the 503 keeps the 503's wait",
                {send, QStringLiteral("reply: 'HTTP/1.1 503 Service Unavailable\\r\\n'"), QStringLiteral("header: Retry-After: 2"),
                 send, QStringLiteral("reply: 'HTTP/1.1 200 OK\\r\\n'"), QStringLiteral("header: Retry-After: 99"), json},
                json, 2},
           Case{"a 301's Retry-After is no wait",
                {send, QStringLiteral("reply: 'HTTP/1.1 301 Moved\\r\\n'"), QStringLiteral("header: Retry-After: 5"), json}, json,
                std::nullopt},
           Case{"an unreadable value",
                {send, QStringLiteral("reply: 'HTTP/1.1 502 Bad Gateway\\r\\n'"), QStringLiteral("header: Retry-After: soon"), json},
                json, std::nullopt},
       }) {
    SCOPED_TRACE(testCase.name);
    // The current time is passed in, so the result for a date does not depend on when the test
    // runs.
    const YtDlpTrafficSplit split = splitTraffic(testCase.lines.join(QLatin1Char('\n')), now);
    EXPECT_EQ(split.output, testCase.output);
    EXPECT_EQ(split.retryAfterSeconds, testCase.retryAfter);
    EXPECT_FALSE(split.output.contains(QLatin1String("secret"))) << "request lines carry cookies";
  }
}

// Real failure output of Debian's yt-dlp against a loopback server.
class YtDlpRealFailureTest : public testing::TempDirTest {
 protected:
  // A missing yt-dlp is a failure here, not a skip. GoogleTest does not run the test body after a
  // fatal failure in SetUp, so the tests can use program_ and server_ without checking them.
  void SetUp() override {
    TempDirTest::SetUp();
    program_ = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    ASSERT_FALSE(program_.isEmpty()) << "yt-dlp is not installed (./dev installs it)";
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips.folder);
    ASSERT_TRUE(server_->isRunning());
  }

  // Runs a download of `path` with the given socket time-out and classifies what it left on stderr.
  YtDlpException failureOf(const QString& url, qint64 socketTimeout = 10) {
    YtDlpDownloadRequest request;
    request.url = url;
    request.downloadId = 9;
    request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
    request.socketTimeout = socketTimeout;
    request.maxRetries = 1;
    request.httpChunkSizeMb = 0;
    // Read at the time of the call, so a test that wants a proxy has to set proxyUrl_ before it
    // calls failureOf.
    if (!proxyUrl_.isEmpty()) request.proxyUrl = proxyUrl_;
    // The options are listed by hand instead of being asked of the installed program, so the
    // command is built from the same set on each machine.
    core::YtDlpCapabilities capabilities;
    for (const char* option : {"--socket-timeout", "--retries", "--fragment-retries", "--no-colors", "--proxy"}) {
      capabilities.options.insert(QString::fromLatin1(option));
    }
    const YtDlpCommand command = buildDownloadCommand(request, capabilities, tempDir().path());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Proxy settings inherited from the machine would send the loopback requests elsewhere and
    // change the failure being tested. The proxy option of the request is the one that should
    // count.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      environment.remove(QString::fromLatin1(name));
    }
    // Applied after the removal above, so the variables the command needs take precedence over
    // inherited ones.
    for (auto it = command.environment.cbegin(); it != command.environment.cend(); ++it) environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    // With the null device as its input, a prompt would read end of file instead of waiting until
    // the time limit.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program_, QStringList{QStringLiteral("--no-cache-dir")} + command.arguments);
    // A run that hangs is killed and waited for, so that no process outlives the test. The failure
    // is recorded without leaving the function, because GoogleTest's fatal assertions cannot be
    // used in a function that returns a value.
    if (!process.waitForFinished(120000)) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "yt-dlp did not finish";
    }
    EXPECT_NE(process.exitCode(), 0);
    stderr_ = QString::fromUtf8(process.readAllStandardError());
    const QStringList lines = stderr_.split(QLatin1Char('\n'));
    // Hands over the last 20 entries, as a caller that keeps a bounded tail would. Output ending
    // in a line break splits into a final empty entry, which leaves 19 lines of text. The lower
    // bound matters for short output: 5 entries would give the start -15, which becomes 0 and
    // keeps them all.
    return classifyFailure(lines.mid(std::max<qsizetype>(0, lines.size() - 20)), process.exitCode());
  }

  QString program_;
  // Empty means that no proxy is given to yt-dlp.
  QString proxyUrl_;
  // The whole stderr of the latest failureOf call, kept so that a test can check or print more
  // than the classified message.
  QString stderr_;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
};

// Takes the statuses through the real program, so a change in yt-dlp's wording shows up here even
// while the hand-written lines still pass.
TEST_F(YtDlpRealFailureTest, StatusRefusalsAndMissingMedia) {
  struct Case {
    int status;
    Type type;
    Code code;
  };
  for (const Case& testCase :
       {Case{403, Type::accessDenied, Code::accessDenied}, Case{404, Type::notFound, Code::videoNotFound},
        Case{503, Type::networkError, Code::serverError}, Case{429, Type::rateLimited, Code::rateLimited}}) {
    SCOPED_TRACE(testCase.status);
    // The status is part of the path, so each case has its own address and its setting does not
    // affect the others.
    const QString path = QStringLiteral("/status/%1/clip.mp4").arg(testCase.status);
    server_->setStatus(path, testCase.status);
    const YtDlpException failure = failureOf(server_->url(path));
    EXPECT_EQ(failure.type, testCase.type) << failure.message.toStdString();
    EXPECT_EQ(failure.effectiveDownloadErrorCode(), testCase.code);
    EXPECT_TRUE(failure.message.contains(QStringLiteral("HTTP Error %1").arg(testCase.status)))
        << failure.message.toStdString();
    EXPECT_FALSE(failure.message.contains(QStringLiteral("please report")));
    // A detail that is absent reads as false, so one comparison covers both sides: set for 403,
    // not set for 404, 503 and 429.
    EXPECT_EQ(failure.details.value(kYtDlpDetailLooksLikeHttp403).toBool(), testCase.status == 403);
    // The stored text has to lead back to the same code, since it carries just the type's name and
    // the message, not the code itself.
    EXPECT_TRUE(downloads::DownloadErrorCodeX::fromStoredMessage(failure.storedErrorMessage()) == testCase.code);
  }

  // A page that loads well but offers no media is reported as notFound, although the server
  // answered without an error status.
  server_->addBody(QStringLiteral("/page.html"), "<html><head><title>x</title></head><body>none</body></html>",
                   "text/html");
  const YtDlpException unsupported = failureOf(server_->url(QStringLiteral("/page.html")));
  EXPECT_EQ(unsupported.type, Type::notFound) << unsupported.message.toStdString();
  EXPECT_EQ(unsupported.effectiveDownloadErrorCode(), Code::videoNotFound);
}

TEST_F(YtDlpRealFailureTest, AStalledTransferTimesOut) {
  QByteArray body(4 * 1024 * 1024, 'x');
  testing::HttpBehavior stalled;
  stalled.body = body;
  stalled.contentType = "video/mp4";
  stalled.stall = testing::HttpStall{512 * 1024, 20s};
  // The transfer stops after 512 KiB of 4 MiB and stays silent for 20 seconds. That is ten times
  // the socket time-out of 2 seconds passed below, so yt-dlp gives up long before the server would
  // go on.
  server_->setBehavior(QStringLiteral("/stall.mp4"), stalled);
  const YtDlpException failure = failureOf(server_->url(QStringLiteral("/stall.mp4")), 2);
  EXPECT_EQ(failure.type, Type::networkError) << stderr_.toStdString();
  EXPECT_EQ(failure.effectiveDownloadErrorCode(), Code::networkTimeout) << failure.message.toStdString();
}

// Headers and then not a byte: yt-dlp says its ".part" file is missing, which is a stall, not a
// missing folder.
TEST_F(YtDlpRealFailureTest, AServerThatSendsHeadersAndThenNothingIsAStall) {
  testing::HttpBehavior silent;
  silent.body = QByteArray(1024 * 1024, 'x');
  silent.contentType = "video/mp4";
  // The stall begins at byte 0, so the client gets the headers but nothing of the body.
  silent.stall = testing::HttpStall{0, 20s};
  server_->setBehavior(QStringLiteral("/silent.mp4"), silent);
  const YtDlpException failure = failureOf(server_->url(QStringLiteral("/silent.mp4")), 2);
  // Checks the premise first: if yt-dlp no longer named the ".part" file here, the assertions
  // below would pass without testing the misleading message.
  EXPECT_TRUE(stderr_.contains(QLatin1String(".part"))) << stderr_.toStdString();
  EXPECT_EQ(failure.effectiveDownloadErrorCode(), Code::networkTimeout) << failure.message.toStdString();
  // The practical effect of the reading: a stall may be tried again. It must also be recognisable
  // from the message alone, and must not be taken for a proxy that wants credentials.
  EXPECT_TRUE(downloads::DownloadErrorCodeX::isRetryable(failure.effectiveDownloadErrorCode()));
  EXPECT_TRUE(downloads::DownloadErrorClassifier::isStalledTransfer(failure.message)) << failure.message.toStdString();
  EXPECT_FALSE(downloads::DownloadErrorClassifier::isProxyAuthRequired(failure.message));
}

TEST_F(YtDlpRealFailureTest, AProxyThatWantsCredentialsIsNoSiteSignIn) {
  // A second loopback server plays the proxy, so the requests that reach it and those that reach
  // the media server can be counted apart.
  testing::LoopbackHttpServer proxy;
  ASSERT_TRUE(proxy.isRunning());
  const QString target = server_->url(QStringLiteral("/clip.mp4"));
  // A proxy sees the whole link as the request's target.
  testing::HttpBehavior refusal;
  refusal.status = 407;
  refusal.headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
  // The answer is registered under the full link instead of a path, because that is what the
  // request line to a proxy contains.
  proxy.setBehavior(target, refusal);
  proxyUrl_ = proxy.baseUrl();
  const YtDlpException failure = failureOf(target);
  // Without a request at the proxy, the failure would have come from somewhere else and the checks
  // below would prove nothing about a 407.
  ASSERT_GE(proxy.requests().size(), 1) << "yt-dlp went through the proxy";
  EXPECT_EQ(failure.effectiveDownloadErrorCode(), Code::connectionRefused) << failure.message.toStdString();
  EXPECT_TRUE(downloads::DownloadErrorClassifier::isProxyAuthRequired(failure.message)) << failure.message.toStdString();
  // Signing in to the site cannot satisfy a proxy, so no login may be offered for this failure,
  // even though the response asks for credentials.
  EXPECT_FALSE(downloads::DownloadErrorClassifier::shouldOfferLogin(failure.effectiveDownloadErrorCode(), failure.message, true));
  // The media server saw no request, so yt-dlp did not fall back to a direct connection after the
  // refusal.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/clip.mp4")), 0);
}

TEST_F(YtDlpRealFailureTest, ARefusedConnection) {
  // The link is taken while the server is still running, so it names a real loopback port; after
  // the stop nothing listens there and the connection is refused at once instead of timing out.
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  server_->stop();
  const YtDlpException failure = failureOf(url);
  EXPECT_EQ(failure.type, Type::networkError) << failure.message.toStdString();
  EXPECT_EQ(failure.effectiveDownloadErrorCode(), Code::connectionRefused);
}

}  // namespace
}  // namespace app::engines
