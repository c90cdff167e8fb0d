/*
 * Shows the controls of the trim, speed and loop tools on one card and writes the user's choices
 * into the screen state. show() takes a snapshot of that state, decides whether the card is
 * visible, keeps or replaces the preview and then lets render() fill the widgets from the
 * snapshot. Handlers change the state and not the widgets, so a new value appears with the next
 * show(). Look, language and direction changes run render() again on the last snapshot, and a flag
 * keeps render()'s own slider updates from being taken for a drag.
 */
#include "features/studio/ui/studio_trim_panels.h"

#include "features/studio/ui/studio_wrap_label.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/public/options/range_slider.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_trim_recipe.h"
#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <cmath>

namespace app::studio {

namespace {

QString trimText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Starts from the widget's own palette and replaces one role, so the card background that
// trimOnCard() put there stays.
void trimColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

QColor trimDanger(const StudioLook& look) { return QColor::fromRgba(theme::AppColors::status(look.brightness).dangerText); }

// A text that changes on every move of the range fills its box with the card's colour, so that
// redrawing it repaints that box alone and not the card and block under it.
void trimOnCard(QWidget* widget, const StudioLook& look) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, look.cardBackground());
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

bool trimTool(const QString& tool) { return tool == QLatin1String("trim"); }
bool speedTool(const QString& tool) { return tool == QLatin1String("speed"); }
bool loopTool(const QString& tool) { return tool == QLatin1String("loop"); }

}  // namespace

// Whole factors lose their decimals and others get the shortest digits that read back as the same
// number: 2.0 gives "2" and 1.25 gives "1.25". The speed chips use it for their object names too.
QString speedFmt(double factor) {
  if (factor == std::round(factor)) return QString::number(static_cast<qint64>(factor));
  return QString::number(factor, 'g', QLocale::FloatingPointShortest);
}

// Expects a factor above zero, since both branches divide by it. From 1 up it tells how much
// shorter the result is: 1.25 gives 1 - 0.8, so 20 percent, and 1 gives 0. Below 1 it tells how
// many times longer it gets: 0.5 gives 2.
QString speedCaption(double factor) {
  if (factor >= 1) {
    const qint64 percent = static_cast<qint64>(std::round((1 - 1 / factor) * 100));
    return l10n::translate(QStringLiteral("studio.speed.captionFaster"),
                           {{QStringLiteral("speed"), speedFmt(factor)}, {QStringLiteral("percent"), QString::number(percent)}});
  }
  return l10n::translate(QStringLiteral("studio.speed.captionSlower"),
                         {{QStringLiteral("speed"), speedFmt(factor)}, {QStringLiteral("factor"), speedFmt(1 / factor)}});
}

// ---- CutChip ----

CutChip::CutChip(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setFont(theme::AppTypography::font({600, 13, 1.2, true}));
}

// The width follows the label, so a new one needs a new layout as well as a repaint; the same
// label costs neither. The accessible name adds what activating the chip does.
void CutChip::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  setAccessibleName(label + QStringLiteral(" · ") + trimText("studio.trim.removeCut"));
  updateGeometry();
  update();
}

void CutChip::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

// The fixed parts are 70 wide: 14 before the scissors, 16 for them, two gaps of 6, 18 for the
// cross and 10 after it. paintEvent() takes 66 off the width for its text box, so the label has 4
// to spare; change these numbers together.
QSize CutChip::sizeHint() const { return {fontMetrics().horizontalAdvance(label_) + 14 + 16 + 6 + 6 + 18 + 10, 32}; }

// Painting and hit testing share this rectangle, so the cross is pressed where it is drawn in both
// layout directions. The drawn shape is inset by 3 on each side, which leaves a press area wider
// than the cross.
QRect CutChip::closeRect() const {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  return rtl ? QRect(8, 7, 18, 18) : QRect(width() - 26, 7, 18, 18);
}

void CutChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor danger = trimDanger(look_);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(hasFocus() ? QColor::fromRgba(look_.roles.focus) : withAlpha(danger, 0.3), hasFocus() ? 2 : 1));
  painter.setBrush(withAlpha(danger, 0.1));
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF scissors(rtl ? width() - 14 - 16 : 14, 8, 16, 16);
  controls::paintGlyph(painter, controls::AppGlyph::contentCut, scissors, danger);
  painter.setPen(danger);
  // Mirrored by hand: 30 clears the cross on the left, 36 the scissors. AlignAbsolute keeps Qt
  // from swapping the side a second time.
  const QRect text(rtl ? 30 : 36, 0, width() - 66, height());
  // The range keeps its left-to-right order inside a right-to-left line.
  painter.drawText(text, Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   QChar(0x2066) + label_ + QChar(0x2069));
  paintCloseShape(painter, QRectF(closeRect()).adjusted(3, 3, -3, -3), danger);
}

