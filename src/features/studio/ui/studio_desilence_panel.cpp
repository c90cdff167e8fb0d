/*
 * Turns the silence level, the scan state and the found ranges into widgets, and clicks into
 * signals. DesilencePanel::set() stores the values and render() writes the dependent texts,
 * visibility and colours from them; a new look or language goes through render() as well. Found
 * ranges pass on to SilenceTimeline, where silenceBoxes() turns milliseconds into joined pixel
 * runs. Those runs are kept until the ranges, the length or the width change, so painting only
 * fills rectangles. A click leaves values_ as it is: the panel shows a new state once its owner
 * calls set().
 */
#include "features/studio/ui/studio_desilence_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>

namespace app::studio {

namespace {

constexpr int kBarHeight = 20;

QString silenceText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// The base colour of what is cut. The bar and its legend dot both start from it, so they change
// together with the look.
QColor removedColour(const StudioLook& look) { return QColor::fromRgba(look.roles.outline); }

// Copies the widget's palette and replaces WindowText alone, the role a QLabel writes with, so the
// other roles stay as they were.
void silenceTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// A 9 x 9 rounded square of the legend.
class LegendDot final : public QWidget {
 public:
  explicit LegendDot(QWidget* parent) : QWidget(parent) { setFixedSize(9, 9); }
  void setColour(const QColor& colour) {
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawRoundedRect(QRectF(rect()), 2, 2);
  }

 private:
  QColor colour_;
};

}  // namespace

// With 10000 ms on 200 px, a silence from 2000 to 3500 starts at 40 and spans 30, giving the run
// (40, 30).
QList<std::pair<int, int>> silenceBoxes(const QList<MsRange>& silences, qint64 durationMs, int width) {
  QList<std::pair<int, int>> boxes;
  // The clamps below need a width of at least 1, as std::clamp requires its lower bound not to
  // exceed the upper one.
  if (width <= 0) return boxes;
  // A length of 0 counts as 1 ms, which keeps the divisions below defined.
  const double d = static_cast<double>(std::max<qint64>(1, durationMs));
  // The silences come sorted from the scan; a preset's or a caller's list may not.
  QList<std::pair<int, int>> raw;
  raw.reserve(silences.size());
  for (const MsRange& silence : silences) {
    const double left = static_cast<double>(silence.first) / d * width;
    // A 10 ms silence in 10000 ms on 200 px would be 0.2 px wide; the lower bound raises it to 1
    // so that it still shows.
    const double span = std::clamp(static_cast<double>(silence.second - silence.first) / d * width, 1.0, double(width));
    // Stopping at width - 1 leaves room for one pixel: a silence that starts at the very end, at
    // 200 of 200, becomes 199 to 200.
    const int from = std::clamp(static_cast<int>(std::lround(left)), 0, width - 1);
    const int to = std::clamp(static_cast<int>(std::lround(left + span)), from + 1, width);
    raw.append({from, to});
  }
  // The joining below looks only at the last box, so the runs must come in rising order of their
  // left edge.
  std::sort(raw.begin(), raw.end());
  for (const auto& [from, to] : raw) {
    if (!boxes.isEmpty() && from <= boxes.last().first + boxes.last().second) {
      // After (40, 30), a run from 70 to 80 touches the end at 70 and widens the box to (40, 40).
      // The maximum keeps the wider span when the new run lies inside the old one.
      boxes.last().second = std::max(boxes.last().second, to - boxes.last().first);
    } else {
      boxes.append({from, to - from});
    }
  }
  return boxes;
}

QString desilenceCaptionKey(SilenceLevel level) {
  switch (level) {
    case SilenceLevel::gentle: return QStringLiteral("studio.desilence.captionGentle");
    case SilenceLevel::balanced: return QStringLiteral("studio.desilence.captionBalanced");
    case SilenceLevel::aggressive: return QStringLiteral("studio.desilence.captionAggressive");
  }
  // Reached only by a value outside the enumerators, which a cast from int can produce.
  return QStringLiteral("studio.desilence.captionBalanced");
}

// ---------------------------------------------------------------- the bar

SilenceTimeline::SilenceTimeline(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("studio_silence_timeline"));
  setFixedHeight(kBarHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SilenceTimeline::set(const QList<MsRange>& silences, qint64 durationMs) {
  if (silences == silences_ && durationMs == durationMs_) return;
  silences_ = silences;
  durationMs_ = durationMs;
  layoutBoxes();
}

void SilenceTimeline::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

QSize SilenceTimeline::sizeHint() const { return {400, kBarHeight}; }

void SilenceTimeline::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The runs are in pixels, so a new width makes the stored ones stale.
  layoutBoxes();
}

void SilenceTimeline::layoutBoxes() {
  boxes_ = silenceBoxes(silences_, durationMs_, width());
  update();
}

void SilenceTimeline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 5, 5);
  // The clip rounds the ends of the bar for the cut runs too, which are plain rectangles.
  painter.setClipPath(shape);
  painter.fillRect(rect(), withAlpha(look_.accent(), 0.85));
  const QColor removed = withAlpha(removedColour(look_), 0.55);
  // The bar runs in the reading direction.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The runs are stored left to right and mirrored only here: on a 400 px bar, (40, 30) is drawn
  // from 330 in a right-to-left layout.
  for (const auto& [left, span] : boxes_)
    painter.fillRect(QRect(rtl ? width() - left - span : left, 0, span, height()), removed);
}

