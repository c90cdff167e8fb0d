/*
 * Draws the compress panel and turns a source size and a target size into a slider scale. Values
 * come in through set(), which stores them and calls render(); render() writes texts, selections
 * and visibility into controls that the constructor built once. User input goes the other way, as
 * signals that leave the stored values unchanged, so a choice shows up here once set() is called
 * with it. The slider and the size chips both read scale_, which render() recomputes before it
 * touches either. Colours arrive separately through setLook().
 */
#include "features/studio/ui/studio_compress_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <algorithm>
#include <cmath>

namespace app::studio {

using conversion::ResolutionOption;

namespace {

// The order is the order of the chips on screen: 75%, 50%, 25%. The constructor builds three chip
// widgets to match, and render() pairs them with these by position.
constexpr double kChipFractions[] = {0.75, 0.5, 0.25};
// Left-to-right order of the resolution segments.
constexpr ResolutionOption kResolutions[] = {ResolutionOption::original, ResolutionOption::p1080, ResolutionOption::p720,
                                             ResolutionOption::p480};

// Looks the text up at the moment of the call, which is why a language change needs a new
// render().
QString compressKeyText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Changes the text colour alone; the rest of the widget's palette is kept.
void compressTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

}  // namespace

// An unknown source size (0 or less) is treated as 100 MB, so the slider still has a range: 1 to
// 100 in 99 steps of 1. A source of 8 MB gives 1 to 8 in 70 steps of 0.1, and one of 3 MB starts
// at 0.2 and gets 28 steps.
CompressTargetScale compressTargetScale(double sourceMB, double targetMB) {
  CompressTargetScale scale;
  const double source = sourceMB > 0 ? sourceMB : 100;
  scale.maximum = source;
  scale.minimum = source > 6 ? 1 : 0.2;
  scale.step = source <= 10 ? 0.1 : source <= 100 ? 1 : 5;
  // A source below the smallest target: the slider stands still at the source's own size, which
  // is also what the recipe uses.
  if (scale.minimum > source) scale.minimum = source;
  // The step count is rounded and held to 1..400, so the real distance between stops can differ
  // from `step`. For 500 MB, 499 / 5 = 99.8 becomes 100 stops of 4.99 MB; for 3000 MB the cap of
  // 400 makes them about 7.5 MB. The lower bound of 1 keeps the slider's index conversion from
  // dividing by zero.
  scale.divisions = std::clamp(static_cast<int>(std::lround((source - scale.minimum) / scale.step)), 1, 400);
  // A target outside the range is shown at the nearest end; the caller's own value is not changed.
  scale.shown = std::clamp(targetMB, scale.minimum, source);
  for (const double fraction : kChipFractions) {
    const double size = source * fraction;
    // A chip counts as selected within half a step of its size, because slider positions seldom
    // hit it exactly. With a 100 MB source, a target of 50.3 selects the 50% chip, since 0.3 is
    // below 0.5.
    scale.chips.append({static_cast<int>(std::lround(fraction * 100)), size, std::abs(scale.shown - size) < scale.step / 2});
  }
  return scale;
}

QString compressFmtMB(double megabytes) {
  // 12.4 gives "12", while 7.25 goes through 72.5 and 73 to give "7.3".
  if (megabytes >= 10) return QString::number(std::llround(megabytes));
  return QString::number(std::round(megabytes * 10) / 10, 'f', 1);
}

QString compressCaptionKey(bool audioOnly, CompressLevel level) {
  const QString prefix = audioOnly ? QStringLiteral("studio.compress.audioCaption.") : QStringLiteral("studio.compress.caption.");
  switch (level) {
    case CompressLevel::light: return prefix + QStringLiteral("light");
    case CompressLevel::balanced: return prefix + QStringLiteral("balanced");
    case CompressLevel::strong: return prefix + QStringLiteral("strong");
  }
  // Reached when the level holds a number outside the three enumerators; it then gets the balanced
  // caption.
  return prefix + QStringLiteral("balanced");
}

CompressPanel::CompressPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_compress_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);

  modeRow_ = new ConfigRow(new Segmented(), this);
  modeRow_->setObjectName(QStringLiteral("studio_compress_mode"));
  // The segments carry enum values as plain integers, put there by render(), so casting back gives
  // the mode.
  connect(modeRow_->control(), &Segmented::tapped, this, [this](int value) { Q_EMIT modeChosen(static_cast<CompressMode>(value)); });

  targetBlock_ = new QWidget(this);
  targetBlock_->setObjectName(QStringLiteral("studio_compress_target"));
  auto* target = new QVBoxLayout(targetBlock_);
  target->setContentsMargins(0, 0, 0, 0);
  target->setSpacing(8);
  auto* header = new QHBoxLayout();
  targetLabel_ = makeFieldLabel(targetBlock_);
  targetValue_ = new QLabel(targetBlock_);
  targetValue_->setObjectName(QStringLiteral("studio_compress_target_value"));
  targetValue_->setFont(theme::AppTypography::font({700, 14, 1.3, true}));
  header->addWidget(targetLabel_, 1);
  header->addWidget(targetValue_);
  slider_ = new QSlider(Qt::Horizontal, targetBlock_);
  slider_->setObjectName(QStringLiteral("studio_compress_target_slider"));
  slider_->setFocusPolicy(Qt::StrongFocus);
  connect(slider_, &QSlider::valueChanged, this, [this](int index) {
    // render() moves the slider too. Without this check such a move would be reported as a choice
    // by the user.
    if (syncing_) return;
    // Converts a stop back to megabytes. With a 50 MB source the scale runs from 1 to 50 in 49
    // divisions, so index 10 gives 1 + 49 * 10 / 49 = 11 MB. render() does the reverse.
    const double value = scale_.minimum + (scale_.maximum - scale_.minimum) * index / scale_.divisions;
    Q_EMIT targetChosen(value);
  });
  auto* chipHolder = new QWidget(targetBlock_);
  auto* chips = new QHBoxLayout(chipHolder);
  chips->setSpacing(8);
  chips->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    auto* chip = new FormatChip(chipHolder);
    chip->setObjectName(QStringLiteral("studio_compress_chip_%1").arg(i));
    chip->setFont(theme::AppTypography::font({500, 13, 1.2, true}));
    connect(chip, &QAbstractButton::clicked, this, [this, i] {
      // The size is read at the click and not when the chip is built, so it belongs to the scale
      // last rendered.
      if (i < scale_.chips.size()) Q_EMIT targetChosen(scale_.chips[i].sizeMB);
    });
    chips->addWidget(chip);
    chips_.append(chip);
  }
  chips->addStretch(1);
  targetHint_ = makeCaptionText(targetBlock_);
  target->addLayout(header);
  target->addWidget(slider_);
  target->addWidget(chipHolder);
  target->addWidget(targetHint_);

  levelRow_ = new ConfigRow(new Segmented(), this);
  levelRow_->setObjectName(QStringLiteral("studio_compress_level"));
  connect(levelRow_->control(), &Segmented::tapped, this, [this](int value) { Q_EMIT levelChosen(static_cast<CompressLevel>(value)); });
  resolutionRow_ = new ConfigRow(new Segmented(), this);
  resolutionRow_->setObjectName(QStringLiteral("studio_compress_resolution"));
  connect(resolutionRow_->control(), &Segmented::tapped, this,
          [this](int value) { Q_EMIT resolutionChosen(static_cast<ResolutionOption>(value)); });
  h265Row_ = new ToggleRow(this);
  h265Row_->setObjectName(QStringLiteral("studio_compress_h265"));
  connect(h265Row_, &ToggleRow::changed, this, &CompressPanel::h265Chosen);

  sizeBox_ = new QWidget(this);
  sizeBox_->setObjectName(QStringLiteral("studio_compress_size"));
  auto* size = new QHBoxLayout(sizeBox_);
  size->setContentsMargins(40, 12, 14, 12);
  sizeLabel_ = new QLabel(sizeBox_);
  sizeLabel_->setFont(theme::AppTypography::font({500, 14, 1.3, true}));
  sizeValue_ = new QLabel(sizeBox_);
  sizeValue_->setObjectName(QStringLiteral("studio_compress_size_value"));
  sizeValue_->setFont(theme::AppTypography::font({700, 15, 1.3, true}));
  size->addWidget(sizeLabel_, 1);
  size->addWidget(sizeValue_);

  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    // The button's own state decides whether a click goes through, so one that arrives while it is
    // not pressable asks for nothing.
    if (process_->pressable()) Q_EMIT processRequested();
  });

  column->addWidget(modeRow_);
  column->addWidget(targetBlock_);
  column->addWidget(levelRow_);
  column->addWidget(resolutionRow_);
  column->addWidget(h265Row_);
  column->addWidget(sizeBox_);
  column->addWidget(process_);
  set(values_);
}

