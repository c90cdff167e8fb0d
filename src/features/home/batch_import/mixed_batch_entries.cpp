/*
 * Shows the entries of a mixed batch draft as a list whose buttons are painted rather than made of
 * widgets. The draft snapshot and its submissions are flattened into row records, the model swaps
 * these in with narrow change signals where it can, and the delegate paints them. Painting and hit
 * testing share one function for the button rectangles, while keyboard focus and pressing share
 * one order of actions. The view holds the focused, hovered and pressed actions as row numbers and
 * indexes, so it must drop or clamp them when rows change. An enabled action leaves the view as a
 * signal with the entry's id.
 */
#include "features/home/batch_import/mixed_batch_entries.h"

#include "core/platform/platform_detector.h"
#include "features/home/batch_import/mixed_batch_rules.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolTip>

#include <algorithm>

namespace app::home {

namespace {

using Texts = l10n::AppLocalizations;

constexpr int kMbRowPad = 12;
// The part of a row with picture, title and buttons. The picture is 62 high, which leaves 6 above
// and below it.
constexpr int kMbTopBlock = 74;
constexpr int kMbIconSlot = 44;
constexpr int kMbThumbWidth = 112;
constexpr int kMbThumbHeight = 62;
constexpr int kMbIconButton = 32;
constexpr int kMbLineHeight = 26;

// Sources of this kind get no playlist line in their row.
bool mbRowSocialAuthor(const browse::SourceBrowseResult& result) {
  return result.kind == browse::SourceKind::author &&
         (result.platform == core::VideoPlatform::tiktok || result.platform == core::VideoPlatform::instagram);
}

// An entry without a state counts as neither, so it gets no retry button.
bool mbFailedOrUnsupported(const std::optional<BatchDraftEntryState>& state) {
  return state &&
         (state->status == BatchDraftEntryStatus::failed || state->status == BatchDraftEntryStatus::unsupported);
}

// A missing snapshot and an id without a state both give none, which callers treat as not analysed
// yet by passing a default status along with a flag.
std::optional<BatchDraftEntryState> mbStateOf(const MixedBatchRowInputs& inputs, const QString& id) {
  if (!inputs.snapshot) return std::nullopt;
  const auto found = inputs.snapshot->states.constFind(id);
  if (found == inputs.snapshot->states.cend()) return std::nullopt;
  return *found;
}

QString mbLabelOf(const std::optional<BatchDraftEntryState>& state, core::VideoPlatform platform) {
  return MixedBatchRules::stateLabel(state.has_value(), state ? state->status : BatchDraftEntryStatus::pending,
                                     state ? state->error : core::ExceptionPtr(), platform);
}

MixedBatchRow mbDirectRow(const BatchDirectMediaEntry& entry, const MixedBatchRowInputs& inputs) {
  const std::optional<BatchDraftEntryState> state = mbStateOf(inputs, entry.id);
  MixedBatchRow row;
  row.id = entry.id;
  row.identifier = QStringLiteral("mixed-batch-direct-") + entry.id;
  row.platform = entry.platform;
  const QString title = entry.title.value_or(QString()).trimmed();
  row.title = title.isEmpty() ? entry.rawUrl : title;
  row.status = Texts::mixedBatchMediaLink() + QStringLiteral("  \u00B7  ") + mbLabelOf(state, entry.platform);
  row.thumbnail = entry.thumbnail.value_or(QString()).trimmed();
  row.height = kMbTopBlock;
  // The order of appending matters: the last button ends up at the outer edge of the row, and the
  // first one comes first in the focus order.
  if (mbFailedOrUnsupported(state)) row.buttons.append({MixedBatchRowAction::retry, !inputs.busy});
  row.buttons.append({MixedBatchRowAction::remove, !inputs.busy});
  return row;
}

MixedBatchRow mbSourceRow(const BatchSourceEntry& entry, const MixedBatchRowInputs& inputs) {
  const std::optional<BatchDraftEntryState> state = mbStateOf(inputs, entry.id);
  // The resolution's browse result wins over the entry's own when both exist.
  const std::optional<browse::SourceBrowseResult> result =
      entry.resolution ? std::optional(entry.resolution->browseResult) : entry.browseResult;
  // Points into the submissions held by the inputs instead of copying one, so it must not be kept
  // beyond this call.
  const SourceBrowseDownloadSubmission* submission = inputs.submissions && inputs.submissions->contains(entry.id)
                                                         ? &*inputs.submissions->constFind(entry.id)
                                                         : nullptr;
  // Without a resolution, direct media counts as one selected item, which gives the row its edit
  // button and the taller height.
  const int selected =
      entry.resolution ? int(entry.resolution->selection.entries().size()) : (entry.directMedia ? 1 : 0);
  const bool canChoose =
      result && state &&
      (state->status == BatchDraftEntryStatus::requiresSelection || state->status == BatchDraftEntryStatus::selected);
  MixedBatchRow row;
  row.id = entry.id;
  row.source = true;
  row.identifier = QStringLiteral("mixed-batch-source-") + entry.id;
  // Without a result the platform is detected from the text that was entered, so the row has one
  // from the start.
  row.platform = result ? result->platform : core::PlatformDetector::detectPlatform(entry.hint.input);
  // 126 is the top block of 74 plus two organization lines of 26. The height is the same when
  // fewer lines are shown.
  row.height = selected == 0 ? kMbTopBlock : 126;
  const QString directThumb =
      entry.directMedia ? entry.directMedia->thumbnail.value_or(QString()).trimmed() : QString();
  row.thumbnail =
      !directThumb.isEmpty() ? directThumb : (result ? result->thumbnail.value_or(QString()).trimmed() : QString());
  const QString title = result ? result->title.trimmed() : QString();
  row.title = title.isEmpty() ? entry.hint.input : title;
  row.status = selected == 0 ? mbLabelOf(state, row.platform) : Texts::mixedBatchItemsSelected(selected);
  // At most one of edit, choose and retry is shown. Edit stays visible but disabled when the state
  // does not allow choosing, so the row keeps its layout.
  if (selected >= 1) {
    row.buttons.append({MixedBatchRowAction::edit, canChoose});
  } else if (canChoose) {
    row.buttons.append({MixedBatchRowAction::choose, true});
  } else if (mbFailedOrUnsupported(state)) {
    row.buttons.append({MixedBatchRowAction::retry, !inputs.busy});
  }
  row.buttons.append({MixedBatchRowAction::remove, !inputs.busy});
  // The organization lines need a stored submission, at least one selected item and a source that
  // is not a direct selection. With a custom folder the folder line is shown but disabled.
  if (submission && selected >= 1 && !entry.directSelection()) {
    row.folder = MixedBatchOrganizationLine{submission->createFolder, !inputs.customFolder,
                                            Texts::tiktokLibraryFolder(), submission->folderName};
    const browse::SourceBrowseResult& kindOf = result ? *result : submission->result;
    if (!mbRowSocialAuthor(kindOf)) {
      row.playlist =
          MixedBatchOrganizationLine{submission->createPlayerPlaylist, true,
                                     Texts::mixedBatchPlayerPlaylist(inputs.appName), submission->playerPlaylistName};
    }
  }
  return row;
}

// Only these three actions have an icon; the others are drawn by hand in paint(). The choose arrow
// points in the reading direction.
QIcon mbActionIcon(MixedBatchRowAction action, const QStyle* style, Qt::LayoutDirection direction) {
  switch (action) {
    case MixedBatchRowAction::retry: return style->standardIcon(QStyle::SP_BrowserReload);
    case MixedBatchRowAction::remove: return style->standardIcon(QStyle::SP_TrashIcon);
    case MixedBatchRowAction::choose:
      return style->standardIcon(direction == Qt::RightToLeft ? QStyle::SP_ArrowLeft : QStyle::SP_ArrowRight);
    default: return {};
  }
}

}  // namespace

// The view stores its focused action as an index into this list. Disabled actions stay in it, so
// switching a toggle does not shift the indexes. A row with edit, remove and both lines has six
// entries: the folder toggle is at 2 and the playlist rename at 5.
QList<MixedBatchRowButton> MixedBatchRow::focusOrder() const {
  QList<MixedBatchRowButton> order = buttons;
  if (folder) {
    order.append({MixedBatchRowAction::folderToggle, folder->enabled});
    // Renaming makes sense only while the line is switched on.
    order.append({MixedBatchRowAction::folderRename, folder->enabled && folder->checked});
  }
  if (playlist) {
    order.append({MixedBatchRowAction::playlistToggle, playlist->enabled});
    order.append({MixedBatchRowAction::playlistRename, playlist->enabled && playlist->checked});
  }
  return order;
}

// Whatever is not direct media is read as a source, so a third alternative in the variant would
// make std::get throw.
MixedBatchRow mixedBatchRowFor(const BatchDraftEntry& entry, const MixedBatchRowInputs& inputs) {
  if (const auto* direct = std::get_if<BatchDirectMediaEntry>(&entry)) return mbDirectRow(*direct, inputs);
  return mbSourceRow(std::get<BatchSourceEntry>(entry), inputs);
}

QList<MixedBatchRow> mixedBatchRows(const MixedBatchRowInputs& inputs) {
  QList<MixedBatchRow> rows;
  if (!inputs.snapshot) return rows;
  rows.reserve(inputs.snapshot->entries.size());
  for (const BatchDraftEntry& entry : inputs.snapshot->entries) rows.append(mixedBatchRowFor(entry, inputs));
  return rows;
}

// Gives the tooltips and also the painted label of the edit button, whose width actionRects()
// measures from this same text.
QString mixedBatchActionText(MixedBatchRowAction action, bool source) {
  switch (action) {
    case MixedBatchRowAction::choose: return Texts::mixedBatchChooseMedia();
    case MixedBatchRowAction::edit: return Texts::commonEdit();
    case MixedBatchRowAction::retry: return Texts::mixedBatchRetryAnalysis();
    case MixedBatchRowAction::remove: return source ? Texts::mixedBatchRemoveSource() : Texts::mixedBatchRemoveLink();
    case MixedBatchRowAction::folderToggle: return Texts::tiktokLibraryFolder();
    case MixedBatchRowAction::playlistToggle: return Texts::mixedBatchPlayerPlaylist(Texts::appName());
    case MixedBatchRowAction::folderRename:
    case MixedBatchRowAction::playlistRename: return Texts::batchOpsRename();
  }
  return {};
}

// ---- model

MixedBatchEntriesModel::MixedBatchEntriesModel(QObject* parent) : QAbstractListModel(parent) {}

// A flat list: a valid parent is a row, and rows have no children.
int MixedBatchEntriesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant MixedBatchEntriesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const MixedBatchRow& row = rows_.at(index.row());
  switch (role) {
    case Qt::DisplayRole: return row.title;
    case Qt::AccessibleTextRole: return row.title + QStringLiteral(", ") + row.status;
    // Only the height differs between rows, so the width is left at 0.
    case Qt::SizeHintRole: return QSize(0, row.height);
    case identifierRole: return row.identifier;
    default: return {};
  }
}