// ---------------------------------------------------------------- the panel

DesilencePanel::DesilencePanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_desilence_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);

  levelRow_ = new ConfigRow(new Segmented(), this);
  levelRow_->setObjectName(QStringLiteral("studio_desilence_level"));
  // The control deals in ints; render() builds its options from the same enumerators, so the cast
  // gives back the level that was offered.
  connect(levelRow_->control(), &Segmented::tapped, this, [this](int value) { Q_EMIT levelChosen(static_cast<SilenceLevel>(value)); });

  scan_ = new StudioButton(StudioButton::Kind::outlined, this);
  scan_->setObjectName(QStringLiteral("studio_desilence_scan"));
  connect(scan_, &QAbstractButton::clicked, this, [this] {
    if (!values_.scanning) Q_EMIT scanRequested();
  });

  preview_ = new QWidget(this);
  preview_->setObjectName(QStringLiteral("studio_desilence_preview"));
  auto* block = new QVBoxLayout(preview_);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(10);
  auto* header = new QHBoxLayout();
  previewLabel_ = makeFieldLabel(preview_);
  summary_ = new QLabel(preview_);
  summary_->setObjectName(QStringLiteral("studio_desilence_summary"));
  summary_->setFont(theme::AppTypography::font({600, 13, 1.3, true}));
  header->addWidget(previewLabel_, 1);
  header->addWidget(summary_);
  timeline_ = new SilenceTimeline(preview_);
  auto* legend = new QHBoxLayout();
  legend->setSpacing(6);
  keptDot_ = new LegendDot(preview_);
  kept_ = makeCaptionText(preview_);
  kept_->setWordWrap(false);
  removedDot_ = new LegendDot(preview_);
  removed_ = makeCaptionText(preview_);
  removed_->setWordWrap(false);
  rescan_ = new StudioButton(StudioButton::Kind::text, preview_);
  rescan_->setObjectName(QStringLiteral("studio_desilence_rescan"));
  connect(rescan_, &QAbstractButton::clicked, this, [this] {
    if (!values_.scanning) Q_EMIT scanRequested();
  });
  legend->addWidget(keptDot_);
  legend->addWidget(kept_);
  legend->addSpacing(12);
  legend->addWidget(removedDot_);
  legend->addWidget(removed_);
  legend->addStretch(1);
  legend->addWidget(rescan_);
  block->addLayout(header);
  block->addWidget(timeline_);
  block->addLayout(legend);

  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    if (process_->pressable()) Q_EMIT processRequested();
  });

  column->addWidget(levelRow_);
  // The alignment keeps the button at its own width, where the column would otherwise stretch it.
  column->addWidget(scan_, 0, Qt::AlignLeading);
  column->addWidget(preview_);
  column->addWidget(process_);
  set(values_);
}

