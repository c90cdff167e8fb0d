/*
 * Takes one secret through write, read, failure mode and removal, passing each call through finish
 * to get its result before the next step.
 */
#include "core/credentials/in_memory_secure_storage.h"

#include "features/settings/settings_test_support.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

using settings::testing::finish;

TEST(InMemorySecureStorageTest, KeepsSecretsAndFailsEveryCallWhileTold) {
  InMemorySecureStorage storage;
  // A missing key is a success that holds nothing, not a failure.
  EXPECT_EQ(finish(storage.read(QStringLiteral("k"))).dataOrThrow(), std::nullopt);
  ASSERT_TRUE(finish(storage.write(QStringLiteral("k"), QStringLiteral("v"))).isSuccess());
  EXPECT_EQ(finish(storage.read(QStringLiteral("k"))).dataOrThrow(), QStringLiteral("v"));

  storage.setFailing(true);
  EXPECT_TRUE(finish(storage.read(QStringLiteral("k"))).isFailure());
  EXPECT_TRUE(finish(storage.write(QStringLiteral("k"), QStringLiteral("w"))).isFailure());
  EXPECT_TRUE(finish(storage.remove(QStringLiteral("k"))).isFailure());

  storage.setFailing(false);
  // The failed write of "w" and the failed removal must have left the stored "v" as it was.
  EXPECT_EQ(finish(storage.read(QStringLiteral("k"))).dataOrThrow(), QStringLiteral("v"));
  ASSERT_TRUE(finish(storage.remove(QStringLiteral("k"))).isSuccess());
  // Removing a key that is already gone counts as success, so callers need not check first.
  ASSERT_TRUE(finish(storage.remove(QStringLiteral("k"))).isSuccess());
  EXPECT_TRUE(storage.entries().isEmpty());
}

}  // namespace
}  // namespace app::core
