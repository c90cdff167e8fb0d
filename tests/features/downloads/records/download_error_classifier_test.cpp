/*
 * Pins how the text or exception of a failed download becomes one error code, and which narrower
 * questions may be asked of the same text. The first tests feed literal messages through an
 * ordered chain of checks, where an earlier match hides a later one. Then come sign-in offers,
 * oversized and malformed input. The last two fixtures provoke real failures, running yt-dlp and
 * the native engine against a loopback server, and hold their messages to the same codes, so a
 * tool that changes its wording shows up here.
 */
#include "features/downloads/records/download_error_classifier.h"

#include "core/database/database_test_support.h"
#include "core/errors/exception.h"
#include "core/files/file_system_exception.h"
#include "core/process/process_errors.h"
#include "features/engines/public/native/download_native_data_source.h"
#include "features/engines/native/native_download_progress.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"
#include "native/native_test_support.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QTcpServer>

#include <unistd.h>

#include <memory>
#include <vector>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;
using Code = DownloadErrorCode;
using Classifier = DownloadErrorClassifier;

// Texts are UTF-8, since some cases hold Chinese or German system messages.
struct ClassifierTextCase {
  const char* text;
  Code code;
};

// A miss does not end the loop, and the trace names the text, so one run reports each wrong case
// in the table.
void expectClassifierCodes(const std::vector<ClassifierTextCase>& cases) {
  for (const ClassifierTextCase& testCase : cases) {
    SCOPED_TRACE(testCase.text);
    EXPECT_EQ(name(Classifier::classifyMessage(QString::fromUtf8(testCase.text))), name(testCase.code));
  }
}

// One or more texts per test, in the order the tests run; where an earlier test would also hold
// for a later one's words, the case shows which one wins.
TEST(DownloadErrorClassifierTest, OrderedTestsOnToolAndRuntimeTexts) {
  // Read a row as a claim about order as much as about words. "Login required: HTTP Error 403"
  // gives loginRequired because the sign-in words are tested before the status. The same number
  // can also mean different things by source: errno 111 in a SocketException reads as
  // networkOffline, but in a urlopen error as connectionRefused. Moving a check in the classifier
  // can therefore break a row that seems unrelated.
  expectClassifierCodes({
      {"", Code::unknown},
      {"YOUTUBE_POT_UNAVAILABLE: HTTP Error 403: Forbidden", Code::potUnavailable},
      {"ERROR: [youtube] x: Requested format is not available; a PO Token was not provided", Code::potUnavailable},
      {"Media packaging failed (exit -9): Permission denied", Code::ffmpegError},
      {"media packaging failed (exit 1)", Code::unknown},  // the pipeline's words are matched as written
      {"Circuit breaker half-open for example.com: connection timed out", Code::circuitBreakerOpen},
      {"FileSystemException: Cannot open file (OS Error: Permission denied, errno = 13): connection timed out",
       Code::permissionDenied},
      {"FileSystemException: write failed (OS Error: Kein Speicher, errno = 28)", Code::diskFull},
      {"(OS Error: No such file or directory)", Code::pathNotFound},
      // An empty answer leaves no partial file to rename; a missing finished file is still a path.
      {"ERROR: Unable to rename file: [Errno 2] No such file or directory: '/w/clip.mp4.part' -> '/w/clip.mp4'",
       Code::serverError},
      {"ERROR: Unable to rename file: [Errno 2] No such file or directory: '/w/clip.mp4' -> '/w/clip.mkv'",
       Code::pathNotFound},
      {"ERROR: unable to write data: [Errno 28] No space left on device", Code::diskFull},
      {"youtube_session_expired: cookies rotated", Code::loginRequired},
      {"The YouTube account cookies are no longer valid. Sign in again", Code::loginRequired},
      {"ERROR: [youtube] abc: This video is not available", Code::serverError},
      {"ERROR: [youtube] abc: This video is not available in your country", Code::geoRestricted},
      {"ERROR: [vimeo] 1: This video is not available", Code::unknown},
      {"ERROR: [youtube] abc: n challenge solving failed: Some formats may be missing", Code::jsRuntimeUnavailable},
      {"ERROR: Could not copy Chrome cookie database. See https://example.com/issues/7271", Code::cookieDbLocked},
      {"ERROR: [youtube] abc: Sign in to confirm you're not a bot", Code::botWall},
      {"ERROR: [TikTok] 7: Unexpected response from webpage request", Code::botWall},
      {"ERROR: [generic] x: <urlopen error [SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed>",
       Code::sslError},
      {"ProcessException: Failed to start yt-dlp: No such file or directory", Code::ytdlpBinaryMissing},
      {"SocketException: Connection failed, errno = 110", Code::networkTimeout},
      {"SocketException: Connection failed, errno = 111", Code::networkOffline},
      {"ERROR: [download] Got error: The read operation timed out", Code::networkTimeout},
      {"[WinError 10060] A connection attempt failed", Code::networkTimeout},
      {"信号灯超时", Code::networkTimeout},
      {"ERROR: [generic] x: <urlopen error [Errno 111] Connection refused>", Code::connectionRefused},
      {"ERROR: [generic] x: <urlopen error [Errno -2] Name or service not known>", Code::connectionRefused},
      {"[WinError 10061] No connection could be made", Code::connectionRefused},
      // The native engine's text for a name that does not resolve.
      {"Couldn't resolve host name: Could not resolve host: media.invalid (dns lookup failed)",
       Code::connectionRefused},
      {"[WinError 10054] An existing connection was forcibly closed", Code::connectionRefused},
      {"failed (os error 11001)", Code::connectionRefused},
      {"ERROR: <urlopen error [Errno 101] Network is unreachable>", Code::networkOffline},
      {"[WinError 10051] A socket operation was attempted to an unreachable network", Code::networkOffline},
      {"ERROR: Got error: 1000 bytes read, 4000 more expected. Giving up after 10 retries", Code::networkTimeout},
      {"The page needs to be reloaded.", Code::serverError},
      {"ERROR: unable to download video data: HTTP Error 503: Service Unavailable", Code::serverError},
      {"status 500", Code::serverError},
      {"item 5031 error", Code::unknown},  // 503 inside a longer number
      {"ERROR: unable to download video data: HTTP Error 429: Too Many Requests", Code::rateLimited},
      {"ERROR: [instagram] x: rate-limit reached or login required", Code::rateLimited},
      {"ERROR: [youtube] abc: Join this channel to get access to members-only content", Code::membershipRequired},
      {"Login required: HTTP Error 403: Forbidden", Code::loginRequired},
      {"ERROR: unable to download video data: HTTP Error 403: Forbidden", Code::accessDenied},
      {"item 14035 error", Code::unknown},  // 403 inside a longer number
      {"ERROR: [facebook] 1: Cannot parse data (checkpoint)", Code::loginRequired},
      {"ERROR: [other] 1: Cannot parse data (checkpoint)", Code::unknown},
      {"ERROR: [youtube] abc: Sign in to confirm your age", Code::ageRestricted},
      {"ERROR: [youtube] abc: Private video. Sign in if you've been granted access", Code::loginRequired},
      {"ERROR: [vimeo] 1: This video is geo-restricted", Code::geoRestricted},
      {"ERROR: [youtube] abc: Premieres in 3 hours", Code::contentUnavailable},
      {"This stream is protected by DRM", Code::contentUnavailable},
      {"hydrm and drmfoo", Code::unknown},
      {"ERROR: [youtube] abc: Requested format is not available", Code::formatUnavailable},
      {"ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found", Code::videoNotFound},
      {"ERROR: Unsupported URL: https://example.com/timeout", Code::videoNotFound},
      {"ERROR: [generic] 1: Unable to extract title", Code::extractorOutdated},
      {"output passed the 1048576-byte capture limit; yt-dlp binary", Code::unknown},
      {"yt-dlp not found on PATH", Code::ytdlpBinaryMissing},
      {"[PYI-1234:ERROR] Failed to load Python shared library", Code::ytdlpBinaryMissing},
      {"Decompression resulted in return code -1! Failed to extract base_library.zip", Code::ytdlpBinaryMissing},
      {"/opt/yt-dlp: cannot execute binary file: Exec format error", Code::binaryNotAvailable},
      {"mkdir: Operation not permitted", Code::permissionDenied},
      {"ERROR: unable to open for writing: [Errno 36] File name too long", Code::pathNotFound},
      {"ERROR: Postprocessing: Conversion failed!", Code::ffmpegError},
      {"[WinError 5] Zugriff verweigert", Code::permissionDenied},
      {"[WinError 112] Nicht genügend Speicher", Code::diskFull},
      {"[WinError 1234] Etwas", Code::unknown},
      {"[Errno 30] Nur-Lese-Dateisystem", Code::permissionDenied},
      {"Schreiben fehlgeschlagen (os error 28)", Code::diskFull},
      {"Schreiben fehlgeschlagen (os error 13)", Code::unknown},  // only a full disk counts in the native form
      {"Fehler (os error: Etwas, errno = 20)", Code::pathNotFound},
      {"Something nobody has seen before", Code::unknown},
  });
}

