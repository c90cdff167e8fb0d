/*
 * Shows a library of playlists as a scrolling grid of cards, each with a layered cover, a title, a
 * status line and a play button. A flat list model holds the items, a layout struct turns width
 * and text scale into card rectangles, and the delegate paints one card into the rectangle the
 * view hands it. Painting, hit testing and scrolling share layout_, so relayout() has to run after
 * a change of width, text scale or item count. Keyboard focus has two parts: the current index
 * picks the card, and input_.playFocused says whether its play button holds the focus, which the
 * delegate receives as a row number.
 */
#include "features/download_views/history_view/playlist_library_view.h"

#include "core/utils/formatters.h"
#include "features/download_views/list/download_list_style.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"

#include <QtGui/QCursor>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolTip>

#include <algorithm>
#include <cmath>

namespace app::download_views::history {
namespace {

using l10n::AppLocalizations;

// Both widths are inclusive lower bounds: a view exactly 760 wide already gets two columns, and
// one of 1180 gets three.
constexpr int kPlaylistViewTwoColumnWidth = 760;
constexpr int kPlaylistViewThreeColumnWidth = 1180;
constexpr int kPlaylistCardPadding = 12;
constexpr int kPlaylistCardRadius = 12;
constexpr int kPlaylistCoverWidth = 120;
constexpr int kPlaylistCoverHeight = 76;
// Two layers, the second shifted by the offset both ways, have to fit the cover box: 112 + 8 = 120
// fills its width and 63 + 8 = 71 stays inside its height of 76.
constexpr int kPlaylistLayerWidth = 112;
constexpr int kPlaylistLayerHeight = 63;
constexpr int kPlaylistLayerOffset = 8;
constexpr int kPlaylistPlaySize = 38;
// Source playlists and batch groups share one blue whatever the brand.
constexpr QRgb kPlaylistForeignAccent = 0xFF2563EB;

// Limits the text scale to 1.0 to 1.6. Non-finite input is caught first because a NaN passes
// through std::clamp unchanged and would later be rounded and cast to int, which is undefined.
double playlistViewClampScale(double scale) {
  if (!std::isfinite(scale)) return 1.0;
  return std::clamp(scale, 1.0, 1.6);
}

QString playlistKindLabel(downloads::PlaylistLibraryKind kind) {
  switch (kind) {
    case downloads::PlaylistLibraryKind::source: return AppLocalizations::youtubePlaylistTitle();
    case downloads::PlaylistLibraryKind::user: return AppLocalizations::rightPanelTabsPlaylist();
    case downloads::PlaylistLibraryKind::batch: return AppLocalizations::homeBatchDownloadTitle();
  }
  // Reached just for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is added.
  return {};
}

// The text wrapped into at most `maxLines` lines of `width`, the last one elided.
QStringList playlistViewWrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  QTextLayout layout(text, font);
  QTextOption option;
  // Breaks at word boundaries where possible, but inside a word when a single word is wider than
  // the column, so that it does not run out of the card.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  const QFontMetrics metrics(font);
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width has to be set before textLength() is read, since it decides how many characters
    // the line takes.
    line.setLineWidth(width);
    if (lines.size() == maxLines - 1) {
      // Takes the whole rest of the text, not just this line's share, so the ellipsis appears
      // exactly when something is left over. simplified() turns line breaks in that rest into
      // spaces, as it is drawn on one line.
      lines.append(metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
      break;
    }
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

// A ribbon with a notch at its foot, on the 24 x 24 grid of the line icons.
void paintPlaylistBookmark(QPainter& painter, const QRectF& box, const QColor& colour) {
  const double u = box.width() / 24.0;
  QPainterPath path;
  path.moveTo(box.left() + 6 * u, box.top() + 3 * u);
  path.lineTo(box.left() + 18 * u, box.top() + 3 * u);
  path.lineTo(box.left() + 18 * u, box.top() + 21 * u);
  path.lineTo(box.left() + 12 * u, box.top() + 17 * u);
  path.lineTo(box.left() + 6 * u, box.top() + 21 * u);
  path.closeSubpath();
  painter.fillPath(path, colour);
}

// Three list lines and a play triangle.
void paintPlaylistPlayGlyph(QPainter& painter, const QRectF& box, const QColor& colour) {
  const double u = box.width() / 24.0;
  // Keeps the bars at least one pixel thick in small boxes. In the 12 pixel badge glyph u is 0.5
  // and a bar is exactly 1; in the 32 pixel cover icon it is about 2.7.
  const double bar = std::max(1.0, 2 * u);
  painter.fillRect(QRectF(box.left() + 3 * u, box.top() + 6 * u, 12 * u, bar), colour);
  painter.fillRect(QRectF(box.left() + 3 * u, box.top() + 10 * u, 12 * u, bar), colour);
  painter.fillRect(QRectF(box.left() + 3 * u, box.top() + 14 * u, 8 * u, bar), colour);
  QPainterPath triangle;
  triangle.moveTo(box.left() + 15 * u, box.top() + 13 * u);
  triangle.lineTo(box.left() + 21 * u, box.top() + 16.5 * u);
  triangle.lineTo(box.left() + 15 * u, box.top() + 20 * u);
  triangle.closeSubpath();
  painter.fillPath(triangle, colour);
}

// Drawn on the same 24 unit grid. The corners reach from 8 to 19 across, so the triangle sits
// right of the middle and its centre of mass, about 11.7, falls close to 12.
void paintPlaylistPlayTriangle(QPainter& painter, const QRectF& box, const QColor& colour) {
  const double u = box.width() / 24.0;
  QPainterPath triangle;
  triangle.moveTo(box.left() + 8 * u, box.top() + 5 * u);
  triangle.lineTo(box.left() + 19 * u, box.top() + 12 * u);
  triangle.lineTo(box.left() + 8 * u, box.top() + 19 * u);
  triangle.closeSubpath();
  painter.fillPath(triangle, colour);
}

// Takes the colour by value, so the caller's accent keeps its own opacity.
QColor playlistViewWithAlpha(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(opacity));
  return colour;
}

}  // namespace

// Judges by the text after the last dot, ignoring case: "clip.MP4" is playable, "clip.mp4.part" is
// not. A name without a dot, or one ending in a dot, is not playable. The file itself is not
// looked at.
bool isPlayableMediaFile(const QString& filename) {
  static const QStringList extensions{
      QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("avi"),  QStringLiteral("mov"),
      QStringLiteral("wmv"), QStringLiteral("flv"), QStringLiteral("webm"), QStringLiteral("m4v"),
      QStringLiteral("ts"),  QStringLiteral("mp3"), QStringLiteral("wav"),  QStringLiteral("flac"),
      QStringLiteral("aac"), QStringLiteral("ogg"), QStringLiteral("opus"), QStringLiteral("m4a"),
      QStringLiteral("wma")};
  const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  return extensions.contains(filename.mid(dot + 1).toLower());
}

// Counts the downloads in one pass. Playable ones are a subset of the completed ones, while paused
// and cancelled downloads enter no counter, so completed + failed + active can be less than the
// total. For an empty playlist updateLabel stays empty, which playlistCardSubtitle relies on to
// leave out the separator.
PlaylistStats PlaylistStats::from(const downloads::PlaylistLibraryItem& item) {
  PlaylistStats stats;
  for (const downloads::DownloadEntity& download : item.downloads) {
    switch (download.status) {
      case downloads::DownloadStatus::completed:
        ++stats.completed;
        if (isPlayableMediaFile(download.filename)) ++stats.playable;
        break;
      case downloads::DownloadStatus::failed: ++stats.failed; break;
      case downloads::DownloadStatus::paused:
      case downloads::DownloadStatus::cancelled: break;
      default:
        // Every other status is work still going on, waiting for the network included.
        ++stats.active;
        break;
    }
  }
  if (!item.downloads.isEmpty()) stats.updateLabel = core::Formatters::formatDate(item.updatedAt().toLocalTime());
  return stats;
}

// The first match wins: empty, then work in progress, then failures, then completion. With 5
// downloads of which 3 are completed, 1 failed and 1 active, the label shows progress as 3 of 5
// and the failure stays unmentioned until nothing is active. With 3 completed and 2 paused it
// reads "3/5" followed by the completed label.
QString PlaylistStats::statusLabel(const downloads::PlaylistLibraryItem& item) {
  const PlaylistStats stats = from(item);
  const qint64 total = item.downloads.size();
  if (total == 0) return AppLocalizations::playlistAddDialogEmpty();
  if (stats.active > 0) return AppLocalizations::playlistProgressActive(stats.completed, total);
  if (stats.failed > 0) return AppLocalizations::playlistFailedCount(stats.failed);
  const QString completedLabel = displayLabel(downloads::DownloadStatus::completed);
  if (stats.completed == total) return completedLabel;
  return QStringLiteral("%1/%2 %3").arg(stats.completed).arg(total).arg(completedLabel);
}

// Has to agree with the order in statusLabel: the error colour belongs to the failure text, which
// is shown just when nothing is active. Changing one without the other would paint a progress
// label as an error.
bool PlaylistStats::statusIsError(const downloads::PlaylistLibraryItem& item) {
  const PlaylistStats stats = from(item);
  return stats.failed > 0 && stats.active == 0;
}

QString playlistCardSubtitle(const downloads::PlaylistLibraryItem& item) {
  const QString kind = playlistKindLabel(item.kind);
  const QString update = PlaylistStats::from(item).updateLabel;
  return update.isEmpty() ? kind : kind + QStringLiteral("  \u00B7  ") + update;
}

QString playlistCardAccessibleName(const downloads::PlaylistLibraryItem& item) {
  return item.title + QStringLiteral(", ") + AppLocalizations::rightPanelPlaylistItemCount(item.downloads.size());
}

QColor playlistCardAccent(const downloads::PlaylistLibraryItem& item, const DownloadListTheme& look) {
  if (item.kind == downloads::PlaylistLibraryKind::user) return QColor::fromRgb(look.roles().accent);
  return QColor::fromRgba(kPlaylistForeignAccent);
}

// Collects up to two pictures in download order, passing over downloads without a preferred
// thumbnail. paintCover uses the first for the front layer and the second for the back one. The
// download's own thumbnail goes along as a fallback and may be empty.
QList<PlaylistCoverPicture> playlistCoverPictures(const downloads::PlaylistLibraryItem& item) {
  QList<PlaylistCoverPicture> pictures;
  for (const downloads::DownloadEntity& download : item.downloads) {
    const QString preferred = download.preferredThumbnail().value_or(QString());
    if (preferred.isEmpty()) continue;
    pictures.append({preferred, download.thumbnail.value_or(QString())});
    if (pictures.size() == 2) break;
  }
  return pictures;
}

// Chooses a queue in three steps, each tried when the one before came back empty: the queue found
// through the library by this playlist's key, the one found among all downloads, and last a queue
// made of this playlist's own playable downloads. The first playable download is the starting
// point throughout.
PlaylistQueueSeed playlistPlaySeed(const downloads::PlaylistLibraryItem& item, const QList<downloads::PlaylistLibraryItem>& library,
                                   const QList<downloads::DownloadEntity>& allDownloads) {
  QList<downloads::DownloadEntity> playable;
  for (const downloads::DownloadEntity& download : item.downloads) {
    if (download.status == downloads::DownloadStatus::completed && isPlayableMediaFile(download.filename))
      playable.append(download);
  }
  // Must come before front(), which is undefined on an empty list.
  if (playable.isEmpty()) return PlaylistQueueSeed::empty();
  const downloads::DownloadEntity& first = playable.front();
  PlaylistQueueSeed seed = selectPlaylistLibraryQueueSeed(item.key(), first, library);
  if (seed.isEmpty()) seed = selectPlaylistQueueSeed(allDownloads, first);
  // The 0 matches `first`, which is the front of the same list.
  if (seed.isEmpty()) seed = PlaylistQueueSeed{playable, 0};
  return seed;
}

// Below 760 the struct's default columns and gap remain. The card height grows with the text
// scale, from 124 at 1.0 to 198 at 1.6 (198.4 rounded), and has to use the same formula as the
// delegate's sizeHint.
PlaylistLibraryLayout PlaylistLibraryLayout::forWidth(double availableWidth, double textScale) {
  PlaylistLibraryLayout layout;
  layout.cardHeight = static_cast<int>(std::round(124 * playlistViewClampScale(textScale)));
  if (availableWidth >= kPlaylistViewThreeColumnWidth) {
    layout.columns = 3;
    layout.gap = 16;
  } else if (availableWidth >= kPlaylistViewTwoColumnWidth) {
    layout.columns = 2;
    layout.gap = 16;
  }
  return layout;
}

// Gives the card's place in left-to-right content coordinates, before scrolling and mirroring,
// which the view's cardRect adds. Cards fill row by row, so with three columns index 4 is row 1,
// column 1. columns must be at least 1, as it is used as a divisor.
QRect PlaylistLibraryLayout::cardRect(int index, int contentWidth) const {
  const int inner = std::max(0, contentWidth - margins.left() - margins.right());
  const int cardWidth = std::max(0, (inner - gap * (columns - 1)) / columns);
  const int column = index % columns;
  const int row = index / columns;
  // The last column takes the rounding remainder, so the grid ends flush with the right margin.
  const int left = margins.left() + column * (cardWidth + gap);
  // For example, an inner width of 1000 with three columns and a gap of 16 gives cards of (1000 -
  // 32) / 3 = 322. The last one starts at 2 * 338 = 676 and becomes 324 wide, taking the two
  // pixels lost in the division.
  const int width = column == columns - 1 ? inner - column * (cardWidth + gap) : cardWidth;
  return {left, margins.top() + row * (cardHeight + gap), width, cardHeight};
}

int PlaylistLibraryLayout::contentHeight(int count) const {
  if (count <= 0) return margins.top() + margins.bottom();
  // Rounds up, so a partly filled row counts in full: 7 cards in three columns give (7 + 2) / 3 =
  // 3 rows, with two gaps between them.
  const int rows = (count + columns - 1) / columns;
  return margins.top() + rows * cardHeight + (rows - 1) * gap + margins.bottom();
}

// ---- model

PlaylistLibraryModel::PlaylistLibraryModel(QObject* parent) : QAbstractListModel(parent) {}

// When the keys match in number and order, changed items are replaced in place, so the view keeps
// its current index. Otherwise the model is reset and that index is lost; the view's setItems
// finds it again by key.
void PlaylistLibraryModel::setItems(const QList<downloads::PlaylistLibraryItem>& items) {
  bool sameKeys = items.size() == items_.size();
  for (qsizetype i = 0; sameKeys && i < items.size(); ++i) sameKeys = items[i].key() == items_[i].key();
  if (!sameKeys) {
    beginResetModel();
    items_ = items;
    endResetModel();
    return;
  }
  for (qsizetype i = 0; i < items.size(); ++i) {
    // Unchanged items emit nothing, so refreshing with equal data causes no repaint from here.
    if (items[i] == items_[i]) continue;
    items_[i] = items[i];
    const QModelIndex changed = index(static_cast<int>(i));
    Q_EMIT dataChanged(changed, changed);
  }
}

int PlaylistLibraryModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: rows exist under the invalid root index, and an item has no children.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

// Serves the title and the accessibility texts; the delegate reads the whole item through
// model_->item() instead of these roles. A row past the end gives an empty variant.
QVariant PlaylistLibraryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const downloads::PlaylistLibraryItem& item = items_.at(index.row());
  switch (role) {
    case Qt::DisplayRole: return item.title;
    case Qt::AccessibleTextRole: return playlistCardAccessibleName(item);
    case Qt::AccessibleDescriptionRole: return PlaylistStats::statusLabel(item);
    default: return {};
  }
}