// Rebuilt as a whole because one insertion or removal shifts the position of each row after it.
void MixedBatchEntriesModel::reindex() {
  index_.clear();
  for (int at = 0; at < rows_.size(); ++at) index_.insert(rows_.at(at).id, at);
}

// Tries the cheaper updates first. From A B C, the list A B C D is an insertion at the end, A C is
// one removal, and C A B is a reset. Content changes in kept rows are reported row by row, and
// lastChanged_ counts the rows that were touched.
void MixedBatchEntriesModel::setRows(QList<MixedBatchRow> rows) {
  lastChanged_ = 0;
  // Both lists must have at least count rows.
  const auto sameIds = [](const QList<MixedBatchRow>& a, const QList<MixedBatchRow>& b, qsizetype count) {
    for (qsizetype at = 0; at < count; ++at) {
      if (a.at(at).id != b.at(at).id) return false;
    }
    return true;
  };
  // Expects the first count rows of both lists to have the same ids. Equal rows are skipped, and
  // only a change of height names the size role, which is what makes the view lay out again.
  const auto changePrefix = [this, &rows](qsizetype count) {
    for (qsizetype at = 0; at < count; ++at) {
      if (rows_.at(at) == rows.at(at)) continue;
      const bool resized = rows_.at(at).height != rows.at(at).height;
      rows_[at] = rows.at(at);
      ++lastChanged_;
      const QModelIndex changed = index(int(at));
      if (resized) {
        Q_EMIT dataChanged(changed, changed, {Qt::SizeHintRole, Qt::DisplayRole});
      } else {
        // Named roles without the size: the view repaints the row and lays nothing out again.
        Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
      }
    }
  };
  // Also covers a model that was empty: nothing is kept and all rows are inserted.
  if (rows.size() >= rows_.size() && sameIds(rows_, rows, rows_.size())) {
    const qsizetype kept = rows_.size();
    changePrefix(kept);
    if (rows.size() > kept) {
      beginInsertRows({}, int(kept), int(rows.size() - 1));
      for (qsizetype at = kept; at < rows.size(); ++at) rows_.append(rows.at(at));
      // The index must be right before endInsertRows(), because listeners run inside that call and
      // may look rows up.
      reindex();
      endInsertRows();
      lastChanged_ += int(rows.size() - kept);
    }
    return;
  }
  if (rows.size() + 1 == rows_.size()) {
    // Finds the first position where the lists differ. With old A B C and new A C it stops at 1;
    // the loop below then compares old C at 2 with new C at 1. If the last row went, it stops at
    // the end and there is nothing left to compare.
    qsizetype gone = 0;
    while (gone < rows.size() && rows_.at(gone).id == rows.at(gone).id) ++gone;
    bool rest = true;
    for (qsizetype at = gone; at < rows.size() && rest; ++at) rest = rows_.at(at + 1).id == rows.at(at).id;
    if (rest) {
      beginRemoveRows({}, int(gone), int(gone));
      rows_.removeAt(gone);
      reindex();
      endRemoveRows();
      ++lastChanged_;
      // Runs after the removal because only now do positions in both lists stand for the same
      // entries.
      changePrefix(rows_.size());
      return;
    }
  }
  // Anything else, such as a new order or several removed rows, replaces the whole list.
  beginResetModel();
  rows_ = std::move(rows);
  reindex();
  lastChanged_ = int(rows_.size());
  endResetModel();
}

