/*
 * Turns a brand, a brightness and a text scale into the colours, fonts and pixel sizes the list
 * paints with. Brand figures come from the traits of the resolved BrandConfig, colours from the
 * theme palette or the DownloadListTheme. The one state kept between calls is the font cache
 * inside font(), which rowTitleFont goes through as well. The grid extents build on one another,
 * title into body into whole card, and the row getters read the set of metrics that metrics()
 * picks.
 */
#include "features/download_views/list/download_list_style.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QThread>

#include <algorithm>
#include <cmath>

namespace app::download_views {

QColor DownloadListStyle::interactiveOutline(const DownloadListTheme& look) {
  QColor colour;
  double alpha = 0.7;
  if (look.dark()) {
    colour = QColor::fromRgb(theme::AppColors::palette(look.brand).darkMetaText);
    alpha = 0.62;
  } else {
    // A zero onSurfaceVariant counts as unset, and onSurface takes its place. fromRgb makes the
    // colour opaque, so the alpha has to be set after it.
    colour = QColor::fromRgb(look.scheme().onSurfaceVariant ? look.scheme().onSurfaceVariant : look.scheme().onSurface);
  }
  colour.setAlphaF(alpha);
  return colour;
}

QColor DownloadListStyle::focusColor(const DownloadListTheme& look) { return QColor::fromRgb(look.roles().focus); }

QStringList DownloadListStyle::rowTitleFamilies() {
  // The designed list ends in the generic family; on Linux that resolves through the fonts the
  // package list installs, so they are named before it.
  return {QStringLiteral("Segoe UI"),  QStringLiteral("SF Pro Text"), QStringLiteral("Roboto"),
          QStringLiteral("Helvetica Neue"), QStringLiteral("Arial"),   QStringLiteral("Noto Sans"),
          QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")};
}

QFont DownloadListStyle::font(int pixelSize, int weight) {
  // Rows ask for their fonts on every paint; building one (families, resolution) costs more than
  // drawing its text. The fonts are kept until the application's default font changes.
  const int size = std::max(1, pixelSize);
  const int shownWeight = std::clamp(weight, 100, 900);
  const auto make = [size, shownWeight](QFont font) {
    font.setFamilies(rowTitleFamilies());
    font.setPixelSize(size);
    font.setWeight(static_cast<QFont::Weight>(shownWeight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    return font;
  };
  struct Fonts {
    QFont base;
    QHash<quint32, QFont> made;
  };
  // A default-constructed QFont carries the application's default font, which makes it the value
  // to compare the cache against.
  const QFont base;
  const QCoreApplication* application = QCoreApplication::instance();
  // The cache has no lock, so it belongs to the application's thread. Other threads, and calls
  // before an application exists, get a freshly built font.
  if (!application || QThread::currentThread() != application->thread()) return make(base);
  // Never destroyed: fonts must not outlive the application's font machinery at exit.
  static Fonts& fonts = *new Fonts;
  if (!(base == fonts.base)) {
    fonts.made.clear();
    fonts.base = base;
  }
  // Size and weight share one key: the clamped weight is at most 900 and fits the low 12 bits.
  // Size 16 at weight 600 gives 65536 + 600 = 66136.
  const quint32 key = (static_cast<quint32>(size) << 12) | static_cast<quint32>(shownWeight);
  if (const auto found = fonts.made.constFind(key); found != fonts.made.cend()) return *found;
  const QFont font = make(base);
  fonts.made.insert(key, font);
  return font;
}

int DownloadListStyle::rowTitlePixelSize(core::Brand brand) {
  return core::BrandConfig::resolve(brand).traits().list.titlePixelSize;
}

int DownloadListStyle::rowTitleWeight(core::Brand brand) {
  return core::BrandConfig::resolve(brand).traits().list.titleWeight;
}

QFont DownloadListStyle::rowTitleFont(core::Brand brand) {
  return font(rowTitlePixelSize(brand), rowTitleWeight(brand));
}

int DownloadListStyle::listCornerRadius(core::Brand brand) {
  return core::BrandConfig::resolve(brand).traits().list.cornerRadius;
}

QColor DownloadListStyle::tableFrameBorder(const DownloadListTheme& look) {
  return look.dark() ? QColor::fromRgb(theme::AppColors::palette(look.brand).homeDarkBorderSubtle)
                     : QColor(0xDC, 0xE5, 0xF2);
}

QColor DownloadListStyle::progressTrack(const DownloadListTheme& look) {
  const theme::BrandColors& palette = theme::AppColors::palette(look.brand);
  return QColor::fromRgb(look.dark() ? palette.darkSurfaceLowest : palette.lightSurfaceLowest);
}

// Room for two title lines of 14 px at line height 1.25: 35 px at scale 1.
int DownloadListStyle::gridTitleExtent(double textScale) {
  return static_cast<int>(std::ceil(14.0 * textScale * 1.25 * 2));
}

// At scale 1: 35 + 8 + 4 + 16.8 + 8 = 71.8, rounded up to 72 so that the last line is not cut.
int DownloadListStyle::gridBodyExtent(double textScale) {
  return static_cast<int>(std::ceil(gridTitleExtent(textScale) + 8 + 4 + 14.0 * textScale * 1.2 + 8));
}

// Three columns in 940 px leave (940 - 16 - 24) / 3 = 300 px a card; its picture is 168.75 high,
// and with 72 of text the extent is 241. A column count below 1 counts as 1, and a width too small
// for the gaps leaves the text body alone.
int DownloadListStyle::gridMainAxisExtent(int columns, double textScale, double width) {
  const int count = std::max(1, columns);
  const double cardWidth = std::max(0.0, (width - 16 - (count - 1) * 12.0) / count);
  return static_cast<int>(std::ceil(cardWidth / (16.0 / 9.0) + gridBodyExtent(textScale)));
}

const core::ListRowMetrics& DownloadListRowGeometry::metrics() const {
  const core::ListTraits& list = core::BrandConfig::resolve(brand).traits().list;
  // Without compactRows in the brand's traits the flag has no effect, so the dereference happens
  // only when a value is there.
  return compactDensity && list.compactRows ? *list.compactRows : list.rows;
}

int DownloadListRowGeometry::rowMinHeight() const { return metrics().minHeight; }

int DownloadListRowGeometry::thumbnailWidth() const { return metrics().thumbnailWidth; }

int DownloadListRowGeometry::thumbnailHeight() const { return metrics().thumbnailHeight; }

int DownloadListRowGeometry::actionButtonSize() const { return metrics().actionButtonSize; }

int DownloadListRowGeometry::actionIconSize() const { return metrics().actionIconSize; }

int DownloadListRowGeometry::actionLaneWidth() const { return metrics().actionLaneWidth; }

}  // namespace app::download_views
