/*
 * Draws, measures, hit-tests and explains by tooltip the entries of the downloads list, as rows
 * or, once inputs_.gridCell is a valid size, as grid cells. DownloadsListRows turns the model
 * entry of a row into view data and layouts, and the delegate uses these for painting, sizes, help
 * and mouse events, so a change to how an entry kind is recognised has to hold in all four. Mouse
 * state lives in executionPress_ for execution rows, groupPress_ for group rows, and laneRow_ with
 * lane_ for the action lane of single downloads. Clicks change no download here: they leave as
 * signals with the index and, for most parts, the rectangle hit.
 */
#include "features/download_views/list/downloads_list_delegate.h"

#include "features/download_views/list/download_list_style.h"
#include "features/download_views/public/list/execution_projection.h"
#include "features/download_views/list/downloads_list_model.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "widgets/controls/focus_visible.h"

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QToolTip>

#include <algorithm>

namespace app::download_views {

namespace {

using executions::PlaylistExecutionState;

// Lets an execution be drawn with the statuses a download row knows. Several states share one
// status: completedWithErrors, needsAttention and failed all read as failed, so the status alone
// can't tell them apart afterwards.
downloads::DownloadStatus dldExecutionStatus(PlaylistExecutionState state) {
  switch (state) {
    case PlaylistExecutionState::active: return downloads::DownloadStatus::downloading;
    case PlaylistExecutionState::completed: return downloads::DownloadStatus::completed;
    case PlaylistExecutionState::completedWithErrors:
    case PlaylistExecutionState::needsAttention:
    case PlaylistExecutionState::failed: return downloads::DownloadStatus::failed;
    case PlaylistExecutionState::cancelled: return downloads::DownloadStatus::cancelled;
    case PlaylistExecutionState::awaitingChoice: return downloads::DownloadStatus::paused;
    case PlaylistExecutionState::enumerating:
    case PlaylistExecutionState::preparing:
    case PlaylistExecutionState::queueing: return downloads::DownloadStatus::queued;
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler that
  // checks enum switches can point out a newly added state.
  return downloads::DownloadStatus::queued;
}

// A row of an entry that has no record of its own: its title, state and picture.
DownloadRowView dldPlainRow(const QString& title, downloads::DownloadStatus status, const std::optional<QString>& thumbnail,
                            const QString& platform, const QStringList& metadata) {
  // Fields not set here, the id among them, keep the defaults of DownloadRowView. Both status
  // fields get the same value, as there is no record from which a differing shown status could
  // come.
  DownloadRowView row;
  row.title = title;
  row.status = status;
  row.shownStatus = status;
  row.thumbnailFallback = thumbnail.value_or(QString());
  row.platform = platform;
  row.metadataParts = metadata;
  return row;
}

// Where the pointer is in the viewport the option's rects are in.
QPoint dldPointer(const QStyleOptionViewItem& option) {
  // The rects of an item view are in viewport coordinates, so the global cursor position is mapped
  // through the viewport and not the view, whose frame would shift it. Without a widget the result
  // is (-1, -1), which lies outside a rect starting at (0, 0).
  if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->viewport()->mapFromGlobal(QCursor::pos());
  return option.widget ? option.widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
}

// Qt's focus on a row, drawn only while focus is shown: the press that makes a row current with the
// pointer draws no keyboard focus on it.
bool dldQtFocus(const QStyleOptionViewItem& option) {
  return option.state.testFlag(QStyle::State_HasFocus) && controls::FocusVisible::instance().value();
}

}  // namespace

// The model is used without a null check in painting and measuring, so it has to be given and to
// stay alive while the delegate is in use. The parent only owns the delegate, by the usual QObject
// rule.
DownloadsListDelegate::DownloadsListDelegate(DownloadsListModel* model, controls::DownloadRowImages* images, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), images_(images) {}

DownloadsListDelegate::~DownloadsListDelegate() = default;

// Reduces any kind of entry to one row view. `lane` is written only for a single download, with
// LaneWidth::measured and a laneInputs callback present; in the other cases it keeps what the
// caller put in. The row is not range-checked here, unlike in groupAt or executionAt.
DownloadRowView DownloadsListRows::rowView(int row, LaneWidth width, std::optional<DownloadLaneInputs>* lane) const {
  const DownloadListItem& entry = model_->entryAt(row);
  auto recordRow = [this](const downloads::DownloadEntity& download) {
    return downloadRowViewFrom(download, inputs_.rowInputs ? inputs_.rowInputs(download) : DownloadRowInputs{});
  };
  // A group borrows picture, id and the other details from its first download and replaces only
  // title and status, so the list must not be empty. A title of nothing but spaces counts as none
  // and leaves the first download's title in place.
  auto groupRow = [&recordRow](const QList<DownloadRef>& downloads, const std::optional<QString>& title,
                               downloads::DownloadStatus status) {
    DownloadRowView view = recordRow(*downloads.front());
    if (title && !title->trimmed().isEmpty()) view.title = *title;
    view.status = status;
    view.shownStatus = status;
    return view;
  };
  if (const auto* single = std::get_if<SingleItem>(&entry)) {
    DownloadRowView view = recordRow(*single->download);
    // Asking for the lane's inputs and measuring them is left out when the caller ignores the
    // width, as measure does for each row's height.
    if (inputs_.laneInputs && width == LaneWidth::measured) {
      std::optional<DownloadLaneInputs> inputs = inputs_.laneInputs(*single->download);
      // The width is taken before the inputs are moved into `lane` on the next step; the other way
      // round it would be computed from a moved-from value.
      if (inputs) view.actionLaneWidth = DownloadActionLane::laneWidth(*inputs, inputs_.style.look.brand);
      if (lane) *lane = std::move(inputs);
    }
    return view;
  }
  if (const auto* group = std::get_if<GroupedItem>(&entry))
    return groupRow(group->downloads, group->title, group->aggregateStatus());
  if (const auto* session = std::get_if<PlaylistSessionItem>(&entry)) {
    const QString title = session->session ? session->session->title : QString();
    if (!session->downloads.isEmpty()) {
      // A temporary group is built only so that a session's status comes from the same
      // aggregateStatus as that of a real group with the same downloads.
      GroupedItem shown{session->downloads, title, session->groupId(), session->kind(), session->session};
      return groupRow(session->downloads, title, shown.aggregateStatus());
    }
    // With no downloads there is no record to borrow from, so the row carries just the title,
    // empty if the session pointer is null, and reads as queued.
    return dldPlainRow(title, downloads::DownloadStatus::queued, std::nullopt, QString(), {});
  }
  if (const auto* execution = std::get_if<PlaylistExecutionListItem>(&entry)) {
    const executions::PlaylistExecutionSession& s = *execution->session;
    QStringList metadata;
    if (s.uploader && !s.uploader->isEmpty()) metadata.append(*s.uploader);
    return dldPlainRow(s.title, dldExecutionStatus(s.state), s.thumbnail, s.sourcePlatform, metadata);
  }
  // The last kind left. A kind newly added to the variant must be handled above this line, since
  // std::get throws std::bad_variant_access on any other alternative.
  const auto& provisional = std::get<ExtractionProvisionalItem>(entry);
  QStringList metadata;
  if (provisional.uploader && !provisional.uploader->isEmpty()) metadata.append(*provisional.uploader);
  // The address stands in only while no title is set; a title that is set but empty is shown as it
  // is.
  return dldPlainRow(provisional.title.value_or(provisional.url), downloads::DownloadStatus::pending, provisional.thumbnail,
                     QString(), metadata);
}

// Focus here is Qt's own. paint replaces it when the host names a focused row through
// inputs_.focusedRow, while helpEvent and editorEvent use it unchanged.
DownloadItemCardState DownloadsListRows::cardState(const QStyleOptionViewItem& option) const {
  DownloadItemCardState state;
  state.hovered = option.state.testFlag(QStyle::State_MouseOver);
  state.focused = dldQtFocus(option);
  state.selectionMode = inputs_.selectionMode;
  state.now = inputs_.now;
  return state;
}

// Gives groups and playlist sessions one shape, so that the group cards serve both. The result is
// a copy, and it may have an empty download list in the grid, so callers that need a first
// download test for that themselves.
std::optional<GroupedItem> DownloadsListRows::groupAt(int row) const {
  if (row < 0 || row >= model_->rowCount()) return std::nullopt;
  const DownloadListItem& entry = model_->entryAt(row);
  if (const auto* group = std::get_if<GroupedItem>(&entry)) return *group;
  if (const auto* session = std::get_if<PlaylistSessionItem>(&entry)) {
    // As a row, a session without downloads is drawn as a provisional row and must not pass for a
    // group. The grid has no such drawing for it and shows it with the group card, so there the
    // empty group is returned.
    if (session->downloads.isEmpty() && !inputs_.gridCell.isValid()) return std::nullopt;
    GroupedItem shown;
    shown.downloads = session->downloads;
    if (session->session) shown.title = session->session->title;
    shown.groupId = session->groupId();
    shown.kind = session->kind();
    shown.playlistSession = session->session;
    return shown;
  }
  return std::nullopt;
}

// The result points at `group` and its liveBytes callback captures this object, so it must not
// outlive either. Hovered and pressed parts are left out; paint adds them after a hit test.
DownloadGroupedCardInputs DownloadsListRows::groupInputs(const GroupedItem& group, const QStyleOptionViewItem& option,
                                                         int row) const {
  DownloadGroupedCardInputs inputs;
  inputs.group = &group;
  // One missing file is enough to mark the whole group. The state is tested for null before the
  // search, and the lambda then holds the pointer it fetched for the run over the downloads.
  inputs.anyFileMissing = inputs_.state && inputs_.state() &&
                          std::any_of(group.downloads.begin(), group.downloads.end(),
                                      [s = inputs_.state()](DownloadRef d) { return s->isFileMissing(d->id); });
  inputs.hovered = option.state.testFlag(QStyle::State_MouseOver);
  // A focusedRow of 0 or more overrides Qt's focus for all rows: at 3, row 3 is drawn focused even
  // while Qt has its focus on row 5. A negative value hands the decision back to Qt.
  inputs.focused = inputs_.focusedRow >= 0 ? row == inputs_.focusedRow : dldQtFocus(option);
  inputs.compact = inputs_.style.compact;
  if (inputs_.rowInputs) {
    // Each byte count falls back on its own, so a download with a live downloaded count but no
    // live total is paired with the total from its record.
    inputs.liveBytes = [this](const downloads::DownloadEntity& d) {
      const DownloadRowInputs live = inputs_.rowInputs(d);
      return std::pair{live.liveDownloadedBytes.value_or(d.downloadedBytes), live.liveTotalBytes.value_or(d.totalBytes)};
    };
  }
  return inputs;
}

DownloadGridCardState DownloadsListRows::gridState(const QStyleOptionViewItem& option, int row) const {
  DownloadGridCardState state;
  state.hovered = option.state.testFlag(QStyle::State_MouseOver);
  state.focused = inputs_.focusedRow >= 0 ? row == inputs_.focusedRow : dldQtFocus(option);
  state.selectionMode = inputs_.selectionMode;
  return state;
}

// The layout is made from an option that carries only the rect, thus without hover. `group` is a
// local that the inputs point to, which is enough because the layout is finished before the
// function returns.
std::optional<DownloadGroupedCardLayout> DownloadsListRows::groupLayoutAt(int row, const QRect& rect) const {
  if (inputs_.gridCell.isValid()) return std::nullopt;
  const std::optional<GroupedItem> group = groupAt(row);
  if (!group || group->downloads.isEmpty()) return std::nullopt;
  QStyleOptionViewItem option;
  option.rect = rect;
  return DownloadGroupedImageCard::layout(groupInputs(*group, option, row), inputs_.style.look, QRectF(rect));
}

// The pointer leads into the entry held by the model, so it should not be kept across a change of
// the list. An execution entry without a session gives null, which is why callers may dereference
// the session at once.
const PlaylistExecutionListItem* DownloadsListRows::executionAt(int row) const {
  if (row < 0 || row >= model_->rowCount()) return nullptr;
  const auto* execution = std::get_if<PlaylistExecutionListItem>(&model_->entryAt(row));
  return execution && execution->session ? execution : nullptr;
}

// Empty in the grid as well as for other kinds of entry, so callers can use it as the test for an
// execution row. Hovered and pressed parts are not filled in here; paint finds them from the
// pointer and executionPress_.
std::optional<DownloadExecutionRowInputs> DownloadsListRows::executionInputsAt(
    int row, const QStyleOptionViewItem& option) const {
  if (inputs_.gridCell.isValid()) return std::nullopt;
  const PlaylistExecutionListItem* execution = executionAt(row);
  if (!execution) return std::nullopt;
  DownloadExecutionRowInputs inputs;
  inputs.item = execution;
  inputs.focused = inputs_.focusedRow >= 0 ? row == inputs_.focusedRow : dldQtFocus(option);
  inputs.hovered = option.state.testFlag(QStyle::State_MouseOver);
  inputs.compact = inputs_.style.compact;
  inputs.withActions = inputs_.executionOptions.actions;
  inputs.signInRetry = inputs_.executionOptions.signInRetry;
  // Asked anew for each build of the inputs, by session id; without a callback no row counts as
  // signing in.
  inputs.signingIn = inputs_.executionOptions.signingIn && inputs_.executionOptions.signingIn(execution->session->id);
  inputs.direction = inputs_.style.direction;
  return inputs;
}

std::optional<DownloadExecutionRowLayout> DownloadsListRows::executionLayoutAt(int row, const QRect& rect) const {
  QStyleOptionViewItem option;
  option.rect = rect;
  const std::optional<DownloadExecutionRowInputs> inputs = executionInputsAt(row, option);
  if (!inputs) return std::nullopt;
  return DownloadPlaylistExecutionRow::layout(*inputs, inputs_.style.look, QRectF(rect));
}

// Answers for one point inside a grid cell, and gives none in row mode or for a row out of range,
// so a caller needs no check of its own.
DownloadGridPart DownloadsListRows::gridPartAt(int row, const QRect& rect, const QPointF& point) const {
  if (!inputs_.gridCell.isValid() || row < 0 || row >= model_->rowCount()) return DownloadGridPart::none;
  const DownloadListItem& entry = model_->entryAt(row);
  QStyleOptionViewItem option;
  option.rect = rect;
  // The question is about a point the pointer is on, so the cell is laid out as hovered whatever
  // the view last painted.
  option.state = QStyle::State_MouseOver;
  // The card covers gridCell from the top left of the rect, not the whole rect. With a gridCell
  // 200 wide in a rect of 212, a point 205 from the left hits nothing.
  const QRectF cell(rect.topLeft(), inputs_.gridCell);
  if (const auto* single = std::get_if<SingleItem>(&entry)) {
    const DownloadRowView view = rowViewAt(row);
    return DownloadGridCard::hitTest(DownloadGridCard::layout(view, gridState(option, row), cell), point);
  }
  if (const auto* provisional = std::get_if<ExtractionProvisionalItem>(&entry)) {
    const DownloadGridCardLayout laid = DownloadGridProvisionalCard::layout(*provisional, cell);
    // The same corner button means cancel on a provisional card, whereas groups and executions
    // report it as more.
    if (laid.moreShown && laid.more.contains(point)) return DownloadGridPart::cancel;
    return cell.contains(point) ? DownloadGridPart::card : DownloadGridPart::none;
  }
  const DownloadGridCardLayout laid = DownloadGroupGridCard::layout(gridState(option, row), cell);
  // The button counts only for an entry that has a group or an execution behind it; for others a
  // click there falls through to the card itself.
  if (laid.more.contains(point) && (groupAt(row) || executionAt(row))) return DownloadGridPart::more;
  return cell.contains(point) ? DownloadGridPart::card : DownloadGridPart::none;
}

// Empty for entries that can't be cancelled this way, so editorEvent can ask it for any row before
// it looks at the other parts. In the grid the place of the more button is used, and only if the
// card shows it.
std::optional<QRectF> DownloadsListRows::provisionalCancelAt(int row, const QRect& rect) const {
  if (row < 0 || row >= model_->rowCount()) return std::nullopt;
  const DownloadListItem& entry = model_->entryAt(row);
  std::optional<ProvisionalRowContent> content;
  if (const auto* provisional = std::get_if<ExtractionProvisionalItem>(&entry)) {
    if (inputs_.gridCell.isValid()) {
      const DownloadGridCardLayout laid =
          DownloadGridProvisionalCard::layout(*provisional, QRectF(rect.topLeft(), inputs_.gridCell));
      return laid.moreShown ? std::optional<QRectF>(laid.more) : std::nullopt;
    }
    content = extractionProvisionalRowContent(*provisional);
  } else if (const auto* session = std::get_if<PlaylistSessionItem>(&entry);
             session && session->downloads.isEmpty() && session->session && !inputs_.gridCell.isValid()) {
    content = playlistSessionRowContent(*session->session);
  }
  if (!content) return std::nullopt;
  return DownloadProvisionalRow::layout(*content, inputs_.style.look, inputs_.style.compact, QRectF(rect)).cancel;
}

// The whole set of inputs is built just for its liveBytes, so that the progress comes from the
// same live counts the card is given. The option is blank because hover and focus play no part in
// it.
std::optional<double> DownloadsListRows::groupProgressAt(int row) const {
  const std::optional<GroupedItem> group = groupAt(row);
  if (!group) return std::nullopt;
  return groupAggregateProgress(*group, groupInputs(*group, QStyleOptionViewItem(), row).liveBytes);
}

// A single download gets an empty text here, so its label has to come from elsewhere.
QString DownloadsListRows::entryAccessibleLabel(int row) const {
  if (row < 0 || row >= model_->rowCount()) return {};
  const DownloadListItem& entry = model_->entryAt(row);
  if (const auto* provisional = std::get_if<ExtractionProvisionalItem>(&entry))
    return DownloadProvisionalRow::accessibleLabel(extractionProvisionalRowContent(*provisional));
  // Tested before groupAt, which in the grid returns an empty group for such a session. The test
  // below would pass over that group and the entry would end without a label.
  if (const auto* session = std::get_if<PlaylistSessionItem>(&entry); session && session->downloads.isEmpty() && session->session)
    return DownloadProvisionalRow::accessibleLabel(playlistSessionRowContent(*session->session));
  if (const std::optional<GroupedItem> group = groupAt(row); group && !group->downloads.isEmpty()) {
    DownloadGroupedCardInputs inputs;
    inputs.group = &*group;
    inputs.compact = inputs_.style.compact;
    return DownloadGroupedImageCard::accessibleLabel(inputs);
  }
  if (const PlaylistExecutionListItem* execution = executionAt(row)) {
    if (inputs_.gridCell.isValid()) return executionGridTitle(*execution);
    DownloadExecutionRowInputs inputs;
    inputs.item = execution;
    return DownloadPlaylistExecutionRow::accessibleLabel(inputs);
  }
  return {};
}

std::optional<DownloadLaneInputs> DownloadsListRows::laneInputsAt(int row) const {
  if (!inputs_.laneInputs || row < 0 || row >= model_->rowCount()) return std::nullopt;
  const auto* single = std::get_if<SingleItem>(&model_->entryAt(row));
  if (!single) return std::nullopt;
  return inputs_.laneInputs(*single->download);
}

// No lane in the grid or in selection mode, which also switches off its tooltips, hover and
// clicks, since those ask here first. The lane's place comes from the card's own layout for the
// same rect.
std::optional<DownloadLaneLayout> DownloadsListRows::laneLayoutAt(int row, const QRect& rect) const {
  if (inputs_.gridCell.isValid() || inputs_.selectionMode) return std::nullopt;
  const std::optional<DownloadLaneInputs> inputs = laneInputsAt(row);
  if (!inputs) return std::nullopt;
  const DownloadRowView view = rowViewAt(row);
  DownloadItemCardState state;
  state.selectionMode = inputs_.selectionMode;
  const DownloadItemCardLayout card = DownloadItemCard::layout(view, inputs_.style, state, QRectF(rect));
  if (!card.actionLane) return std::nullopt;
  QRectF lane = *card.actionLane;
  // Example: in a row from 0 to 600 a lane from 450 to 590 moves to 0 + 600 - 590 = 10 and covers
  // 10 to 150. Without this step the buttons would be hit on the side opposite to where they are
  // drawn.
  if (inputs_.style.direction == Qt::RightToLeft) {
    // The card lays out left to right and mirrors when it paints.
    lane.moveLeft(card.row.left() + card.row.right() - lane.right());
  }
  return DownloadActionLane::layout(*inputs, inputs_.style.look.brand, lane, inputs_.style.direction);
}

// Called with the pointer's position, or with none to clear the hover. `row` stays -1 unless the
// pointer is on a button, so a row counts as hovered only through one of its buttons.
void DownloadsListDelegate::hoverLane(QAbstractItemView* view, std::optional<QPoint> position) {
  int row = -1;
  DownloadLaneButton button = DownloadLaneButton::none;
  QRect rowRect;
  if (position && view) {
    const QModelIndex index = view->indexAt(*position);
    if (index.isValid()) {
      rowRect = view->visualRect(index);
      if (const std::optional<DownloadLaneLayout> lane = rows_.laneLayoutAt(index.row(), rowRect)) {
        button = lane->buttonAt(*position);
        if (button != DownloadLaneButton::none) row = index.row();
      }
    }
  }
  // Nothing is repainted while the pointer stays on the same button.
  if (row == laneRow_ && button == lane_.hovered) return;
  // The old row is repainted before laneRow_ is overwritten. The range check covers a list that
  // has become shorter since the row was remembered.
  if (view && laneRow_ >= 0 && laneRow_ < model_->rowCount())
    view->viewport()->update(view->visualRect(model_->index(laneRow_)));
  // Leaving the buttons sets `row` to -1 and thereby drops the press, even within the same row, so
  // dragging off and back does not activate. Moving straight to a neighbouring button keeps the
  // press, but the release then fails the comparison in editorEvent.
  if (row != laneRow_) lane_.pressed = DownloadLaneButton::none;
  laneRow_ = row;
  lane_.hovered = button;
  if (view && row >= 0) view->viewport()->update(rowRect);
}

// In the grid the card is laid out at the origin, at least kGridCardWidth wide, and shrunk to fit.
// A cell half that wide gives a scale of 0.5, a cell of that width or more gives 1, so cards are
// never enlarged. Callers have to translate to the cell and scale by the second value.
std::pair<QRectF, double> DownloadsListRows::cardGeometry(const QRect& cell, const DownloadRowView& row,
                                                          const DownloadItemCardState& state) const {
  if (!inputs_.gridCell.isValid()) return {QRectF(cell), 1.0};
  const double width = std::max<double>(kGridCardWidth, cell.width());
  const double scale = cell.width() / width;
  const double height = DownloadItemCard::heightFor(row, inputs_.style, state, width);
  return {QRectF(0, 0, width, height), scale};
}

void DownloadsListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  // Stands first so that a skipped rect costs neither a row view nor a call to the host's
  // callbacks.
  if (frame_.skips(option.rect)) return;
  // The lane's inputs are asked once: they size the lane and then draw it.
  std::optional<DownloadLaneInputs> lane;
  const DownloadRowView row = rows_.rowView(index.row(), DownloadsListRows::LaneWidth::measured, &lane);
  DownloadItemCardState state = rows_.cardState(option);
  if (inputs_.focusedRow >= 0) state.focused = index.row() == inputs_.focusedRow;
  const DownloadListTheme& look = inputs_.style.look;

