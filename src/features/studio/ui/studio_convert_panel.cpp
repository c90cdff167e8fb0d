/*
 * Draws the studio's convert panel: format chips in three groups, a caption, the settings that
 * suit the chosen format, and a button that asks for the job to start. State comes in through
 * set(), which stores a copy of the values and calls render(); render() writes texts, selection
 * and visibility from that copy. A press or slider move changes no stored value: it goes out as a
 * signal, and the stored values stay as they were until the next set(). For GIF and WebP the panel
 * hands part of its values to the range picker, which works the same way and has its signals
 * passed on by the panel. Looks arrive separately through setLook(), which both widgets keep for
 * their own painting and for children they build later.
 */
#include "features/studio/ui/studio_convert_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/flow_layout.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <algorithm>
#include <cmath>

namespace app::studio {

using conversion::OutputFormat;
using conversion::OutputFormatCategory;

namespace {

using core::FlowLayout;

// render() pairs these with lengthChips_ by index, and the constructor builds one chip per entry
// in this order, so both loops have to keep walking this same array.
constexpr qint64 kGifLengths[] = {1000, 2000, 3000, 5000, 10000, 15000};
// Paired by index with bitrateChips_ in ConvertPanel::render().
constexpr int kBitrates[] = {96, 128, 192, 256, 320};
// The length slider counts steps, not milliseconds: length = kMinLengthMs + index * kLengthStepMs,
// so index 5 is 500 + 5 * 500 = 3000 ms. The constructor's range of 0 to 29 depends on both
// constants and ends at 15000 ms.
constexpr qint64 kLengthStepMs = 500;
constexpr qint64 kMinLengthMs = 500;

// Looks the key up on each call and keeps nothing, which is why running render() again is enough
// after a language change.
QString convertText(const char* key, const l10n::NamedArgs& named = {}) {
  return l10n::translate(QString::fromLatin1(key), named);
}

// Numbers with their unit read left to right in a right-to-left text as well.
QString ltr(const QString& text) { return QChar(0x2066) + text + QChar(0x2069); }

// One decimal, so 2500 ms reads "2.5s" and 3000 ms reads "3.0s".
QString seconds(qint64 ms) { return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QStringLiteral("s"); }

// Works on a copy of the widget's own palette, so the other colour roles stay as they were.
void convertTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// Both roles come from the accent, the second at 18% opacity, so a new look needs another call for
// each slider.
void tintSlider(QSlider* slider, const StudioLook& look) {
  QPalette palette = slider->palette();
  palette.setColor(QPalette::Highlight, look.accent());
  palette.setColor(QPalette::Button, withAlpha(look.accent(), 0.18));
  slider->setPalette(palette);
}

// A target: a ring round a dot.
void paintTargetShape(QPainter& painter, const QRectF& box, const QColor& colour) {
  // Saved and restored around the drawing, so the pen and brush set here don't leak into what the
  // button paints next.
  painter.save();
  painter.setPen(QPen(colour, 1.6));
  painter.setBrush(Qt::NoBrush);
  // The inset leaves room for half the 1.6 wide pen. In a box 20 wide the radius is 8.5, the
  // ring's outer edge lies at 9.3 of the 10 available, and the dot's radius is 3.23.
  const double r = box.width() / 2 - 1.5;
  painter.drawEllipse(box.center(), r, r);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(box.center(), r * 0.38, r * 0.38);
  painter.restore();
}

// Adding the widgets to the row's layout makes the row their parent, whatever parent they were
// created with. The label takes the spare width, which pushes the value to the far end; a null
// value gives a row with the label alone.
QWidget* fieldRow(QWidget* parent, QLabel* label, QWidget* value) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(label, 1);
  if (value) layout->addWidget(value);
  return row;
}

}  // namespace

// The one-second length is offered whatever the duration, so the list is never empty. The
// comparison includes equality: 5000 ms offers 1, 2, 3 and 5 s, 4999 ms stops at 3 s, and 400 ms
// still offers 1 s.
QList<qint64> gifOfferedLengths(qint64 durationMs) {
  QList<qint64> offered;
  for (const qint64 length : kGifLengths)
    if (length == 1000 || length <= durationMs) offered.append(length);
  return offered;
}

