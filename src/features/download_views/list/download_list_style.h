#pragma once

// The shared look of the download list per brand and brightness (colours, title font, corners,
// grid extents) and the row geometry of the list rows. Plain lookups: rows ask for them per paint.

#include "features/download_views/list/download_display.h"

#include <QtGui/QColor>
#include <QtGui/QFont>

namespace app::downloads {

class DownloadListStyle final {
 public:
  DownloadListStyle() = delete;

  static QColor interactiveOutline(const DownloadListTheme& look);
  static QColor focusColor(const DownloadListTheme& look);
  // The families of the row title: the designed ones first, then the fonts this desktop has.
  static QStringList rowTitleFamilies();
  // Size 16, weight 600 in the Tarnu family; 14 / 400 for Brantiko. Line height 1.25.
  static QFont rowTitleFont(core::Brand brand);
  static int rowTitlePixelSize(core::Brand brand);
  static int rowTitleWeight(core::Brand brand);
  // A font of the title families at a pixel size and weight (100..900).
  static QFont font(int pixelSize, int weight);
  static int listCornerRadius(core::Brand brand);
  static bool usesTableFrame(core::Brand brand) { return brand == core::Brand::pelmor; }
  static QColor tableFrameBorder(const DownloadListTheme& look);
  static QColor progressTrack(const DownloadListTheme& look);
  // The corner radius of the badges on a thumbnail: 3 for Tarnu, 12 for the others.
  static int badgeRadius(core::Brand brand) { return brand == core::Brand::tarnu ? 3 : 12; }

  // Grid of cards: 8 px outer spacing, 12 px between columns, 16:9 pictures above a text body.
  static int gridTitleExtent(double textScale);
  static int gridBodyExtent(double textScale);
  static int gridMainAxisExtent(int columns, double textScale, double width);
};

// Metrics of one list row; Pelmor alone has its own and honours the compact density.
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
  bool usesDedicatedMetrics() const { return brand == core::Brand::pelmor; }
  bool usesCompactBrandMetrics() const { return !core::BrandConfig::resolve(brand).isTarnuFamily(); }
};

}  // namespace app::downloads
