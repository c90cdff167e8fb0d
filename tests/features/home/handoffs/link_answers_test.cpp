// Links whose answers once misled the road, from the home field to a file or a message, with the
// real yt-dlp and gallery-dl against a loopback server: an image link, a feed, a page no engine
// can read.

#include "features/home/handoffs/home_container_fixture.h"

#include "core/utils/detached_task.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::home {
namespace {


class LinkAnswersTest : public HomeContainerTest {
 protected:
  // The finished record of `link`, or none when a dialog opened or it never finished.
  std::optional<downloads::DownloadEntity> finishedRowOf(const QString& link) {
    std::optional<downloads::DownloadEntity> done;
    const bool ended = app::testing::runUntil(
        [&] {
          if (!noDialogOpen()) return true;
          for (const downloads::DownloadEntity& row : rows()) {
            if (row.url == link && !anyActiveIn({row})) done = row;
          }
          return done.has_value();
        },
        std::chrono::minutes(2));
    return ended ? done : std::nullopt;
  }
};

TEST_F(LinkAnswersTest, ADirectImageLinkDeliversTheImageItself) {
  if (QStandardPaths::findExecutable(QStringLiteral("gallery-dl")).isEmpty()) GTEST_SKIP() << "gallery-dl is not installed";
  const QString served = tempDir().filePath(QStringLiteral("site"));
  ASSERT_TRUE(QDir().mkpath(served));
  const QString picture = QDir(served).filePath(QStringLiteral("sunset.jpg"));
  ASSERT_TRUE(app::testing::makeMediaFile(
      picture, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc=size=320x240"), QStringLiteral("-frames:v"), QStringLiteral("1")}));
  QFile original(picture);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray bytes = original.readAll();
  app::testing::LoopbackHttpServer server(served);
  const QString link = server.url(QStringLiteral("/sunset.jpg"));

  screen_->linkField().setText(link);
  runDetached(screen_->headerFeed().startDownload());
  const std::optional<downloads::DownloadEntity> done = finishedRowOf(link);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(downloads::name(done->status), QStringLiteral("completed")) << done->errorMessage.value_or(QString()).toStdString();
  EXPECT_TRUE(done->filename.endsWith(QStringLiteral(".jpg"))) << done->filename.toStdString();
  QFile delivered(QDir(done->savePath).filePath(done->filename));
  ASSERT_TRUE(delivered.open(QIODevice::ReadOnly)) << delivered.fileName().toStdString();
  EXPECT_EQ(delivered.readAll(), bytes) << "the image as served, not a conversion of it";
}

}  // namespace
}  // namespace app::home
