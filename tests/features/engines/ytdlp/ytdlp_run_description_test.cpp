// A download started from the link alone: its yt-dlp run prints the media's description before it
// transfers, the download's checks look at it, and nothing reaches the save folder unless they let
// it; a description that is unreadable or of another link is never trusted to deliver. Real
// yt-dlp and ffmpeg over loopback.

#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"
#include "features/engines/public/ytdlp/ytdlp_run_description.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "ytdlp_run_test_support.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::engines {
namespace {

using namespace std::chrono_literals;
using testing::awaitDone;
using testing::collect;

// Answers each description with a fixed verdict, at once or only once yt-dlp has exited (the
// delivery must then wait for it).
class RecordingGate final : public YtDlpRunDescriptionGate {
 public:
  YtDlpRunVerdict verdict;
  bool answerAfterExit = false;
  // Empty until the callback in runToEnd reports the run's folder. The gate then uses it to
  // recognise the run's processes by their command lines.
  QString workspace;
  QList<downloads::VideoInfo> seen;
  QList<QByteArray> documents;
  // What the save folder held when the description came.
  QString saveFolder;
  QStringList savedAtDescription;

  QCoro::Task<YtDlpRunVerdict> described(downloads::VideoInfo info, QByteArray document) override {
    seen.append(info);
    documents.append(document);
    // Hidden files count too, so a partial file under a dot name would also show up as an early
    // delivery.
    savedAtDescription = QDir(saveFolder).entryList(QDir::Files | QDir::Hidden);
    if (answerAfterExit) {
      // While the workspace is still empty there is no name to look the process up by, so an empty
      // one means wait, not that the tool has exited. The awaited sleep hands control back to the
      // event loop, which must keep running for the run to go on.
      while (workspace.isEmpty() || !testing::processesWith(workspace.toUtf8()).isEmpty()) {
        co_await QCoro::sleepFor(10ms);
      }
    }
    co_return verdict;
  }
};

class YtDlpRunDescriptionTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. A failure is kept as text instead of failing here, and SetUp
  // then skips each test with that text as the reason.
  static void SetUpTestSuite() {
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    if (loaded.isFailure()) bridgeError_ = new QString(loaded.toString());
  }
  static void TearDownTestSuite() {
    delete bridgeError_;
    bridgeError_ = nullptr;
  }

