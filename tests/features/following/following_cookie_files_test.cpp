// The cookie files of followed-source reads: shared while reads of a link overlap, deleted when the
// last read ends, and exported again after a refresh, also when the refresh lands mid-export.

#include "features/following/following_providers.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

namespace app::following {
namespace {

using testing::awaitTask;
using namespace std::chrono_literals;

// A browser whose cookies the test changes; each export writes them into a new file.
struct Browser {
  app::testing::TempDir dir;
  QByteArray cookies = "session=old";
  std::chrono::milliseconds exportTime = 0ms;
  int exports = 0;

  FollowingCookieFiles files() {
    return FollowingCookieFiles(
        [this](QString) -> QCoro::Task<std::optional<QString>> {
          const int number = ++exports;
          // The export reads the browser's cookies first and writes them out later.
          const QByteArray snapshot = cookies;
          if (exportTime > 0ms) co_await QCoro::sleepFor(exportTime);
          const QString path = QDir(dir.path()).filePath(QStringLiteral("lease-%1.txt").arg(number));
          QFile file(path);
          if (!file.open(QIODevice::WriteOnly)) co_return std::nullopt;
          file.write(snapshot);
          co_return path;
        },
        [](const QString& path) { QFile::remove(path); });
  }
};

QByteArray contentOf(const std::optional<QString>& path) {
  if (!path) return {};
  QFile file(*path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(FollowingCookieFilesTest, OverlappingReadsShareOneFileThatGoesWithTheLast) {
  Browser browser;
  FollowingCookieFiles files = browser.files();
  const std::optional<QString> first = awaitTask(files.take(QStringLiteral("https://i.test/a")));
  const std::optional<QString> second = awaitTask(files.take(QStringLiteral("https://i.test/a")));
  const std::optional<QString> other = awaitTask(files.take(QStringLiteral("https://i.test/b")));
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(*first, *other);
  EXPECT_EQ(browser.exports, 2);
  files.giveBack(*first);
  EXPECT_TRUE(QFile::exists(*first));
  files.giveBack(*second);
  EXPECT_FALSE(QFile::exists(*first));
  files.giveBack(*other);
  EXPECT_FALSE(QFile::exists(*other));
  EXPECT_EQ(files.filesOut(), 0);
  // Nothing holds the link's file any more: the next read exports again.
  browser.cookies = "session=new";
  const std::optional<QString> later = awaitTask(files.take(QStringLiteral("https://i.test/a")));
  EXPECT_EQ(contentOf(later), "session=new");
  EXPECT_EQ(browser.exports, 3);
  files.giveBack(*later);
}

TEST(FollowingCookieFilesTest, ARefreshGivesTheNextReadNewCookiesAndLeavesRunningReadsTheirs) {
  Browser browser;
  FollowingCookieFiles files = browser.files();
  const QString link = QStringLiteral("https://www.instagram.test/someone/");
  const std::optional<QString> running = awaitTask(files.take(link));
  ASSERT_EQ(contentOf(running), "session=old");
  // The user signs in again while a read holds the old file.
  browser.cookies = "session=signed-in";
  files.refresh(link);
  const std::optional<QString> next = awaitTask(files.take(link));
  EXPECT_EQ(contentOf(next), "session=signed-in");
  EXPECT_EQ(contentOf(running), "session=old");
  files.giveBack(*running);
  EXPECT_FALSE(QFile::exists(*running));
  EXPECT_TRUE(QFile::exists(*next));
  // Reads that start now share the new file, not the old one.
  const std::optional<QString> alongside = awaitTask(files.take(link));
  EXPECT_EQ(alongside, next);
  files.giveBack(*next);
  files.giveBack(*alongside);
  EXPECT_FALSE(QFile::exists(*next));
  EXPECT_EQ(files.filesOut(), 0);
}

TEST(FollowingCookieFilesTest, AnExportUnderWayWhenTheRefreshComesIsNotHandedOut) {
  Browser browser;
  browser.exportTime = 60ms;
  FollowingCookieFiles files = browser.files();
  const QString link = QStringLiteral("https://www.instagram.test/someone/");
  // The sign-in completes while the export that read the old cookies is still writing them.
  QTimer::singleShot(10ms, [&] {
    browser.cookies = "session=signed-in";
    files.refresh(link);
  });
  const std::optional<QString> path = awaitTask(files.take(link));
  ASSERT_TRUE(path);
  EXPECT_EQ(browser.exports, 2);
  EXPECT_EQ(contentOf(path), "session=signed-in");
  EXPECT_FALSE(QFile::exists(QDir(browser.dir.path()).filePath(QStringLiteral("lease-1.txt"))));
  files.giveBack(*path);
  EXPECT_EQ(files.filesOut(), 0);
}

TEST(FollowingCookieFilesTest, FilesStillOutGoWithTheEntryAndAFailedExportGivesNone) {
  Browser browser;
  std::optional<QString> kept;
  {
    FollowingCookieFiles files = browser.files();
    kept = awaitTask(files.take(QStringLiteral("https://i.test/a")));
    ASSERT_TRUE(kept && QFile::exists(*kept));
  }
  EXPECT_FALSE(QFile::exists(*kept));
  FollowingCookieFiles failing(
      [](QString) -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("cookie snapshot timed out");
        co_return std::nullopt;
      },
      [](const QString&) {});
  EXPECT_FALSE(awaitTask(failing.take(QStringLiteral("https://i.test/a"))));
  EXPECT_EQ(failing.filesOut(), 0);
}

}  // namespace
}  // namespace app::following
