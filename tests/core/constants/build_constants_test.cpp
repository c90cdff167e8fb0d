/*
 * Checks values that are fixed by the build or by the brand: the short revision, the artwork, the
 * corner radii and the switches. The artwork test asks AppAssets for the paths of each brand,
 * renders every file at three sizes, measures the pixels and pastes the same images on a sheet for
 * people to look at. The test of the runtime switch changes the environment of the process and
 * puts it back at its end.
 */
#include "core/config/brand_config.h"
#include "core/constants/app_assets.h"
#include "core/constants/build_info.h"
#include "core/constants/corner_radii.h"
#include "core/constants/feature_flags.h"
#include "support/build_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

#include <gtest/gtest.h>

#include <optional>

namespace app::core {
namespace {

// A valid revision is exactly 40 lower-case hex digits and is cut to its first nine. Everything
// else gives an empty string, never a shortened piece of the bad input.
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
  // Also holds for a build without a usable revision, where both sides are empty.
  EXPECT_EQ(BuildInfo::shortSourceSha(), BuildInfo::shortSha(BuildInfo::sourceRevision()));
}

// Every brand's artwork is shipped as SVG, renders, and still draws something at 16 px; a sheet of
// each file at 16, 32 and 256 px is left with the screenshots to be looked at.
TEST(AppAssetsTest, EveryBrandShipsItsArtworkAsSvgThatRendersFrom16Pixels) {
  const QList<int> sizes{16, 32, 256};
  // One cell is 16 + 32 + 256 pixels plus three gaps of 8, so 328 wide, and six files make 1968.
  // Four brands at 270 pixels each, drawn twice, make a height of 2160. The x and y sums below
  // repeat these numbers and must change with them.
  QImage sheet(QSize(6 * (16 + 32 + 256 + 24), 4 * 2 * 270), QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0xF2, 0xF2, 0xF2));
  QPainter onSheet(&sheet);
  // The lower half is dark, so that each file can be judged on both backgrounds.
  onSheet.fillRect(QRect(0, sheet.height() / 2, sheet.width(), sheet.height() / 2), QColor(0x16, 0x18, 0x1D));
  int row = 0;
  for (Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    const BrandConfig& config = BrandConfig::resolve(brand);
    SCOPED_TRACE(config.brandWord().toStdString());
    const QStringList paths{AppAssets::logo(config),       AppAssets::logoMark(config),  AppAssets::logoMark(config, true),
                            AppAssets::appIcon(config),    AppAssets::trayIcon(config),  AppAssets::trayIcon(config, true)};
    // A set drops duplicates, so equal sizes mean that no two of the six entries share a file, the
    // variants requested with true included.
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), paths.size());
    int column = 0;
    for (const QString& path : paths) {
      SCOPED_TRACE(path.toStdString());
      EXPECT_TRUE(path.startsWith(QStringLiteral(":/assets/brands/") + config.brandWord() + QLatin1Char('/')));
      EXPECT_TRUE(path.endsWith(QStringLiteral(".svg")));
      QSvgRenderer renderer(path);
      ASSERT_TRUE(renderer.isValid());
      int x = column * (16 + 32 + 256 + 24);
      for (const int size : sizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, size, size));
        // Finishes the drawing before the pixels are read back.
        painter.end();
        int opaque = 0;
        QSet<QRgb> inks;
        for (int y = 0; y < size; ++y) {
          for (int px = 0; px < size; ++px) {
            const QRgb pixel = image.pixel(px, y);
            // Skips the half-transparent pixels of smoothed edges. They would add many shades to
            // inks and let a picture of one flat colour pass as two. At 16 px, more than 128 of
            // the 256 pixels must get past this line.
            if (qAlpha(pixel) < 250) continue;
            ++opaque;
            inks.insert(pixel);
          }
        }
        // A tile with a glyph on it: most of the square is drawn, in more than one colour.
        EXPECT_GT(opaque, size * size / 2) << size;
        EXPECT_GE(inks.size(), 2) << size;
        // Draws on the light half and then on the dark one. For the third brand (row 2) the dark
        // copy lands at 1080 + 540 + 4 = 1624.
        for (const int half : {0, 1}) onSheet.drawImage(QPoint(x, half * sheet.height() / 2 + row * 270 + 4), image);
        x += size + 8;
      }
      ++column;
    }
    ++row;
  }
  // The painter must let go of the sheet before it is saved.
  onSheet.end();
  EXPECT_TRUE(sheet.save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("brand-artwork.png"))));
  EXPECT_EQ(AppAssets::logo(), AppAssets::logo(BrandConfig::current()));
  EXPECT_EQ(AppAssets::trayIcon(true), AppAssets::trayIcon(BrandConfig::current(), true));
}

// The extra parentheses keep the commas inside the braces from being read as further macro
// arguments.
TEST(CornerRadiiTest, PerBrand) {
  EXPECT_EQ(CornerRadii::forBrand(Brand::tarnu), (CornerRadii{3, 3, 3}));
  EXPECT_EQ(CornerRadii::forBrand(Brand::brantiko), (CornerRadii{12, 12, 8}));
  EXPECT_EQ(CornerRadii::forBrand(Brand::dorvick), (CornerRadii{12, 14, 10}));
  EXPECT_EQ(CornerRadii::forBrand(Brand::pelmor), (CornerRadii{12, 14, 10}));
  EXPECT_EQ(CornerRadii::current(), CornerRadii::forBrand(BrandConfig::current().brand()));
}

TEST(FeatureFlagsTest, TestRuntimeSwitchIsTrueOnlyForTrueInAnyCase) {
  // An optional keeps "unset" apart from "set but empty", so that the end of the test can restore
  // either state exactly.
  const std::optional<QByteArray> saved =
      qEnvironmentVariableIsSet(kToolkitTestRuntimeVariable) ? std::optional(qgetenv(kToolkitTestRuntimeVariable))
                                                             : std::nullopt;
  struct Case {
    const char* value;  // nullptr: unset
    bool expected;
  };
  // The value is compared as a whole: " true" with a leading space is false, and so is "1".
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
  // Checked by the compiler: turning this flag on stops the test from building.
  static_assert(!FeatureFlags::pelmorDownloadStatusPreview);
}

}  // namespace
}  // namespace app::core
