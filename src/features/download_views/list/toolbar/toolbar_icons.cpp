/*
 * Draws toolbar icons from the system's Material font and falls back to hand-painted glyphs where
 * the font lacks them. A name is stripped of its style suffix and looked up in a small local
 * table. Names outside it are passed on, suffix included, to the shared Material icon functions.
 * Both the drawable check and the painting take their code point from the same lookup, so they
 * agree on which glyph is meant.
 */
#include "features/download_views/list/toolbar/toolbar_icons.h"

#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/list/download_display_icons.h"
#include "widgets/controls/app_glyphs.h"

#include <QtCore/QHash>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtGui/QRawFont>

#include <algorithm>

namespace app::download_views {

namespace {

QString tiBaseName(const QString& name) {
  for (const QLatin1String suffix : {QLatin1String("_rounded"), QLatin1String("_outlined")}) {
    if (name.endsWith(suffix)) return name.chopped(suffix.size());
  }
  return name;
}

// Each name with a stand-in from older fonts after it, tried in order.
const QHash<QString, QList<char16_t>>& tiCodePoints() {
  static const QHash<QString, QList<char16_t>> table{
      {QStringLiteral("search"), {0xE8B6}},
      {QStringLiteral("clear"), {0xE14C}},
      {QStringLiteral("check"), {0xE5CA}},
      {QStringLiteral("edit"), {0xE3C9}},
      // "drive_file_move"; older fonts have only the plain folder move arrow.
      {QStringLiteral("drive_file_move"), {0xE675, 0xE2C7}},
      {QStringLiteral("keyboard_control"), {0xE5D3}},
      {QStringLiteral("more_horiz"), {0xE5D3}},
      {QStringLiteral("grid_view"), {0xE9B0, 0xE8F0}},
      {QStringLiteral("view_list"), {0xE8EF}},
      {QStringLiteral("density_small"), {0xEBA8, 0xE8EE}},
  };
  return table;
}

bool tiSupported(char16_t code) { return materialCodePointDrawable(code); }

}  // namespace

// Candidates are tried in order: "grid_view_rounded" becomes "grid_view", then 0xE9B0 is tested
// and 0xE8F0 after it. If neither can be drawn the first is still returned, so a name in the table
// yields a non-zero code and callers must test separately whether it is drawable.
char16_t toolbarIconCodePoint(const QString& name) {
  const auto found = tiCodePoints().constFind(tiBaseName(name));
  if (found == tiCodePoints().constEnd()) return materialIconCodePoint(name);
  for (const char16_t code : *found) {
    if (tiSupported(code)) return code;
  }
  return found->front();
}

bool toolbarIconDrawable(const QString& name) { return tiSupported(toolbarIconCodePoint(name)); }

void paintToolbarIcon(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) {
  if (box.isEmpty()) return;
  if (!tiCodePoints().contains(tiBaseName(name))) {
    paintMaterialIcon(painter, name, box, colour);
    return;
  }
  const char16_t code = toolbarIconCodePoint(name);
  // Without a font glyph, search gets its own drawing and the other table names share the check
  // mark. The square is centred: a 30 by 18 box gives side 18, inset 6 from the left.
  if (!tiSupported(code)) {
    const qreal side = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const bool searching = tiBaseName(name) == QLatin1String("search");
    controls::paintGlyph(painter, searching ? controls::AppGlyph::search : controls::AppGlyph::check, square, colour);
    return;
  }
  paintMaterialCodePoint(painter, code, box, colour);
}

QIcon toolbarIcon(const QString& name, const QColor& colour, int size) {
  return paintedIcon(size, [&](QPainter& p, const QRectF& box) { paintToolbarIcon(p, name, box, colour); });
}

}  // namespace app::download_views
