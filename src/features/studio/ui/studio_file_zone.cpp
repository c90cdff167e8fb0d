/*
 * Shows the input of the studio, either one file in FileZone or many in BatchList, and reports
 * what the user wants done with it. Both widgets take files by drop or through buttons, emit
 * signals, and change the files they show only when their owner calls set(). BatchList passes its
 * paths to BatchPathsModel, which feeds a list view; BatchRowDelegate paints the rows and reads
 * the look and running state straight from the list. The cross in a row is only painted, so
 * BatchList finds clicks on it in an event filter, using the same geometry as the painting.
 * BatchToggle is a checkable button that draws itself as a labelled switch.
 */
#include "features/studio/ui/studio_file_zone.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/ui/studio_wrap_label.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/navigation/own_drop_zone.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolTip>

namespace app::studio {

namespace {

// Used both for the delegate's row size and for the height of the list view, which must agree for
// whole rows to show.
constexpr int kBatchRowHeight = 40;
constexpr int kRemoveBox = 32;

// Looks at the file name alone, so a dot in a folder's name does not count. "clip.tar.gz" gives
// "gz"; a name without a dot, or ending in one, gives an empty text.
QString zoneExtensionOf(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1);
}

void zoneSetColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// The remove button's box inside a batch row.
QRect removeBoxOf(const QRect& row, Qt::LayoutDirection direction) {
  // In a row 300 wide and 40 high at the origin, right() is 299, so the box starts at x = 263 and
  // y = 3; right to left it starts at x = 4. Painting and hit testing both call this, which keeps
  // the cross and its click area together.
  const int x = direction == Qt::RightToLeft ? row.left() + 4 : row.right() - 4 - kRemoveBox;
  return {x, row.center().y() - kRemoveBox / 2, kRemoveBox, kRemoveBox};
}

// Paints one row of the batch: number, file name and cross. It points at BatchList's own look and
// running flag, so a change there needs a repaint but no setter here. Both must outlive the last
// paint.
class BatchRowDelegate final : public QStyledItemDelegate {
 public:
  BatchRowDelegate(const StudioLook* look, const bool* running, QObject* parent)
      : QStyledItemDelegate(parent), look_(look), running_(running) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kBatchRowHeight}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const bool rtl = option.direction == Qt::RightToLeft;
    // Selection is switched off in the view, so this ring is what shows the current row, the one
    // that Delete and Backspace act on.
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(QColor::fromRgba(look_->roles.focus), 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(row).adjusted(1, 1, -1, -1), 8, 8);
    }
    const QFont numberFont = theme::AppTypography::font({500, 13, 1.3, true});
    const QString number = QString::number(index.row() + 1);
    const QRect numberBox = rtl ? QRect(row.right() - 40, row.top(), 32, row.height())
                                : QRect(row.left() + 8, row.top(), 32, row.height());
    painter->setFont(numberFont);
    painter->setPen(look_->muted());
    painter->drawText(numberBox, Qt::AlignVCenter | Qt::AlignLeft, number);
    const QRect remove = removeBoxOf(row, option.direction);
    // In a row 300 wide the number ends at 39 and the cross starts at 263, so the name runs from
    // 43 to 254 and leaves 8 px before the cross. The mirrored branch leaves 8 px on both sides.
    const QRect nameBox = rtl ? QRect(remove.right() + 8, row.top(), numberBox.left() - remove.right() - 16, row.height())
                              : QRect(numberBox.right() + 4, row.top(), remove.left() - numberBox.right() - 12, row.height());
    download_views::paintOverflowText(*painter, nameBox, QFileInfo(index.data(Qt::UserRole).toString()).fileName(),
                                 theme::AppTypography::font({500, 14, 1.3, true}), QColor::fromRgba(look_->roles.text),
                                 option.direction);
    // The cross fades while a run is on, when the event filter ignores removal. The restore()
    // below takes the opacity back for the next row.
    painter->setOpacity(*running_ ? 0.35 : 1.0);
    paintCloseShape(*painter, QRectF(remove).adjusted(7, 7, -7, -7), look_->muted());
    painter->restore();
  }

 private:
  const StudioLook* look_;
  const bool* running_;
};

}  // namespace

