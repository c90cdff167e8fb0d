/*
 * Keeps, paints and hit-tests the rows of an execution's item list, each being a download, a post
 * or a placeholder for an item without downloads. The model holds the items, the entries that
 * point into them by index, and the row state with the selection. The delegate turns a row into
 * rectangles and paints them, and the view asks it for the same rectangles to find out what a
 * click landed on. The view changes no selection itself: it emits signals, and a new state comes
 * back through setRowState. Theme and direction flow from the view into the delegate.
 */
#include "features/home/ui/execution_detail_list.h"

#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/focus_rings.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

namespace app::home {

using downloads::DownloadEntity;
using download_views::DownloadItemCard;
using download_views::DownloadItemCardLayout;
using download_views::DownloadItemCardPart;
using download_views::DownloadRowView;
using Kind = ExecutionDetailEntry::Kind;
using executions::PlaylistExecutionItem;
using executions::PlaylistExecutionItemState;
using l10n::AppLocalizations;

namespace {

// Logical pixels. A placeholder row is 88 + 4 = 92 high: the gap belongs to the row's rectangle
// and is cut off its bottom before the card is laid out. The 72 high thumbnail is centred in the
// 88 high card, which leaves 8 above and below.
constexpr double kPlaceholderHeight = 88;
constexpr double kRowGap = 4;
constexpr double kPadding = 12;
constexpr double kCheckSize = 20;
constexpr double kRetrySize = 32;
constexpr double kStatusWidth = 220;
const QSize kThumbnail(128, 72);

// Absent, empty and whitespace-only texts all count as blank. Callers dereference the optional
// only after this has returned false.
bool blankField(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

QString placeholderTitle(const PlaylistExecutionItem& item) {
  if (!blankField(item.title)) {
    // One plain line: line breaks and direction overrides of a title are not the layout's.
    QString title = item.title->trimmed();
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return title;
  }
  // Positions count from zero, so the item at position 0 is presented as number 1.
  return AppLocalizations::playlistExecutionVideoPosition(item.position + 1);
}

// True only while neither a title nor a thumbnail is known. As soon as one of them arrives the row
// shows text, with the numbered fallback if the title is still missing.
bool bareSkeleton(const PlaylistExecutionItem& item) {
  return item.state == PlaylistExecutionItemState::skeleton && blankField(item.title) && blankField(item.thumbnail);
}

// The states in which a placeholder gets a spinner, which also takes 26 pixels from the width of
// its title and author.
bool busy(const PlaylistExecutionItem& item) {
  return item.state == PlaylistExecutionItemState::enriching || item.state == PlaylistExecutionItemState::extracting;
}

}  // namespace

// ---- model ----

static QString executionDetailEntryKey(const ExecutionDetailEntry& e, const QList<PlaylistExecutionItem>& items) {
  // The key identifies what a row stands for, not its content: progress leaves it alone, while a
  // placeholder that becomes a download gets another one. A download entry must hold at least one
  // download, since front() is not checked here. The items passed in must be the list that the
  // entry's index refers to.
  if (e.kind == Kind::download) return QStringLiteral("execution-download-") + QString::number(e.downloads.front().id);
  if (e.kind == Kind::post) return QStringLiteral("execution-tiktok-post-") + e.postKey;
  return QStringLiteral("playlist-execution-item-") + items[e.item].videoId;
}

// Compares the row keys of the old and new page, each resolved against its own item list. Equal
// keys in equal order mean the same rows, which are updated in place so that the view keeps its
// current row; anything else resets the model. Every entry's item index must be valid in the items
// passed along with it, whatever the entry's kind.
void ExecutionDetailListModel::setEntries(QList<PlaylistExecutionItem> items, QList<ExecutionDetailEntry> entries) {
  bool sameShape = entries.size() == entries_.size() && items.size() == items_.size();
  for (int i = 0; sameShape && i < entries.size(); ++i) {
    sameShape = executionDetailEntryKey(entries[i], items) == executionDetailEntryKey(entries_[i], items_);
  }
  if (!sameShape) {
    beginResetModel();
    items_ = std::move(items);
    entries_ = std::move(entries);
    endResetModel();
    return;
  }
  // Only rows whose content changed repaint (a progress tick changes one row).
  QList<int> changed;
  for (int i = 0; i < entries.size(); ++i) {
    // A row also depends on its item, so a new author or state repaints it even when the entry
    // itself is equal.
    if (entries[i] != entries_[i] || items[entries[i].item] != items_[entries_[i].item]) changed.append(i);
  }
  items_ = std::move(items);
  entries_ = std::move(entries);
  // Announced only after both lists are replaced, because receivers read the model again on this
  // signal. The changed rows had to be collected earlier, while the old lists were still there to
  // compare with.
  for (int row : changed) Q_EMIT dataChanged(index(row), index(row));
}

// An equal state returns early, so a caller may pass the state repeatedly without causing
// repaints. A different one is announced for the whole range, since a selection or the waiting
// flag can affect many rows.
void ExecutionDetailListModel::setRowState(ExecutionDetailRowState state) {
  if (state.selection == state_.selection && state.deletingItemIds == state_.deletingItemIds &&
      state.waitingForLocation == state_.waitingForLocation) {
    return;
  }
  state_ = std::move(state);
  // An empty list has no last row: the range would end at row -1.
  if (!entries_.isEmpty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(entries_.size()) - 1));
}

// A placeholder whose deletion is already running loses its check box, so it can't be picked
// again. The layout, the mouse and the keyboard all depend on this one answer.
bool ExecutionDetailListModel::placeholderSelectable(int row) const {
  const ExecutionDetailEntry& entry = entries_[row];
  if (entry.kind != Kind::placeholder) return false;
  const PlaylistExecutionItem& item = items_[entry.item];
  return isExecutionPlaceholderDeletable(item) && !state_.deletingItemIds.contains(item.videoId);
}

bool ExecutionDetailListModel::placeholderRetries(int row) const {
  const ExecutionDetailEntry& entry = entries_[row];
  return entry.kind == Kind::placeholder && executionItemOffersRetry(items_[entry.item]);
}

QString ExecutionDetailListModel::rowKey(int row) const { return executionDetailEntryKey(entries_[row], items_); }

int ExecutionDetailListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

// Qt::UserRole gives the row's key. Display and accessible text are the same string, built from
// what the row shows, so a screen reader hears the status and the selection as well. Other roles
// get an empty value.
QVariant ExecutionDetailListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= entries_.size()) return {};
  const int row = index.row();
  const ExecutionDetailEntry& entry = entries_[row];
  const PlaylistExecutionItem& item = items_[entry.item];
  if (role == Qt::UserRole) return rowKey(row);
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  if (entry.kind == Kind::download) {
    QString label = DownloadItemCard::accessibleLabel(download_views::downloadRowViewFrom(entry.downloads.front()));
    if (state_.selection.downloadIds.contains(entry.downloads.front().id)) label += QStringLiteral(", ") + AppLocalizations::batchOpsSelected(1);
    return label;
  }
  if (entry.kind == Kind::post) {
    return blankField(item.title) ? entry.downloads.front().displayTitle() : item.title->trimmed();
  }
  // Joined in reading order: a selected item titled "A" by "B" reads as "A, B", then its status,
  // then the selected text. A blank author is left out rather than leaving an empty part between
  // commas.
  QStringList parts{placeholderTitle(item)};
  if (!blankField(item.author)) parts.append(item.author->trimmed());
  parts.append(state_.waitingForLocation ? AppLocalizations::playlistExecutionWaitingForLocation() : executionItemLabel(item));
  if (isExecutionItemSelected(item, state_.selection)) parts.append(AppLocalizations::batchOpsSelected(1));
  return parts.join(QStringLiteral(", "));
}

