// A link copied to the clipboard, from the home field to a file: the screen's clipboard check puts
// it into the empty field, its start goes through the intake, and the quality question goes to a
// front door the test plays. The real yt-dlp reads and downloads a clip ffmpeg made, served from
// loopback, into the download folder of a real database's row.

#include "features/home/handoffs/home_container_fixture.h"

#include "app/host/desktop/clipboard_monitor_plugin.h"
#include "app/host/desktop/desktop_channels.h"
#include "app/host/main_window.h"
#include "core/desktop/host_channel.h"
#include "core/utils/detached_task.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/clipboard/public/clipboard_services.h"
#include "features/intake/road_test_support.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

namespace app::home {
namespace {

class ClipboardRoadTest : public HomeContainerTest {
 protected:
  void SetUp() override {
    // Manual mode: every analysed link asks its quality.
    extraPreferences = R"("use_manual_mode": true, )";
    auto answering = std::make_shared<intake::road_testing::AnsweringQuestions>();
    answering->quality = [this](downloads::VideoInfo info,
                                core::VideoPlatform) -> QCoro::Task<std::optional<downloads::DownloadConfig>> {
      askedFor_.append(info.url);
      downloads::DownloadConfig config;
      for (const downloads::Quality& quality : info.availableQualities) {
        if (quality.mediaType == settings::MediaType::video) {
          config.selectedQualities = {quality};
          break;
        }
      }
      co_return config;
    };
    questions = answering;
    HomeContainerTest::SetUp();
  }

  QStringList askedFor_;
};

TEST_F(ClipboardRoadTest, ACopiedLinkFillsTheFieldAndDownloadsInTheQualityTheFrontDoorChose) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString link = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  ASSERT_TRUE(screen_->linkField().text().isEmpty());

  QGuiApplication::clipboard()->setText(link);
  core::runDetached(screen_->checkClipboard(), QStringLiteral("[Home]"));
  ASSERT_TRUE(app::testing::runUntil([&] { return screen_->linkField().text() == link; }, std::chrono::seconds(10)))
      << screen_->linkField().text().toStdString();

  core::runDetached(screen_->headerFeed().startDownload(), QStringLiteral("[Home]"));
  std::optional<downloads::DownloadEntity> done;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        if (!noDialogOpen()) return true;
        for (const downloads::DownloadEntity& row : rows()) {
          if (row.url == link && !anyActiveIn({row})) done = row;
        }
        return done.has_value();
      },
      std::chrono::minutes(2)));
  ASSERT_TRUE(done.has_value());
  ASSERT_EQ(downloads::name(done->status), QStringLiteral("completed")) << done->errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(askedFor_.size(), 1) << askedFor_.join(QLatin1Char(' ')).toStdString();
  const QString saved = QDir(done->savePath).filePath(done->filename);
  EXPECT_TRUE(QDir::cleanPath(saved).startsWith(QDir::cleanPath(folder_) + QLatin1Char('/'))) << saved.toStdString();
  EXPECT_GT(app::testing::probedVideoHeight(saved), 0) << saved.toStdString();
}

// The same road from the desktop's own clipboard watch: another X client copies the link, the
// host's watch hands it to the clipboard monitor on its event channel, the radar sees it, and the
// field takes it without any check of the screen's own.
class DesktopClipboardRoadTest : public ClipboardRoadTest {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) GTEST_SKIP() << "xclip is not installed";
    desktop::registerMainWindowChannels(messenger_, window_);
    adjustInputs = [this](core::AppContainer::Inputs& inputs) {
      inputs.clipboardMethodChannel = &messenger_.channel(desktop::ClipboardMonitorPlugin::methodChannelName());
      inputs.clipboardEventChannel = &messenger_.channel(desktop::ClipboardMonitorPlugin::eventChannelName());
    };
    ClipboardRoadTest::SetUp();
  }

  void TearDown() override {
    ClipboardRoadTest::TearDown();
    // Taking the clipboard back ends the xclip that still serves it.
    QGuiApplication::clipboard()->setText(QStringLiteral("end"));
  }

  // Another X client takes the clipboard, as a copy in another application would.
  void copyElsewhere(const QString& text) {
    const QString file = tempDir().filePath(QStringLiteral("copied.txt"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.toUtf8());
    out.close();
    QProcess xclip;
    xclip.setStandardInputFile(file);
    xclip.setStandardOutputFile(QProcess::nullDevice());
    xclip.setStandardErrorFile(QProcess::nullDevice());
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    ASSERT_TRUE(xclip.waitForFinished(10000));
    ASSERT_EQ(xclip.exitCode(), 0);
  }

  host::MainWindow window_;
  desktop::HostMessenger messenger_;
};

TEST_F(DesktopClipboardRoadTest, ALinkCopiedInAnotherApplicationReachesTheFieldThroughTheDesktopWatchAndDownloads) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString link = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  ASSERT_TRUE(screen_->linkField().text().isEmpty());
  // The clipboard detection is on: the radar has the host's watch running before anything is copied.
  clipboard::ClipboardMonitorService& monitor = container_->capture().clipboard().monitor();
  ASSERT_TRUE(app::testing::runUntil([&] { return monitor.isRunning(); }, std::chrono::seconds(10)));

  copyElsewhere(link);
  ASSERT_TRUE(app::testing::runUntil([&] { return screen_->linkField().text() == link; }, std::chrono::seconds(20)))
      << screen_->linkField().text().toStdString();

  core::runDetached(screen_->headerFeed().startDownload(), QStringLiteral("[Home]"));
  std::optional<downloads::DownloadEntity> done;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        if (!noDialogOpen()) return true;
        for (const downloads::DownloadEntity& row : rows()) {
          if (row.url == link && !anyActiveIn({row})) done = row;
        }
        return done.has_value();
      },
      std::chrono::minutes(2)));
  ASSERT_TRUE(done.has_value());
  ASSERT_EQ(downloads::name(done->status), QStringLiteral("completed")) << done->errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(askedFor_, QStringList{link}) << "the front door was asked once, for the copied link";
  EXPECT_GT(app::testing::probedVideoHeight(QDir(done->savePath).filePath(done->filename)), 0);
}

}  // namespace
}  // namespace app::home