// Keeps the local files of a drop, in their order, and leaves out other addresses such as web
// links. The result can be empty, and the drop signals then carry an empty list. Whether a path
// exists or is a folder is not checked.
QStringList droppedPaths(const QMimeData* data) {
  QStringList paths;
  if (!data) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths.append(url.toLocalFile());
  }
  return paths;
}

QString fileMetaText(const QString& path, qint64 bytes, const std::optional<conversion::MediaInfo>& info) {
  QStringList parts;
  parts.append(zoneExtensionOf(path).toUpper());
  const QString size = fmtSize(bytes);
  // An empty part is left out, as joining it would put two separators side by side.
  if (!size.isEmpty()) parts.append(size);
  // Without media information, as before a probe has finished, the text stops at the size. With
  // it, a quality of "N/A" and an absent duration are skipped one by one.
  if (info) {
    const QString quality = info->qualityLabel();
    if (quality != QLatin1String("N/A")) parts.append(quality);
    if (info->duration) parts.append(info->durationLabel());
  }
  return parts.join(QStringLiteral("  \u2022  "));
}

// Judges by the extension without opening the file and ignores case, so "Song.MP3" counts as
// audio. What is neither in the audio list nor gif or webp gets the film glyph, a name without
// extension included.
controls::AppGlyph fileKindGlyph(const QString& path) {
  static const QStringList audio{QStringLiteral("mp3"), QStringLiteral("aac"), QStringLiteral("flac"),
                                 QStringLiteral("wav"), QStringLiteral("ogg"), QStringLiteral("opus"),
                                 QStringLiteral("m4a"), QStringLiteral("wma"), QStringLiteral("aiff")};
  const QString extension = zoneExtensionOf(path).toLower();
  if (audio.contains(extension)) return controls::AppGlyph::audioTrack;
  if (extension == QLatin1String("gif") || extension == QLatin1String("webp")) return controls::AppGlyph::image;
  return controls::AppGlyph::film;
}

// ---- FileZone ----