// ---- delegate ----

ExecutionDetailListDelegate::ExecutionDetailListDelegate(ExecutionDetailListModel* model,
                                                         controls::DownloadRowImages* images, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), images_(images) {}

download_views::DownloadItemCardStyle ExecutionDetailListDelegate::cardStyle() const {
  download_views::DownloadItemCardStyle style;
  style.look = look_;
  style.direction = direction_;
  return style;
}

// Places the parts from both edges towards the middle, and title and author get what remains. With
// a card from 0 to 640, a check box and a retry button, the check box is 12 to 32, the thumbnail
// 44 to 172 and the retry button 596 to 628. A status 100 wide then takes 488 to 588, a spinner
// 462 to 480, and the title runs from 184 to 454. Painting and clicking both use this result.
ExecutionPlaceholderLayout ExecutionDetailListDelegate::placeholderLayout(int row, const QRectF& rect) const {
  ExecutionPlaceholderLayout out;
  out.card = rect.adjusted(0, 0, 0, -kRowGap);
  const QRectF inner = out.card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
  const PlaylistExecutionItem& item = model_->itemAt(row);
  double x = inner.left();
  const double midY = inner.center().y();
  if (model_->placeholderSelectable(row)) {
    out.check = QRectF(x, midY - kCheckSize / 2, kCheckSize, kCheckSize);
    x += kCheckSize + kPadding;
  }
  out.thumbnail = QRectF(x, midY - kThumbnail.height() / 2.0, kThumbnail.width(), kThumbnail.height());
  x += kThumbnail.width() + kPadding;
  double end = inner.right();
  if (model_->placeholderRetries(row)) {
    out.retry = QRectF(end - kRetrySize, midY - kRetrySize / 2, kRetrySize, kRetrySize);
    end -= kRetrySize + 8;
  }
  const QFontMetricsF metrics(QApplication::font());
  const QString status =
      model_->rowState().waitingForLocation ? AppLocalizations::playlistExecutionWaitingForLocation() : executionItemLabel(item);
  // The 2 extra pixels are slack for rounding. A status wider than the cap is elided when painted.
  const double statusWidth = std::min(kStatusWidth, metrics.horizontalAdvance(status) + 2);
  out.status = QRectF(end - statusWidth, midY - metrics.height() / 2, statusWidth, metrics.height());
  end -= statusWidth + 8;
  if (busy(item)) {
    out.spinner = QRectF(end - 18, midY - 9, 18, 18);
    end -= 18 + 8;
  }
  const double lineHeight = metrics.height() + 2;
  // The two lines sit above and below the card's middle. On a narrow row the fixed parts can use
  // up all the space, so the width is held at zero instead of turning negative.
  out.title = QRectF(x, midY - lineHeight - 2, std::max(0.0, end - x), lineHeight);
  out.author = QRectF(x, midY + 2, std::max(0.0, end - x), lineHeight);
  if (direction_ == Qt::RightToLeft) {
    // Mirrored inside the card.
    auto mirror = [&](QRectF r) {
      // Reflects a rectangle about the card's vertical centre line: in a card from 0 to 640, a
      // thumbnail at 44 to 172 moves to 468 to 596. Sizes and vertical positions stay as they are.
      return QRectF(out.card.left() + out.card.right() - r.right(), r.top(), r.width(), r.height());
    };
    if (out.check) out.check = mirror(*out.check);
    out.thumbnail = mirror(out.thumbnail);
    out.title = mirror(out.title);
    out.author = mirror(out.author);
    if (out.spinner) out.spinner = mirror(*out.spinner);
    out.status = mirror(out.status);
    if (out.retry) out.retry = mirror(*out.retry);
  }
  return out;
}