// ---- delegate

MixedBatchEntryDelegate::MixedBatchEntryDelegate(MixedBatchEntriesView* view, controls::DownloadRowImages* images)
    : QStyledItemDelegate(view), view_(view), images_(images) {}

QSize MixedBatchEntryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  return index.data(Qt::SizeHintRole).toSize();
}

// Returns the row's buttons first and then the toggle and rename of each organization line.
// Everything is laid out left to right and mirrored at the end if needed. Painting and hit testing
// both depend on these rectangles, so a change here moves the drawing and the clickable area
// together.
QList<std::pair<MixedBatchRowAction, QRect>> MixedBatchEntryDelegate::actionRects(const MixedBatchRow& row,
                                                                                  const QRect& rect,
                                                                                  Qt::LayoutDirection direction,
                                                                                  const QFontMetrics& metrics) {
  QList<std::pair<MixedBatchRowAction, QRect>> out;
  const bool lines = row.folder || row.playlist;
  // Rows with organization lines start at the top; others centre the block. In a row of 126
  // without lines it starts (126 - 74) / 2 = 26 down.
  const int top = lines ? rect.top() : rect.top() + (rect.height() - kMbTopBlock) / 2;
  const int middle = top + kMbTopBlock / 2;
  int right = rect.right() - kMbRowPad;
  QList<std::pair<MixedBatchRowAction, QRect>> buttons;
  // Buttons are placed from the right edge inwards, so the walk is backwards and prepending
  // restores their order. In a row from 0 to 599 the last icon button covers 556 to 587, and the
  // next one ends at 552.
  for (auto it = row.buttons.crbegin(); it != row.buttons.crend(); ++it) {
    QRect place;
    if (it->action == MixedBatchRowAction::edit) {
      const int width = metrics.horizontalAdvance(mixedBatchActionText(it->action, row.source)) + 24;
      // QRect::right() is the last pixel inside, hence the + 1.
      place = QRect(right - width + 1, middle - 15, width, 30);
    } else {
      place = QRect(right - kMbIconButton + 1, middle - kMbIconButton / 2, kMbIconButton, kMbIconButton);
    }
    right = place.left() - 4;
    buttons.prepend({it->action, place});
  }
  out = buttons;
  // Must agree with the text position in paint(): 12 + 112 + 12 = 136 for a source, and 44 more
  // for a direct link with its icon slot.
  const int textLeft = rect.left() + kMbRowPad + (row.source ? 0 : kMbIconSlot) + kMbThumbWidth + kMbRowPad;
  const int textRight = right - 8;
  // The first line begins 6 before the block ends. The 24 high rectangles then start at 69 and 95,
  // and the second ends at 118, inside the 126 of the row.
  int lineTop = top + kMbTopBlock - 6;
  const auto line = [&](const MixedBatchOrganizationLine& shown, MixedBatchRowAction toggle,
                        MixedBatchRowAction rename) {
    const int labelWidth = metrics.horizontalAdvance(shown.label + QLatin1Char(':'));
    // The clickable width covers box and label, cut to the space available but never below the 24
    // of the box.
    out.append(
        {toggle, QRect(textLeft, lineTop + 1, std::min(24 + labelWidth, std::max(24, textRight - textLeft)), 24)});
    out.append({rename, QRect(textRight - 24, lineTop + 1, 24, 24)});
    lineTop += kMbLineHeight;
  };
  // The line position advances only for a line that exists, so a playlist line alone would move
  // up.
  if (row.folder) line(*row.folder, MixedBatchRowAction::folderToggle, MixedBatchRowAction::folderRename);
  if (row.playlist) line(*row.playlist, MixedBatchRowAction::playlistToggle, MixedBatchRowAction::playlistRename);
  if (direction == Qt::RightToLeft) {
    for (auto& [action, place] : out) place = QStyle::visualRect(direction, rect, place);
  }
  return out;
}

void MixedBatchEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  auto* model = view_->entriesModel();
  if (!model || index.row() >= model->rowCount()) return;
  const MixedBatchRow& row = model->row(index.row());
  const QRect rect = option.rect;
  const Qt::LayoutDirection direction = option.direction;
  const QPalette& palette = option.palette;
  const QColor text = palette.color(QPalette::Text);
  QColor muted = palette.color(QPalette::PlaceholderText);
  const theme::Brightness brightness = theme::Appearance::current().brightness;
  const QColor fallbackFill = QColor::fromRgba(
      theme::AppColors::colorScheme(brightness, theme::AppColors::runningBrand()).surfaceContainerHighest);
  // Pixmaps are requested for the device's pixel ratio so that they stay sharp on scaled screens.
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  const auto mirrored = [&](QRect place) { return QStyle::visualRect(direction, rect, place); };
  const QStyle* style = view_->style();

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // The divider.
  painter->setPen(palette.color(QPalette::Mid));
  painter->drawLine(rect.bottomLeft(), rect.bottomRight());

  // Has to be the same calculation as in actionRects(), or picture and text would drift away from
  // the buttons.
  const bool lines = row.folder || row.playlist;
  const int top = lines ? rect.top() : rect.top() + (rect.height() - kMbTopBlock) / 2;
  int x = rect.left() + kMbRowPad;
  if (!row.source) {
    const QRect slot(x, top, kMbIconSlot, kMbTopBlock);
    const QRect icon = mirrored(QRect(slot.center().x() - 11, slot.center().y() - 10, 22, 22));
    // These three platforms have an icon of their own; other links get the drawn chain.
    if (row.platform == core::VideoPlatform::youtube || row.platform == core::VideoPlatform::tiktok ||
        row.platform == core::VideoPlatform::instagram) {
      painter->setOpacity(0.75);
      if (images_) painter->drawPixmap(icon, images_->platformIcon(core::name(row.platform), 22, ratio));
      painter->setOpacity(1.0);
    } else {
      // A plain link: two chain links.
      painter->setPen(QPen(muted, 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(icon.left() + 1, icon.top() + 7, 11, 8), 4, 4);
      painter->drawRoundedRect(QRectF(icon.left() + 10, icon.top() + 7, 11, 8), 4, 4);
    }
    x += kMbIconSlot;
  }

  // The thumbnail, or a stack of them for a source.
  const auto picture = [&](const QRect& box, QStyle::StandardPixmap fallbackIcon) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(box), 4, 4);
    // The clip lives inside its own save and restore, so it does not cut off what is painted
    // afterwards.
    painter->save();
    painter->setClipPath(clip);
    std::optional<QPixmap> shown;
    if (images_ && !row.thumbnail.isEmpty()) shown = images_->thumbnail(row.thumbnail, QString(), box.size(), ratio);
    if (shown && !shown->isNull()) {
      // The logical size is needed for centring: at ratio 2 a pixmap of 208 by 104 pixels takes up
      // 104 by 52.
      const QSizeF size = shown->deviceIndependentSize();
      const QPointF at(box.center().x() - size.width() / 2 + 0.5, box.center().y() - size.height() / 2 + 0.5);
      // Filled first because the picture may be smaller than its box.
      painter->fillRect(box, fallbackFill);
      painter->drawPixmap(at, *shown);
    } else {
      painter->fillRect(box, fallbackFill);
      const QRect icon(box.center().x() - 10, box.center().y() - 10, 22, 22);
      style->standardIcon(fallbackIcon).paint(painter, icon, Qt::AlignCenter, QIcon::Disabled);
    }
    painter->restore();
  };
  const QRect thumb(x, top + (kMbTopBlock - kMbThumbHeight) / 2, kMbThumbWidth, kMbThumbHeight);
  // Two translucent sheets lie behind the picture, each shifted to the side and up. The picture
  // itself starts 10 down and is 52 high, so the stack fills the same 62 as a single thumbnail.
  if (row.source) {
    QColor layer = text;
    layer.setAlphaF(0.10f);
    painter->setPen(Qt::NoPen);
    painter->setBrush(layer);
    painter->drawRoundedRect(QRectF(mirrored(QRect(thumb.left() + 10, thumb.top(), 92, 48))), 4, 4);
    layer.setAlphaF(0.17f);
    painter->setBrush(layer);
    painter->drawRoundedRect(QRectF(mirrored(QRect(thumb.left() + 5, thumb.top() + 5, 98, 50))), 4, 4);
    picture(mirrored(QRect(thumb.left(), thumb.top() + 10, 104, 52)), QStyle::SP_FileDialogListView);
  } else {
    picture(mirrored(thumb), QStyle::SP_MediaPlay);
  }

  const QFontMetrics metrics(option.font);
  // Laid out left to right, mirrored as drawn.
  const QList<std::pair<MixedBatchRowAction, QRect>> actions = actionRects(row, rect, Qt::LeftToRight, metrics);
  const auto isLine = [](MixedBatchRowAction action) {
    return action == MixedBatchRowAction::folderToggle || action == MixedBatchRowAction::folderRename ||
           action == MixedBatchRowAction::playlistToggle || action == MixedBatchRowAction::playlistRename;
  };
  // Title and status end 8 before the leftmost button. Toggles and renames are left out because
  // they lie below the text.
  int actionsEdge = rect.right() - kMbRowPad;
  for (const auto& [action, place] : actions) {
    if (!isLine(action)) actionsEdge = std::min(actionsEdge, place.left() - 8);
  }
  const int textLeft = x + kMbThumbWidth + kMbRowPad;
  const QRect titleBox = mirrored(QRect(textLeft, top + 14, std::max(0, actionsEdge - textLeft), metrics.height() + 2));
  painter->setPen(text);
  painter->setFont(option.font);
  painter->drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                    metrics.elidedText(row.title, Qt::ElideRight, titleBox.width()));
  const QFont& small = smallFont_(option.font);
  const QFontMetrics smallMetrics(small);
  const QRect statusBox = mirrored(QRect(textLeft, titleBox.bottom() + 6, titleBox.width(), smallMetrics.height() + 2));
  painter->setFont(small);
  painter->setPen(muted);
  painter->drawText(statusBox, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                    smallMetrics.elidedText(row.status, Qt::ElideRight, statusBox.width()));
  // The edit label and the organization lines are measured with this font, so it has to be set
  // again before they are drawn.
  painter->setFont(option.font);

  const QList<MixedBatchRowButton> order = row.focusOrder();
  // The rectangles carry no enabled flag, so it is looked up in the focus order.
  const auto enabledOf = [&](MixedBatchRowAction action) {
    for (const MixedBatchRowButton& button : order) {
      if (button.action == action) return button.enabled;
    }
    return false;
  };
  const bool hasFocus = view_->hasFocus() && view_->currentIndex().row() == index.row();
  const int focused = hasFocus ? view_->focusedAction() : -1;
  // The stored index is checked against this row's actions before it is used.
  const std::optional<MixedBatchRowAction> focusedAction =
      focused >= 0 && focused < order.size() ? std::optional(order.at(focused).action) : std::nullopt;
  const std::optional<std::pair<int, MixedBatchRowAction>> hovered = view_->hoveredAction();
  const QColor focusColor = palette.color(QPalette::Highlight);

  for (const auto& [action, ltr] : actions) {
    const QRect place = mirrored(ltr);
    const bool enabled = enabledOf(action);
    const bool hover = enabled && hovered && hovered->first == index.row() && hovered->second == action;
    // The round buttons' hover mark.
    const auto hoverCircle = [&] {
      QColor fill = text;
      fill.setAlphaF(0.08f);
      painter->setPen(Qt::NoPen);
      painter->setBrush(fill);
      painter->drawEllipse(QRectF(place));
    };
    // Applies to the whole action; parts that must not fade set the opacity back themselves.
    painter->setOpacity(enabled ? 1.0 : 0.38);
    switch (action) {
      case MixedBatchRowAction::edit: {
        painter->setPen(QPen(palette.color(QPalette::Mid), 1));
        QColor fill = text;
        fill.setAlphaF(hover ? 0.08f : 0.0f);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(place).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter->setPen(text);
        painter->drawText(place, Qt::AlignCenter, mixedBatchActionText(action, row.source));
        break;
      }
      case MixedBatchRowAction::choose:
      case MixedBatchRowAction::retry:
      case MixedBatchRowAction::remove: {
        if (hover) hoverCircle();
        // The inset of 7 on each side leaves an icon of 18 in the button of 32.
        mbActionIcon(action, style, direction).paint(painter, place.adjusted(7, 7, -7, -7));
        break;
      }
      case MixedBatchRowAction::folderToggle:
      case MixedBatchRowAction::playlistToggle: {
        const bool folder = action == MixedBatchRowAction::folderToggle;
        // Dereferenced without a test because actionRects() yields a toggle only for a line that
        // the row has.
        const MixedBatchOrganizationLine& shown = folder ? *row.folder : *row.playlist;
        QStyleOptionButton box;
        box.initFrom(view_);
        box.direction = direction;
        box.rect = mirrored(QRect(ltr.left(), ltr.top() + 3, 18, 18));
        // Replaces the state that initFrom() copied from the view; otherwise each box would show
        // the view's own focus or hover.
        box.state = (shown.checked ? QStyle::State_On : QStyle::State_Off) |
                    (enabled ? QStyle::State_Enabled : QStyle::State_None);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, view_);
        // Label and name run from the box to the pencil.
        const MixedBatchRowAction renameAction =
            folder ? MixedBatchRowAction::folderRename : MixedBatchRowAction::playlistRename;
        // The name may run up to 4 before the pencil, so the pencil's rectangle is searched among
        // the actions first.
        int renameEdge = ltr.right();
        for (const auto& [other, otherPlace] : actions) {
          if (other == renameAction) renameEdge = otherPlace.left();
        }
        const QString label = shown.label + QLatin1Char(':');
        const int labelWidth = metrics.horizontalAdvance(label);
        painter->setPen(muted);
        painter->drawText(mirrored(QRect(ltr.left() + 24, ltr.top(), labelWidth, 24)),
                          Qt::AlignVCenter | Qt::AlignLeading, label);
        const int nameLeft = ltr.left() + 24 + labelWidth + 6;
        const QRect nameBox = mirrored(QRect(nameLeft, ltr.top(), std::max(0, renameEdge - 4 - nameLeft), 24));
        // The name stays at full strength even when the toggle is disabled.
        painter->setOpacity(1.0);
        painter->setPen(shown.checked ? text : muted);
        painter->drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                          metrics.elidedText(shown.name, Qt::ElideRight, nameBox.width()));
        break;
      }
      case MixedBatchRowAction::folderRename:
      case MixedBatchRowAction::playlistRename: {
        if (hover) hoverCircle();
        painter->setPen(text);
        painter->drawText(place, Qt::AlignCenter, QStringLiteral("\u270E"));
        break;
      }
    }
    // Reset before the focus frame, which must be clear on disabled actions too, since these can
    // be focused.
    painter->setOpacity(1.0);
    if (focusedAction && *focusedAction == action) {
      painter->setPen(QPen(focusColor, 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(place).adjusted(-1, -1, 1, 1), 6, 6);
    }
  }
  painter->restore();
}