// The rest of the chip does not remove the cut; a left release counts only inside the cross.
void CutChip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && closeRect().contains(event->position().toPoint())) Q_EMIT removeRequested();
}

void CutChip::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Space ||
      event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Q_EMIT removeRequested();
    return;
  }
  // The base class ignores the other keys, which lets the parent widget have them.
  QWidget::keyPressEvent(event);
}

// ---- TrimToolPanels ----

TrimToolPanels::TrimToolPanels(StudioScreenState* state, PreviewPlayers players, QWidget* parent)
    : QFrame(parent), state_(state), players_(players) {
  setObjectName(QStringLiteral("studio_trim_panels"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(16);
  // The one way from the controls to the state; without a state an edit does nothing. The handlers
  // below capture this helper by value because they outlive the constructor.
  const auto change = [this](std::function<void(StudioState&)> edit) {
    if (state_) state_->update(edit);
  };

  noDuration_ = new WrapLabel(this);
  noDuration_->setObjectName(QStringLiteral("studio_trim_no_duration"));
  noDuration_->setWordWrap(true);
  noDuration_->setAlignment(Qt::AlignCenter);

  // Trim.
  trimBlock_ = new QWidget(this);
  auto* trim = new QVBoxLayout(trimBlock_);
  trim->setContentsMargins(0, 0, 0, 0);
  trim->setSpacing(14);
  trimMode_ = new Segmented(trimBlock_);
  trimMode_->setObjectName(QStringLiteral("studio_trim_mode"));
  connect(trimMode_, &Segmented::tapped, this, [change](int value) {
    // The value is the enum's own number, as render() handed it to setOptions(), so the cast
    // returns the same mode. The loop mode below works the same way.
    change([value](StudioState& s) { s.trimMode = static_cast<TrimMode>(value); });
  });
  auto* stats = new QHBoxLayout();
  // Each value keeps a fixed box at its cell's start, middle or end (mirrored right to left), so a
  // drag of the range changes only their text.
  const Qt::Alignment cellSides[] = {Qt::AlignLeading, Qt::AlignHCenter, Qt::AlignTrailing};
  for (int i = 0; i < 3; ++i) {
    auto* cell = new QVBoxLayout();
    cell->setSpacing(2);
    auto* label = new QLabel(trimBlock_);
    label->setFont(theme::AppTypography::font({700, 11, 1.2, true}));
    auto* value = new QLabel(trimBlock_);
    value->setObjectName(QStringLiteral("studio_trim_stat_%1").arg(i));
    value->setFont(theme::AppTypography::font({700, 16, 1.2, true}));
    cell->addWidget(label);
    cell->addWidget(value, 0, cellSides[i]);
    stats->addLayout(cell, 1);
    statLabels_.append(label);
    statValues_.append(value);
  }
  range_ = new download_views::RangeSlider(trimBlock_);
  range_->setObjectName(QStringLiteral("studio_trim_range"));
  connect(range_, &download_views::RangeSlider::valuesChanged, this, [this, change](double start, double end) {
    // render() moves the handles too; its changes must not be written back as if the user had
    // dragged.
    if (syncing_) return;
    const qint64 s = std::llround(start);
    const qint64 e = std::llround(end);
    // Handles closer than the minimum keep the last accepted selection.
    if (e - s < kTrimMinMs) {
      // Puts the handles back to the snapshot's selection, which the state still holds because
      // nothing was written.
      render();
      return;
    }
    change([s, e](StudioState& state) { setTrimRange(state, s, e); });
  });
  cutBlock_ = new QWidget(trimBlock_);
  auto* cuts = new QVBoxLayout(cutBlock_);
  cuts->setContentsMargins(0, 0, 0, 0);
  cuts->setSpacing(10);
  timeline_ = new TimelineBar(look_, cutBlock_);
  addCut_ = new StudioButton(StudioButton::Kind::outlined, cutBlock_);
  addCut_->setObjectName(QStringLiteral("studio_trim_add_cut"));
  addCut_->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) {
    controls::paintGlyph(painter, controls::AppGlyph::contentCut, box, colour);
  });
  connect(addCut_, &QAbstractButton::clicked, this, [change] { change([](StudioState& s) { addTrimCut(s); }); });
  auto* addRow = new QHBoxLayout();
  addRow->addWidget(addCut_);
  addRow->addStretch(1);
  chipHolder_ = new ChipFlow(cutBlock_);
  cutSummary_ = makeCaptionText(cutBlock_);
  cutSummary_->setObjectName(QStringLiteral("studio_trim_cut_summary"));
  cuts->addWidget(timeline_);
  cuts->addLayout(addRow);
  cuts->addWidget(chipHolder_);
  cuts->addWidget(cutSummary_);
  trim->addWidget(trimMode_);
  trim->addLayout(stats);
  trim->addWidget(range_);
  trim->addWidget(cutBlock_);

  // Speed.
  speedBlock_ = new QWidget(this);
  auto* speed = new QVBoxLayout(speedBlock_);
  speed->setContentsMargins(0, 0, 0, 0);
  speed->setSpacing(10);
  speedLabel_ = makeFieldLabel(speedBlock_);
  auto* speedChips = new ChipFlow(speedBlock_);
  // render() matches chips to factors by position, so speedChips_ must keep the order of
  // kSpeedFactors, with one chip for each entry.
  for (const double factor : kSpeedFactors) {
    auto* chip = new FormatChip(speedChips);
    chip->setObjectName(QStringLiteral("studio_speed_chip_") + speedFmt(factor));
    chip->setText(speedFmt(factor) + QStringLiteral("×"));
    connect(chip, &QAbstractButton::clicked, this, [change, factor] { change([factor](StudioState& s) { s.speed = factor; }); });
    speedChips_.append(chip);
  }
  speed->addWidget(speedLabel_);
  speed->addWidget(speedChips);

  // Loop.
  loopMode_ = new ConfigRow(new Segmented(), this);
  loopMode_->setObjectName(QStringLiteral("studio_loop_mode"));
  connect(loopMode_->control(), &Segmented::tapped, this, [change](int value) {
    change([value](StudioState& s) { s.loopMode = static_cast<LoopReverseMode>(value); });
  });
  loopBlock_ = new QWidget(this);
  auto* loop = new QVBoxLayout(loopBlock_);
  loop->setContentsMargins(0, 0, 0, 0);
  loop->setSpacing(10);
  loopLabel_ = makeFieldLabel(loopBlock_);
  auto* loopChips = new ChipFlow(loopBlock_);
  // The same pairing by position holds between loopChips_ and kLoopTimes.
  for (const int times : kLoopTimes) {
    auto* chip = new FormatChip(loopChips);
    chip->setObjectName(QStringLiteral("studio_loop_chip_%1").arg(times));
    chip->setText(QString::number(times) + QStringLiteral("×"));
    connect(chip, &QAbstractButton::clicked, this, [change, times] { change([times](StudioState& s) { s.loopCount = times; }); });
    loopChips_.append(chip);
  }
  loop->addWidget(loopLabel_);
  loop->addWidget(loopChips);

  caption_ = makeCaptionText(this);
  caption_->setObjectName(QStringLiteral("studio_trim_panels_caption"));
  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    // A click alone is not enough: the button itself decides whether it may act at the moment.
    if (process_->pressable()) Q_EMIT processRequested();
  });

  // The preview goes first, at index 0, once there is a file.
  column_->addWidget(noDuration_);
  column_->addWidget(trimBlock_);
  column_->addWidget(speedBlock_);
  column_->addWidget(loopMode_);
  column_->addWidget(loopBlock_);
  column_->addWidget(caption_);
  column_->addWidget(process_);
  // Stays hidden until show() gets a state that belongs to one of the three tools.
  hide();
}

