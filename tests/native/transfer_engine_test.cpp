// The native transfer engine, driven through the bridge against loopback servers.
#include "native_test_support.h"

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "support/child_runs.h"
#include "support/loopback_http_server.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

namespace app::native {
namespace {

using bridge::DownloadProgressDto;
using testing::awaitTask;
using testing::HttpBehavior;
using testing::HttpStall;
using testing::LoopbackHttpServer;
using testing::readBytes;
using testing::writeBytes;

constexpr qsizetype kMiB = 1024 * 1024;

std::string text(const core::Result<void>& result) { return result.toString().toStdString(); }

// The NativeCoreError text of a failed call; empty for a success.
QString nativeError(const core::Result<void>& result) {
  if (result.isSuccess()) return {};
  const auto* error = dynamic_cast<const bridge::NativeCoreError*>(result.exceptionOrNull().get());
  // A failure of another type is named as such in the text, so comparisons with a core message
  // fail and show what came instead.
  return error != nullptr ? error->message() : QStringLiteral("<not a NativeCoreError: %1>").arg(result.toString());
}

// Drives single transfers by id, without the daemon's jobs on top. A test sets up answers on its
// loopback server, starts a transfer, polls it with settle or pollTransfer, and then checks three
// things: the final status, the bytes on disk and the requests the server saw. Those requests are
// the proof of how the bytes were fetched. The transfer manager may live on from earlier tests, so
// ids come from uniqueId.
class TransferEngineTest : public testing::NativeCoreFixture {
 protected:
  // A path in the test's own temporary folder, absolute as the engine demands.
  QString target(const QString& name = QStringLiteral("out.bin")) const { return tempDir().filePath(name); }

  // Success here means that the transfer was accepted. What goes wrong on the network, such as a
  // 404, comes out later in the status that settle returns.
  core::Result<void> start(const QString& id, const QString& url, const QString& path,
                           std::optional<quint64> offset = std::nullopt, std::optional<quint32> segments = std::nullopt) {
    return awaitTask(bridge::downloadStart(id, url, path, offset, std::nullopt, segments));
  }

