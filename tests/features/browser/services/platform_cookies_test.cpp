// Reading every platform's cookies in one pass, and the clean-up of cookie material that earlier
// versions left in the preferences and the temporary folder.

#include "features/browser/services/platform_cookies.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace app::browser {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;

// Checks allPlatformCookies with a fake page reader that counts overlapping reads, and
// LegacyCookiePreferencesCleaner against a real preference store and a real folder. Each coroutine
// is run to its end by awaitTask before anything is compared. Both clean-up functions return how
// many entries they removed, and the tests check that number together with what is left behind.
TEST(PlatformCookiesTest, AllSevenReadsRunAtOnceAndOnlyTextsAreKeptInCaptureOrder) {
  int started = 0;
  int maxRunning = 0;
  int running = 0;
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  // The reader captures the counters and now by reference, so these and the reader itself must
  // outlive the reads. awaitTask below returns after they have ended.
  PageCookieReader read = [&](QString url) -> QCoro::Task<std::optional<QString>> {
    ++started;
    maxRunning = std::max(maxRunning, ++running);
    // The pause lets the other reads start while this one waits. Reads made one after another
    // would leave maxRunning at 1.
    co_await QCoro::sleepFor(50ms);
    --running;
    if (url.contains(u"youtube") || url.contains(u"x.com")) co_return QStringLiteral("text of ") + url;
    // A null string inside the optional is a read that succeeded without text. It must be dropped
    // just like nullopt, so two entries remain.
    if (url.contains(u"reddit")) co_return QString();  // nothing readable
    co_return std::nullopt;
  };
  const QList<PlatformCookie> cookies = awaitTask(allPlatformCookies(read, now));
  EXPECT_EQ(started, 7);
  EXPECT_EQ(maxRunning, 7);
  ASSERT_EQ(cookies.size(), 2);
  EXPECT_EQ(cookies.at(0), (PlatformCookie{QStringLiteral("youtube"), QStringLiteral("text of https://www.youtube.com/"), now, {}}));
  EXPECT_EQ(cookies.at(1).platform, QStringLiteral("twitter"));
  EXPECT_EQ(cookies.at(1).savedAt, now);

  PageCookieReader none = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  EXPECT_TRUE(awaitTask(allPlatformCookies(none)).isEmpty());
}

class LegacyCookieCleanupTest : public app::testing::TempDirTest {};

TEST_F(LegacyCookieCleanupTest, OnlyTheOldCookieKeysLeaveThePreferences) {
  preferences::PreferenceStore::Options options;
  options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
  std::shared_ptr<preferences::PreferenceStore> store = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  // The list key is matched whole, since platform_cookies_list_v2 stays. The platform_cookie_ keys
  // are matched by how they begin: nothing need follow the prefix, and my_platform_cookie_x stays
  // because the prefix is not at its start.
  const QStringList removed{QStringLiteral("platform_cookies_list"), QStringLiteral("platform_cookie_youtube"),
                            QStringLiteral("platform_cookie_expiry_youtube"), QStringLiteral("platform_cookie_saved_tiktok"),
                            QStringLiteral("platform_cookie_")};
  const QStringList kept{QStringLiteral("platform_cookies_list_v2"), QStringLiteral("theme_mode"),
                         QStringLiteral("my_platform_cookie_x")};
  for (const QString& key : removed + kept) ASSERT_TRUE(awaitTask(store->setString(key, QStringLiteral("v"))));

  EXPECT_EQ(awaitTask(LegacyCookiePreferencesCleaner::clean(store)), removed.size());
  // The lists are compared in order, so the kept keys must also come back in the order they were
  // set.
  EXPECT_EQ(store->keys(), kept);
  // Gone from the file too, not only from the store in memory.
  std::shared_ptr<preferences::PreferenceStore> reopened = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  EXPECT_EQ(reopened->keys(), kept);
  // A second pass finds nothing to remove and reports 0, so running the clean-up again does no
  // harm.
  EXPECT_EQ(awaitTask(LegacyCookiePreferencesCleaner::clean(store)), 0);
}

TEST_F(LegacyCookieCleanupTest, OnlyRegularCookieFilesGoNeverFoldersOrLinksOrWhatTheyPointAt) {
  const QString folder = tempDir().filePath(QStringLiteral("tmp"));
  // The link's target has a matching name too but lies outside the cleaned folder, so a clean-up
  // that followed the link would be noticed at the end.
  const QString elsewhere = tempDir().writeFile(QStringLiteral("elsewhere/ytdlp_cookies_target.txt"), "keep");
  // The third name has nothing between prefix and suffix and still counts, which makes the
  // expected number 3.
  for (const char* name : {"ytdlp_cookies_a.txt", "ytdlp_cookies_b.txt", "ytdlp_cookies_.txt"}) {
    tempDir().writeFile(QStringLiteral("tmp/") + QString::fromLatin1(name), "# Netscape HTTP Cookie File\n");
  }
  tempDir().writeFile(QStringLiteral("tmp/ytdlp_cookies_a.txt.bak"), "keep");
  tempDir().writeFile(QStringLiteral("tmp/other_cookies.txt"), "keep");
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/ytdlp_cookies_folder.txt")));
  ASSERT_TRUE(QFile::link(elsewhere, folder + QStringLiteral("/ytdlp_cookies_link.txt")));

  EXPECT_EQ(awaitTask(LegacyCookiePreferencesCleaner::cleanCookieFiles(folder)), 3);
  // QDir::System makes the listing include a link whose target is gone, so a wrongly deleted
  // target would not also hide the link.
  const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  EXPECT_EQ(left, (QStringList{QStringLiteral("other_cookies.txt"), QStringLiteral("ytdlp_cookies_a.txt.bak"),
                               QStringLiteral("ytdlp_cookies_folder.txt"), QStringLiteral("ytdlp_cookies_link.txt")}));
  EXPECT_TRUE(QFileInfo::exists(elsewhere));
  // A folder that does not exist counts as nothing to clean, not as an error.
  EXPECT_EQ(awaitTask(LegacyCookiePreferencesCleaner::cleanCookieFiles(tempDir().filePath(QStringLiteral("missing")))), 0);
}

}  // namespace
}  // namespace app::browser