// A server that closes the connection partway through a body: every shape is a transient network
// failure, so the row is retried, and the narrower question names it for the texts.
TEST(DownloadErrorClassifierTest, DroppedConnectionsAreTransient) {
  // The code alone cannot tell a dropped transfer: connectionRefused appears below both for a
  // reset while video data was loading, which counts as dropped, and for a connection refused at
  // the start, which does not. The flag records the answer of the separate question.
  struct Case {
    const char* text;
    Code code;
    bool dropped;
  };
  for (const Case& testCase : std::vector<Case>{
           {"unknown:unable to download video data: IncompleteRead(570 bytes read, 187 more expected)",
            Code::networkTimeout, true},
           {"ERROR: unable to download video data: IncompleteRead(0 bytes read, 1024 more expected)",
            Code::networkTimeout, true},
           {"ERROR: [download] Got error: Downloaded 570 bytes, expected 19364 bytes", Code::networkTimeout, true},
           {"ERROR: [download] Got error: Downloaded 570 bytes, expected 19364 bytes\n"
            "ERROR: fragment 1 not found, unable to continue",
            Code::networkTimeout, true},
           {"ERROR: [download] Got error: ('Connection broken: IncompleteRead(4096 bytes read, 10 more expected)', "
            "IncompleteRead(4096 bytes read, 10 more expected))",
            Code::networkTimeout, true},
           // The dropped body wins over a file name in the same line.
           {"ERROR: unable to download video data: IncompleteRead(1 bytes read, 2 more expected) /srv/no space left.mp4",
            Code::networkTimeout, true},
           {"ERROR: unable to download video data: [Errno 104] Connection reset by peer", Code::connectionRefused, true},
           {"ERROR: [download] Got error: ConnectionResetError(104, 'Connection reset by peer')",
            Code::connectionRefused, true},
           // Refused before any byte: not a dropped transfer.
           {"ERROR: [generic] x: <urlopen error [Errno 111] Connection refused>", Code::connectionRefused, false},
           {"ERROR: [generic] x: Connection reset by peer", Code::connectionRefused, false},
           {"downloaded 5 files, expected 6 files", Code::unknown, false},
       }) {
    SCOPED_TRACE(testCase.text);
    const QString text = QString::fromUtf8(testCase.text);
    EXPECT_EQ(name(Classifier::classifyMessage(text)), name(testCase.code));
    // This reads as "dropped implies retryable". Rows that were not dropped pass whatever their
    // code is, so the check says nothing about them.
    EXPECT_TRUE(DownloadErrorCodeX::isRetryable(Classifier::classifyMessage(text)) || !testCase.dropped);
    EXPECT_EQ(Classifier::isDroppedConnection(text), testCase.dropped);
  }
}