// ---- delegate

PlaylistLibraryDelegate::PlaylistLibraryDelegate(PlaylistLibraryModel* model, controls::DownloadRowImages* images,
                                                 QObject* parent)
    : QStyledItemDelegate(parent), model_(model), images_(images) {}

QRect PlaylistLibraryDelegate::coverRect(const QRect& card, Qt::LayoutDirection direction) {
  // The + 1 makes up for QRect::center() rounding down on even heights. For a card from 0 to 123
  // the centre is 61, so the cover starts at 61 - 38 + 1 = 24 and leaves 24 pixels above and
  // below. The rectangle is built left to right, then mirrored within the card.
  const QRect ltr(card.left() + kPlaylistCardPadding, card.center().y() - kPlaylistCoverHeight / 2 + 1,
                  kPlaylistCoverWidth, kPlaylistCoverHeight);
  return QStyle::visualRect(direction, card, ltr);
}

QRect PlaylistLibraryDelegate::playButtonRect(const QRect& card, Qt::LayoutDirection direction) {
  // QRect::right() is the last pixel inside the card, hence the + 1. On a card 400 wide at x = 0
  // the button starts at 399 - 12 - 38 + 1 = 350 and ends at 387, leaving 12 pixels. The view uses
  // this same function for hit testing, so the painted and the clickable button coincide.
  const QRect ltr(card.right() - kPlaylistCardPadding - kPlaylistPlaySize + 1,
                  card.center().y() - kPlaylistPlaySize / 2 + 1, kPlaylistPlaySize, kPlaylistPlaySize);
  return QStyle::visualRect(direction, card, ltr);
}

