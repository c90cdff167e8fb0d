/*
 * Checks how the version and build number of the process are filled from a package information
 * source. AppConstants::init calls the source and either takes over version and build number
 * together or leaves the earlier values alone. Because these values are static and outlive a test,
 * the fixture puts known ones in place first and restores the old ones afterwards.
 */
#include "core/constants/app_constants.h"

#include "core/config/brand_config.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::core {
namespace {

// AppConstants is process-wide; every test leaves it as it found it.
class AppConstantsTest : public ::testing::Test {
 protected:
  // The old values must be read before setForTesting overwrites them, or TearDown would restore
  // the placeholders. "0.0.0", "0" and false are the baseline that expectUntouched compares with.
  void SetUp() override {
    savedVersion_ = AppConstants::appVersion();
    savedBuild_ = AppConstants::buildNumber();
    savedFromPackage_ = AppConstants::versionFromPackage();
    AppConstants::setForTesting(QStringLiteral("0.0.0"), QStringLiteral("0"), false);
  }
  void TearDown() override { AppConstants::setForTesting(savedVersion_, savedBuild_, savedFromPackage_); }

  static void expectUntouched() {
    EXPECT_EQ(AppConstants::appVersion(), QStringLiteral("0.0.0"));
    EXPECT_EQ(AppConstants::buildNumber(), QStringLiteral("0"));
    EXPECT_FALSE(AppConstants::versionFromPackage());
  }

 private:
  QString savedVersion_;
  QString savedBuild_;
  bool savedFromPackage_ = false;
};

// It is all or nothing: the build number "7" is dropped too when the version is blank. A source
// that throws and an empty source object must not raise an error out of init().
TEST_F(AppConstantsTest, BlankOrMissingPackageInformationChangesNothing) {
  const PackageInfoSource sources[] = {
      [] { return std::optional<PackageInfo>(PackageInfo{QStringLiteral("   "), QStringLiteral("7")}); },
      [] { return std::optional<PackageInfo>(PackageInfo{QString(), QStringLiteral("7")}); },
      [] { return std::optional<PackageInfo>(); },
      []() -> std::optional<PackageInfo> { throw std::runtime_error("no package"); },
      PackageInfoSource(),
  };
  for (const PackageInfoSource& source : sources) {
    AppConstants::init(source);
    expectUntouched();
  }
}

// Only the build number is trimmed: " 42\n" becomes "42", while " 2.5.0 " keeps its spaces.
TEST_F(AppConstantsTest, StoresVersionAsGivenAndBuildNumberTrimmed) {
  AppConstants::init([] { return std::optional<PackageInfo>(PackageInfo{QStringLiteral(" 2.5.0 "), QStringLiteral(" 42\n")}); });
  EXPECT_EQ(AppConstants::appVersion(), QStringLiteral(" 2.5.0 "));
  EXPECT_EQ(AppConstants::buildNumber(), QStringLiteral("42"));
  EXPECT_TRUE(AppConstants::versionFromPackage());

  // A blank build number does not block a good version. It is stored as empty and replaces the
  // "42" of the first call, so a later init() wins.
  AppConstants::init([] { return std::optional<PackageInfo>(PackageInfo{QStringLiteral("2.6.0"), QStringLiteral("  ")}); });
  EXPECT_EQ(AppConstants::appVersion(), QStringLiteral("2.6.0"));
  EXPECT_EQ(AppConstants::buildNumber(), QString());
}

TEST_F(AppConstantsTest, CompiledPackageInformationIsTheBuildVersion) {
  const PackageInfo compiled = AppConstants::compiledPackageInfo();
  // init() ignores a blank version, so without one the checks below would meet the placeholder
  // values instead.
  ASSERT_FALSE(compiled.version.trimmed().isEmpty());
  AppConstants::init();
  EXPECT_EQ(AppConstants::appVersion(), compiled.version);
  EXPECT_EQ(AppConstants::buildNumber(), compiled.buildNumber.trimmed());
  EXPECT_TRUE(AppConstants::versionFromPackage());
}

// The database takes the brand word and not the display name, which can differ in spelling.
TEST_F(AppConstantsTest, NamesComeFromTheBrand) {
  EXPECT_EQ(AppConstants::appName(), BrandConfig::current().displayName());
  EXPECT_EQ(AppConstants::databaseName(), BrandConfig::current().brandWord());
}

}  // namespace
}  // namespace app::core
