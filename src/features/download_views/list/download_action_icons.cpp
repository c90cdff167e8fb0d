/*
 * Turns icon names into drawings from the Material Icons font, either straight onto a painter or
 * as a QIcon. A name is reduced to its base form, looked up as a code point, checked against the
 * font and then filled as a vector outline through a drawing cache. If the name is unknown or the
 * font cannot draw it, a built-in tray glyph takes its place, so a caller still gets a picture.
 */
#include "features/download_views/list/download_action_icons.h"

#include "features/download_views/list/download_display_icons.h"
#include "widgets/controls/app_glyphs.h"

#include <QtCore/QHash>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtGui/QRawFont>

#include <cmath>

namespace app::download_views {

namespace {

// The regular name a variant draws with: "pause_rounded" and "flag_outlined" are "pause", "flag".
QString daiBaseName(const QString& name) {
  // At most one suffix is cut. "delete_outline" keeps its ending, because only "_outlined" with
  // the final d is a variant mark.
  for (const QLatin1String suffix : {QLatin1String("_rounded"), QLatin1String("_outlined")}) {
    if (name.endsWith(suffix)) return name.chopped(suffix.size());
  }
  return name;
}

// Built on first use and shared afterwards. Keys have to be base names: an entry ending in
// "_rounded" or "_outlined" could never be found, since the lookup cuts those endings first.
const QHash<QString, char16_t>& daiCodePoints() {
  static const QHash<QString, char16_t> table{
      {QStringLiteral("pause"), 0xE034},
      {QStringLiteral("play_arrow"), 0xE037},
      {QStringLiteral("stop"), 0xE047},
      {QStringLiteral("refresh"), 0xE5D5},
      {QStringLiteral("link"), 0xE157},
      {QStringLiteral("language"), 0xE894},
      {QStringLiteral("content_copy"), 0xE14D},
      {QStringLiteral("edit_note"), 0xE745},
      {QStringLiteral("delete_outline"), 0xE92E},
      {QStringLiteral("queue_play_next"), 0xE066},
      {QStringLiteral("add_to_queue"), 0xE05C},
      {QStringLiteral("play_circle_fill"), 0xE038},
      {QStringLiteral("play_circle_outline"), 0xE039},
      {QStringLiteral("schedule"), 0xE8B5},
      {QStringLiteral("replay"), 0xE042},
      {QStringLiteral("transform"), 0xE428},
      {QStringLiteral("flag"), 0xE153},
      {QStringLiteral("help_outline"), 0xE8FD},
      {QStringLiteral("playlist_add"), 0xE03B},
      {QStringLiteral("playlist_play"), 0xE05F},
      {QStringLiteral("playlist_remove"), 0xEB80},
      {QStringLiteral("share"), 0xE80D},
      {QStringLiteral("folder_open"), 0xE2C8},
      {QStringLiteral("send_to_mobile"), 0xF05C},
      {QStringLiteral("stop_circle"), 0xEF71},
      {QStringLiteral("download"), 0xE2C4},
      {QStringLiteral("movie_filter"), 0xE43A},
      {QStringLiteral("more_vert"), 0xE5D4},
      {QStringLiteral("login"), 0xEA77},
      {QStringLiteral("open_in_browser"), 0xE89D},
      {QStringLiteral("close"), 0xE5CD},
      {QStringLiteral("cloud_download"), 0xE2C0},
      {QStringLiteral("low_priority"), 0xE16D},
      {QStringLiteral("radio_button_checked"), 0xE837},
      {QStringLiteral("radio_button_off"), 0xE836},
      {QStringLiteral("keyboard_arrow_up"), 0xE316},
      {QStringLiteral("keyboard_arrow_down"), 0xE313},
      {QStringLiteral("inventory_2"), 0xE1A1},
      {QStringLiteral("collections"), 0xE3B6},
      {QStringLiteral("smart_display"), 0xF06A},
      {QStringLiteral("bookmark"), 0xE866},
      {QStringLiteral("queue"), 0xE03C},
      {QStringLiteral("perm_media"), 0xE8A7},
      {QStringLiteral("chevron_right"), 0xE5CC},
      {QStringLiteral("chevron_left"), 0xE5CB},
      {QStringLiteral("sync"), 0xE627},
      {QStringLiteral("event_busy"), 0xE615},
      {QStringLiteral("downloading"), 0xF001},
      {QStringLiteral("music_note"), 0xE405},
      {QStringLiteral("movie_creation"), 0xE404},
      {QStringLiteral("photo_library"), 0xE413},
      {QStringLiteral("layers"), 0xE53B},
      {QStringLiteral("burst_mode"), 0xE43C},
      {QStringLiteral("videocam"), 0xE04B},
      {QStringLiteral("open_in_new"), 0xE89E},
      {QStringLiteral("delete"), 0xE872},
      {QStringLiteral("delete_forever"), 0xE92B},
      {QStringLiteral("cancel"), 0xE5C9},
      {QStringLiteral("arrow_upward"), 0xE5D8},
      {QStringLiteral("arrow_downward"), 0xE5DB},
      {QStringLiteral("public"), 0xE80B},
  };
  return table;
}

// One font object at 96 px serves every icon size, as the outlines are scaled when painted. It is
// created on the first call and kept for good, so it must not be asked for before the icon font
// can be found.
const QRawFont& daiFont() {
  static const QRawFont font = [] {
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(96);
    return QRawFont::fromFont(f);
  }();
  return font;
}

}  // namespace

// Returns 0 for a name that has no code point, which materialCodePointDrawable() rejects.
char16_t materialIconCodePoint(const QString& name) {
  const QString base = daiBaseName(name);
  const auto found = daiCodePoints().constFind(base);
  if (found != daiCodePoints().constEnd()) return *found;
  // "download_rounded" has no glyph of its own in older fonts: the file download arrow.
  return base == QLatin1String("file_download") ? 0xE2C4 : 0;
}

bool materialCodePointDrawable(char16_t code) {
  // The order of the tests matters: the font's availability is asked before daiFont() is called,
  // so the lasting font object is not created from a substitute.
  return code != 0 && materialIconFontAvailable() && daiFont().supportsCharacter(QChar(code));
}

// The largest square centred in the box, which keeps icons undistorted: a box of 40 by 24 at the
// origin gives a square of 24 starting at x 8.
QRectF materialIconSquare(const QRectF& box) {
  const qreal side = std::min(box.width(), box.height());
  return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

void paintMaterialCodePoint(QPainter& painter, char16_t code, const QRectF& box, const QColor& colour) {
  // Code and colour both belong in the key, since either one changes the picture; without the
  // colour, a muted icon could be served where an accent one is wanted.
  const QString key = QStringLiteral("action-icon/%1/%2").arg(int(code)).arg(colour.rgba());
  // The colour is captured by reference, so the drawing has to run before this call returns.
  paintCachedDrawing(painter, materialIconSquare(box), key, [code, &colour](QPainter& p, const QSizeF& size) {
    const QRawFont& raw = daiFont();
    const QList<quint32> glyphs = raw.glyphIndexesForString(QString(QChar(code)));
    // Glyph index 0 is the font's mark for a missing character; drawing nothing is better than an
    // empty box.
    if (glyphs.isEmpty() || glyphs.front() == 0) return;
    const QPainterPath path = raw.pathForGlyph(glyphs.front());
    // A 24 px square gives 24 / 96 = 0.25.
    const qreal scale = size.width() / raw.pixelSize();
    p.setRenderHint(QPainter::Antialiasing);
    // Glyph outlines are placed relative to the baseline, so they are moved down by the ascent to
    // fit below the top edge. The shift comes before the scaling and is therefore already in
    // target units.
    p.translate(0, raw.ascent() * scale);
    p.scale(scale, scale);
    p.fillPath(path, colour);
  });
}

void paintMaterialIcon(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) {
  if (box.isEmpty()) return;
  const char16_t code = materialIconCodePoint(name);
  if (!materialCodePointDrawable(code)) {
    controls::paintGlyph(painter, controls::AppGlyph::downloadTray, materialIconSquare(box), colour);
    return;
  }
  paintMaterialCodePoint(painter, code, box, colour);
}

// Runs the given painting once on a transparent pixmap and wraps it as an icon. The callback works
// in logical units from 0 to size, whatever the screen's scale.
QIcon paintedIcon(int size, const std::function<void(QPainter&, const QRectF&)>& paint) {
  // Without an application object there is no ratio to ask for, so 1 is used. At ratio 2 an 18 px
  // icon gets a 36 px pixmap that still measures 18 in layouts.
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap holds undefined pixels, so it is cleared before anything is drawn.
  pixmap.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it is finished before the pixmap is copied into
    // the icon.
    QPainter p(&pixmap);
    paint(p, QRectF(0, 0, size, size));
  }
  return QIcon(pixmap);
}

QIcon materialIcon(const QString& name, const QColor& colour, int size) {
  // Capturing by reference is enough here, because paintedIcon() calls the function before it
  // returns and does not keep it.
  return paintedIcon(size, [&](QPainter& p, const QRectF& box) { paintMaterialIcon(p, name, box, colour); });
}

}  // namespace app::download_views