// What is left between cover and play button, one padding away from each. On a card 400 wide it
// spans 144 to 337, with the button starting at 350. Narrow cards would give a negative width,
// which is held at 0.
QRect PlaylistLibraryDelegate::textRect(const QRect& card, Qt::LayoutDirection direction) {
  const int left = card.left() + kPlaylistCardPadding + kPlaylistCoverWidth + kPlaylistCardPadding;
  const int right = card.right() - kPlaylistCardPadding - kPlaylistPlaySize - kPlaylistCardPadding;
  const QRect ltr(left, card.top() + kPlaylistCardPadding, std::max(0, right - left + 1),
                  std::max(0, card.height() - 2 * kPlaylistCardPadding));
  return QStyle::visualRect(direction, card, ltr);
}

QSize PlaylistLibraryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), static_cast<int>(std::round(124 * playlistViewClampScale(textScale_)))};
}

// Paints from the current model item and from the state bits set in paintEvent. The row is checked
// first because item() is then called without further tests.
void PlaylistLibraryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= model_->rowCount()) return;
  const downloads::PlaylistLibraryItem& item = model_->item(index.row());
  const PlaylistStats stats = PlaylistStats::from(item);
  const auto roles = look_.roles();
  const Qt::LayoutDirection direction = option.direction;
  const QColor accent = playlistCardAccent(item, look_);
  const QRect card = option.rect;
  const bool hasFocus = option.state & QStyle::State_HasFocus;
  // While the play button has the focus the card's border stays plain, so one focus mark is
  // visible and not two.
  const bool focused = hasFocus && playFocusRow_ != index.row();
  const bool hovered = option.state & QStyle::State_MouseOver;

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);

  // Card: the border widens to the list's focus colour while the keyboard focus is on it.
  const double borderWidth = focused ? 1.5 : 1.0;
  const QColor border = focused ? DownloadListStyle::focusColor(look_) : QColor::fromRgb(roles.border);
  // A pen is centred on its path, so the outline is moved inward by half its width to keep the
  // whole stroke inside the card.
  const QRectF edge =
      QRectF(card).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
  painter->setPen(QPen(border, borderWidth));
  painter->setBrush(QColor::fromRgb(hovered ? roles.surface2 : roles.surface1));
  painter->drawRoundedRect(edge, kPlaylistCardRadius, kPlaylistCardRadius);

  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  paintCover(*painter, coverRect(card, direction), item, accent, direction, ratio);

  // Title (two lines at most), subtitle and status, centred together in the text column.
  const QRect text = textRect(card, direction);
  const double scale = playlistViewClampScale(textScale_);
  const QFont titleFont = DownloadListStyle::font(static_cast<int>(std::round(15 * scale)), 600);
  const QFont smallFont = DownloadListStyle::font(static_cast<int>(std::round(12 * scale)), 400);
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics smallMetrics(smallFont);
  const QStringList titleLines = playlistViewWrappedLines(item.title, titleFont, text.width(), 2);
  const int blockHeight = static_cast<int>(titleLines.size()) * titleMetrics.height() + 4 + smallMetrics.height() +
                          6 + smallMetrics.height();
  // A block taller than the column starts at its top, so the title stays in view and the overflow
  // goes to the bottom.
  int y = text.top() + std::max(0, (text.height() - blockHeight) / 2);
  const Qt::Alignment align =
      Qt::AlignVCenter | (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  painter->setFont(titleFont);
  painter->setPen(QColor::fromRgb(roles.text));
  for (const QString& line : titleLines) {
    painter->drawText(QRect(text.left(), y, text.width(), titleMetrics.height()), align, line);
    y += titleMetrics.height();
  }
  y += 4;
  painter->setFont(smallFont);
  painter->setPen(QColor::fromRgb(roles.textSecondary));
  painter->drawText(QRect(text.left(), y, text.width(), smallMetrics.height()), align,
                    smallMetrics.elidedText(playlistCardSubtitle(item), Qt::ElideRight, text.width()));
  y += smallMetrics.height() + 6;
  painter->setPen(QColor::fromRgb(PlaylistStats::statusIsError(item) ? roles.error : roles.textSecondary));
  painter->drawText(QRect(text.left(), y, text.width(), smallMetrics.height()), align,
                    smallMetrics.elidedText(PlaylistStats::statusLabel(item), Qt::ElideRight, text.width()));

  paintPlayButton(*painter, playButtonRect(card, direction), stats.playable > 0,
                  hasFocus && playFocusRow_ == index.row(), playHoverRow_ == index.row(), accent);
  painter->restore();
}