// ---- view

MixedBatchEntriesView::MixedBatchEntriesView(QWidget* parent) : QListView(parent) {
  setObjectName(QStringLiteral("mixed-batch-entries"));
  // Rows are 74 or 126 high, so the list may not take one height for all.
  setUniformItemSizes(false);
  // The current row is tracked without a selection; the delegate draws the focus frame around one
  // action instead.
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Always shown, so the width of the rows does not change when entries are added or removed.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Hover marks need move events while no mouse button is down.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  // Tab goes from action to action through focusNextPrevChild(), not from item to item.
  setTabKeyNavigation(false);
}

void MixedBatchEntriesView::setEntriesModel(MixedBatchEntriesModel* model) {
  model_ = model;
  setModel(model);
  // These handlers are connected after setModel(), so the base view has already dealt with a
  // change when they run. Hovered and pressed actions hold row numbers, which mean nothing after a
  // reset.
  connect(model, &QAbstractItemModel::modelReset, this, [this] {
    hovered_.reset();
    pressed_.reset();
    if (model_ && model_->rowCount() > 0 && !currentIndex().isValid()) setCurrentIndex(model_->index(0));
    setFocusedAction(currentIndex().row(), focusedAction_);
  });
  // The first rows to arrive in an empty list get a current row and a focused action.
  connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
    if (!currentIndex().isValid() && model_->rowCount() > 0) setFocusedAction(0, 0);
  });
  // Rows below the removed one have moved up, so stored row numbers may name a different entry.
  connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
    hovered_.reset();
    pressed_.reset();
    setFocusedAction(currentIndex().row(), focusedAction_);
  });
  // The changed row may have fewer actions than before; setting the same index again clamps it.
  connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from) {
    if (from.row() == currentIndex().row()) setFocusedAction(from.row(), focusedAction_);
  });
}

