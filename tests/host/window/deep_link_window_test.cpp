// A website download request from another program: a second start of the host with the link
// reaches the running window, which puts the link in its field and asks before anything is
// fetched. Yes downloads at the requested height; no leaves the server untouched.

#include "host/window/host_window_fixture.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QtCore/QDirIterator>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace app::host {
namespace {

using namespace std::chrono_literals;
using testing::xdotool;

class DeepLinkWindowTest : public testing::HostWindowTest {
 protected:
  void SetUp() override {
    HostWindowTest::SetUp();
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) << "./dev installs yt-dlp";
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    clips_ = &clips;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips.folder);
    ASSERT_TRUE(server_->isRunning());
  }

  void TearDown() override {
    HostWindowTest::TearDown();
    if (server_) server_->stop();
  }

  QString downloadsFolder() const { return tempDir().filePath(QStringLiteral("Downloads")); }

  QStringList savedFiles() const {
    QStringList found;
    QDirIterator it(downloadsFolder(), {QStringLiteral("*.mp4"), QStringLiteral("*.mkv"), QStringLiteral("*.webm")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
  }

  // A second copy of the host with `argument`; it hands it to the first and ends.
  bool forward(const QString& argument) {
    QProcess second;
    second.setProcessEnvironment(environment_);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(testing::hostExecutable(), {argument});
    return second.waitForFinished(60000) && second.exitStatus() == QProcess::NormalExit;
  }

  void save(const QImage& picture, const QString& name) const {
    EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(name)));
  }

  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  QProcessEnvironment environment_;
};

TEST_F(DeepLinkWindowTest, TheRunningWindowAsksAndOnlyAYesFetchesTheLadderAt240) {
  writePreferences(R"("settings_embed_metadata": false, "settings_embed_thumbnail": false)");
  environment_ = launchEnvironment();
  startHost(environment_);
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: home"))) << logText().toStdString();
  ASSERT_FALSE(waitForSettledPicture(window).isNull());

  const QString ladder = server_->url(QLatin1Char('/') + clips_->relativePath(clips_->hlsMaster));
  const QString request = QStringLiteral("tarnu://download?url=") +
                          QString::fromLatin1(QUrl::toPercentEncoding(ladder)) + QStringLiteral("&quality=240");

  // No: the question goes away and the server never hears of the link.
  server_->clearRequests();
  ASSERT_TRUE(forward(request));
  const QString question = waitForOtherWindow(window);
  ASSERT_FALSE(question.isEmpty()) << "no question" << logText().toStdString();
  save(waitForSettledPicture(question), QStringLiteral("deep-link-question-window.png"));
  pressKeys(question, {QStringLiteral("Escape")});
  testing::runFor(4s);
  EXPECT_TRUE(server_->requests().isEmpty()) << "fetched before a yes";
  EXPECT_TRUE(savedFiles().isEmpty());

  // Yes: past Cancel (the default) to Download.
  ASSERT_TRUE(forward(request));
  const QString again = waitForOtherWindow(window);
  ASSERT_FALSE(again.isEmpty()) << logText().toStdString();
  ASSERT_FALSE(waitForSettledPicture(again).isNull());
  pressKeys(again, {QStringLiteral("Tab"), QStringLiteral("Return")});
  ASSERT_TRUE(testing::runUntil([&] { return !savedFiles().isEmpty() || host_.state() != QProcess::Running; }, 180s))
      << logText().toStdString();
  testing::runFor(1s);
  ASSERT_EQ(savedFiles().size(), 1) << logText().toStdString();
  EXPECT_EQ(app::testing::probedVideoHeight(savedFiles().first()), 240);

  // A link the app cannot download asks nothing.
  ASSERT_TRUE(forward(QStringLiteral("tarnu://download?url=javascript:alert(1)")));
  EXPECT_TRUE(waitForLog(QStringLiteral("[Home] Website download request without a usable link"), 20s));
  quitWithCtrlQ(window);
}

}  // namespace
}  // namespace app::host