// Draws two overlapping layers and a count badge. Positions are worked out left to right and
// mirrored within the cover for right-to-left. With a single picture the front layer shows it and
// the back one gets the tinted placeholder.
void PlaylistLibraryDelegate::paintCover(QPainter& painter, const QRect& cover, const downloads::PlaylistLibraryItem& item,
                                         const QColor& accent, Qt::LayoutDirection direction, qreal ratio) const {
  const QList<PlaylistCoverPicture> pictures = playlistCoverPictures(item);
  const bool dark = look_.dark();
  const QRect frontLtr(cover.left(), cover.top(), kPlaylistLayerWidth, kPlaylistLayerHeight);
  const QRect backLtr = frontLtr.translated(kPlaylistLayerOffset, kPlaylistLayerOffset);
  const QRect front = QStyle::visualRect(direction, cover, frontLtr);
  const QRect back = QStyle::visualRect(direction, cover, backLtr);

  auto layer = [&](const QRect& rect, int pictureIndex, double darkOpacity, double lightOpacity) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect), 8, 8);
    // save() and restore() confine the rounded clip to this layer. Without them the back layer's
    // clip would also cut the front layer and the badge.
    painter.save();
    painter.setClipPath(clip, Qt::IntersectClip);
    std::optional<QPixmap> pixmap;
    if (pictureIndex < pictures.size() && images_) {
      const PlaylistCoverPicture& picture = pictures.at(pictureIndex);
      pixmap = images_->thumbnail(picture.source, picture.fallback, rect.size(), ratio);
    }
    // A picture that is not there yet falls through to the placeholder; the view repaints on
    // imageReady and the layer is drawn again. The null test also keeps a zero size out of the
    // divisions below.
    if (pixmap && !pixmap->isNull()) {
      // Cover fit: fill the layer, cropping the overflow evenly.
      const QSizeF logical = pixmap->deviceIndependentSize();
      // The larger ratio makes both sides cover the layer. A 200 x 200 picture in 112 x 63 gives
      // max(0.56, 0.315) = 0.56, so it is drawn 112 x 112 and the clip cuts 24.5 pixels from top
      // and bottom.
      const double fill = std::max(rect.width() / logical.width(), rect.height() / logical.height());
      const QSizeF drawn = logical * fill;
      const QRectF target(QRectF(rect).center().x() - drawn.width() / 2, QRectF(rect).center().y() - drawn.height() / 2,
                          drawn.width(), drawn.height());
      painter.fillRect(rect, QColor::fromRgb(look_.roles().surface3));
      // The target is in logical coordinates but the source rectangle is in the pixmap's device
      // pixels, hence size() here and not the logical size.
      painter.drawPixmap(target, *pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap->size())));
    } else {
      // The opaque base has to come first: the tint is translucent, and without it the back layer
      // would show through the front one.
      painter.fillRect(rect, QColor::fromRgb(look_.roles().surface1));
      painter.fillRect(rect, playlistViewWithAlpha(accent, dark ? darkOpacity : lightOpacity));
      const QRectF icon(QRectF(rect).center().x() - 16, QRectF(rect).center().y() - 16, 32, 32);
      if (item.kind == downloads::PlaylistLibraryKind::user) {
        paintPlaylistBookmark(painter, icon, accent);
      } else {
        paintPlaylistPlayGlyph(painter, icon, accent);
      }
    }
    painter.restore();
  };
  // The back layer is painted first so that the front one covers it.
  layer(back, 1, 0.18, 0.10);
  layer(front, 0, 0.22, 0.12);

  // The count badge: 37 down, 12 in from the trailing edge.
  const QFont badgeFont = DownloadListStyle::font(12, 600);
  const QFontMetrics badgeMetrics(badgeFont);
  const QString count = QString::number(item.downloads.size());
  // Adds up the padding of 6, the glyph of 12, a gap of 3, the digits and 7 at the end. Digits 16
  // pixels wide give a badge of 44.
  const int badgeWidth = std::max(28, 6 + 12 + 3 + badgeMetrics.horizontalAdvance(count) + 7);
  const QRect badgeLtr(cover.right() - 12 - badgeWidth + 1, cover.top() + 37, badgeWidth, 22);
  const QRect badge = QStyle::visualRect(direction, cover, badgeLtr);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, static_cast<int>(std::round(0.82 * 255))));
  painter.drawRoundedRect(QRectF(badge), 6, 6);
  const bool rtl = direction == Qt::RightToLeft;
  // The inclusive right edge is why 11 and not 12 is subtracted; the glyph keeps the same 6 pixels
  // from the edge in both directions.
  const QRectF glyph = rtl ? QRectF(badge.right() - 6 - 11, badge.top() + 5, 12, 12)
                           : QRectF(badge.left() + 6, badge.top() + 5, 12, 12);
  paintPlaylistPlayGlyph(painter, glyph, Qt::white);
  painter.setFont(badgeFont);
  painter.setPen(Qt::white);
  // Leaves out the glyph's 21 pixels so that the digits are centred in the remaining space and not
  // across the whole badge.
  const QRect label = rtl ? badge.adjusted(4, 0, -(6 + 12 + 3), 0) : badge.adjusted(6 + 12 + 3, 0, -4, 0);
  painter.drawText(label, Qt::AlignCenter, count);
}