  // New for each test, so its recorded requests belong to this test alone.
  LoopbackHttpServer server_;
};

TEST_F(TransferEngineTest, CompletesReportsItsBytesAndIsForgottenAfterCleanup) {
  // A size that is no multiple of 1 MiB, so the end of the body falls inside a block.
  const QByteArray body = patternBytes(3 * kMiB + 17);
  server_.addBody(QStringLiteral("/file.bin"), body);
  const QString id = uniqueId("plain");
  ASSERT_TRUE(start(id, server_.url(QStringLiteral("/file.bin")), target()).isSuccess());

  const DownloadProgressDto done = settle(id);
  EXPECT_EQ(done.status, QStringLiteral("completed"));
  EXPECT_EQ(done.transferId, id);
  EXPECT_EQ(done.downloadedBytes, quint64(body.size()));
  EXPECT_EQ(done.totalBytes, quint64(body.size()));
  EXPECT_EQ(readBytes(target()), body);
  const auto requests = server_.requestsFor(QStringLiteral("/file.bin"));
  ASSERT_EQ(requests.size(), 1);
  EXPECT_FALSE(requests[0].hasHeader("Range")) << "a fresh transfer asks for the whole resource";

  // A finished transfer keeps its record until this call; afterwards its id is unknown, as the
  // next query shows.
  EXPECT_TRUE(awaitTask(bridge::downloadCleanup(id)).isSuccess());
  const core::Result<DownloadProgressDto> gone = awaitTask(bridge::downloadGetProgress(id));
  ASSERT_TRUE(gone.isFailure());
  // The exception's toString wraps the message in the type's name, while nativeError above gives
  // the bare message.
  EXPECT_EQ(gone.exceptionOrNull()->toString(), QStringLiteral("NativeCoreError(download not found: %1)").arg(id));
  EXPECT_EQ(readBytes(target()), body) << "cleanup leaves the file alone";
}

TEST_F(TransferEngineTest, ResumesWithRangeAfterTheConnectionIsCut) {
  const QByteArray body = patternBytes(2 * kMiB);
  server_.addBody(QStringLiteral("/cut.bin"), body);
  HttpBehavior cut;
  cut.body = body;
  // The server sends 700000 of 2097152 bytes, waits 100 ms and drops the connection, so the body
  // ends short of its announced length.
  cut.stall = HttpStall{700000, std::chrono::milliseconds(100)};
  // Just the first request gets the cut answer; the retry is served from the resource registered
  // above, which honours Range.
  server_.queueBehavior(QStringLiteral("/cut.bin"), cut);

  const QString id = uniqueId("cut");
  ASSERT_TRUE(start(id, server_.url(QStringLiteral("/cut.bin")), target()).isSuccess());
  const DownloadProgressDto done = settle(id);
  EXPECT_EQ(done.status, QStringLiteral("completed"));
  EXPECT_EQ(readBytes(target()), body);
  const auto requests = server_.requestsFor(QStringLiteral("/cut.bin"));
  // Two requests and one "completed": the engine reconnects by itself and does not show the cut as
  // a failure.
  ASSERT_EQ(requests.size(), 2);
  // The retry goes on at the first missing byte, so all 700000 bytes received before the cut were
  // kept.
  EXPECT_EQ(requests[1].header("Range"), QByteArray("bytes=700000-"));
}

TEST_F(TransferEngineTest, StartsOverWhenTheServerIgnoresRange) {
  const QByteArray body = patternBytes(300000);
  HttpBehavior whole;  // a fixed status sends the body whole and ignores Range
  whole.body = body;
  whole.status = 200;
  server_.setBehavior(QStringLiteral("/norange.bin"), whole);
  // The same answer with status 200, but cut after 50000 bytes. It is queued, so it serves the
  // first request and the full one serves those after it.
  HttpBehavior cut = whole;
  cut.stall = HttpStall{50000, std::chrono::milliseconds(50)};
  server_.queueBehavior(QStringLiteral("/norange.bin"), cut);

  // A partial file from before whose bytes must not stay in front of the new ones.
  writeBytes(target(), QByteArray(100000, 'x'));
  const QString id = uniqueId("norange");
  // The offset makes the first request ask for bytes=100000-. The answer is the whole body from
  // byte 0, so appending it would leave 100000 'x' in front.
  ASSERT_TRUE(start(id, server_.url(QStringLiteral("/norange.bin")), target(), 100000).isSuccess());
  const DownloadProgressDto done = settle(id);
  EXPECT_EQ(done.status, QStringLiteral("completed"));
  // The count starts again together with the file: 300000, not 300000 plus the 100000 or 50000
  // bytes from before.
  EXPECT_EQ(done.downloadedBytes, quint64(body.size()));
  EXPECT_EQ(done.totalBytes, quint64(body.size()));
  EXPECT_EQ(readBytes(target()), body);

  // Cut after 50000 bytes of the whole body; the retry asks for a range again and starts over
  // when the answer is the whole body once more.
  const auto requests = server_.requestsFor(QStringLiteral("/norange.bin"));
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].header("Range"), QByteArray("bytes=100000-"));
  // 50000 and not 150000: once the server had sent the whole body, the old offset no longer
  // counted.
  EXPECT_EQ(requests[1].header("Range"), QByteArray("bytes=50000-"));
}