// A prefix counts only at the very start and with its colon. It normally beats the words after it,
// so HTTP_403_FORBIDDEN with "too many requests" stays accessDenied, but membership words still
// win over the same prefix. A one-shot POST maps to browserContextRequired even for a 429, unlike
// the ordinary 429. Bare statuses with no meaning of their own, such as 418 or 302, become
// contentUnavailable.
TEST(DownloadErrorClassifierTest, NativeEnginePrefixes) {
  expectClassifierCodes({
      {"HTTP_403_FORBIDDEN: This video is available to members of this channel", Code::membershipRequired},
      {"HTTP_403_FORBIDDEN: too many requests", Code::accessDenied},
      {"RESUME_TARGET_INVALID: the partial file is gone", Code::pathNotFound},
      {"ONE_SHOT_POST_REPLAY_BLOCKED: x", Code::browserContextRequired},
      {"HTTP_REDIRECT_LIMIT: 20 hops", Code::contentUnavailable},
      {"HTTP_REDIRECT_INVALID: ftp://x", Code::contentUnavailable},
      {"HTTP_410_GONE: x", Code::videoNotFound},
      {"HTTP_429_ONE_SHOT_POST: too many requests", Code::browserContextRequired},
      {"HTTP_429_TOO_MANY_REQUESTS: x", Code::rateLimited},
      {"HTTP_404_NOT_FOUND: x", Code::videoNotFound},
      {"RANGE_MISMATCH: x", Code::contentUnavailable},
      {"RANGE_NOT_HONORED: x", Code::contentUnavailable},
      {"INVALID_MEDIA_RESPONSE: text/html", Code::contentUnavailable},
      {"INCOMPLETE_RESPONSE: 10 of 20 bytes", Code::networkTimeout},
      {"ONE_SHOT_POST_STREAM_FAILED: x", Code::browserContextRequired},
      {"RANGE_MISMATCH without its colon", Code::unknown},
      {"HTTP_401: x", Code::accessDenied},
      {"HTTP_410: x", Code::videoNotFound},
      {"HTTP_429: x", Code::rateLimited},
      {"HTTP_418: I'm a teapot", Code::contentUnavailable},
      {"HTTP_302: x", Code::contentUnavailable},
      {"HTTP_503: x", Code::serverError},
      {" HTTP_503: not at the start", Code::serverError},  // read by the later tests, as a 503 phrase
      {"HTTP_5031: x", Code::unknown},
  });
}

// Words inside echoed paths, links and command-line options never decide the code.
TEST(DownloadErrorClassifierTest, EchoedTextDoesNotDecide) {
  // The echoed part is removed before the words are tested. In the second case the path itself
  // holds an apostrophe, so the first quote after its start cannot be taken as its end; only errno
  // 28 is left to decide, giving diskFull. The option "--socket-timeout 10" is dropped too, yet
  // "timed out" later in the same message still gives networkTimeout.
  expectClassifierCodes({
      {"FileSystemException: Cannot create file, path = '/home/u/private video/clip.mp4'", Code::unknown},
      {"Cannot open, path = '/srv/Permission denied/it's here' (OS Error: Kein Speicher, errno = 28)", Code::diskFull},
      {"Cannot open, dest = '/srv/sign in/a' (OS Error: Etwas)", Code::unknown},
      {"Failed to fetch https://example.com/premium/forbidden/timeout.mp4", Code::unknown},
      {"yt-dlp exited: --socket-timeout 10 was given", Code::unknown},
      {"yt-dlp exited: --socket-timeout 10 and the read timed out", Code::networkTimeout},
  });
}

