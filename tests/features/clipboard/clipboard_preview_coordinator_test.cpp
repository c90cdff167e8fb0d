/*
 * Exercises a coordinator that turns links into previews, and a tracker of recently handled links.
 * The coordinator tests go through resolve(), which reaches the fixture's fetcher when no cached
 * or pending answer serves, and then read the counter and lists that the three lambdas fill. Those
 * lists may be filled after resolve() has answered, so the tests run the event loop before
 * checking them. The tracker test moves its own clock by hand instead of waiting.
 */
#include "features/clipboard/public/clipboard_preview_coordinator.h"

#include "support/await_task.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QDateTime>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::clipboard {
namespace {

using downloads::VideoPreview;
using testing::awaitTask;
using testing::runUntil;

// A fetcher that answers after a short wait, rich unless told otherwise, counting its calls, and a
// history that records what it was given.
struct CoordinatorFixture : ::testing::Test {
  int fetches = 0;
  bool rich = true;
  bool fail = false;
  QStringList links;
  QList<VideoPreview> previews;
  // Declared last so that the counter, flags and lists its lambdas reach through this are built
  // before it and destroyed after it.
  ClipboardPreviewCoordinator coordinator{
      [this](QString url) -> QCoro::Task<VideoPreview> {
        ++fetches;
        // Both flags are copied before the wait, so changing them while a fetch is pending affects
        // later fetches and not this one.
        const bool answerRich = rich;
        const bool answerFail = fail;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (answerFail) throw std::runtime_error("fetch failed");
        VideoPreview preview;
        preview.rawUrl = url;
        preview.title = QStringLiteral("Title");
        if (answerRich) preview.thumbnailUrl = QStringLiteral("https://cdn.example/t.jpg");
        preview.hasFetchedMetadata = true;
        co_return preview;
      },
      [this](VideoPreview preview) -> QCoro::Task<void> {
        previews.append(preview);
        co_return;
      },
      [this](QString url) -> QCoro::Task<void> {
        links.append(url);
        co_return;
      }};

  VideoPreview resolve(const QString& url) { return awaitTask(coordinator.resolve(url)); }
};

TEST_F(CoordinatorFixture, ConcurrentRequestsShareOneFetchAndEachSeesItsOwnLink) {
  const QString a = QStringLiteral("https://vimeo.com/1234567");
  const QString tracked = QStringLiteral("https://vimeo.com/1234567?utm_source=x");
  QCoro::Task<VideoPreview> first = coordinator.resolve(a);
  // Started before the first is awaited, so it meets a pending fetch. Neither the blanks nor the
  // utm_source parameter may cause a second fetch, yet the answer carries this link trimmed and
  // with its query.
  QCoro::Task<VideoPreview> second = coordinator.resolve(QStringLiteral("  ") + tracked + QStringLiteral(" "));
  const VideoPreview one = awaitTask(std::move(first));
  const VideoPreview two = awaitTask(std::move(second));
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(one.rawUrl, a);
  EXPECT_EQ(two.rawUrl, tracked);
  EXPECT_EQ(one.title, two.title);
  ASSERT_TRUE(runUntil([this] { return !previews.isEmpty(); }, std::chrono::seconds(2)));
  EXPECT_EQ(links, QStringList{a});
  EXPECT_EQ(previews.size(), 1);
}

TEST_F(CoordinatorFixture, RichPreviewsAreCachedUntilEvicted) {
  const QString a = QStringLiteral("https://vimeo.com/1");
  resolve(a);
  resolve(a);
  EXPECT_EQ(fetches, 1);
  ASSERT_TRUE(runUntil([this] { return previews.size() == 1; }, std::chrono::seconds(2)));
  EXPECT_EQ(links.size(), 1);  // served from the cache: nothing written
  // Link a and these 31 make 32 entries, which still fit, so the next read of a costs no fetch.
  for (int i = 0; i < 31; ++i) resolve(QStringLiteral("https://vimeo.com/9%1").arg(i));
  resolve(a);  // read in between: it stays
  EXPECT_EQ(fetches, 32);
  for (int i = 31; i < 63; ++i) resolve(QStringLiteral("https://vimeo.com/9%1").arg(i));
  // The 32 newer links have pushed a out: 1 + 31 + 32 fetches are 64, and this one is the 65th.
  resolve(a);
  EXPECT_EQ(fetches, 65);
}

TEST_F(CoordinatorFixture, PoorPreviewsAndFailuresAreFetchedAgain) {
  rich = false;
  const QString a = QStringLiteral("https://vimeo.com/2");
  EXPECT_FALSE(ClipboardPreviewCoordinator::isRich(resolve(a)));
  resolve(a);
  EXPECT_EQ(fetches, 2);
  // Nothing signals that a preview was not written, so the loop just runs for a while before the
  // empty list is believed.
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(links.size(), 2);
  EXPECT_TRUE(previews.isEmpty());

  fail = true;
  QCoro::Task<VideoPreview> first = coordinator.resolve(a);
  QCoro::Task<VideoPreview> second = coordinator.resolve(a);
  // Turns a throw into true, so that both sharers of the failed fetch can be checked. The task is
  // taken by value and lives in the coroutine's frame.
  const auto failed = [](QCoro::Task<VideoPreview> task) -> QCoro::Task<bool> {
    try {
      co_await std::move(task);
    } catch (const std::exception&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(awaitTask(failed(std::move(first))));
  EXPECT_TRUE(awaitTask(failed(std::move(second))));
  EXPECT_FALSE(coordinator.isInFlight(a));
  EXPECT_EQ(coordinator.cachedCount(), 0u);
}

TEST(RecentUrlTrackerTest, HoldsTenLinksForTwoMinutes) {
  QDateTime now = QDateTime::currentDateTime();
  RecentUrlTracker tracker([&now] { return now; });
  for (int i = 0; i < 11; ++i) tracker.markActioned(QStringLiteral("link%1").arg(i));
  EXPECT_EQ(tracker.size(), 10);
  EXPECT_FALSE(tracker.isRecentlyActioned(QStringLiteral("link0")));
  // Marking again moves a link to the newest place.
  tracker.markActioned(QStringLiteral("link1"));
  // The order was link2 to link10, then link1, so the eleventh entry drops link2.
  tracker.markActioned(QStringLiteral("link11"));
  EXPECT_TRUE(tracker.isRecentlyActioned(QStringLiteral("link1")));
  EXPECT_FALSE(tracker.isRecentlyActioned(QStringLiteral("link2")));

  tracker.clear();
  tracker.markActioned(QStringLiteral("a"));
  now = now.addSecs(119);
  EXPECT_TRUE(tracker.isRecentlyActioned(QStringLiteral("a")));
  // At 119 s the link still counts and at 120 s it does not, so the limit itself is already too
  // old.
  now = now.addSecs(1);
  EXPECT_FALSE(tracker.isRecentlyActioned(QStringLiteral("a")));
  EXPECT_EQ(tracker.size(), 0);
  tracker.markActioned(QStringLiteral("b"));
  EXPECT_EQ(tracker.remove(QStringLiteral("b")), now);
  EXPECT_EQ(tracker.remove(QStringLiteral("b")), std::nullopt);
}

}  // namespace
}  // namespace app::clipboard
