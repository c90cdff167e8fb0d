/*
 * Lays out, paints and describes the tiles of the grid view: single downloads, groups, playlist
 * executions and links still being extracted. A layout function splits the cell into picture,
 * title, metadata and button boxes; the paint function works from that same layout, so a pointer
 * tested against it meets what was drawn. Title, count and metadata helpers turn records into text
 * and keep nothing between calls; hover, focus and the spinner's time come in from the caller.
 * Each paint ends with the frame, because the frame also masks the square corners left by
 * everything drawn before it. Menus are built separately, as a ready QMenu or as plain entries.
 */
#include "features/download_views/list/download_grid_cards.h"

#include "core/files/file_utils.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/public/list/download_action_lane.h"
#include "features/download_views/list/download_action_rules.h"
#include "features/download_views/list/download_display_icons.h"
#include "features/download_views/public/list/download_execution_rows.h"
#include "features/download_views/public/list/download_group_card.h"
#include "features/download_views/list/download_list_items_history.h"
#include "features/download_views/list/download_provisional_entries.h"
#include "features/download_views/public/list/execution_projection.h"
#include "features/download_views/list/selection_checkbox.h"
#include "features/executions/public/domain/playlist_execution_rules.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/download_row_images.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <cmath>

namespace app::download_views {

using l10n::AppLocalizations;

namespace {

// Replaces the colour's alpha instead of multiplying it, so a colour that is already translucent
// ends up at exactly `a`.
QColor dgrAlpha(QColor c, double a) {
  c.setAlphaF(a);
  return c;
}

// Keeps the alpha byte of `rgb`, as the theme roles carry one. A literal without alpha, such as
// 0x111827, must go through the QColor constructor instead, which forces it opaque; passed through
// here it would be fully transparent.
QColor dgrRgb(QRgb rgb) { return QColor::fromRgba(rgb); }

int dgrRadius(const DownloadListTheme& look) { return core::brandTraits(look.brand).shape.controlRadius; }

// Up to `lines` lines of `text` in `box`, the last one elided. The text is shaped once: the lines
// draw from the layout, and only a cut last line is shaped again.
void dgrDrawLines(QPainter& p, const QRectF& box, const QString& text, const QFont& font, int lines, double lineHeight) {
  // The layout measures with `font`, but an elided last line is drawn with the painter's own font
  // and pen. Callers therefore set the same font, and the text colour, on the painter before
  // calling.
  QTextLayout layout(text, font);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QList<QTextLine> laid;
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(box.width());
    // Lines sit on a fixed pitch whatever the font's own height, each centred in its slot. With a
    // pitch of 15 and a natural height of 17, the second line starts at 15 + (15 - 17) / 2 = 14.
    line.setPosition(QPointF(0, i * lineHeight + (lineHeight - line.height()) / 2));
    laid.append(line);
  }
  // One more line is requested only to learn whether text is left over. This has to happen before
  // endLayout(), since lines can be created only while the layout is open. The extra line is never
  // positioned or drawn.
  const bool cut = !laid.isEmpty() && layout.createLine().isValid();
  layout.endLayout();
  for (int i = 0; i < laid.size(); ++i) {
    const QTextLine& line = laid[i];
    if (cut && i == laid.size() - 1) {
      const QFontMetricsF metrics(font);
      // Elides everything from the start of the last line, not just the words that the wrap put on
      // it. Eliding the wrapped line alone would find that it fits and show no ellipsis.
      p.drawText(QRectF(box.left(), box.top() + i * lineHeight, box.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                 metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, box.width()));
    } else {
      line.draw(&p, box.topLeft());
    }
  }
}

// The tile's border: straight edges filled, the rounded corners (with the view's background
// outside the arc) from cached drawings. Antialiased rounded outlines per tile cost a frame more
// than the rest of the tile.
void dgrFrame(QPainter& p, const QRectF& card, const DownloadListTheme& look, const QColor& border, double width,
              const QColor& background) {
  // The corner is at least as large as the border is thick, so the inner circle's radius `r -
  // width` cannot go negative even for a brand with square corners.
  const double r = std::max<double>(dgrRadius(look), width);
  p.fillRect(QRectF(card.left() + r, card.top(), card.width() - 2 * r, width), border);
  p.fillRect(QRectF(card.left() + r, card.bottom() - width, card.width() - 2 * r, width), border);
  p.fillRect(QRectF(card.left(), card.top() + r, width, card.height() - 2 * r), border);
  p.fillRect(QRectF(card.right() - width, card.top() + r, width, card.height() - 2 * r), border);
  // Every value the corner drawing depends on is part of the key, with the corner's index added
  // below. A new input to the drawing must be added here too, or tiles would reuse a cached corner
  // of another look. Both colours are written with their alpha.
  const QString key = QStringLiteral("grid_corner_%1_%2_%3_%4")
                          .arg(r)
                          .arg(width)
                          .arg(border.rgba(), 0, 16)
                          .arg(background.rgba(), 0, 16);
  // The order is top left, top right, bottom left, bottom right. The centre calculation in the
  // drawing relies on it: an even index is a left corner, and an index below 2 is a top one.
  const QPointF corners[] = {card.topLeft(), QPointF(card.right() - r, card.top()), QPointF(card.left(), card.bottom() - r),
                             QPointF(card.right() - r, card.bottom() - r)};
  for (int i = 0; i < 4; ++i) {
    paintCachedDrawing(p, QRectF(corners[i], QSizeF(r, r)), key + QLatin1Char('_') + QString::number(i),
                       [i, r, width, border, background](QPainter& q, const QSizeF& s) {
                         q.setRenderHint(QPainter::Antialiasing);
                         // The arc's centre is the point of the small square that faces the middle
                         // of the tile. For index 1, the top right corner, that is (0, r): the
                         // left edge, at the bottom.
                         const QPointF centre(i % 2 == 0 ? r : 0, i < 2 ? r : 0);
                         QPainterPath outside;
                         outside.addRect(QRectF(QPointF(0, 0), s));
                         QPainterPath round;
                         round.addEllipse(centre, r, r);
                         // Paints over the square corner of the fill and the picture with the
                         // view's background, which is what makes the tile look rounded. Content
                         // drawn after the frame would show square corners again.
                         q.fillPath(outside.subtracted(round), background);
                         QPainterPath ring = round;
                         QPainterPath inner;
                         inner.addEllipse(centre, r - width, r - width);
                         q.fillPath(ring.subtracted(inner), border);
                       });
  }
}

// The dark fill is a fixed colour while the light one follows the brand's surface role.
QColor dgrCardFill(const DownloadListTheme& look) {
  return look.dark() ? QColor(0x111827) : dgrRgb(look.roles().surface1);
}

// Leaves the painter without a pen and with a dark brush, so callers set the pen again before they
// draw text. The background is translucent black in light and dark looks alike, since the button
// lies on a picture.
void dgrMoreButton(QPainter& p, const QRectF& r, const DownloadListTheme& look, bool hovered) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, hovered ? 170 : 128));
  // Half the height is the largest useful radius: on the 32 pixel button a brand radius above 16
  // gives a plain circle.
  const double radius = std::min<double>(dgrRadius(look), r.height() / 2);
  p.drawRoundedRect(r, radius, radius);
  paintMaterialIcon(p, QStringLiteral("more_vert"), QRectF(r.center() - QPointF(9, 9), QSizeF(18, 18)), Qt::white);
}

