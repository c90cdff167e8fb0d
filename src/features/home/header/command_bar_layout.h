#pragma once

// Where the command bar puts the link field, the download button and the two command tiles: one
// row when the width leaves the field enough room, else stacked. Pure arithmetic over the brand,
// the available width and the labels' widths, so that the rules are tested without a window.

#include <QtCore/QRect>
#include <QtCore/QString>

class QFont;

namespace app::core {
enum class Brand;
}

namespace app::home {

// Height of the link field, the download button and the command tiles.
int headerCommandHeight(core::Brand brand);

// The download button's width before its label is considered.
int downloadCtaBaseWidth(core::Brand brand, int availableWidth);

// The font of the download button's label at the text scale.
QFont downloadCtaLabelFont(core::Brand brand, double textScale);
// The larger of `base` and the label's one-line width plus the icon, gap and paddings (80).
int downloadCtaWidthForLabel(const QString& label, int base, core::Brand brand, double textScale);

// The font of a command tile's label (12, weight 600) at the text scale.
QFont commandTileLabelFont(double textScale);
// A command tile's width for its label: one-line width plus 32, never below 66.
int iconCommandWidthForLabel(const QString& label, double textScale);

// The badge of a command tile: nothing at 0 or below, the count up to 99, "99+" from 100.
QString commandBadgeText(int count);

struct CommandBarMetrics {
  core::Brand brand;
  // Width available to the header's content; 0 or less counts as unbounded (1200).
  int availableWidth = 1200;
  double textScale = 1.0;
  // Widths the labels ask for: the download button (already widened for its label), the
  // clipboard radar tile and the batch tile.
  int downloadWidth = 0;
  int radarWidth = 0;
  int batchWidth = 0;
};

struct CommandBarGeometry {
  bool stacked = false;
  QRect field;
  QRect download;
  QRect radar;
  QRect batch;
  int height = 0;

  bool operator==(const CommandBarGeometry&) const = default;
};

int commandBarGap(core::Brand brand);
int minimumLinkFieldWidth(core::Brand brand, double textScale);
CommandBarGeometry layoutCommandBar(const CommandBarMetrics& metrics);

}  // namespace app::home