void CompressPanel::set(const CompressPanelValues& values) {
  // The constructor passes values_ itself to get the first render, so this can be a
  // self-assignment, which changes nothing.
  values_ = values;
  render();
}

QString CompressPanel::sizeText() const { return sizeValue_->text(); }
QString CompressPanel::sizeLabelText() const { return sizeLabel_->text(); }

// Rewrites the whole panel from values_. It runs after set() and after a language or direction
// change, so it has to give the same result when repeated with the same values.
void CompressPanel::render() {
  const CompressPanelValues& v = values_;
  // Target mode counts only if a target size is possible. Otherwise the panel falls back to the
  // level row, even with `mode` still at targetSize.
  const bool targetShown = v.canTargetSize && v.mode == CompressMode::targetSize;
  modeRow_->setVisible(v.canTargetSize);
  modeRow_->control()->setOptions({{static_cast<int>(CompressMode::quality), compressKeyText("studio.compress.byQuality")},
                                   {static_cast<int>(CompressMode::targetSize), compressKeyText("studio.compress.targetSize")}});
  modeRow_->control()->setValue(static_cast<int>(v.mode));
  modeRow_->setTexts(compressKeyText("studio.modeLabel"), {});

  targetBlock_->setVisible(targetShown);
  scale_ = compressTargetScale(v.sourceMB, v.targetMB);
  targetLabel_->setText(compressKeyText("studio.compress.targetSize"));
  targetValue_->setText(compressFmtMB(scale_.shown) + QStringLiteral(" MB"));
  {
    // setRange() can clamp the old position and setValue() can move it, and both then emit
    // valueChanged. The flag covers the two calls, so a target is not replaced by its rounded
    // slider position.
    syncing_ = true;
    slider_->setRange(0, scale_.divisions);
    slider_->setSingleStep(1);
    // Page Up and Page Down move about a tenth of the scale, and at least one stop on short
    // scales.
    slider_->setPageStep(std::max(1, scale_.divisions / 10));
    const double span = scale_.maximum - scale_.minimum;
    // Nearest stop for the shown size: 20 MB on a scale from 1 to 50 is 19 / 49 * 49 = stop 19.
    // With a zero span the division is skipped and the slider rests at 0.
    slider_->setValue(span > 0 ? static_cast<int>(std::lround((scale_.shown - scale_.minimum) / span * scale_.divisions)) : 0);
    // A source too small to have a range leaves nothing to choose.
    slider_->setEnabled(span > 0);
    slider_->setAccessibleName(targetLabel_->text());
    syncing_ = false;
  }
  for (int i = 0; i < chips_.size() && i < scale_.chips.size(); ++i) {
    const CompressTargetScale::Chip& chip = scale_.chips[i];
    chips_[i]->setText(QString::number(chip.percent) + QStringLiteral("%  ·  ") + compressFmtMB(chip.sizeMB) + QStringLiteral(" MB"));
    chips_[i]->setSelected(chip.selected);
    // The new text may have another width, so the chip row has to be laid out again.
    chips_[i]->updateGeometry();
  }
  // The scale uses 100 MB for an unknown source, but the hint then names no size.
  targetHint_->setText(v.sourceMB > 0 ? l10n::translate(QStringLiteral("studio.compress.targetHintWithSource"),
                                                        {{QStringLiteral("size"), compressFmtMB(v.sourceMB)}})
                                      : compressKeyText("studio.compress.targetHint"));

  // The level row and the target block replace each other; one of the two is visible at a time.
  levelRow_->setVisible(!targetShown);
  levelRow_->control()->setOptions({{static_cast<int>(CompressLevel::light), compressKeyText("studio.level.light")},
                                    {static_cast<int>(CompressLevel::balanced), compressKeyText("studio.level.balanced")},
                                    {static_cast<int>(CompressLevel::strong), compressKeyText("studio.level.strong")}});
  levelRow_->control()->setValue(static_cast<int>(v.level));
  levelRow_->setTexts(v.audioOnly ? compressKeyText("studio.compress.audioQuality") : compressKeyText("studio.compress.compression"),
                      l10n::translate(compressCaptionKey(v.audioOnly, v.level)));

  resolutionRow_->setVisible(!v.audioOnly);
  QList<Segmented::Option> resolutions;
  // "Original" is a translated word, while the other options take their label from the conversion
  // code.
  for (const ResolutionOption option : kResolutions)
    resolutions.append({static_cast<int>(option), option == ResolutionOption::original ? compressKeyText("studio.compress.originalResolution")
                                                                                       : conversion::label(option)});
  resolutionRow_->control()->setOptions(resolutions);
  resolutionRow_->control()->setValue(static_cast<int>(v.resolution));
  resolutionRow_->setTexts(compressKeyText("studio.compress.resolution"), {});
  h265Row_->setVisible(!v.audioOnly);
  h265Row_->setTexts(compressKeyText("studio.compress.h265Title"), compressKeyText("studio.compress.h265Subtitle"));
  h265Row_->setValue(v.h265);

  sizeBox_->setVisible(v.sizeBytes.has_value());
  sizeLabel_->setText(targetShown ? compressKeyText("studio.compress.targetOutput") : compressKeyText("studio.compress.estimatedOutput"));
  // The tilde marks an estimate. In target mode the size is what was asked for, so it goes
  // without.
  sizeValue_->setText(v.sizeBytes ? (targetShown ? QString() : QStringLiteral("~")) + fmtBytes(*v.sizeBytes) : QString());

  process_->set(v.processEnabled, compressKeyText("studio.compress.action"), false);
  // The icon stands at the start of the box, which changes sides with the direction.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The wide side of 40 holds the icon that paintEvent() draws: 12 of inset, 20 of icon and 8 of
  // gap. Change these numbers together with the ones there.
  sizeBox_->layout()->setContentsMargins(rtl ? 14 : 40, 12, rtl ? 40 : 14, 12);
  update();
}

