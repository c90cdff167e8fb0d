/*
 * Shows an ordered list of files to join, one row per path, and turns clicks, keys and drops into
 * signals. The panel holds a copy of the last values it was given and redraws from that copy; no
 * handler edits the list or the settings itself. Data comes in through the panel's set(), which
 * renders and pushes each path into a row, and requests go out as signals carrying a row index,
 * the dropped paths or a length in seconds. A change therefore shows only after the owner calls
 * set() again. The busy flag in those values disables the adding and row buttons and also guards
 * the key and drop handlers.
 */
#include "features/studio/ui/studio_merge_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/navigation/own_drop_zone.h"

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <cmath>

namespace app::studio {

namespace {

// A chevron pointing up or down.
void paintChevron(QPainter& painter, const QRectF& box, const QColor& colour, bool up) {
  // The insets are fractions of the box, so the chevron scales with its button: a 20 by 20 box
  // loses 5 at each side and 6.4 at top and bottom, leaving a shape 10 wide and 7.2 high.
  const QRectF r = box.adjusted(box.width() * 0.25, box.height() * 0.32, -box.width() * 0.25, -box.height() * 0.32);
  QPainterPath path;
  path.moveTo(r.left(), up ? r.bottom() : r.top());
  path.lineTo(r.center().x(), up ? r.top() : r.bottom());
  path.lineTo(r.right(), up ? r.bottom() : r.top());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

// The slider runs in tenths of a second.
constexpr int kTransitionMinTenths = 3;
// With the minimum this gives 0.3 to 2.0 seconds. QSlider holds whole numbers only, so lengths are
// multiplied by ten on the way in and divided by ten on the way out.
constexpr int kTransitionMaxTenths = 20;

// Yields an empty list for null data, for data without URLs and for URLs that are all remote, so
// callers need one isEmpty() test. In a mixed drop the remote URLs are skipped and the local paths
// keep their order.
QStringList localFiles(const QMimeData* mime) {
  QStringList paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

}  // namespace

// ---- one row ----

MergeRow::MergeRow(int index, QWidget* parent) : QWidget(parent), index_(index) {
  // index_ is never changed after construction. It stays right because the panel adds and deletes
  // rows only at the end of its list, so a row stands for a position and not for a particular
  // file.
  setObjectName(QStringLiteral("studio_merge_row"));
  setFocusPolicy(Qt::StrongFocus);
  // As tall as its buttons need however long the list: the studio's column scrolls instead.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 6, 6, 6);
  row->setSpacing(8);
  kind_ = new QLabel(this);
  kind_->setFixedSize(20, 20);
  number_ = new QLabel(this);
  name_ = new QLabel(this);
  // Plain text keeps a file name that contains markup characters from being rendered as rich text.
  name_->setTextFormat(Qt::PlainText);
  // Ignored drops the label's width hint, so a long name cannot widen the row or the panel; the
  // stretch factor below gives it whatever width the other widgets leave.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  up_ = new MiniButton(this);
  down_ = new MiniButton(this);
  remove_ = new MiniButton(this);
  up_->setObjectName(QStringLiteral("studio_merge_up"));
  down_->setObjectName(QStringLiteral("studio_merge_down"));
  remove_->setObjectName(QStringLiteral("studio_merge_remove"));
  up_->setIconPainter([](QPainter& p, const QRectF& box, const QColor& c) { paintChevron(p, box, c, true); });
  down_->setIconPainter([](QPainter& p, const QRectF& box, const QColor& c) { paintChevron(p, box, c, false); });
  remove_->setIconPainter(paintCloseShape);
  connect(up_, &QAbstractButton::clicked, this, [this] { Q_EMIT moveUp(index_); });
  connect(down_, &QAbstractButton::clicked, this, [this] { Q_EMIT moveDown(index_); });
  connect(remove_, &QAbstractButton::clicked, this, [this] { Q_EMIT remove(index_); });
  row->addWidget(kind_);
  row->addWidget(number_);
  row->addWidget(name_, 1);
  row->addWidget(up_);
  row->addWidget(down_);
  row->addWidget(remove_);
}

// Rewrites all that depends on the path or its place, since the same row may show another file
// after a reorder. The only file in a list is both first and last, so both of its move buttons are
// disabled.
void MergeRow::set(const QString& path, bool audio, bool first, bool last, bool busy) {
  audio_ = audio;
  busy_ = busy;
  number_->setText(QString::number(index_ + 1));
  name_->setText(QFileInfo(path).fileName());
  // A Latin file name still starts at the row's leading edge, beside its number.
  name_->setAlignment((layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter);
  // The label shows the file name alone, so the full path here tells apart two files of the same
  // name from different folders.
  name_->setToolTip(path);
  up_->setEnabled(!busy && !first);
  down_->setEnabled(!busy && !last);
  remove_->setEnabled(!busy);
  up_->setToolTip(l10n::translate(QStringLiteral("studio.merge.moveUp")));
  down_->setToolTip(l10n::translate(QStringLiteral("studio.merge.moveDown")));
  remove_->setToolTip(l10n::translate(QStringLiteral("studio.merge.remove")));
  up_->setAccessibleName(up_->toolTip());
  down_->setAccessibleName(down_->toolTip());
  remove_->setAccessibleName(remove_->toolTip());
  setAccessibleName(name_->text());
  paintKind();
  update();
}

void MergeRow::paintKind() {
  kind_->setPixmap(controls::glyphPixmap(audio_ ? controls::AppGlyph::musicNote : controls::AppGlyph::film, look_.accent(), 20,
                                         devicePixelRatioF()));
}

QString MergeRow::shownName() const { return name_->text(); }

void MergeRow::setLook(const StudioLook& look) {
  look_ = look;
  for (MiniButton* button : {up_, down_, remove_}) button->setLook(look);
  QPalette palette = name_->palette();
  palette.setColor(QPalette::WindowText, look.roles.text);
  name_->setPalette(palette);
  palette.setColor(QPalette::WindowText, look.muted());
  number_->setPalette(palette);
  paintKind();
  update();
}

// The keys follow the same limits as the buttons: Alt+Up on the first row finds up_ disabled and
// falls through to the base class, as does any key while busy. Handled keys are accepted so that
// they do not travel on to the parent widget.
void MergeRow::keyPressEvent(QKeyEvent* event) {
  if (!busy_ && event->modifiers() & Qt::AltModifier && event->key() == Qt::Key_Up && up_->isEnabled()) {
    Q_EMIT moveUp(index_);
  } else if (!busy_ && event->modifiers() & Qt::AltModifier && event->key() == Qt::Key_Down && down_->isEnabled()) {
    Q_EMIT moveDown(index_);
  } else if (!busy_ && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
    Q_EMIT remove(index_);
  } else {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
}

void MergeRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres a one-pixel pen on the pixel grid and keeps the border inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(hasFocus() ? look_.accent() : withAlpha(look_.roles.outline, 0.5), hasFocus() ? 2 : 1));
  painter.setBrush(withAlpha(look_.roles.text, 0.03));
  painter.drawRoundedRect(box, 10, 10);
}

// ---- the panel ----

MergePanel::MergePanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_merge_panel"));
  setAcceptDrops(true);
  navigation::markOwnDropZone(*this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  empty_ = makeCaptionText(this);
  empty_->setObjectName(QStringLiteral("studio_merge_empty"));
  rowsBox_ = new QVBoxLayout();
  rowsBox_->setSpacing(6);
  auto* adders = new QHBoxLayout();
  adders->setSpacing(10);
  add_ = new StudioButton(StudioButton::Kind::outlined, this);
  add_->setObjectName(QStringLiteral("studio_merge_add"));
  add_->setIconPainter(paintPlusShape);
  fromHome_ = new StudioButton(StudioButton::Kind::outlined, this);
  fromHome_->setObjectName(QStringLiteral("studio_merge_from_home"));
  connect(add_, &QAbstractButton::clicked, this, [this] {
    if (!values_.busy) Q_EMIT addFilesRequested();
  });
  connect(fromHome_, &QAbstractButton::clicked, this, [this] {
    if (!values_.busy) Q_EMIT addFromDownloadsRequested();
  });
  adders->addWidget(add_);
  adders->addWidget(fromHome_);
  adders->addStretch(1);
  crossfade_ = new ToggleRow(this);
  crossfade_->setObjectName(QStringLiteral("studio_merge_crossfade"));
  connect(crossfade_, &ToggleRow::changed, this, &MergePanel::crossfadeChosen);
  // The caption and the slider share one parent widget, so a single setVisible() shows or hides
  // both.
  transitionBlock_ = new QWidget(this);
  auto* transition = new QVBoxLayout(transitionBlock_);
  transition->setContentsMargins(0, 0, 0, 0);
  transitionLabel_ = makeCaptionText(transitionBlock_);
  transition_ = new QSlider(Qt::Horizontal, transitionBlock_);
  transition_->setObjectName(QStringLiteral("studio_merge_transition"));
  transition_->setRange(kTransitionMinTenths, kTransitionMaxTenths);
  // Reports only a value that differs from the stored one. With 0.7 stored, position 7 is silent
  // and position 12 emits 1.2. Rounding is needed because a decimal length times ten may not be an
  // exact whole number.
  connect(transition_, &QSlider::valueChanged, this, [this](int tenths) {
    if (std::lround(values_.transitionSec * 10) != tenths) Q_EMIT transitionChosen(tenths / 10.0);
  });
  transition->addWidget(transitionLabel_);
  transition->addWidget(transition_);
  hint_ = makeCaptionText(this);
  hint_->setObjectName(QStringLiteral("studio_merge_hint"));
  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    if (process_->pressable()) Q_EMIT processRequested();
  });
  column->addWidget(empty_);
  column->addLayout(rowsBox_);
  column->addLayout(adders);
  column->addWidget(crossfade_);
  column->addWidget(transitionBlock_);
  column->addWidget(hint_);
  column->addWidget(process_);
  // The default values have no paths, so this first render supplies the texts and the empty state
  // before any set() call.
  render();
}

void MergePanel::set(const MergePanelValues& values) {
  values_ = values;
  render();
}

// Matches the number of rows to the number of paths by working at the tail, then refills every
// row. Going from three paths to two deletes the row with index 2, whichever file was removed, and
// the remaining rows take the new paths; this is what keeps each index_ equal to its place in
// rows_.
void MergePanel::syncRows() {
  while (rows_.size() > values_.paths.size()) delete rows_.takeLast();
  while (rows_.size() < values_.paths.size()) {
    auto* row = new MergeRow(static_cast<int>(rows_.size()), this);
    // setLook() on the panel reaches only the rows that exist at that time, so a row made later
    // must be given the current look here.
    row->setLook(look_);
    // Signals are joined directly to signals, so the row's index passes through the panel
    // unchanged.
    connect(row, &MergeRow::moveUp, this, &MergePanel::moveUpRequested);
    connect(row, &MergeRow::moveDown, this, &MergePanel::moveDownRequested);
    connect(row, &MergeRow::remove, this, &MergePanel::removeRequested);
    rowsBox_->addWidget(row);
    rows_.append(row);
  }
  const qsizetype count = values_.paths.size();
  for (qsizetype i = 0; i < count; ++i) rows_[i]->set(values_.paths[i], values_.audio, i == 0, i == count - 1, values_.busy);
}

void MergePanel::render() {
  syncRows();
  const qsizetype count = values_.paths.size();
  empty_->setText(l10n::translate(QStringLiteral("studio.merge.empty")));
  empty_->setVisible(count == 0);
  add_->setText(l10n::translate(QStringLiteral("studio.merge.addFiles")));
  fromHome_->setText(l10n::translate(QStringLiteral("studio.fromHome")));
  add_->setEnabled(!values_.busy);
  fromHome_->setEnabled(!values_.busy);
  // Sound files are joined end to end: the cross-fade is a picture transition.
  crossfade_->setVisible(!values_.audio);
  crossfade_->setTexts(l10n::translate(QStringLiteral("studio.merge.crossfade")),
                       l10n::translate(QStringLiteral("studio.merge.crossfadeHint")));
  crossfade_->setValue(values_.crossfade);
  // The length matters only when a cross-fade will happen, so it is hidden for sound files even if
  // the switch value is still on.
  transitionBlock_->setVisible(!values_.audio && values_.crossfade);
  transitionLabel_->setText(l10n::translate(QStringLiteral("studio.merge.transition"),
                                            {{QStringLiteral("seconds"), QString::number(values_.transitionSec, 'f', 1)}}));
  {
    // Without the blocker, setting the slider could report back as if the user had moved it. A
    // stored 2.5 seconds becomes 25, the slider clamps it to 20, and the handler would see a
    // difference and emit 2.0.
    const QSignalBlocker quiet(transition_);
    transition_->setValue(static_cast<int>(std::lround(values_.transitionSec * 10)));
  }
  hint_->setText(l10n::translate(QStringLiteral("studio.merge.needMore")));
  // A join needs two files. With none, this hint and the empty text both show; with one, only the
  // hint; from two on, neither, and the process button is told it may run.
  hint_->setVisible(count < 2);
  process_->set(count >= 2,
                l10n::plural(QStringLiteral("studio.merge.action"), count, {{QStringLiteral("count"), QString::number(count)}}),
                values_.busy);
  update();
}

void MergePanel::setLook(const StudioLook& look) {
  look_ = look;
  for (QLabel* label : {empty_, transitionLabel_, hint_}) setCaptionLook(label, look);
  add_->setLook(look);
  fromHome_->setLook(look);
  crossfade_->setLook(look);
  process_->setLook(look);
  for (MergeRow* row : rows_) row->setLook(look);
  update();
}

// Rendering again from the stored values fetches every text anew, including the rows' tool tips
// and accessible names, which syncRows() sets again.
void MergePanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) render();
}