QWidget* TrimToolPanels::addCutButton() const { return addCut_; }

// Brings the preview in line with the state at the least cost: it keeps the present one, changes
// just its mark buttons, or replaces it. It runs on every show() that displays the card, so the
// unchanged case must stay cheap.
void TrimToolPanels::ensurePreview(const StudioState& state) {
  const QString path = state.filePath.value_or(QString());
  const bool video = !studioAudioOnly(state);
  // Trim needs a known length before a preview makes sense beside its controls; speed and loop
  // need just a path.
  const bool wanted = !path.isEmpty() && !(trimTool(state.toolId) && trimDurationMs(state) < 1);
  const bool trim = trimTool(state.toolId);
  // Set start and set end belong to the trim panel; speed and loop show the bare preview. Moving
  // between them keeps the preview's player and its opened file, only the buttons change.
  std::function<void(qint64)> onSetStart;
  std::function<void(qint64)> onSetEnd;
  if (trim) {
    onSetStart = [this](qint64 ms) {
      if (state_) state_->update([ms](StudioState& s) { setTrimStart(s, ms); });
    };
    onSetEnd = [this](qint64 ms) {
      if (state_) state_->update([ms](StudioState& s) { setTrimEnd(s, ms); });
    };
  }
  // The suffix makes a change between picture and sound alone count as a new preview: "clip.mp4#v"
  // and "clip.mp4#a" differ for the same path. An empty key stands for no preview.
  const QString key = wanted ? path + (video ? QStringLiteral("#v") : QStringLiteral("#a")) : QString();
  // The second test compares what exists with what is wanted. With nothing wanted the key is empty
  // and preview_ is null, so this returns as well.
  if (key == previewKey_ && (preview_ != nullptr) == wanted) {
    // Going from speed to loop changes nothing here. Leaving trim passes two empty functions, and
    // coming back passes the real ones.
    if (preview_ && previewMarks_ != trim) preview_->setMarks(std::move(onSetStart), std::move(onSetEnd));
    previewMarks_ = trim;
    return;
  }
  // The old preview goes before the new one is made, so the two do not hold their files at the
  // same time. Deleting a widget also takes it out of the layout.
  delete preview_;
  preview_ = nullptr;
  previewKey_ = key;
  previewMarks_ = trim;
  if (!wanted) return;
  MediaPreview::Options options;
  options.path = path;
  options.showVideo = video;
  // A new preview starts from the current seek request; later requests reach it through render().
  options.seekToken = state.trimSeekToken;
  options.seekMs = state.trimSeekMs;
  options.onSetStart = std::move(onSetStart);
  options.onSetEnd = std::move(onSetEnd);
  preview_ = new MediaPreview(std::move(options), players_, look_, this);
  preview_->setObjectName(QStringLiteral("studio_trim_preview"));
  column_->insertWidget(0, preview_);
}

