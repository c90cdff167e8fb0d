// Direct transfers through the real native core against a loopback server.
#include "features/engines/public/native/download_native_data_source.h"

#include "core/database/database_test_support.h"
#include "features/engines/public/native/direct_download_workspace.h"
#include "native/native_test_support.h"
#include "support/loopback_http_server.h"

#include <QtCore/QDir>
#include <QtCore/QUrl>

#include <memory>
#include <vector>

namespace app::engines {
namespace {

using testing::awaitTask;
using testing::HttpBehavior;
using testing::HttpStall;
using testing::LoopbackHttpServer;
using testing::pumpUntil;
using testing::readBytes;
using testing::writeBytes;

// Transfers are started and steered through source_, and their outcome is read from the progress
// stream, from the files and from the requests that server_ recorded. Each test uses its own id,
// which ties the calls for one transfer together.
class DownloadNativeDataSourceTest : public testing::NativeCoreFixture {
 protected:
  // Follows a transfer through watchProgress; `whileRunning` sees every reading as it comes.
  std::vector<NativeDownloadProgress> watch(
      const QString& id, const std::function<void(const NativeDownloadProgress&)>& whileRunning = {}) {
    std::vector<NativeDownloadProgress> readings;
    bool done = false;
    // The caller owns the watch, and here it dies when the function returns. That ends the
    // connections below, whose lambdas refer to local variables.
    std::unique_ptr<NativeProgressWatch> stream(source_.watchProgress(id));
    // The slots are connected only after the watch exists, so its first reading must not be
    // emitted during creation. The test with an unknown id, which gets a single reading, would
    // otherwise miss it.
    QObject::connect(stream.get(), &NativeProgressWatch::progress, [&](const NativeDownloadProgress& reading) {
      readings.push_back(reading);
      // Runs inside the signal, so a callback may pause or cancel the transfer at the very reading
      // that prompted it.
      if (whileRunning) whileRunning(reading);
    });
    QObject::connect(stream.get(), &NativeProgressWatch::finished, [&] { done = true; });
    // A timeout is recorded but doesn't stop the test, and the readings so far are still returned.
    EXPECT_TRUE(pumpUntil([&] { return done; }, std::chrono::seconds(30))) << "the stream never ended";
    EXPECT_TRUE(stream->isFinished());
    return readings;
  }

  // Success means only that the transfer was accepted. Errors from the server come later, through
  // the progress stream.
  core::Result<void> start(const QString& id, const QString& url, const QString& output,
                           std::optional<QString> cookie = std::nullopt, std::optional<QString> headers = std::nullopt) {
    return awaitTask(source_.startDownload(id, url, output, cookie, headers, std::nullopt, std::nullopt, std::nullopt,
                                          QStringLiteral("TestAgent/1.0")));
  }

  // A body whose answer holds after 200,000 bytes until the transfer lets go of it.
  QString stalledUrl(const QString& path, const QByteArray& body) {
    // The path gets the plain body and, queued once, the held answer. The hold lasts 20 s, less
    // than the 30 s that watch() waits, and callers need a body longer than 200,000 bytes for it
    // to fall in mid-transfer.
    server_.addBody(path, body);
    HttpBehavior held;
    held.body = body;
    held.stall = HttpStall{200000, std::chrono::seconds(20)};
    server_.queueBehavior(path, held);
    return server_.url(path);
  }