void MixedBatchEntriesView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                        const QList<int>& roles) {
  // The list lays every row out again and repaints the whole viewport for any change; a row that
  // kept its height needs only its own repaint.
  if (!roles.isEmpty() && !roles.contains(Qt::SizeHintRole)) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    return;
  }
  // By Qt's convention an empty role list means that anything may have changed, so it takes this
  // path as well.
  QListView::dataChanged(topLeft, bottomRight, roles);
}

// Rows out of range are ignored, so callers may pass the -1 of an invalid current index.
void MixedBatchEntriesView::repaintRow(int row) {
  if (!model_ || row < 0 || row >= model_->rowCount()) return;
  viewport()->update(visualRect(model_->index(row)));
}

// Makes the row current, scrolls to it and stores the action clamped to what the row offers: with
// two actions, 5 becomes 1 and -1 becomes 0. A row out of range clears the focused action.
void MixedBatchEntriesView::setFocusedAction(int row, int action) {
  if (!model_ || row < 0 || row >= model_->rowCount()) {
    focusedAction_ = -1;
    return;
  }
  const int before = currentIndex().row();
  const int count = int(model_->row(row).focusOrder().size());
  focusedAction_ = count == 0 ? -1 : std::clamp(action, 0, count - 1);
  if (before != row) {
    setCurrentIndex(model_->index(row));
    // The former row has to be repainted too, or its focus frame would stay on screen.
    repaintRow(before);
  }
  scrollTo(model_->index(row));
  repaintRow(row);
}

