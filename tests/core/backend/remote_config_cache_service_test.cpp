// The remote configuration's cache over a real preference file: fresh entries without a fetch,
// stale ones fetched once, failures falling back to the cache, and the pause after a failure.

#include "core/backend/remote_config_cache_service.h"

#include "core/errors/app_exception.h"
#include "core/preferences/preference_store.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::backend {
namespace {

using namespace std::chrono_literals;
using Entries = QList<RemoteConfigResponse>;
using ::app::testing::awaitTask;

const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1800000000000, Qt::UTC);

class RemoteConfigCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    auto opened = awaitTask(preferences::PreferenceStore::open({folder_.filePath(QStringLiteral("preferences.json"))}));
    ASSERT_TRUE(opened.isSuccess());
    preferences_ = opened.dataOrThrow();
  }

  std::shared_ptr<RemoteConfigCacheService> service() {
    return RemoteConfigCacheService::create(
        preferences_,
        [this]() -> QCoro::Task<core::Result<Entries>> {
          ++fetches_;
          // Long enough for a second reader to come while this one runs.
          co_await QCoro::sleepFor(50ms);
          if (answer_) co_return core::Result<Entries>::success(*answer_);
          co_return core::Result<Entries>::failure(core::AppException::network(QStringLiteral("offline")));
        },
        [this] { return now_; });
  }
  void store(const QString& cache, std::optional<qint64> fetchedAgoSeconds) {
    ASSERT_TRUE(awaitTask(preferences_->setString(QString(RemoteConfigCacheService::kCacheKey), cache)));
    if (fetchedAgoSeconds) {
      ASSERT_TRUE(awaitTask(preferences_->setInt(QString(RemoteConfigCacheService::kFetchedAtKey),
                                                 now_.toMSecsSinceEpoch() - *fetchedAgoSeconds * 1000)));
    }
  }

  QTemporaryDir folder_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::optional<Entries> answer_;
  int fetches_ = 0;
  QDateTime now_ = kNow;
};

const QString kCached = QStringLiteral(R"([{"key":"a","value":"1","value_type":"string"},7,{"key":"b","value":"2"}])");
const Entries kCachedEntries{{QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("string")},
                             {QStringLiteral("b"), QStringLiteral("2"), QString()}};

TEST_F(RemoteConfigCacheTest, AFreshCacheIsServedWithoutAFetch) {
  store(kCached, 6 * 3600 - 1);
  EXPECT_EQ(awaitTask(service()->loadIfStale()), kCachedEntries);
  EXPECT_EQ(fetches_, 0);
}

TEST_F(RemoteConfigCacheTest, AStaleCacheIsFetchedOnceAndWritten) {
  store(kCached, 6 * 3600);
  answer_ = Entries{{QStringLiteral("login_user_agent_macos_safari"), QStringLiteral("Mozilla/5.0 x"), QStringLiteral("string")}};
  const auto cache = service();
  QCoro::Task<Entries> first = cache->loadIfStale();
  QCoro::Task<Entries> second = cache->loadIfStale();
  EXPECT_EQ(awaitTask(std::move(first)), *answer_);
  EXPECT_EQ(awaitTask(std::move(second)), *answer_);
  EXPECT_EQ(fetches_, 1) << "readers share the running refresh";
  EXPECT_EQ(cache->readCache(), answer_);
  EXPECT_EQ(preferences_->getInt(QString(RemoteConfigCacheService::kFetchedAtKey)).dataOrThrow(), kNow.toMSecsSinceEpoch());
  EXPECT_TRUE(cache->loadCachedAndRefreshIfStale().fresh);
}

TEST_F(RemoteConfigCacheTest, AFailedRefreshGivesTheCacheOrNothing) {
  store(kCached, 7 * 3600);
  EXPECT_EQ(awaitTask(service()->loadIfStale()), kCachedEntries);
  store(QStringLiteral("not json"), std::nullopt);
  EXPECT_EQ(awaitTask(service()->loadIfStale()), Entries{});
  store(QStringLiteral(R"({"key":"a"})"), std::nullopt);
  EXPECT_FALSE(service()->readCache().has_value()) << "an object is no list";
  // A fetch time in the future is not fresh.
  store(kCached, -10);
  EXPECT_EQ(awaitTask(service()->loadIfStale()), kCachedEntries);
  EXPECT_EQ(fetches_, 3);
}

TEST_F(RemoteConfigCacheTest, TheQuickReadRefreshesInTheBackgroundAndPausesAfterAFailure) {
  store(kCached, 899);
  const auto cache = service();
  RemoteConfigCacheRead read = cache->loadCachedAndRefreshIfStale();
  EXPECT_TRUE(read.fresh);
  EXPECT_EQ(read.entries, kCachedEntries);
  EXPECT_EQ(fetches_, 0);
  now_ = now_.addSecs(1);
  read = cache->loadCachedAndRefreshIfStale();
  EXPECT_FALSE(read.fresh);
  EXPECT_EQ(read.entries, kCachedEntries) << "answered at once, before the refresh";
  cache->loadCachedAndRefreshIfStale();
  EXPECT_EQ(fetches_, 1);
  QTest::qWait(200);
  // The refresh failed: none for 60 s, then again.
  now_ = now_.addSecs(59);
  cache->loadCachedAndRefreshIfStale();
  EXPECT_EQ(fetches_, 1);
  now_ = now_.addSecs(1);
  cache->loadCachedAndRefreshIfStale();
  EXPECT_EQ(fetches_, 2);
  // loadIfStale knows no pause; its own freshness is 6 hours.
  QTest::qWait(200);
  now_ = now_.addSecs(6 * 3600);
  awaitTask(cache->loadIfStale());
  EXPECT_EQ(fetches_, 3);
}

}  // namespace
}  // namespace app::backend