// The picture takes the full width at 16:9, so its height follows from the cell's width alone: a
// cell 320 wide gets a picture 180 high. Title and metadata share what is left below it.
QRectF dgrThumb(const QRectF& card) { return QRectF(card.left(), card.top(), card.width(), card.width() * 9.0 / 16.0); }

// The angle depends only on `ms`, so the spinner moves only if the caller repaints with an
// advancing time.
void dgrSpinner(QPainter& p, const QRectF& r, const QColor& colour, double stroke, qint64 ms) {
  p.save();
  p.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // One turn takes a second: at 1250 ms the remainder is 250 and the start is 90 degrees. QPainter
  // counts in sixteenths of a degree, counterclockwise, so the negated start makes the arc turn
  // clockwise.
  const int start = int((ms % 1000) * 360 / 1000);
  // The box shrinks by half the stroke on each side because the pen is centred on the arc;
  // otherwise the outer half of the line would leave `r`.
  p.drawArc(r.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), -start * 16, 270 * 16);
  p.restore();
}

}  // namespace

// ---- download card ----

QString DownloadGridCard::title(const downloads::DownloadEntity& download) {
  // An absent or empty title falls back to the file name at once. A title made only of spaces
  // passes this test and is caught by the second one, after trimming.
  const QString base = download.title && !download.title->isEmpty() ? *download.title : download.filenameWithoutExtension();
  const QString trimmed = base.trimmed();
  return trimmed.isEmpty() ? download.filenameWithoutExtension() : trimmed;
}

// Joins the extension, the quality and one figure, for example "MP4  ·  1080p" followed by a size.
// Parts without a value are left out together with their separator, so the result can be empty;
// paint() then starts the failure label where this text would have been.
QString DownloadGridCard::metadataText(const downloads::DownloadEntity& download) {
  QStringList parts;
  const QString ext = download.fileExtension();
  if (!ext.isEmpty()) parts.append(ext.mid(ext.startsWith(QLatin1Char('.')) ? 1 : 0).toUpper());
  if (const std::optional<QString> quality = downloads::displayQualityLabel(effectiveDownloadQualityLabel(download))) {
    // Drops a quality that only repeats the extension: with "MP3" already in the list, the label
    // "mp3" adds nothing. The extension was upper-cased above, so the quality is too for the
    // comparison.
    if (parts.isEmpty() || quality->toUpper() != parts.front()) parts.append(*quality);
  }
  // A transfer metric takes the place of the size. An active download without a metric shows
  // neither, and a size of 0 counts as not known.
  if (const std::optional<QString> metric = downloadTransferMetric(download)) {
    parts.append(*metric);
  } else if (!download.isActive() && download.totalBytes > 0) {
    parts.append(core::FileUtils::formatBytes(download.totalBytes));
  }
  return parts.join(QStringLiteral("  ·  "));
}

std::optional<QString> DownloadGridCard::failureLabel(const downloads::DownloadEntity& download, downloads::DownloadStatus shownStatus,
                                                      std::optional<int> recoveryAttempt) {
  // A running recovery comes first: the download is active again, so the retry text replaces any
  // failure text. An attempt number on a download that is no longer active is ignored.
  if (recoveryAttempt && download.isActive())
    return AppLocalizations::downloadsRetrying(*recoveryAttempt, QStringLiteral("3"));
  if (shownStatus != downloads::DownloadStatus::failed) return std::nullopt;
  // A full disk is the one stored error that gets its own title here; other messages end in the
  // plain status label.
  if (download.errorMessage && downloads::DownloadErrorCodeX::fromStoredMessage(*download.errorMessage) == downloads::DownloadErrorCode::diskFull)
    return downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::diskFull);
  return displayLabel(download.status);
}

// None means no strip at all. The processing steps after the transfer have no usable percentage
// and are marked indeterminate; other active statuses show their progress, clamped so that the
// fill never runs past the track.
std::optional<DownloadGridCard::Strip> DownloadGridCard::progressStrip(const downloads::DownloadEntity& download) {
  if (!download.isActive()) return std::nullopt;
  switch (download.status) {
    case downloads::DownloadStatus::postProcessing:
    case downloads::DownloadStatus::merging:
    case downloads::DownloadStatus::remuxing:
    case downloads::DownloadStatus::converting: return Strip{true, 0};
    default: return Strip{false, std::clamp(download.progress(), 0.0, 1.0)};
  }
}

// In selection mode a double click must not open the file, and a completed download whose file is
// gone has nothing to open.
bool DownloadGridCard::doubleTapOpens(const downloads::DownloadEntity& download, bool fileMissing, bool selectionMode) {
  return !selectionMode && download.status == downloads::DownloadStatus::completed && !fileMissing;
}

// The button boxes are always filled in; whether they count is decided by `selectionShown` and
// `moreShown`. Both paint() and hitTest() go by those flags, so a layout for testing a point has
// to come from the same row and state as the painted one.
DownloadGridCardLayout DownloadGridCard::layout(const DownloadRowView& row, const DownloadGridCardState& state,
                                                const QRectF& cell) {
  DownloadGridCardLayout out;
  out.card = cell;
  out.thumbnail = dgrThumb(cell);
  out.selection = QRectF(out.thumbnail.left() + 8, out.thumbnail.top() + 8, kSelectionCheckboxSize, kSelectionCheckboxSize);
  out.more = QRectF(out.thumbnail.right() - 8 - 32, out.thumbnail.top() + 8, 32, 32);
  const double titleH = DownloadListStyle::gridTitleExtent(1.0);
  out.title = QRectF(cell.left() + 8, out.thumbnail.bottom() + 8, cell.width() - 16, titleH);
  // The metadata line takes the height left under the title, less 4 pixels at the foot. In a very
  // low cell that would be negative, so it stops at 0.
  out.metadata = QRectF(cell.left() + 8, out.title.bottom() + 4, cell.width() - 16,
                        std::max(0.0, cell.bottom() - out.title.bottom() - 4 - 4));
  // A selected tile keeps its checkbox without hover or focus, so the selection stays visible
  // across the grid. The more button, by contrast, disappears in selection mode, even under the
  // pointer.
  out.selectionShown = state.hovered || row.selected || state.focused;
  out.moreShown = (state.hovered || state.focused) && !state.selectionMode;
  return out;
}

