// The command bar's row and stacked layouts: the width thresholds, the brand sizes, labels that
// push the bar into the stacked form, and the count badge.

#include "features/home/header/command_bar_layout.h"

#include "core/config/brand_config.h"

#include <gtest/gtest.h>

namespace app::home {
namespace {

using core::Brand;

// The defaults are label widths that leave room for a row at 1200, so a test names only the values
// it depends on.
CommandBarMetrics commandBarMetrics(Brand brand, int width, int download = 280, int radar = 90, int batch = 80,
                                    double scale = 1.0) {
  CommandBarMetrics metrics{brand};
  metrics.availableWidth = width;
  metrics.downloadWidth = download;
  metrics.radarWidth = radar;
  metrics.batchWidth = batch;
  metrics.textScale = scale;
  return metrics;
}

// Two separate rules stack the bar: a width under 760, or too little room left for the field. The
// 759 row isolates the first, since 759 - 100 - 66 - 66 - 24 = 503 would be ample for a field that
// needs 240. A width of 0 means unbounded and must not be read as too narrow.
TEST(CommandBarLayoutTest, StacksBelowTheThresholdsAndFillsTheRowOtherwise) {
  struct Case {
    const char* name;
    CommandBarMetrics metrics;
    bool stacked;
  };
  const Case cases[] = {
      // Just under 760 stacks even with tiny labels.
      {"759 always stacks", commandBarMetrics(Brand::tarnu, 759, 100, 66, 66), true},
      {"760 with room is a row", commandBarMetrics(Brand::tarnu, 760, 220, 70, 70), false},
      // 760 - 220 - 70 - 70 - 24 = 376 >= 240; a wide label leaves 200 < 240.
      {"a long label pushes it to stacked", commandBarMetrics(Brand::tarnu, 760, 396, 70, 70), true},
      // Brantiko: 900 - 400 - 90 - 90 - 12 = 308 is under 320, but enough at a 1.5 text scale.
      {"brantiko keeps 320", commandBarMetrics(Brand::brantiko, 900, 400, 90, 90), true},
      {"brantiko at 1.5 keeps 220", commandBarMetrics(Brand::brantiko, 900, 400, 90, 90, 1.5), false},
      {"unbounded counts as 1200", commandBarMetrics(Brand::pelmor, 0, 252, 90, 112), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layoutCommandBar(c.metrics).stacked, c.stacked) << c.name;
  }
}

TEST(CommandBarLayoutTest, RowPlacesFieldButtonAndTilesLeftToRightWithTheBrandGap) {
  const CommandBarGeometry row = layoutCommandBar(commandBarMetrics(Brand::brantiko, 1200, 260, 90, 80));
  ASSERT_FALSE(row.stacked);
  EXPECT_EQ(row.height, 74);
  // The field gets what the three buttons and three gaps of 4 leave: 1200 - 260 - 90 - 80 - 12 =
  // 758.
  EXPECT_EQ(row.field, QRect(0, 0, 1200 - 260 - 90 - 80 - 12, 74));
  // QRect::right() is left + width - 1, hence the + 1 before each gap. The download button starts
  // at 758 + 4 = 762, radar at 1026 and batch at 1120, so batch ends at 1120 + 80 - 1 = 1199,
  // flush with the bar.
  EXPECT_EQ(row.download.left(), row.field.right() + 1 + 4);
  EXPECT_EQ(row.radar.left(), row.download.right() + 1 + 4);
  EXPECT_EQ(row.batch.right(), 1199);
}

// The label widths 200 and 66 differ on purpose, yet both tiles must come out equal: (600 - 8) / 2
// = 296 each.
TEST(CommandBarLayoutTest, StackedTilesShareTheWidthWhateverTheirLabels) {
  const CommandBarGeometry stacked = layoutCommandBar(commandBarMetrics(Brand::tarnu, 600, 300, 200, 66));
  ASSERT_TRUE(stacked.stacked);
  EXPECT_EQ(stacked.field.width(), 600);
  // The field takes 64 and the gap 8, so the button starts at 72. Three such rows with two gaps
  // make the total height 208.
  EXPECT_EQ(stacked.download, QRect(0, 72, 600, 64));
  EXPECT_EQ(stacked.radar.width(), stacked.batch.width());
  EXPECT_EQ(stacked.batch.left() - stacked.radar.right() - 1, 8);
  EXPECT_EQ(stacked.height, 3 * 64 + 2 * 8);
}

// The step is inclusive: 1040 still gets the wide button and 1039 the narrow one.
TEST(CommandBarLayoutTest, BrandSizesAndTheWidthStepAt1040) {
  EXPECT_EQ(headerCommandHeight(Brand::tarnu), 64);
  EXPECT_EQ(headerCommandHeight(Brand::dorvick), 64);
  EXPECT_EQ(headerCommandHeight(Brand::brantiko), 74);
  EXPECT_EQ(headerCommandHeight(Brand::pelmor), 60);
  struct Case {
    Brand brand;
    int wide;
    int narrow;
  };
  for (const Case& c : {Case{Brand::tarnu, 280, 220}, Case{Brand::dorvick, 280, 220}, Case{Brand::brantiko, 260, 204},
                        Case{Brand::pelmor, 252, 220}}) {
    EXPECT_EQ(downloadCtaBaseWidth(c.brand, 1040), c.wide) << core::brandName(c.brand).toStdString();
    EXPECT_EQ(downloadCtaBaseWidth(c.brand, 1039), c.narrow) << core::brandName(c.brand).toStdString();
  }
}

// The base width is a minimum, so "Go" stays at 280, and an icon tile never drops below 66 even
// with an empty label. Text width depends on the installed font, so long labels are only compared
// and not matched to exact numbers.
TEST(CommandBarLayoutTest, LabelWidthsGrowWithTheTextAndTheScale) {
  EXPECT_EQ(downloadCtaWidthForLabel(QStringLiteral("Go"), 280, Brand::tarnu, 1.0), 280);
  const QString longLabel(60, QLatin1Char('W'));
  const int wide = downloadCtaWidthForLabel(longLabel, 280, Brand::tarnu, 1.0);
  EXPECT_GT(wide, 280);
  EXPECT_GT(downloadCtaWidthForLabel(longLabel, 280, Brand::tarnu, 2.0), wide);
  EXPECT_EQ(iconCommandWidthForLabel(QString(), 1.0), 66);
  EXPECT_GT(iconCommandWidthForLabel(QString(30, QLatin1Char('W')), 1.0), 66);
}

// Zero and negative counts give an empty text. 99 is the last count shown exactly, and 100 becomes
// "99+".
TEST(CommandBarLayoutTest, BadgeShowsTheCountUpTo99) {
  EXPECT_EQ(commandBadgeText(0), QString());
  EXPECT_EQ(commandBadgeText(-3), QString());
  EXPECT_EQ(commandBadgeText(1), QStringLiteral("1"));
  EXPECT_EQ(commandBadgeText(99), QStringLiteral("99"));
  EXPECT_EQ(commandBadgeText(100), QStringLiteral("99+"));
}

}  // namespace
}  // namespace app::home