// Returns whether the card is shown for this state. When it is not, the function stops before
// touching the snapshot or the preview, so both stay as they were while the card is hidden.
bool TrimToolPanels::show(const StudioState& state, bool processEnabled) {
  const bool mine = state.filePath && !state.probing && (trimTool(state.toolId) || speedTool(state.toolId) || loopTool(state.toolId));
  setVisible(mine);
  if (!mine) return false;
  shown_ = state;
  processEnabled_ = processEnabled;
  // Comes before render(), which sends the seek request to whatever preview exists by then.
  ensurePreview(state);
  render();
  return true;
}

// Sets the widgets from shown_ alone, so it can be run again at will. setLook() and changeEvent()
// may call it before the first show(), when shown_ is still a default state, so it must cope with
// no file and no length.
void TrimToolPanels::render() {
  const StudioState& s = shown_;
  const QString& tool = s.toolId;
  const qint64 d = trimDurationMs(s);
  const bool trim = trimTool(tool);
  const bool cutMode = s.trimMode == TrimMode::cut;
  const bool trimShown = trim && d >= 1;
  noDuration_->setVisible(trim && d < 1);
  noDuration_->setText(trimText("studio.trim.noDuration"));
  trimBlock_->setVisible(trimShown);
  speedBlock_->setVisible(speedTool(tool));
  loopMode_->setVisible(loopTool(tool));
  loopBlock_->setVisible(loopTool(tool) && s.loopMode == LoopReverseMode::loop);
  // Trim without a length shows the noDuration_ text and no process button. Speed and loop keep
  // the button even then.
  process_->setVisible(!trim || trimShown);
  if (preview_) preview_->setSeekRequest(s.trimSeekToken, s.trimSeekMs);
  const QColor tone = cutMode ? trimDanger(look_) : look_.accent();

  if (trimShown) {
    trimMode_->setOptions({{static_cast<int>(TrimMode::keep), trimText("studio.trim.modeKeep")},
                           {static_cast<int>(TrimMode::cut), trimText("studio.trim.modeCut")}});
    trimMode_->setValue(static_cast<int>(s.trimMode));
    // The stored selection may reach past the file, so the display clamps it. With d = 10000, a
    // start of 2000 and an end of 12000 show as 2000 and 10000 with a length of 8000; an end
    // before the start gives a length of 0.
    const qint64 start = std::clamp<qint64>(s.trimStartMs, 0, d);
    const qint64 end = std::clamp<qint64>(s.trimEndMs, 0, d);
    const qint64 length = std::clamp<qint64>(end - start, 0, d);
    qint64 cutTotal = 0;
    // With d = 60000, cuts of 5000 to 10000 and 20000 to 30000 add up to 15000, which leaves 45000
    // for the summary. A reversed cut counts as 0.
    for (const MsRange& cut : s.cuts) cutTotal += std::clamp<qint64>(cut.second - cut.first, 0, d);
    const qint64 remaining = std::clamp<qint64>(d - cutTotal, 0, d);
    const QString labels[] = {trimText("studio.trim.statStart"),
                              cutMode ? trimText("studio.trim.statSelection") : trimText("studio.trim.statClip"),
                              trimText("studio.trim.statEnd")};
    const qint64 values[] = {start, length, end};
    // Every value is at most the length, so the length's clock is the widest shape they take.
    if (const QString shape = msToClock(d); shape != statShape_) {
      statShape_ = shape;
      for (QLabel* value : statValues_) holdFigureLabelSize(value, shape);
    }
    // Clock figures read left to right in every language, so the sides are placed by hand.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const Qt::Alignment sides[] = {rtl ? Qt::AlignRight : Qt::AlignLeft, Qt::AlignHCenter, rtl ? Qt::AlignLeft : Qt::AlignRight};
    for (int i = 0; i < 3; ++i) {
      statLabels_[i]->setAlignment(Qt::AlignAbsolute | sides[i]);
      statValues_[i]->setAlignment(Qt::AlignAbsolute | sides[i]);
      statLabels_[i]->setText(labels[i].toUpper());
      statValues_[i]->setText(msToClock(values[i]));
      trimColour(statLabels_[i], look_.muted());
      trimColour(statValues_[i], i == 1 ? tone : QColor::fromRgba(look_.roles.text));
    }
    // From here to the reset the valuesChanged handler returns at once, so a signal raised by
    // these setters cannot write clamped values into the state or start another round.
    syncing_ = true;
    // Steps of a tenth of a second, so that the arrow keys move a handle by a visible amount.
    range_->setRange(static_cast<double>(d), static_cast<int>(std::clamp<qint64>(d / 100, 1, 1'000'000)));
    range_->setValues(static_cast<double>(start), static_cast<double>(end));
    range_->setValueTexts(msToClock(start), msToClock(end));
    range_->setThumbNames(trimText("studio.trim.rangeStart"), trimText("studio.trim.rangeEnd"));
    range_->setTone(tone);
    syncing_ = false;

    cutBlock_->setVisible(cutMode);
    QList<QPair<qint64, qint64>> segments;
    for (const MsRange& cut : s.cuts) segments.append({cut.first, cut.second});
    timeline_->set(d, segments, start, end);
    addCut_->setText(trimText("studio.trim.addCut"));
    addCut_->setTone(trimDanger(look_));
    // The chips are placed again only when one comes, goes or says something else: a drag of the
    // range leaves them be.
    bool chipsChanged = cutChips_.size() != s.cuts.size();
    while (cutChips_.size() > s.cuts.size()) delete cutChips_.takeLast();
    // Chips are added and removed at the end and relabelled in between. When the first of three
    // cuts goes, the third chip is deleted and the other two take new labels.
    while (cutChips_.size() < s.cuts.size()) {
      auto* chip = new CutChip(chipHolder_);
      const int index = static_cast<int>(cutChips_.size());
      chip->setObjectName(QStringLiteral("studio_trim_cut_%1").arg(index));
      // The captured index stays right because a chip never changes its place in the list; it
      // removes whichever cut stands there at that moment.
      connect(chip, &CutChip::removeRequested, this, [this, index] {
        if (state_) state_->update([index](StudioState& st) { removeTrimCut(st, index); });
      });
      // setLook() reached just the chips that existed when it ran, so a new one gets the look
      // here. A child added to a parent already on screen also stays hidden until it is shown.
      chip->setLook(look_);
      chip->show();
      cutChips_.append(chip);
    }
    for (qsizetype i = 0; i < s.cuts.size(); ++i) {
      const QString label = msToClock(s.cuts[i].first) + QStringLiteral("–") + msToClock(s.cuts[i].second);
      if (label == cutChips_[i]->label()) continue;
      cutChips_[i]->setLabel(label);
      chipsChanged = true;
    }
    chipHolder_->setVisible(!s.cuts.isEmpty());
    // Tells the layout that the flow may now need another height.
    if (chipsChanged) chipHolder_->updateGeometry();
    cutSummary_->setVisible(!s.cuts.isEmpty());
    cutSummary_->setText(l10n::cldrPlural(QStringLiteral("studio.trim.cutSummary"), s.cuts.size(),
                                          {{QStringLiteral("count"), QString::number(s.cuts.size())},
                                           {QStringLiteral("duration"), msToClock(remaining)}}));
  }

  speedLabel_->setText(trimText("studio.speed.playbackSpeed"));
  // Comparing doubles exactly works here because a chip stores the table's own value in the state.
  // A speed that is not in the table leaves all chips unselected.
  for (qsizetype i = 0; i < speedChips_.size(); ++i) speedChips_[i]->setSelected(kSpeedFactors[i] == s.speed);
  loopMode_->control()->setOptions({{static_cast<int>(LoopReverseMode::loop), trimText("studio.loop.modeLoop")},
                                    {static_cast<int>(LoopReverseMode::reverse), trimText("studio.loop.modeReverse")}});
  loopMode_->control()->setValue(static_cast<int>(s.loopMode));
  loopMode_->setTexts(trimText("studio.modeLabel"), {});
  loopLabel_->setText(trimText("studio.loop.repeat"));
  for (qsizetype i = 0; i < loopChips_.size(); ++i) loopChips_[i]->setSelected(kLoopTimes[i] == s.loopCount);

  // Trim sets no caption, so the label is hidden for it. Loop names the count alone while the
  // length is unknown; with d = 20000 and a count of 3 it also gives the clock for 60000. Reverse
  // uses neither.
  QString caption;
  if (speedTool(tool)) caption = speedCaption(s.speed);
  if (loopTool(tool)) {
    if (s.loopMode == LoopReverseMode::reverse) {
      caption = trimText("studio.loop.reverseCaption");
    } else if (d < 1) {
      caption = l10n::translate(QStringLiteral("studio.loop.caption"), {{QStringLiteral("count"), QString::number(s.loopCount)}});
    } else {
      caption = l10n::translate(QStringLiteral("studio.loop.captionWithLength"),
                                {{QStringLiteral("duration"), msToClock(s.loopCount * d)},
                                 {QStringLiteral("count"), QString::number(s.loopCount)}});
    }
  }
  caption_->setVisible(!caption.isEmpty());
  caption_->setText(caption);

  QString action;
  if (trim) action = cutMode ? trimText("studio.trim.actionCut") : trimText("studio.trim.actionTrim");
  if (speedTool(tool)) action = trimText("studio.speed.action");
  if (loopTool(tool))
    action = s.loopMode == LoopReverseMode::reverse ? trimText("studio.loop.actionReverse") : trimText("studio.loop.actionLoop");
  process_->set(processEnabled_, action, false);
}

