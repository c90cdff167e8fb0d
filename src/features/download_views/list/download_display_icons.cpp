/*
 * Paints the tinted icons of download rows from three sources: embedded vector drawings, outlines
 * taken from an icon font, and the shell's glyphs as the last resort. paintDownloadIcon picks the
 * source by asking first for a drawing and then for the font, so an icon with a drawing does not
 * depend on the font at all. Results are kept as pixmaps in two process-wide caches, one limited
 * by entry count for the vector drawings and one limited by bytes behind paintCachedDrawing. Both
 * hold QPixmap objects and take no lock, so the painting functions belong on the GUI thread.
 */
#include "features/download_views/list/download_display_icons.h"

#include "widgets/controls/app_glyphs.h"

#include <QtCore/QCache>
#include <QtCore/QHash>
#include <QtCore/QtMath>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtGui/QRawFont>
#include <QtSvg/QSvgRenderer>

#include <cmath>

namespace app::download_views {
namespace {

const QString& downloadIconFontFamily() {
  static const QString family = QStringLiteral("Material Icons");
  return family;
}

// Code points of the regular icons in the Material Icons font; 0 for the drawn variants.
char16_t downloadIconCodePoint(DownloadIcon icon) {
  switch (icon) {
    case DownloadIcon::pending: return 0xEF64;
    case DownloadIcon::checkCircle: return 0xE86C;
    case DownloadIcon::pauseCircle: return 0xE1A2;
    case DownloadIcon::error: return 0xE000;
    case DownloadIcon::cancel: return 0xE5C9;
    case DownloadIcon::videoCollection: return 0xE04A;
    case DownloadIcon::musicNote: return 0xE405;
    case DownloadIcon::image: return 0xE3F4;
    case DownloadIcon::insertDriveFile: return 0xE24D;
    case DownloadIcon::check: return 0xE5CA;
    case DownloadIcon::playArrow: return 0xE037;
    case DownloadIcon::wifiOffRounded:
    case DownloadIcon::brokenImageOutlined:
    case DownloadIcon::hourglassEmptyRounded:
    case DownloadIcon::removeRounded: return 0;
  }
  return 0;
}

// Our own drawings on the 24 x 24 grid of the font's icons, in black; tinted when drawn.
const char* downloadIconSvg(DownloadIcon icon) {
  // A null result is also the test paintDownloadIcon uses to tell font icons from drawn ones, so
  // giving an icon a drawing here takes it off the font path. Only the opacity of the black shapes
  // matters, as the colour is replaced later.
  switch (icon) {
    case DownloadIcon::wifiOffRounded:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 8.8a14.5 14.5 0 0 1 6.3-3.3M13.6 5.1a14.5 14.5 0 0 1 7.9 3.7"/><path d="M5.8 12.2a9.6 9.6 0 0 1 3.7-2.1M15.8 11a9.6 9.6 0 0 1 2.4 1.2"/><path d="M9.2 15.6a4.8 4.8 0 0 1 5.6 0"/><path d="M3.5 3.5l17 17"/></g><circle cx="12" cy="19.2" r="1.6" fill="#000"/></svg>)";
    case DownloadIcon::brokenImageOutlined:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#000" stroke-width="1.8" stroke-linejoin="round"><path d="M4 4h16v7.2l-3-3-4 4-4-4-5 5V4z"/><path d="M4 16.2l5-5 4 4 4-4 3 3V20H4z"/></g></svg>)";
    case DownloadIcon::hourglassEmptyRounded:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M6.5 3h11M6.5 21h11"/><path d="M8 3v3.6a4 4 0 0 0 1.5 3.1L12 12l2.5-2.3A4 4 0 0 0 16 6.6V3"/><path d="M8 21v-3.6a4 4 0 0 1 1.5-3.1L12 12l2.5 2.3a4 4 0 0 1 1.5 3.1V21"/></g></svg>)";
    case DownloadIcon::removeRounded:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 12h12" fill="none" stroke="#000" stroke-width="2.6" stroke-linecap="round"/></svg>)";
    default: return nullptr;
  }
}

controls::AppGlyph downloadIconFallbackGlyph(DownloadIcon icon) {
  switch (icon) {
    case DownloadIcon::checkCircle:
    case DownloadIcon::check: return controls::AppGlyph::check;
    case DownloadIcon::error:
    case DownloadIcon::cancel: return controls::AppGlyph::errorOutline;
    case DownloadIcon::videoCollection: return controls::AppGlyph::videoCamera;
    case DownloadIcon::musicNote: return controls::AppGlyph::musicNote;
    case DownloadIcon::image: return controls::AppGlyph::brokenImage;
    case DownloadIcon::playArrow:
    case DownloadIcon::pauseCircle: return controls::AppGlyph::playCircle;
    case DownloadIcon::insertDriveFile: return controls::AppGlyph::copy;
    default: return controls::AppGlyph::downloadTray;
  }
}

// Tinted drawings, by icon, colour and device size; a list repaints the same few often.
QCache<QString, QPixmap>& downloadIconPixmaps() {
  static QCache<QString, QPixmap> cache(256);
  return cache;
}

void paintDrawnDownloadIcon(QPainter& painter, DownloadIcon icon, const QRectF& box, const QColor& colour) {
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const int pixels = qMax(1, qRound(std::min(box.width(), box.height()) * ratio));
  // The key holds the pixel side and not the ratio: a 12 px icon at ratio 2 and a 24 px icon at
  // ratio 1 both give 24 and share one entry. rgba() includes alpha, so a faded tint gets its own.
  const QString key = QStringLiteral("%1/%2/%3").arg(static_cast<int>(icon)).arg(colour.rgba()).arg(pixels);
  QPixmap* cached = downloadIconPixmaps().object(key);
  if (!cached) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer renderer(QByteArray(downloadIconSvg(icon)));
    renderer.render(&p, QRectF(0, 0, pixels, pixels));
    // SourceIn keeps the opacity already in the image and takes the colour from the fill, so an
    // edge pixel at half coverage becomes the tint at half strength. With the default mode the
    // fill would cover the whole square.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
    p.end();
    cached = new QPixmap(QPixmap::fromImage(image));
    cached->setDevicePixelRatio(ratio);
    // The cache owns the pixmap from here on. A cost of 1 is always accepted, so the pointer stays
    // valid for the copy below.
    downloadIconPixmaps().insert(key, cached);
  }
  const qreal side = std::min(box.width(), box.height());
  painter.drawPixmap(QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), *cached,
                     QRectF(0, 0, cached->width(), cached->height()));
}

