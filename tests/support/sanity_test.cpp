/*
 * Passes only when HOME contains the marker of a test home.
 */
#include <gtest/gtest.h>
#include <QStandardPaths>

TEST(Environment, HomeIsPrivate) {
  EXPECT_TRUE(qEnvironmentVariable("HOME").contains(QStringLiteral("app-test-home-")));
}