// Sets colours without a render, since no text or value depends on the look.
void CompressPanel::setLook(const StudioLook& look) {
  look_ = look;
  for (ConfigRow* row : {modeRow_, levelRow_, resolutionRow_}) row->setLook(look);
  h265Row_->setLook(look);
  for (FormatChip* chip : chips_) chip->setLook(look);
  process_->setLook(look);
  setFieldLabelLook(targetLabel_, look);
  setCaptionLook(targetHint_, look);
  compressTextColour(targetValue_, look.accent());
  compressTextColour(sizeLabel_, look.muted());
  compressTextColour(sizeValue_, QColor::fromRgba(look.roles.text));
  QPalette palette = slider_->palette();
  palette.setColor(QPalette::Highlight, look.accent());
  palette.setColor(QPalette::Button, withAlpha(look.accent(), 0.18));
  slider_->setPalette(palette);
  update();
}

void CompressPanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Both the texts and the mirrored margins of the size box are set in render(), so either event
  // needs it.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) render();
}

void CompressPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPanelDecoration(painter, QRectF(rect()).adjusted(1, 1, -1, -1), look_);
  if (sizeBox_->isVisible()) {
    // The box is a direct child, so its geometry is already in panel coordinates. The panel paints
    // the tint and the icon, and the child labels then appear on top.
    const QRectF box = QRectF(sizeBox_->geometry());
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(look_.accent(), look_.dark() ? 0.14 : 0.07));
    painter.drawRoundedRect(box, 10, 10);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Both sides leave 12 between the icon and the edge: right - 32 plus the width of 20 ends at
    // right - 12.
    const QRectF icon(rtl ? box.right() - 32 : box.left() + 12, box.center().y() - 10, 20, 20);
    controls::paintGlyph(painter, controls::AppGlyph::storage, icon, look_.accent());
  }
}

}  // namespace app::studio
