/*
 * Builds the subtitle editing panel and keeps it in step with the state held by
 * StudioSubtitleTool. User actions travel from buttons, list and text field into tool methods; the
 * tool's changed signal then leads to rebuild(), which picks one page of a stack and writes the
 * current state into its widgets. The cue list is a thin model and delegate that read the tool's
 * lines in place, so the model has to be refreshed after those lines change. Buttons are found
 * again through string keys in buttons_, which the constructor and rebuildTrackRows() fill. The
 * add-track flow is a coroutine that can outlive the panel and rechecks its pointers after
 * waiting.
 */
#include "features/studio/ui/studio_subtitle_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/domain/studio_formatters.h"
#include "core/utils/detached_task.h"
#include "features/studio/domain/studio_subtitle_tool.h"
#include "features/studio/ui/studio_add_track_dialog.h"
#include "features/studio/ui/studio_lang_pick_dialog.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>

namespace app::studio {

using conversion::SubtitleLine;

namespace {

// Shared by the delegate's size hint and the scroll arithmetic in refreshEditor(). The list's
// fixed height of 204 is six of these rows, so a change here calls for a look at that number too.
constexpr int kLineRowHeight = 34;

QString textOf(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// The number goes in twice: n selects the plural form, and the named argument "count" supplies the
// digits shown in the text.
QString countText(const char* key, qint64 n) {
  return l10n::cldrPlural(QString::fromLatin1(key), n, {{QStringLiteral("count"), QString::number(n)}});
}

// One decimal in seconds: a line from 1500 to 4200 gives "2.7s". A line that ends before it starts
// yields a negative figure, which the delegate paints in the error colour.
QString durationText(const SubtitleLine& line) {
  return QString::number(static_cast<double>(line.endMs - line.startMs) / 1000.0, 'f', 1) + QLatin1Char('s');
}

// A track's second line: where its cues come from and how many there are.
QString trackDetail(const SubTrackData& track) {
  // The order of the tests matters. A track without a sourceIndex counts as new whatever its other
  // flags say, and a source track that is not loaded gets a text without a number, because its
  // list cannot give a meaningful count yet.
  const qint64 n = track.lines.size();
  if (!track.sourceIndex) return countText("studio.subtitles.detailNew", n);
  if (!track.loaded) return textOf("studio.subtitles.detailFromVideo");
  if (track.edited) return countText("studio.subtitles.detailEdited", n);
  return countText("studio.subtitles.lineCount", n);
}

// Paints one cue as a row of four cells: number, timing, duration and text. It keeps plain
// pointers to the panel's look, the model and the tool, and reads them afresh on each paint, so a
// new look or selection shows up after a repaint without replacing the delegate. Those objects
// must stay alive while the view can paint.
class LineDelegate final : public QStyledItemDelegate {
 public:
  LineDelegate(const StudioLook* look, const SubLineModel* model, const StudioSubtitleTool* tool, QObject* parent)
      : QStyledItemDelegate(parent), look_(look), model_(model), tool_(tool) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kLineRowHeight}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The model hands out the address of the line itself, not a copy. It holds good during this
    // paint but must not be stored, since a change to the track's list can move or remove the
    // line.
    const auto* line = static_cast<const SubtitleLine*>(index.data(Qt::UserRole).value<const void*>());
    if (!line) return;
    painter->save();
    const int row = index.row();
    const bool selected = row == tool_->state().tracks.selectedLine;
    const bool active = row == model_->activeRow();
    const QRect box = option.rect;
    // Selection wins over the playhead: a row that is both gets the stronger 0.14 tint, while a
    // row that is merely active gets 0.06.
    if (selected || active) painter->fillRect(box, withAlpha(look_->accent(), selected ? 0.14 : 0.06));
    if (option.state & QStyle::State_HasFocus) {
      painter->setPen(QPen(QColor::fromRgba(look_->roles.focus), 2));
      painter->drawRect(QRectF(box).adjusted(1, 1, -1, -1));
    }
    const bool rtl = option.direction == Qt::RightToLeft;
    int x = 0;
    // Hands out cells from the leading edge, moving x along with each call, so the calls must stay
    // in visual order. Widths 24, 164 and 52 put the text at x = 240; a width of 0 takes what is
    // left, less a margin of 6. In right-to-left rows the cell is mirrored inside the box: in a
    // row 600 wide starting at 0, the text cell 240..593 becomes 6..359.
    const auto cell = [&](int width) {
      const QRect r = width > 0 ? QRect(box.left() + x, box.top(), width, box.height())
                                : QRect(box.left() + x, box.top(), box.width() - x - 6, box.height());
      x += width;
      return rtl ? QRect(box.left() + box.right() - r.right(), r.top(), r.width(), r.height()) : r;
    };
    const QColor muted = look_->muted();
    const QRect number = cell(24);
    if (active) painter->fillRect(QRect(number.left() + 2, number.center().y() - 6, 3, 12), QColor::fromRgba(look_->roles.accent));
    QFont bold = theme::AppTypography::font({700, 12, 1.3, true});
    painter->setFont(bold);
    painter->setPen(selected ? look_->accent() : muted);
    painter->drawText(number, Qt::AlignCenter, QString::number(row + 1));
    QFont figures = theme::AppTypography::font({400, 12, 1.3, true});
    painter->setFont(figures);
    painter->setPen(muted);
    const QRect timing = cell(164);
    const QString clock = subClock(line->startMs) + QStringLiteral(" > ") + subClock(line->endMs);
    // Scaled down to fit on one line.
    const qreal width = QFontMetricsF(figures).horizontalAdvance(clock);
    // The 4 matches the insets of 2 on either side in the drawText call below. With 160 available
    // and a clock text 200 wide, the font shrinks to 0.8 of its size.
    if (width > timing.width() - 4) {
      QFont smaller = figures;
      smaller.setPointSizeF(figures.pointSizeF() * (timing.width() - 4) / width);
      painter->setFont(smaller);
    }
    painter->drawText(timing.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeading, clock);
    // Puts back the full-size font, since the timing cell may have left the smaller one on the
    // painter.
    painter->setFont(figures);
    // Zero length counts as an error as well as negative length, the same rule by which
    // refreshEditor() shows the bad timing notice.
    painter->setPen(line->endMs - line->startMs > 0 ? muted : QColor::fromRgba(look_->roles.error));
    painter->drawText(cell(52), Qt::AlignVCenter | Qt::AlignLeading, durationText(*line));
    const QRect text = cell(0);
    const bool blank = line->text.trimmed().isEmpty();
    QString shown = blank ? l10n::translate(QStringLiteral("studio.subtitles.emptyCaption")) : line->text;
    // A caption may hold several lines but the row has room for one, so line breaks turn into
    // spaces before the text is elided.
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter->setFont(theme::AppTypography::font({400, 13, 1.3, false}));
    painter->setPen(blank ? muted : QColor::fromRgba(look_->roles.text));
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeading,
                      painter->fontMetrics().elidedText(shown, Qt::ElideRight, text.width()));
    painter->restore();
  }