  // Reported before the branches below, since most of them return early; each kind of entry is
  // covered this way.
  frame_.painted(row.id, DownloadItemCard::needsTicker(row, inputs_.style));

  const DownloadListItem& entry = model_->entryAt(index.row());
  if (inputs_.gridCell.isValid()) {
    const QRectF cell(option.rect.topLeft(), inputs_.gridCell);
    if (const auto* single = std::get_if<SingleItem>(&entry)) {
      DownloadGridCardState grid = rows_.gridState(option, index.row());
      DownloadGridCard::paint(*painter, cell, *single->download, row, look, grid, images_);
    } else if (const auto* provisional = std::get_if<ExtractionProvisionalItem>(&entry)) {
      DownloadGridProvisionalCard::paint(*painter, cell, *provisional, look, state.focused, images_, inputs_.spinnerMs);
    } else if (const std::optional<GroupedItem> group = rows_.groupAt(index.row())) {
      DownloadGroupGridCard::paint(*painter, cell, *group, look, rows_.gridState(option, index.row()), images_);
    } else if (const PlaylistExecutionListItem* execution = rows_.executionAt(index.row())) {
      DownloadGridCardState grid = rows_.gridState(option, index.row());
      // Whether the pointer is on the button depends on where the button is, so the layout is made
      // first and the hover is added to the state before painting.
      if (const DownloadGridCardLayout laid = DownloadGroupGridCard::layout(grid, cell);
          option.widget && laid.moreShown)
        grid.moreHovered = laid.more.contains(dldPointer(option));
      DownloadGroupGridCard::paintExecution(*painter, cell, *execution, look, grid, images_);
    } else {
      const auto [card, scale] = rows_.cardGeometry(option.rect, row, state);
      painter->save();
      painter->translate(option.rect.topLeft());
      painter->scale(scale, scale);
      // The clip is given in the card's unscaled units: a cell 180 high at a scale of 0.5 leaves
      // 360 units. It cuts off a card that is taller than its cell, and save and restore keep clip
      // and transform from the next entry.
      painter->setClipRect(QRectF(0, 0, card.width(), option.rect.height() / scale));
      DownloadItemCard::paint(*painter, card, row, DownloadItemCard::content(row, inputs_.style, state), inputs_.style,
                              state, images_);
      painter->restore();
    }
    return;
  }
  std::optional<ProvisionalRowContent> provisionalRow;
  if (const auto* provisional = std::get_if<ExtractionProvisionalItem>(&entry)) {
    provisionalRow = extractionProvisionalRowContent(*provisional);
  } else if (const auto* session = std::get_if<PlaylistSessionItem>(&entry); session && session->downloads.isEmpty() && session->session) {
    provisionalRow = playlistSessionRowContent(*session->session);
  }
  if (provisionalRow) {
    // The pointer is looked up only for the row under the mouse, so the other provisional rows
    // never show a hovered cancel button.
    const std::optional<QRectF> cancel = rows_.provisionalCancelAt(index.row(), option.rect);
    const bool cancelHovered = cancel && option.state.testFlag(QStyle::State_MouseOver) && option.widget &&
                               cancel->contains(dldPointer(option));
    // The 2 pixels taken off above and below are the 4 that measure adds to the height; change
    // both together.
    DownloadProvisionalRow::paint(*painter, QRectF(option.rect).adjusted(0, 2, 0, -2), *provisionalRow, look,
                                  inputs_.style.compact, state.focused, cancelHovered, images_, inputs_.spinnerMs);
    return;
  }
  if (std::optional<DownloadExecutionRowInputs> execution = rows_.executionInputsAt(index.row(), option)) {
    if (option.widget && option.state.testFlag(QStyle::State_MouseOver)) {
      execution->hoveredPart = DownloadPlaylistExecutionRow::hitTest(
          DownloadPlaylistExecutionRow::layout(*execution, look, QRectF(option.rect)), dldPointer(option));
    }
    // Looks pressed only while the pointer is still on the part where the press began. Asking for
    // the real button state as well ends that look at the next paint if the release never came to
    // this delegate.
    if (executionPress_.row == index.row() && execution->hoveredPart == executionPress_.part &&
        QGuiApplication::mouseButtons().testFlag(Qt::LeftButton))
      execution->pressedPart = executionPress_.part;
    DownloadPlaylistExecutionRow::paint(*painter, QRectF(option.rect), *execution, look, images_);
    return;
  }
  // Sessions with downloads arrive here too, through groupAt. Only these rows and the single
  // downloads below get the frame from paintRowFrame; provisional and execution rows have returned
  // before it.
  if (const std::optional<GroupedItem> group = rows_.groupAt(index.row()); group && !group->downloads.isEmpty()) {
    DownloadGroupedCardInputs inputs = rows_.groupInputs(*group, option, index.row());
    if (option.widget && option.state.testFlag(QStyle::State_MouseOver)) {
      const QPoint at = dldPointer(option);
      inputs.hoveredPart = DownloadGroupedImageCard::hitTest(DownloadGroupedImageCard::layout(inputs, look, QRectF(option.rect)), at);
    }
    inputs.pressedPart = groupPress_.shownAt(index.row(), inputs.hoveredPart);
    DownloadGroupedImageCard::paint(*painter, QRectF(option.rect), inputs, look, images_);
    paintRowFrame(*painter, option.rect, index.row());
    return;
  }