// The buttons are tested before the card because they lie inside it; in the other order every
// point would answer `card`. A hidden button takes no clicks.
DownloadGridPart DownloadGridCard::hitTest(const DownloadGridCardLayout& layout, const QPointF& point) {
  // The checkbox accepts points up to 4 pixels outside its drawn box, which makes the small target
  // easier to hit.
  if (layout.selectionShown && layout.selection.adjusted(-4, -4, 4, 4).contains(point)) return DownloadGridPart::selection;
  if (layout.moreShown && layout.more.contains(point)) return DownloadGridPart::more;
  return layout.card.contains(point) ? DownloadGridPart::card : DownloadGridPart::none;
}

// Works from back to front: fill, picture, paused veil, progress strip, buttons, texts, frame. The
// status icon and the failure label follow `row.shownStatus`, while the strip follows the record's
// own status, so the two can differ on one tile.
void DownloadGridCard::paint(QPainter& painter, const QRectF& cell, const downloads::DownloadEntity& download,
                             const DownloadRowView& row, const DownloadListTheme& look,
                             const DownloadGridCardState& state, controls::DownloadRowImages* images) {
  const DownloadGridCardLayout laid = layout(row, state, cell);
  const theme::AppSemanticColors roles = look.roles();
  const downloads::DownloadStatus shown = row.shownStatus;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Fades the whole tile. Opacity set further down must multiply with the current value, as the
  // picture does, or it would undo this.
  if (shown == downloads::DownloadStatus::cancelled) painter.setOpacity(0.85);
  QColor border = dgrRgb(roles.border);
  double width = 1;
  // Selection outranks focus and focus outranks hover. Only the first two thicken the border.
  if (row.selected) border = dgrRgb(roles.accent), width = 1.5;
  else if (state.focused) border = dgrRgb(roles.focus), width = 1.5;
  else if (state.hovered) border = dgrRgb(roles.outline);
  painter.fillRect(cell, dgrCardFill(look));

  // The picture and its state look.
  const QRectF thumb = laid.thumbnail;
  const QColor fileColour = getFileTypeColor(look, row.fileExtension, shown);
  // Stands in when there is no image cache, no preferred thumbnail, or no pixmap from the cache
  // yet. The tint is taken from the file type's colour, so tiles remain distinguishable without a
  // picture.
  auto placeholder = [&](QPainter& p, const QRectF& box) {
    p.fillRect(box, dgrAlpha(fileColour, look.dark() ? 0.12 : 0.08));
    paintDownloadIcon(p, getFileIcon(row.fileExtension), QRectF(box.center() - QPointF(17, 17), QSizeF(34, 34)),
                      dgrAlpha(fileColour, 0.6));
  };
  const std::optional<QString> preferred = download.preferredThumbnail();
  std::optional<QPixmap> picture;
  if (images && preferred)
    picture = images->thumbnail(*preferred, download.thumbnail.value_or(QString()), thumb.size().toSize(),
                                painter.device()->devicePixelRatioF(), shown == downloads::DownloadStatus::cancelled);
  if (picture) {
    // The black ground fills the bars beside a picture of another shape, and it is what a dimmed
    // picture fades towards.
    painter.fillRect(thumb, Qt::black);
    painter.save();
    // Multiplies with the tile's own fading: a cancelled picture is drawn at 0.85 × 0.42, about
    // 0.36.
    if (shown == downloads::DownloadStatus::cancelled) painter.setOpacity(painter.opacity() * 0.42);
    if (shown == downloads::DownloadStatus::paused) painter.setOpacity(painter.opacity() * 0.6);
    // Fits the whole picture without cropping. In a 320 by 180 box a 4:3 picture is drawn 240 by
    // 180, with 40 pixels of black on either side.
    const QSizeF size = picture->deviceIndependentSize().scaled(thumb.size(), Qt::KeepAspectRatio);
    painter.drawPixmap(QRectF(thumb.center() - QPointF(size.width() / 2, size.height() / 2), size), *picture,
                       QRectF(picture->rect()));
    painter.restore();
  } else {
    placeholder(painter, thumb);
  }
  if (shown == downloads::DownloadStatus::paused) {
    // The veil, 102 of 255 or 40 percent black, covers picture and placeholder alike and keeps the
    // pause icon readable on bright images.
    painter.fillRect(thumb, QColor(0, 0, 0, 102));
    paintDownloadIcon(painter, DownloadIcon::pauseCircle, QRectF(thumb.center() - QPointF(14, 14), QSizeF(28, 28)),
                      QColor(255, 255, 255, 153));
  }
  // Drawn after the picture and the veil so that neither dims it. The track lies inside the
  // picture's bottom 3 pixels and takes no room from the title.
  if (const std::optional<Strip> strip = progressStrip(download)) {
    const QRectF track(thumb.left(), thumb.bottom() - 3, thumb.width(), 3);
    painter.fillRect(track, look.dark() ? QColor(0x1F2937) : dgrRgb(theme::AppColors::lightSurface3(look.brand)));
    const QColor colour = getDownloadStatusColor(look, download.status);
    if (strip->indeterminate) {
      // A still block from 30 to 70 percent of the track, which reads as busy without claiming a
      // progress value and needs no timer.
      painter.fillRect(QRectF(track.left() + track.width() * 0.3, track.top(), track.width() * 0.4, 3), colour);
    } else if (strip->value > 0) {
      const QRectF fill(track.left(), track.top(), track.width() * strip->value, 3);
      // A faint copy that reaches one pixel higher gives the fill a soft upper edge; the solid
      // fill then covers the rest of it.
      painter.fillRect(fill.adjusted(0, -1, 0, 0), dgrAlpha(colour, 0.35));
      painter.fillRect(fill, colour);
    }
  }
  if (laid.selectionShown) {
    SelectionCheckboxState box{row.selected, false, true};
    paintSelectionCheckbox(painter, laid.selection, box, look);
  }
  if (laid.moreShown) dgrMoreButton(painter, laid.more, look, state.moreHovered);

  // Title and metadata.
  QFont titleFont = DownloadListStyle::font(12, 500);
  painter.setFont(titleFont);
  painter.setPen(dgrRgb(roles.text));
  dgrDrawLines(painter, laid.title, title(download), titleFont, 2, 15);
  const QColor statusColour = getDownloadStatusColor(look, shown);
  double x = laid.metadata.left();
  paintDownloadIcon(painter, getDownloadStatusIcon(shown), QRectF(x, laid.metadata.top() + 0.5, 14, 14), statusColour);
  x += 18;
  QFont metaFont = DownloadListStyle::font(12, 400);
  painter.setFont(metaFont);
  const QFontMetricsF metrics(metaFont);
  QString meta = metadataText(download);
  const std::optional<QString> failure = failureLabel(download, shown, row.recoveryAttempt);
  // The badge may use at most half of the line, and 4 pixels are added as a gap. It is 0 when the
  // file is present, so the sums below need no further case.
  const double badge = row.fileMissing ? fileMissingBadgeWidth(laid.metadata.width() / 2, true) + 4 : 0;
  // What the metadata may use once the badge and the failure label have their share. With 166
  // pixels after the icon, no badge and a label 40 wide, 166 - 40 - 8 = 118 remain. The metadata
  // is thus shortened first and the failure keeps its words.
  double available = laid.metadata.right() - x - badge;
  if (failure) available -= metrics.horizontalAdvance(*failure) + (meta.isEmpty() ? 0 : 8);
  if (!meta.isEmpty()) {
    painter.setPen(dgrRgb(roles.textSecondary));
    // The floor of 20 leaves room for at least an ellipsis when label and badge have used up the
    // line.
    meta = metrics.elidedText(meta, Qt::ElideRight, std::max(20.0, available));
    painter.drawText(QRectF(x, laid.metadata.top(), laid.metadata.right() - x, 15), Qt::AlignLeft | Qt::AlignVCenter, meta);
    // Only what follows needs the width.
    if (failure || row.fileMissing) x += metrics.horizontalAdvance(meta) + 8;
  }
  if (failure) {
    painter.setPen(statusColour);
    painter.drawText(QRectF(x, laid.metadata.top(), laid.metadata.right() - x, 15), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(*failure, Qt::ElideRight, laid.metadata.right() - x - badge));
    x += metrics.horizontalAdvance(*failure) + 4;
  }
  // `x` has advanced by the label's full width even if the label was elided, so it can lie too far
  // right. The minimum keeps the badge inside the line.
  if (row.fileMissing) paintFileMissingBadge(painter, QRectF(std::min(x, laid.metadata.right() - badge), laid.metadata.top(), badge, 15), look, true);
  // The frame is drawn at full opacity even on a cancelled tile; a translucent corner mask would
  // let the square corner shine through.
  painter.setOpacity(1);
  dgrFrame(painter, cell, look, border, width, dgrRgb(roles.background));
  painter.restore();
}