// Gathers what the card needs for a download row; call it for download rows only. Without a source
// the inputs are default ones, and the selection is always taken from the model's row state. The
// lane's width goes into the view so that the card's layout can reserve room for the buttons.
DownloadRowView ExecutionDetailListDelegate::rowView(int row) const {
  const DownloadEntity& download = model_->entryAt(row).downloads.front();
  download_views::DownloadRowInputs inputs = rowInputs_ ? rowInputs_(download) : download_views::DownloadRowInputs{};
  inputs.selected = model_->rowState().selection.downloadIds.contains(download.id);
  DownloadRowView view = download_views::downloadRowViewFrom(download, inputs);
  if (const std::optional<download_views::DownloadLaneInputs> lane = laneInputs(row)) {
    view.actionLaneWidth = download_views::DownloadActionLane::laneWidth(*lane, look_.brand);
  }
  return view;
}

download_views::DownloadItemCardState ExecutionDetailListDelegate::cardState(const QStyleOptionViewItem& option) const {
  download_views::DownloadItemCardState state;
  state.hovered = option.state.testFlag(QStyle::State_MouseOver);
  state.focused = option.state.testFlag(QStyle::State_HasFocus);
  // The rows always show their selection targets: the dialog is a place to pick items.
  state.selectionMode = !model_->rowState().selection.downloadIds.isEmpty();
  return state;
}

