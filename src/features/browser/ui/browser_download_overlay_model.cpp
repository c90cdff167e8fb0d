/*
 * Keeps the ordered ids of running downloads and draws one row for each of the first kMaxRows.
 * order_ holds the whole display order, shown_ is its visible head, and byId_ holds the record
 * behind each id. A new active list passes through the merge and ends in a model reset or in
 * changes to single rows, while progress ticks only replace records. The delegate reads those
 * records through entityAt, and its painting and hit testing share one set of rectangles.
 */
#include "features/browser/ui/browser_download_overlay_model.h"

#include "core/utils/formatters.h"
#include "features/browser/ui/browser_glyphs.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QDateTime>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

namespace app::browser {

using downloads::DownloadEntity;
using downloads::DownloadStatus;
using L = l10n::AppLocalizations;

// Ids that stay keep their relative order: with order [3, 1, 2] and active ids [2, 4, 3], the
// first pass keeps 3 and 2, the second appends 4, giving [3, 2, 4]. The kept set also drops
// repeats from either list, so an id appears once in the result and has one row at most.
QList<qint64> BrowserDownloadOverlayModel::mergeDisplayOrder(const QList<qint64>& order, const QList<DownloadEntity>& active) {
  QSet<qint64> activeIds;
  activeIds.reserve(active.size());
  for (const DownloadEntity& download : active) activeIds.insert(download.id);
  QList<qint64> merged;
  merged.reserve(active.size());
  QSet<qint64> kept;
  for (const qint64 id : order) {
    if (activeIds.contains(id) && !kept.contains(id)) {
      merged << id;
      kept.insert(id);
    }
  }
  for (const DownloadEntity& download : active) {
    if (!kept.contains(download.id)) {
      merged << download.id;
      kept.insert(download.id);
    }
  }
  return merged;
}

// Walks the full order and fills each slot that held a shown id with the next id of `shown`. With
// order [10, 20, 30, 40] and shown [30, 10] the result is [30, 20, 10, 40].
QList<qint64> BrowserDownloadOverlayModel::writeBackShownOrder(const QList<qint64>& order, const QList<qint64>& shown) {
  const QSet<qint64> shownIds(shown.cbegin(), shown.cend());
  QList<qint64> next = order;
  int taken = 0;
  for (qint64& id : next) {
    // The test sees the slot's old id, before the assignment replaces it. The bound on taken keeps
    // at() in range should the order repeat a shown id.
    if (shownIds.contains(id) && taken < shown.size()) id = shown.at(taken++);
  }
  return next;
}

int BrowserDownloadOverlayModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(shown_.size());
}

// The pointer leads into byId_, so use it at once and don't keep it across a call that changes the
// model. Null means the row is out of range or has no record; data() relies on this for an invalid
// index, whose row is -1.
const DownloadEntity* BrowserDownloadOverlayModel::entityAt(int row) const {
  if (row < 0 || row >= shown_.size()) return nullptr;
  const auto at = byId_.constFind(shown_.at(row));
  return at == byId_.cend() ? nullptr : &*at;
}

QVariant BrowserDownloadOverlayModel::data(const QModelIndex& index, int role) const {
  const DownloadEntity* download = entityAt(index.row());
  if (download == nullptr) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return download->displayTitle();
  if (role == Qt::UserRole) return download->id;
  return {};
}

void BrowserDownloadOverlayModel::setActive(const QList<DownloadEntity>& active) {
  QHash<qint64, DownloadEntity> byId;
  byId.reserve(active.size());
  for (const DownloadEntity& download : active) byId.insert(download.id, download);
  order_ = mergeDisplayOrder(order_, active);
  const QList<qint64> shown = order_.mid(0, kMaxRows);
  // Any difference in the visible ids, their number or their sequence resets the model. A download
  // that joins beyond the last visible row leaves shown_ equal, so the view keeps its state.
  if (shown != shown_) {
    beginResetModel();
    shown_ = shown;
    // Records are swapped inside the reset together with the ids, so a view that reads afterwards
    // finds a record for each row.
    byId_ = std::move(byId);
    endResetModel();
    return;
  }
  // The old records are held back so that each row can be compared, and rows with equal records
  // send no signal.
  const QHash<qint64, DownloadEntity> previous = std::exchange(byId_, std::move(byId));
  for (int row = 0; row < shown_.size(); ++row) {
    if (previous.value(shown_.at(row)) == byId_.value(shown_.at(row))) continue;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
  }
}