TEST(DownloadErrorClassifierTest, FileSystemNumbersAndTexts) {
  // The platform flag has three states: Windows, not Windows, and unset. It matters because the
  // numbers overlap: 5 gives permissionDenied on Windows and no code when the flag is unset, while
  // 28 has no meaning in the Windows table although a plain "[Errno 28]" is a full disk.
  struct NumberCase {
    std::optional<qint64> number;
    std::optional<bool> windows;
    std::optional<Code> code;
  };
  const std::vector<NumberCase> numbers{
      {std::nullopt, std::nullopt, std::nullopt}, {13, std::nullopt, Code::permissionDenied},
      {30, false, Code::permissionDenied},        {1, std::nullopt, Code::permissionDenied},
      {20, std::nullopt, Code::pathNotFound},     {63, std::nullopt, Code::pathNotFound},
      {122, std::nullopt, Code::diskFull},        {69, std::nullopt, Code::diskFull},
      {5, std::nullopt, std::nullopt},            {5, true, Code::permissionDenied},
      {206, true, Code::pathNotFound},            {39, true, Code::diskFull},
      {28, true, std::nullopt},                   {-13, std::nullopt, std::nullopt},
  };
  for (const NumberCase& testCase : numbers) {
    SCOPED_TRACE(testCase.number.value_or(-1));
    // Used only for the trace, where an unset flag looks the same as false; the call below still
    // receives the optional itself.
    SCOPED_TRACE(testCase.windows.value_or(false));
    EXPECT_EQ(Classifier::fileSystemErrorCodeFor(testCase.number, testCase.windows), testCase.code);
  }

  // Here nullopt means "no number decided", which is not the same as Code::unknown: it leaves
  // classifyMessage free to go on to the phrases. The spelling around the number matters too. "(os
  // error 122)" is a full disk, but "(os error 2)" gives nothing, although "[Errno 2]" is a
  // missing path.
  struct TextCase {
    const char* text;
    std::optional<Code> code;
  };
  const std::vector<TextCase> texts{
      {"[WinError 32] Der Prozess kann nicht zugreifen", Code::permissionDenied},
      // A Windows number no table knows decides anyway: the errno after it is not read.
      {"[WinError 1234] x [Errno 13] y", std::nullopt},
      {"[Errno 2] No such file", Code::pathNotFound},
      {"(os error 122)", Code::diskFull},
      {"(os error 2)", std::nullopt},
      {"OS Error: x, errno = 13", Code::permissionDenied},
      {"x, errno = 13", std::nullopt},  // the runtime's errno only counts in its own error form
      // A number too large for 64 bits is no number; the next one is read.
      {"[Errno 99999999999999999999] x", std::nullopt},
      {"[Errno 99999999999999999999] x [Errno 28] y", Code::diskFull},
      {"[WinError 99999999999999999999] x", std::nullopt},
      {"(OS Error: x, errno = 99999999999999999999)", std::nullopt},
      {"Permission denied", std::nullopt},  // only numbers here; the phrases belong to classifyMessage
  };
  for (const TextCase& testCase : texts) {
    SCOPED_TRACE(testCase.text);
    EXPECT_EQ(Classifier::fileSystemCodeFromMessage(QString::fromUtf8(testCase.text)), testCase.code);
  }
  // The oversized number is dropped and no known phrase remains, so the whole chain ends in
  // unknown rather than in a code taken from a truncated number.
  EXPECT_EQ(Classifier::classifyMessage(QStringLiteral("Fehler (OS Error: x, errno = 99999999999999999999)")),
            Code::unknown);
}

TEST(DownloadErrorClassifierTest, ExceptionsByErrnoThenByText) {
  // Neither the message nor the system text holds a known phrase, and the path holds words that
  // must not count, so only number 28 can lead to diskFull.
  const core::FileSystemException fullDisk(QStringLiteral("Cannot write file"), QStringLiteral("/srv/private video"),
                                           core::OsError{QStringLiteral("Etwas"), 28});
  EXPECT_EQ(Classifier::classify(fullDisk), Code::diskFull);
  // The number wins over the words.
  const core::FileSystemException readOnly(QStringLiteral("Cannot write: connection timed out"), std::nullopt,
                                           core::OsError{QStringLiteral("Read-only file system"), 30});
  EXPECT_EQ(Classifier::classify(readOnly), Code::permissionDenied);
  // A number no table knows leaves the text to decide.
  const core::FileSystemException unknownNumber(QStringLiteral("Cannot write"), std::nullopt,
                                                core::OsError{QStringLiteral("No space left on device"), 9999});
  EXPECT_EQ(Classifier::classify(unknownNumber), Code::diskFull);
  // With no system error there is no number to read, and "premium" stands in the path only, so
  // nothing is left to decide.
  const core::FileSystemException noOsError(QStringLiteral("Cannot create"), QStringLiteral("/srv/premium/a"));
  EXPECT_EQ(Classifier::classify(noOsError), Code::unknown);

  EXPECT_EQ(Classifier::classify(std::make_shared<const core::PlainException>(QStringLiteral("Connection refused"))),
            Code::connectionRefused);
  EXPECT_EQ(Classifier::classify(core::TimeoutException(QStringLiteral("tool"), 5s)), Code::networkTimeout);
  // A null pointer is accepted and gives unknown, so a caller may pass on an exception it never
  // received.
  EXPECT_EQ(Classifier::classify(std::shared_ptr<const core::Exception>()), Code::unknown);
}

