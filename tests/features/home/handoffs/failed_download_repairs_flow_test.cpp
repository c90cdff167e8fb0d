// A download that fails for want of a JavaScript runtime, over the container's home screen: a
// stand-in yt-dlp analyses with the real one and fails every download with yt-dlp's words for
// that case; the system's Node.js is watched by a wrapper that notes each run. The failure gets
// one runtime check and one message, once per change into failed.

#include "features/home/handoffs/home_container_fixture.h"

#include "core/tools/binary_manager.h"
#include "core/tools/system_tools.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_error_code.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>

namespace app::home {
namespace {

// Executable bash text; `log` gets one line of arguments per run.
bool writeScript(const QString& path, const QByteArray& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  file.write(text);
  file.close();
  return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList loggedRuns(const QString& log) {
  QFile file(log);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class FailedDownloadRepairsFlowTest : public HomeContainerTest {
 protected:
  void SetUp() override {
    tools_ = std::make_unique<app::testing::TempDir>();
    const QString folder = tools_->path();
    ytDlpLog_ = tools_->filePath(QStringLiteral("yt-dlp.log"));
    nodeLog_ = tools_->filePath(QStringLiteral("node.log"));
    // The analysis, the version and the help go to the real yt-dlp; a download fails as yt-dlp
    // does when it cannot solve the site's JavaScript challenge.
    ASSERT_TRUE(writeScript(tools_->filePath(QStringLiteral("yt-dlp")),
                            "#!/bin/bash\n"
                            "echo \"$*\" >> '" + ytDlpLog_.toUtf8() + "'\n"
                            "for a in \"$@\"; do case \"$a\" in\n"
                            "  --dump-single-json|--dump-json|-J|--version|--help|--list-extractors) exec /usr/bin/yt-dlp \"$@\";;\n"
                            "esac; done\n"
                            "echo 'WARNING: [youtube] No supported JavaScript runtime could be found. YouTube extraction "
                            "without a JS runtime has been deprecated, and some formats may be missing.' >&2\n"
                            "echo 'ERROR: [youtube] AbCdEf12345: n challenge solving failed: Some formats may be missing. "
                            "Ensure you have a supported JavaScript runtime and challenge solver script distribution "
                            "installed.' >&2\n"
                            "exit 1\n"));
    ASSERT_TRUE(writeScript(tools_->filePath(QStringLiteral("node")),
                            "#!/bin/bash\necho \"$*\" >> '" + nodeLog_.toUtf8() + "'\nexec /usr/bin/node \"$@\"\n"));
    adjustOverrides = [this, folder](core::AppContainer::Overrides& overrides) {
      core::BinaryManager::Options options;
      options.dataFolder = tempDir().filePath(QStringLiteral("data"));
      options.systemTools.folders = {folder, QStringLiteral("/usr/bin")};
      options.systemTools.usePath = false;
      overrides.binaryManager = std::make_shared<core::BinaryManager>(std::move(options));
    };
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) GTEST_SKIP() << "Node.js is not installed";
    HomeContainerTest::SetUp();
  }

  std::unique_ptr<app::testing::TempDir> tools_;
  QString ytDlpLog_;
  QString nodeLog_;
};

TEST_F(FailedDownloadRepairsFlowTest, AMissingRuntimeGetsOneCheckAndOneMessagePerFailure) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString link = server.url(QStringLiteral("/page/clip.mp4"));
  server.addBody(QStringLiteral("/page/clip.mp4"),
                 "<html><head><title>Clip</title></head><body><video src=\"/" +
                     clips.relativePath(clips.mp4).toUtf8() + "\"></video></body></html>",
                 "text/html");
  const qsizetype checksBefore = loggedRuns(nodeLog_).size();

  bool finished = false;
  core::runDetached(
      [](QPointer<HomeScreen> screen, QString one, bool* done) -> QCoro::Task<void> {
        if (screen) co_await screen->handleBatchDownload({std::move(one)});
        *done = true;
      }(screen_, link, &finished),
      QStringLiteral("[Home]"));
  ASSERT_TRUE(app::testing::runUntil([&] { return finished || !noDialogOpen(); }, std::chrono::seconds(120)));

  const QString hint = downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::jsRuntimeUnavailable);
  std::optional<downloads::DownloadEntity> failed;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        for (const downloads::DownloadEntity& row : rows()) {
          if (downloads::name(row.status) == QLatin1String("failed")) failed = row;
        }
        return failed.has_value();
      },
      std::chrono::seconds(120)))
      << loggedRuns(ytDlpLog_).join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(failed->errorMessage.value_or(QString()).startsWith(QStringLiteral("jsRuntimeUnavailable:")))
      << failed->errorMessage.value_or(QString()).toStdString();
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        const controls::SnackToast* toast = controls::AppSnackBar::current(screen_);
        return toast && toast->message() == hint;
      },
      std::chrono::seconds(10)))
      << "the runtime's hint";
  // Later changes of the list (the toast, other rows) add nothing: the change into failed was one.
  ASSERT_TRUE(app::testing::runUntil([&] { return loggedRuns(nodeLog_).size() > checksBefore; }, std::chrono::seconds(30)));
  app::testing::runFor(std::chrono::seconds(2));
  const QStringList checks = loggedRuns(nodeLog_).mid(checksBefore);
  EXPECT_EQ(checks, QStringList{QStringLiteral("--version")}) << "one verification of the system runtime";
}

}  // namespace
}  // namespace app::home