// The latest start that leaves room for the whole length: 8000 ms with a length of 3000 gives
// 5000. When the length doesn't fit, as with 2000 and 3000, the clamp gives 0 and the result
// becomes 1, so the start slider's range is never empty. The inner max keeps the clamp's upper
// bound from falling below its lower one for a negative duration.
qint64 gifLargestStart(qint64 durationMs, qint64 lengthMs) {
  const qint64 largest = std::clamp<qint64>(durationMs - lengthMs, 0, std::max<qint64>(0, durationMs));
  return largest > 0 ? largest : 1;
}

// ---- GifRangePicker ----

GifRangePicker::GifRangePicker(QWidget* parent) : QWidget(parent) {
  // Builds every control once, including those hidden later; render() then only changes texts,
  // ranges and visibility. The children must all exist before the closing render() call, which
  // touches them without null checks.
  setObjectName(QStringLiteral("studio_gif_picker"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(10);
  reading_ = makeCaptionText(this);
  reading_->setObjectName(QStringLiteral("studio_gif_reading"));
  // Everything but the reading notice sits in this widget, so render() can switch between the two
  // states with one setVisible() each.
  body_ = new QWidget(this);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  root->addWidget(reading_);
  root->addWidget(body_);

  previewHost_ = new QWidget(body_);
  auto* previewLayout = new QVBoxLayout(previewHost_);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(previewHost_);

  summaryBox_ = new QWidget(body_);
  summaryBox_->setObjectName(QStringLiteral("studio_gif_summary"));
  auto* summary = new QHBoxLayout(summaryBox_);
  // The 40 px on the left is kept free for the icon that paintEvent() draws behind this box;
  // render() swaps the two side margins for right-to-left layouts.
  summary->setContentsMargins(40, 10, 14, 10);
  summaryTitle_ = new QLabel(summaryBox_);
  summaryTitle_->setFont(theme::AppTypography::font({600, 13, 1.3, true}));
  summary_ = new QLabel(summaryBox_);
  summary_->setObjectName(QStringLiteral("studio_gif_summary_value"));
  summary_->setFont(theme::AppTypography::font({700, 13, 1.3, true}));
  summary->addWidget(summaryTitle_, 1);
  summary->addWidget(summary_);
  column->addWidget(summaryBox_);

  startLabel_ = makeFieldLabel(body_);
  startValue_ = new QLabel(body_);
  startValue_->setFont(theme::AppTypography::font({700, 14, 1.3, true}));
  column->addWidget(fieldRow(body_, startLabel_, startValue_));
  startSlider_ = new QSlider(Qt::Horizontal, body_);
  startSlider_->setObjectName(QStringLiteral("studio_gif_start_slider"));
  startSlider_->setFocusPolicy(Qt::StrongFocus);
  // The slider's unit is the millisecond, so arrow keys move by 0.1 s and page keys by 1 s, the
  // same amounts as the nudge buttons below.
  startSlider_->setSingleStep(100);
  startSlider_->setPageStep(1000);
  // render() also moves this slider. Without the syncing_ check each set() could come back to the
  // owner as a start the user had chosen.
  connect(startSlider_, &QSlider::valueChanged, this, [this](int value) {
    if (!syncing_) Q_EMIT startChosen(value);
  });
  column->addWidget(startSlider_);
  scaleStart_ = makeCaptionText(body_);
  scaleStart_->setText(QStringLiteral("0:00"));
  scaleEnd_ = makeCaptionText(body_);
  scaleEnd_->setWordWrap(false);
  scaleStart_->setWordWrap(false);
  auto* scale = new QHBoxLayout();
  scale->addWidget(scaleStart_);
  scale->addStretch(1);
  scale->addWidget(scaleEnd_);
  column->addLayout(scale);

  auto* nudgeRow = new QWidget(body_);
  auto* nudges = new FlowLayout(nudgeRow, 8, 8);
  nudges->setStartAligned(true);
  nudges->setContentsMargins(0, 0, 0, 0);
  const struct {
    const char* label;
    qint64 offset;
  } steps[] = {{"\u2212 1s", -1000}, {"\u2212 0.1s", -100}, {"+ 0.1s", 100}, {"+ 1s", 1000}};
  for (const auto& step : steps) {
    auto* nudge = new StudioButton(StudioButton::Kind::outlined, nudgeRow);
    nudge->setObjectName(QStringLiteral("studio_gif_nudge"));
    nudge->setText(ltr(QString::fromUtf8(step.label)));
    nudge->setFont(theme::AppTypography::font({700, 13, 1.2, true}));
    const qint64 offset = step.offset;
    // The offset is fixed at build time, but the start is read at the moment of the press, so
    // repeated presses add up once the owner has passed the new start back through set(). No bound
    // is applied: from 400 ms the one-second step back emits -600, and keeping the start in range
    // is left to the receiver.
    connect(nudge, &QAbstractButton::clicked, this, [this, offset] { Q_EMIT startChosen(values_.startMs + offset); });
    nudges->addWidget(nudge);
    nudges_.append(nudge);
  }
  // Emits the preview's current position as the new start, or 0 when no preview exists.
  playhead_ = new MiniButton(nudgeRow);
  playhead_->setObjectName(QStringLiteral("studio_gif_playhead"));
  playhead_->setIconPainter(paintTargetShape);
  // The preview's own position: the frame the user stopped on.
  connect(playhead_, &QAbstractButton::clicked, this,
          [this] { Q_EMIT startChosen(preview_ ? preview_->positionMs() : 0); });
  nudges->addWidget(playhead_);
  column->addWidget(nudgeRow);
  startHint_ = makeCaptionText(body_);
  column->addWidget(startHint_);

  lengthLabel_ = makeFieldLabel(body_);
  lengthValue_ = new QLabel(body_);
  lengthValue_->setFont(theme::AppTypography::font({700, 14, 1.3, true}));
  column->addWidget(fieldRow(body_, lengthLabel_, lengthValue_));
  auto* chipRow = new QWidget(body_);
  auto* chips = new FlowLayout(chipRow, 8, 8);
  chips->setStartAligned(true);
  chips->setContentsMargins(0, 0, 0, 0);
  // A chip is made for every length, even those too long for the file; render() hides the ones
  // that aren't offered, so a new duration needs no rebuild.
  for (const qint64 length : kGifLengths) {
    auto* chip = new FormatChip(chipRow);
    chip->setObjectName(QStringLiteral("studio_gif_length_chip"));
    chip->setText(QString::number(length / 1000) + QStringLiteral("s"));
    chip->setFont(theme::AppTypography::font({500, 13, 1.2, true}));
    connect(chip, &QAbstractButton::clicked, this, [this, length] { Q_EMIT lengthChosen(length); });
    chips->addWidget(chip);
    lengthChips_.append(chip);
  }
  column->addWidget(chipRow);
  lengthSlider_ = new QSlider(Qt::Horizontal, body_);
  lengthSlider_->setObjectName(QStringLiteral("studio_gif_length_slider"));
  lengthSlider_->setFocusPolicy(Qt::StrongFocus);
  // Half-second steps from 0.5 s to 15 s.
  lengthSlider_->setRange(0, 29);
  // Two steps, which is one second.
  lengthSlider_->setPageStep(2);
  // Turns the step index back into milliseconds: index 0 emits 500 and index 29 emits 15000.
  connect(lengthSlider_, &QSlider::valueChanged, this, [this](int index) {
    if (!syncing_) Q_EMIT lengthChosen(kMinLengthMs + index * kLengthStepMs);
  });
  column->addWidget(lengthSlider_);
  lengthHint_ = makeCaptionText(body_);
  column->addWidget(lengthHint_);

  fpsLabel_ = makeFieldLabel(body_);
  fps_ = new Segmented(body_);
  fps_->setObjectName(QStringLiteral("studio_gif_fps"));
  // The segments' values are the frame rates themselves, so the tap can be passed on without a
  // lookup. The width choice below does the same with pixel widths.
  connect(fps_, &Segmented::tapped, this, &GifRangePicker::fpsChosen);
  column->addWidget(fieldRow(body_, fpsLabel_, fps_));
  widthLabel_ = makeFieldLabel(body_);
  width_ = new Segmented(body_);
  width_->setObjectName(QStringLiteral("studio_gif_width"));
  connect(width_, &Segmented::tapped, this, &GifRangePicker::widthChosen);
  column->addWidget(fieldRow(body_, widthLabel_, width_));

  sizeBox_ = new QWidget(body_);
  sizeBox_->setObjectName(QStringLiteral("studio_gif_size"));
  auto* size = new QHBoxLayout(sizeBox_);
  // Same icon space as in the summary box, also mirrored by render().
  size->setContentsMargins(40, 12, 14, 12);
  sizeLabel_ = new QLabel(sizeBox_);
  sizeLabel_->setFont(theme::AppTypography::font({500, 14, 1.3, true}));
  sizeValue_ = new QLabel(sizeBox_);
  sizeValue_->setObjectName(QStringLiteral("studio_gif_size_value"));
  sizeValue_->setFont(theme::AppTypography::font({700, 15, 1.3, true}));
  size->addWidget(sizeLabel_, 1);
  size->addWidget(sizeValue_);
  column->addWidget(sizeBox_);
  render();
}

void GifRangePicker::set(const GifRangeValues& values) {
  // Has to be worked out before values_ is overwritten on the next line.
  const bool otherFile = values.path != values_.path;
  values_ = values;
  // A preview belongs to one file. Clearing the pointer lets the next condition build its
  // replacement in this same call, while the old one is destroyed later from the event loop.
  if (preview_ && otherFile) {
    preview_->deleteLater();
    preview_ = nullptr;
  }
  // Without a known length or a path no preview is made; a later set() that brings both creates
  // it. A new preview gets the seek request in its options, an existing one through
  // setSeekRequest(), so the request is passed on once per call either way.
  if (!preview_ && values_.durationMs >= 1 && !values_.path.isEmpty()) {
    MediaPreview::Options options;
    options.path = values_.path;
    options.showVideo = true;
    options.seekToken = values_.seekToken;
    options.seekMs = values_.seekMs;
    // look_ and players_ are read here as they stand, so they need to be in place before the set()
    // that creates the preview. A later look still reaches it through setLook().
    preview_ = new MediaPreview(std::move(options), players_, look_, previewHost_);
    preview_->setObjectName(QStringLiteral("gif-") + values_.path);
    previewHost_->layout()->addWidget(preview_);
  } else if (preview_) {
    preview_->setSeekRequest(values_.seekToken, values_.seekMs);
  }
  render();
}

// Asks whether the chip itself is hidden rather than whether it is on screen, so the answer is the
// same while the picker isn't showing.
QList<FormatChip*> GifRangePicker::lengthChips() const {
  QList<FormatChip*> shown;
  for (FormatChip* chip : lengthChips_)
    if (!chip->isHidden()) shown.append(chip);
  return shown;
}

// The text as displayed, including the "~" that render() puts in front.
QString GifRangePicker::roughSizeText() const { return sizeValue_->text(); }

// Can run at any time after construction and any number of times, since it derives everything from
// values_ and the current language and direction. set(), changeEvent() and the constructor rely on
// that.
void GifRangePicker::render() {
  const GifRangeValues& v = values_;
  // A duration below 1 ms means the length isn't known yet: the notice shows and the body hides.
  // The body's controls are still updated, so they are ready once it appears.
  const bool known = v.durationMs >= 1;
  reading_->setVisible(!known);
  reading_->setText(convertText("studio.gif.readingLength"));
  body_->setVisible(known);
  summaryTitle_->setText(convertText("studio.gif.covers"));
  // A start of 2000 and a length of 3000 show the clock times of 2000 and 5000, followed by
  // "3.0s".
  summary_->setText(msToClock(v.startMs) + QStringLiteral(" \u2192 ") + msToClock(v.startMs + v.lengthMs) +
                    QStringLiteral("   \u00b7   ") + seconds(v.lengthMs));
  startLabel_->setText(convertText("studio.gif.startsAt"));
  startValue_->setText(msToClock(v.startMs));
  const qint64 largest = gifLargestStart(v.durationMs, v.lengthMs);
  {
    // Covers setRange() as well as setValue(), because narrowing the range can move the slider's
    // value and make it report a change.
    syncing_ = true;
    // QSlider works with int while durations are 64-bit, so the upper end is capped before the
    // cast.
    startSlider_->setRange(0, static_cast<int>(std::min<qint64>(largest, INT_MAX)));
    startSlider_->setValue(static_cast<int>(std::clamp<qint64>(v.startMs, 0, largest)));
    startSlider_->setAccessibleName(startLabel_->text());
    // std::clamp needs ordered bounds, so maxLengthMs must be at least 500.
    const qint64 shownLength = std::clamp<qint64>(v.lengthMs, kMinLengthMs, v.maxLengthMs);
    // Rounds to the nearest half-second step: 3200 ms gives 2700 / 500 = 5.4, so index 5, the 3.0
    // s position. This affects the slider alone; the label beside it shows the stored length.
    lengthSlider_->setValue(static_cast<int>(std::llround(static_cast<double>(shownLength - kMinLengthMs) / kLengthStepMs)));
    syncing_ = false;
  }
  scaleEnd_->setText(msToClock(v.durationMs));
  playhead_->setText(convertText("studio.gif.startAtPlayhead"));
  playhead_->setAccessibleName(playhead_->text());
  playhead_->updateGeometry();
  startHint_->setText(convertText("studio.gif.startHint"));
  lengthLabel_->setText(convertText("studio.gif.length"));
  lengthValue_->setText(seconds(v.lengthMs));
  const QList<qint64> offered = gifOfferedLengths(v.durationMs);
  for (int i = 0; i < lengthChips_.size(); ++i) {
    const qint64 length = kGifLengths[i];
    lengthChips_[i]->setVisible(offered.contains(length));
    // Within a quarter second counts as the chip's length: 3200 ms selects the 3 s chip, 3250 ms
    // selects none. Chips are at least a second apart, so no two can be selected together.
    lengthChips_[i]->setSelected(std::abs(v.lengthMs - length) < 250);
  }
  lengthSlider_->setAccessibleName(lengthLabel_->text());
  lengthHint_->setText(convertText("studio.gif.lengthHint", {{QStringLiteral("seconds"), QStringLiteral("15")}}));
  fpsLabel_->setText(convertText("studio.gif.smoothness"));
  fps_->setOptions({{8, ltr(QStringLiteral("8 fps"))}, {12, ltr(QStringLiteral("12 fps"))}, {20, ltr(QStringLiteral("20 fps"))}});
  fps_->setValue(v.fps);
  widthLabel_->setText(convertText("studio.gif.size"));
  width_->setOptions({{320, convertText("studio.size.small")}, {480, convertText("studio.size.medium")},
                      {640, convertText("studio.size.large")}});
  width_->setValue(v.width);
  sizeLabel_->setText(convertText("studio.gif.roughSize"));
  sizeValue_->setText(QStringLiteral("~") + v.roughSize);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // A layout mirrors its items right to left but not its contents margins, so the wide side is
  // moved by hand to stay under the painted icon.
  sizeBox_->layout()->setContentsMargins(rtl ? 14 : 40, 12, rtl ? 40 : 14, 12);
  summaryBox_->layout()->setContentsMargins(rtl ? 14 : 40, 10, rtl ? 40 : 14, 10);
  update();
}

void GifRangePicker::setLook(const StudioLook& look) {
  // Kept for paintEvent() and for previews created by a later set().
  look_ = look;
  if (preview_) preview_->setLook(look);
  for (QLabel* label : {startLabel_, lengthLabel_, fpsLabel_, widthLabel_}) setFieldLabelLook(label, look);
  for (QLabel* label : {reading_, startHint_, lengthHint_, scaleStart_, scaleEnd_}) setCaptionLook(label, look);
  // The cast holds because the constructor puts nothing but StudioButton objects into nudges_.
  for (QAbstractButton* nudge : nudges_) static_cast<StudioButton*>(nudge)->setLook(look);
  playhead_->setLook(look);
  for (FormatChip* chip : lengthChips_) chip->setLook(look);
  convertTextColour(startValue_, look.accent());
  convertTextColour(lengthValue_, look.accent());
  convertTextColour(summaryTitle_, QColor::fromRgba(look.roles.text));
  convertTextColour(summary_, look.accent());
  convertTextColour(sizeLabel_, look.muted());
  convertTextColour(sizeValue_, QColor::fromRgba(look.roles.text));
  tintSlider(startSlider_, look);
  tintSlider(lengthSlider_, look);
  update();
}

void GifRangePicker::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Direction matters here as well as language, because render() sets the mirrored margins of the
  // two boxes.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) render();
}

void GifRangePicker::paintEvent(QPaintEvent*) {
  // While the length is unknown the boxes aren't shown, so their backgrounds mustn't be painted
  // either.
  if (!body_->isVisible()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  for (const auto& [box, glyph] : {std::pair{summaryBox_, controls::AppGlyph::movieFilter},
                                   std::pair{sizeBox_, controls::AppGlyph::storage}}) {
    // The boxes' geometry is relative to body_, while the painter belongs to the picker, so
    // body_'s position is added. That works as long as both boxes stay direct children of body_.
    const QRectF area = QRectF(box->geometry()).translated(body_->pos());
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(look_.accent(), look_.dark() ? 0.14 : 0.07));
    painter.drawRoundedRect(area, 10, 10);
    // The icon is 20 px wide and starts 12 px from the box's edge, so it ends at 32 and leaves 8
    // px before the text at 40. Right to left the same distances count from the right edge.
    const QRectF icon(rtl ? area.right() - 32 : area.left() + 12, area.center().y() - 10, 20, 20);
    controls::paintGlyph(painter, glyph, icon, look_.accent());
  }
}

// ---- ConvertPanel ----

QString convertCaption(const ConvertPanelValues& values) {
  // The tests run from special to general: audio first, then GIF and WebP, and whatever is left
  // gets the video text. An audio format is described as an extraction when the target list also
  // holds a video format.
  const OutputFormat format = values.inForce;
  const QString label = conversion::label(format);
  const bool videoTargets = std::any_of(values.targets.begin(), values.targets.end(), [](OutputFormat f) {
    return conversion::category(f) == OutputFormatCategory::video;
  });
  if (conversion::category(format) == OutputFormatCategory::audio)
    return convertText(videoTargets ? "studio.convert.captionExtract" : "studio.convert.captionAudio",
                       {{QStringLiteral("format"), label}});
  if (format == OutputFormat::gif) return convertText("studio.convert.captionGif");
  if (format == OutputFormat::webp) return convertText("studio.convert.captionWebp");
  // The codec is VP9 for WebM and H.264 for any other format that gets this far, so a video format
  // with a different codec needs its own case here.
  return convertText("studio.convert.captionVideo",
                     {{QStringLiteral("format"), label},
                      {QStringLiteral("codec"), format == OutputFormat::webm ? QStringLiteral("VP9") : QStringLiteral("H.264")}});
}

ConvertPanel::ConvertPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_convert_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  groupHost_ = new QWidget(this);
  auto* groups = new QVBoxLayout(groupHost_);
  groups->setContentsMargins(0, 0, 0, 0);
  groups->setSpacing(14);
  // The three blocks are addressed by index: kinds in rebuildGroups() and headingKeys in render()
  // must keep the same order of video, audio, animated.
  for (int i = 0; i < 3; ++i) {
    auto* block = new QWidget(groupHost_);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* heading = makeFieldLabel(block);
    auto* chips = new QWidget(block);
    (new FlowLayout(chips, 8, 8))->setStartAligned(true);
    chips->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(heading);
    layout->addWidget(chips);
    groups->addWidget(block);
    groups_.append({heading, chips, {}});
  }
  caption_ = makeCaptionText(this);
  caption_->setObjectName(QStringLiteral("studio_convert_caption"));
  gif_ = new GifRangePicker(this);
  // The picker's choices go out as the panel's own signals, so the owner connects to the panel and
  // answers with a new set().
  connect(gif_, &GifRangePicker::startChosen, this, &ConvertPanel::gifStartChosen);
  connect(gif_, &GifRangePicker::lengthChosen, this, &ConvertPanel::gifLengthChosen);
  connect(gif_, &GifRangePicker::fpsChosen, this, &ConvertPanel::gifFpsChosen);
  connect(gif_, &GifRangePicker::widthChosen, this, &ConvertPanel::gifWidthChosen);
  qualityRow_ = new ConfigRow(new Segmented(), this);
  qualityRow_->setObjectName(QStringLiteral("studio_convert_quality"));
  // The segments carry the enum's numeric values, put there by render() with the reverse cast.
  connect(qualityRow_->control(), &Segmented::tapped, this, [this](int value) { Q_EMIT qualityChosen(static_cast<Quality>(value)); });
  lossless_ = makeCaptionText(this);
  lossless_->setObjectName(QStringLiteral("studio_convert_lossless"));
  bitrateBlock_ = new QWidget(this);
  auto* bitrate = new QVBoxLayout(bitrateBlock_);
  bitrate->setContentsMargins(0, 0, 0, 0);
  bitrate->setSpacing(8);
  bitrateLabel_ = makeFieldLabel(bitrateBlock_);
  auto* bitrateChips = new QWidget(bitrateBlock_);
  auto* flow = new FlowLayout(bitrateChips, 8, 8);
  flow->setStartAligned(true);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const int kbps : kBitrates) {
    auto* chip = new FormatChip(bitrateChips);
    chip->setObjectName(QStringLiteral("studio_convert_bitrate"));
    chip->setText(ltr(QString::number(kbps) + QStringLiteral(" kbps")));
    chip->setFont(theme::AppTypography::font({500, 13, 1.2, true}));
    connect(chip, &QAbstractButton::clicked, this, [this, kbps] { Q_EMIT bitrateChosen(kbps); });
    flow->addWidget(chip);
    bitrateChips_.append(chip);
  }
  bitrate->addWidget(bitrateLabel_);
  bitrate->addWidget(bitrateChips);
  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  // A click becomes a request only if the button's own state allows it; that state comes from
  // processEnabled through render().
  connect(process_, &QAbstractButton::clicked, this, [this] {
    if (process_->pressable()) Q_EMIT processRequested();
  });
  column->addWidget(groupHost_);
  column->addWidget(caption_);
  column->addWidget(gif_);
  column->addWidget(qualityRow_);
  column->addWidget(lossless_);
  column->addWidget(bitrateBlock_);
  column->addWidget(process_);
  set(values_);
}