// Disabled takes precedence over hover: the stronger fill applies just to an enabled button. The
// focus ring is painted last, above the fill and the icon.
void PlaylistLibraryDelegate::paintPlayButton(QPainter& painter, const QRect& button, bool enabled, bool focused,
                                              bool hovered, const QColor& accent) const {
  const auto roles = look_.roles();
  painter.save();
  painter.setPen(Qt::NoPen);
  const double fill = hovered ? 0.22 : 0.12;
  painter.setBrush(enabled ? playlistViewWithAlpha(accent, fill) : QColor::fromRgb(roles.surface2));
  painter.drawRoundedRect(QRectF(button), 10, 10);
  const QColor icon = enabled ? accent : QColor::fromRgb(roles.textMuted);
  paintPlaylistPlayTriangle(painter, QRectF(QRectF(button).center().x() - 12, QRectF(button).center().y() - 12, 24, 24),
                            icon);
  if (focused) controls::paintFocusRing(painter, QRectF(button), 10, DownloadListStyle::focusColor(look_));
  painter.restore();
}

// ---- view

namespace {

// Does nothing for a row outside the model or an unset callback, so callers can pass the row they
// hold without testing either.
void callWithRow(const PlaylistLibraryView::Callback& callback, const PlaylistLibraryModel& model, int row) {
  if (row < 0 || row >= model.rowCount() || !callback) return;
  // A copy: the owner may replace the items from inside the callback.
  const downloads::PlaylistLibraryItem item = model.item(row);
  callback(item);
}

}  // namespace

