/*
 * Sizes the parts of the command bar and places them in one row or in a stack. Callers first
 * measure the labels with the width functions, then pass the results to layoutCommandBar in
 * CommandBarMetrics. Brand-dependent numbers come from the brand's traits, and no state is kept
 * between calls, so equal metrics give equal geometry.
 */
#include "features/home/header/command_bar_layout.h"

#include "core/config/brand_config.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace app::home {

using core::Brand;

namespace {

// Size 12 at scale 1.3 is 15.6 and rounds to 16. The floors of 0.1 on the scale and 1 on the size
// keep a zero or negative scale from producing an unusable font.
QFont commandBarScaledFont(theme::TextStyle style, double textScale) {
  style.size = std::max(1, static_cast<int>(std::lround(style.size * std::max(0.1, textScale))));
  return theme::AppTypography::font(style);
}

// Rounded up, since a width cut down to whole pixels could clip the last letter.
int commandBarTextWidth(const QFont& font, const QString& text) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

const core::CommandBarTraits& commandBarTraits(Brand brand) {
  return core::BrandConfig::resolve(brand).traits().commandBar;
}

}  // namespace

int headerCommandHeight(Brand brand) { return commandBarTraits(brand).height; }

int downloadCtaBaseWidth(Brand brand, int availableWidth) {
  const core::CommandBarTraits& bar = commandBarTraits(brand);
  return availableWidth >= 1040 ? bar.downloadWideWidth : bar.downloadNarrowWidth;
}

QFont downloadCtaLabelFont(Brand brand, double textScale) {
  const core::CommandBarTraits& bar = commandBarTraits(brand);
  return commandBarScaledFont(theme::TextStyle{bar.downloadLabelWeight, bar.downloadLabelPixelSize, 1.25, true},
                              textScale);
}

// A label 130.2 wide counts as 131 and needs 211, which wins over a base of 180 but not over one
// of 220.
int downloadCtaWidthForLabel(const QString& label, int base, Brand brand, double textScale) {
  // 20 + 8 of padding, the 48 of icon and gap, 4 of slack.
  return std::max(base, commandBarTextWidth(downloadCtaLabelFont(brand, textScale), label) + 80);
}

QFont commandTileLabelFont(double textScale) {
  return commandBarScaledFont(theme::TextStyle{600, 12, 1.25, true}, textScale);
}

int iconCommandWidthForLabel(const QString& label, double textScale) {
  return std::max(66, commandBarTextWidth(commandTileLabelFont(textScale), label) + 32);
}

QString commandBadgeText(int count) {
  if (count <= 0) return {};
  if (count >= 100) return QStringLiteral("99+");
  return QString::number(count);
}

int commandBarGap(Brand brand) { return commandBarTraits(brand).gap; }

int minimumLinkFieldWidth(Brand brand, double textScale) {
  const core::CommandBarTraits& bar = commandBarTraits(brand);
  return textScale >= 1.5 ? bar.minimumFieldWidthLargeText : bar.minimumFieldWidth;
}

// With width 1200, gap 10 and widths 180, 80 and 80, the field gets 1200 - 340 - 30 = 830; the
// others start at 840, 1030 and 1120, and the last ends at 1200.
CommandBarGeometry layoutCommandBar(const CommandBarMetrics& metrics) {
  const int width = metrics.availableWidth > 0 ? metrics.availableWidth : 1200;
  const int height = headerCommandHeight(metrics.brand);
  const int gap = commandBarGap(metrics.brand);
  CommandBarGeometry geometry;
  const int fieldWidth = width - metrics.downloadWidth - metrics.radarWidth - metrics.batchWidth - 3 * gap;
  // Stacks below 760 even if the field would fit. Above that, wide labels can still force it by
  // shrinking the field under its minimum.
  geometry.stacked = width < 760 || fieldWidth < minimumLinkFieldWidth(metrics.brand, metrics.textScale);
  if (!geometry.stacked) {
    geometry.field = QRect(0, 0, fieldWidth, height);
    int x = fieldWidth + gap;
    geometry.download = QRect(x, 0, metrics.downloadWidth, height);
    x += metrics.downloadWidth + gap;
    geometry.radar = QRect(x, 0, metrics.radarWidth, height);
    x += metrics.radarWidth + gap;
    geometry.batch = QRect(x, 0, metrics.batchWidth, height);
    geometry.height = height;
    return geometry;
  }
  constexpr int stackGap = 8;
  geometry.field = QRect(0, 0, width, height);
  geometry.download = QRect(0, height + stackGap, width, height);
  // Two rows lie above the tiles. Height 56 puts them at 128 and makes the whole bar 184 high.
  const int tilesTop = 2 * (height + stackGap);
  // The tiles share the width equally whatever their labels ask for.
  const int tileWidth = std::max(0, (width - stackGap) / 2);
  geometry.radar = QRect(0, tilesTop, tileWidth, height);
  // Placed from the right edge, so an odd pixel widens the gap: width 401 gives tiles of 196 and a
  // gap of 9.
  geometry.batch = QRect(width - tileWidth, tilesTop, tileWidth, height);
  geometry.height = tilesTop + height;
  return geometry;
}

}  // namespace app::home