  DownloadItemCard::ActionLanePainter lanePainter;
  if (lane) {
    // Hover and press belong to one row at a time, so every other row is painted with a blank lane
    // state.
    const DownloadLaneState laneState = index.row() == laneRow_ ? lane_ : DownloadLaneState{};
    // `lane` is captured by reference and lives only as long as this call, so the painter function
    // must be used up within it. The card hands over the slot, and the buttons are laid out inside
    // that.
    lanePainter = [this, &lane, laneState](QPainter& p, const QRectF& slot) {
      const DownloadLaneLayout laid =
          DownloadActionLane::layout(*lane, inputs_.style.look.brand, slot, inputs_.style.direction);
      DownloadActionLane::paint(p, laid, *lane, inputs_.style.look, laneState);
    };
  }
  const DownloadCardContent content = DownloadItemCard::content(row, inputs_.style, state);
  DownloadItemCard::paint(*painter, QRectF(option.rect), row, content, inputs_.style, state, images_, lanePainter);
  paintRowFrame(*painter, option.rect, index.row());
}

void DownloadsListDelegate::paintRowFrame(QPainter& painter, const QRect& rect, int row) const {
  // Table rows are each framed as a cell; card rows are divided by a line.
  const DownloadListTheme& look = inputs_.style.look;
  painter.save();
  // Half a pixel inwards puts a pen of width 1 on whole pixels: a rect of 100 by 40 at the origin
  // gets its lines at 0.5 and 99.5 across and 0.5 and 39.5 down.
  const QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
  if (DownloadListStyle::usesTableFrame(look.brand)) {
    painter.setPen(QPen(DownloadListStyle::tableFrameBorder(look), 1));
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.drawLine(r.topRight(), r.bottomRight());
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    // The bottom line of one row serves as the top line of the next, so only the first row draws
    // its own. In the other style the last row gets no divider for a like reason: nothing follows
    // it.
    if (row == 0) painter.drawLine(r.topLeft(), r.topRight());
  } else if (row + 1 < model_->rowCount()) {
    painter.setPen(QPen(QColor::fromRgba(look.roles().border), 1));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
  }
  painter.restore();
}

// Besides answering the view, it notes the height and the rect it was measured for in measured_,
// if one is set. Rows beyond its size are not noted, so whoever provides it has to size it to the
// list beforehand.
QSize DownloadsListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QSize size = measure(option, index);
  if (measured_ && index.row() >= 0 && index.row() < measured_->size())
    (*measured_)[index.row()] = MeasuredRow{option.rect, size.height()};
  return size;
}