// delegate_ is built from model_ and images_, so the class has to declare those two members before
// it, as members are initialised in declaration order. The three objects take the view as their
// parent and are deleted with it.
PlaylistLibraryView::PlaylistLibraryView(const QList<downloads::PlaylistLibraryItem>& items, Callback onOpen, Callback onPlay,
                                         QWidget* parent)
    : QAbstractItemView(parent),
      model_(new PlaylistLibraryModel(this)),
      images_(new controls::DownloadRowImages(this)),
      delegate_(new PlaylistLibraryDelegate(model_, images_, this)),
      callbacks_{std::move(onOpen), std::move(onPlay)} {
  setObjectName(QStringLiteral("playlistLibraryView"));
  setModel(model_);
  setItemDelegate(delegate_);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Without mouse tracking, moves would arrive just while a button is held, and the play button's
  // hover colour and the cursor shape would not follow the pointer.
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  // The cards draw their own focus; the window's ring around the whole view would hide it.
  setProperty("focusRing", false);
  // The signal does not need to say which card is affected: the whole viewport is repainted, and
  // paintCover asks for its pictures again. Using the viewport as context ends the connection when
  // it is destroyed.
  connect(images_, &controls::DownloadRowImages::imageReady, viewport(), [this] { viewport()->update(); });
  // paintEvent reads this value to decide whether focus is drawn, so a change has to trigger a
  // repaint even when the focus itself has not moved.
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, viewport(),
          [this] { viewport()->update(); });
  model_->setItems(items);
  relayout();
}

PlaylistLibraryView::~PlaylistLibraryView() = default;

void PlaylistLibraryView::setItems(const QList<downloads::PlaylistLibraryItem>& items) {
  // The key must be read before the model changes, since a reset makes the current index invalid.
  const QString currentKey = currentIndex().isValid() ? model_->item(currentIndex().row()).key() : QString();
  model_->setItems(items);
  // A reset loses the current card; the same playlist keeps the focus where it is still shown.
  if (!currentIndex().isValid() && !currentKey.isEmpty()) {
    for (int row = 0; row < model_->rowCount(); ++row) {
      if (model_->item(row).key() == currentKey) {
        setCurrentIndex(model_->index(row));
        break;
      }
    }
  }
  // The playlist may have lost its last playable download, or may be gone. In the second case the
  // row is -1, for which canPlay is false, so the focus falls back from the button.
  if (input_.playFocused && !canPlay(currentIndex().row())) setPlayFocused(false);
  // Sent again even when the flag is unchanged, because the delegate stores a row number: a
  // playlist that moved from row 2 to row 0 needs the new one.
  setPlayFocused(input_.playFocused);
  relayout();
}

// The look changes colours and not sizes, so a repaint is enough and the layout stays.
void PlaylistLibraryView::setLook(const DownloadListTheme& look) {
  delegate_->setLook(look);
  viewport()->update();
}

// The view and the delegate need the same scale: one sizes the cards, the other the fonts drawn in
// them.
void PlaylistLibraryView::setTextScale(double scale) {
  textScale_ = playlistViewClampScale(scale);
  delegate_->setTextScale(textScale_);
  relayout();
}

void PlaylistLibraryView::relayout() {
  // The columns follow the width the owner gives the view, not what the scroll bar leaves of it,
  // so that a scroll bar appearing cannot flip the column count back and forth.
  layout_ = PlaylistLibraryLayout::forWidth(width(), textScale_);
  updateGeometries();
  viewport()->update();
}

// Turns the layout's content rectangle into viewport coordinates: first the scroll offset, then
// mirroring for right-to-left. Card widths come from the viewport, which is narrower than the view
// while a scroll bar takes up space. A row out of range gives a null rectangle, which
// playButtonRect passes on.
QRect PlaylistLibraryView::cardRect(int row) const {
  if (row < 0 || row >= model_->rowCount()) return {};
  const QRect content = layout_.cardRect(row, viewport()->width()).translated(0, -verticalOffset());
  return QStyle::visualRect(layoutDirection(), viewport()->rect(), content);
}

QRect PlaylistLibraryView::playButtonRect(int row) const {
  const QRect card = cardRect(row);
  return card.isNull() ? QRect() : PlaylistLibraryDelegate::playButtonRect(card, layoutDirection());
}

// Accepts -1 for no card. It counts anew from the item on each call, so the answer follows the
// model without anything to invalidate.
bool PlaylistLibraryView::canPlay(int row) const {
  return row >= 0 && row < model_->rowCount() && PlaylistStats::from(model_->item(row)).playable > 0;
}

QRect PlaylistLibraryView::visualRect(const QModelIndex& index) const {
  return index.isValid() ? cardRect(index.row()) : QRect();
}

void PlaylistLibraryView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  const QRect content = layout_.cardRect(index.row(), viewport()->width());
  // Taking off the top margin means that scrolling to the first row reaches 0 and shows the margin
  // too.
  const int top = content.top() - layout_.margins.top();
  const int bottom = content.bottom() + layout_.gap;
  const int height = viewport()->height();
  int value = verticalScrollBar()->value();
  if (hint == PositionAtTop || (hint == EnsureVisible && top < value)) {
    value = top;
  } else if (hint == PositionAtBottom || (hint == EnsureVisible && bottom > value + height)) {
    // bottom is an inclusive pixel, hence the + 1. A card from 152 to 275 with a gap of 16 has its
    // bottom at 291; in a viewport 200 high the value becomes 92, which shows 92 to 291. A card
    // already in view leaves the value as it is, and the scroll bar limits it to its range.
    value = bottom - height + 1;
  } else if (hint == PositionAtCenter) {
    value = content.center().y() - height / 2;
  }
  verticalScrollBar()->setValue(value);
}

