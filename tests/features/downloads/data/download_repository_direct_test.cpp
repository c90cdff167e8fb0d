// Starting stored rows through the real native core and daemon, on a real database file, against a
// loopback server.
#include "features/downloads/data/download_repository_impl.h"

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/errors/app_exception.h"
#include "core/files/files_test_helpers.h"
#include "core/network/tool_proxy.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/records/download_failure_text.h"
#include "features/engines/public/native/direct_download_workspace.h"
#include "support/loopback_http_server.h"
#include "support/loopback_proxy.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QRegularExpression>

namespace app::downloads {
namespace {

using database::sqlArgs;
using testing::awaitTask;
using testing::failureOf;
using testing::HttpBehavior;
using testing::HttpStall;
using testing::LoopbackHttpServer;
using testing::messageOf;

using testing::readBytes;
using testing::writeBytes;

// Bytes that differ at every position, so a misplaced range shows.
QByteArray patternBytes(qsizetype size) {
  // The buffer may start uninitialized because the loop writes each byte. The fixed start state
  // makes the content repeatable, so the same size gives the same bytes in every run. The state
  // must not be zero: shifts and xors of zero stay zero, and the whole body would be zero bytes.
  QByteArray bytes(size, Qt::Uninitialized);
  quint32 state = 2463534242u;
  for (qsizetype i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<char>(state & 0xff);
  }
  return bytes;
}

// Wraps a task without a result in one that returns an int, so awaitTask has a value to hand back.
// The inner task is passed as a parameter, not captured, so the coroutine's own frame keeps it
// alive across suspension.
void awaitVoid(QCoro::Task<> task) {
  auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<int> {
    co_await std::move(inner);
    co_return 0;
  };
  awaitTask(wrapped(std::move(task)));
}

class InboxByPath final : public ports::VaultDirectDownloadAdmission {
public:
  QCoro::Task<core::Result<void>> validate(std::optional<QString>, QString) override {
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> validateBound(qint64, QString) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<bool>> hasDirectBinding(qint64) override { co_return core::Result<bool>::success(false); }
  // The folder name must end there or be followed by a slash, in any letter case:
  // "/x/Vault/Inbox/a" matches, "/x/vault/inbox2" does not.
  bool looksLikeInboxPath(const QString& path) const override {
    return path.contains(QRegularExpression(QStringLiteral("/vault/inbox(/|$)"),
                                            QRegularExpression::CaseInsensitiveOption));
  }
};

// Browser requests kept per download, as the browser would leave them.
class KeptRequests final : public ports::BrowserDirectRequestVault {
public:
  // Hands out a copy, so removing the entry later does not affect a caller still using it. An id
  // without an entry gives no value, which is how a spent one-shot request looks. The second
  // argument is ignored.
  QCoro::Task<std::optional<ports::DirectRequestContext>> read(qint64 downloadId, QString) override {
    auto found = contexts.constFind(downloadId);
    if (found == contexts.constEnd()) co_return std::nullopt;
    co_return *found;
  }
  // Removing an id that has no entry does nothing, so repeated removal is harmless.
  QCoro::Task<> remove(qint64 downloadId) override {
    contexts.remove(downloadId);
    co_return;
  }
  // Public so that tests can seed a request before the start and check afterwards that it was used
  // up.
  QHash<qint64, ports::DirectRequestContext> contexts;
};

// Fixture for starts that run the native engine. The repository shares the data source, native
// source, gate and request store with the tests, which can therefore seed or inspect them directly
// while a transfer runs. A test inserts a row, starts it, pumps events until the row's status
// changes, then checks files, columns and the requests the server saw.
class DirectStartTest : public testing::DownloadDataTest {
protected:
  // The base set-up comes first because the save folder and the repository need its temporary
  // directory and data source. The native library is loaded before the download manager is
  // initialized through it, and the repository is built last.
  void SetUp() override {
    DownloadDataTest::SetUp();
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    ASSERT_TRUE(loaded.isSuccess()) << loaded.toString().toStdString();
    const core::Result<void> started = awaitTask(bridge::downloadManagerInit(10));
    // The native manager outlives a single fixture, so a later test in the same process gets a
    // failure saying it is already initialized. That one failure counts as success; any other
    // stops the set-up.
    const bool already = started.isFailure() && started.toString().contains(QLatin1String("already initialized"));
    ASSERT_TRUE(started.isSuccess() || already) << started.toString().toStdString();
    save_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(save_);
    build();
  }

  // Tears down from the user to the used: monitors finish, the repository goes, the daemon service
  // is disposed, and then the base set-up is undone. The wait uses EXPECT, so a monitor that hangs
  // is reported without skipping the rest of the cleanup.
  void TearDown() override {
    // The repository is missing when an assertion stopped SetUp before build() ran.
    if (repository_) {
      EXPECT_TRUE(pumpUntilTrue([&] { return repository_->engineRuns().runningNativeMonitorCount() == 0; }, std::chrono::seconds(30)))
          << "a native monitor was still running";
    }
    repository_.reset();
    // Disposal is a coroutine and has to run to its end before the object is released.
    if (daemon_) awaitVoid(daemon_->dispose());
    daemon_.reset();
    DownloadDataTest::TearDown();
  }

