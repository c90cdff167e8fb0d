/*
 * Builds the volume tool's panel and redraws the whole of it from one stored set of values. set()
 * replaces the values and render() then decides from the mode which blocks show, fills in their
 * texts and moves the controls. User input goes out as signals and does not alter values_, so the
 * owner has to answer with set() for a choice to stick. The slider is the one control guarded by
 * syncing_, because moving it from code raises the same Qt signal as a drag.
 */
#include "features/studio/ui/studio_volume_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <algorithm>
#include <cmath>

namespace app::studio {

namespace {

QString volumeText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Always one digit after a point: QString::number ignores the locale, so the figure looks the same
// in each language.
QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

// A signed figure in its own left-to-right isolate, so a right-to-left line keeps its minus sign in front.
QString isolatedFigure(const QString& figure) { return QChar(0x2066) + figure + QChar(0x2069); }

// WindowText is the role a QLabel draws its text with. The widget's own palette is copied and put
// back, so its other colours stay as they were.
void volumeTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

}  // namespace

// The change is target minus measured, and the text carries its size without a sign, since the
// wording gives the direction. With a target of -14, a measured -18.3 gives 4.3 and reads as
// louder, -19.0 gives 5.0 louder, and -9.0 gives -5.0 and reads as 5.0 quieter. Under half a unit
// either way, such as -14.4, counts as already right.
QString loudnessChangeText(double measuredLufs, int target) {
  const double change = static_cast<double>(target) - measuredLufs;
  if (std::abs(change) < 0.5) return volumeText("studio.loudness.alreadyRight");
  if (change > 0) return l10n::translate(QStringLiteral("studio.loudness.louder"), {{QStringLiteral("db"), oneDecimal(change)}});
  return l10n::translate(QStringLiteral("studio.loudness.quieter"), {{QStringLiteral("db"), oneDecimal(-change)}});
}

// Zero takes the plus sign. A negative number brings its own minus, so nothing is added in front
// of it.
QString volumeGainText(double gainDb) {
  return (gainDb >= 0 ? QStringLiteral("+") : QString()) + oneDecimal(gainDb) + QStringLiteral(" dB");
}

// Returns a key, not a text, so the caller translates it. A target other than -14 or -23 falls to
// the standard caption, -16 among them.
QString volumeNormCaptionKey(int target) {
  if (target == -14) return QStringLiteral("studio.volume.normCaptionStreaming");
  if (target == -23) return QStringLiteral("studio.volume.normCaptionBroadcast");
  return QStringLiteral("studio.volume.normCaptionStandard");
}

VolumePanel::VolumePanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_volume_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);

  modeRow_ = new ConfigRow(new Segmented(), this);
  modeRow_->setObjectName(QStringLiteral("studio_volume_mode"));
  // Segmented deals in plain ints. The value is one of the enum numbers that render() put in the
  // options, so it can be cast back.
  connect(modeRow_->control(), &Segmented::tapped, this, [this](int value) { Q_EMIT modeChosen(static_cast<VolumeMode>(value)); });
  targetRow_ = new ConfigRow(new Segmented(), this);
  targetRow_->setObjectName(QStringLiteral("studio_volume_target"));
  connect(targetRow_->control(), &Segmented::tapped, this, [this](int value) { Q_EMIT targetChosen(value); });

  card_ = new QWidget(this);
  card_->setObjectName(QStringLiteral("studio_loudness_card"));
  auto* card = new QVBoxLayout(card_);
  card->setContentsMargins(0, 0, 0, 0);
  measure_ = new StudioButton(StudioButton::Kind::outlined, card_);
  measure_->setObjectName(QStringLiteral("studio_loudness_measure"));
  connect(measure_, &QAbstractButton::clicked, this, [this] {
    // A second measurement is not asked for while one runs; the redo button below keeps the same
    // rule.
    if (!values_.measuring) Q_EMIT measureRequested();
  });
  result_ = new QWidget(card_);
  auto* result = new QHBoxLayout(result_);
  result->setContentsMargins(14, 12, 10, 12);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(2);
  current_ = new QLabel(result_);
  current_->setObjectName(QStringLiteral("studio_loudness_current"));
  current_->setFont(theme::AppTypography::font({600, 14, 1.3, true}));
  effect_ = makeCaptionText(result_);
  effect_->setObjectName(QStringLiteral("studio_loudness_effect"));
  lines->addWidget(current_);
  lines->addWidget(effect_);
  redo_ = new StudioButton(StudioButton::Kind::text, result_);
  redo_->setObjectName(QStringLiteral("studio_loudness_redo"));
  connect(redo_, &QAbstractButton::clicked, this, [this] {
    if (!values_.measuring) Q_EMIT measureRequested();
  });
  result->addLayout(lines, 1);
  result->addWidget(redo_);
  card->addWidget(measure_, 0, Qt::AlignLeading);
  card->addWidget(result_);

  gainBlock_ = new QWidget(this);
  auto* gain = new QVBoxLayout(gainBlock_);
  gain->setContentsMargins(0, 0, 0, 0);
  gain->setSpacing(8);
  auto* header = new QHBoxLayout();
  gainLabel_ = makeFieldLabel(gainBlock_);
  gainValue_ = new QLabel(gainBlock_);
  gainValue_->setObjectName(QStringLiteral("studio_volume_gain_value"));
  gainValue_->setFont(theme::AppTypography::font({700, 14, 1.3, true}));
  header->addWidget(gainLabel_, 1);
  header->addWidget(gainValue_);
  slider_ = new QSlider(Qt::Horizontal, gainBlock_);
  slider_->setObjectName(QStringLiteral("studio_volume_gain_slider"));
  // QSlider holds whole numbers only, so 81 positions stand for half-decibel steps from -20 to
  // +20: 0 is -20.0, 40 is 0.0 and 80 is +20.0. This range, the formula in the handler below and
  // its inverse in render() must change together.
  slider_->setRange(0, 80);
  slider_->setFocusPolicy(Qt::StrongFocus);
  connect(slider_, &QSlider::valueChanged, this, [this](int index) {
    if (!syncing_) Q_EMIT gainChosen(-20.0 + index * 0.5);
  });
  gain->addLayout(header);
  gain->addWidget(slider_);

  caption_ = makeCaptionText(this);
  caption_->setObjectName(QStringLiteral("studio_volume_caption"));

  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    if (process_->pressable()) Q_EMIT processRequested();
  });

  column->addWidget(modeRow_);
  column->addWidget(targetRow_);
  column->addWidget(card_);
  column->addWidget(gainBlock_);
  column->addWidget(caption_);
  column->addWidget(process_);
  set(values_);
}