// Tests the cards one by one with the rectangles used for painting, so mirroring and scrolling are
// included. Points in a gap or margin give an invalid index, which the mouse handlers treat as no
// card.
QModelIndex PlaylistLibraryView::indexAt(const QPoint& point) const {
  for (int row = 0; row < model_->rowCount(); ++row) {
    if (cardRect(row).contains(point)) return model_->index(row);
  }
  return {};
}

// Maps cursor keys to a new row. Left and right swap in right-to-left layouts and run on across
// row ends. A step past either end keeps the current card: with 7 cards in three columns, Down
// from row 5 would be 8, so it stays at 5, although a card 6 exists.
QModelIndex PlaylistLibraryView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
  const int count = model_->rowCount();
  if (count == 0) return {};
  const int current = currentIndex().isValid() ? currentIndex().row() : -1;
  if (current < 0) return model_->index(0);
  const int columns = layout_.columns;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Whole rows that fit, at least one, times the columns: a viewport 600 high with cards of 124
  // and a gap of 16 gives 4 rows, or 12 cards with three columns. Page moves are held to the first
  // or last card instead of being refused.
  const int perPage = std::max(1, viewport()->height() / (layout_.cardHeight + layout_.gap)) * columns;
  int next = current;
  switch (cursorAction) {
    case MoveLeft: next = current + (rtl ? 1 : -1); break;
    case MoveRight: next = current + (rtl ? -1 : 1); break;
    case MoveUp: next = current - columns; break;
    case MoveDown: next = current + columns; break;
    case MoveNext: next = current + 1; break;
    case MovePrevious: next = current - 1; break;
    case MoveHome: next = 0; break;
    case MoveEnd: next = count - 1; break;
    case MovePageUp: next = std::max(0, current - perPage); break;
    case MovePageDown: next = std::min(count - 1, current + perPage); break;
  }
  if (next < 0 || next >= count) return currentIndex();
  // The focus returns from the play button to the card body when the keyboard moves to another
  // card.
  if (next != current) setPlayFocused(false);
  return model_->index(next);
}

// The grid is laid out to the viewport's width and the horizontal bar is off, so there is nothing
// to scroll sideways.
int PlaylistLibraryView::horizontalOffset() const { return 0; }

int PlaylistLibraryView::verticalOffset() const { return verticalScrollBar()->value(); }

bool PlaylistLibraryView::isIndexHidden(const QModelIndex&) const { return false; }

void PlaylistLibraryView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {
  // Cards open rather than select.
}

QRegion PlaylistLibraryView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  for (const QModelIndex& index : selection.indexes()) region += visualRect(index);
  return region;
}

// Works from layout_, so relayout() sets that first. Content 700 high in a viewport of 500 gives a
// range of 0 to 200, and content that fits gives 0. A single step is a third of a row, 46 for 124
// + 16.
void PlaylistLibraryView::updateGeometries() {
  const int content = layout_.contentHeight(model_->rowCount());
  const int height = viewport()->height();
  verticalScrollBar()->setRange(0, std::max(0, content - height));
  verticalScrollBar()->setPageStep(height);
  verticalScrollBar()->setSingleStep(std::max(1, (layout_.cardHeight + layout_.gap) / 3));
  QAbstractItemView::updateGeometries();
}

// Walks through the rows and paints those that touch the exposed area, working out focus and hover
// for each card itself.
void PlaylistLibraryView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  // The view's own page colour, so that it follows the look it is given rather than the palette.
  painter.fillRect(event->rect(), QColor::fromRgb(delegate_->look().roles().background));
  const bool focusShown = hasFocus() && controls::FocusVisible::instance().value();
  const QModelIndex current = currentIndex();
  // Asks for the pointer at paint time instead of keeping the last move, so the hover follows when
  // cards scroll under a resting pointer.
  const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
  const bool pointerInside = viewport()->underMouse();
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row);
    const QRect rect = cardRect(row);
    if (!rect.intersects(event->rect())) continue;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = rect;
    option.direction = layoutDirection();
    // Cleared first so that the focus and hover bits depend on the two tests below alone, and not
    // on what the option was initialised with.
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_Selected);
    if (focusShown && index == current) option.state |= QStyle::State_HasFocus;
    if (pointerInside && rect.contains(pointer)) option.state |= QStyle::State_MouseOver;
    delegate_->paint(&painter, option, index);
  }
}

void PlaylistLibraryView::resizeEvent(QResizeEvent* event) {
  QAbstractItemView::resizeEvent(event);
  relayout();
}

// Return, Enter and Space open the card, or play it when its play button has the focus. If that
// button cannot play, the key is still consumed and the card does not open. Combinations such as
// Ctrl+Return go to the base class.
void PlaylistLibraryView::keyPressEvent(QKeyEvent* event) {
  const int row = currentIndex().isValid() ? currentIndex().row() : -1;
  const bool activate =
      event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
  // The keypad's Enter carries KeypadModifier, which is masked out so that it counts as
  // unmodified.
  if (activate && row >= 0 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (input_.playFocused) {
      if (canPlay(row)) callWithRow(callbacks_.play, *model_, row);
    } else {
      callWithRow(callbacks_.open, *model_, row);
    }
    event->accept();
    return;
  }
  QAbstractItemView::keyPressEvent(event);
}

