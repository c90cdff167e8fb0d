/*
 * Fills an LruCache to its default capacity of 32 entries and checks that the next new key drops
 * the one unused for longest.
 */
#include "core/utils/lru_cache.h"

#include <gtest/gtest.h>

#include <QtCore/QString>

namespace app::core {
namespace {

QString key(int i) { return QStringLiteral("https://v.example/%1").arg(i); }

// Keys go in from 0 to 31, so key 0 is the first to be evicted until a test touches it.
LruCache<QString, int> filledCache() {
  LruCache<QString, int> cache;
  for (int i = 0; i < 32; ++i) cache.put(key(i), i);
  return cache;
}

TEST(LruCacheTest, ThirtyThirdKeyEvictsTheLeastRecentlyUsed) {
  auto cache = filledCache();
  EXPECT_EQ(cache.size(), 32u);
  cache.put(key(32), 32);
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_EQ(cache.get(key(0)), std::nullopt);
  EXPECT_EQ(cache.get(key(1)), 1);
  EXPECT_EQ(cache.get(key(32)), 32);
}

TEST(LruCacheTest, ReadingProtectsFromTheNextEviction) {
  auto cache = filledCache();
  EXPECT_EQ(cache.get(key(0)), 0);
  cache.put(key(32), 32);
  EXPECT_EQ(cache.get(key(0)), 0);
  EXPECT_EQ(cache.get(key(1)), std::nullopt);
}

TEST(LruCacheTest, ReplacingRefreshesWithoutEvicting) {
  auto cache = filledCache();
  // Writing an existing key makes it the newest, so key 1 is now the oldest and leaves when key 32
  // arrives.
  cache.put(key(0), 100);
  EXPECT_EQ(cache.size(), 32u);
  cache.put(key(32), 32);
  EXPECT_EQ(cache.get(key(0)), 100);
  EXPECT_EQ(cache.get(key(1)), std::nullopt);
  EXPECT_EQ(cache.get(key(2)), 2);
}

TEST(LruCacheTest, MissingKeyReadsNothingAndChangesNothing) {
  LruCache<QString, int> cache;
  EXPECT_EQ(cache.get(key(1)), std::nullopt);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace app::core
