#include "core/config/brand_config.h"
#include "core/constants/app_assets.h"
#include "core/constants/build_info.h"
#include "core/constants/corner_radii.h"
#include "core/constants/feature_flags.h"

#include <QtCore/QFile>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <optional>

namespace app::core {
namespace {

TEST(BuildInfoTest, OnlyAFullLowerCaseRevisionGivesAShortSha) {
  struct Case {
    const char* revision;
    const char* shortSha;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef01234567", "012345678"},
      {"0123456789ABCDEF0123456789abcdef01234567", ""},  // upper-case hex is not a full id
      {"0123456789abcdef0123456789abcdef0123456", ""},   // 39 characters
      {"0123456789abcdef0123456789abcdef012345678", ""}, // 41 characters
      {"0123456789abcdefg123456789abcdef01234567", ""},  // not hex
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildInfo::shortSha(QLatin1String(c.revision)), QLatin1String(c.shortSha)) << c.revision;
  }
  EXPECT_EQ(BuildInfo::shortSourceSha(), BuildInfo::shortSha(BuildInfo::sourceRevision()));
}

TEST(AppAssetsTest, PathsPerBrandAndEveryFileIsShipped) {
  for (Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    const BrandConfig& config = BrandConfig::resolve(brand);
    SCOPED_TRACE(config.brandWord().toStdString());
    const QString folder = QStringLiteral(":/assets/brands/") + config.brandWord();
    EXPECT_EQ(AppAssets::logo(config), folder + QStringLiteral("/logo.png"));
    EXPECT_EQ(AppAssets::trayIconMacOS(config), folder + QStringLiteral("/tray_icon_macos.png"));
    if (config.isDorvickFamily()) {
      EXPECT_EQ(AppAssets::logoMark(config), AppAssets::logo(config));
    } else {
      EXPECT_EQ(AppAssets::logoMark(config), folder + QStringLiteral("/logo_mark.png"));
    }
    for (const QString& path : {AppAssets::logo(config), AppAssets::logoMark(config), AppAssets::trayIconMacOS(config)}) {
      EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    }
  }
  EXPECT_EQ(AppAssets::logo(), AppAssets::logo(BrandConfig::current()));
}

TEST(CornerRadiiTest, PerBrand) {
  EXPECT_EQ(CornerRadii::forBrand(Brand::tarnu), (CornerRadii{3, 3, 3}));
  EXPECT_EQ(CornerRadii::forBrand(Brand::brantiko), (CornerRadii{12, 12, 8}));
  EXPECT_EQ(CornerRadii::forBrand(Brand::dorvick), (CornerRadii{12, 14, 10}));
  EXPECT_EQ(CornerRadii::forBrand(Brand::pelmor), (CornerRadii{12, 14, 10}));
  EXPECT_EQ(CornerRadii::current(), CornerRadii::forBrand(BrandConfig::current().brand()));
}

TEST(FeatureFlagsTest, TestRuntimeSwitchIsTrueOnlyForTrueInAnyCase) {
  const std::optional<QByteArray> saved =
      qEnvironmentVariableIsSet(kToolkitTestRuntimeVariable) ? std::optional(qgetenv(kToolkitTestRuntimeVariable))
                                                             : std::nullopt;
  struct Case {
    const char* value;  // nullptr: unset
    bool expected;
  };
  const Case cases[] = {{"true", true},   {"TRUE", true},  {"True", true},  {"1", false},
                        {"false", false}, {"", false},     {" true", false}, {nullptr, false}};
  for (const Case& c : cases) {
    if (c.value) {
      qputenv(kToolkitTestRuntimeVariable, c.value);
    } else {
      qunsetenv(kToolkitTestRuntimeVariable);
    }
    EXPECT_EQ(isToolkitTestRuntime(), c.expected) << (c.value ? c.value : "(unset)");
  }
  if (saved) {
    qputenv(kToolkitTestRuntimeVariable, *saved);
  } else {
    qunsetenv(kToolkitTestRuntimeVariable);
  }
  static_assert(!FeatureFlags::pelmorDownloadStatusPreview);
}

}  // namespace
}  // namespace app::core