 private:
  const StudioLook* look_;
  const SubLineModel* model_;
  const StudioSubtitleTool* tool_;
};

// The object name doubles as a style hook: setLook() finds these labels by it and colours them. A
// label made later stays uncoloured until setLook() runs again, which is why rebuildTrackRows()
// calls it after creating cards.
QLabel* mutedLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("studioMuted"));
  return label;
}

}  // namespace

int subActiveAt(const QList<SubtitleLine>& lines, qint64 ms) {
  for (int i = 0; i < lines.size(); ++i)
    if (lines[i].startMs <= ms && ms <= lines[i].endMs) return i;
  return -1;
}

// Differs from subActiveAt() in passing over blank lines, so an empty cue does not hide an
// overlapping one with text. With a blank line at 0..2000 and "Hi" at 1000..3000, position 1500
// gives 1 here and 0 there.
int subOverlayLine(const QList<SubtitleLine>& lines, qint64 ms) {
  for (int i = 0; i < lines.size(); ++i)
    if (lines[i].startMs <= ms && ms <= lines[i].endMs && !lines[i].text.trimmed().isEmpty()) return i;
  return -1;
}

// One fifteenth of the height, rounded down and held within 11..30: a height of 300 gives 20, 90
// gives 11 rather than 6, and 900 gives 30 rather than 60.
int subOverlayFontSize(int areaHeight) { return std::clamp(areaHeight / 15, 11, 30); }

// The model stores no cues, just a row count and the active row. The tool owns the lines, and
// lines() looks them up on each call.
SubLineModel::SubLineModel(const StudioSubtitleTool* tool, QObject* parent) : QAbstractListModel(parent), tool_(tool) {}

// Null means that no valid track is open, and callers have to check for it. The pointer leads into
// the tool's state, so fetch it again after a change instead of keeping it.
const QList<SubtitleLine>* SubLineModel::lines() const {
  const SubtitleToolState& state = tool_->state().tracks;
  return state.validTrack(state.openTrack) ? &state.tracks[state.openTrack].lines : nullptr;
}

// Reports the count from the last refresh(), not the live list size, because a view must not see
// the number of rows change without a reset signal. A valid parent has no children, as this is a
// flat list.
int SubLineModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant SubLineModel::data(const QModelIndex& index, int role) const {
  const QList<SubtitleLine>* all = lines();
  // Checked against the live list rather than rows_: if the track has lost lines before refresh()
  // runs, a view may still ask for a row that is gone, and it then gets an empty value.
  if (!all || !index.isValid() || index.row() >= all->size()) return {};
  const SubtitleLine& line = (*all)[index.row()];
  if (role == Qt::UserRole) return QVariant::fromValue(static_cast<const void*>(&line));
  // The last three values go into one arg() call on purpose. They are substituted in a single
  // pass, so a "%1" typed into a caption is shown as it stands instead of being taken for a
  // placeholder.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
    return QStringLiteral("%1  %2 > %3  %4").arg(index.row() + 1).arg(subClock(line.startMs), subClock(line.endMs), line.text);
  return {};
}

// Brings the cached values in line with the tool after any change to its lines or open track.
// active_ is set before a signal goes out, so a repaint caused by that signal already marks the
// right row.
void SubLineModel::refresh() {
  const QList<SubtitleLine>* all = lines();
  const int rows = all ? static_cast<int>(all->size()) : 0;
  active_ = all ? subActiveAt(*all, tool_->state().tracks.playheadMs) : -1;
  // A new row count needs a full reset, with rows_ changed between begin and end. With the same
  // count, dataChanged is enough even if another track was opened, since the contents are read
  // live, and it leaves the view's current index alone.
  if (rows != rows_) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
  } else if (rows_ > 0) {
    Q_EMIT dataChanged(index(0), index(rows_ - 1));
  }
}