void VolumePanel::set(const VolumePanelValues& values) {
  // The constructor passes values_ itself to get the first drawing, so this can be an assignment
  // of the values to themselves.
  values_ = values;
  render();
}

QString VolumePanel::currentText() const { return current_->text(); }
QString VolumePanel::effectText() const { return effect_->text(); }
QString VolumePanel::gainText() const { return gainValue_->text(); }

// Rewrites everything on each call, hidden blocks included, so no part is left with old texts when
// the mode changes. It reads only values_ and can therefore be run again at any time, as setLook()
// and changeEvent() do.
void VolumePanel::render() {
  const VolumePanelValues& v = values_;
  QList<Segmented::Option> modes{{static_cast<int>(VolumeMode::normalize), volumeText("studio.volume.modeNormalize")},
                                 {static_cast<int>(VolumeMode::adjust), volumeText("studio.volume.modeAdjust")}};
  // Muting is offered only when the input is more than audio.
  if (!v.audioOnly) modes.append({static_cast<int>(VolumeMode::mute), volumeText("studio.volume.modeMute")});
  modeRow_->control()->setOptions(modes);
  modeRow_->control()->setValue(static_cast<int>(v.mode));
  modeRow_->setTexts(volumeText("studio.modeLabel"), {});

  const bool normalize = v.mode == VolumeMode::normalize;
  targetRow_->setVisible(normalize);
  targetRow_->control()->setOptions({{-14, volumeText("studio.volume.targetStreaming")},
                                     {-16, volumeText("studio.volume.targetStandard")},
                                     {-23, volumeText("studio.volume.targetBroadcast")}});
  targetRow_->control()->setValue(v.target);
  targetRow_->setTexts(volumeText("studio.volume.targetLoudness"), l10n::translate(volumeNormCaptionKey(v.target)));

  card_->setVisible(normalize);
  // The measure button and the result take turns. The test is whether a value is present, so a
  // measured 0.0 still shows the result.
  measure_->setVisible(!v.measuredLufs);
  measure_->setText(v.measuring ? volumeText("studio.analyzing") : volumeText("studio.loudness.analyze"));
  measure_->setEnabled(!v.measuring);
  result_->setVisible(v.measuredLufs.has_value());
  if (v.measuredLufs) {
    current_->setText(l10n::translate(QStringLiteral("studio.loudness.current"),
                                      {{QStringLiteral("lufs"), isolatedFigure(oneDecimal(*v.measuredLufs))},
                                       {QStringLiteral("target"), isolatedFigure(QString::number(v.target))}}));
    effect_->setText(l10n::translate(QStringLiteral("studio.loudness.effect"),
                                     {{QStringLiteral("change"), loudnessChangeText(*v.measuredLufs, v.target)}}));
  }
  // An earlier result stays on show while a new measurement runs, so the waiting state is shown on
  // the redo button.
  redo_->setText(v.measuring ? QStringLiteral("\u2026") : volumeText("studio.loudness.redo"));
  redo_->setEnabled(!v.measuring);

  const bool adjust = v.mode == VolumeMode::adjust;
  gainBlock_->setVisible(adjust);
  gainLabel_->setText(volumeText("studio.volume.volume"));
  gainValue_->setText(volumeGainText(v.gainDb));
  {
    // setValue() emits valueChanged before it returns. Without the flag that would come back as
    // gainChosen, rounded to the slider's steps: a gain of 6.3 lands on position 53, which would
    // report 6.5.
    syncing_ = true;
    // The inverse of the handler's formula: 6.0 becomes (6 + 20) * 2 = 52. A gain outside the
    // range puts the slider at its end, while the label above still shows the real figure.
    slider_->setValue(static_cast<int>(std::lround((std::clamp(v.gainDb, -20.0, 20.0) + 20.0) * 2)));
    slider_->setAccessibleName(gainLabel_->text());
    syncing_ = false;
  }
  // Normalising has no caption here, because the target row carries its own.
  caption_->setVisible(adjust || v.mode == VolumeMode::mute);
  caption_->setText(v.mode == VolumeMode::mute ? volumeText("studio.volume.captionMute")
                    : v.gainDb >= 0            ? volumeText("studio.volume.captionBoost")
                                               : volumeText("studio.volume.captionLower"));
  process_->set(true,
                normalize ? volumeText("studio.volume.actionNormalize")
                : adjust  ? volumeText("studio.volume.actionAdjust")
                          : volumeText("studio.volume.actionMute"),
                false);
  // Blocks have been shown or hidden, so the parent layout must ask for the panel's size again.
  updateGeometry();
  update();
}