// Row-sized drawings are large, so the cache counts bytes.
QCache<QString, QPixmap>& cachedDrawings() {
  static QCache<QString, QPixmap> cache(16 * 1024 * 1024);
  return cache;
}

}  // namespace

void paintCachedDrawing(QPainter& painter, const QRectF& box, const QString& key,
                        const std::function<void(QPainter&, const QSizeF&)>& draw) {
  if (box.isEmpty()) return;
  // Scaling, rotation or shear would resample a stored picture. The device pixel ratio is not part
  // of this transform and is handled through `ratio` below.
  if (painter.worldTransform().type() > QTransform::TxTranslate) {
    painter.save();
    painter.translate(box.topLeft());
    draw(painter, box.size());
    painter.restore();
    return;
  }
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Rounded up so that a partly covered last pixel is kept: 10.2 x 3 at ratio 1.25 is 12.75 x
  // 3.75, stored as 13 x 4.
  const QSize pixels(qMax(1, qCeil(box.width() * ratio)), qMax(1, qCeil(box.height() * ratio)));
  const QString sized = key + QStringLiteral("@%1x%2").arg(pixels.width()).arg(pixels.height());
  QPixmap* cached = cachedDrawings().object(sized);
  if (!cached) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // Must be set before the painter is opened, so that `draw` works in logical pixels while the
    // image has device pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      draw(p, box.size());
    }
    cached = new QPixmap(QPixmap::fromImage(image));
    const qsizetype bytes = static_cast<qsizetype>(pixels.width()) * pixels.height() * 4;
    // A rejected insert has already deleted the pixmap, so `cached` must not be touched in this
    // branch.
    if (!cachedDrawings().insert(sized, cached, bytes)) {
      // Larger than the whole cache: drawn directly this time.
      painter.save();
      painter.translate(box.topLeft());
      draw(painter, box.size());
      painter.restore();
      return;
    }
  }
  // On whole device pixels, so the copy is not resampled into a blur.
  const QPointF offset(painter.worldTransform().dx(), painter.worldTransform().dy());
  // With left 10.3, translation 5 and ratio 1.5 the device position is 22.95; it rounds to 23 and
  // maps back to about 10.33 in the painter's coordinates.
  const QPointF device = (box.topLeft() + offset) * ratio;
  const QPointF snapped = QPointF(std::round(device.x()), std::round(device.y())) / ratio - offset;
  // The target takes the pixmap's own size instead of the box's, so that one stored pixel lands on
  // one device pixel.
  painter.drawPixmap(QRectF(snapped, QSizeF(cached->size()) / ratio), *cached,
                     QRectF(QPointF(0, 0), QSizeF(cached->size())));
}