// The failure line is what gets classified, so it has to keep the cause and lose the noise. The
// last "ERROR:" line wins, a bare "ERROR:" borrows the next line with text, and output without
// such a line comes back whole. Links become <url> and quoted paths become '', while quoted plain
// words stay. A line break inside the error, as in "a\rb", turns into a space.
TEST(DownloadErrorClassifierTest, FailureLineOfToolOutput) {
  struct Case {
    const char* output;
    const char* line;
  };
  // Two endings reach back for context. "unable to continue" brings the earlier error lines along.
  // An ffmpeg exit brings up to four lines before it, skipping blanks and progress: of a, b, c, d
  // and the Postprocessing line, the last four are kept and "a" falls away, while the "size=" line
  // is not counted.
  const std::vector<Case> cases{
      {"", ""},
      {"no error here\nat all https://example.com/a", "no error here\nat all <url>"},
      {"WARNING: x\nERROR: first\n[download] 10%\nERROR: second\n", "ERROR: second"},
      {"ERROR:\n\nSomething broke\n", "ERROR: Something broke"},
      {"ERROR:\nERROR: the real one\n", "ERROR: the real one"},
      {"ERROR: fragment 1 not found\nERROR: fragment 2 not found, unable to continue",
       "ERROR: fragment 1 not found\nERROR: fragment 2 not found, unable to continue"},
      {"ERROR: only one, unable to continue", "ERROR: only one, unable to continue"},
      {"frame=   10 fps=0.0 q=-1.0 size=N/A\nConversion failed!\nERROR: ffmpeg exited with code 1",
       "Conversion failed!\nERROR: ffmpeg exited with code 1"},
      {"a\nb\nc\nd\nERROR: Postprocessing: x\nsize=       1kB\n\nERROR: ffmpeg exited with code 1\n",
       "b\nc\nd\nERROR: Postprocessing: x\nERROR: ffmpeg exited with code 1"},
      {"  ERROR: unable to open for writing: [Errno 13] Permission denied: '/home/u/Videos/a.mp4.part'  ",
       "ERROR: unable to open for writing: [Errno 13] Permission denied: ''"},
      {"ERROR: cannot open \"C:\\Users\\u\\a.mp4\" or 'plain words'", "ERROR: cannot open '' or 'plain words'"},
      {"ERROR: Unsupported URL: https://example.com/x?y=1\r\n", "ERROR: Unsupported URL: <url>"},
      {"ERROR: a\rb", "ERROR: a b"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.output);
    EXPECT_EQ(Classifier::failureLineOf(QString::fromUtf8(testCase.output)).toStdString(), testCase.line);
  }
}

// These questions are stricter than a search for one word. "membership" alone is not enough, the
// missing token counts only together with an unavailable format, and the expired-cookies sentence
// counts only when YouTube is named. The tests also show that upper and lower case do not matter.
TEST(DownloadErrorClassifierTest, NarrowQuestions) {
  EXPECT_TRUE(Classifier::isMembershipRequired(QStringLiteral("Members-Only content")));
  EXPECT_TRUE(Classifier::isMembershipRequired(QStringLiteral("Channel membership required")));
  EXPECT_FALSE(Classifier::isMembershipRequired(QStringLiteral("membership")));

  EXPECT_TRUE(Classifier::isPotRequiredWithoutProvider(
      QStringLiteral("Requested format is not available: the PO Token was not provided")));
  EXPECT_FALSE(Classifier::isPotRequiredWithoutProvider(QStringLiteral("the PO Token was not provided")));

  EXPECT_TRUE(Classifier::isYouTubeSessionExpired(QStringLiteral("Youtube_Session_Expired: x")));
  EXPECT_TRUE(Classifier::isYouTubeSessionExpired(
      QStringLiteral("[YouTube] The cookies are no longer valid. They have likely been rotated in the browser")));
  EXPECT_FALSE(Classifier::isYouTubeSessionExpired(QStringLiteral("The cookies are no longer valid")));

  // The bare sentence gives no cause. A leading "Video unavailable", a reason after a colon, a
  // region or a note in brackets explains it and ends the doubt. In classifyMessage the bare form
  // under a youtube tag is a serverError, while the form that names a country is geoRestricted.
  EXPECT_TRUE(Classifier::isAmbiguousYoutubeUnavailable(QStringLiteral("This video is not available")));
  for (const char* explained : {"Video unavailable. This video is not available", "This video is not available: removed",
                                "This video is not available in your region", "This video is not available (private)"}) {
    SCOPED_TRACE(explained);
    EXPECT_FALSE(Classifier::isAmbiguousYoutubeUnavailable(QString::fromUtf8(explained)));
  }
}