  // Replaces the repository, dropping the old one before the new one is made. The daemon service
  // is created on first need and kept across later builds: build(true) followed by build(false)
  // leaves it alive for TearDown but hidden from the repository, as if the switch were off.
  void build(bool daemonEnabled = false) {
    repository_.reset();
    if (daemonEnabled && !daemon_) {
      daemon_ = std::make_shared<DaemonDownloadOwnershipService>(
          *db_, *native_,
          DaemonDownloadOwnershipService::Timings{std::chrono::milliseconds(200), std::chrono::seconds(10),
                                                  std::chrono::milliseconds(100)});
    }
    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.nativeDataSource = native_;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<InboxByPath>();
    deps.daemonOwnership = daemonEnabled ? daemon_ : nullptr;
    deps.daemonDirectEngineEnabled = daemonEnabled;
    deps.workAdmissionGate = gate_;
    deps.directRequestVault = requests_;
    // The wait between retries finishes at once, so transient failures do not slow the tests by
    // real back-off time.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_unique<DownloadRepositoryImpl>(std::move(deps));
  }

  qint64 nativeRow(const QString& path, const QString& fileName = QStringLiteral("video.mp4"),
                   DownloadStatus status = DownloadStatus::queued,
                   const std::function<void(NewDownloadRow&)>& adjust = {}) {
    return insertRow(status, path.contains(QLatin1String("://")) ? path : server_.url(path), [&](NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("native");
      row.filename = fileName;
      row.savePath = save_;
      // Runs last, so a test can override the method, name or folder set just above. The check is
      // needed because calling an empty std::function throws.
      if (adjust) adjust(row);
    });
  }

  // Returns when startDownload has finished, which is not the end of the transfer; success here
  // says only that the start was accepted or had nothing to do.
  core::Result<void> start(qint64 id, DownloadRepository::StartDownloadOptions options = {}) {
    return awaitTask(repository_->startDownload(id, std::move(options)));
  }

  // Watches the stored column, not the repository's memory. A row that settles in another status
  // keeps this waiting until the limit and then gives false.
  bool waitForStatus(qint64 id, const QString& status, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return pumpUntilTrue([&] { return column(id, QStringLiteral("status")) == status; }, limit);
  }

  // Status text alone does not show that the monitor behind a transfer has ended, so tests wait on
  // this before looking at what it leaves on disk or in the gate.
  bool waitForMonitors() {
    return pumpUntilTrue([&] { return repository_->engineRuns().runningNativeMonitorCount() == 0; }, std::chrono::seconds(30));
  }

  // Registers the body as the path's ordinary answer and also queues one answer with a 20-second
  // stall. The stall gives a test time to act while the transfer is under way, and later requests
  // can still be served from the ordinary answer.
  QString stalledUrl(const QString& path, const QByteArray& body) {
    server_.addBody(path, body);
    HttpBehavior held;
    held.body = body;
    held.stall = HttpStall{200000, std::chrono::seconds(20)};
    server_.queueBehavior(path, held);
    return server_.url(path);
  }

  // Computed from the URL and file name columns as they stand at the moment of the call; the
  // engine is not asked.
  QString transferIdOf(qint64 id) {
    return engines::DownloadNativeDataSource::generateNativeId(column(id, QStringLiteral("url")),
                                                      column(id, QStringLiteral("filename")));
  }

  // The workspace names begin with a dot, so on Unix-like systems they are listed only with the
  // Hidden flag.
  QStringList workspaces() const {
    return QDir(save_).entryList({QStringLiteral(".tarnu-direct-*")}, QDir::Dirs | QDir::Hidden);
  }

