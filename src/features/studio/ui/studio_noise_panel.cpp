/*
 * Lets the user choose a noise removal method and strength, offers the download that the Max
 * method needs, and asks for processing. NoisePanel::set() stores the values and render() derives
 * the panel from them: texts, selected segments, visible notes and the state of the process
 * button. The download state travels on to MaxEngineCard::set(), which swaps the card's button for
 * a progress bar. In the other direction taps and clicks leave only as signals, and the stored
 * values change only at the next set().
 */
#include "features/studio/ui/studio_noise_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include <cmath>

namespace app::studio {

namespace {

QString noiseText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// With no default case a compiler can warn when a new enumerator has no word yet. The empty string
// after the switch covers a value outside the enumerators, which a cast from int can produce.
QString strengthWord(NoiseStrength strength) {
  switch (strength) {
    case NoiseStrength::light: return noiseText("studio.strength.light");
    case NoiseStrength::medium: return noiseText("studio.strength.medium");
    case NoiseStrength::strong: return noiseText("studio.strength.strong");
  }
  return {};
}

}  // namespace

// Balanced is the last branch, so a method added later would get its caption until it has a branch
// here. The strength word is translated first and then put into the caption's "strength"
// placeholder.
QString noiseMethodCaption(NoiseMethod method, NoiseStrength strength) {
  const QString key = method == NoiseMethod::voice ? QStringLiteral("studio.denoise.captionVoice")
                      : method == NoiseMethod::max ? QStringLiteral("studio.denoise.captionMax")
                                                   : QStringLiteral("studio.denoise.captionBalanced");
  return l10n::translate(key, {{QStringLiteral("strength"), strengthWord(strength)}});
}

// ---------------------------------------------------------------- the engine's card

MaxEngineCard::MaxEngineCard(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_max_engine_card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(8);
  sparkle_ = new QLabel(this);
  sparkle_->setObjectName(QStringLiteral("studio_max_engine_sparkle"));
  sparkle_->setFixedSize(18, 18);
  title_ = new QLabel(this);
  title_->setFont(theme::AppTypography::font({700, 14, 1.3, true}));
  body_ = makeCaptionText(this);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("studio_max_engine_progress"));
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  progressText_ = makeCaptionText(this);
  progressText_->setObjectName(QStringLiteral("studio_max_engine_progress_text"));
  download_ = new StudioButton(StudioButton::Kind::filled, this);
  download_->setObjectName(QStringLiteral("studio_max_engine_download"));
  download_->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) {
    controls::paintGlyph(painter, controls::AppGlyph::downloadTray, box, colour);
  });
  // render() hides the button during a download, and this test also stops a click that arrives in
  // that state from asking for a second one.
  connect(download_, &QAbstractButton::clicked, this, [this] {
    if (!downloading_) Q_EMIT downloadRequested();
  });
  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  heading->addWidget(sparkle_);
  heading->addWidget(title_, 1);
  column->addLayout(heading);
  column->addWidget(body_);
  column->addWidget(bar_);
  column->addWidget(progressText_);
  // With an alignment the button keeps its own width instead of being stretched across the column.
  column->addWidget(download_, 0, Qt::AlignLeading);
  // Needs all the children above. The sparkle stays blank until setLook() draws it in the accent
  // colour.
  render();
}

// Progress is held within 0 to 1, so a share of 1.2 shows as a full bar and a negative one counts
// as not yet known.
void MaxEngineCard::set(bool downloading, double progress) {
  downloading_ = downloading;
  progress_ = std::clamp(progress, 0.0, 1.0);
  render();
}

QString MaxEngineCard::progressText() const { return progressText_->text(); }

void MaxEngineCard::render() {
  title_->setText(noiseText("studio.maxEngine.title"));
  body_->setText(noiseText("studio.maxEngine.body"));
  download_->setText(noiseText("studio.maxEngine.download"));
  // The button and the bar with its text take turns: downloading_ shows one side and hides the
  // other.
  download_->setVisible(!downloading_);
  bar_->setVisible(downloading_);
  progressText_->setVisible(downloading_);
  if (downloading_) {
    // A bar without a value runs until the first share of the download is known.
    if (progress_ > 0) {
      // The range comes before the value, because QProgressBar ignores a value outside its range
      // and starts out with 0 to 100. A progress of 0.347 sets the bar to 347 of 1000, while the
      // text rounds to 35.
      bar_->setRange(0, 1000);
      bar_->setValue(static_cast<int>(std::lround(progress_ * 1000)));
      progressText_->setText(l10n::translate(QStringLiteral("studio.maxEngine.downloadingPercent"),
                                             {{QStringLiteral("percent"), QString::number(std::lround(progress_ * 100))}}));
    } else {
      // Equal ends of 0 switch QProgressBar to its busy display. The branch above sets the range
      // again once there is a share to show.
      bar_->setRange(0, 0);
      progressText_->setText(noiseText("studio.maxEngine.downloading"));
    }
  }
  updateGeometry();
  update();
}