// The one gate to the lane: it yields nothing for a row out of range, for other kinds of row, or
// while no source is set. Callers then paint and hit-test the card without lane buttons.
std::optional<download_views::DownloadLaneInputs> ExecutionDetailListDelegate::laneInputs(int row) const {
  if (row < 0 || row >= model_->rowCount() || model_->entryAt(row).kind != Kind::download || !laneInputs_) {
    return std::nullopt;
  }
  return laneInputs_(model_->entryAt(row).downloads.front());
}

std::optional<DownloadItemCardLayout> ExecutionDetailListDelegate::cardLayout(int row,
                                                                              const QStyleOptionViewItem& option) const {
  if (row < 0 || row >= model_->rowCount() || model_->entryAt(row).kind != Kind::download) return std::nullopt;
  // Uses the same view, style and gap-reduced rectangle as paint, so that a click is matched
  // against the card as it is drawn.
  return DownloadItemCard::layout(rowView(row), cardStyle(), cardState(option), QRectF(option.rect).adjusted(0, 0, 0, -kRowGap));
}

std::optional<download_views::DownloadLaneLayout> ExecutionDetailListDelegate::laneLayout(int row, const QRectF& lane) const {
  const std::optional<download_views::DownloadLaneInputs> inputs = laneInputs(row);
  if (!inputs) return std::nullopt;
  return download_views::DownloadActionLane::layout(*inputs, look_.brand, lane, direction_);
}

// The group holds pointers to the downloads, not copies. The caller's storage must therefore
// outlive the group and stay unchanged while the group is in use.
download_views::GroupedItem ExecutionDetailListDelegate::postGroup(int row, QList<DownloadEntity>& storage) const {
  const ExecutionDetailEntry& entry = model_->entryAt(row);
  const PlaylistExecutionItem& item = model_->itemAt(row);
  storage = entry.downloads;
  download_views::GroupedItem group;
  // Iterating over the non-const list detaches it from the entry's shared data first, so these
  // addresses belong to the caller's own list.
  for (const DownloadEntity& d : storage) group.downloads.append(&d);
  group.kind = download_views::GroupedItemKind::tiktokPost;
  group.groupId = entry.postKey;
  group.title = blankField(item.title) ? std::optional<QString>(storage.front().title) : std::optional<QString>(item.title);
  return group;
}

void ExecutionDetailListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  const int row = index.row();
  const ExecutionDetailEntry& entry = model_->entryAt(row);
  const QRectF rect = QRectF(option.rect).adjusted(0, 0, 0, -kRowGap);
  if (entry.kind == Kind::placeholder) {
    // Gets the full option rectangle, because placeholderLayout takes the row gap off itself;
    // passing the reduced one would remove it twice.
    paintPlaceholder(*painter, option, row);
    return;
  }
  if (entry.kind == Kind::post) {
    QList<DownloadEntity> storage;
    const download_views::GroupedItem group = postGroup(row, storage);
    download_views::DownloadGroupedCardInputs inputs;
    inputs.group = &group;
    inputs.hovered = option.state.testFlag(QStyle::State_MouseOver);
    inputs.focused = option.state.testFlag(QStyle::State_HasFocus);
    download_views::DownloadGroupedImageCard::paint(*painter, rect, inputs, look_, images_);
    return;
  }
  const DownloadRowView view = rowView(row);
  const download_views::DownloadItemCardState state = cardState(option);
  const download_views::DownloadItemCardStyle style = cardStyle();
  DownloadItemCard::ActionLanePainter lanePainter;
  const std::optional<download_views::DownloadLaneInputs> lane = laneInputs(row);
  if (lane) {
    // The lambda refers to the local lane inputs, so it may be called only during the paint call
    // below and must not be kept. It lays the lane out in the slot the card hands it.
    lanePainter = [this, &lane](QPainter& p, const QRectF& slot) {
      const download_views::DownloadLaneLayout laid = download_views::DownloadActionLane::layout(*lane, look_.brand, slot, direction_);
      download_views::DownloadActionLane::paint(p, laid, *lane, look_, {});
    };
  }
  DownloadItemCard::paint(*painter, rect, view, DownloadItemCard::content(view, style, state), style, state, images_,
                          lanePainter);
}