// Sorts entries into kinds in the same order as the row part of paint. A kind added to one and not
// the other would be drawn in a height meant for something else.
QSize DownloadsListDelegate::measure(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (inputs_.gridCell.isValid()) return inputs_.gridCell;
  // A view may ask before the rect has a width; then the widget's width is used, and 640 only when
  // there is no widget either.
  const int width = option.rect.width() > 0 ? option.rect.width()
                    : option.widget    ? option.widget->width()
                                       : 640;
  const DownloadListItem& entry = model_->entryAt(index.row());
  if (std::holds_alternative<ExtractionProvisionalItem>(entry) ||
      (std::holds_alternative<PlaylistSessionItem>(entry) && std::get<PlaylistSessionItem>(entry).downloads.isEmpty())) {
    return {width, DownloadProvisionalRow::heightFor({}, inputs_.style.look, inputs_.style.compact, width) + 4};
  }
  if (const std::optional<DownloadExecutionRowInputs> execution = rows_.executionInputsAt(index.row(), option))
    return {width, DownloadPlaylistExecutionRow::heightFor(*execution, inputs_.style.look)};
  if (const std::optional<GroupedItem> group = rows_.groupAt(index.row()); group && !group->downloads.isEmpty()) {
    const DownloadGroupedCardInputs inputs = rows_.groupInputs(*group, option, index.row());
    return {width, DownloadGroupedImageCard::heightFor(inputs, inputs_.style.look, width)};
  }
  // A row's height does not depend on its lane's width, and the view asks for every row's size.
  return {width, DownloadItemCard::heightFor(rows_.rowView(index.row(), DownloadsListRows::LaneWidth::ignored, nullptr),
                                             inputs_.style, rows_.cardState(option), width)};
}

