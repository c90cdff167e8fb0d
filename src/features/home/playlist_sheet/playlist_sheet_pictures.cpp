/*
 * Paints the thumbnail in a playlist row's title cell and the layered cover of the header, through
 * two shared helpers: one crops a picture to its box, the other draws a cached placeholder. Both
 * painters ask the DownloadRowImages cache for a pixmap while painting and use the placeholder
 * when the answer is missing or null. The title delegate reserves room by handing the style a
 * transparent icon, then asks the style where that room lies and paints there. The cover stack
 * keeps the links filtered by setCover and repaints when the cache signals an image.
 */
#include "features/home/playlist_sheet/playlist_sheet_pictures.h"

#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QHash>
#include <QtCore/QUrl>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>

#include <algorithm>

namespace app::home {
namespace {

// How far the cover sits below the widget's top. The cards behind start at 0 and 5, so a strip of
// 5 pixels of each stays visible above the cover.
constexpr int kCoverBackDrop = 10;
// Between the thumbnail and the title.
constexpr int kRowThumbnailGap = 8;
// The gap is part of the decoration, 84 x 42 in all, so the style itself moves the title away from
// the picture.
const QSize kRowDecorationSize(kPlaylistRowThumbnailSize.width() + kRowThumbnailGap,
                               kPlaylistRowThumbnailSize.height());

// Scaled to cover `box`, the overflow cut evenly, inside `clip`.
void paintPictureCovering(QPainter& painter, const QPixmap& picture, const QRectF& box, const QPainterPath& clip) {
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Intersecting keeps a clip already set on the painter; replacing it could let a half-scrolled
  // row paint outside the view.
  painter.setClipPath(clip, Qt::IntersectClip);
  const QSizeF size = picture.deviceIndependentSize();
  if (!size.isEmpty()) {
    // The larger factor fills both sides. A 480 x 360 picture in a 76 x 42 box gives max(0.158,
    // 0.117), so 480 x 265.3 of it is shown and about 47.4 is cut at the top and at the bottom.
    const double scale = std::max(box.width() / size.width(), box.height() / size.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    // The sizes above are in logical units, while drawPixmap takes its source rectangle in the
    // pixmap's own pixels, hence the factor.
    const qreal ratio = picture.devicePixelRatioF();
    const QRectF from(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2) * ratio,
                      shown * ratio);
    painter.drawPixmap(box, picture, from);
  }
  painter.restore();
}

// A neutral block with a glyph in its middle: the picture's place while it is not there. Drawn
// once per size, glyph and colours and kept: a page of placeholders costs one pixmap each.
void paintPicturePlaceholder(QPainter& painter, const QRectF& box, controls::AppGlyph glyph) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QSize size = box.size().toSize();
  // Whatever changes the drawing has to be in the key: a theme change or a screen of another
  // density then gets its own pixmap instead of a stale one.
  const QString key = QStringLiteral("%1x%2@%3|%4|%5|%6")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(ratio)
                          .arg(static_cast<int>(glyph))
                          .arg(roles.surface3)
                          .arg(roles.textMuted);
  static QHash<QString, QPixmap> drawn;
  auto found = drawn.constFind(key);
  if (found == drawn.constEnd()) {
    // Bounds the store by dropping it whole once it holds 17 pixmaps. This invalidates `found`,
    // which the insert below sets again.
    if (drawn.size() > 16) drawn.clear();
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF local(QPointF(0, 0), QSizeF(size));
    QPainterPath clip;
    clip.addRoundedRect(local, 6, 6);
    p.fillPath(clip, QColor::fromRgba(roles.surface3));
    // The glyph takes 55% of the height up to 28: 23.1 in a row's 42, but 28 rather than 34.65 in
    // the cover's 63.
    const double side = std::min(local.height() * 0.55, 28.0);
    controls::paintGlyph(p, glyph, QRectF(local.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                         QColor::fromRgba(roles.textMuted));
    p.end();
    found = drawn.insert(key, pixmap);
  }
  painter.drawPixmap(box.topLeft(), *found);
}

}  // namespace

// Strict parsing rejects malformed text instead of repairing it. The answer is the trimmed text
// itself, not the form QUrl would write.
std::optional<QString> playlistPictureLink(const std::optional<QString>& link) {
  if (!link) return std::nullopt;
  const QString text = link->trimmed();
  if (text.isEmpty()) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return std::nullopt;
  }
  return text;
}

// ---- the title cell

PlaylistTitleDelegate::PlaylistTitleDelegate(controls::DownloadRowImages* images, int linkRole, QObject* parent)
    : QStyledItemDelegate(parent), images_(images), linkRole_(linkRole) {}

// The base class calls this from its own paint and sizeHint, and thumbnailRect calls it too, so
// drawing, measuring and locating the picture agree on the same layout.
void PlaylistTitleDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // An empty decoration of the thumbnail's size: the style lays out and draws the cell (its
  // background, focus and text) around it, and the picture is painted into its place.
  static const QIcon room = [] {
    QPixmap empty(kRowDecorationSize);
    empty.fill(Qt::transparent);
    return QIcon(empty);
  }();
  option->features |= QStyleOptionViewItem::HasDecoration;
  option->icon = room;
  option->decorationSize = kRowDecorationSize;
}