void MaxEngineCard::setLook(const StudioLook& look) {
  look_ = look;
  QPalette palette = title_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(look.roles.text));
  title_->setPalette(palette);
  // The pixmap is made in device pixels but painted in logical ones: at a ratio of 2 it holds 36 x
  // 36 pixels, and the 18 x 18 drawing fills it sharply. The ratio must be set on the pixmap
  // before the painter opens.
  const qreal ratio = devicePixelRatioF();
  QPixmap sparkle(QSize(18, 18) * ratio);
  sparkle.setDevicePixelRatio(ratio);
  // A new QPixmap has undefined contents, so it is cleared before the shape is drawn.
  sparkle.fill(Qt::transparent);
  {
    // The block ends the painter before the label receives the pixmap, which must not be shared
    // while it is still being painted on.
    QPainter painter(&sparkle);
    paintSparkleShape(painter, QRectF(0, 0, 18, 18), look.accent());
  }
  sparkle_->setPixmap(sparkle);
  setCaptionLook(body_, look);
  setCaptionLook(progressText_, look);
  download_->setLook(look);
  QPalette bar = bar_->palette();
  bar.setColor(QPalette::Highlight, look.accent());
  bar_->setPalette(bar);
  update();
}

void MaxEngineCard::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) render();
}

void MaxEngineCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(withAlpha(look_.accent(), 0.35), 1));
  painter.setBrush(withAlpha(look_.accent(), look_.dark() ? 0.14 : 0.07));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ---------------------------------------------------------------- the panel

NoisePanel::NoisePanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_noise_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);
  methodRow_ = new ConfigRow(new Segmented(), this);
  methodRow_->setObjectName(QStringLiteral("studio_noise_method"));
  // The segment values are the enumerators as ints, set in render(), so the cast gives back the
  // tapped method. The strength row works the same way.
  connect(methodRow_->control(), &Segmented::tapped, this, [this](int value) { Q_EMIT methodChosen(static_cast<NoiseMethod>(value)); });
  voiceNote_ = makeCaptionText(this);
  voiceNote_->setObjectName(QStringLiteral("studio_noise_voice_note"));
  card_ = new MaxEngineCard(this);
  // Forwarded as it is; the card has already dropped clicks made during a download.
  connect(card_, &MaxEngineCard::downloadRequested, this, &NoisePanel::downloadRequested);
  strengthRow_ = new ConfigRow(new Segmented(), this);
  strengthRow_->setObjectName(QStringLiteral("studio_noise_strength"));
  connect(strengthRow_->control(), &Segmented::tapped, this,
          [this](int value) { Q_EMIT strengthChosen(static_cast<NoiseStrength>(value)); });
  maxHint_ = makeCaptionText(this);
  maxHint_->setObjectName(QStringLiteral("studio_noise_max_hint"));
  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    // A click becomes a request only while the button calls itself pressable.
    if (process_->pressable()) Q_EMIT processRequested();
  });
  column->addWidget(methodRow_);
  column->addWidget(voiceNote_);
  column->addWidget(card_);
  column->addWidget(strengthRow_);
  column->addWidget(maxHint_);
  column->addWidget(process_);
  render();
}

void NoisePanel::set(const NoisePanelValues& values) {
  values_ = values;
  render();
}

void NoisePanel::render() {
  const NoisePanelValues& v = values_;
  // The options are given again on each render(), which is how their labels follow the language.
  // Their order on screen is the order of this list, not that of the enum.
  methodRow_->control()->setOptions({{static_cast<int>(NoiseMethod::balanced), noiseText("studio.denoise.methodBalanced")},
                                     {static_cast<int>(NoiseMethod::voice), noiseText("studio.denoise.methodVoice")},
                                     {static_cast<int>(NoiseMethod::max), noiseText("studio.denoise.methodMax")}});
  methodRow_->control()->setValue(static_cast<int>(v.method));
  // The caption names the strength too, so it changes with either choice.
  methodRow_->setTexts(noiseText("studio.denoise.method"), noiseMethodCaption(v.method, v.strength));
  // Shown only when Voice is selected and its model is absent, the case in which Voice runs as
  // Balanced.
  voiceNote_->setVisible(v.method == NoiseMethod::voice && !v.voiceModelShipped);
  voiceNote_->setText(noiseText("studio.denoise.voiceNoModel"));
  const bool max = v.method == NoiseMethod::max;
  card_->setVisible(max && !v.engineReady);
  // The card is kept up to date even while hidden, so it is right at once when Max is selected in
  // the middle of a download.
  card_->set(v.downloading, v.progress);
  // These labels use other keys than strengthWord(), so a change of wording has to be made for the
  // segment and for the caption.
  strengthRow_->control()->setOptions({{static_cast<int>(NoiseStrength::light), noiseText("studio.level.light")},
                                       {static_cast<int>(NoiseStrength::medium), noiseText("studio.size.medium")},
                                       {static_cast<int>(NoiseStrength::strong), noiseText("studio.level.strong")}});
  strengthRow_->control()->setValue(static_cast<int>(v.strength));
  strengthRow_->setTexts(noiseText("studio.denoise.strength"), {});
  maxHint_->setVisible(max);
  maxHint_->setText(noiseText("studio.denoise.maxStrengthHint"));
  // Only Max depends on the engine: Balanced and Voice pass true even with engineReady false, and
  // Max passes false until the engine is ready, downloading or not.
  process_->set(!max || v.engineReady, noiseText("studio.denoise.action"), false);
  updateGeometry();
  update();
}

void NoisePanel::setLook(const StudioLook& look) {
  look_ = look;
  methodRow_->setLook(look);
  strengthRow_->setLook(look);
  card_->setLook(look);
  setCaptionLook(voiceNote_, look);
  setCaptionLook(maxHint_, look);
  process_->setLook(look);
  render();
}

void NoisePanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // The widgets hold translated strings, so a new language means setting them all again from
  // values_.
  if (event->type() == QEvent::LanguageChange) render();
}

void NoisePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPanelDecoration(painter, QRectF(rect()).adjusted(1, 1, -1, -1), look_);
}

}  // namespace app::studio