// Moves one action forwards or backwards and crosses into the neighbouring row at either end.
// False at the first or last action of the list lets the focus go on to another widget.
bool MixedBatchEntriesView::stepFocus(bool next) {
  if (!model_ || model_->rowCount() == 0) return false;
  int row = currentIndex().isValid() ? currentIndex().row() : 0;
  int action = focusedAction_;
  if (next) {
    if (action + 1 < model_->row(row).focusOrder().size()) {
      setFocusedAction(row, action + 1);
      return true;
    }
    if (row + 1 < model_->rowCount()) {
      setFocusedAction(row + 1, 0);
      return true;
    }
    return false;
  }
  if (action > 0) {
    setFocusedAction(row, action - 1);
    return true;
  }
  if (row > 0) {
    setFocusedAction(row - 1, int(model_->row(row - 1).focusOrder().size()) - 1);
    return true;
  }
  return false;
}

bool MixedBatchEntriesView::focusNextPrevChild(bool next) {
  if (hasFocus() && stepFocus(next)) return true;
  return QWidget::focusNextPrevChild(next);
}

void MixedBatchEntriesView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  if (!model_ || model_->rowCount() == 0) return;
  // Entering backwards lands on the last action, forwards on the first.
  if (event->reason() == Qt::BacktabFocusReason) {
    const int last = model_->rowCount() - 1;
    setFocusedAction(last, int(model_->row(last).focusOrder().size()) - 1);
  } else if (event->reason() == Qt::TabFocusReason) {
    setFocusedAction(0, 0);
  } else {
    // With other reasons, such as a mouse click, the previous place is kept; a press has already
    // set it before asking for focus.
    setFocusedAction(std::max(0, currentIndex().row()), std::max(0, focusedAction_));
  }
}