// Leaving without accepting refuses the drag, so the drop outline is not shown for remote links,
// plain text or a busy panel.
void MergePanel::dragEnterEvent(QDragEnterEvent* event) {
  if (values_.busy || localFiles(event->mimeData()).isEmpty()) return;
  event->acceptProposedAction();
  dragOver_ = true;
  update();
}

void MergePanel::dragLeaveEvent(QDragLeaveEvent*) {
  dragOver_ = false;
  update();
}

// The outline is cleared before any check, because a drop is not followed by a leave event and an
// early return would otherwise leave it drawn. Busy is tested again since it may have changed
// after the drag entered.
void MergePanel::dropEvent(QDropEvent* event) {
  dragOver_ = false;
  update();
  const QStringList paths = localFiles(event->mimeData());
  if (values_.busy || paths.isEmpty()) return;
  event->acceptProposedAction();
  Q_EMIT filesDropped(paths);
}

void MergePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  paintPanelDecoration(painter, box, look_);
  // Drawn after the panel decoration so that the dashed outline and its faint tint lie on top of
  // it.
  if (dragOver_) {
    painter.setPen(QPen(look_.accent(), 2, Qt::DashLine));
    painter.setBrush(withAlpha(look_.accent(), 0.06));
    painter.drawRoundedRect(box.adjusted(3, 3, -3, -3), 14, 14);
  }
}

}  // namespace app::studio