FileZone::FileZone(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_file_zone"));
  setAcceptDrops(true);
  navigation::markOwnDropZone(*this);
  // Both faces sit in this one layout. refresh() hides one of them, and a hidden widget takes no
  // room, so the other fills the zone.
  faces_ = new QVBoxLayout(this);
  faces_->setContentsMargins(0, 0, 0, 0);

  emptyFace_ = new QWidget(this);
  auto* empty = new QVBoxLayout(emptyFace_);
  // The top margin of 56 leaves room for the folder tile that paintEvent() draws from 12 down to
  // 12 + 44 = 56. A larger tile needs a larger margin.
  empty->setContentsMargins(20, 56, 20, 18);
  empty->setSpacing(6);
  emptyTitle_ = new QLabel(emptyFace_);
  emptyTitle_->setObjectName(QStringLiteral("studio_drop_title"));
  emptyTitle_->setAlignment(Qt::AlignCenter);
  emptyTitle_->setFont(theme::AppTypography::font({600, 16, 1.3, true}));
  emptyHint_ = new WrapLabel(emptyFace_);
  emptyHint_->setAlignment(Qt::AlignCenter);
  emptyHint_->setWordWrap(true);
  emptyHint_->setFont(theme::AppTypography::font({400, 13, 1.4, true}));
  empty->addWidget(emptyTitle_);
  empty->addWidget(emptyHint_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  choose_ = new StudioButton(StudioButton::Kind::filled, emptyFace_);
  choose_->setObjectName(QStringLiteral("studio_choose_file"));
  choose_->setIconPainter([](QPainter& p, const QRectF& box, const QColor& colour) {
    controls::paintGlyph(p, controls::AppGlyph::folder, box, colour);
  });
  fromHome_ = new StudioButton(StudioButton::Kind::outlined, emptyFace_);
  fromHome_->setObjectName(QStringLiteral("studio_from_home"));
  fromHome_->setIconPainter([](QPainter& p, const QRectF& box, const QColor& colour) {
    controls::paintGlyph(p, controls::AppGlyph::downloadTray, box, colour);
  });
  buttons->addWidget(choose_);
  buttons->addWidget(fromHome_);
  buttons->addStretch(1);
  empty->addSpacing(8);
  empty->addLayout(buttons);
  faces_->addWidget(emptyFace_);

  fileFace_ = new QWidget(this);
  auto* file = new QHBoxLayout(fileFace_);
  // The leading margin of 12 and the spacer of 52 reach 64, just past the painted tile, which
  // covers 16 to 62. These numbers have to move together with those in paintEvent().
  file->setContentsMargins(12, 12, 12, 12);
  file->setSpacing(10);
  // Room for the kind tile the zone paints; a spacing item turns round with the layout.
  file->addSpacing(4 + 46 + 2);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  name_ = new download_views::OverflowTooltipText(QString(), fileFace_);
  name_->setObjectName(QStringLiteral("studio_file_name"));
  name_->setFont(theme::AppTypography::font({600, 15, 1.3, true}));
  auto* metaRow = new QHBoxLayout();
  metaRow->setSpacing(6);
  spinner_ = new controls::ProgressRing({10, 1.6, 1000, 270, 0}, fileFace_);
  meta_ = new QLabel(fileFace_);
  meta_->setObjectName(QStringLiteral("studio_file_meta"));
  // The text holds part of a file name, which QLabel could otherwise take for rich text.
  meta_->setTextFormat(Qt::PlainText);
  // Ignoring the text's width lets a long line be cut at the room left over instead of pushing the
  // zone wider.
  meta_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  meta_->setFont(theme::AppTypography::font({500, 13, 1.3, true}));
  metaRow->addWidget(spinner_);
  metaRow->addWidget(meta_, 1);
  texts->addWidget(name_);
  texts->addLayout(metaRow);
  file->addLayout(texts, 1);
  replace_ = new StudioButton(StudioButton::Kind::outlined, fileFace_);
  replace_->setObjectName(QStringLiteral("studio_replace_file"));
  replace_->setIconPainter(&paintSwapShape);
  remove_ = new StudioButton(StudioButton::Kind::icon, fileFace_);
  remove_->setObjectName(QStringLiteral("studio_remove_file"));
  remove_->setIconPainter(&paintCloseShape);
  file->addWidget(replace_);
  file->addWidget(remove_);
  faces_->addWidget(fileFace_);

  connect(choose_, &QAbstractButton::clicked, this, &FileZone::pickRequested);
  connect(replace_, &QAbstractButton::clicked, this, &FileZone::pickRequested);
  connect(fromHome_, &QAbstractButton::clicked, this, &FileZone::pickFromHomeRequested);
  connect(remove_, &QAbstractButton::clicked, this, &FileZone::clearRequested);
  retranslate();
  refresh();
}

void FileZone::set(const std::optional<QString>& filePath, qint64 fileBytes, bool dragOver, bool probing,
                   const std::optional<conversion::MediaInfo>& info) {
  // The screen sets the zone on every change of the studio's state: the frame, drawn from the drop
  // state and the file (its kind's glyph), is painted again only when one of those changes.
  const bool framed = dragOver == dragOver_ && filePath == filePath_;
  // The comparison above reads the old members, so it has to come before these assignments.
  filePath_ = filePath;
  fileBytes_ = fileBytes;
  dragOver_ = dragOver;
  probing_ = probing;
  info_ = info;
  refresh();
  // A change in size, probing or media information touches only child widgets, which repaint
  // themselves.
  if (!framed) update();
}

void FileZone::setLook(const StudioLook& look) {
  look_ = look;
  for (StudioButton* button : {choose_, fromHome_, replace_, remove_}) button->setLook(look);
  zoneSetColour(emptyTitle_, QColor::fromRgba(look.roles.text));
  zoneSetColour(emptyHint_, look.muted());
  zoneSetColour(meta_, look.muted());
  name_->setColour(QColor::fromRgba(look.roles.text));
  // The minimum height of the empty zone comes from the look's layout, so it is worked out again
  // here.
  refresh();
  update();
}

void FileZone::retranslate() {
  emptyHint_->setText(l10n::translate(QStringLiteral("studio.drop.hint")));
  choose_->setText(l10n::translate(QStringLiteral("studio.drop.chooseFile")));
  choose_->setAccessibleName(choose_->text());
  fromHome_->setText(l10n::translate(QStringLiteral("studio.fromHome")));
  fromHome_->setAccessibleName(fromHome_->text());
  replace_->setText(l10n::translate(QStringLiteral("studio.replaceFile")));
  replace_->setAccessibleName(replace_->text());
  // This button is given an icon and no text, so the tooltip also serves as its name for screen
  // readers.
  remove_->setToolTip(l10n::translate(QStringLiteral("studio.removeFile")));
  remove_->setAccessibleName(remove_->toolTip());
  refresh();
}

QString FileZone::metaText() const { return meta_->text(); }

QString FileZone::shownName() const { return name_->text(); }

// Brings the children in line with the stored state, and is called after a change of values, look
// or language. Without a file, the name and meta labels keep their former text while their face is
// hidden.
void FileZone::refresh() {
  emptyTitle_->setText(l10n::translate(dragOver_ ? QStringLiteral("studio.drop.active") : QStringLiteral("studio.drop.idle")));
  const bool hasFile = filePath_.has_value();
  emptyFace_->setVisible(!hasFile);
  fileFace_->setVisible(hasFile);
  setMinimumHeight(hasFile ? 0 : look_.layout().zoneMinHeight);
  if (hasFile) {
    name_->setText(QFileInfo(*filePath_).fileName());
    meta_->setText(download_views::plainOneLineText(fileMetaText(*filePath_, fileBytes_, info_)));
    spinner_->setVisible(probing_);
  }
}

void FileZone::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = look_.accent();
  const bool hasFile = filePath_.has_value();
  const qreal radius = look_.layout().radius;
  QColor fill;
  QColor border;
  qreal borderWidth = 1.3;
  // A drag over the zone outranks the other cases: it sets the accent border at 1.8 px whether or
  // not a file is shown.
  if (dragOver_) {
    fill = withAlpha(accent, look_.dark() ? 0.10 : 0.07);
    border = accent;
    borderWidth = 1.8;
  } else {
    // The border is stronger while the zone is empty and on a light look: its alpha runs from
    // 0.22, dark with a file, to 0.42, light without one.
    border = withAlpha(accent, look_.dark() ? (hasFile ? 0.22 : 0.30) : (hasFile ? 0.30 : 0.42));
    fill = look_.dark() ? look_.cardBackground() : (hasFile ? QColor(Qt::white) : withAlpha(accent, 0.035));
  }
  // The pen is centred on the outline, so its outer half, up to 0.9 px, needs this inset to stay
  // inside the widget.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(QPen(border, borderWidth));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  if (!hasFile) {
    const bool plain = look_.layout().plain;
    // The plain look has a smaller tile without a background. The inset of 10 below leaves the
    // glyph 16 px there and 24 px otherwise.
    const qreal side = plain ? 36 : 44;
    const QRectF tile(width() / 2.0 - side / 2, 12, side, side);
    if (!plain) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(withAlpha(accent, 0.12));
      painter.drawRoundedRect(tile, 12, 12);
    }
    controls::paintGlyph(painter, controls::AppGlyph::folder, tile.adjusted(10, 10, -10, -10), accent);
    // The code below reads *filePath_, which needs a file to be set.
    return;
  }
  // The layout mirrors the labels but not painted shapes, so the tile's side is chosen by hand: in
  // a zone 400 wide it starts at 16, or at 338 right to left.
  const QRectF tile(rtl ? width() - 16 - 46 : 16, height() / 2.0 - 23, 46, 46);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(accent, 0.12));
  painter.drawRoundedRect(tile, 12, 12);
  controls::paintGlyph(painter, fileKindGlyph(*filePath_), tile.adjusted(12, 12, -12, -12), accent);
}

