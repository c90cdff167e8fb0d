#include "core/utils/app_version.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

TEST(AppVersionTest, Ordering) {
  const struct {
    QString lhs;
    QString rhs;
    int order;
  } cases[] = {
      {"v1.2.3", "1.2.3", 0},
      {" V 1.2.3 ", "1.2.3", 0},
      {"1.2", "1.2.0", 0},
      {"1.2.0.0", "1.2", 0},
      {"1.10", "1.9", 1},
      {"2", "1.99.99", 1},
      {"1.2.3-beta", "1.2.3", -1},
      {"1.2.3-beta.2", "1.2.3-beta.10", -1},
      {"1.2.3-alpha", "1.2.3-alpha.1", -1},
      {"1.2.3-alpha", "1.2.3-beta", -1},
      {"1.2.3-1", "1.2.3-alpha", -1},        // numeric identifiers sort first
      {"1.2.3-Beta", "1.2.3-beta", -1},      // code units: upper case first
      {"1.2.3-", "1.2.3", 0},                // empty pre-release is none
      {"1.2.3+10", "1.2.3+9", 1},
      {"1.2.3+abc", "1.2.3", 0},
      {"1.2.3+abc", "1.2.3+5", 0},           // a non-numeric build is ignored
      {"1.2.3+5", "1.2.3", 0},               // a build on one side only is ignored
      {"1.2.3-beta+1", "1.2.3-beta+2", -1},
      {"1.2.3-rc.1+99", "1.2.3+1", -1},      // pre-release decides before the build
      {"1.2rc.3", "1.2.3", 0},               // leading digits of a segment
      {"1.x.3", "1.0.3", 0},
      {"", "0", 0},
      {"1.2.3+100000000000000000000000000001", "1.2.3+100000000000000000000000000000", 1},
      {"1.2.3-beta.99999999999999999999999", "1.2.3-beta.100000000000000000000000", -1},
      {"18446744073709551617.0", "18446744073709551616.9", 1},
      {"1.2.3+007", "1.2.3+7", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareAppVersions(c.lhs, c.rhs), c.order) << c.lhs.toStdString() << " vs " << c.rhs.toStdString();
    EXPECT_EQ(compareAppVersions(c.rhs, c.lhs), -c.order) << c.rhs.toStdString() << " vs " << c.lhs.toStdString();
  }
}

TEST(AppVersionTest, AtLeast) {
  EXPECT_TRUE(appVersionAtLeast("1.2.3", "1.2.3"));
  EXPECT_TRUE(appVersionAtLeast("1.3.0", "1.2.3"));
  EXPECT_FALSE(appVersionAtLeast("1.2.3-beta", "1.2.3"));
  EXPECT_FALSE(appVersionAtLeast("1.2.2", "1.2.3"));
}

}  // namespace
}  // namespace app::core