  // Members are destroyed in reverse order, so the repository goes before the gate, request store,
  // native source and server even when TearDown did not release it.
  LoopbackHttpServer server_;
  QString save_;
  std::shared_ptr<engines::DownloadNativeDataSource> native_ = std::make_shared<engines::DownloadNativeDataSource>();
  std::shared_ptr<DaemonDownloadOwnershipService> daemon_;
  std::shared_ptr<core::ProcessWorkAdmissionGate> gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
  std::shared_ptr<KeptRequests> requests_ = std::make_shared<KeptRequests>();
  std::unique_ptr<DownloadRepositoryImpl> repository_;
};

TEST_F(DirectStartTest, TransfersAndPromotesBesideAnExistingFileWithoutReplacingIt) {
  // 3145735 bytes: a few megabytes plus 7, so the length is not a multiple of any even block size
  // and a cut or padded last block would show.
  const QByteArray body = patternBytes(3 * 1024 * 1024 + 7);
  server_.addBody(QStringLiteral("/video.mp4"), body);
  // Takes the target name before the start, which forces the finished file to find another one.
  writeBytes(QDir(save_).filePath(QStringLiteral("video.mp4")), "older file");
  const qint64 id = nativeRow(QStringLiteral("/video.mp4"));

  const core::Result<void> started = start(id);
  ASSERT_TRUE(started.isSuccess()) << failureOf(started);
  ASSERT_TRUE(waitForStatus(id, QStringLiteral("completed"))) << column(id, QStringLiteral("error_message")).toStdString();
  ASSERT_TRUE(waitForMonitors());

  // The row has to follow the file to its new name, or it would point at the older file that
  // happens to carry the requested one.
  EXPECT_EQ(column(id, QStringLiteral("filename")), QStringLiteral("video (1).mp4"));
  EXPECT_EQ(QDir(column(id, QStringLiteral("save_path"))).absolutePath(), QDir(save_).absolutePath());
  EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("video (1).mp4"))), body);
  EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("video.mp4"))), QByteArray("older file"));
  EXPECT_EQ(column(id, QStringLiteral("downloaded_bytes")), QString::number(body.size()));
  EXPECT_EQ(column(id, QStringLiteral("total_bytes")), QString::number(body.size()));
  // The row must no longer point at a workspace once the file is in place; the check after it
  // confirms that no such folder is left either.
  EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), QStringLiteral("null"));
  EXPECT_TRUE(workspaces().isEmpty()) << workspaces().join(QLatin1Char(',')).toStdString();
  // The engine forgot the transfer once it was settled.
  const QString transferId = transferIdOf(id);
  EXPECT_TRUE(awaitTask(native_->getProgress(transferId)).isFailure());
  // A fresh row has nothing to resume, so its first request must ask for the whole file.
  EXPECT_EQ(server_.requestsFor(QStringLiteral("/video.mp4")).front().header("Range"), QByteArray());
}

// A row with bytes on record resumes from the workspace's partial file; without that file it
// starts over in the same workspace.
// A transfer given no proxy of its own goes the way of the app's other clients: through the app
// proxy once it answered.
TEST_F(DirectStartTest, WithoutAProxyOfItsOwnATransferTakesTheAppsRoute) {
  // The proxy settings are static and shared by the whole process. Clearing them and replacing the
  // environment and system readers with empty ones keeps the machine's own proxy configuration out
  // of the result.
  core::ToolProxy::resetForTesting();
  core::ToolProxy::setEnvironment([] { return core::ProxyEnvironment(); });
  core::ToolProxy::setSystemReader([]() -> QCoro::Task<core::SystemProxySettings> { co_return core::SystemProxySettings(); });
  testing::LoopbackProxy proxy;
  core::ToolProxy::useAppProxy(proxy.url());
  const QByteArray body = patternBytes(256 * 1024 + 3);
  server_.addBody(QStringLiteral("/routed.mp4"), body);
  // The origin stands for a remote host: named so that it is not loopback.
  const QString remote = QStringLiteral("http://origin.invalid:%1/routed.mp4").arg(server_.port());
  // The .invalid domain is reserved and does not resolve, so a direct connection cannot succeed:
  // completing at all already means the transfer went through the proxy.
  const qint64 id = nativeRow(remote, QStringLiteral("routed.mp4"));

  const core::Result<void> started = start(id);
  // Kept in a variable instead of asserted, because a failing ASSERT would leave the test before
  // the shared proxy settings are restored, and later tests would inherit them.
  const bool completed = started.isSuccess() && waitForStatus(id, QStringLiteral("completed"));
  EXPECT_TRUE(waitForMonitors());
  core::ToolProxy::resetForTesting();
  core::ToolProxy::setEnvironment({});
  core::ToolProxy::setSystemReader({});
  ASSERT_TRUE(started.isSuccess()) << failureOf(started);
  ASSERT_TRUE(completed) << column(id, QStringLiteral("error_message")).toStdString();
  EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("routed.mp4"))), body);
  EXPECT_TRUE(proxy.requestLines().join(u'\n').contains(QStringLiteral("GET ") + remote))
      << proxy.requestLines().join(u'\n').toStdString();
}