// Called for playhead moves, which can be frequent, so it does nothing until the position crosses
// into another line. After that it repaints just the row left and the row entered.
void SubLineModel::setPlayhead(qint64 ms) {
  const QList<SubtitleLine>* all = lines();
  const int active = all ? subActiveAt(*all, ms) : -1;
  if (active == active_) return;
  const int old = active_;
  active_ = active;
  for (int row : {old, active})
    if (row >= 0 && row < rows_) Q_EMIT dataChanged(index(row), index(row));
}

// Common setup for the panel's buttons. Without a parent the button starts as a child of the
// panel, and the layout it joins moves it to the right page. The panel is the connection's
// context, so handlers that capture it are disconnected when it is destroyed.
StudioButton* SubtitlePanel::makeButton(StudioButton::Kind kind, const QString& name, std::function<void()> onTap,
                                        QWidget* parent) {
  auto* button = new StudioButton(kind, parent ? parent : this);
  button->setObjectName(name);
  button->setLook(look_);
  connect(button, &QAbstractButton::clicked, this, std::move(onTap));
  return button;
}

SubtitlePanel::SubtitlePanel(StudioSubtitleTool* tool, const StudioLook& look, QWidget* parent)
    : QFrame(parent), tool_(tool), look_(look) {
  setObjectName(QStringLiteral("subtitlePanel"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(0);
  // The slot has a bottom margin of 16 and stays hidden until setStage() supplies a widget; shown
  // empty, it would leave a gap above the sections.
  stageSlot_ = new QWidget(this);
  auto* stageLayout = new QVBoxLayout(stageSlot_);
  stageLayout->setContentsMargins(0, 0, 0, 16);
  stageSlot_->hide();
  column_->addWidget(stageSlot_);
  // The order in which pages are added is binding: rebuild() and section() cast between Section
  // and the stack's index, so each page must sit at the position of its Section value.
  sections_ = new QStackedWidget(this);
  column_->addWidget(sections_);

  // The transcription card, at the top of its section.
  auto* progressBox = new QWidget(sections_);
  auto* progressColumn = new QVBoxLayout(progressBox);
  progressColumn->setContentsMargins(0, 0, 0, 0);
  progress_ = new TranscribeProgress(look_, progressBox);
  connect(progress_, &TranscribeProgress::stopRequested, this, [this] {
    if (tool_) tool_->cancelTranscribe();
  });
  progressColumn->addWidget(progress_);
  progressColumn->addStretch(1);
  sections_->addWidget(progressBox);

  // The reading row.
  auto* readingBox = new QWidget(sections_);
  auto* readingRow = new QHBoxLayout(readingBox);
  readingRow->setSpacing(10);
  // The row stands right under the preview, not in the middle of the section's height.
  readingRow->setAlignment(Qt::AlignTop);
  controls::ProgressRing::Look ring;
  ring.extent = 16;
  ring.stroke = 2.0;
  readingSpinner_ = new controls::ProgressRing(ring, readingBox);
  readingRow->addWidget(readingSpinner_);
  reading_ = mutedLabel(readingBox);
  readingRow->addWidget(reading_);
  readingRow->addStretch();
  sections_->addWidget(readingBox);

  // The cue editor.
  auto* editor = new QWidget(sections_);
  auto* editorColumn = new QVBoxLayout(editor);
  editorColumn->setContentsMargins(0, 0, 0, 0);
  auto* editorHeader = new QHBoxLayout;
  auto* back = makeButton(StudioButton::Kind::text, QStringLiteral("back"), [this] {
    if (tool_) tool_->closeTrack();
  });
  buttons_.insert(QStringLiteral("editor/back"), back);
  editing_ = new QLabel(editor);
  editorHeader->addWidget(back);
  editorHeader->addStretch();
  editorHeader->addWidget(editing_);
  editorColumn->addLayout(editorHeader);
  auto* tools = new QHBoxLayout;
  auto* addLine = makeButton(StudioButton::Kind::outlined, QStringLiteral("addLine"), [this] {
    if (tool_) tool_->addLine();
  });
  addLine->setIconPainter(paintPlusShape);
  auto* clearText = makeButton(StudioButton::Kind::outlined, QStringLiteral("clearText"), [this] {
    if (tool_) tool_->clearOpenTrackText();
  });
  buttons_.insert(QStringLiteral("editor/addLine"), addLine);
  buttons_.insert(QStringLiteral("editor/clearText"), clearText);
  lineCount_ = mutedLabel(editor);
  tools->addWidget(addLine);
  tools->addWidget(clearText);
  tools->addStretch();
  tools->addWidget(lineCount_);
  editorColumn->addLayout(tools);
  lineModel_ = new SubLineModel(tool_, this);
  lineView_ = new QListView(editor);
  lineView_->setObjectName(QStringLiteral("subLines"));
  lineView_->setModel(lineModel_);
  // Lets the view measure one row and use that size for the rest, which holds because the delegate
  // returns a fixed height. Rows of varying height would need this turned off.
  lineView_->setUniformItemSizes(true);
  lineView_->setItemDelegate(new LineDelegate(&look_, lineModel_, tool_, lineView_));
  lineView_->setFixedHeight(204);
  // Both signals are connected because Enter reports activated and the mouse reports clicked. On
  // platforms where one click also activates, selectLine() is called twice with the same row.
  connect(lineView_, &QListView::activated, this, [this](const QModelIndex& index) {
    if (tool_) tool_->selectLine(index.row());
  });
  connect(lineView_, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (tool_) tool_->selectLine(index.row());
  });
  editorColumn->addWidget(lineView_);
  selectedBox_ = new QWidget(editor);
  auto* selectedColumn = new QVBoxLayout(selectedBox_);
  selectedColumn->setContentsMargins(0, 8, 0, 0);
  lineText_ = new QPlainTextEdit(selectedBox_);
  lineText_->setObjectName(QStringLiteral("lineText"));
  lineText_->setFixedHeight(74);
  // Tab moves on to the timing buttons instead of putting a tab character into the caption.
  lineText_->setTabChangesFocus(true);
  QFont textFont = lineText_->font();
  textFont.setPixelSize(16);
  lineText_->setFont(textFont);
  connect(lineText_, &QPlainTextEdit::textChanged, this, [this] {
    // Setting the text from code emits textChanged too. The flag, raised by refreshEditor(), stops
    // the panel from sending the tool's own text back to it as if the user had typed it.
    if (!settingText_ && tool_) tool_->setLineText(lineText_->toPlainText());
  });
  selectedColumn->addWidget(lineText_);
  selectedColumn->addWidget(makeTimingRow(0, &startTime_));
  selectedColumn->addWidget(makeTimingRow(1, &endTime_));
  badTiming_ = new QLabel(selectedBox_);
  badTiming_->setObjectName(QStringLiteral("badTiming"));
  selectedColumn->addWidget(badTiming_);
  auto* deleteLine = makeButton(StudioButton::Kind::text, QStringLiteral("deleteLine"), [this] {
    // The selected line is read at the moment of the press, so the handler needs no update when
    // the selection moves.
    if (tool_) tool_->removeLine(tool_->state().tracks.selectedLine);
  });
  buttons_.insert(QStringLiteral("editor/deleteLine"), deleteLine);
  selectedColumn->addWidget(deleteLine, 0, Qt::AlignTrailing);
  editorColumn->addWidget(selectedBox_);
  auto* done = makeButton(StudioButton::Kind::filled, QStringLiteral("doneEditing"), [this] {
    if (tool_) tool_->closeTrack();
  });
  buttons_.insert(QStringLiteral("editor/done"), done);
  editorColumn->addSpacing(12);
  editorColumn->addWidget(done);
  sections_->addWidget(editor);

  // The track list.
  auto* list = new QWidget(sections_);
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  tracksTitle_ = new QLabel(list);
  trackCount_ = mutedLabel(list);
  header->addWidget(tracksTitle_);
  header->addStretch();
  header->addWidget(trackCount_);
  listColumn->addLayout(header);
  listHint_ = mutedLabel(list);
  listHint_->setWordWrap(true);
  listColumn->addWidget(listHint_);
  rows_ = new QVBoxLayout;
  rows_->setSpacing(8);
  listColumn->addLayout(rows_);
  // The press returns at once and the dialog flow runs on as a detached task. Nobody waits for it,
  // so addTrackDialog() has to guard against the panel's destruction by itself.
  addTrack_ = makeButton(StudioButton::Kind::outlined, QStringLiteral("addTrack"),
                         [this] { core::runDetached(addTrackDialog(), QStringLiteral("[Studio]")); });
  addTrack_->setIconPainter(paintPlusShape);
  listColumn->addSpacing(8);
  listColumn->addWidget(addTrack_, 0, Qt::AlignLeading);
  apply_ = makeButton(StudioButton::Kind::filled, QStringLiteral("applyTracks"), [this] {
    if (tool_) tool_->applyTracks();
  });
  listColumn->addSpacing(12);
  listColumn->addWidget(apply_);
  saveHint_ = mutedLabel(list);
  saveHint_->setWordWrap(true);
  listColumn->addWidget(saveHint_);
  sections_->addWidget(list);

  // From here on, changes reach the widgets through rebuild(). The handlers above therefore just
  // call the tool and do not touch the display.
  if (tool_) connect(tool_, &StudioSubtitleTool::changed, this, &SubtitlePanel::rebuild);
  // Must come after the sections are built, because it dereferences the labels and looks buttons
  // up by key.
  retranslate();
  rebuild();
}

// Builds the row for the start (which = 0) or the end (which = 1) and hands the time label back
// through the pointer. The row is a child of selectedBox_, so that has to exist first.
QWidget* SubtitlePanel::makeTimingRow(int which, QLabel** time) {
  auto* row = new QWidget(selectedBox_);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  QLabel* label = mutedLabel(row);
  label->setFixedWidth(40);
  (which == 0 ? startLabel_ : endLabel_) = label;
  *time = new QLabel(row);
  (*time)->setObjectName(which == 0 ? QStringLiteral("startTime") : QStringLiteral("endTime"));
  layout->addWidget(label);
  layout->addWidget(*time);
  layout->addStretch();
  const QString prefix = which == 0 ? QStringLiteral("start/") : QStringLiteral("end/");
  // The name forms the button's key and uses an ASCII hyphen, while the text shows a true minus
  // sign. Code looking for the button asks for "start/-100", not for the visible caption.
  const struct {
    const char* name;
    QString text;
    qint64 delta;
  } chips[] = {{"-100", QStringLiteral("\u2212100"), -100},
               {"-10", QStringLiteral("\u221210"), -10},
               {"+10", QStringLiteral("+10"), 10},
               {"+100", QStringLiteral("+100"), 100}};
  for (const auto& chip : chips) {
    // Copied so that the handler captures the number itself; the chips array is gone once this
    // method returns.
    const qint64 delta = chip.delta;
    auto* button = makeButton(StudioButton::Kind::text, prefix + QLatin1String(chip.name), [this, which, delta] {
      if (tool_) tool_->nudge(which, delta);
    });
    button->setText(chip.text);
    buttons_.insert(prefix + QLatin1String(chip.name), button);
    layout->addWidget(button);
  }
  layout->addSpacing(4);
  auto* playhead = makeButton(StudioButton::Kind::outlined, prefix + QStringLiteral("playhead"), [this, which] {
    if (!tool_) return;
    if (which == 0)
      tool_->setStartHere();
    else
      tool_->setEndHere();
  });
  buttons_.insert(prefix + QStringLiteral("playhead"), playhead);
  layout->addWidget(playhead);
  return row;
}

// The look is assigned in place, so the line delegate's pointer to look_ stays valid and sees the
// new colours. The delegate is no widget and gets no update of its own, hence the explicit repaint
// of the viewport. findChildren searches the whole tree, which includes buttons inside the stage
// widget.
void SubtitlePanel::setLook(const StudioLook& look) {
  look_ = look;
  progress_->setLook(look_);
  for (StudioButton* button : findChildren<StudioButton*>()) button->setLook(look_);
  const QString muted = QStringLiteral("color: %1;").arg(look_.muted().name());
  for (QLabel* label : findChildren<QLabel*>(QStringLiteral("studioMuted"))) label->setStyleSheet(muted);
  badTiming_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(look_.roles.warning).name()));
  lineView_->viewport()->update();
  update();
}