void PlaylistLibraryView::focusInEvent(QFocusEvent* event) {
  QAbstractItemView::focusInEvent(event);
  const int count = model_->rowCount();
  if (count == 0) return;
  // Tabbing in lands on the first card; tabbing back in on the last card's play button.
  if (event->reason() == Qt::TabFocusReason) {
    setCurrentIndex(model_->index(0));
    setPlayFocused(false);
  } else if (event->reason() == Qt::BacktabFocusReason) {
    setCurrentIndex(model_->index(count - 1));
    setPlayFocused(canPlay(count - 1));
  } else if (!currentIndex().isValid()) {
    setCurrentIndex(model_->index(0));
  }
  viewport()->update();
}

// Returning true keeps the focus in the view. With a playable first card and a second one that
// cannot play, Tab goes card 0, its button, card 1 and then out; going backwards takes the same
// stops in reverse.
bool PlaylistLibraryView::focusNextPrevChild(bool next) {
  // Tab walks a card, its play button (when it can play), the next card...; past either end the
  // focus leaves the view.
  const int count = model_->rowCount();
  const int row = currentIndex().isValid() ? currentIndex().row() : -1;
  if (hasFocus() && count > 0 && row >= 0) {
    if (next) {
      if (!input_.playFocused && canPlay(row)) {
        setPlayFocused(true);
        return true;
      }
      if (row + 1 < count) {
        // The index moves first because setPlayFocused sends the row of the current index to the
        // delegate.
        setCurrentIndex(model_->index(row + 1));
        setPlayFocused(false);
        return true;
      }
    } else {
      if (input_.playFocused) {
        setPlayFocused(false);
        return true;
      }
      if (row > 0) {
        setCurrentIndex(model_->index(row - 1));
        setPlayFocused(canPlay(row - 1));
        return true;
      }
    }
  }
  setPlayFocused(false);
  // Calls the scroll area's version directly, bypassing the Tab key navigation of
  // QAbstractItemView.
  return QAbstractScrollArea::focusNextPrevChild(next);
}

// Remembers which card and which part of it was pressed, for mouseReleaseEvent to compare.
// Pressing on a card also takes the keyboard focus off its play button.
void PlaylistLibraryView::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point);
  input_.pressedRow = index.isValid() ? index.row() : -1;
  input_.pressedPlay = input_.pressedRow >= 0 && playButtonRect(input_.pressedRow).contains(point);
  QAbstractItemView::mousePressEvent(event);
  if (input_.pressedRow >= 0) setPlayFocused(false);
}

// A click counts when the left button is released on the same card and the same part as it was
// pressed. Pressing the play button and letting go on the card body does nothing, and neither does
// the reverse.
void PlaylistLibraryView::mouseReleaseEvent(QMouseEvent* event) {
  QAbstractItemView::mouseReleaseEvent(event);
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point);
  const int row = index.isValid() ? index.row() : -1;
  const bool onPlay = row >= 0 && playButtonRect(row).contains(point);
  const bool same =
      event->button() == Qt::LeftButton && row >= 0 && row == input_.pressedRow && onPlay == input_.pressedPlay;
  // Cleared before the early return and before the callbacks, so a finished or abandoned press
  // cannot match a later release.
  input_.pressedRow = -1;
  input_.pressedPlay = false;
  if (!same) return;
  if (onPlay) {
    // A disabled play button swallows the click rather than opening the card under it.
    if (canPlay(row)) callWithRow(callbacks_.play, *model_, row);
    return;
  }
  callWithRow(callbacks_.open, *model_, row);
}

// Updates the hovered play button and the cursor: a hand over cards and usable play buttons, an
// arrow over gaps and disabled ones. The repaint is needed on each move because paintEvent decides
// which card is hovered.
void PlaylistLibraryView::mouseMoveEvent(QMouseEvent* event) {
  QAbstractItemView::mouseMoveEvent(event);
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point);
  const bool onPlay = index.isValid() && playButtonRect(index.row()).contains(point);
  delegate_->setPlayHoverRow(onPlay && canPlay(index.row()) ? index.row() : -1);
  viewport()->setCursor(index.isValid() && (!onPlay || canPlay(index.row())) ? Qt::PointingHandCursor
                                                                             : Qt::ArrowCursor);
  viewport()->update();
}

bool PlaylistLibraryView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip: {
      auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex index = indexAt(help->pos());
      if (index.isValid() && playButtonRect(index.row()).contains(help->pos())) {
        // Passing the button's rectangle makes the tooltip go away once the pointer leaves it. It
        // is shown for disabled buttons too.
        QToolTip::showText(help->globalPos(), AppLocalizations::playerPlay(), viewport(),
                           playButtonRect(index.row()));
      } else {
        QToolTip::hideText();
      }
      return true;
    }
    case QEvent::Leave:
    case QEvent::HoverLeave:
      // No more moves arrive after the pointer has left, so the button would otherwise stay
      // highlighted. The event still goes on to the base class.
      delegate_->setPlayHoverRow(-1);
      viewport()->update();
      break;
    default: break;
  }
  return QAbstractItemView::viewportEvent(event);
}

// The delegate's play focus is a row number, so it has to follow when the current card changes
// while playFocused is set.
void PlaylistLibraryView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);
  delegate_->setPlayFocusRow(input_.playFocused && current.isValid() ? current.row() : -1);
  viewport()->update();
}

// Changes the flag and the delegate's copy together, so that painting agrees with what the
// activation keys will do. The flag can be set without a current card; the delegate then gets -1
// and draws no ring.
void PlaylistLibraryView::setPlayFocused(bool focused) {
  input_.playFocused = focused;
  delegate_->setPlayFocusRow(focused && currentIndex().isValid() ? currentIndex().row() : -1);
  viewport()->update();
}

}  // namespace app::download_views::history