// Only records the model already holds are replaced; unknown ids are skipped, since membership and
// order belong to setActive.
void BrowserDownloadOverlayModel::updateProgress(const QList<DownloadEntity>& active, const QSet<qint64>& ids) {
  for (const DownloadEntity& download : active) {
    if (!ids.contains(download.id)) continue;
    const auto at = byId_.find(download.id);
    if (at == byId_.end()) continue;
    *at = download;
    const int row = int(shown_.indexOf(download.id));
    // A download beyond the visible rows has its record refreshed but no row to announce.
    if (row < 0) continue;
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed);
  }
}

// Moving row 0 to 2 in [1, 2, 3, 4, 5] gives [2, 3, 1, 4, 5], and Qt is told destination 3.
void BrowserDownloadOverlayModel::moveShownRow(int from, int to) {
  if (from < 0 || to < 0 || from >= shown_.size() || to >= shown_.size() || from == to) return;
  // Qt counts the destination before the move takes the row out.
  if (!beginMoveRows({}, from, from, {}, to > from ? to + 1 : to)) return;
  shown_.move(from, to);
  // Without this the next setActive would merge from the old order and undo the user's move.
  order_ = writeBackShownOrder(order_, shown_);
  endMoveRows();
}

void BrowserDownloadOverlayModel::clear() {
  beginResetModel();
  order_.clear();
  shown_.clear();
  byId_.clear();
  endResetModel();
}

// ---- rows ----

namespace {

constexpr int kOverlayButton = 28;
constexpr int kOverlayMargin = 12;

// Decides whether a row has a pause button at all, and so also how far its text may reach.
bool overlayPausable(const DownloadEntity& download) { return download.status == DownloadStatus::downloading; }

QColor overlayRole(QRgb value) { return QColor::fromRgba(value); }

// Draws on a grid of 24 units scaled by the width alone, so the box should be square.
void paintOverlayPause(QPainter& painter, const QRectF& box, const QColor& colour) {
  const qreal w = box.width() / 24.0;
  painter.fillRect(QRectF(box.left() + 7 * w, box.top() + 6 * w, 3 * w, 12 * w), colour);
  painter.fillRect(QRectF(box.left() + 14 * w, box.top() + 6 * w, 3 * w, 12 * w), colour);
}

}  // namespace

QString BrowserDownloadRowDelegate::statusText(const DownloadEntity& download) {
  if (downloads::isProcessing(download.status)) return L::browserDownloadConverting();
  if (download.status == DownloadStatus::downloading)
    return QString::number(qRound(download.progress() * 100)) + QLatin1Char('%');
  if (download.status == DownloadStatus::queued) return L::browserDownloadQueued();
  return downloads::displayLabel(download.status);
}

// Works out the place for left to right, then mirrors it within the row. In a row at 0, 0 of 320
// by 52, cancel starts at 319 - 12 - 28 + 1 = 280 and pause 32 further left at 248. The + 1 is
// there because right() is the last pixel inside. A null rectangle means the row lacks that part.
QRect BrowserDownloadRowDelegate::partRect(const QRect& row, OverlayRowPart part, const DownloadEntity& download,
                                           Qt::LayoutDirection direction) {
  const QRect cancel(row.right() - kOverlayMargin - kOverlayButton + 1, row.center().y() - kOverlayButton / 2, kOverlayButton, kOverlayButton);
  QRect rect;
  if (part == OverlayRowPart::cancel) rect = cancel;
  else if (part == OverlayRowPart::pause && overlayPausable(download)) rect = cancel.translated(-(kOverlayButton + 4), 0);
  return rect.isNull() ? rect : QStyle::visualRect(direction, row, rect);
}

OverlayRowPart BrowserDownloadRowDelegate::partAt(const QRect& row, const QPoint& at, const DownloadEntity& download,
                                                  Qt::LayoutDirection direction) {
  for (const OverlayRowPart part : {OverlayRowPart::pause, OverlayRowPart::cancel}) {
    const QRect rect = partRect(row, part, download, direction);
    if (!rect.isNull() && rect.contains(at)) return part;
  }
  return OverlayRowPart::none;
}

QSize BrowserDownloadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), kRowHeight};
}

void BrowserDownloadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The row number is looked up in the overlay model itself, so with any other model, a proxy
  // included, nothing is drawn.
  const auto* model = qobject_cast<const BrowserDownloadOverlayModel*>(index.model());
  const DownloadEntity* download = model ? model->entityAt(index.row()) : nullptr;
  if (download == nullptr) return;
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const Qt::LayoutDirection direction = option.direction;
  const QRect row = option.rect;
  const auto visual = [&](const QRect& rect) { return QStyle::visualRect(direction, row, rect); };
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (option.state & QStyle::State_MouseOver) {
    QColor hover = overlayRole(roles.text);
    hover.setAlpha(14);
    painter->fillRect(row, hover);
  }
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(overlayRole(roles.focus), 2));
    painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 6, 6);
  }

  // Taken left to right whatever the direction, because visual() mirrors each rectangle when it is
  // drawn; passing the real direction here would mirror twice.
  const QRect cancel = partRect(row, OverlayRowPart::cancel, *download, Qt::LeftToRight);
  const QRect pause = partRect(row, OverlayRowPart::pause, *download, Qt::LeftToRight);
  // Without a pause button the text gains its space: in a 320 wide row at 0 the limit is 272
  // instead of 240.
  const int contentRight = (pause.isNull() ? cancel.left() : pause.left()) - 8;
  const int left = row.left() + kOverlayMargin;
  const QFontMetrics metrics(option.font);

  QFont titleFont = option.font;
  titleFont.setWeight(QFont::Medium);
  painter->setFont(titleFont);
  painter->setPen(overlayRole(roles.text));
  const QRect title = visual(QRect(left, row.top() + 6, contentRight - left, 18));
  painter->drawText(title, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                    QFontMetrics(titleFont).elidedText(download->displayTitle(), Qt::ElideRight, title.width()));

  const QString status = statusText(*download);
  const int statusWidth = qMin(140, metrics.horizontalAdvance(status) + 6);
  // The bar takes what the status text leaves, but at least 20. From 12 to 240 with a status width
  // of 40 it is 228 - 40 - 8 = 180 wide.
  const QRect bar(left, row.top() + 29, qMax(20, contentRight - left - statusWidth - 8), 4);
  painter->setPen(Qt::NoPen);
  QColor track = overlayRole(roles.border);
  painter->setBrush(track);
  painter->drawRoundedRect(QRectF(visual(bar)), 2, 2);
  if (downloads::isProcessing(download->status)) {
    // No value: a segment that runs along the bar.
    const double phase = double(QDateTime::currentMSecsSinceEpoch() % 1500) / 1500.0;
    const int segment = bar.width() * 3 / 10;
    // For a bar 200 wide the segment is 60, and its offset runs from -60 through 70 at half phase
    // towards 200. It thus enters and leaves past the ends, and the intersection cuts off what
    // lies outside.
    QRect run(bar.left() + int((bar.width() + segment) * phase) - segment, bar.top(), segment, bar.height());
    run = run.intersected(bar);
    painter->setBrush(overlayRole(roles.info));
    if (!run.isEmpty()) painter->drawRoundedRect(QRectF(visual(run)), 2, 2);
  } else {
    // Progress is clamped so the fill can't leave the track: 0.5 of 180 fills 90.
    const int filled = int(bar.width() * qBound(0.0, download->progress(), 1.0));
    painter->setBrush(overlayRole(roles.accent));
    if (filled > 0) painter->drawRoundedRect(QRectF(visual(QRect(bar.left(), bar.top(), filled, bar.height()))), 2, 2);
  }
  painter->setFont(option.font);
  painter->setPen(overlayRole(roles.textSecondary));
  painter->drawText(visual(QRect(bar.right() + 8, row.top() + 23, statusWidth, 16)),
                    Qt::AlignVCenter | Qt::AlignTrailing | Qt::TextSingleLine, metrics.elidedText(status, Qt::ElideRight, statusWidth));
  if (download->status == DownloadStatus::downloading && download->speed > 0) {
    painter->setFont(smallFont_(option.font));
    painter->setPen(overlayRole(roles.textMuted));
    painter->drawText(visual(QRect(left, row.top() + 35, contentRight - left, 14)),
                      // Forced left to right, so the side is given outright.
                      Qt::AlignVCenter | (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::TextSingleLine | Qt::TextForceLeftToRight,
                      core::Formatters::formatSpeed(download->speed));
  }
  const QColor icon = overlayRole(roles.textSecondary);
  // The inset leaves a 20 pixel icon inside the 28 pixel area that takes the click.
  if (!pause.isNull()) paintOverlayPause(*painter, QRectF(visual(pause)).adjusted(4, 4, -4, -4), icon);
  paintBrowserGlyph(*painter, BrowserGlyph::close, QRectF(visual(cancel)).adjusted(4, 4, -4, -4), icon);
  painter->restore();
}

}  // namespace app::browser