TEST_F(DirectStartTest, ResumesFromTheRecordedWorkspaceOrStartsOverWhenThePartialIsGone) {
  const QByteArray body = patternBytes(600000);
  struct Case {
    const char* name;
    bool keepPartial;
    QByteArray expectedRange;
  };
  // With 1000 bytes on disk the next one needed is at offset 1000, hence "bytes=1000-"; with no
  // partial file there must be no Range header at all.
  const Case cases[] = {{"partial kept", true, "bytes=1000-"}, {"partial gone", false, ""}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = QStringLiteral("/resume%1.bin").arg(++n);
    server_.addBody(path, body);
    const QString fileName = QStringLiteral("resume%1.bin").arg(n);
    // Opens the workspace by hand, as an interrupted run would have left it. Its directory is then
    // written to the row, which is where the start takes it from.
    const auto opened =
        awaitTask(engines::DirectDownloadWorkspace::open(false, 100 + n, fileName, std::nullopt, save_));
    ASSERT_TRUE(opened.isSuccess()) << failureOf(opened);
    const engines::DirectDownloadWorkspace workspace = opened.dataOrThrow();
    // The first 1000 bytes of the very body the server offers, so appending the remaining 599000
    // gives the exact file.
    if (c.keepPartial) writeBytes(workspace.transferFile, body.left(1000));
    const qint64 id = nativeRow(path, fileName, DownloadStatus::paused);
    // Both cases record 1000 downloaded bytes. The row is thus the same, and only the presence of
    // the file decides whether a range is requested.
    exec(QStringLiteral("UPDATE downloads SET downloaded_bytes = 1000, temp_dir_path = ?1 WHERE id = ?2"),
         sqlArgs(workspace.directory, id));

    const core::Result<void> started = start(id);
    ASSERT_TRUE(started.isSuccess()) << failureOf(started);
    ASSERT_TRUE(waitForStatus(id, QStringLiteral("completed")));
    ASSERT_TRUE(waitForMonitors());
    // Comparing the full content catches a range written at the wrong offset as well as a
    // beginning that was stored twice.
    EXPECT_EQ(readBytes(QDir(save_).filePath(fileName)), body);
    const auto requests = server_.requestsFor(path);
    // A single request also rules out a first attempt that was dropped and repeated in full.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.front().header("Range"), c.expectedRange);
    EXPECT_FALSE(QFileInfo::exists(workspace.directory));
  }
}

// Once the row says downloading, a start that cannot run the engine ends failed, never stuck.
TEST_F(DirectStartTest, AStartThatCannotRunFailsTheRowAndLeavesNothingOutsideTheSaveFolder) {
  struct Case {
    const char* name;
    QString url;
    QString fileName;
  };
  // The server would answer this path properly, so the name cases can fail only because of the
  // file name.
  server_.addBody(QStringLiteral("/ok.bin"), "bytes");
  const Case cases[] = {
      {"parent folder in the name", server_.url(QStringLiteral("/ok.bin")), QStringLiteral("../escape.bin")},
      {"folder in the name", server_.url(QStringLiteral("/ok.bin")), QStringLiteral("sub/escape.bin")},
      {"hidden name", server_.url(QStringLiteral("/ok.bin")), QStringLiteral(".hidden")},
      {"file scheme", QStringLiteral("file:///etc/hostname"), QStringLiteral("host.txt")},
      {"ftp scheme", QStringLiteral("ftp://127.0.0.1/file.bin"), QStringLiteral("file.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows go straight into the database, so it is the start itself that has to refuse these
    // names and schemes.
    const qint64 id = nativeRow(c.url, c.fileName);
    const core::Result<void> started = start(id);
    EXPECT_TRUE(started.isFailure());
    EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed"));
    EXPECT_FALSE(column(id, QStringLiteral("error_message")).isEmpty());
  }
  // "../escape.bin" seen from the save folder would land in the temporary directory one level up,
  // which is why that place is checked.
  EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("escape.bin"))));
  EXPECT_FALSE(QFileInfo::exists(QDir(save_).filePath(QStringLiteral("host.txt"))));
  // The refusal has to come before any network traffic, not after a download that is then thrown
  // away.
  EXPECT_EQ(server_.requestCount(QStringLiteral("/ok.bin")), 0);
}

TEST_F(DirectStartTest, EngineOutcomesReachTheRow) {
  // A server error: the engine's reason is stored.
  server_.setStatus(QStringLiteral("/missing.bin"), 404);
  const qint64 missing = nativeRow(QStringLiteral("/missing.bin"), QStringLiteral("missing.bin"));
  // The start succeeds although the file does not exist: the server's answer arrives later and
  // reaches the row through the monitor.
  ASSERT_TRUE(start(missing).isSuccess());
  ASSERT_TRUE(waitForStatus(missing, QStringLiteral("failed")));
  EXPECT_TRUE(column(missing, QStringLiteral("error_message")).contains(QLatin1String("404")))
      << column(missing, QStringLiteral("error_message")).toStdString();

  // An empty answer is the server's, said as such: neither a processing failure nor a missing folder.
  server_.addBody(QStringLiteral("/empty.bin"), QByteArray());
  const qint64 empty = nativeRow(QStringLiteral("/empty.bin"), QStringLiteral("empty.bin"));
  ASSERT_TRUE(start(empty).isSuccess());
  ASSERT_TRUE(waitForStatus(empty, QStringLiteral("failed")));
  const QString stored = column(empty, QStringLiteral("error_message"));
  // Stored as a kind, a colon and the text. The title shown to the user, checked next, drops the
  // "serverError:" part.
  EXPECT_EQ(stored, QStringLiteral("serverError:The server sent an empty file"));
  EXPECT_EQ(DownloadFailureText::of(stored).title, QStringLiteral("The server sent an empty file"));
  EXPECT_FALSE(QFileInfo::exists(QDir(save_).filePath(QStringLiteral("empty.bin"))));

  // Cancelled inside the engine: the row follows.
  const QString url = stalledUrl(QStringLiteral("/held.bin"), patternBytes(1024 * 1024));
  // The stalled URL is already complete, so nativeRow stores it unchanged.
  const qint64 held = nativeRow(url, QStringLiteral("held.bin"));
  ASSERT_TRUE(start(held).isSuccess());
  // The first reading is written at once, well before the held answer goes on.
  ASSERT_TRUE(pumpUntilTrue([&] { return column(held, QStringLiteral("total_bytes")) == QLatin1String("1048576"); }));
  // Goes to the engine directly, past the repository, so the row can become cancelled only if the
  // monitor notices the engine's state and writes it.
  ASSERT_TRUE(awaitTask(native_->cancelDownload(transferIdOf(held))).isSuccess());
  ASSERT_TRUE(waitForStatus(held, QStringLiteral("cancelled")));
}