// The panel takes ownership: the stage becomes a child of the slot and is deleted when another
// one, or null, replaces it. The early return keeps a repeated call with the same widget from
// deleting the stage that is in use.
void SubtitlePanel::setStage(QWidget* stage) {
  if (stage_ == stage) return;
  if (stage_) stage_->deleteLater();
  stage_ = stage;
  if (stage) stageSlot_->layout()->addWidget(stage);
  stageSlot_->setVisible(stage != nullptr);
}

AddTrackDialog* SubtitlePanel::openAddTrackDialog() const { return addDialog_.data(); }

// Opens the dialog, waits for it without blocking, then passes the choice to the tool. While
// addDialog_ is set a second press does nothing. Panel, tool and dialog can each vanish during a
// wait, so members are not to be touched after a co_await until self has been checked.
QCoro::Task<void> SubtitlePanel::addTrackDialog() {
  if (!tool_ || addDialog_) co_return;
  const QPointer<SubtitlePanel> self(this);
  const SubtitleToolView& view = tool_->state();
  AddTrackDialogInputs inputs;
  inputs.tracks = view.tracks.tracks;
  inputs.quality = view.sttQuality;
  inputs.translate = view.sttTranslate;
  inputs.eta = tool_->sttEta();
  // The callbacks hold the tool and not the panel, because the dialog is a child of the window and
  // may outlive the panel.
  const QPointer<StudioSubtitleTool> tool(tool_);
  inputs.onQuality = [tool](conversion::WhisperQuality quality) {
    if (tool) tool->setQuality(quality);
  };
  inputs.onTranslate = [tool](bool on) {
    if (tool) tool->setTranslate(on);
  };
  addDialog_ = new AddTrackDialog(std::move(inputs), look_, window());
  const QPointer<AddTrackDialog> dialog = addDialog_;
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The window may have been closed and taken the dialog with it, in which case there is no choice
  // left to read.
  if (!dialog) co_return;
  // Taken out before the dialog is released. Hiding and deleting it come ahead of the self check,
  // so the dialog is cleaned up even when the panel is gone.
  const std::optional<AddTrackChoice> choice = dialog->choice();
  dialog->hide();
  dialog->deleteLater();
  if (!self) co_return;
  // The next press opens a new dialog, whenever this one is deleted.
  addDialog_.clear();
  if (!choice || !tool_) co_return;
  addTrack_->setFocus(Qt::OtherFocusReason);
  switch (choice->source) {
    case AddTrackSource::copyTimings:
    // Both sources share one call; copyFrom is passed on in either case, so the panel need not
    // tell them apart.
    case AddTrackSource::blank: co_await tool_->addTrack(choice->language, choice->copyFrom); break;
    case AddTrackSource::transcribe: co_await tool_->transcribe(choice->language); break;
    case AddTrackSource::importFile: {
      // Import depends on a file picker having been supplied; without one the choice has no
      // effect. A missing or empty path afterwards is treated as a cancelled pick.
      if (!pickFile_) co_return;
      const std::optional<QString> path = co_await pickFile_(this);
      // self is tested first so that tool_, a member, is not read if the panel disappeared while
      // the picker was open.
      if (self && tool_ && path && !path->isEmpty()) tool_->importTrack(*path, choice->language);
      break;
    }
  }
}

