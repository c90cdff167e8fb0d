// The fetched records of channels in detail panels: one fetch per address while watched, none
// for a blank address, a failure that gives no record, and an answer nobody watches any more
// that is dropped, so that watching the address again fetches again.

#include "features/explore/ui/channel_detail_metadata.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using namespace std::chrono_literals;

struct Fetches {
  QStringList urls;
  QList<std::optional<QString>> proxies;
  bool release = false;
  int finished = 0;
  ChannelDetailMetadataProvider provider{
      [this](QString url, std::optional<QString> proxy) -> QCoro::Task<core::Result<following::ChannelInfo>> {
        urls << url;
        proxies << proxy;
        while (!release) co_await QCoro::sleepFor(5ms);
        ++finished;
        if (url.contains(QStringLiteral("fail"))) {
          co_return core::Result<following::ChannelInfo>::failure(
              std::make_shared<const core::NetworkException>(QStringLiteral("Channel metadata request timed out")));
        }
        following::ChannelInfo info;
        info.id = QStringLiteral("UC1");
        info.title = QStringLiteral("Fetched");
        info.webpageUrl = url;
        co_return core::Result<following::ChannelInfo>::success(info);
      },
      [] { return std::optional<QString>(QStringLiteral("http://127.0.0.1:9/")); }};
};

TEST(ChannelDetailMetadataTest, WatchersOfOneAddressShareOneFetchAndAFailureGivesNoRecord) {
  Fetches f;
  const auto first = f.provider.watch(QStringLiteral("  https://www.youtube.com/@good "));
  const auto second = f.provider.watch(QStringLiteral("https://www.youtube.com/@good"));
  const auto failing = f.provider.watch(QStringLiteral("https://www.youtube.com/@fail"));
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->isLoading());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.urls.size() == 2; }, 5000));
  EXPECT_EQ(f.urls.first(), QStringLiteral("https://www.youtube.com/@good"));
  EXPECT_EQ(f.proxies.first(), std::optional<QString>(QStringLiteral("http://127.0.0.1:9/")));
  f.release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !first->isLoading() && !failing->isLoading(); }, 5000));
  ASSERT_TRUE(first->value().has_value());
  EXPECT_EQ(first->value()->title, QStringLiteral("Fetched"));
  EXPECT_FALSE(failing->value().has_value());
  EXPECT_EQ(f.urls.size(), 2);

  // A blank address is settled at once and fetches nothing.
  const auto blank = f.provider.watch(QStringLiteral("   "));
  EXPECT_FALSE(blank->isLoading());
  EXPECT_FALSE(blank->value().has_value());
  QCoreApplication::processEvents();
  EXPECT_EQ(f.urls.size(), 2);
}

TEST(ChannelDetailMetadataTest, AnAnswerNobodyWatchesIsDroppedAndTheNextWatchFetchesAgain) {
  Fetches f;
  auto watch = f.provider.watch(QStringLiteral("https://www.youtube.com/@good"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.urls.size() == 1; }, 5000));
  std::weak_ptr<ChannelDetailMetadataWatch> gone = watch;
  watch.reset();
  EXPECT_EQ(f.provider.watchedCount(), 0);
  f.release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.finished == 1; }, 5000));
  EXPECT_TRUE(gone.expired());

  // Selecting the channel again fetches again; a settled entry still watched does not.
  f.release = false;
  auto again = f.provider.watch(QStringLiteral("https://www.youtube.com/@good"));
  EXPECT_TRUE(again->isLoading());
  f.release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !again->isLoading(); }, 5000));
  EXPECT_EQ(f.urls.size(), 2);
  auto alongside = f.provider.watch(QStringLiteral("https://www.youtube.com/@good"));
  EXPECT_EQ(alongside, again);
  EXPECT_EQ(f.urls.size(), 2);
}

}  // namespace
}  // namespace app::explore