TEST_F(DirectStartTest, RoutesByMethodAndSkipsRowsThatAreNoLongerStartable) {
  server_.addBody(QStringLiteral("/a.bin"), "abc");
  struct Case {
    const char* method;
    DownloadStatus status;
    QString expectedFailure;  // empty: success
    QString expectedStatus;
  };
  // Three outcomes are covered: refused with the row left queued because another path may still
  // handle it or the request is gone, refused with the row marked failed because no engine knows
  // the method, and accepted without doing anything because the row has already ended.
  const Case cases[] = {
      {"ytdlp", DownloadStatus::queued, QStringLiteral("yt-dlp downloads are handled by usecase, not repository"),
       QStringLiteral("queued")},
      {"ytdlp_subtitle", DownloadStatus::queued,
       QStringLiteral("yt-dlp downloads are handled by usecase, not repository"), QStringLiteral("queued")},
      {"torrent", DownloadStatus::queued, QStringLiteral("Unsupported download method: torrent"),
       QStringLiteral("failed")},
      {"native_post_once", DownloadStatus::queued,
       QStringLiteral("The one-shot browser POST request is no longer available."), QStringLiteral("queued")},
      {"native", DownloadStatus::completed, QString(), QStringLiteral("completed")},
      {"native", DownloadStatus::failed, QString(), QStringLiteral("failed")},
      {"native", DownloadStatus::cancelled, QString(), QStringLiteral("cancelled")},
  };
  for (const Case& c : cases) {
    // The trace names method and status together, since "native" appears three times and the
    // method alone would not identify the case.
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(static_cast<int>(c.status)));
    const qint64 id = nativeRow(QStringLiteral("/a.bin"), QStringLiteral("a.bin"), c.status,
                                [&](NewDownloadRow& row) { row.downloadMethod = QString::fromLatin1(c.method); });
    const core::Result<void> started = start(id);
    if (c.expectedFailure.isEmpty()) {
      EXPECT_TRUE(started.isSuccess()) << failureOf(started);
    } else {
      EXPECT_EQ(messageOf(started), c.expectedFailure);
    }
    EXPECT_EQ(column(id, QStringLiteral("status")), c.expectedStatus);
    // Restricted to rows that this start marked as failed. The native row that was inserted as
    // failed gets no new message. Only the end of the text is compared, so the failure kind in
    // front of the colon is left open.
    if (c.expectedStatus == QLatin1String("failed") && !c.expectedFailure.isEmpty()) {
      EXPECT_TRUE(column(id, QStringLiteral("error_message")).endsWith(QLatin1Char(':') + c.expectedFailure))
          << column(id, QStringLiteral("error_message")).toStdString();
    }
  }
  // None of the cases may contact the server, including those whose start reports success.
  EXPECT_EQ(server_.requestCount(QStringLiteral("/a.bin")), 0);
  EXPECT_EQ(messageOf(awaitTask(repository_->startDownload(999))), QStringLiteral("Download not found"));
}

TEST_F(DirectStartTest, AOneShotPostIsReplayedOnceAndThenIsGone) {
  server_.addBody(QStringLiteral("/form"), "answer to the form");
  const qint64 id = nativeRow(QStringLiteral("/form"), QStringLiteral("answer.html"), DownloadStatus::queued,
                              [](NewDownloadRow& row) { row.downloadMethod = QStringLiteral("native_post_once"); });
  // The request body is kept as Base64 text, and the server must receive the decoded form,
  // a=1&b=2, as checked below.
  requests_->contexts.insert(id, ports::DirectRequestContext{QStringLiteral("POST"),
                                                             QString::fromLatin1(QByteArray("a=1&b=2").toBase64())});
  const core::Result<void> started = start(id);
  ASSERT_TRUE(started.isSuccess()) << failureOf(started);
  ASSERT_TRUE(waitForStatus(id, QStringLiteral("completed")));
  ASSERT_TRUE(waitForMonitors());
  const auto sent = server_.requestsFor(QStringLiteral("/form"));
  // A form sent twice could act twice on the server, so the count matters here as much as the
  // content.
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent.front().method, QByteArray("POST"));
  EXPECT_EQ(sent.front().body, QByteArray("a=1&b=2"));
  EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("answer.html"))), QByteArray("answer to the form"));
  // The request is gone from the store after use, which is what makes the second start below fail
  // even with the row set back to queued.
  EXPECT_TRUE(requests_->contexts.isEmpty());

  // Whatever the row's state, the request is not sent twice.
  exec(QStringLiteral("UPDATE downloads SET status = 'queued' WHERE id = ?1"), sqlArgs(id));
  EXPECT_EQ(messageOf(start(id)), QStringLiteral("The one-shot browser POST request is no longer available."));
  EXPECT_EQ(server_.requestCount(QStringLiteral("/form")), 1);
}