// The tool gets the position too, not just the model: a later refresh() works out the active row
// from the tool's playheadMs and would otherwise fall back to an older position.
void SubtitlePanel::setPosition(qint64 ms) {
  if (!tool_) return;
  tool_->setPlayhead(ms);
  lineModel_->setPlayhead(ms);
}

SubtitlePanel::Section SubtitlePanel::section() const { return static_cast<Section>(sections_->currentIndex()); }

// Looks up keys such as "track0/burn". An unknown track or action gives null. The pointer is good
// until the cards are next recreated, so it should not be kept.
StudioButton* SubtitlePanel::trackAction(int track, const QString& action) const {
  return buttons_.value(QStringLiteral("track%1/").arg(track) + action);
}

StudioButton* SubtitlePanel::timingAction(int which, const QString& action) const {
  return buttons_.value((which == 0 ? QStringLiteral("start/") : QStringLiteral("end/")) + action);
}

StudioButton* SubtitlePanel::editorAction(const QString& action) const {
  return buttons_.value(QStringLiteral("editor/") + action);
}

void SubtitlePanel::renameTrackAt(int track) {
  if (!tool_ || !tool_->state().tracks.validTrack(track)) return;
  // A copy, since the dialog below runs its own event loop and the tool's track list can change
  // before it returns.
  const QString current = tool_->state().tracks.tracks[track].language;
  std::optional<QString> key;
  // A supplied picker replaces the built-in modal dialog; either way an empty key means that
  // nothing is renamed.
  if (pickLanguage_) {
    key = pickLanguage_(this, current);
  } else {
    LangPickDialog dialog(current, this, look_.brand);
    dialog.exec();
    key = dialog.result();
  }
  // The index was fixed when the picker opened; a track list that changed meanwhile is left alone.
  if (key && tool_ && tool_->state().tracks.validTrack(track)) tool_->renameTrack(track, *key);
}