// Builds the menu but does not open it. The menu deletes itself when closed, so the caller shows
// it once and must not hold on to the pointer afterwards. Object names carry the download's id,
// which keeps entries of different tiles apart.
QMenu* buildDownloadGridMenu(const DownloadActionContext& context, const DownloadLaneInputs& inputs,
                             const DownloadRowMenuCallbacks& callbacks, const DownloadListTheme& look, QWidget* parent) {
  using Action = DownloadContextMenuAction;
  auto* menu = new QMenu(parent);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QString number = QString::number(inputs.download.id);
  menu->setObjectName(QStringLiteral("download_grid_menu_") + number);
  menu->setMinimumWidth(250);
  menu->setMaximumWidth(310);
  const QColor red(0xDC2626);
  const QColor meta = look.dark() ? QColor(0x94A3B8) : QColor(0x64748B);
  const QColor accent = dgrRgb(look.roles().accent);
  // The grid's delete asks without telling the host what was deleted.
  DownloadRowMenuCallbacks plain = callbacks;
  plain.onDeleteAccepted = nullptr;
  for (Action action : downloadMenuActions(inputs, *context.services)) {
    // Sets copying the link and deleting apart from the entries before them. The empty check
    // avoids a separator at the very top when one of them comes first.
    if ((action == Action::copyUrl || action == Action::deleteDownload) && !menu->actions().isEmpty()) menu->addSeparator();
    const bool danger = action == Action::deleteDownload || action == Action::cancel;
    const QColor colour = danger ? red : action == Action::addToPlaylist ? accent : meta;
    QString label;
    // A gallery of which only some items failed retries just those, so its label says so; the
    // other actions take their label from their key.
    if (action == Action::retry) {
      label = inputs.download.isPartialBrowserGalleryRetry() ? AppLocalizations::downloadsRetryFailed()
                                                             : AppLocalizations::commonRetry();
    } else {
      QString key = downloadContextMenuActionTitleKey(action);
      // Keys come in two forms: one with a dot is already complete, a bare one belongs to the
      // context menu group and gets that prefix.
      if (!key.contains(QLatin1Char('.'))) key = QStringLiteral("contextMenu.") + key;
      label = AppLocalizations::_trOr(key, downloadContextMenuActionName(action));
    }
    QAction* entry = menu->addAction(materialIcon(downloadContextMenuActionIconName(action), colour, 17), label);
    entry->setObjectName(QStringLiteral("download_grid_action_") + number + QLatin1Char('_') +
                         downloadContextMenuActionName(action));
    // Everything is captured by copy because the slot runs long after this function has returned.
    // The host may have gone away while the menu was open, so `mounted()` is asked at the moment
    // of the click, not when the menu is built.
    QObject::connect(entry, &QAction::triggered, menu, [context, action, inputs, plain] {
      if (context.mounted()) handleDownloadContextMenuAction(context, action, inputs, plain);
    });
  }
  // A copy for the playlist callbacks below, which also run after `inputs` may have ended.
  const downloads::DownloadEntity download = inputs.download;
  // The playlist block appears only if the host supplies at least one of these callbacks, so the
  // separator never stands alone. Each entry depends on its own callback: a host can leave out
  // moving up for the first item, for instance.
  if (callbacks.onMovePlaylistItemUp || callbacks.onMovePlaylistItemDown || callbacks.onRemoveFromPlaylist) {
    menu->addSeparator();
    if (callbacks.onMovePlaylistItemUp) {
      QAction* up = menu->addAction(materialIcon(QStringLiteral("arrow_upward"), accent, 18), AppLocalizations::playlistRowMenuMoveUp());
      up->setObjectName(QStringLiteral("download_grid_move_up_") + number);
      QObject::connect(up, &QAction::triggered, menu, [f = callbacks.onMovePlaylistItemUp, download] { f(download); });
    }
    if (callbacks.onMovePlaylistItemDown) {
      QAction* down = menu->addAction(materialIcon(QStringLiteral("arrow_downward"), accent, 18), AppLocalizations::playlistRowMenuMoveDown());
      down->setObjectName(QStringLiteral("download_grid_move_down_") + number);
      QObject::connect(down, &QAction::triggered, menu, [f = callbacks.onMovePlaylistItemDown, download] { f(download); });
    }
    if (callbacks.onRemoveFromPlaylist) {
      QAction* remove = menu->addAction(materialIcon(QStringLiteral("playlist_remove"), red, 18),
                                        AppLocalizations::rightPanelActionRemoveFromList());
      remove->setObjectName(QStringLiteral("download_grid_remove_") + number);
      QObject::connect(remove, &QAction::triggered, menu, [f = callbacks.onRemoveFromPlaylist, download] { f(download); });
    }
  }
  return menu;
}

// ---- group card ----

