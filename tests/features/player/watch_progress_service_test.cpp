// Reading stored watch positions, and what an unreadable record does.

#include "features/player/public/watch_progress_service.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::player {
namespace {

class WatchProgressServiceTest : public testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  }

  std::shared_ptr<preferences::PreferenceStore> store_;
};

TEST_F(WatchProgressServiceTest, FractionsAreClampedAndBadRecordsForgotten) {
  struct Case {
    qint64 id;
    const char* record;
    std::optional<double> fraction;
    bool kept;
  };
  const Case cases[] = {
      {1, R"({"positionMs": 250, "durationMs": 1000, "updatedAt": 5})", 0.25, true},
      {2, R"({"positionMs": 5000, "durationMs": 1000, "updatedAt": 5})", 1.0, true},
      {3, R"({"positionMs": -5, "durationMs": 1000, "updatedAt": 5})", 0.0, true},
      {4, R"({"positionMs": 5, "durationMs": 0, "updatedAt": 5})", std::nullopt, true},
      {5, R"({"positionMs": "5", "durationMs": 10, "updatedAt": 5})", std::nullopt, false},
      {6, "not json", std::nullopt, false},
      // Every member is an integer, the time included.
      {8, R"({"positionMs": 5, "durationMs": 10})", std::nullopt, false},
      {9, R"({"positionMs": 5.5, "durationMs": 10, "updatedAt": 5})", std::nullopt, false},
  };
  WatchProgressService service(store_);
  for (const Case& c : cases) {
    ASSERT_TRUE(testing::awaitTask(store_->setString(WatchProgressService::keyFor(c.id), QString::fromLatin1(c.record))));
    EXPECT_EQ(service.getWatchFraction(c.id), c.fraction) << c.record;
    EXPECT_EQ(store_->containsKey(WatchProgressService::keyFor(c.id)), c.kept) << c.record;
  }
  EXPECT_FALSE(service.getWatchFraction(99));
  // A record stored as an object reads the same.
  ASSERT_TRUE(testing::awaitTask(store_->put(WatchProgressService::keyFor(7),
                                             preferences::PreferenceJson{{"positionMs", 1}, {"durationMs", 4}, {"updatedAt", 5}})));
  EXPECT_EQ(service.getWatchFraction(7), 0.25);
}

}  // namespace
}  // namespace app::player