void FileZone::dragEnterEvent(QDragEnterEvent* event) {
  // Left unaccepted, the drag brings no move, leave or drop events here, so the highlight is
  // switched on only for drags that carry URLs.
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  Q_EMIT dragChanged(true);
}

void FileZone::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FileZone::dragLeaveEvent(QDragLeaveEvent*) { Q_EMIT dragChanged(false); }

void FileZone::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  // Qt sends no leave event after a drop, so the highlight must be ended here. It goes before the
  // paths, so the drag state is off by the time they are handled.
  Q_EMIT dragChanged(false);
  Q_EMIT dropped(droppedPaths(event->mimeData()));
}

// ---- BatchToggle ----

BatchToggle::BatchToggle(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("studio_batch_toggle"));
  // The base class then flips the state on each click, and paintEvent() only reads isChecked().
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFont(theme::AppTypography::font({700, 13, 1.3, true}));
  setProperty("focusRingRadius", 999);
  retranslate();
}

void BatchToggle::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

void BatchToggle::retranslate() {
  setText(l10n::translate(QStringLiteral("studio.batch.label")));
  setAccessibleName(text());
  updateGeometry();
}

// The sum follows the positions in paintEvent(). For a label 100 wide it gives 182: icon from 10
// to 28, label from 34 to 134, track from 142 to 170, then 12 px of margin. Change both together.
QSize BatchToggle::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 18 + 8 + 8 + 28 + 20, 32}; }