  DownloadNativeDataSource source_;
  LoopbackHttpServer server_;
};

TEST_F(DownloadNativeDataSourceTest, TransfersIntoTheWorkspaceAndPromotesBesideAnExistingFile) {
  // 2 MiB and 3 bytes make 2,097,155, an uneven length, so a lost tail would show in the byte
  // counts and in the final comparison.
  const QByteArray body = patternBytes(2 * 1024 * 1024 + 3);
  server_.addBody(QStringLiteral("/video.mp4"), body);
  const QString save = tempDir().filePath(QStringLiteral("save"));
  // Takes the final name in advance, so the promotion at the end has to choose video (1).mp4 and
  // leave this file as it is.
  writeBytes(QDir(save).filePath(QStringLiteral("video.mp4")), "already here");
  const QString url = server_.url(QStringLiteral("/video.mp4"));

  const core::Result<DirectDownloadWorkspace> opened =
      awaitTask(DirectDownloadWorkspace::open(false, 1, QStringLiteral("video.mp4"), std::nullopt, save));
  ASSERT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
  const DirectDownloadWorkspace workspace = opened.dataOrThrow();
  const QString id = DownloadNativeDataSource::generateNativeId(url, QStringLiteral("video.mp4"));
  // The core writes to the workspace and never sees the final name. Choosing that is left to
  // promote().
  const core::Result<void> started = start(id, url, workspace.transferFile);
  ASSERT_TRUE(started.isSuccess()) << started.toString().toStdString();

  const std::vector<NativeDownloadProgress> readings = watch(id);
  ASSERT_FALSE(readings.empty());
  const NativeDownloadProgress& last = readings.back();
  EXPECT_EQ(last.status, QStringLiteral("completed"));
  EXPECT_EQ(last.downloadedBytes, body.size());
  EXPECT_EQ(last.totalBytes, body.size());
  EXPECT_EQ(last.error, std::nullopt);
  // Only the last reading may be terminal. Writing the bound as i + 1 < size avoids the unsigned
  // wrap that size - 1 would have for an empty list.
  for (size_t i = 0; i + 1 < readings.size(); ++i) EXPECT_FALSE(readings[i].isTerminal());
  EXPECT_EQ(server_.requestsFor(QStringLiteral("/video.mp4")).front().header("User-Agent"),
            QByteArray("TestAgent/1.0"));

  // Promotion comes after the completed reading, as an earlier one would move a file that is still
  // being written.
  const core::Result<QString> promoted = awaitTask(workspace.promote(save, QStringLiteral("video.mp4")));
  ASSERT_TRUE(promoted.isSuccess()) << promoted.toString().toStdString();
  EXPECT_EQ(promoted.dataOrThrow(), QDir(save).filePath(QStringLiteral("video (1).mp4")));
  EXPECT_EQ(readBytes(promoted.dataOrThrow()), body);
  EXPECT_EQ(readBytes(QDir(save).filePath(QStringLiteral("video.mp4"))), QByteArray("already here"));

  // Cleanup makes the core forget the transfer, so it has to follow the last use of the id. The
  // failing lookup below shows that it took effect.
  testing::await(source_.cleanupDownload(id));
  const core::Result<NativeDownloadProgress> gone = awaitTask(source_.getProgress(id));
  ASSERT_TRUE(gone.isFailure());
  EXPECT_TRUE(nativeFailureText(gone.exceptionOrNull()).contains(QLatin1String("download not found")));
}

TEST_F(DownloadNativeDataSourceTest, BrowserContextReplaysItsCookieAndHeaders) {
  server_.addBody(QStringLiteral("/page.bin"), "members only");
  const QString id = uniqueId("context");
  const QString output = tempDir().filePath(QStringLiteral("page.bin"));
  // The cookie has its own argument, while the other headers travel as the text of one JSON
  // object.
  ASSERT_TRUE(start(id, server_.url(QStringLiteral("/page.bin")), output, QStringLiteral("session=abc"),
                    QStringLiteral("{\"X-Test\":\"yes\"}"))
                  .isSuccess());
  EXPECT_EQ(watch(id).back().status, QStringLiteral("completed"));
  // Read only after watch() has returned, when the request has certainly reached the server.
  const testing::RecordedRequest request = server_.requestsFor(QStringLiteral("/page.bin")).front();
  EXPECT_EQ(request.header("Cookie"), QByteArray("session=abc"));
  EXPECT_EQ(request.header("X-Test"), QByteArray("yes"));
  EXPECT_EQ(readBytes(output), QByteArray("members only"));
  testing::await(source_.cleanupDownload(id));
}

TEST_F(DownloadNativeDataSourceTest, PausedTransfersKeepPollingUntilResumedAndDone) {
  const QByteArray body = patternBytes(1024 * 1024);
  const QString url = stalledUrl(QStringLiteral("/slow.bin"), body);
  const QString id = uniqueId("pause");
  const QString output = tempDir().filePath(QStringLiteral("slow.bin"));
  ASSERT_TRUE(start(id, url, output).isSuccess());

  bool pauseSent = false;
  bool resumeSent = false;
  const std::vector<NativeDownloadProgress> readings = watch(id, [&](const NativeDownloadProgress& reading) {
    // The server holds after exactly this many of the 1,048,576 bytes, so the transfer is surely
    // unfinished when the pause is sent.
    if (!pauseSent && reading.downloadedBytes >= 200000) {
      // The flag is set before the call, so a reading that arrives while the call is awaited can't
      // send a second pause.
      pauseSent = true;
      EXPECT_TRUE(awaitTask(source_.pauseDownload(id)).isSuccess());
    } else if (pauseSent && !resumeSent && reading.status == QLatin1String("paused")) {
      resumeSent = true;
      EXPECT_TRUE(awaitTask(source_.resumeDownload(id)).isSuccess());
    }
  });
  EXPECT_TRUE(resumeSent) << "a paused reading did not end the stream";
  EXPECT_EQ(readings.back().status, QStringLiteral("completed"));
  // Comparing the whole body shows that no byte was lost or written twice at the point where the
  // transfer resumed.
  EXPECT_EQ(readBytes(output), body);
  testing::await(source_.cleanupDownload(id));
}

TEST_F(DownloadNativeDataSourceTest, CancelledTransfersEndTheStreamCancelled) {
  const QString url = stalledUrl(QStringLiteral("/held.bin"), patternBytes(1024 * 1024));
  const QString id = uniqueId("cancel");
  ASSERT_TRUE(start(id, url, tempDir().filePath(QStringLiteral("held.bin"))).isSuccess());
  bool cancelSent = false;
  const std::vector<NativeDownloadProgress> readings = watch(id, [&](const NativeDownloadProgress& reading) {
    // As with the pause, the held answer guarantees that the cancel meets a running transfer and
    // not one already complete.
    if (!cancelSent && reading.downloadedBytes >= 200000) {
      cancelSent = true;
      EXPECT_TRUE(awaitTask(source_.cancelDownload(id)).isSuccess());
    }
  });
  // The last reading must name the cancel itself. Ending as failed or completed would be wrong
  // here.
  EXPECT_EQ(readings.back().status, QStringLiteral("cancelled"));
  testing::await(source_.cleanupDownload(id));
}

TEST_F(DownloadNativeDataSourceTest, ServerErrorsEndFailedWithTheirReason) {
  server_.setStatus(QStringLiteral("/missing.mp4"), 404);
  const QString id = uniqueId("404");
  // Starting succeeds even though the server will answer 404, since the answer is known only once
  // the transfer runs.
  ASSERT_TRUE(start(id, server_.url(QStringLiteral("/missing.mp4")), tempDir().filePath(QStringLiteral("m.mp4")))
                  .isSuccess());
  const NativeDownloadProgress last = watch(id).back();
  EXPECT_EQ(last.status, QStringLiteral("failed"));
  EXPECT_EQ(last.error, QStringLiteral("HTTP Error 404: Not Found"));
  testing::await(source_.cleanupDownload(id));
}

TEST_F(DownloadNativeDataSourceTest, UnknownTransfersAreReportedAsNotFound) {
  const QString unknown = uniqueId("never-started");
  // The three calls are all made before the loop body runs, and each must fail by itself for an id
  // the core has never seen.
  for (const core::Result<void>& call : {awaitTask(source_.pauseDownload(unknown)),
                                         awaitTask(source_.resumeDownload(unknown)),
                                         awaitTask(source_.cancelDownload(unknown))}) {
    ASSERT_TRUE(call.isFailure());
    EXPECT_TRUE(nativeFailureText(call.exceptionOrNull()).contains(QLatin1String("download not found")))
        << call.toString().toStdString();
  }
  testing::await(source_.cleanupDownload(unknown));  // only logged

  // A watch can't fail as a call does, so the failed lookup is turned into one reading with status
  // failed, 0 bytes and the reason. Then the stream ends, so a caller waiting for its end isn't
  // left hanging.
  const std::vector<NativeDownloadProgress> readings = watch(unknown);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].status, QStringLiteral("failed"));
  EXPECT_EQ(readings[0].downloadedBytes, 0);
  ASSERT_TRUE(readings[0].error.has_value());
  EXPECT_TRUE(readings[0].error->startsWith(QLatin1String("Progress poll error: download not found")))
      << readings[0].error->toStdString();
}