QString materialIconName(DownloadIcon icon) {
  switch (icon) {
    case DownloadIcon::pending: return QStringLiteral("pending");
    case DownloadIcon::checkCircle: return QStringLiteral("check_circle");
    case DownloadIcon::pauseCircle: return QStringLiteral("pause_circle");
    case DownloadIcon::error: return QStringLiteral("error");
    case DownloadIcon::cancel: return QStringLiteral("cancel");
    case DownloadIcon::wifiOffRounded: return QStringLiteral("wifi_off_rounded");
    case DownloadIcon::videoCollection: return QStringLiteral("video_collection");
    case DownloadIcon::musicNote: return QStringLiteral("music_note");
    case DownloadIcon::image: return QStringLiteral("image");
    case DownloadIcon::insertDriveFile: return QStringLiteral("insert_drive_file");
    case DownloadIcon::brokenImageOutlined: return QStringLiteral("broken_image_outlined");
    case DownloadIcon::hourglassEmptyRounded: return QStringLiteral("hourglass_empty_rounded");
    case DownloadIcon::removeRounded: return QStringLiteral("remove_rounded");
    case DownloadIcon::check: return QStringLiteral("check");
    case DownloadIcon::playArrow: return QStringLiteral("play_arrow");
  }
  return {};
}

bool materialIconFontAvailable() {
  static const bool available = [] {
    // Checked by name first because QFont quietly substitutes another family for a missing one.
    // The answer is worked out once per process, so a font installed later counts only after a
    // restart.
    if (!QFontDatabase::families().contains(downloadIconFontFamily())) return false;
    QFont font(downloadIconFontFamily());
    font.setPixelSize(24);
    return QRawFont::fromFont(font).supportsCharacter(QChar(downloadIconCodePoint(DownloadIcon::checkCircle)));
  }();
  return available;
}

void paintDownloadIcon(QPainter& painter, DownloadIcon icon, const QRectF& box, const QColor& colour) {
  if (box.isEmpty()) return;
  if (downloadIconSvg(icon)) {
    paintDrawnDownloadIcon(painter, icon, box, colour);
    return;
  }
  const qreal side = std::min(box.width(), box.height());
  const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  if (!materialIconFontAvailable()) {
    controls::paintGlyph(painter, downloadIconFallbackGlyph(icon), square, colour);
    return;
  }
  const QString key = QStringLiteral("download-icon/%1/%2").arg(static_cast<int>(icon)).arg(colour.rgba());
  // Capturing `colour` by reference holds because the drawing runs before paintCachedDrawing
  // returns and is not stored.
  paintCachedDrawing(painter, square, key, [icon, &colour](QPainter& p, const QSizeF& size) {
    const QRectF local(QPointF(0, 0), size);
    // The font's icons fill its em square from the baseline up; drawing the outline places it
    // exactly, whatever line metrics the font reports.
    QFont font(downloadIconFontFamily());
    // Font pixel sizes are whole numbers, so a 17.6 px square loads the font at 18 and `scale`,
    // 17.6 / 18, takes up the difference.
    font.setPixelSize(std::max(1, qRound(size.width())));
    const QRawFont raw = QRawFont::fromFont(font);
    const QList<quint32> glyphs = raw.glyphIndexesForString(QString(QChar(downloadIconCodePoint(icon))));
    // Index 0 is the font's missing-glyph box. The fallback drawn instead is cached under the same
    // key.
    if (glyphs.isEmpty() || glyphs.front() == 0) {
      controls::paintGlyph(p, downloadIconFallbackGlyph(icon), local, colour);
      return;
    }
    const QPainterPath path = raw.pathForGlyph(glyphs.front());
    const qreal scale = size.width() / font.pixelSize();
    p.setRenderHint(QPainter::Antialiasing);
    // Translation comes first, as the ascent is already multiplied by `scale`; after the scale
    // call it would be scaled twice.
    p.translate(0, raw.ascent() * scale);
    p.scale(scale, scale);
    p.fillPath(path, colour);
  });
}

}  // namespace app::download_views