GroupGridCounts groupGridCounts(const GroupedItem& group) {
  GroupGridCounts c;
  c.total = group.expectedCount();
  // The summary is preferred over counting the loaded records. Without one the records are
  // counted, and with no records either, the session's own completed number is used.
  if (group.summary) {
    c.completed = group.summary->completedCount;
    c.active = group.summary->activeCount;
  } else if (group.downloads.isEmpty()) {
    c.completed = group.playlistSession ? group.playlistSession->completed : 0;
  } else {
    c.completed = std::count_if(group.downloads.begin(), group.downloads.end(),
                                [](DownloadRef d) { return d->status == downloads::DownloadStatus::completed; });
  }
  // Without a summary the active count always comes from the records, so a group with none loaded
  // has 0 active.
  if (!group.summary)
    c.active = std::count_if(group.downloads.begin(), group.downloads.end(), [](DownloadRef d) { return isTransferringOrProcessing(d->status); });
  c.failed = group.failedCount();
  c.processed = group.processedCount();
  // The total is tested first to avoid dividing by zero. 3 processed of 12 gives 0.25; more
  // processed than expected stops at 1. Processed is not the same as completed, so the track can
  // move on without a success.
  c.progress = c.total < 1 ? 0 : std::clamp(double(c.processed) / double(c.total), 0.0, 1.0);
  return c;
}

// Picks the noun for the count: audio, image or video if every file is of that kind, the neutral
// item word for a mixture. A carousel counts as images whatever its files are called.
QString groupGridCountLabel(const GroupedItem& group, qint64 total) {
  if (group.kind == GroupedItemKind::imageCarousel) return AppLocalizations::homeMediaCountImage(total);
  // Must stay ahead of the tests below: `all_of` is true for an empty list, so a group without
  // records would otherwise be labelled as audio.
  if (group.downloads.isEmpty()) return AppLocalizations::homeMediaCountVideo(total);
  auto all = [&group](bool (*test)(const QString&)) {
    return std::all_of(group.downloads.begin(), group.downloads.end(), [test](DownloadRef d) { return test(d->filename); });
  };
  if (all(&core::FileUtils::isAudioFile)) return AppLocalizations::homeMediaCountAudio(total);
  if (all(&core::FileUtils::isImageFile)) return AppLocalizations::homeMediaCountImage(total);
  if (!all(&core::FileUtils::isVideoFile)) return AppLocalizations::rightPanelPlaylistItemCount(total);
  return AppLocalizations::homeMediaCountVideo(total);
}

// Tries the group's own title, then the session's, each only if something is left after trimming.
// An empty group gets the general playlist title before groupedCardTitle() would be asked to name
// it from its records.
QString groupGridTitle(const GroupedItem& group) {
  if (group.title && !group.title->trimmed().isEmpty()) return group.title->trimmed();
  if (group.playlistSession && !group.playlistSession->title.trimmed().isEmpty()) return group.playlistSession->title.trimmed();
  if (group.downloads.isEmpty()) return AppLocalizations::youtubePlaylistTitle();
  return groupedCardTitle(group);
}

QString groupGridMetadataText(const GroupedItem& group) {
  const GroupGridCounts c = groupGridCounts(group);
  // The summary answers first. `first()` is reached only when the group has a record, and this
  // order of conditions has to be kept for the link below as well.
  QString platform = group.summary && group.summary->platform ? *group.summary->platform
                     : group.downloads.isEmpty()              ? QStringLiteral("unknown")
                                                              : group.first().platform;
  QString url = group.summary && group.summary->sourceUrl ? *group.summary->sourceUrl
                : group.downloads.isEmpty()               ? QString()
                                                          : group.first().browserUrl();
  QStringList parts;
  const QString source = sourceDisplayName(platform, url);
  if (!source.isEmpty()) parts.append(source);
  parts.append(groupGridCountLabel(group, c.total));
  // Failed comes before active and completed, so eliding at the right end cuts the least urgent
  // counts first. Counts of 0 are left out.
  if (c.failed > 0) parts.append(AppLocalizations::_trOr(QStringLiteral("downloadStatus.failed"), QString()) + QLatin1Char(' ') + QString::number(c.failed));
  if (c.active > 0) parts.append(AppLocalizations::_trOr(QStringLiteral("downloadStatus.active"), QString()) + QLatin1Char(' ') + QString::number(c.active));
  if (c.completed > 0) parts.append(AppLocalizations::_trOr(QStringLiteral("downloadStatus.completed"), QString()) + QLatin1Char(' ') + QString::number(c.completed));
  return parts.join(QStringLiteral("  ·  "));
}

// Shared by group and execution tiles. The selection fields are not set, because neither kind
// paints a checkbox; the metadata line has a fixed height of 15.
DownloadGridCardLayout DownloadGroupGridCard::layout(const DownloadGridCardState& state, const QRectF& cell) {
  DownloadGridCardLayout out;
  out.card = cell;
  out.thumbnail = dgrThumb(cell);
  out.more = QRectF(out.thumbnail.right() - 8 - 32, out.thumbnail.top() + 8, 32, 32);
  out.title = QRectF(cell.left() + 8, out.thumbnail.bottom() + 8, cell.width() - 16, DownloadListStyle::gridTitleExtent(1.0));
  out.metadata = QRectF(cell.left() + 8, out.title.bottom() + 4, cell.width() - 16, 15);
  out.moreShown = state.hovered || state.focused;
  return out;
}

// A group tile's picture (or its kind icon on a plain fill), the progress track along its foot while
// some but not all is done, the more button and the two-line title.
static void dgrPaintTileTop(QPainter& painter, const DownloadGridCardLayout& laid, const DownloadListTheme& look,
                            const DownloadGridCardState& state, controls::DownloadRowImages* images,
                            const std::optional<QString>& local, const std::optional<QString>& remote,
                            const QString& kindIcon, double progress, const QString& title) {
  const theme::AppSemanticColors roles = look.roles();
  paintGroupPicture(painter, laid.thumbnail, 0, images, local, remote, [&](QPainter& p, const QRectF& box) {
    p.fillRect(box, dgrRgb(roles.surface2));
    paintMaterialIcon(p, kindIcon, QRectF(box.center() - QPointF(17, 17), QSizeF(34, 34)), dgrRgb(roles.textMuted));
  });
  // At 0 there is nothing to show and at 1 the work is done, so both ends draw no track at all.
  if (progress > 0 && progress < 1) {
    const QRectF track(laid.thumbnail.left(), laid.thumbnail.bottom() - 3, laid.thumbnail.width(), 3);
    painter.fillRect(track, dgrRgb(roles.surface2));
    painter.fillRect(QRectF(track.left(), track.top(), track.width() * progress, 3), dgrRgb(roles.accent));
  }
  if (laid.moreShown) dgrMoreButton(painter, laid.more, look, state.moreHovered);
  QFont titleFont = DownloadListStyle::font(12, 500);
  painter.setFont(titleFont);
  painter.setPen(dgrRgb(roles.text));
  dgrDrawLines(painter, laid.title, title, titleFont, 2, 15);
}