TEST_F(TransferEngineTest, ResumeOffsetCountsOnlyBytesThatAreThere) {
  const QByteArray body = patternBytes(200000);
  server_.addBody(QStringLiteral("/resume.bin"), body);
  // An empty `expectedRange` stands for a request for the whole resource.
  struct Case {
    const char* name;
    QByteArray existing;
    quint64 offset;
    QByteArray expectedRange;
  };
  // The offset is a claim that is checked against the file. With 10 bytes on disk and an offset of
  // 1000 the transfer starts from zero. With 6000 bytes and the same offset the file is cut to
  // 1000 and continued there. Without that cut, junk could remain where the new bytes do not
  // reach, as in the last case, where 500000 bytes are longer than the 200000 of the body.
  const Case cases[] = {
      {"exact prefix", body.left(1000), 1000, "bytes=1000-"},
      {"file shorter than the offset", body.left(10), 1000, ""},
      {"junk after the offset is dropped", body.left(1000) + QByteArray(5000, 'j'), 1000, "bytes=1000-"},
      {"offset zero truncates", QByteArray(500000, 'j'), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one address, so the list is emptied for the count of one request to hold in
    // each.
    server_.clearRequests();
    // Each case gets its own file, named after the case with underscores for spaces.
    const QString path = target(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
    writeBytes(path, c.existing);
    const QString id = uniqueId("resume");
    ASSERT_TRUE(start(id, server_.url(QStringLiteral("/resume.bin")), path, c.offset).isSuccess());
    EXPECT_EQ(settle(id).status, QStringLiteral("completed"));
    EXPECT_EQ(readBytes(path), body);
    const auto requests = server_.requestsFor(QStringLiteral("/resume.bin"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("Range"), c.expectedRange);
  }
}

TEST_F(TransferEngineTest, HttpErrorsFailWithTheirStatusAndOnlyTransientOnesAreRetried) {
  server_.setStatus(QStringLiteral("/missing.bin"), 404);
  const QString missing = uniqueId("404");
  ASSERT_TRUE(start(missing, server_.url(QStringLiteral("/missing.bin")), target()).isSuccess());
  const DownloadProgressDto failed = settle(missing);
  // The status carries the reason inside failed("..."), which is why settle looks for the prefix
  // "failed".
  EXPECT_EQ(failed.status, QStringLiteral("failed(\"HTTP Error 404: Not Found\")"));
  EXPECT_EQ(server_.requestCount(QStringLiteral("/missing.bin")), 1) << "a 404 is final";
  EXPECT_EQ(readBytes(target()), QByteArray()) << "the error page is not written";

  // 503 is transient: the next attempt gets the file.
  const QByteArray body = patternBytes(5000);
  server_.addBody(QStringLiteral("/busy.bin"), body);
  HttpBehavior busy;
  busy.status = 503;
  // This text must not end up in the file; the comparison with `body` below would show it.
  busy.body = QByteArray("try later");
  server_.queueBehavior(QStringLiteral("/busy.bin"), busy);
  const QString retried = uniqueId("503");
  ASSERT_TRUE(start(retried, server_.url(QStringLiteral("/busy.bin")), target(QStringLiteral("busy.bin"))).isSuccess());
  EXPECT_EQ(settle(retried).status, QStringLiteral("completed"));
  EXPECT_EQ(readBytes(target(QStringLiteral("busy.bin"))), body);
  // One refused attempt and one that succeeded, in contrast to the single request for the 404.
  EXPECT_EQ(server_.requestCount(QStringLiteral("/busy.bin")), 2);
}

TEST_F(TransferEngineTest, RedirectsAreFollowedOnlyToHttpAndHttps) {
  const QByteArray body = patternBytes(4000);
  server_.addBody(QStringLiteral("/file.bin"), body);
  // A redirect to a path on the same HTTP server, the plain case that must work before the
  // refusals mean anything.
  server_.setRedirect(QStringLiteral("/moved"), QStringLiteral("/file.bin"), 301);
  const QString moved = uniqueId("moved");
  ASSERT_TRUE(start(moved, server_.url(QStringLiteral("/moved")), target()).isSuccess());
  EXPECT_EQ(settle(moved).status, QStringLiteral("completed"));
  EXPECT_EQ(readBytes(target()), body);

  // The addresses point at this machine, two of them at the port of the running server, so
  // following one by mistake would not leave the host.
  const QString locations[] = {QStringLiteral("ftp://127.0.0.1:%1/file.bin").arg(server_.port()),
                               QStringLiteral("file:///etc/passwd"), QStringLiteral("gopher://127.0.0.1/1"),
                               QStringLiteral("dict://127.0.0.1:%1/d:x").arg(server_.port())};
  for (const QString& location : locations) {
    SCOPED_TRACE(location.toStdString());
    server_.setRedirect(QStringLiteral("/elsewhere"), location);
    const QString id = uniqueId("scheme");
    const QString path = target(QStringLiteral("refused.bin"));
    // The start succeeds because the first address is plain HTTP. The refusal comes once the
    // server has answered with the redirect, so it is found in the status.
    ASSERT_TRUE(start(id, server_.url(QStringLiteral("/elsewhere")), path).isSuccess());
    const DownloadProgressDto refused = settle(id);
    EXPECT_TRUE(refused.status.startsWith(QLatin1String("failed(\"Redirect to a non-HTTP(S) address was refused")))
        << refused.status.toStdString();
    // QFileInfo gives 0 for a missing file as well, so the engine is free to create an empty file
    // or none.
    EXPECT_EQ(QFileInfo(path).size(), 0);
  }
}

TEST_F(TransferEngineTest, BrowserContextStaysWithItsOrigin) {
  // Another host name and port: another origin (cookies follow the host, headers the origin).
  LoopbackHttpServer other;
  const QByteArray body = patternBytes(3000);
  other.addBody(QStringLiteral("/file.bin"), body);
  // The redirect leads from the first server to the second, so each server's request list shows
  // what one origin was given.
  server_.setRedirect(QStringLiteral("/start"), QStringLiteral("http://localhost:%1/file.bin").arg(other.port()));

  const QString id = uniqueId("context");
  // Hands over a browser's context: a user agent, headers as a JSON object and a cookie string.
  // The headers include a Range of their own, which the engine must drop, since it works out
  // ranges from the bytes it has.
  const core::Result<void> started = awaitTask(bridge::downloadStartWithHeaders(
      id, server_.url(QStringLiteral("/start")), target(), std::nullopt, std::nullopt, std::nullopt,
      QStringLiteral("TestAgent/1.0"), std::nullopt,
      QStringLiteral(R"({"X-Token":"secret","Referer":"http://page.example/","Range":"bytes=5-"})"),
      QStringLiteral("sid=abc; theme=dark"), std::nullopt, std::nullopt));
  ASSERT_TRUE(started.isSuccess()) << text(started);
  EXPECT_EQ(settle(id).status, QStringLiteral("completed"));
  EXPECT_EQ(readBytes(target()), body);

  const auto first = server_.requestsFor(QStringLiteral("/start"));
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first[0].header("X-Token"), QByteArray("secret"));
  EXPECT_EQ(first[0].header("Referer"), QByteArray("http://page.example/"));
  EXPECT_EQ(first[0].header("User-Agent"), QByteArray("TestAgent/1.0"));
  EXPECT_FALSE(first[0].hasHeader("Range")) << "the engine owns Range";
  const QByteArray cookies = first[0].header("Cookie");
  // Each cookie is looked for by itself, so their order and separator are left open.
  EXPECT_TRUE(cookies.contains("sid=abc") && cookies.contains("theme=dark")) << cookies.toStdString();

  const auto second = other.requestsFor(QStringLiteral("/file.bin"));
  ASSERT_EQ(second.size(), 1);
  // The token, the referring page and the cookies were meant for the first origin and must not
  // travel on with the redirect.
  EXPECT_FALSE(second[0].hasHeader("X-Token"));
  EXPECT_FALSE(second[0].hasHeader("Referer"));
  EXPECT_FALSE(second[0].hasHeader("Cookie"));
  // The user agent is not tied to an origin, so it goes to both servers.
  EXPECT_EQ(second[0].header("User-Agent"), QByteArray("TestAgent/1.0"));
}

TEST_F(TransferEngineTest, GoesThroughTheGivenProxyOnly) {
  // A second loopback server plays the proxy. It has no resource registered, so it serves to
  // record what it is asked for.
  LoopbackHttpServer proxy;
  const QString url = server_.url(QStringLiteral("/via-proxy.bin"));
  const QString id = uniqueId("proxy");
  const core::Result<void> started = awaitTask(bridge::downloadStart(
      id, url, target(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, proxy.baseUrl()));
  ASSERT_TRUE(started.isSuccess()) << text(started);
  // The outcome is not checked; the wait makes sure that the request has been made before the
  // lists are read.
  settle(id);
  const auto requests = proxy.requests();
  ASSERT_FALSE(requests.isEmpty());
  EXPECT_EQ(requests[0].target, url.toUtf8()) << "a forward proxy gets the whole address";
  // A direct request would show here, even one made as a fallback after the proxy's answer.
  EXPECT_EQ(server_.requestCount(QStringLiteral("/via-proxy.bin")), 0);

  const core::Result<void> refused = awaitTask(bridge::downloadStart(
      uniqueId("proxy"), url, target(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      QStringLiteral("ftp://127.0.0.1:%1").arg(proxy.port())));
  // An unusable proxy is refused by the start call itself, before a transfer exists, and is not
  // passed over in favour of a direct connection.
  EXPECT_EQ(nativeError(refused), QStringLiteral("unsupported proxy scheme"));
}

TEST_F(TransferEngineTest, ReplaysTheRequestMethodAndBody) {
  server_.addBody(QStringLiteral("/api"), QByteArray("answer"));
  const QString id = uniqueId("post");
  // The body is handed over in base64, since a string argument could not carry arbitrary bytes;
  // the server must receive it decoded.
  const core::Result<void> started = awaitTask(bridge::downloadStartWithHeaders(
      id, server_.url(QStringLiteral("/api")), target(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt, QStringLiteral("post"), QString::fromLatin1(QByteArray("q=1&r=2").toBase64())));
  ASSERT_TRUE(started.isSuccess()) << text(started);
  EXPECT_EQ(settle(id).status, QStringLiteral("completed"));
  EXPECT_EQ(readBytes(target()), QByteArray("answer"));
  const auto requests = server_.requestsFor(QStringLiteral("/api"));
  ASSERT_EQ(requests.size(), 1);
  // The method was given as "post"; HTTP methods are case-sensitive, so it has to go out in
  // capitals.
  EXPECT_EQ(requests[0].method, QByteArray("POST"));
  EXPECT_EQ(requests[0].body, QByteArray("q=1&r=2"));
}

TEST_F(TransferEngineTest, RefusesWhatItMustNotDo) {
  const QString url = server_.url(QStringLiteral("/file.bin"));
  // `error` is a part of the message, enough to tell which check refused the call.
  struct Case {
    QString url;
    QString path;
    QString error;
  };
  // Each row breaks one rule and keeps the others, so that the matching message can come from that
  // check alone. The fifth path would end up in the temporary folder after all, but a ".." is
  // refused without working out where it leads.
  const Case cases[] = {
      {QStringLiteral("ftp://127.0.0.1/file.bin"), target(), QStringLiteral("unsupported URL scheme")},
      {QStringLiteral("file:///etc/passwd"), target(), QStringLiteral("unsupported URL scheme")},
      {QStringLiteral("not a url"), target(), QStringLiteral("invalid URL")},
      {url, QStringLiteral("out.bin"), QStringLiteral("must be absolute")},
      {url, tempDir().path() + QStringLiteral("/sub/../out.bin"), QStringLiteral(". or ..")},
      {url, tempDir().path() + QStringLiteral("/missing/out.bin"), QStringLiteral("folder does not exist")},
      {url, tempDir().path() + QStringLiteral("/"), QStringLiteral("names a folder")},
  };
  for (const auto& c : cases) {
    const core::Result<void> refused = start(uniqueId("refused"), c.url, c.path);
    // These are failures of the start call, so no record is left behind for the id.
    EXPECT_TRUE(nativeError(refused).contains(c.error)) << c.url.toStdString() << " " << c.path.toStdString() << ": "
                                                        << text(refused);
  }

  const QString id = uniqueId("twice");
  server_.addBody(QStringLiteral("/file.bin"), QByteArray("x"));
  ASSERT_TRUE(start(id, url, target()).isSuccess());
  // The other output path makes no difference, the id alone clashes. This holds even if the first
  // transfer has finished by now, because its record stays until cleanup.
  EXPECT_EQ(nativeError(start(id, url, target(QStringLiteral("other.bin")))),
            QStringLiteral("download already exists: %1").arg(id));
  // Lets the accepted transfer end before the test goes on, so that it does not write into a
  // folder being removed.
  settle(id);

  // In order: a JSON array instead of an object, a value whose line break would add a second
  // header to the request, a value that is not a string, and a header name with a space.
  for (const QString& headers : {QStringLiteral("[1]"), QStringLiteral("{\"X-A\":\"1\\r\\nX-B: 2\"}"),
                                 QStringLiteral("{\"X-A\":3}"), QStringLiteral("{\"Bad Name\":\"1\"}")}) {
    const core::Result<void> refused = awaitTask(bridge::downloadStartWithHeaders(
        uniqueId("headers"), url, target(QStringLiteral("h.bin")), std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, headers, std::nullopt, std::nullopt, std::nullopt));
    // It matters here that the call fails; the wording is left open.
    EXPECT_TRUE(refused.isFailure()) << headers.toStdString();
  }

  const QString unknown = QStringLiteral("no-such-transfer");
  // The four commands must treat an unknown id alike, with an error and not a silent success.
  for (const core::Result<void>& call :
       {awaitTask(bridge::downloadPause(unknown)), awaitTask(bridge::downloadResume(unknown)),
        awaitTask(bridge::downloadCancel(unknown)), awaitTask(bridge::downloadCleanup(unknown))}) {
    EXPECT_EQ(nativeError(call), QStringLiteral("download not found: no-such-transfer"));
    EXPECT_EQ(call.exceptionOrNull()->toString(), QStringLiteral("NativeCoreError(download not found: no-such-transfer)"));
  }
}

TEST_F(TransferEngineTest, PausesResumesAndCancels) {
  const QByteArray body = patternBytes(kMiB);
  server_.addBody(QStringLiteral("/slow.bin"), body);
  HttpBehavior held;
  held.body = body;
  // Sends 200000 of 1048576 bytes and holds the rest for 20 seconds, which gives the test a known
  // point to pause at.
  held.stall = HttpStall{200000, std::chrono::seconds(20)};
  server_.queueBehavior(QStringLiteral("/slow.bin"), held);

  const QString id = uniqueId("pause");
  ASSERT_TRUE(start(id, server_.url(QStringLiteral("/slow.bin")), target()).isSuccess());
  // The held answer cannot deliver more than 200000 bytes, so when this returns in time the count
  // is exactly that and the checks below can name it.
  pollTransfer(id, [](const DownloadProgressDto& p) { return p.downloadedBytes >= 200000; });
  ASSERT_TRUE(awaitTask(bridge::downloadPause(id)).isSuccess());
  // Read once, without polling: the pause must have taken effect by the time its call answers. If
  // it did not, this would still show a running transfer.
  const DownloadProgressDto paused = awaitTask(bridge::downloadGetProgress(id)).dataOrThrow();
  EXPECT_EQ(paused.status, QStringLiteral("paused"));
  EXPECT_EQ(paused.downloadedBytes, 200000u);
  ASSERT_TRUE(awaitTask(bridge::downloadPause(id)).isSuccess()) << "pausing twice changes nothing";

  ASSERT_TRUE(awaitTask(bridge::downloadResume(id)).isSuccess());
  // settle also stops at "paused", so the resume must have left that state before its call
  // answered, or this would return at once with the old status.
  EXPECT_EQ(settle(id).status, QStringLiteral("completed"));
  EXPECT_EQ(readBytes(target()), body);
  const auto requests = server_.requestsFor(QStringLiteral("/slow.bin"));
  ASSERT_EQ(requests.size(), 2);
  // The pause dropped the connection, so the resume needs a second request, which continues at the
  // byte where the file ends.
  EXPECT_EQ(requests[1].header("Range"), QByteArray("bytes=200000-"));
  // A finished transfer cannot be paused, unlike a paused one, where a second pause is accepted;
  // the message names the state in the way.
  EXPECT_EQ(nativeError(awaitTask(bridge::downloadPause(id))), QStringLiteral("download cannot be paused: it is completed"));

  // The first held answer was used up above, so the cancel needs a new one to find its transfer
  // still under way.
  server_.queueBehavior(QStringLiteral("/slow.bin"), held);
  const QString cancelled = uniqueId("cancel");
  const QString path = target(QStringLiteral("cancelled.bin"));
  ASSERT_TRUE(start(cancelled, server_.url(QStringLiteral("/slow.bin")), path).isSuccess());
  pollTransfer(cancelled, [](const DownloadProgressDto& p) { return p.downloadedBytes >= 200000; });
  ASSERT_TRUE(awaitTask(bridge::downloadCancel(cancelled)).isSuccess());
  EXPECT_EQ(settle(cancelled).status, QStringLiteral("cancelled"));
  // Cancelling is final: a cancelled transfer is known until its cleanup but cannot be taken up
  // again.
  EXPECT_EQ(nativeError(awaitTask(bridge::downloadResume(cancelled))),
            QStringLiteral("download cannot be resumed: it is cancelled"));
  EXPECT_TRUE(awaitTask(bridge::downloadCleanup(cancelled)).isSuccess());
}

TEST_F(TransferEngineTest, SegmentsFetchRangesInParallelIntoOneFile) {
  // 4194307 bytes: four parts of 1048576 and 3 bytes left over, which shows where the remainder
  // goes.
  const QByteArray body = patternBytes(4 * kMiB + 3);
  server_.addBody(QStringLiteral("/big.bin"), body);
  const QString id = uniqueId("segments");
  ASSERT_TRUE(start(id, server_.url(QStringLiteral("/big.bin")), target(), std::nullopt, 4).isSuccess());
  const DownloadProgressDto done = settle(id);
  EXPECT_EQ(done.status, QStringLiteral("completed"));
  EXPECT_EQ(done.downloadedBytes, quint64(body.size()));
  // The parts are written at their own places in one file. Since the pattern varies from byte to
  // byte, a part at the wrong place would not compare equal.
  EXPECT_EQ(readBytes(target()), body);

  QList<QByteArray> ranges;
  for (const auto& request : server_.requestsFor(QStringLiteral("/big.bin"))) ranges << request.header("Range");
  ASSERT_EQ(ranges.size(), 4) << QByteArray(ranges.join(' ')).toStdString();
  // The first request has an open end and takes part in the transfer as the first segment. The
  // other three arrive in no fixed order, so it is checked and taken off before the sort.
  EXPECT_EQ(ranges[0], QByteArray("bytes=0-"));
  ranges.removeFirst();
  // This sorts text, not numbers. It gives the right order here because the three starts, 1048576,
  // 2097152 and 3145728, all have seven digits; sizes that mix lengths would need a numeric sort.
  std::sort(ranges.begin(), ranges.end());
  // Whole-number division gives 1048576, and both ends of a range are included. The expected
  // ranges are 1048576-2097151, 2097152-3145727 and 3145728-4194306, the last one longer by the 3
  // bytes.
  const qsizetype chunk = body.size() / 4;
  const auto range = [](qsizetype from, qsizetype to) {
    return "bytes=" + QByteArray::number(from) + "-" + QByteArray::number(to);
  };
  EXPECT_EQ(ranges, (QList<QByteArray>{range(chunk, 2 * chunk - 1), range(2 * chunk, 3 * chunk - 1),
                                       range(3 * chunk, body.size() - 1)}));
}


// Set by the parent test below and read by the child test, so that the child test does its work in
// a process of its own and is skipped in an ordinary run.
constexpr const char* kFreshStartChildVariable = "APP_TEST_FRESH_TRANSFER_CHILD";

// Looks for the library's path among the files mapped into this process. It also answers false
// when the list cannot be opened, which the second check in the child test, expecting true, would
// catch.
bool transferLibraryMapped() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libcurl.so");
}

// Runs only as the child of TransferEngineFreshStart: a process in which nothing has transferred yet.
TEST_F(TransferEngineTest, FreshStartChild) {
  // In an ordinary run other tests may have transferred before in the same process, and the
  // library would then be mapped already.
  if (qEnvironmentVariableIsEmpty(kFreshStartChildVariable)) GTEST_SKIP() << "runs only as a child";
  // The fixture's SetUp has loaded the core and started the transfer manager by now, so this
  // covers both of them.
  EXPECT_FALSE(transferLibraryMapped()) << "the core and its start mapped the transfer library";
  const QByteArray body = patternBytes(kMiB + 3);
  server_.addBody(QStringLiteral("/first.bin"), body);
  const QString id = uniqueId("first");
  ASSERT_TRUE(start(id, server_.url(QStringLiteral("/first.bin")), target()).isSuccess());
  EXPECT_EQ(settle(id).status, QStringLiteral("completed"));
  EXPECT_EQ(readBytes(target()), body);
  // Shows that the search text is right as well: a name that could not match would pass the first
  // check for the wrong reason.
  EXPECT_TRUE(transferLibraryMapped());
}

// The core loads its transfer library with the first transfer, not with itself: a fresh process
// maps none of it until then, and that first transfer still completes.
TEST(TransferEngineFreshStart, TheFirstTransferLoadsTheTransferLibraryAndCompletes) {
  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kFreshStartChildVariable), QStringLiteral("1"));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // Starts this same test executable again, limited to the one child test, so no other test can
  // load the library first.
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TransferEngineTest.FreshStartChild")});
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(child.waitForFinished(120000));
  const QByteArray output = child.readAll();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // The exit code is not enough, because it is also 0 when the child test was skipped or the
  // filter matched nothing. The output must therefore report one passed test and no skipped one.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
  EXPECT_FALSE(output.contains("SKIPPED")) << output.toStdString();
}

}  // namespace
}  // namespace app::native