// A one-shot POST cannot be paused for an install: its transfer counts as running work until it
// ends, so an install waits for it and hears when it has settled. A plain transfer's start lease
// covers the start only.
TEST_F(DirectStartTest, AOneShotPostCountsAsRunningWorkUntilItsTransferEnds) {
  bool settled = false;
  QObject::connect(gate_.get(), &core::ProcessWorkAdmissionGate::workSettled, [&settled] { settled = true; });
  const QString url = stalledUrl(QStringLiteral("/held-form"), patternBytes(1024 * 1024));
  const qint64 id = nativeRow(url, QStringLiteral("held-answer.html"), DownloadStatus::queued,
                              [](NewDownloadRow& row) { row.downloadMethod = QStringLiteral("native_post_once"); });
  requests_->contexts.insert(id, ports::DirectRequestContext{QStringLiteral("POST"),
                                                             QString::fromLatin1(QByteArray("a=1").toBase64())});
  const core::Result<void> started = start(id);
  ASSERT_TRUE(started.isSuccess()) << failureOf(started);
  ASSERT_TRUE(pumpUntilTrue([&] { return column(id, QStringLiteral("total_bytes")) == QLatin1String("1048576"); }));
  // The start has already returned, so the remaining unit of work can only belong to the transfer
  // itself.
  EXPECT_EQ(gate_->runningWorkCount(), 1);
  EXPECT_EQ(gate_->tryAcquireInstall(), nullptr) << "an install was let in while the POST ran";

  // Cleared just before the cancel, so a signal from an earlier moment cannot pass for the end of
  // the POST.
  settled = false;
  ASSERT_TRUE(awaitTask(native_->cancelDownload(transferIdOf(id))).isSuccess());
  ASSERT_TRUE(waitForStatus(id, QStringLiteral("cancelled")));
  ASSERT_TRUE(waitForMonitors());
  // The signal is awaited separately, because the row's status and the monitor count do not prove
  // that listeners of the gate were told.
  ASSERT_TRUE(pumpUntilTrue([&] { return settled; })) << "the POST's end was not told";
  EXPECT_EQ(gate_->runningWorkCount(), 0);
  // Held in a variable so that the lease lives until the end of the test; this time it must be
  // granted, as no work is left.
  const core::ProcessAdmissionLeasePtr install = gate_->tryAcquireInstall();
  EXPECT_NE(install, nullptr);
}

TEST_F(DirectStartTest, AGateHeldForAnUpdateRefusesTheStartWithoutTouchingTheRow) {
  server_.addBody(QStringLiteral("/b.bin"), "abc");
  const qint64 id = nativeRow(QStringLiteral("/b.bin"), QStringLiteral("b.bin"));
  gate_->setUpdateRequired(true);
  const core::Result<void> started = start(id);
  ASSERT_TRUE(started.isFailure());
  // Callers need to tell this refusal from a real failure, so the kind of the exception is checked
  // and not merely that one exists.
  EXPECT_TRUE(core::isHeldForUpdate(started.exceptionOrNull()));
  // The row stays queued with nothing lost, which lets the very same row start normally once the
  // gate opens.
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("queued"));
  gate_->setUpdateRequired(false);
  ASSERT_TRUE(start(id).isSuccess());
  ASSERT_TRUE(waitForStatus(id, QStringLiteral("completed")));
  // The lease covered the start only.
  EXPECT_EQ(gate_->runningWorkCount(), 0);
}