void BatchToggle::keyPressEvent(QKeyEvent* event) {
  // QAbstractButton does not take Return and Enter as a press by default. click() toggles the
  // button and sends the same signals as the mouse.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void BatchToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = look_.accent();
  const bool on = isChecked();
  const QRectF pill = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(QPen(on ? withAlpha(accent, 0.40) : withAlpha(QColor::fromRgba(look_.roles.outline), 0.30), 1));
  painter.setBrush(on ? withAlpha(accent, 0.12) : QColor(Qt::transparent));
  painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  const QColor content = on ? accent : look_.muted();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int labelWidth = fontMetrics().horizontalAdvance(text());
  // Maps a left-to-right position to the mirrored one: at a width of 182, the icon at 10 with
  // width 18 moves to 154.
  auto place = [&](qreal x, qreal w) { return rtl ? width() - x - w : x; };
  paintStackShape(painter, QRectF(place(10, 18), height() / 2.0 - 9, 18, 18), content);
  painter.setPen(content);
  painter.drawText(QRectF(place(34, labelWidth + 1), 0, labelWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
  // The switch at 70 %: a 28 by 16 track with its knob.
  const QRectF track(place(34 + labelWidth + 8, 28), height() / 2.0 - 8, 28, 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(on ? accent : withAlpha(look_.muted(), 0.45));
  painter.drawRoundedRect(track, 8, 8);
  painter.setBrush(Qt::white);
  // The on side is the right one, or the left one in a right-to-left layout, so the knob is right
  // when exactly one of the two holds. It is 12 px across and keeps 2 px from the track's edge.
  const bool knobRight = on != rtl;
  painter.drawEllipse(QRectF(knobRight ? track.right() - 14 : track.left() + 2, track.top() + 2, 12, 12));
}

// ---- BatchList ----

void BatchPathsModel::setPaths(const QStringList& paths) {
  // The list also calls this when only the running state has changed; a reset then would lose the
  // current row and the scroll position for nothing.
  if (paths == paths_) return;
  // Appends are the common change: insert the new rows rather than resetting the view.
  if (paths.size() > paths_.size() && paths.mid(0, paths_.size()) == paths_) {
    // Both row numbers are inclusive: going from 3 paths to 5 inserts rows 3 to 4.
    beginInsertRows({}, static_cast<int>(paths_.size()), static_cast<int>(paths.size() - 1));
    paths_ = paths;
    endInsertRows();
    return;
  }
  // Removals, reorderings and replacements end up here. The reset clears the view's current row,
  // so after a removal a row must be made current again before Delete works.
  beginResetModel();
  paths_ = paths;
  endResetModel();
}

int BatchPathsModel::rowCount(const QModelIndex& parent) const {
  // The model is flat: only the invisible root has rows, and a row has no children.
  return parent.isValid() ? 0 : static_cast<int>(paths_.size());
}

QVariant BatchPathsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= paths_.size()) return {};
  const QString& path = paths_[index.row()];
  switch (role) {
    // The delegate reads the full path from this role and cuts it down itself. The numbered text
    // below, such as "1. clip.mp4", is what assistive tools get for the row.
    case Qt::UserRole: return path;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return QString::number(index.row() + 1) + QStringLiteral(". ") + download_views::plainOneLineText(QFileInfo(path).fileName());
    default: return {};
  }
}

BatchList::BatchList(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_batch_list"));
  setAcceptDrops(true);
  navigation::markOwnDropZone(*this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);
  model_ = new BatchPathsModel(this);
  view_ = new QListView(this);
  view_->setObjectName(QStringLiteral("studio_batch_rows"));
  view_->setModel(model_);
  // setItemDelegate() does not take ownership, so the view is given as parent. The addresses stay
  // valid because look_ and running_ are members that are assigned in place.
  view_->setItemDelegate(new BatchRowDelegate(&look_, &running_, view_));
  // Lets the view measure one row for them all, which holds because the delegate's sizeHint() is
  // constant.
  view_->setUniformItemSizes(true);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setMouseTracking(true);
  // With drops refused by the view and its viewport, a drag over the rows goes up to this widget,
  // which handles it.
  view_->setAcceptDrops(false);
  view_->viewport()->setAcceptDrops(false);
  // The view paints no background of its own, so the panel decoration drawn in paintEvent() shows
  // behind the rows.
  view_->setAttribute(Qt::WA_TranslucentBackground);
  view_->viewport()->setAutoFillBackground(false);
  // Two filters are needed: key presses reach the view, which holds the focus, while mouse and
  // tooltip events reach its viewport.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  empty_ = new QLabel(this);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setContentsMargins(0, 18, 0, 18);
  column->addWidget(view_);
  column->addWidget(empty_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  add_ = new StudioButton(StudioButton::Kind::outlined, this);
  add_->setObjectName(QStringLiteral("studio_batch_add"));
  add_->setIconPainter(&paintPlusShape);
  fromHome_ = new StudioButton(StudioButton::Kind::text, this);
  fromHome_->setObjectName(QStringLiteral("studio_batch_from_home"));
  fromHome_->setIconPainter([](QPainter& p, const QRectF& box, const QColor& colour) {
    controls::paintGlyph(p, controls::AppGlyph::downloadTray, box, colour);
  });
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("studio_batch_count"));
  buttons->addWidget(add_);
  buttons->addWidget(fromHome_);
  buttons->addWidget(count_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  connect(add_, &QAbstractButton::clicked, this, &BatchList::addFilesRequested);
  connect(fromHome_, &QAbstractButton::clicked, this, &BatchList::addFromHomeRequested);
  retranslate();
}

void BatchList::set(const QStringList& paths, bool running) {
  running_ = running;
  // True for any change in number, a smaller one too. It must be taken before paths_ is
  // overwritten.
  const bool grew = paths.size() != paths_.size();
  paths_ = paths;
  model_->setPaths(paths);
  if (grew) {
    // Up to six rows show; more scroll.
    const int rows = static_cast<int>(std::min<qsizetype>(paths.size(), 6));
    // Three files give 3 * 40 + 2 = 122 px; six or more stay at 242.
    view_->setFixedHeight(rows * kBatchRowHeight + 2);
  }
  view_->setVisible(!paths.isEmpty());
  empty_->setVisible(paths.isEmpty());
  add_->setEnabled(!running);
  fromHome_->setEnabled(!running);
  // The label of the add button and the file count depend on the number of paths, so they are
  // written again with each set().
  retranslate();
  // A change of running_ sends no model signal, so the crosses would keep their old opacity
  // without this repaint.
  view_->viewport()->update();
}

void BatchList::setLook(const StudioLook& look) {
  look_ = look;
  add_->setLook(look);
  fromHome_->setLook(look);
  zoneSetColour(empty_, look.muted());
  zoneSetColour(count_, look.muted());
  update();
}

QString BatchList::countText() const { return count_->text(); }

void BatchList::retranslate() {
  empty_->setText(l10n::translate(QStringLiteral("studio.batch.empty")));
  add_->setText(l10n::translate(paths_.isEmpty() ? QStringLiteral("studio.chooseFiles") : QStringLiteral("studio.addMore")));
  add_->setAccessibleName(add_->text());
  fromHome_->setText(l10n::translate(QStringLiteral("studio.fromHome")));
  fromHome_->setAccessibleName(fromHome_->text());
  const qint64 n = paths_.size();
  // The number goes in twice: as the value that picks the plural form, and as the text put in its
  // place. With no files the label is emptied and hidden.
  count_->setText(n > 0 ? l10n::cldrPlural(QStringLiteral("studio.batch.fileCount"), n,
                                           {{QStringLiteral("count"), QString::number(n)}})
                        : QString());
  count_->setVisible(n > 0);
  view_->setAccessibleName(l10n::translate(QStringLiteral("studio.step.files")));
  add_->updateGeometry();
}

void BatchList::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintPanelDecoration(painter, QRectF(rect()), look_);
}

void BatchList::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void BatchList::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Only reports the paths. The rows appear once the owner passes the longer list to set().
void BatchList::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  Q_EMIT pathsDropped(droppedPaths(event->mimeData()));
}