// The constructor ends by calling this with the panel's own default values, so the widgets that
// render() touches must all exist by then.
void DesilencePanel::set(const DesilencePanelValues& values) {
  values_ = values;
  render();
}

QString DesilencePanel::summaryText() const { return summary_->text(); }

void DesilencePanel::render() {
  const DesilencePanelValues& v = values_;
  levelRow_->control()->setOptions({{static_cast<int>(SilenceLevel::gentle), silenceText("studio.desilence.levelGentle")},
                                    {static_cast<int>(SilenceLevel::balanced), silenceText("studio.level.balanced")},
                                    {static_cast<int>(SilenceLevel::aggressive), silenceText("studio.desilence.levelAggressive")}});
  // Set after the options, so that the value chosen is among those on offer.
  levelRow_->control()->setValue(static_cast<int>(v.level));
  levelRow_->setTexts(silenceText("studio.desilence.aggressiveness"), l10n::translate(desilenceCaptionKey(v.level)));

  // An absent list means no result yet and shows the scan button; a present one shows the preview,
  // even when it is empty because nothing was found.
  scan_->setVisible(!v.silences);
  scan_->setText(v.scanning ? silenceText("studio.desilence.scanning") : silenceText("studio.desilence.previewCuts"));
  scan_->setEnabled(!v.scanning);
  preview_->setVisible(v.silences.has_value());
  previewLabel_->setText(silenceText("studio.desilence.preview"));
  // Without a result the summary and the bar keep their last content, hidden along with the
  // preview block, and summaryText() goes on returning it.
  if (v.silences) {
    qint64 total = 0;
    // Silences of 1000 to 1500 and 4000 to 6000 add up to 2500 ms. A range that ends before it
    // starts counts as 0 rather than lowering the total.
    for (const MsRange& silence : *v.silences) total += std::max<qint64>(0, silence.second - silence.first);
    summary_->setText(v.silences->isEmpty()
                          ? silenceText("studio.desilence.noSilence")
                          : l10n::plural(QStringLiteral("studio.desilence.cutSummary"), v.silences->size(),
                                         {{QStringLiteral("count"), QString::number(v.silences->size())},
                                          {QStringLiteral("duration"), msToClock(total)}}));
    silenceTextColour(summary_, v.silences->isEmpty() ? look_.muted() : look_.accent());
    timeline_->set(*v.silences, v.durationMs);
  }
  kept_->setText(silenceText("studio.desilence.legendKept"));
  removed_->setText(silenceText("studio.desilence.legendRemoved"));
  rescan_->setText(silenceText("studio.desilence.rescan"));
  rescan_->setEnabled(!v.scanning);

  // The first argument is false in one case only, a finished scan that found no silence. Before a
  // scan it is true, so a preview is no precondition for processing.
  process_->set(!v.silences || !v.silences->isEmpty(), silenceText("studio.desilence.action"), v.scanning);
  updateGeometry();
  update();
}

void DesilencePanel::setLook(const StudioLook& look) {
  // Stored before render() runs at the end, because the summary's colour depends on both the look
  // and the result.
  look_ = look;
  levelRow_->setLook(look);
  scan_->setLook(look);
  rescan_->setLook(look);
  timeline_->setLook(look);
  process_->setLook(look);
  setFieldLabelLook(previewLabel_, look);
  setCaptionLook(kept_, look);
  setCaptionLook(removed_, look);
  // The header knows the dots only as QWidget, since LegendDot is local to this code. The casts
  // hold because the constructor creates both as LegendDot.
  static_cast<LegendDot*>(keptDot_)->setColour(look.accent());
  static_cast<LegendDot*>(removedDot_)->setColour(withAlpha(removedColour(look), 0.6));
  render();
}

void DesilencePanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) render();
}

void DesilencePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPanelDecoration(painter, QRectF(rect()).adjusted(1, 1, -1, -1), look_);
}

}  // namespace app::studio