  void SetUp() override {
    if (bridgeError_) GTEST_SKIP() << "native bridge: " << bridgeError_->toStdString();
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips_->folder);
    ASSERT_TRUE(server_->isRunning());
    saveFolder_ = work_.filePath(QStringLiteral("save"));
    QDir().mkpath(saveFolder_);
  }

  void TearDown() override {
    // Order matters: running downloads are interrupted while the engine still exists, and the
    // engine goes before the tool registry because it holds a plain pointer to it. The null checks
    // cover a SetUp that skipped or failed early.
    if (source_) awaitDone(source_->interruptAll());
    source_.reset();
    tools_.reset();
    if (server_) server_->stop();
  }

  // `printed`: the description template the stand-in yt-dlp prints instead of the whole media's
  // (none: the real yt-dlp as it is).
  void startEngine(const std::optional<QByteArray>& printed = std::nullopt) {
    core::BinaryManager::Options options;
    options.dataFolder = work_.filePath(QStringLiteral("appdata"));
    if (printed) {
      const QString real = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
      QFile original(real);
      if (real.isEmpty() || !original.open(QIODevice::ReadOnly) || !original.readLine().startsWith("#!/usr/bin/python3")) {
        GTEST_SKIP() << "the installed yt-dlp is not the Python one the stand-in runs";
      }
      const QString stands = work_.filePath(QStringLiteral("tools"));
      QDir().mkpath(stands);
      for (const QString& tool : {QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")}) {
        QFile::link(QStandardPaths::findExecutable(tool), QDir(stands).filePath(tool));
      }
      QFile script(QDir(stands).filePath(QStringLiteral("yt-dlp")));
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      // The script rewrites one argument and passes the others through. With `printed` as
      // %(title)s, the argument video:%()j becomes video:%(title)s, so yt-dlp still transfers the
      // media but prints just its title. The template lands inside a single-quoted Python string,
      // so it must hold no single quote.
      script.write("#!/usr/bin/python3\nimport sys\nsys.argv = [" + QByteArray("'video:") + *printed +
                   "' if a == 'video:%()j' else a for a in sys.argv]\nfrom yt_dlp import main\nmain()\n");
      script.close();
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      options.systemTools = core::SystemToolSearch{{stands}, false};
      options.pythonCandidates = {};
    }
    // Replacing the registry destroys the previous one, so a test that calls this again must reset
    // source_ first.
    tools_ = std::make_unique<core::BinaryManager>(std::move(options));
    YtDlpDataSource::Options engine;
    engine.binaryManager = tools_.get();
    engine.workspaceRoot = work_.filePath(QStringLiteral("engine"));
    source_ = std::make_unique<YtDlpDataSource>(std::move(engine));
    awaitDone(source_->initialize());
    ASSERT_TRUE(source_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
  }

  // Also points the gate at the save folder, so the gate can list it when the description arrives.
  YtDlpDownloadRequest request(qint64 downloadId, std::shared_ptr<RecordingGate> gate) const {
    YtDlpDownloadRequest request;
    request.url = server_->url(QStringLiteral("/clip.mp4"));
    request.downloadId = downloadId;
    request.saveFolder = saveFolder_;
    request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
    request.socketTimeout = 5;
    request.maxRetries = 0;
    gate->saveFolder = saveFolder_;
    request.describeGate = gate;
    return request;
  }

  std::shared_ptr<testing::RunEvents> runToEnd(const YtDlpDownloadRequest& request, std::shared_ptr<RecordingGate> gate) {
    // The callback shares ownership of the gate, so writing the workspace stays valid for as long
    // as the engine keeps the callback.
    auto events = collect(source_->downloadWithProgress(request, [gate](const QString& folder) { gate->workspace = folder; }));
    // The test's whole folder is the needle, and the workspace lies beneath it. A run that stalls
    // is reported but its events are still returned, possibly none, so callers check last() for
    // null.
    EXPECT_TRUE(testing::runUntilEnded(*events, work_.path().toUtf8())) << "the run did not end";
    return events;
  }

  QStringList savedFiles() const { return QDir(saveFolder_).entryList(QDir::Files | QDir::Hidden); }

  // Null means the bridge loaded. It is static because the suite-wide setup has no fixture object
  // to store it in.
  static inline QString* bridgeError_ = nullptr;
  // Members are destroyed in reverse order, so the folder outlives the server, the registry and
  // the engine that use paths in it.
  testing::TempDir work_;
  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::unique_ptr<core::BinaryManager> tools_;
  std::unique_ptr<YtDlpDataSource> source_;
  QString saveFolder_;
};

TEST_F(YtDlpRunDescriptionTest, TheRunDescribesItsMediaBeforeItTransfersAndDeliversWhatTheChecksLet) {
  startEngine();
  if (::testing::Test::IsSkipped()) return;
  struct Case {
    const char* name;
    YtDlpRunVerdict verdict;
    bool answerAfterExit;
  };
  // Each of the three verdicts is tried both before and after yt-dlp's exit, since the outcome
  // must not depend on which comes first.
  const QList<Case> cases{
      {"accepted at once", YtDlpRunVerdict::goOn(), false},
      {"accepted after yt-dlp's exit", YtDlpRunVerdict::goOn(), true},
      {"a full disk at once", YtDlpRunVerdict::fail({YtDlpErrorType::diskFull, QStringLiteral("No room"), {}}), false},
      {"a full disk after yt-dlp's exit", YtDlpRunVerdict::fail({YtDlpErrorType::diskFull, QStringLiteral("No room"), {}}),
       true},
      {"not wanted", YtDlpRunVerdict::cancel(), false},
      {"not wanted after yt-dlp's exit", YtDlpRunVerdict::cancel(), true},
  };
  qint64 id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted case leaves clip.mp4 behind, which would make the next case's save folder look
    // filled before its description came.
    for (const QString& name : savedFiles()) QFile::remove(QDir(saveFolder_).filePath(name));
    auto gate = std::make_shared<RecordingGate>();
    gate->verdict = c.verdict;
    gate->answerAfterExit = c.answerAfterExit;
    const auto events = runToEnd(request(++id, gate), gate);
    ASSERT_NE(events->last(), nullptr);

    // One description, of this link, before anything was delivered.
    ASSERT_EQ(gate->seen.size(), 1);
    EXPECT_EQ(gate->seen.first().title, QStringLiteral("clip"));
    EXPECT_TRUE(gate->documents.first().contains("\"id\""));
    EXPECT_TRUE(gate->savedAtDescription.isEmpty());
    // A verdict that does not stop the run must end in a complete file of the clip's own size,
    // named by the title and extension template: clip plus mp4 gives clip.mp4.
    if (!c.verdict.stop) {
      const auto* complete = events->lastAs<YtDlpDownloadComplete>();
      ASSERT_NE(complete, nullptr) << testing::describe(*events->last()).toStdString();
      EXPECT_EQ(QFileInfo(complete->outputPath).size(), QFileInfo(clips_->mp4).size());
      EXPECT_EQ(savedFiles(), QStringList{QStringLiteral("clip.mp4")});
      continue;
    }
    // A stopping verdict that carries a failure must surface as that error; one without a failure
    // must end as a cancellation.
    if (c.verdict.failure) {
      const auto* error = events->lastAs<YtDlpDownloadError>();
      ASSERT_NE(error, nullptr) << testing::describe(*events->last()).toStdString();
      EXPECT_EQ(error->error.type, YtDlpErrorType::diskFull);
    } else {
      EXPECT_NE(events->lastAs<YtDlpDownloadCancelled>(), nullptr) << testing::describe(*events->last()).toStdString();
    }
    EXPECT_TRUE(savedFiles().isEmpty()) << savedFiles().join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(gate->workspace)) << "the workspace of a refused run stays";
  }
}