void DownloadGroupGridCard::paint(QPainter& painter, const QRectF& cell, const GroupedItem& group,
                                  const DownloadListTheme& look, const DownloadGridCardState& state,
                                  controls::DownloadRowImages* images) {
  const DownloadGridCardLayout laid = layout(state, cell);
  const theme::AppSemanticColors roles = look.roles();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(cell, dgrCardFill(look));
  const QString kindIcon = group.kind == GroupedItemKind::imageCarousel ? QStringLiteral("photo_library")
                           : group.kind == GroupedItemKind::batch       ? QStringLiteral("layers")
                           : group.kind == GroupedItemKind::tiktokPost  ? QStringLiteral("burst_mode")
                                                                        : QStringLiteral("playlist_play");
  // The same records are searched twice, once for a local picture and once for a remote one;
  // paintGroupPicture() receives both, along with the kind icon as the way out.
  dgrPaintTileTop(painter, laid, look, state, images, playlistRepresentativeThumbnailOf(group.downloads, std::nullopt, true),
                  playlistRepresentativeThumbnailOf(group.downloads, std::nullopt, false), kindIcon,
                  groupGridCounts(group).progress, groupGridTitle(group));
  paintMaterialIcon(painter, kindIcon, QRectF(laid.metadata.left(), laid.metadata.top(), 15, 15), dgrRgb(roles.accent));
  QFont metaFont = DownloadListStyle::font(12, 400);
  painter.setFont(metaFont);
  painter.setPen(dgrRgb(roles.textSecondary));
  // The 15 pixel icon and a gap of 4 make the indent of 19.
  const QRectF text = laid.metadata.adjusted(19, 0, 0, 0);
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(metaFont).elidedText(groupGridMetadataText(group), Qt::ElideRight, text.width()));
  QColor border = dgrRgb(roles.border);
  double width = 1;
  if (state.focused) border = dgrRgb(roles.focus), width = 1.5;
  else if (state.hovered) border = dgrRgb(roles.outline);
  dgrFrame(painter, cell, look, border, width, dgrRgb(roles.background));
  painter.restore();
}

// ---- execution card ----

namespace {

using executions::PlaylistExecutionAction;
using executions::PlaylistExecutionState;

// Decides between the two looks of an execution tile. Title, metadata, menu wording and painting
// all ask this, so a single video is treated as one throughout. The item's session must be set.
bool dgrSingleVideo(const PlaylistExecutionListItem& item) { return item.session->projectsAsHistoryItem(); }

// Ignores case and surrounding spaces, so " Unknown" matches as well. An empty platform does not
// match.
bool dgrUnknown(const QString& platform) { return platform.trimmed().toLower() == QLatin1String("unknown"); }

// Prefers the canonical link; one that is absent or blank falls back to the link the session was
// started with.
QString dgrExecutionSourceUrl(const executions::PlaylistExecutionSession& session) {
  const QString canonical = session.canonicalSourceUrl.value_or(QString()).trimmed();
  return canonical.isEmpty() ? session.sourceUrl : canonical;
}

// The summary's first thumbnail wins. The session's own is used only for a known platform; for an
// unknown one there is no fallback, and the tile shows its kind icon unless a member supplies a
// picture.
std::optional<QString> dgrExecutionThumbnailFallback(const PlaylistExecutionListItem& item) {
  if (item.summary && item.summary->firstThumbnail && !item.summary->firstThumbnail->trimmed().isEmpty())
    return item.summary->firstThumbnail->trimmed();
  if (!dgrUnknown(item.session->sourcePlatform)) return item.session->thumbnail;
  return std::nullopt;
}

qint64 dgrStatusCount(const QList<DownloadRef>& downloads, std::initializer_list<downloads::DownloadStatus> statuses) {
  return std::count_if(downloads.begin(), downloads.end(), [&statuses](DownloadRef d) {
    return std::find(statuses.begin(), statuses.end(), d->status) != statuses.end();
  });
}

}  // namespace

// Counterpart of groupGridCounts() for executions. `item.summary` may be null, `item.session` may
// not.
GroupGridCounts executionGridCounts(const PlaylistExecutionListItem& item) {
  GroupGridCounts c;
  const executions::PlaylistExecutionSession& session = *item.session;
  const executions::PlaylistExecutionHistorySummary* summary = item.summary;
  const qint64 members = item.downloads.size();
  if (summary && summary->itemCount > 0) {
    c.total = summary->itemCount;
  } else {
    // A resolved total wins over a reported one, even when it is 0. The result is never below the
    // number of loaded members: 10 reported with 12 members gives 12. With no known total the
    // members are the total.
    const qint64 known = session.resolvedTotal ? *session.resolvedTotal : session.reportedTotal.value_or(0);
    c.total = known > 0 ? std::max(known, members) : members;
  }
  // Tested separately from the total: a summary whose item count is 0 still supplies these
  // numbers. Its missed items count as processed, so an execution with items that never became a
  // download can still reach full progress.
  if (summary) {
    c.completed = summary->completedCount;
    c.active = summary->transferringCount;
    c.failed = summary->failedCount;
    c.processed = summary->completedCount + summary->failedCount + summary->cancelledCount + summary->missedCount;
  } else {
    c.completed = dgrStatusCount(item.downloads, {downloads::DownloadStatus::completed});
    c.active =
        std::count_if(item.downloads.begin(), item.downloads.end(), [](DownloadRef d) { return isTransferringOrProcessing(d->status); });
    c.failed = dgrStatusCount(item.downloads, {downloads::DownloadStatus::failed});
    c.processed =
        dgrStatusCount(item.downloads, {downloads::DownloadStatus::completed, downloads::DownloadStatus::failed, downloads::DownloadStatus::cancelled});
  }
  c.progress = c.total < 1 ? 0 : std::clamp(double(c.processed) / double(c.total), 0.0, 1.0);
  return c;
}

// Follows the same order of tests as groupGridCountLabel(), including the early answer for an
// empty list, which would otherwise pass as audio.
QString executionGridCountLabel(const PlaylistExecutionListItem& item, qint64 total) {
  const QList<DownloadRef>& downloads = item.downloads;
  if (downloads.isEmpty()) return AppLocalizations::homeMediaCountVideo(total);
  auto all = [&downloads](bool (*test)(const QString&)) {
    return std::all_of(downloads.begin(), downloads.end(), [test](DownloadRef d) { return test(d->filename); });
  };
  if (all(&core::FileUtils::isAudioFile)) return AppLocalizations::homeMediaCountAudio(total);
  if (all(&core::FileUtils::isImageFile)) return AppLocalizations::homeMediaCountImage(total);
  if (!all(&core::FileUtils::isVideoFile)) return AppLocalizations::rightPanelPlaylistItemCount(total);
  return AppLocalizations::homeMediaCountVideo(total);
}

// A single video is named by its history view. Otherwise the session's title is used, then the
// general playlist title, and only with records present the first record's title or file name;
// `front()` needs that order.
QString executionGridTitle(const PlaylistExecutionListItem& item) {
  if (dgrSingleVideo(item)) {
    return SourceExecutionItemView(*item.session, item.summary ? std::optional(*item.summary) : std::nullopt).title();
  }
  const QString own = item.session->title.trimmed();
  if (!own.isEmpty()) return own;
  if (item.downloads.isEmpty()) return AppLocalizations::youtubePlaylistTitle();
  const downloads::DownloadEntity& first = *item.downloads.front();
  return stripTrailingIndex(first.title && !first.title->isEmpty() ? *first.title : first.filenameWithoutExtension());
}

