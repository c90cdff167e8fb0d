#pragma once

// The shared look of the download list per brand and brightness (colours, title font, corners,
// grid extents) and the row geometry of the list rows. Plain lookups: rows ask for them per paint.

#include "features/download_views/list/download_display.h"

#include <QtGui/QColor>
#include <QtGui/QFont>

namespace app::download_views {

class DownloadListStyle final {
 public:
  DownloadListStyle() = delete;

  static QColor interactiveOutline(const DownloadListTheme& look);
  static QColor focusColor(const DownloadListTheme& look);
  // The families of the row title: the designed ones first, then the fonts this desktop has.
  static QStringList rowTitleFamilies();
  // The brand's size and weight, line height 1.25.
  static QFont rowTitleFont(core::Brand brand);
  static int rowTitlePixelSize(core::Brand brand);
  static int rowTitleWeight(core::Brand brand);
  // A font of the title families at a pixel size and weight (100..900).
  static QFont font(int pixelSize, int weight);
  static int listCornerRadius(core::Brand brand);
  static bool usesTableFrame(core::Brand brand) { return core::BrandConfig::resolve(brand).traits().list.tableFrame; }
  static QColor tableFrameBorder(const DownloadListTheme& look);
  static QColor progressTrack(const DownloadListTheme& look);
  // The corner radius of the badges on a thumbnail.
  static int badgeRadius(core::Brand brand) { return core::BrandConfig::resolve(brand).traits().list.badgeRadius; }

  // Grid of cards: 8 px outer spacing, 12 px between columns, 16:9 pictures above a text body.
  static int gridTitleExtent(double textScale);
  static int gridBodyExtent(double textScale);
  static int gridMainAxisExtent(int columns, double textScale, double width);
};

// Metrics of one list row; the compact density counts in a brand that has compact rows.
struct DownloadListRowGeometry {
  core::Brand brand = core::BrandConfig::current().brand();
  bool compactDensity = false;

  int rowMinHeight() const;
  int thumbnailWidth() const;
  int thumbnailHeight() const;
  int actionButtonSize() const;
  int actionIconSize() const;
  int actionLaneWidth() const;

 private:
  const core::ListRowMetrics& metrics() const;
};

}  // namespace app::download_views