void MixedBatchEntriesView::keyPressEvent(QKeyEvent* event) {
  if (!model_ || model_->rowCount() == 0) {
    QListView::keyPressEvent(event);
    return;
  }
  // Without a current row the keys act on the first one.
  const int row = std::max(0, currentIndex().row());
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const QList<MixedBatchRowButton> order = model_->row(row).focusOrder();
      // press() does nothing for a disabled action, yet the key still counts as handled.
      if (focusedAction_ >= 0 && focusedAction_ < order.size()) press(row, order.at(focusedAction_).action);
      event->accept();
      return;
    }
    case Qt::Key_Down:
      if (row + 1 < model_->rowCount()) setFocusedAction(row + 1, 0);
      event->accept();
      return;
    case Qt::Key_Up:
      if (row > 0) setFocusedAction(row - 1, 0);
      event->accept();
      return;
    case Qt::Key_Right:
    case Qt::Key_Left: {
      // The arrows follow the screen: in a right-to-left layout the left key goes forwards, since
      // false != true.
      const bool forward = (event->key() == Qt::Key_Right) != rtl;
      const int count = int(model_->row(row).focusOrder().size());
      const int next = focusedAction_ + (forward ? 1 : -1);
      // Unlike Tab, the arrows stop at the ends of the row.
      if (next >= 0 && next < count) setFocusedAction(row, next);
      event->accept();
      return;
    }
    case Qt::Key_Home:
      setFocusedAction(0, 0);
      event->accept();
      return;
    case Qt::Key_End:
      setFocusedAction(model_->rowCount() - 1, 0);
      event->accept();
      return;
    default: break;
  }
  QListView::keyPressEvent(event);
}

// Takes a position in viewport coordinates, the same ones visualRect() uses. Disabled actions are
// found as well, so that they can have tooltips.
std::optional<std::pair<int, MixedBatchRowAction>> MixedBatchEntriesView::actionAt(const QPoint& pos) const {
  if (!model_) return std::nullopt;
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return std::nullopt;
  const MixedBatchRow& row = model_->row(index.row());
  for (const auto& [action, place] :
       MixedBatchEntryDelegate::actionRects(row, visualRect(index), layoutDirection(), QFontMetrics(font()))) {
    if (place.contains(pos)) return std::pair{index.row(), action};
  }
  return std::nullopt;
}

// Mouse and keyboard both come through here. The enabled flag is read from the current row, so an
// action that was disabled in the meantime does not fire.
void MixedBatchEntriesView::press(int row, MixedBatchRowAction action) {
  if (!model_ || row < 0 || row >= model_->rowCount()) return;
  const MixedBatchRow& shown = model_->row(row);
  for (const MixedBatchRowButton& button : shown.focusOrder()) {
    if (button.action != action) continue;
    if (!button.enabled) return;
    Q_EMIT actionTriggered(shown.id, action);
    return;
  }
}

void MixedBatchEntriesView::mouseMoveEvent(QMouseEvent* event) {
  const auto now = actionAt(event->position().toPoint());
  // Repaints only when the pointer crosses into another action, not on each move.
  if (now != hovered_) {
    const auto before = hovered_;
    hovered_ = now;
    if (before) repaintRow(before->first);
    if (now) repaintRow(now->first);
    viewport()->setCursor(now ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  QListView::mouseMoveEvent(event);
}

void MixedBatchEntriesView::mousePressEvent(QMouseEvent* event) {
  // Another mouse button clears a remembered press.
  pressed_ = event->button() == Qt::LeftButton ? actionAt(event->position().toPoint()) : std::nullopt;
  if (pressed_) {
    const QList<MixedBatchRowButton> order = model_->row(pressed_->first).focusOrder();
    // Translates the action into its index in the focus order. This comes before setFocus(), whose
    // focus event keeps the action that is set at that moment.
    for (int at = 0; at < order.size(); ++at) {
      if (order.at(at).action == pressed_->second) setFocusedAction(pressed_->first, at);
    }
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  QListView::mousePressEvent(event);
}

void MixedBatchEntriesView::mouseReleaseEvent(QMouseEvent* event) {
  const auto released = actionAt(event->position().toPoint());
  const auto pressed = pressed_;
  // Cleared before the action runs, so whatever it sets off finds no press pending.
  pressed_.reset();
  // Fires only when the release is on the action that was pressed; dragging away cancels it.
  if (pressed && released == pressed) {
    event->accept();
    press(pressed->first, pressed->second);
    return;
  }
  QListView::mouseReleaseEvent(event);
}

// No move event follows once the pointer is outside, so the hover mark is removed here.
void MixedBatchEntriesView::leaveEvent(QEvent* event) {
  if (hovered_) {
    const int row = hovered_->first;
    hovered_.reset();
    repaintRow(row);
  }
  QListView::leaveEvent(event);
}

bool MixedBatchEntriesView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip && model_) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (const auto at = actionAt(help->pos())) {
      QToolTip::showText(help->globalPos(), mixedBatchActionText(at->second, model_->row(at->first).source),
                         viewport());
    } else {
      // Closes a tooltip left from another button when the pointer rests on a spot without an
      // action.
      QToolTip::hideText();
    }
    return true;
  }
  return QListView::viewportEvent(event);
}

}  // namespace app::home