TEST(DownloadErrorClassifierTest, SignInOffers) {
  // The three answers are separate. A bot wall shows the button without offering the login, so the
  // button is wider than the offer. Both need canSignIn, whereas resolvable describes the failure
  // itself and stays true without it.
  struct Case {
    Code code;
    const char* text;
    bool canSignIn;
    bool offerLogin;
    bool button;
    bool resolvable;
  };
  // The text can open the offer only for some codes: "Cannot parse data" does so for unknown but
  // not for accessDenied. Likewise serverError qualifies with the TikTok webpage message and not
  // with a plain 503.
  const std::vector<Case> cases{
      {Code::loginRequired, "", false, false, false, true},
      {Code::loginRequired, "", true, true, true, true},
      {Code::botWall, "anything", true, false, true, true},
      {Code::botWall, "anything", false, false, false, true},
      {Code::cookieDbLocked, "", true, false, false, true},
      {Code::unknown, "ERROR: [x] 1: Cannot Parse Data", true, true, true, true},
      {Code::unknown, "ERROR: [x] 1: Cannot parse data", false, false, false, true},
      {Code::extractorOutdated, "Unable to extract video data", true, true, true, true},
      {Code::serverError, "[TikTok] 1: Unexpected response from webpage request", true, true, true, true},
      {Code::serverError, "HTTP Error 503", true, false, false, false},
      {Code::accessDenied, "Cannot parse data", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SCOPED_TRACE(name(c.code).toStdString());
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(Classifier::shouldOfferLogin(c.code, text, c.canSignIn), c.offerLogin);
    EXPECT_EQ(Classifier::offersSignInButton(c.code, text, c.canSignIn), c.button);
    // This call takes no canSignIn, so a row must expect the same value here whether or not
    // signing in is possible.
    EXPECT_EQ(Classifier::isAuthResolvableAfterLogin(c.code, text), c.resolvable);
  }
}

// Large, broken or hostile input classifies; a pattern that backtracked over it would stall here
// until the test's time limit.
TEST(DownloadErrorClassifierTest, BadInputIsClassified) {
  const QString progress = QStringLiteral("[download]  42.0% of 100.00MiB at 1.00MiB/s ETA 00:10\n");
  QString tenMegabytes;
  // QString holds two bytes per character, so half of 10 MiB in characters, 5,242,880, fills ten
  // megabytes of memory.
  tenMegabytes.reserve(10 * 1024 * 1024 / 2 + 100);
  while (tenMegabytes.size() < 10 * 1024 * 1024 / 2) tenMegabytes += progress;
  // The only line that decides stands at the very end, so a reader that gave up early or looked
  // only at the start would answer unknown.
  tenMegabytes += QStringLiteral("ERROR: unable to download video data: HTTP Error 503: Service Unavailable");
  EXPECT_EQ(Classifier::classifyMessage(tenMegabytes), Code::serverError);
  EXPECT_EQ(Classifier::failureLineOf(tenMegabytes),
            QStringLiteral("ERROR: unable to download video data: HTTP Error 503: Service Unavailable"));

  // Decoding cannot keep these malformed bytes as they are, but the readable words between them
  // have to survive and still decide.
  const QString invalidUtf8 = QString::fromUtf8("\xff\xfe ERROR: \xc3\x28 Permission denied \xed\xa0\x80 \xf8\x88");
  EXPECT_EQ(Classifier::classifyMessage(invalidUtf8), Code::permissionDenied);

  // Each of these is half of a surrogate pair, so a string holding just one is malformed UTF-16.
  // By default a QRegularExpression finds no match in such a string, so running a pattern straight
  // on it would lose the error. The cases put the stray half before, after and inside the
  // meaningful text.
  const QChar high(0xD800);
  const QChar low(0xDC00);
  EXPECT_EQ(Classifier::classifyMessage(QString(low) + QStringLiteral("HTTP Error 404") + high), Code::videoNotFound);
  EXPECT_EQ(Classifier::classifyMessage(QStringLiteral("HTTP_503:") + high), Code::serverError);
  EXPECT_EQ(Classifier::classifyMessage(QStringLiteral("Media packaging failed (exit 1)") + low),
            Code::ffmpegError);
  EXPECT_EQ(Classifier::failureLineOf(QStringLiteral("ERROR: '/a") + high + QStringLiteral("' https://x.test")),
            QStringLiteral("ERROR: '' <url>"));

  const QString oneMegabyteLine = QString(1024 * 1024, QLatin1Char('x')) + QStringLiteral(" Connection refused");
  EXPECT_EQ(Classifier::classifyMessage(oneMegabyteLine), Code::connectionRefused);
  // The line comes back unchanged, which shows that failureLineOf sets no length limit of its own
  // at this size.
  EXPECT_EQ(Classifier::failureLineOf(oneMegabyteLine), oneMegabyteLine);

  // One line each of openings that never close: the echoed-path, OS-error, socket, option, link
  // and quoted-path patterns all meet them.
  struct Hostile {
    // One opening, repeated until the line is about a megabyte long. None of the copies closes, so
    // a pattern that tried each opening against the whole rest of the line would need quadratic
    // time.
    const char* unit;
    Code code;
  };
  for (const Hostile& hostile : {Hostile{"path = '", Code::unknown}, Hostile{"dest = 'a' (os erro", Code::unknown},
                                 Hostile{"(OS Error: a, errno = ", Code::unknown},
                                 Hostile{"socketexception ", Code::networkOffline},
                                 Hostile{" --a-timeout-b", Code::unknown}, Hostile{"http://", Code::unknown},
                                 Hostile{"'//", Code::unknown}, Hostile{"[errno 1", Code::unknown}}) {
    SCOPED_TRACE(hostile.unit);
    // The count is the target size divided by the length of the unit: "path = '" has 8 characters,
    // so it is repeated 131,072 times for 1,048,576 characters in all.
    const QString line = QString::fromUtf8(hostile.unit).repeated(1024 * 1024 / int(qstrlen(hostile.unit)));
    EXPECT_EQ(Classifier::classifyMessage(line), hostile.code);
    // Only an empty answer would be wrong here; the exact text does not matter, because the aim is
    // that the call returns in time.
    EXPECT_FALSE(Classifier::failureLineOf(QStringLiteral("ERROR: ") + line).isEmpty());
  }
}

// ---- real failures of the tools ----

// The failure line Debian's yt-dlp prints for one kind of failure, with the code it must get.
class YtDlpFailureLineTest : public testing::TempDirTest {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests may use the program path,
  // the clip and the server without checking them again. The clips come before the server because
  // their folder is what it serves.
  void SetUp() override {
    TempDirTest::SetUp();
    program_ = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    ASSERT_FALSE(program_.isEmpty()) << "yt-dlp is not installed (./dev installs it)";
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    // The clip's path relative to the served folder becomes its address path on the server, hence
    // the leading slash.
    clip_ = QStringLiteral("/") + clips.relativePath(clips.mp4);
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips.folder);
    ASSERT_TRUE(server_->isRunning());
  }

  struct Run {
    QString stderrText;
    int exitCode = 0;
  };

  // `launcher`, when given, runs yt-dlp (e.g. "unshare").
  Run runYtDlp(const QString& url, const QString& outputTemplate, int socketTimeout = 10,
               const QStringList& launcher = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A proxy set on the machine could catch the loopback requests and answer with errors of its
    // own, so both spellings of these variables are removed for the child process.
    for (const char* variable : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      environment.remove(QString::fromLatin1(variable));
    }
    process.setProcessEnvironment(environment);
    // With an empty standard input a prompt reads end of file at once instead of waiting until the
    // time limit.
    process.setStandardInputFile(QProcess::nullDevice());
    // These options make the result depend on the server alone: no user configuration, no cached
    // data and one attempt per download, so the first failure is the one reported. Colors must be
    // off, since escape codes would stand before "ERROR:" and defeat the check on the start of the
    // line.
    const QStringList arguments{QStringLiteral("--ignore-config"), QStringLiteral("--no-cache-dir"),
                                QStringLiteral("--no-colors"),     QStringLiteral("--retries"),
                                QStringLiteral("0"),               QStringLiteral("--socket-timeout"),
                                QString::number(socketTimeout),    QStringLiteral("-o"),
                                outputTemplate,                    url};
    if (launcher.isEmpty()) {
      process.start(program_, arguments);
    } else {
      // The launcher's first entry is the program and the rest are its own arguments, followed by
      // yt-dlp and its arguments. With "unshare" and "-rn" the command becomes: unshare -rn yt-dlp
      // --ignore-config and so on.
      process.start(launcher.front(), launcher.mid(1) + QStringList{program_} + arguments);
    }
    // The limit is two minutes. After the kill a second wait collects the ended process, and the
    // failure is recorded without leaving the function, so the output gathered so far still
    // reaches the caller.
    if (!process.waitForFinished(120000)) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "yt-dlp did not finish";
    }
    return {QString::fromUtf8(process.readAllStandardError()), process.exitCode()};
  }

  // The classifier's failure line and its code; the engine's own reading of the same run must
  // give the same code.
  void expectCode(const Run& run, Code code) {
    const QString line = Classifier::failureLineOf(run.stderrText);
    SCOPED_TRACE(line.toStdString());
    EXPECT_NE(run.exitCode, 0);
    // This matters because failureLineOf returns the whole output when it finds no error line.
    // Without the check, a stray phrase elsewhere in the output could give the expected code by
    // accident.
    EXPECT_TRUE(line.startsWith(QStringLiteral("ERROR:"))) << run.stderrText.toStdString();
    EXPECT_EQ(name(Classifier::classifyMessage(line)), name(code));
    // The engine reads the full output line by line, while the classifier above sees only the
    // condensed failure line. Comparing both keeps the two readings from drifting apart.
    const engines::YtDlpException engine = engines::classifyFailure(run.stderrText.split(QLatin1Char('\n')), run.exitCode);
    EXPECT_EQ(name(engine.effectiveDownloadErrorCode()), name(code)) << engine.message.toStdString();
  }

  // These placeholders are filled in by yt-dlp, not by Qt.
  QString output() const { return tempDir().filePath(QStringLiteral("%(title)s.%(ext)s")); }

  QString program_;
  QString clip_;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
};