// A single video shows only its source and the video word; paintExecution() adds the status behind
// it. Other executions list their counts, leaving out those that are 0.
QString executionGridMetadataText(const PlaylistExecutionListItem& item) {
  const executions::PlaylistExecutionSession& session = *item.session;
  if (dgrSingleVideo(item)) {
    const SourceExecutionItemView view(session, item.summary ? std::optional(*item.summary) : std::nullopt);
    QStringList parts;
    const QString source = sourceDisplayName(view.platform(), view.sourceUrl());
    if (!source.isEmpty()) parts.append(source);
    parts.append(AppLocalizations::navVideo());
    return parts.join(QStringLiteral("  ·  "));
  }
  const GroupGridCounts c = executionGridCounts(item);
  QStringList parts;
  const QString source = sourceDisplayName(session.sourcePlatform, dgrExecutionSourceUrl(session));
  if (!source.isEmpty()) parts.append(source);
  parts.append(executionGridCountLabel(item, c.total));
  if (c.failed > 0) parts.append(AppLocalizations::statusFailed() + QLatin1Char(' ') + QString::number(c.failed));
  // A pause, resume or similar request that succeeded for only some members is reported in place
  // of the active count, since both describe the current activity and the line is short.
  if (const std::optional<executions::PlaylistExecutionControlFailure> failure = session.controlFailure()) {
    parts.append(AppLocalizations::batchOpsPartialFailure(failure->succeeded, failure->failed));
  } else if (c.active > 0) {
    parts.append(AppLocalizations::statusActive() + QLatin1Char(' ') + QString::number(c.active));
  }
  if (c.completed > 0)
    parts.append(AppLocalizations::statusCompleted() + QLatin1Char(' ') + QString::number(c.completed));
  return parts.join(QStringLiteral("  ·  "));
}

// Returns entries as data, in the order they are shown; no entry is disabled, those that do not
// apply are simply absent. Copying the link, opening it in the browser and removing the record are
// always offered.
QList<ExecutionMenuEntry> executionGridMenuEntries(const PlaylistExecutionListItem& item) {
  const executions::PlaylistExecutionSession& session = *item.session;
  const bool terminal = executions::isTerminal(session.state);
  // Goes by what was asked for, not by what the members are doing, so the entry switches to resume
  // as soon as the pause is requested.
  const bool paused = session.controlIntent == executions::PlaylistExecutionControlIntent::pause;
  const bool single = dgrSingleVideo(item);
  const GroupGridCounts c = executionGridCounts(item);
  // Missed items count as failures here although the failed number does not include them, so retry
  // can be offered while the tile shows no failed count. The session has the final say in
  // shouldOfferRetry().
  const bool hasFailures = c.failed >= 1 || (item.summary && item.summary->missedCount > 0);
  QList<ExecutionMenuEntry> entries;
  if (!terminal && !paused)
    entries.append({PlaylistExecutionAction::pause, AppLocalizations::downloadsPause(), QStringLiteral("pause")});
  if (!terminal && paused)
    entries.append(
        {PlaylistExecutionAction::resume, AppLocalizations::downloadsResume(), QStringLiteral("play_arrow")});
  if (session.shouldOfferRetry(hasFailures))
    entries.append({PlaylistExecutionAction::retryFailed, AppLocalizations::commonRetry(), QStringLiteral("refresh")});
  // One completed video or audio file is enough. Images alone do not offer playing.
  const bool playable = std::any_of(item.downloads.begin(), item.downloads.end(), [](DownloadRef d) {
    return d->status == downloads::DownloadStatus::completed &&
           (core::FileUtils::isVideoFile(d->filename) || core::FileUtils::isAudioFile(d->filename));
  });
  if (playable)
    entries.append({PlaylistExecutionAction::play, AppLocalizations::playerPlay(), QStringLiteral("play_arrow")});
  // Without records the session's collection folder is enough, provided that its path is not
  // blank.
  if (!item.downloads.isEmpty() || !session.resolvedCollectionPath.value_or(QString()).trimmed().isEmpty())
    entries.append({PlaylistExecutionAction::openFolder,
                    AppLocalizations::contextMenuLabel(QStringLiteral("showInFolder")), QStringLiteral("folder_open")});
  entries.append({PlaylistExecutionAction::copyUrl, AppLocalizations::contextMenuLabel(QStringLiteral("copyUrl")),
                  QStringLiteral("content_copy")});
  entries.append(
      {PlaylistExecutionAction::openInBrowser, AppLocalizations::homeOpenBrowser(), QStringLiteral("open_in_browser")});
  // The divider belongs to the first entry of the closing group. Cancel takes it while the
  // execution runs; once it has ended, removing the record takes it instead, so there is exactly
  // one.
  bool divider = true;
  if (!terminal) {
    entries.append({PlaylistExecutionAction::cancel,
                    single ? AppLocalizations::contextMenuLabel(QStringLiteral("cancel"))
                           : AppLocalizations::playlistExecutionCancelDownloads(),
                    QStringLiteral("cancel"), false, divider});
    divider = false;
  }
  entries.append({PlaylistExecutionAction::removeRecord,
                  single ? AppLocalizations::contextMenuLabel(QStringLiteral("delete"))
                         : AppLocalizations::playlistExecutionRemoveRecord(),
                  QStringLiteral("delete"), false, divider});
  // A single video has one delete entry; a collection separates removing the record from deleting
  // the files as well.
  if (!single)
    entries.append({PlaylistExecutionAction::deleteFilesAndRecord,
                    AppLocalizations::playlistExecutionDeleteFilesAndRecord(), QStringLiteral("delete_forever"), true});
  return entries;
}