// Hands the look to the existing children, then runs render() for the colours that depend on the
// state as well: the keep or cut tone of the range and of the middle figure, and the muted stat
// labels.
void TrimToolPanels::setLook(const StudioLook& look) {
  look_ = look;
  if (preview_) preview_->setLook(look);
  // Just the background is set here; render() sets the text colour of the same labels.
  for (QLabel* value : statValues_) trimOnCard(value, look);
  timeline_->setLook(look);
  addCut_->setLook(look);
  for (CutChip* chip : cutChips_) chip->setLook(look);
  for (FormatChip* chip : speedChips_ + loopChips_) chip->setLook(look);
  loopMode_->setLook(look);
  setFieldLabelLook(speedLabel_, look);
  setFieldLabelLook(loopLabel_, look);
  setCaptionLook(caption_, look);
  setCaptionLook(cutSummary_, look);
  trimColour(noDuration_, look.muted());
  process_->setLook(look);
  render();
  // The card's own paint depends on the look alone: a redraw of the panel's state leaves it be.
  update();
}

void TrimToolPanels::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Texts are translated while rendering, and the sides of the stat figures are worked out there
  // from the layout direction, so either change needs a full pass.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) render();
}

void TrimToolPanels::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPanelDecoration(painter, QRectF(rect()).adjusted(1, 1, -1, -1), look_);
}

}  // namespace app::studio