// Gives the painted rows their behaviour: removal by key, removal by a click on the cross, and the
// tooltip of the cross. Returning true keeps an event from the view; the rest goes on to it as
// usual.
bool BatchList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex current = view_->currentIndex();
    if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && current.isValid()) {
      if (!running_) Q_EMIT removeRequested(current.row());
      // The key is consumed during a run as well, though no removal is asked for then.
      return true;
    }
  }
  if (watched == view_->viewport()) {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QModelIndex index = view_->indexAt(mouse->position().toPoint());
      // The event's position and visualRect() are both in viewport coordinates, so they compare
      // directly, however far the list is scrolled.
      if (index.isValid() && removeBoxOf(view_->visualRect(index), layoutDirection()).contains(mouse->position().toPoint())) {
        if (!running_) Q_EMIT removeRequested(index.row());
        return true;
      }
    }
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex index = view_->indexAt(help->pos());
      if (index.isValid() && removeBoxOf(view_->visualRect(index), layoutDirection()).contains(help->pos()))
        QToolTip::showText(help->globalPos(), l10n::translate(QStringLiteral("common.delete")), view_);
      else
        QToolTip::hideText();
      // Each tooltip event of the viewport ends here, so the view shows none of its own; away from
      // a cross, a tooltip still showing is hidden.
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace app::studio