TEST_F(DirectStartTest, OwnershipRecordsDecideTheDaemonRoute) {
  EXPECT_TRUE(awaitTask(repository_->getDaemonOwnedDownloadIds()).dataOrThrow().isEmpty());
  // Three ownership states are set up: prepared only, confirmed with a job, and prepared for a row
  // whose folder lies in the vault inbox.
  const qint64 pending = nativeRow(QStringLiteral("/p.bin"), QStringLiteral("p.bin"));
  const qint64 owned = nativeRow(QStringLiteral("/o.bin"), QStringLiteral("o.bin"));
  const qint64 inbox = nativeRow(QStringLiteral("/v.bin"), QStringLiteral("v.bin"), DownloadStatus::queued,
                                 [&](NewDownloadRow& row) { row.savePath = tempDir().filePath(QStringLiteral("vault/inbox")); });
  ASSERT_TRUE(awaitTask(source_->links().prepareDaemonOwnership(QStringLiteral("vrx-create-p"), pending)).isSuccess());
  ASSERT_TRUE(awaitTask(source_->links().prepareDaemonOwnership(QStringLiteral("vrx-create-o"), owned)).isSuccess());
  // Confirming also returns a flag, and it must be true; otherwise this row would be no different
  // from the merely prepared one.
  ASSERT_TRUE(awaitTask(source_->links().confirmDaemonOwnership(QStringLiteral("vrx-create-o"), QStringLiteral("job-o"), 1))
                  .dataOrThrow());
  ASSERT_TRUE(awaitTask(source_->links().prepareDaemonOwnership(QStringLiteral("vrx-create-v"), inbox)).isSuccess());

  // A prepared record is enough to count as owned, even though no job has been confirmed. An id
  // without any record is simply not owned, which is no error.
  EXPECT_TRUE(awaitTask(repository_->isDaemonOwned(pending)).dataOrThrow());
  EXPECT_FALSE(awaitTask(repository_->isDaemonOwned(999)).dataOrThrow());
  EXPECT_EQ(awaitTask(repository_->getDaemonOwnedDownloadIds()).dataOrThrow(), (QSet<qint64>{pending, owned, inbox}));

  // The switch is off: no ownership service.
  EXPECT_EQ(messageOf(start(pending)), QStringLiteral("ZU Davodizu Ravariv service is unavailable"));
  // A confirmed job needs nothing from the start, so this succeeds without the service, whereas
  // the prepared row above needs it and is refused.
  EXPECT_TRUE(start(owned).isSuccess());
  // The service is missing here as well, yet the vault message is given: the folder check takes
  // precedence.
  EXPECT_EQ(messageOf(start(inbox)), QStringLiteral("Vault downloads cannot be started by the daemon."));
  for (qint64 id : {pending, owned, inbox}) EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("queued"));
  // No owned row may fall back to a native transfer, or the same file could be fetched by two
  // engines.
  EXPECT_EQ(server_.requests().size(), 0);
}