void DownloadGroupGridCard::paintExecution(QPainter& painter, const QRectF& cell, const PlaylistExecutionListItem& item,
                                           const DownloadListTheme& look, const DownloadGridCardState& state,
                                           controls::DownloadRowImages* images) {
  const DownloadGridCardLayout laid = layout(state, cell);
  const theme::AppSemanticColors roles = look.roles();
  const executions::PlaylistExecutionSession& session = *item.session;
  const bool single = dgrSingleVideo(item);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(cell, dgrCardFill(look));
  const QString kindIcon = single ? QStringLiteral("videocam") : QStringLiteral("playlist_play");
  const std::optional<QString> fallback = dgrExecutionThumbnailFallback(item);
  const std::optional<QString> local = playlistRepresentativeThumbnailOf(item.downloads, fallback, true);
  const std::optional<QString> remote = playlistRepresentativeThumbnailOf(item.downloads, fallback, false);
  dgrPaintTileTop(painter, laid, look, state, images, local, remote, kindIcon, executionGridCounts(item).progress,
                  executionGridTitle(item));

  // The source icon: the site's favicon for a source of no known platform, else the kind icon (a
  // single video: its platform's icon).
  const QRectF iconBox(laid.metadata.left(), laid.metadata.top(), 15, 15);
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Filled only for a single video. Every use of `view` below therefore has to stay behind a test
  // of `single`.
  std::optional<SourceExecutionItemView> view;
  if (single) view.emplace(session, item.summary ? std::optional(*item.summary) : std::nullopt);
  const QString platform = single ? view->platform() : session.sourcePlatform;
  const QString url = single ? view->sourceUrl() : dgrExecutionSourceUrl(session);
  std::optional<QPixmap> favicon;
  // The platform is known in most cases and has its own icon, so a favicon is requested only for
  // an unknown one, and only if a favicon address can be made from the link. Without a pixmap the
  // branches below take over.
  if (images && dgrUnknown(platform)) {
    if (const std::optional<QString> address = sourceFaviconUri(url)) favicon = images->favicon(*address, 15, ratio);
  }
  if (favicon) {
    painter.drawPixmap(iconBox, *favicon, QRectF(favicon->rect()));
  } else if (single && images) {
    // The empty source rectangle stands for the whole pixmap.
    painter.drawPixmap(iconBox, images->platformIcon(platform, 15, ratio), QRectF());
  } else {
    paintMaterialIcon(painter, kindIcon, iconBox, dgrRgb(roles.accent));
  }
  QFont metaFont = DownloadListStyle::font(12, 400);
  painter.setFont(metaFont);
  const QFontMetricsF metrics(metaFont);
  QRectF text = laid.metadata.adjusted(19, 0, 0, 0);
  const QString meta = executionGridMetadataText(item);
  if (single) {
    // The source and the video word, then the status, in the error colour when it failed.
    // The source and the video word keep their width while it fits; the status takes the rest.
    const QString status = view->statusLabel();
    // The metadata gets its natural width, up to 60 percent of the line. In a cell 200 wide the
    // text has 200 - 16 - 19 = 165 pixels, so the limit is 99. The extra pixel keeps rounding from
    // eliding a text that just fits.
    const double metaW = std::min(metrics.horizontalAdvance(meta) + 1, text.width() * 0.6);
    const QString shownMeta = metrics.elidedText(meta, Qt::ElideRight, metaW);
    painter.setPen(dgrRgb(roles.textSecondary));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shownMeta);
    // Starts after the text as actually shown, so a short source leaves the status more room.
    const double x = text.left() + metrics.horizontalAdvance(shownMeta) + 4;
    painter.setPen(view->isFailure() ? dgrRgb(roles.error) : dgrRgb(roles.textSecondary));
    const QRectF statusBox(x, text.top(), std::max(0.0, text.right() - x), text.height());
    painter.drawText(statusBox, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(status, Qt::ElideRight, statusBox.width()));
  } else {
    painter.setPen(dgrRgb(roles.textSecondary));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(meta, Qt::ElideRight, text.width()));
  }
  QColor border = dgrRgb(roles.border);
  double width = 1;
  if (state.focused)
    border = dgrRgb(roles.focus), width = 1.5;
  else if (state.hovered)
    border = dgrRgb(roles.outline);
  dgrFrame(painter, cell, look, border, width, dgrRgb(roles.background));
  painter.restore();
}

// ---- provisional card ----

QString DownloadGridProvisionalCard::title(const ExtractionProvisionalItem& item) {
  // While the real title is still unknown, a label made from the link names the tile.
  const QString t = item.title.value_or(QString()).trimmed();
  return t.isEmpty() ? extractionSourceLabel(item.url) : t;
}

// The phase is always shown; the uploader goes before it once it is known and not blank.
QString DownloadGridProvisionalCard::metadataText(const ExtractionProvisionalItem& item) {
  const QString uploader = item.uploader.value_or(QString()).trimmed();
  const QString phase = extractionPhaseLabel(item.phase);
  return uploader.isEmpty() ? phase : uploader + QStringLiteral(" · ") + phase;
}

// Needs no hover state: the button is shown for as long as the phase allows it.
DownloadGridCardLayout DownloadGridProvisionalCard::layout(const ExtractionProvisionalItem& item, const QRectF& cell) {
  DownloadGridCardLayout out;
  out.card = cell;
  out.thumbnail = dgrThumb(cell);
  out.more = QRectF(out.thumbnail.right() - 8 - 32, out.thumbnail.top() + 8, 32, 32);
  // At handoff the button goes away, so the extraction can no longer be cancelled from the tile.
  // paint() draws the button by this flag.
  out.moreShown = item.phase != ExtractionProvisionalPhase::handoff;  // the cancel button
  out.title = QRectF(cell.left() + 8, out.thumbnail.bottom() + 8, cell.width() - 16, DownloadListStyle::gridTitleExtent(1.0));
  out.metadata = QRectF(cell.left() + 8, out.title.bottom() + 4, cell.width() - 16, 15);
  return out;
}

// Follows the order of the other tiles, with the frame last. The spinner is drawn in every phase,
// over the picture or the plain fill, and `spinnerMs` sets its angle.
void DownloadGridProvisionalCard::paint(QPainter& painter, const QRectF& cell, const ExtractionProvisionalItem& item,
                                        const DownloadListTheme& look, bool focused, controls::DownloadRowImages* images,
                                        qint64 spinnerMs) {
  const DownloadGridCardLayout laid = layout(item, cell);
  const theme::AppSemanticColors roles = look.roles();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(cell, dgrRgb(roles.surface1));
  paintGroupPicture(painter, laid.thumbnail, 0, images, item.thumbnail, std::nullopt,
                    [&](QPainter& p, const QRectF& box) { p.fillRect(box, dgrRgb(roles.surface2)); });
  dgrSpinner(painter, QRectF(laid.thumbnail.center() - QPointF(14, 14), QSizeF(28, 28)), dgrRgb(roles.accent), 2.5, spinnerMs);
  if (laid.moreShown) {
    painter.setPen(Qt::NoPen);
    // A nearly opaque disc in the surface colour keeps the close icon readable over a picture.
    painter.setBrush(dgrAlpha(dgrRgb(roles.surface1), 0.85));
    painter.drawEllipse(laid.more);
    paintMaterialIcon(painter, QStringLiteral("close_rounded"), QRectF(laid.more.center() - QPointF(9, 9), QSizeF(18, 18)),
                      dgrRgb(roles.text));
  }
  QFont titleFont = DownloadListStyle::font(12, 500);
  painter.setFont(titleFont);
  painter.setPen(dgrRgb(roles.text));
  dgrDrawLines(painter, laid.title, title(item), titleFont, 2, 15);
  QFont metaFont = DownloadListStyle::font(12, 400);
  painter.setFont(metaFont);
  painter.setPen(dgrRgb(roles.textSecondary));
  painter.drawText(laid.metadata, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(metaFont).elidedText(metadataText(item), Qt::ElideRight, laid.metadata.width()));
  // Only focus changes the border; hover is not passed in.
  dgrFrame(painter, cell, look, focused ? dgrRgb(roles.focus) : dgrRgb(roles.border), focused ? 1.5 : 1,
           dgrRgb(roles.background));
  painter.restore();
}

}  // namespace app::download_views