// The values are stored first because rebuildGroups() and render() both read them from values_.
// Chips are rebuilt only when the target list differs from the one they were built for, so a mere
// change of format or quality keeps the existing chips. render() comes last, since new chips get
// their selection there.
void ConvertPanel::set(const ConvertPanelValues& values) {
  values_ = values;
  if (values_.targets != builtTargets_) rebuildGroups();
  // render() repeats this test to show or hide the picker; the two must agree, or the picker would
  // be shown without the current values.
  const bool animated = values_.inForce == OutputFormat::gif || values_.inForce == OutputFormat::webp;
  // The picker (and its preview) stands only for an animated target.
  if (animated) gif_->set(values_.gif);
  render();
}

void ConvertPanel::rebuildGroups() {
  builtTargets_ = values_.targets;
  const OutputFormatCategory kinds[] = {OutputFormatCategory::video, OutputFormatCategory::audio,
                                        OutputFormatCategory::animatedImage};
  for (int i = 0; i < 3; ++i) {
    Group& group = groups_[i];
    // A chip may be the one whose press led here.
    for (auto& item : group.items) {
      // Hiding takes the old chip off the screen at once, while the object lives on until control
      // is back in the event loop.
      item.second->hide();
      item.second->deleteLater();
    }
    group.items.clear();
    for (const OutputFormat format : values_.targets) {
      // Each pass picks out its own category, so chips keep the order of the target list within
      // their group.
      if (conversion::category(format) != kinds[i]) continue;
      auto* chip = new FormatChip(group.chips);
      chip->setObjectName(QStringLiteral("studio_convert_format_") + conversion::name(format));
      chip->setText(conversion::label(format));
      chip->setFont(theme::AppTypography::font({500, 13, 1.2, true}));
      // setLook() reaches only the chips that exist when it is called, so new ones take the stored
      // look here.
      chip->setLook(look_);
      connect(chip, &QAbstractButton::clicked, this, [this, format] { Q_EMIT formatChosen(format); });
      group.chips->layout()->addWidget(chip);
      group.items.append({format, chip});
    }
  }
}