TEST_F(DownloadNativeDataSourceTest, OnlyWebLinksAreTransferred) {
  // A real, readable file, so the file link below could be copied if its scheme were let through.
  const QString secret = tempDir().writeFile(QStringLiteral("secret.txt"), "private");
  // Besides the other schemes, the list has an http link without a host and a text that is no
  // link, so checking for the http prefix alone isn't enough.
  for (const QString& url : {QUrl::fromLocalFile(secret).toString(), QStringLiteral("ftp://127.0.0.1/a.bin"),
                             QStringLiteral("smb://host/share/a.bin"), QStringLiteral("http:///nohost"),
                             QStringLiteral("not a url")}) {
    SCOPED_TRACE(url.toStdString());
    const QString id = uniqueId("scheme");
    const core::Result<void> started = start(id, url, tempDir().filePath(QStringLiteral("copy.txt")));
    ASSERT_TRUE(started.isFailure());
    // The refusal comes from start itself. The core must not have registered the id, or a progress
    // lookup would find it.
    EXPECT_TRUE(awaitTask(source_.getProgress(id)).isFailure()) << "nothing reached the engine";
  }
  EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("copy.txt"))));
}

TEST_F(DownloadNativeDataSourceTest, ACancelledWatchEmitsNothingMore) {
  const QString url = stalledUrl(QStringLiteral("/long.bin"), patternBytes(1024 * 1024));
  const QString id = uniqueId("unwatched");
  ASSERT_TRUE(start(id, url, tempDir().filePath(QStringLiteral("long.bin"))).isSuccess());
  std::unique_ptr<NativeProgressWatch> stream(source_.watchProgress(id));
  int readings = 0;
  bool finished = false;
  QObject::connect(stream.get(), &NativeProgressWatch::progress, [&] { ++readings; });
  QObject::connect(stream.get(), &NativeProgressWatch::finished, [&] { finished = true; });
  // One reading proves that the watch is polling. Without it the silence checked below could come
  // from a watch that never began.
  ASSERT_TRUE(pumpUntil([&] { return readings >= 1; }));
  stream->cancel();
  // Checked without running the event loop in between, so cancel() has to emit finished before it
  // returns.
  EXPECT_TRUE(finished);
  const int seen = readings;
  // Gives a poll that was due or already under way 1.2 s to deliver a late reading.
  testing::pumpEvents(std::chrono::milliseconds(1200));
  EXPECT_EQ(readings, seen);
  // Cancelling the watch stops only the watching. The transfer goes on in the core and needs its
  // own cancel before the cleanup.
  EXPECT_TRUE(awaitTask(source_.cancelDownload(id)).isSuccess());
  testing::await(source_.cleanupDownload(id));
}

}  // namespace
}  // namespace app::engines