void ExecutionDetailListDelegate::paintPlaceholder(QPainter& painter, const QStyleOptionViewItem& option, int row) const {
  const PlaylistExecutionItem& item = model_->itemAt(row);
  const ExecutionPlaceholderLayout laid = placeholderLayout(row, QRectF(option.rect));
  const theme::AppSemanticColors roles = look_.roles();
  const QColor muted = QColor::fromRgba(roles.surface3);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  // A one pixel line is centred on its path, so the half pixel inset puts it on whole pixels and
  // keeps it inside the card.
  card.addRoundedRect(laid.card.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(card, QColor::fromRgba(option.state.testFlag(QStyle::State_MouseOver) ? roles.surface2 : roles.surface1));
  painter.setPen(QPen(QColor::fromRgba(roles.border), 1));
  painter.drawPath(card);

  if (laid.check) {
    const bool checked = isExecutionItemSelected(item, model_->rowState().selection);
    QPainterPath box;
    box.addRoundedRect(laid.check->adjusted(1, 1, -1, -1), 4, 4);
    if (checked) {
      painter.fillPath(box, QColor::fromRgba(roles.accent));
      controls::paintGlyph(painter, controls::AppGlyph::check, laid.check->adjusted(2, 2, -2, -2), QColor::fromRgba(roles.onAccent));
    } else {
      painter.setPen(QPen(QColor::fromRgba(roles.outline), 1.5));
      painter.drawPath(box);
    }
  }

  // The thumbnail, or a muted block while it loads, when it failed or when there is none.
  QPainterPath thumbnailClip;
  thumbnailClip.addRoundedRect(laid.thumbnail, 8, 8);
  painter.fillPath(thumbnailClip, muted);
  if (!blankField(item.thumbnail) && images_) {
    // The device's pixel ratio goes into the request so that the picture can suit a high density
    // screen. If none is available the muted block stays, and the view repaints on imageReady,
    // which leads here again.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (const std::optional<QPixmap> picture = images_->thumbnail(item.thumbnail->trimmed(), QString(), kThumbnail, ratio)) {
      painter.save();
      painter.setClipPath(thumbnailClip);
      // From device pixels to logical ones: a 256 by 144 picture with ratio 2 is shown at 128 by
      // 72. It is centred, and the clip path cuts off whatever exceeds the rounded block.
      const QSizeF shown = QSizeF(picture->size()) / picture->devicePixelRatioF();
      const QRectF target(laid.thumbnail.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
      painter.drawPixmap(target, *picture, QRectF(picture->rect()));
      painter.restore();
    }
  }

  if (bareSkeleton(item)) {
    QPainterPath first;
    // Two bars stand in for the text lines, each 10 high: the first spans 5 above to 5 below the
    // title's centre, the second starts 15 below it. They are narrower than the text rectangles if
    // there is room.
    first.addRoundedRect(QRectF(laid.title.left(), laid.title.center().y() - 5, std::min(280.0, laid.title.width()), 10), 4, 4);
    QPainterPath second;
    second.addRoundedRect(QRectF(laid.author.left(), laid.title.center().y() + 15, std::min(150.0, laid.author.width()), 10), 4, 4);
    // The text rectangles are already mirrored, but the bars may fill only a part of them, so they
    // have to be rebuilt against the right edge.
    if (direction_ == Qt::RightToLeft) {
      first = QPainterPath();
      first.addRoundedRect(QRectF(laid.title.right() - std::min(280.0, laid.title.width()), laid.title.center().y() - 5,
                                  std::min(280.0, laid.title.width()), 10), 4, 4);
      second = QPainterPath();
      second.addRoundedRect(QRectF(laid.author.right() - std::min(150.0, laid.author.width()), laid.title.center().y() + 15,
                                   std::min(150.0, laid.author.width()), 10), 4, 4);
    }
    painter.fillPath(first, muted);
    painter.fillPath(second, muted);
  } else {
    QFont bold = option.font;
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(QColor::fromRgba(roles.text));
    const Qt::Alignment align = Qt::AlignLeading | Qt::AlignVCenter;
    const QString title = QFontMetricsF(bold).elidedText(placeholderTitle(item), Qt::ElideRight, laid.title.width());
    painter.drawText(laid.title, align | Qt::TextSingleLine, title);
    if (!blankField(item.author)) {
      painter.setFont(option.font);
      painter.setPen(QColor::fromRgba(roles.textMuted));
      painter.drawText(laid.author, align | Qt::TextSingleLine,
                       QFontMetricsF(option.font).elidedText(item.author->trimmed(), Qt::ElideRight, laid.author.width()));
    }
  }

  if (laid.spinner) {
    painter.setPen(QPen(QColor::fromRgba(roles.accent), 2, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and negative spans run clockwise: three quarters of a
    // circle from the top round to the left. The arc is the same at every paint.
    painter.drawArc(laid.spinner->adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
  }

  painter.setFont(option.font);
  painter.setPen(QColor::fromRgba(roles.textMuted));
  const QString status =
      model_->rowState().waitingForLocation ? AppLocalizations::playlistExecutionWaitingForLocation() : executionItemLabel(item);
  painter.drawText(laid.status, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                   QFontMetricsF(option.font).elidedText(status, Qt::ElideRight, laid.status.width()));

  if (laid.retry) {
    QPainterPath button;
    button.addEllipse(*laid.retry);
    painter.setPen(QPen(QColor::fromRgba(roles.outline), 1));
    painter.drawPath(button);
    // The 7 pixel inset leaves an 18 pixel icon in the 32 pixel circle.
    QApplication::style()->standardIcon(QStyle::SP_BrowserReload).paint(&painter, laid.retry->adjusted(7, 7, -7, -7).toRect());
  }
  // The row's focus flag alone is not enough: the ring appears only while the list itself has the
  // keyboard focus.
  if (option.state.testFlag(QStyle::State_HasFocus) && option.widget && option.widget->hasFocus()) {
    controls::paintFocusRing(painter, laid.card, 12, QColor::fromRgba(roles.focus), controls::kStrokeInside);
  }
  painter.restore();
}

// Each height includes the row gap that painting takes off again, so both sides must use the same
// constant. Before the view has laid out its rows the option may have no width; then the widget's
// width is used, or 640 without a widget.
QSize ExecutionDetailListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int width = option.rect.width() > 0 ? option.rect.width() : option.widget ? option.widget->width() : 640;
  const int row = index.row();
  const ExecutionDetailEntry& entry = model_->entryAt(row);
  if (entry.kind == Kind::placeholder) return {width, static_cast<int>(kPlaceholderHeight + kRowGap)};
  if (entry.kind == Kind::post) {
    QList<DownloadEntity> storage;
    const download_views::GroupedItem group = postGroup(row, storage);
    download_views::DownloadGroupedCardInputs inputs;
    inputs.group = &group;
    return {width, download_views::DownloadGroupedImageCard::heightFor(inputs, look_, width) + static_cast<int>(kRowGap)};
  }
  return {width, DownloadItemCard::heightFor(rowView(row), cardStyle(), cardState(option), width) + static_cast<int>(kRowGap)};
}

// ---- view ----

ExecutionDetailListView::ExecutionDetailListView(controls::DownloadRowImages* images, QWidget* parent)
    : QListView(parent), model_(new ExecutionDetailListModel(this)), delegate_(new ExecutionDetailListDelegate(model_, images, this)) {
  setObjectName(QStringLiteral("playlist-execution-items"));
  setModel(model_);
  setItemDelegate(delegate_);
  setMouseTracking(true);
  // Qt's own selection is off: what is selected lives in the model's row state, and the current
  // index serves only keyboard and focus.
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setUniformItemSizes(false);
  setFrameShape(QFrame::NoFrame);
  setViewportMargins(16, 16, 16, 16);
  setFocusPolicy(Qt::StrongFocus);
  setProperty("focusRing", false);
  if (images) {
    // Any finished picture repaints the visible rows, which then ask for their thumbnails again. A
    // null image source is accepted here and simply leaves this connection out.
    connect(images, &controls::DownloadRowImages::imageReady, viewport(), qOverload<>(&QWidget::update));
  }
  followAppearance();
}

// The direction is passed on and a repaint requested before the early return, because a change of
// direction leaves the look equal. appearanceSet_ makes the first call go through: the delegate
// already starts with the current look, so comparing alone would never set the palette.
void ExecutionDetailListView::followAppearance() {
  const download_views::DownloadListTheme look = download_views::DownloadListTheme::current();
  delegate_->setDirection(layoutDirection());
  viewport()->update();
  if (look == delegate_->look() && appearanceSet_) return;
  appearanceSet_ = true;
  delegate_->setLook(look);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, QColor::fromRgba(delegate_->look().roles().background));
  // Setting the palette can raise a PaletteChange and re-enter this method through changeEvent.
  // The look and the flag are already stored by then, so the nested call returns early.
  setPalette(colours);
  viewport()->update();
}

void ExecutionDetailListView::changeEvent(QEvent* event) {
  QListView::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::LayoutDirectionChange ||
      event->type() == QEvent::PaletteChange) {
    followAppearance();
  }
}

// The option for code that runs outside a paint call. Its rectangle comes from visualRect and is
// in viewport coordinates, like the click points tested against it.
QStyleOptionViewItem ExecutionDetailListView::optionFor(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  option.widget = this;
  return option;
}

void ExecutionDetailListView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // The pressed row becomes the current one, whichever button was used, so that the keyboard
  // continues from there.
  if (index.isValid()) setCurrentIndex(index);
  QListView::mousePressEvent(event);
}