// Skips groups without chips. A group whose heading is hidden gives an empty string, so a list
// with audio targets alone returns one empty entry rather than an empty list.
QStringList ConvertPanel::groupHeadings() const {
  QStringList headings;
  for (const Group& group : groups_)
    if (!group.items.isEmpty()) headings.append(group.heading->isHidden() ? QString() : group.heading->text());
  return headings;
}

QList<FormatChip*> ConvertPanel::formatChips() const {
  QList<FormatChip*> chips;
  for (const Group& group : groups_)
    for (const auto& item : group.items) chips.append(item.second);
  return chips;
}

void ConvertPanel::render() {
  const ConvertPanelValues& v = values_;
  const OutputFormat format = v.inForce;
  const OutputFormatCategory kind = conversion::category(format);
  // Headings help only to tell groups apart, so with a single filled group they are hidden: MP3
  // and WAV alone show two chips and no heading.
  const int filled = static_cast<int>(std::count_if(groups_.begin(), groups_.end(), [](const Group& g) { return !g.items.isEmpty(); }));
  const bool videoTargets = !groups_[0].items.isEmpty();
  const char* headingKeys[] = {"studio.convert.groupVideo",
                               videoTargets ? "studio.convert.groupAudioExtract" : "studio.convert.groupAudio",
                               "studio.convert.groupAnimated"};
  for (int i = 0; i < groups_.size(); ++i) {
    Group& group = groups_[i];
    // The heading's parent is the whole block, so an empty group takes its chip row with it and
    // leaves no gap.
    group.heading->parentWidget()->setVisible(!group.items.isEmpty());
    group.heading->setVisible(filled > 1);
    group.heading->setText(convertText(headingKeys[i]));
    for (auto& [chipFormat, chip] : group.items) chip->setSelected(chipFormat == format);
  }
  caption_->setText(convertCaption(v));
  const bool animated = format == OutputFormat::gif || format == OutputFormat::webp;
  gif_->setVisible(animated);
  // The category decides which settings show: video gets the quality row, WAV and FLAC get the
  // lossless note, other audio formats get the bitrate chips, and GIF and WebP get the range
  // picker.
  qualityRow_->setVisible(kind == OutputFormatCategory::video);
  qualityRow_->control()->setOptions({{static_cast<int>(Quality::high), convertText("studio.quality.high")},
                                      {static_cast<int>(Quality::balanced), convertText("studio.quality.balanced")},
                                      {static_cast<int>(Quality::small), convertText("studio.quality.small")}});
  qualityRow_->control()->setValue(static_cast<int>(v.quality));
  qualityRow_->setTexts(convertText("studio.convert.quality"), {});
  const bool lossless = format == OutputFormat::wav || format == OutputFormat::flac;
  lossless_->setVisible(lossless);
  lossless_->setText(convertText("studio.convert.lossless"));
  bitrateBlock_->setVisible(kind == OutputFormatCategory::audio && !lossless);
  bitrateLabel_->setText(convertText("studio.convert.bitrate"));
  // A bitrate that isn't in the list, such as 160, leaves every chip unselected.
  for (int i = 0; i < bitrateChips_.size(); ++i) bitrateChips_[i]->setSelected(kBitrates[i] == v.audioKbps);
  process_->set(v.processEnabled, convertText("studio.convert.action"), false);
  update();
}

void ConvertPanel::setLook(const StudioLook& look) {
  // Stored for paintEvent() and for the chips rebuildGroups() makes later.
  look_ = look;
  for (Group& group : groups_) {
    setFieldLabelLook(group.heading, look);
    for (auto& item : group.items) item.second->setLook(look);
  }
  setCaptionLook(caption_, look);
  setCaptionLook(lossless_, look);
  setFieldLabelLook(bitrateLabel_, look);
  for (FormatChip* chip : bitrateChips_) chip->setLook(look);
  qualityRow_->setLook(look);
  gif_->setLook(look);
  process_->setLook(look);
  update();
}

void ConvertPanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Renews the panel's own texts; the range picker handles the same event in its own
  // changeEvent().
  if (event->type() == QEvent::LanguageChange) render();
}

void ConvertPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The box is drawn one pixel inside the widget on every side, which leaves room for the border's
  // antialiased edge.
  paintPanelDecoration(painter, QRectF(rect()).adjusted(1, 1, -1, -1), look_);
}

}  // namespace app::studio