TEST_F(YtDlpFailureLineTest, StatusAnswers) {
  struct Case {
    int status;
    Code code;
  };
  // Each status gets a path of its own, such as /status/403.mp4, so an answer set for one case
  // cannot leak into the next.
  for (const Case& testCase : {Case{403, Code::accessDenied}, Case{404, Code::videoNotFound},
                               Case{429, Code::rateLimited}, Case{503, Code::serverError}}) {
    SCOPED_TRACE(testCase.status);
    const QString path = QStringLiteral("/status/%1.mp4").arg(testCase.status);
    server_->setStatus(path, testCase.status);
    expectCode(runYtDlp(server_->url(path), output()), testCase.code);
  }
}

TEST_F(YtDlpFailureLineTest, RefusedUnknownHostAndSilentServer) {
  // Listening without naming a port lets the system choose a free one. Closing the socket then
  // leaves a number where nothing answers, so the connection is refused. The address is loopback,
  // so no outside host is involved.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  expectCode(runYtDlp(QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(port), output()), Code::connectionRefused);

  testing::HttpBehavior silent;
  // The server stays silent for 20 seconds while yt-dlp is told to wait 1, so the timeout comes
  // first by a wide margin and the test stays short.
  silent.delay = 20s;
  server_->setBehavior(QStringLiteral("/silent.mp4"), silent);
  expectCode(runYtDlp(server_->url(QStringLiteral("/silent.mp4")), output(), 1), Code::networkTimeout);

  // The name is looked up in a network namespace of its own (only a downed loopback), so the
  // resolver fails here without asking any server.
  QProcess probe;
  probe.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
  // The probe runs a harmless command in such a namespace. It fails when unshare is missing, when
  // it cannot finish in time and when the system forbids the namespace. The skip stands after the
  // refused and silent cases, so those have been checked by then.
  if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
    GTEST_SKIP() << "no private network namespace here: an unknown host would be asked of the real resolver";
  }
  expectCode(runYtDlp(QStringLiteral("http://nonexistent.invalid/clip.mp4"), output(), 10,
                      {QStringLiteral("unshare"), QStringLiteral("-rn")}),
             Code::connectionRefused);
}

// The server announces the whole length and closes the connection after a few hundred bytes.
TEST_F(YtDlpFailureLineTest, ABodyCutShortByTheServer) {
  testing::HttpBehavior dropped;
  dropped.stall = testing::HttpStall{570, 0ms};
  server_->setBehavior(clip_, dropped);
  const Run run = runYtDlp(server_->url(clip_), output());
  // "expected" occurs in both wordings seen for a short body, "IncompleteRead(570 bytes read, ...
  // more expected)" and "Downloaded 570 bytes, expected ... bytes", so the check holds whichever
  // one yt-dlp prints.
  EXPECT_TRUE(run.stderrText.contains(QStringLiteral("expected"))) << run.stderrText.toStdString();
  expectCode(run, Code::networkTimeout);
  // The code by itself would also fit a silent server, so the narrower question is asked too.
  EXPECT_TRUE(Classifier::isDroppedConnection(Classifier::failureLineOf(run.stderrText)));
}