// Swallows only the double click itself. The release after it still reaches mouseReleaseEvent, so
// two quick clicks on a row act twice.
void ExecutionDetailListView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void ExecutionDetailListView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) clickAt(event->position().toPoint());
  QListView::mouseReleaseEvent(event);
}

// Maps a point to the part of the row under it and emits that part's signal. On a placeholder only
// the check box and the retry button react, while a post opens wherever it is hit.
void ExecutionDetailListView::clickAt(const QPoint& point) {
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return;
  const int row = index.row();
  const ExecutionDetailEntry& entry = model_->entryAt(row);
  const QStyleOptionViewItem option = optionFor(index);
  if (entry.kind == Kind::placeholder) {
    const ExecutionPlaceholderLayout laid = delegate_->placeholderLayout(row, QRectF(option.rect));
    // The target is 6 pixels larger on each side than the drawn box: 32 by 32 instead of 20 by 20.
    if (laid.check && laid.check->adjusted(-6, -6, 6, 6).contains(point)) {
      Q_EMIT itemToggled(entry.item, !isExecutionItemSelected(model_->itemAt(row), model_->rowState().selection));
    } else if (laid.retry && laid.retry->contains(point)) {
      Q_EMIT retryRequested(entry.item);
    }
    return;
  }
  if (entry.kind == Kind::post) {
    Q_EMIT postOpened(entry.postKey);
    return;
  }
  const std::optional<DownloadItemCardLayout> layout = delegate_->cardLayout(row, option);
  if (!layout) return;
  // The lane lies within the card, so its buttons are tried first and return at once; otherwise
  // pressing one could also toggle the row. A point between the buttons falls through to the
  // card's hit test.
  if (layout->actionLane) {
    if (const std::optional<download_views::DownloadLaneLayout> lane = delegate_->laneLayout(row, *layout->actionLane)) {
      const download_views::DownloadLaneButton button = lane->buttonAt(point);
      if (button != download_views::DownloadLaneButton::none) {
        Q_EMIT laneButtonPressed(row, button, *lane->rectOf(button));
        return;
      }
    }
  }
  const DownloadItemCardPart part = DownloadItemCard::hitTest(*layout, delegate_->rowView(row), delegate_->cardState(option), point);
  if (part == DownloadItemCardPart::selectionTarget || part == DownloadItemCardPart::row) {
    Q_EMIT downloadToggled(entry.downloads.front().id);
  }
}