// The first match wins: execution parts, lane buttons, the title, then the failure reason. Where
// nothing matches, a tip still showing from another place is hidden and the event is left ignored.
bool DownloadsListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
  if (!event || !index.isValid() || event->type() != QEvent::ToolTip) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  if (const std::optional<DownloadExecutionRowInputs> execution = rows_.executionInputsAt(index.row(), option)) {
    const DownloadExecutionRowLayout laid =
        DownloadPlaylistExecutionRow::layout(*execution, inputs_.style.look, QRectF(option.rect));
    const DownloadExecutionRowPart part = DownloadPlaylistExecutionRow::hitTest(laid, event->pos());
    std::optional<QString> tip = DownloadPlaylistExecutionRow::tooltip(*execution, part);
    // The detail text is no part that hitTest reports with a tip, so it is tried by its rectangle
    // once the part has given none.
    if (!tip && laid.detail && laid.detail->contains(event->pos()))
      tip =
          sourceExecutionDetail(SourceExecutionItemView(
                                    *execution->item->session,
                                    execution->item->summary ? std::optional(*execution->item->summary) : std::nullopt))
              .tooltip;
    if (tip && !tip->isEmpty()) {
      QToolTip::showText(event->globalPos(), *tip, view);
      return true;
    }
    QToolTip::hideText();
    event->ignore();
    return false;
  }
  if (const std::optional<DownloadLaneLayout> lane = rows_.laneLayoutAt(index.row(), option.rect)) {
    const DownloadLaneButton button = lane->buttonAt(event->pos());
    if (button != DownloadLaneButton::none) {
      // The inputs can be dereferenced because a lane layout exists only if laneInputsAt gave a
      // value for the same row.
      const QString label = DownloadActionLane::buttonLabel(button, *rows_.laneInputsAt(index.row()));
      // The button's rect ties the tip to it, so it goes away once the pointer leaves the button.
      QToolTip::showText(event->globalPos(), label, view, lane->rectOf(button)->toAlignedRect());
      return true;
    }
  }
  const DownloadRowView row = rows_.rowViewAt(index.row());
  const DownloadItemCardState state = rows_.cardState(option);
  const auto [card, scale] = rows_.cardGeometry(option.rect, row, state);
  const QRectF laidOut = inputs_.gridCell.isValid() ? card : QRectF(option.rect);
  const DownloadItemCardLayout layout = DownloadItemCard::layout(row, inputs_.style, state, laidOut);
  // In the grid the position is brought into the unscaled card: a pointer at (262, 30) over a cell
  // at (212, 0) with a scale of 0.5 becomes (50, 30) / 0.5 = (100, 60).
  const QPointF point =
      inputs_.gridCell.isValid() ? QPointF(event->pos() - option.rect.topLeft()) / scale : QPointF(event->pos());
  const std::optional<QString> tip = DownloadItemCard::titleTooltip(row, inputs_.style, layout);
  if (tip && layout.title.contains(point)) {
    QToolTip::showText(event->globalPos(), *tip, view);
    return true;
  }
  // A failed row's reason in full: its line is cut to the row's width.
  if (layout.reason && layout.reason->contains(point) && !row.failureDetail.isEmpty()) {
    QToolTip::showText(event->globalPos(), row.failureDetail, view);
    return true;
  }
  QToolTip::hideText();
  event->ignore();
  return false;
}