// Works in two steps. Cards are recreated when their number differs from what is shown; after that
// the texts and colours of each card are rewritten. Ordinary edits therefore keep the existing
// buttons, along with their focus and pressed state.
void SubtitlePanel::rebuildTrackRows() {
  const SubtitleToolState& state = tool_->state().tracks;
  const int count = static_cast<int>(state.tracks.size());
  if (count != shownTrackRows_) {
    // Hidden at once: the old rows must not stand beside the new ones until they are deleted.
    for (QWidget* row : rowWidgets_) {
      row->hide();
      rows_->removeWidget(row);
      // Deferred because this can run inside the click handler of a card's own remove button, and
      // deleting that button at once would pull it away while its signal is still being delivered.
      row->deleteLater();
    }
    rowWidgets_.clear();
    // Drops the keys of the old cards so that no pointer to a dying button stays behind. The fixed
    // buttons use the prefixes "start/", "end/" and "editor/" and are not touched.
    for (auto it = buttons_.begin(); it != buttons_.end();)
      it = it.key().startsWith(QLatin1String("track")) ? buttons_.erase(it) : std::next(it);
    for (int i = 0; i < count; ++i) {
      auto* card = new QFrame(this);
      card->setObjectName(QStringLiteral("subTrackRow"));
      auto* cardColumn = new QVBoxLayout(card);
      cardColumn->setContentsMargins(12, 8, 8, 8);
      auto* first = new QHBoxLayout;
      auto* names = new QVBoxLayout;
      auto* label = new QLabel(card);
      label->setObjectName(QStringLiteral("trackLabel"));
      label->setFont(theme::AppTypography::font({600, 16, 1.3, false}));
      auto* detail = mutedLabel(card);
      // The object name is already taken by the muted style, so this property is what marks the
      // label that receives the detail text.
      detail->setProperty("detail", true);
      names->addWidget(label);
      names->addWidget(detail);
      first->addLayout(names, 1);
      const QString prefix = QStringLiteral("track%1/").arg(i);
      const auto add = [&](StudioButton::Kind kind, const QString& name, std::function<void()> onTap) {
        StudioButton* button = makeButton(kind, prefix + name, std::move(onTap), card);
        buttons_.insert(prefix + name, button);
        return button;
      };
      // Handlers capture the card's position, not a track. That works because cards are
      // positional: card i is refilled from track i on each pass, whichever track stands there.
      first->addWidget(add(StudioButton::Kind::text, QStringLiteral("edit"), [this, i] {
        if (tool_) tool_->openTrack(i);
      }));
      StudioButton* remove = add(StudioButton::Kind::icon, QStringLiteral("remove"), [this, i] {
        if (tool_) tool_->removeTrack(i);
      });
      remove->setIconPainter(paintCloseShape);
      first->addWidget(remove);
      cardColumn->addLayout(first);
      auto* second = new QHBoxLayout;
      StudioButton* language = add(StudioButton::Kind::outlined, QStringLiteral("language"), [this, i] { renameTrackAt(i); });
      language->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) {
        controls::paintGlyph(painter, controls::AppGlyph::translate, box, colour);
      });
      second->addWidget(language);
      StudioButton* back = add(StudioButton::Kind::outlined, QStringLiteral("back"), [this, i] {
        // Milliseconds: the 500 here and in the forward button must agree with the "-0.5s" and
        // "+0.5s" captions set further down.
        if (tool_) tool_->shiftTrack(i, -500);
      });
      back->setIconPainter(paintRewindShape);
      second->addWidget(back);
      StudioButton* forward = add(StudioButton::Kind::outlined, QStringLiteral("forward"), [this, i] {
        if (tool_) tool_->shiftTrack(i, 500);
      });
      forward->setIconPainter(paintFastForwardShape);
      second->addWidget(forward);
      second->addStretch();
      StudioButton* exportButton = add(StudioButton::Kind::outlined, QStringLiteral("export"), [this, i] {
        if (tool_) tool_->exportTrack(i);
      });
      exportButton->setIconPainter(paintSaveShape);
      second->addWidget(exportButton);
      StudioButton* burn = add(StudioButton::Kind::outlined, QStringLiteral("burn"), [this, i] {
        if (tool_) tool_->burnTrack(i);
      });
      burn->setIconPainter(paintFlameShape);
      second->addWidget(burn);
      cardColumn->addLayout(second);
      rows_->addWidget(card);
      card->show();
      rowWidgets_ << card;
    }
    shownTrackRows_ = count;
    // Colours the freshly made muted labels, which have no style until the look is applied again.
    setLook(look_);
  }
  for (int i = 0; i < count; ++i) {
    const SubTrackData& track = state.tracks[i];
    QWidget* card = rowWidgets_[i];
    const QString label = subLangLabel(track.language);
    card->findChild<QLabel*>(QStringLiteral("trackLabel"))->setText(label);
    for (QLabel* detail : card->findChildren<QLabel*>(QStringLiteral("studioMuted")))
      if (detail->property("detail").toBool()) detail->setText(trackDetail(track));
    // New and edited tracks share the accent border, setting them apart from tracks that still
    // match their source.
    const bool touched = !track.sourceIndex || track.edited;
    const QColor border = touched ? withAlpha(look_.accent(), 0.40) : withAlpha(QColor::fromRgba(look_.roles.outline), 0.25);
    const QColor fill = withAlpha(look_.dark() ? QColor(Qt::white) : QColor(Qt::black), 0.03);
    // The selector names the card, since QLabel is also a QFrame and a bare QFrame rule would draw
    // a border around each label inside. The colours are written as #AARRGGBB because the short
    // form would lose their transparency.
    card->setStyleSheet(QStringLiteral("QFrame#subTrackRow { border: 1px solid %1; border-radius: 12px; background: %2; }")
                            .arg(border.name(QColor::HexArgb), fill.name(QColor::HexArgb)));
    const QString prefix = QStringLiteral("track%1/").arg(i);
    buttons_.value(prefix + QStringLiteral("edit"))->setText(textOf("common.edit"));
    buttons_.value(prefix + QStringLiteral("remove"))->setToolTip(textOf("studio.subtitles.removeTrack"));
    buttons_.value(prefix + QStringLiteral("remove"))->setAccessibleName(textOf("studio.subtitles.removeTrack"));
    buttons_.value(prefix + QStringLiteral("language"))->setText(label);
    // Isolated left to right: in a right-to-left row the signs and the dot stay where they belong.
    buttons_.value(prefix + QStringLiteral("back"))->setText(QStringLiteral("\u2066-0.5s\u2069"));
    buttons_.value(prefix + QStringLiteral("forward"))->setText(QStringLiteral("\u2066+0.5s\u2069"));
    buttons_.value(prefix + QStringLiteral("export"))->setText(QStringLiteral("\u2066.srt\u2069"));
    buttons_.value(prefix + QStringLiteral("burn"))->setText(textOf("studio.subtitles.burn"));
  }
}