// With the daemon switched on only a plain http(s) row without limits or browser state goes to
// the daemon; everything else runs as a native transfer.
TEST_F(DirectStartTest, OnlyPlainRowsAreClaimedByTheDaemon) {
  // Replaces the repository made in SetUp, which had the daemon switched off.
  build(true);
  const QByteArray body = patternBytes(100000);
  struct Case {
    const char* name;
    std::function<void(NewDownloadRow&)> adjust;
    DownloadRepository::StartDownloadOptions options;
    bool daemon;
  };
  // Each case after the first changes a single thing, so a wrong route points to its cause. The
  // limit and the proxy are start options; the others alter the row, and those that edit the URL
  // work on the full address nativeRow has already put together.
  const Case cases[] = {
      {"plain", {}, {}, true},
      {"speed limit", {}, {std::nullopt, std::nullopt, 50000000, std::nullopt}, false},
      {"proxy", {}, {std::nullopt, std::nullopt, std::nullopt, QStringLiteral("http://127.0.0.1:1")}, false},
      {"browser intent", [](NewDownloadRow& r) { r.browserIntentId = QStringLiteral("intent_0123456789abcdef01234567"); },
       {}, false},
      {"section", [](NewDownloadRow& r) { r.sectionStartMs = 1000; }, {}, false},
      {"fragment", [](NewDownloadRow& r) { r.url += QStringLiteral("#frag"); }, {}, false},
      {"user information",
       [](NewDownloadRow& r) { r.url.replace(QStringLiteral("http://"), QStringLiteral("http://user:pw@")); }, {},
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = QStringLiteral("/d%1.bin").arg(++n);
    server_.addBody(path, body);
    const qint64 id = nativeRow(path, QStringLiteral("d%1.bin").arg(n), DownloadStatus::queued, c.adjust);
    // Only the plain row gets a priority, which shows that a priority other than 0 does not keep a
    // row from the daemon.
    if (n == 1) exec(QStringLiteral("UPDATE downloads SET priority = 1 WHERE id = ?1"), sqlArgs(id));
    const core::Result<void> started = start(id, c.options);
    ASSERT_TRUE(started.isSuccess()) << failureOf(started);
    EXPECT_EQ(awaitTask(repository_->isDaemonOwned(id)).dataOrThrow(), c.daemon);
    // Only the route matters for these, so the test waits for the monitor to end and does not ask
    // how the transfer went; the proxy case, for one, names a port where nothing is expected to
    // answer.
    if (!c.daemon) {
      ASSERT_TRUE(waitForMonitors());
      continue;
    }
    const auto link = awaitTask(source_->links().getDaemonOwnership(id)).dataOrThrow();
    ASSERT_TRUE(link.has_value());
    // The command id is the prefix followed by a version 4 UUID in lower case: the third group
    // starts with 4 and the fourth with 8, 9, a or b.
    EXPECT_TRUE(link->commandId.contains(QRegularExpression(
        QStringLiteral("^vrx-create-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))))
        << link->commandId.toStdString();
    // A job id shows that the claim went beyond the prepared stage and was taken up by the daemon.
    EXPECT_TRUE(link->engineJobId.has_value());
    ASSERT_TRUE(waitForStatus(id, QStringLiteral("completed")));
    // The name is fixed because only the first case reaches this point.
    EXPECT_EQ(readBytes(QDir(save_).filePath(QStringLiteral("d1.bin"))), body);
    // Already owned: a second start leaves the job alone.
    EXPECT_TRUE(start(id).isSuccess());
  }
}

// A row the daemon owns is paused, resumed, cancelled and deleted through the daemon's job.
TEST_F(DirectStartTest, DaemonOwnedRowsArePausedResumedCancelledAndDeletedThroughTheDaemon) {
  build(true);
  const QByteArray body = patternBytes(400000);
  // Starts a daemon transfer that is still under way when the helper returns. It uses EXPECT
  // because ASSERT returns without a value, which a lambda returning an id does not allow. The
  // file name is the path without its leading slash.
  const auto stalled = [&](const QString& path) {
    server_.addBody(path, body);
    testing::HttpBehavior held;
    held.body = body;
    held.stall = testing::HttpStall{100000, std::chrono::seconds(20)};
    server_.queueBehavior(path, held);
    const qint64 id = nativeRow(path, path.mid(1));
    const core::Result<void> started = start(id);
    EXPECT_TRUE(started.isSuccess()) << failureOf(started);
    EXPECT_TRUE(awaitTask(repository_->isDaemonOwned(id)).dataOrThrow());
    return id;
  };
  const qint64 id = stalled(QStringLiteral("/owned.bin"));
  const core::Result<void> paused = awaitTask(repository_->lifecycle()->pauseDownload(id));
  ASSERT_TRUE(paused.isSuccess()) << failureOf(paused);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("paused"));
  const core::Result<void> resumed = awaitTask(repository_->lifecycle()->resumeDownload(id));
  ASSERT_TRUE(resumed.isSuccess()) << failureOf(resumed);
  // Resuming puts the row back to queued, not to downloading; the call hands the job back without
  // waiting for data to flow.
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("queued"));
  const core::Result<void> cancelled = awaitTask(repository_->lifecycle()->cancelDownload(id));
  ASSERT_TRUE(cancelled.isSuccess()) << failureOf(cancelled);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("cancelled"));
  // Pause, resume and cancel must each give back what they took from the gate, or a later install
  // would be blocked by work that no longer exists.
  EXPECT_EQ(gate_->runningWorkCount(), 0);

  // Deleting a running daemon-owned row lets go of its job first; the row and its record go.
  const qint64 deleted = stalled(QStringLiteral("/deleted.bin"));
  const core::Result<void> removed = awaitTask(repository_->lifecycle()->deleteDownload(deleted, true));
  ASSERT_TRUE(removed.isSuccess()) << failureOf(removed);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads WHERE id = ?1"), sqlArgs(deleted)), 0);
  // With the ownership record gone too, the id reads as not owned, the same as one that was never
  // claimed.
  EXPECT_FALSE(awaitTask(repository_->isDaemonOwned(deleted)).dataOrThrow());

  // Without the daemon service every operation on an owned row is refused, the row untouched.
  const qint64 orphan = nativeRow(QStringLiteral("/orphan.bin"), QStringLiteral("orphan.bin"), DownloadStatus::downloading);
  ASSERT_TRUE(awaitTask(source_->links().prepareDaemonOwnership(QStringLiteral("vrx-create-orphan"), orphan)).isSuccess());
  // The record stays in the database while the new repository has no daemon service, so ownership
  // is known but cannot be acted on.
  build(false);
  const QString unavailable = QStringLiteral("ZU Davodizu Ravariv service is unavailable");
  EXPECT_EQ(messageOf(awaitTask(repository_->lifecycle()->pauseDownload(orphan))), unavailable);
  EXPECT_EQ(messageOf(awaitTask(repository_->lifecycle()->resumeDownload(orphan))), unavailable);
  EXPECT_EQ(messageOf(awaitTask(repository_->lifecycle()->deleteDownload(orphan))), unavailable);
  EXPECT_EQ(column(orphan, QStringLiteral("status")), QStringLiteral("downloading"));
  EXPECT_EQ(messageOf(awaitTask(repository_->lifecycle()->cancelDownload(orphan))), unavailable);
  // Confirms that the refused deletion really left the row in place and did not remove it before
  // reporting the failure.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads WHERE id = ?1"), sqlArgs(orphan)), 1);
}

}  // namespace
}  // namespace app::downloads