// Without retry it toggles a download or placeholder, or opens a post. With retry only a
// placeholder that offers it reacts. The checks are the ones that decide whether the check box and
// the button are laid out, so a part that isn't shown can't be pressed.
void ExecutionDetailListView::activate(int row, bool retry) {
  if (row < 0 || row >= model_->rowCount()) return;
  const ExecutionDetailEntry& entry = model_->entryAt(row);
  if (entry.kind == Kind::post) {
    if (!retry) Q_EMIT postOpened(entry.postKey);
    return;
  }
  if (entry.kind == Kind::download) {
    if (!retry) Q_EMIT downloadToggled(entry.downloads.front().id);
    return;
  }
  if (retry) {
    if (model_->placeholderRetries(row)) Q_EMIT retryRequested(entry.item);
  } else if (model_->placeholderSelectable(row)) {
    Q_EMIT itemToggled(entry.item, !isExecutionItemSelected(model_->itemAt(row), model_->rowState().selection));
  }
}

// Space does what a click on the row's main target does. Enter depends on the kind: a post opens,
// a placeholder retries, and a download shows its menu at the middle of the row. Handled keys
// return before the base class, which gets everything else, such as the arrow keys.
void ExecutionDetailListView::keyPressEvent(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  if (current.isValid()) {
    switch (event->key()) {
      case Qt::Key_Space:
        activate(current.row(), false);
        event->accept();
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        const ExecutionDetailEntry& entry = model_->entryAt(current.row());
        if (entry.kind == Kind::post) {
          Q_EMIT postOpened(entry.postKey);
        } else if (entry.kind == Kind::placeholder) {
          activate(current.row(), true);
        } else {
          Q_EMIT menuRequested(current.row(), viewport()->mapToGlobal(visualRect(current).center()));
        }
        event->accept();
        return;
      }
      case Qt::Key_Menu:
        if (model_->entryAt(current.row()).kind == Kind::download) {
          Q_EMIT menuRequested(current.row(), viewport()->mapToGlobal(visualRect(current).center()));
          event->accept();
          return;
        }
        // Other kinds of row have no menu here, so the key goes on to the base class.
        break;
      default:
        break;
    }
  } else if (model_->rowCount() > 0 && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Space)) {
    setCurrentIndex(model_->index(0));
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void ExecutionDetailListView::contextMenuEvent(QContextMenuEvent* event) {
  // Only a request by mouse has a position that points at a row; one from the keyboard applies to
  // the current row.
  const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
  if (index.isValid() && model_->entryAt(index.row()).kind == Kind::download) {
    Q_EMIT menuRequested(index.row(), event->globalPos());
    event->accept();
    return;
  }
  QListView::contextMenuEvent(event);
}

}  // namespace app::home