// Expects a valid open track and indexes it without a check; rebuild() calls this just for the
// editor section, where that has been tested.
void SubtitlePanel::refreshEditor() {
  const SubtitleToolState& state = tool_->state().tracks;
  const SubTrackData& track = state.tracks[state.openTrack];
  editing_->setText(l10n::translate(QStringLiteral("studio.subtitles.editingTrack"),
                                    {{QStringLiteral("language"), subLangLabel(track.language)}}));
  const qint64 n = track.lines.size();
  lineCount_->setText(n == 0 ? textOf("studio.subtitles.noLines") : countText("studio.subtitles.lineCount", n));
  // Has to precede the selection code below, which asks the model for an index and needs its row
  // count to be current.
  lineModel_->refresh();
  const bool selected = state.validSelection();
  selectedBox_->setVisible(selected);
  if (selected) {
    const SubtitleLine& line = track.lines[state.selectedLine];
    // While the user types, the text already equals the tool's line and is left alone. Setting it
    // again would throw the cursor back to the start and clear the undo history.
    if (lineText_->toPlainText() != line.text) {
      settingText_ = true;
      lineText_->setPlainText(line.text);
      settingText_ = false;
    }
    lineText_->setPlaceholderText(l10n::translate(QStringLiteral("studio.subtitles.lineHint"),
                                                  {{QStringLiteral("index"), QString::number(state.selectedLine + 1)}}));
    startTime_->setText(QStringLiteral("<b>%1</b>").arg(subClock(line.startMs)));
    endTime_->setText(QStringLiteral("<b>%1</b>").arg(subClock(line.endMs)));
    badTiming_->setVisible(line.startMs >= line.endMs);
  }
  // The list is moved only when the selection changes. Doing it on each rebuild would undo the
  // user's own scrolling whenever a caption or time is edited.
  if (state.selectedLine != shownSelection_) {
    shownSelection_ = state.selectedLine;
    // The selected row comes to rest as the third visible row.
    if (selected) {
      QScrollBar* bar = lineView_->verticalScrollBar();
      bar->setValue(std::clamp(state.selectedLine * kLineRowHeight - 2 * kLineRowHeight, 0, bar->maximum()));
      lineView_->setCurrentIndex(lineModel_->index(state.selectedLine));
    }
  }
}