TEST_F(YtDlpFailureLineTest, UnwritableFolderAndFullDisk) {
  // Root writes anywhere it may chmod; sysfs refuses new files even to root.
  QString folder = tempDir().filePath(QStringLiteral("locked"));
  // Folder modes do not stop root, so a read-only folder would let the download succeed. The probe
  // first makes sure that /sys really refuses a new file, and removes the file if it does not.
  if (::geteuid() == 0) {
    folder = QStringLiteral("/sys");
    QFile probe(QStringLiteral("/sys/classifier-write-probe"));
    if (probe.open(QIODevice::WriteOnly)) {
      probe.remove();
      GTEST_SKIP() << "this system lets root create files in /sys";
    }
  } else {
    ASSERT_TRUE(QDir().mkpath(folder));
    // Read and enter are allowed and write is not, so yt-dlp can reach the folder and fails only
    // when it creates the file.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  }
  expectCode(runYtDlp(server_->url(clip_), folder + QStringLiteral("/clip.%(ext)s")), Code::permissionDenied);

  // The partial file yt-dlp writes into is /dev/full, which answers every write with ENOSPC.
  const QString full = tempDir().filePath(QStringLiteral("full"));
  ASSERT_TRUE(QDir().mkpath(full));
  // The link must have exactly the name yt-dlp gives its partial file: the template yields
  // clip.mp4, and ".part" is added while it loads. Under another name the download would go to the
  // real disk and succeed.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full + QStringLiteral("/clip.mp4.part")));
  expectCode(runYtDlp(server_->url(clip_), full + QStringLiteral("/clip.%(ext)s")), Code::diskFull);
  // A failed write must not leave something that looks like a finished download.
  EXPECT_FALSE(QFileInfo::exists(full + QStringLiteral("/clip.mp4")));
}

// The failure texts the native transfer engine reports (through the bridge, as the repository
// receives them).
class NativeFailureTextTest : public testing::NativeCoreFixture {
 protected:
  // A failure can arrive in two ways. If the start itself is refused, the exception's text is the
  // answer. Otherwise the transfer runs until it settles, within 60 seconds, and the text is taken
  // from its final status. The status is copied before cleanup, so reading it afterwards does not
  // depend on the engine's entry.
  QString failureOf(const QString& url, const QString& outputPath) {
    const QString id = uniqueId("classifier");
    const core::Result<void> started =
        testing::awaitTask(source_.startDownload(id, url, outputPath, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, QStringLiteral("TestAgent/1.0")));
    if (started.isFailure()) return started.exceptionOrNull()->toString();
    const bridge::DownloadProgressDto last = settle(id, 60s);
    testing::await(source_.cleanupDownload(id));
    const engines::NativeDownloadProgress progress = engines::NativeDownloadProgress::fromRawStatus(0, last.status, 0);
    EXPECT_EQ(progress.status, QStringLiteral("failed")) << last.status.toStdString();
    // A failure without a text becomes an empty string, which expectCode reports instead of
    // classifying it quietly as unknown.
    return progress.error.value_or(QString());
  }

  void expectCode(const QString& text, Code code) {
    SCOPED_TRACE(text.toStdString());
    // An empty text classifies as unknown without complaint, so it is ruled out on its own before
    // the codes are compared.
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(name(Classifier::classifyMessage(text)), name(code));
  }

  engines::DownloadNativeDataSource source_;
  testing::LoopbackHttpServer server_;
};

TEST_F(NativeFailureTextTest, StatusAnswersRefusalAndLocalFailures) {
  struct Case {
    int status;
    Code code;
  };
  // The pairs are the same as in the yt-dlp test, so a status means the same to the user whichever
  // engine met it, although the two word it differently.
  for (const Case& testCase : {Case{403, Code::accessDenied}, Case{404, Code::videoNotFound},
                               Case{429, Code::rateLimited}, Case{503, Code::serverError}}) {
    SCOPED_TRACE(testCase.status);
    const QString path = QStringLiteral("/status/%1.bin").arg(testCase.status);
    server_.setStatus(path, testCase.status);
    expectCode(failureOf(server_.url(path), tempDir().filePath(QStringLiteral("s.bin"))), testCase.code);
  }

  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  expectCode(failureOf(QStringLiteral("http://127.0.0.1:%1/a.bin").arg(port), tempDir().filePath(QStringLiteral("r.bin"))),
             Code::connectionRefused);

  // The server can deliver these 262,144 bytes without trouble, so a failure in the cases below
  // comes from the local file and not from the network.
  server_.addBody(QStringLiteral("/body.bin"), QByteArray(256 * 1024, 'x'));
  if (::geteuid() != 0) {
    const QString locked = tempDir().filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // The owner may enter the folder but not create files in it; the root branch uses /sys instead
    // because this mode would not hold root back.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    expectCode(failureOf(server_.url(QStringLiteral("/body.bin")), locked + QStringLiteral("/p.bin")),
               Code::permissionDenied);
  } else {
    expectCode(failureOf(server_.url(QStringLiteral("/body.bin")), QStringLiteral("/sys/classifier-native.bin")),
               Code::permissionDenied);
  }
}

}  // namespace
}  // namespace app::downloads