// The order of the blocks matters: execution rows are settled first, then come the look of a
// group's press, the cancel button, grid cells, group rows, the lane, and last the parts of a
// single card. True means the event is used up here, false leaves it to the view.
bool DownloadsListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
  // An execution row's parts: pressed from the press to the release, activated on a release over
  // the part that was pressed.
  if (index.isValid() && !inputs_.gridCell.isValid() && rows_.executionAt(index.row()) &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
       event->type() == QEvent::MouseButtonDblClick)) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const std::optional<DownloadExecutionRowLayout> laid = rows_.executionLayoutAt(index.row(), option.rect);
    // Without a layout the part is none, and the release returns on none before it dereferences
    // `laid`.
    const DownloadExecutionRowPart part =
        laid ? DownloadPlaylistExecutionRow::hitTest(*laid, mouse->position()) : DownloadExecutionRowPart::none;
    auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The option hands out its widget as const, while update() is not a const method.
    QWidget* viewport = view ? const_cast<QWidget*>(view->viewport()) : nullptr;
    if (event->type() != QEvent::MouseButtonRelease) {
      // A double click arrives here too, in place of a second press, so the release that follows
      // it can activate as well. The rect is stored because the release may come over another row,
      // and the row where the press began needs the repaint.
      executionPress_ = {index.row(), part, option.rect};
      if (viewport) viewport->update(option.rect);
      // The view goes on with the press: it moves the current row there.
      return false;
    }
    const bool activated = executionPress_.row == index.row() && executionPress_.part == part;
    if (viewport && executionPress_.row >= 0) viewport->update(executionPress_.rect);
    // Cleared before the signal goes out, so a receiver that changes the list does so with no
    // press left over. `activated` had to be worked out before this.
    executionPress_ = {};
    if (!activated || part == DownloadExecutionRowPart::none) return false;
    QRectF rect = laid->row;
    // The optional rects are dereferenced on the strength of the hit test, so it must name a part
    // only if the layout contains it.
    if (part == DownloadExecutionRowPart::retry) rect = *laid->retry;
    if (part == DownloadExecutionRowPart::more) rect = *laid->more;
    if (part == DownloadExecutionRowPart::open) rect = *laid->open;
    if (part == DownloadExecutionRowPart::signIn) rect = *laid->signIn;
    if (part == DownloadExecutionRowPart::choose) rect = *laid->choose;
    Q_EMIT executionPartActivated(index, part, rect);
    return true;
  }
  // A group row's button looks pressed from the press to the release.
  if (auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
    QWidget* viewport = const_cast<QWidget*>(view->viewport());
    // A release of any mouse button, over any row or none, ends the pressed look. The block does
    // not return, so the same release goes on to the activation further down.
    if (event->type() == QEvent::MouseButtonRelease && groupPress_.row >= 0) {
      viewport->update(groupPress_.rect);
      groupPress_ = {};
    } else if (event->type() == QEvent::MouseButtonPress && index.isValid() &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !inputs_.gridCell.isValid()) {
      if (const std::optional<DownloadGroupedCardLayout> laid = rows_.groupLayoutAt(index.row(), option.rect)) {
        groupPress_ = {index.row(), DownloadGroupedImageCard::hitTest(*laid, static_cast<QMouseEvent*>(event)->position()),
                       option.rect};
        viewport->update(option.rect);
      }
    }
  }
  // Plain presses are left out, so the view still gets them for its current row and selection.
  if (index.isValid() && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick)) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      const int row = index.row();
      if (const std::optional<QRectF> cancel = rows_.provisionalCancelAt(row, option.rect);
          cancel && cancel->contains(mouse->position())) {
        // A double click on the button is used up without a signal; only releases cancel.
        if (event->type() == QEvent::MouseButtonRelease) Q_EMIT provisionalCancelled(index);
        return true;
      }
      // For the left button every path in this block returns, so a grid cell never reaches the row
      // handling below.
      if (inputs_.gridCell.isValid()) {
        const DownloadGridPart part = rows_.gridPartAt(row, option.rect, mouse->position());
        if (event->type() == QEvent::MouseButtonDblClick) {
          if (part == DownloadGridPart::card) Q_EMIT gridCardDoubleClicked(index);
          return true;
        }
        if (part == DownloadGridPart::none) return false;
        // The signal carries the whole cell for a click on the card and just the button's rect for
        // more, found by laying the cell out again.
        QRectF rect(option.rect.topLeft(), inputs_.gridCell);
        if (part == DownloadGridPart::more) {
          const QRectF cell(option.rect.topLeft(), inputs_.gridCell);
          rect = DownloadGroupGridCard::layout({}, cell).more;
        }
        Q_EMIT gridPartActivated(index, part, rect);
        return true;
      }
      if (const std::optional<DownloadGroupedCardLayout> laid = rows_.groupLayoutAt(row, option.rect)) {
        // Used up here so that it isn't passed to the default handling at the end; the releases
        // around it do the activating.
        if (event->type() == QEvent::MouseButtonDblClick) return true;
        // The part comes from where the release lands. groupPress_ is not consulted, as it serves
        // only the drawing.
        const DownloadGroupedCardPart part = DownloadGroupedImageCard::hitTest(*laid, mouse->position());
        if (part == DownloadGroupedCardPart::none) return false;
        QRectF rect = laid->row;
        if (part == DownloadGroupedCardPart::primary) rect = *laid->primary;
        if (part == DownloadGroupedCardPart::openFolder) rect = *laid->openFolder;
        if (part == DownloadGroupedCardPart::more) rect = laid->more;
        if (part == DownloadGroupedCardPart::open) rect = laid->open;
        Q_EMIT groupPartActivated(index, part, rect);
        return true;
      }
    }
  }
  // The second press of two quick clicks arrives as a double click; counting it as a press lets
  // the second release activate too.
  const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
  if (index.isValid() && (press || event->type() == QEvent::MouseButtonRelease)) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (const std::optional<DownloadLaneLayout> lane = rows_.laneLayoutAt(index.row(), option.rect)) {
      const DownloadLaneButton button = lane->buttonAt(mouse->position());
      if (mouse->button() == Qt::LeftButton && button != DownloadLaneButton::none) {
        if (press) {
          // Row and hover are set along with the press, since a press can come without hoverLane
          // having run for this button.
          laneRow_ = index.row();
          lane_.hovered = button;
          lane_.pressed = button;
        } else {
          // Row and button must both match the press. It is cleared before the signal, so a
          // receiver finds no press left.
          const bool activated = laneRow_ == index.row() && lane_.pressed == button;
          lane_.pressed = DownloadLaneButton::none;
          if (activated) Q_EMIT laneButtonActivated(index, button, *lane->rectOf(button));
        }
        if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
          const_cast<QWidget*>(view->viewport())->update(option.rect);
        // Press and release on a button both stop here, so they don't also count as a click on the
        // card underneath.
        return true;
      }
      // A release in this row that misses the buttons, or comes from another mouse button, drops a
      // waiting press so that a later release can't complete it.
      if (!press && lane_.pressed != DownloadLaneButton::none) lane_.pressed = DownloadLaneButton::none;
    }
  }
  // From here on only releases matter; presses, moves and double clicks that nothing above took go
  // to the default handling.
  if (event->type() != QEvent::MouseButtonRelease || !index.isValid())
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const DownloadRowView row = rows_.rowViewAt(index.row());
  const DownloadItemCardState state = rows_.cardState(option);
  const auto [card, scale] = rows_.cardGeometry(option.rect, row, state);
  const QRectF laidOut = inputs_.gridCell.isValid() ? card : QRectF(option.rect);
  QPointF point =
      inputs_.gridCell.isValid() ? (mouse->position() - QPointF(option.rect.topLeft())) / scale : mouse->position();
  // The card lays out left to right and mirrors when it paints: the click is mirrored back.
  if (inputs_.style.direction == Qt::RightToLeft) point.setX(laidOut.left() + laidOut.right() - point.x());
  const DownloadItemCardPart part =
      DownloadItemCard::hitTest(DownloadItemCard::layout(row, inputs_.style, state, laidOut), row, state, point);
  // The bare row has no action of its own, so its click is left to the view and partActivated is
  // sent only for a real part of the card.
  if (part == DownloadItemCardPart::none || part == DownloadItemCardPart::row) return false;
  Q_EMIT partActivated(index, part);
  return true;
}

}  // namespace app::download_views