// The single place where state becomes display. Sections have a fixed priority: a running
// transcription hides everything else, then reading, then an open track, and the track list is
// what remains. It may be called at any time and does nothing without a tool.
void SubtitlePanel::rebuild() {
  if (!tool_) return;
  const SubtitleToolView& view = tool_->state();
  const SubtitleToolState& state = view.tracks;
  Section shown = Section::tracks;
  if (view.sttRunning)
    shown = Section::progress;
  else if (view.reading)
    shown = Section::reading;
  else if (state.validTrack(state.openTrack))
    shown = Section::editor;
  // -2 is not a row, so when the editor next appears with a line selected, refreshEditor() sees a
  // change and brings that line into view, even if it is the same one as before.
  if (shown != Section::editor) shownSelection_ = -2;
  // The panel is as tall as the shown section, not as the tallest one.
  if (sections_->currentIndex() != static_cast<int>(shown)) {
    // A stacked layout leaves a page's height out of its size hint when the vertical policy is
    // Ignored, so the shown page alone decides how tall the stack is.
    for (int i = 0; i < sections_->count(); ++i)
      sections_->widget(i)->setSizePolicy(QSizePolicy::Preferred, i == static_cast<int>(shown) ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    sections_->setCurrentIndex(static_cast<int>(shown));
    sections_->updateGeometry();
  }
  if (shown == Section::progress) {
    l10n::NamedArgs arguments;
    for (auto it = view.sttStatusArguments.begin(); it != view.sttStatusArguments.end(); ++it) arguments.emplace_back(it.key(), it.value());
    // A status with a key is translated here with its arguments, so it follows the interface
    // language; without a key the plain text is shown as it came.
    progress_->set(view.sttProgress,
                   view.sttStatusKey.isEmpty() ? view.sttStatusText : l10n::translate(view.sttStatusKey, arguments),
                   tool_->sttEta());
  }
  if (shown == Section::editor) refreshEditor();
  // Runs for each section, hidden list included, so the cards are already up to date when the
  // editor closes or a transcription ends.
  rebuildTrackRows();
  const qint64 n = state.tracks.size();
  trackCount_->setText(n == 0 ? textOf("studio.subtitles.noneYet") : countText("studio.subtitles.trackCount", n));
  listHint_->setText(textOf(n == 0 ? "studio.subtitles.emptyHint" : "studio.subtitles.listHint"));
  apply_->setText(n == 0 ? textOf("studio.subtitles.saveVideo") : countText("studio.subtitles.saveVideoWith", n));
  // Needs at least one track and no work in progress; the caption above still changes with the
  // count while the button is disabled.
  apply_->setEnabled(n > 0 && !view.busy);
  apply_->setProperty("busy", view.busy);
}

// Sets the texts that do not depend on state, then rebuilds for those that do. The editor and
// playhead buttons are fetched by key and used unchecked, so renaming a key where it is inserted
// means renaming it here as well.
void SubtitlePanel::retranslate() {
  reading_->setText(textOf("studio.subtitles.reading"));
  tracksTitle_->setText(textOf("studio.subtitles.tracks"));
  addTrack_->setText(textOf("studio.subtitles.addTrack"));
  saveHint_->setText(textOf("studio.subtitles.saveHint"));
  editorAction(QStringLiteral("back"))->setText(textOf("studio.subtitles.allTracks"));
  editorAction(QStringLiteral("addLine"))->setText(textOf("studio.subtitles.addLine"));
  editorAction(QStringLiteral("clearText"))->setText(textOf("studio.subtitles.clearText"));
  editorAction(QStringLiteral("deleteLine"))->setText(textOf("studio.subtitles.deleteLine"));
  editorAction(QStringLiteral("done"))->setText(textOf("studio.subtitles.doneEditing"));
  startLabel_->setText(textOf("studio.subtitles.start"));
  endLabel_->setText(textOf("studio.subtitles.end"));
  badTiming_->setText(textOf("studio.subtitles.badTiming"));
  for (int which : {0, 1}) timingAction(which, QStringLiteral("playhead"))->setText(textOf("studio.subtitles.playhead"));
  // No list has -1 tracks, so the rebuild that follows is forced to create the cards anew. On the
  // first call, from the constructor, this also brings about the first setLook().
  shownTrackRows_ = -1;
  rebuild();
}

void SubtitlePanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Qt delivers this event to widgets when a translator is installed or removed, and the panel
  // then renews its texts without being recreated.
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void SubtitlePanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn after the frame's own painting so that it lies on top. The inset of half a pixel puts
  // the edges on pixel centres, where a thin antialiased line stays sharp.
  paintPanelDecoration(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), look_);
}

}  // namespace app::studio