void VolumePanel::setLook(const StudioLook& look) {
  look_ = look;
  modeRow_->setLook(look);
  targetRow_->setLook(look);
  measure_->setLook(look);
  redo_->setLook(look);
  process_->setLook(look);
  setFieldLabelLook(gainLabel_, look);
  setCaptionLook(caption_, look);
  setCaptionLook(effect_, look);
  volumeTextColour(current_, QColor::fromRgba(look.roles.text));
  volumeTextColour(gainValue_, look.accent());
  QPalette palette = slider_->palette();
  palette.setColor(QPalette::Highlight, look.accent());
  palette.setColor(QPalette::Button, withAlpha(look.accent(), 0.18));
  slider_->setPalette(palette);
  render();
}

void VolumePanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) render();
}

void VolumePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPanelDecoration(painter, QRectF(rect()).adjusted(1, 1, -1, -1), look_);
  // The box is painted by the panel, and a parent paints before its children, so it lies behind
  // the result's labels. The geometry of result_ is relative to card_, hence the shift: a result
  // at (0, 0) in a card at (20, 130) is painted at (20, 130).
  if (card_->isVisible() && result_->isVisible()) {
    const QRectF box = QRectF(result_->geometry()).translated(card_->pos());
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(look_.accent(), look_.dark() ? 0.14 : 0.07));
    painter.drawRoundedRect(box, 10, 10);
  }
}

}  // namespace app::studio