// Asks the style for the decoration's place with the same option the cell is drawn with.
// QRect::right() is the last pixel inside, hence the + 1 when mirrored: room from 100 to 183 puts
// the thumbnail at 108 and leaves 100 to 107 as the gap.
QRect PlaylistTitleDelegate::thumbnailRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  const QRect room = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &cell, widget);
  // The gap stays on the title's side.
  const int left =
      option.direction == Qt::RightToLeft ? room.right() - kPlaylistRowThumbnailSize.width() + 1 : room.left();
  // The centre of an even height rounds down, so 1 is added: room of 42 from y 0 has its centre at
  // 20, and 20 - 21 + 1 is 0.
  return {QPoint(left, room.center().y() - kPlaylistRowThumbnailSize.height() / 2 + 1), kPlaylistRowThumbnailSize};
}

// The base draws the cell first, since its background would cover the picture. The delegate does
// not listen for imageReady: the view must be repainted to show a picture that arrives later.
// `images_` may be null, but otherwise has to outlive the painting.
void PlaylistTitleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  const QRect box = thumbnailRect(option, index);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(box), 6, 6);
  std::optional<QPixmap> picture;
  const QString link = index.data(linkRole_).toString();
  if (images_ && !link.isEmpty()) {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    picture = images_->thumbnail(link, QString(), kPlaylistRowThumbnailSize, ratio);
  }
  if (picture && !picture->isNull()) {
    paintPictureCovering(*painter, *picture, QRectF(box), clip);
  } else {
    paintPicturePlaceholder(*painter, QRectF(box), controls::AppGlyph::playCircle);
  }
  painter->restore();
}

QSize PlaylistTitleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // At least 48 high, which leaves 3 pixels above and below the thumbnail; a taller text keeps its
  // own height.
  size.setHeight(std::max(size.height(), kPlaylistRowThumbnailSize.height() + 6));
  return size;
}

// ---- the cover stack

PlaylistCoverStack::PlaylistCoverStack(controls::DownloadRowImages* images, QWidget* parent)
    : QWidget(parent), images_(images) {
  setObjectName(QStringLiteral("playlist-sheet-cover-stack"));
  setFixedSize(sizeHint());
  if (images) {
    // The signal is not matched to the links held here: a repaint simply asks the cache again.
    connect(images, &controls::DownloadRowImages::imageReady, this, qOverload<>(&QWidget::update));
  }
}

QSize PlaylistCoverStack::sizeHint() const {
  return {kPlaylistCoverSize.width(), kPlaylistCoverSize.height() + kCoverBackDrop};
}

// Mirrors the box by its last pixel: at the fixed width of 112 this gives 112 - 111 - 1 = 0, the
// same place as left to right.
QRect PlaylistCoverStack::coverRect() const {
  const QRect box(QPoint(0, kCoverBackDrop), kPlaylistCoverSize);
  return layoutDirection() == Qt::RightToLeft ? QRect(width() - box.right() - 1, box.top(), box.width(), box.height())
                                              : box;
}

void PlaylistCoverStack::setCover(std::optional<QString> coverLink, std::optional<executions::PlaylistVideo> fallback,
                                  const executions::PlaylistLinkOrigin& origin) {
  const QString cover = playlistPictureLink(coverLink).value_or(QString());
  const QString second =
      fallback ? playlistPictureLink(fallback->highQualityThumbnail(origin)).value_or(QString()) : QString();
  // Compared apart from the links, because a video without a usable thumbnail still changes the
  // placeholder's glyph.
  const bool hasVideo = fallback.has_value();
  if (cover == cover_ && second == fallback_ && hasVideo == hasFallbackVideo_) return;
  cover_ = cover;
  fallback_ = second;
  hasFallbackVideo_ = hasVideo;
  update();
}

void PlaylistCoverStack::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const auto place = [&](double left, double top, double w, double h) {
    return rtl ? QRectF(width() - left - w, top, w, h) : QRectF(left, top, w, h);
  };
  // The two cards behind, their heights scaled as their widths are.
  const double ratio = double(kPlaylistCoverSize.height()) / kPlaylistCoverSize.width();
  // Both cards are centred behind the 112 wide cover: 10 + 92 + 10 and 5 + 102 + 5. At the ratio
  // of 0.5625 they are 51.75 and 57.375 high. The far one is painted first so that the near one
  // overlaps it.
  const QRectF far = place(10, 0, 92, 92 * ratio);
  const QRectF near = place(5, 5, 102, 102 * ratio);
  for (const auto& [card, colour] : {std::pair{far, roles.border}, std::pair{near, roles.surface2}}) {
    QPainterPath path;
    path.addRoundedRect(card, 6, 6);
    painter.fillPath(path, QColor::fromRgba(colour));
  }
  const QRectF box = coverRect();
  QPainterPath clip;
  clip.addRoundedRect(box, 6, 6);
  std::optional<QPixmap> picture;
  if (images_ && (!cover_.isEmpty() || !fallback_.isEmpty())) {
    picture = images_->thumbnail(cover_, fallback_, kPlaylistCoverSize, devicePixelRatioF());
  }
  if (picture && !picture->isNull()) {
    paintPictureCovering(painter, *picture, box, clip);
  } else {
    paintPicturePlaceholder(painter, box,
                            hasFallbackVideo_ ? controls::AppGlyph::playCircle : controls::AppGlyph::playlist);
  }
}

}  // namespace app::home
