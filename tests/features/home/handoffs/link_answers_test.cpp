// Links whose answers once misled the road, from the home field to a file or a message, with the
// real yt-dlp and gallery-dl against a loopback server: an image link, a feed, a page no engine
// can read.

#include "features/home/handoffs/home_container_fixture.h"

#include "core/utils/detached_task.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/manager/download_manager_region.h"
#include "features/download_views/manager/manager_body.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "l10n/app_localizations.h"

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
  core::runDetached(screen_->headerFeed().startDownload(), QStringLiteral("[Home]"));
  const std::optional<downloads::DownloadEntity> done = finishedRowOf(link);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(downloads::name(done->status), QStringLiteral("completed")) << done->errorMessage.value_or(QString()).toStdString();
  EXPECT_TRUE(done->filename.endsWith(QStringLiteral(".jpg"))) << done->filename.toStdString();
  QFile delivered(QDir(done->savePath).filePath(done->filename));
  ASSERT_TRUE(delivered.open(QIODevice::ReadOnly)) << delivered.fileName().toStdString();
  EXPECT_EQ(delivered.readAll(), bytes) << "the image as served, not a conversion of it";
}

// A page with no media in it: the failure says that no video was found on the page and what to
// try, in the app's words, not yt-dlp's nor an exception's.
TEST_F(LinkAnswersTest, APageWithoutMediaSaysSoAndWhatToTryInTheAppsWords) {
  app::testing::LoopbackHttpServer server;
  const QString link = server.url(QStringLiteral("/notes/today.html"));
  server.addBody(QStringLiteral("/notes/today.html"), "<html><head><title>Notes</title></head><body>No clips.</body></html>",
                 "text/html");

  screen_->linkField().setText(link);
  core::runDetached(screen_->headerFeed().startDownload(), QStringLiteral("[Home]"));
  const std::optional<downloads::DownloadEntity> done = finishedRowOf(link);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(downloads::name(done->status), QStringLiteral("failed"));
  auto* region = screen_->findChild<download_views::manager::DownloadManagerRegion*>();
  ASSERT_NE(region, nullptr);
  region->refreshNow();
  download_views::DownloadsList* list = region->body()->list();
  ASSERT_NE(list, nullptr);
  int row = -1;
  ASSERT_TRUE(app::testing::runUntil([&] { return (row = list->model().rowOfDownload(done->id)) >= 0; },
                                     std::chrono::seconds(10)));
  const download_views::DownloadRowView view = list->delegate().rows().rowViewAt(row);
  EXPECT_EQ(view.failureReason, l10n::AppLocalizations::downloadsUnsupportedPageTitle() + QStringLiteral(" · ") +
                                    l10n::AppLocalizations::downloadsUnsupportedPageHint())
      << "not a video that was removed: " << view.failureReason.toStdString();
  EXPECT_FALSE(view.failureDetail.contains(QStringLiteral("Exception"))) << view.failureDetail.toStdString();
}

// A page of four clips in a batch is not downloaded as its first clip's sound: it is refused with
// the way to get it, and the other link of the batch still comes down.
TEST_F(LinkAnswersTest, APageOfSeveralVideosInABatchIsRefusedWithTheWayToGetIt) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString clip = QLatin1Char('/') + clips.relativePath(clips.mp4);
  QByteArray page = "<html><head><title>Four clips</title></head><body>";
  for (int i = 0; i < 4; ++i) page += "<video src=\"" + clip.toUtf8() + "?n=" + QByteArray::number(i) + "\"></video>";
  page += "</body></html>";
  server.addBody(QStringLiteral("/four.html"), page, "text/html");
  const QString collection = server.url(QStringLiteral("/four.html"));
  const QString single = server.url(clip);

  bool finished = false;
  core::runDetached(
      [](QPointer<HomeScreen> screen, QStringList links, bool* done) -> QCoro::Task<void> {
        if (screen) co_await screen->handleBatchDownload(std::move(links));
        *done = true;
      }(screen_, {collection, single}, &finished),
      QStringLiteral("[Home]"));
  ASSERT_TRUE(app::testing::runUntil([&] { return finished || !noDialogOpen(); }, std::chrono::seconds(180)));
  ASSERT_TRUE(finished);
  QList<downloads::DownloadEntity> listed;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        listed = rows();
        return listed.size() == 2 && !anyActiveIn(listed);
      },
      std::chrono::seconds(120)));
  for (const downloads::DownloadEntity& row : listed) {
    SCOPED_TRACE(row.url.toStdString());
    if (row.url == collection) {
      EXPECT_EQ(downloads::name(row.status), QStringLiteral("failed"));
      EXPECT_TRUE(row.errorMessage.value_or(QString()).contains(l10n::AppLocalizations::homeBatchCollectionRefused(4)))
          << row.errorMessage.value_or(QString()).toStdString();
    } else {
      EXPECT_EQ(row.url, single);
      EXPECT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();
    }
  }
}

}  // namespace
}  // namespace app::home