TEST_F(YtDlpRunDescriptionTest, ADescriptionThatIsTruncatedUnreadableOrOfAnotherLinkDeliversNothing) {
  struct Case {
    const char* name;
    QByteArray printed;
  };
  // The first document breaks off inside the original_url string, the second prints the bare
  // title, and the third is valid JSON whose id and link belong to other media.
  const QList<Case> cases{
      {"truncated", R"({"id": "clip", "title": "clip", "original_url": ")"},
      {"not JSON", "%(title)s"},
      {"another link", R"({"id": "other", "title": "Elsewhere", "original_url": "http://127.0.0.1:9/other.mp4"})"},
  };
  qint64 id = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine from the previous case points into the registry that startEngine is about to
    // replace, so it has to go first.
    source_.reset();
    startEngine(c.printed);
    if (::testing::Test::IsSkipped()) return;
    auto gate = std::make_shared<RecordingGate>();
    const auto events = runToEnd(request(++id, gate), gate);
    ASSERT_NE(events->last(), nullptr);
    const auto* error = events->lastAs<YtDlpDownloadError>();
    ASSERT_NE(error, nullptr) << testing::describe(*events->last()).toStdString();
    // The wording is checked so that an unrelated failure, such as a broken transfer, does not
    // pass for a rejected description.
    EXPECT_TRUE(error->error.message.contains(QStringLiteral("description"))) << error->error.message.toStdString();
    // The checks never saw it, and the file the run transferred is not in the save folder.
    EXPECT_TRUE(gate->seen.isEmpty());
    EXPECT_TRUE(savedFiles().isEmpty()) << savedFiles().join(QLatin1Char(',')).toStdString();
  }
}

}  // namespace
}  // namespace app::engines
