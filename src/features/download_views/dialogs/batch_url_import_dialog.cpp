/*
 * Shows a modal dialog that counts pasted links line by line and hands back the valid ones on
 * confirm. Each user edit goes through reparse(), which parses a few new lines on the spot or
 * sends many to the background; showParse() then turns the counts into the status line and the
 * state of the confirm button. The concurrency selector works apart from this: its slider writes
 * to the settings at once, and followSettings() brings stored values back without raising a new
 * change. showBatchUrlImportDialog() is the coroutine that opens the dialog, waits for it to
 * finish and reads the links.
 */
#include "features/download_views/dialogs/batch_url_import_dialog.h"

#include "core/utils/detached_task.h"
#include "features/download_views/dialogs/batch_url_editor.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <cmath>

namespace app::download_views {

using l10n::AppLocalizations;

namespace {

// Shared by the slider and the strip below it, so that values and dots line up. It equals the
// radius of the thumb's halo, which therefore still fits inside the widget at values 1 and 9.
constexpr int kSliderInset = 16;
constexpr double kTrackHeight = 3;
constexpr double kThumbRadius = 8;
constexpr double kDotRadius = 3.2;

// Mixes each channel in a straight line, alpha included: t = 0 gives `a`, t = 1 gives `b`. The
// clamp keeps a fraction outside 0 … 1 from producing channels out of range.
QColor batchBlend(const QColor& a, const QColor& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QColor batchRgba(QRgb rgb) { return QColor::fromRgba(rgb); }

// A weight of zero or less keeps the weight that the role's own style brings.
QFont batchRoleFont(theme::TextRole role, int weight = -1) {
  QFont font = theme::AppTypography::font(theme::AppTypography::textTheme(role));
  if (weight > 0) font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// The status line's link glyph: two linked rounded bars.
QPixmap batchLinkPixmap(const QColor& colour, int size, qreal ratio) {
  // Allocated in device pixels but drawn in logical ones through the pixel ratio: size 18 at ratio
  // 2 gives 36 × 36 pixels, and the drawing code still works with 18.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, size / 10.0));
  painter.setBrush(Qt::NoBrush);
  const double s = size;
  painter.translate(s / 2, s / 2);
  painter.rotate(-45);
  // The bars span -0.42 to 0.08 and -0.08 to 0.42 of the size, so they overlap by 0.16 around the
  // centre. The rotation above turns the pair onto the diagonal.
  painter.drawRoundedRect(QRectF(-s * 0.42, -s * 0.16, s * 0.5, s * 0.32), s * 0.16, s * 0.16);
  painter.drawRoundedRect(QRectF(-s * 0.08, -s * 0.16, s * 0.5, s * 0.32), s * 0.16, s * 0.16);
  return pixmap;
}

// The captions and values under the slider, at the milestones' positions.
class MilestoneStrip final : public QWidget {
 public:
  explicit MilestoneStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("batch-concurrency-milestones"));
    // Two rows of 19: the value in the upper one, the caption from y = 19 down.
    setFixedHeight(38);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const double w = width() - 2.0 * kSliderInset;
    QFont valueFont = batchRoleFont(theme::TextRole::labelMedium, QFont::Bold);
    QFont captionFont = batchRoleFont(theme::TextRole::labelSmall);
    for (const ConcurrencyMilestone& milestone : ConcurrencyScale::current().milestones()) {
      // Uses the same mapping as RiskSlider::centreOf() in a left-to-right layout. At width 280, w
      // is 248, so value 3 with progress 0.25 lands at 16 + 62 = 78 in both widgets.
      const double x = kSliderInset + milestone.progress * w;
      painter.setPen(milestone.color);
      painter.setFont(valueFont);
      const QString value = QString::number(milestone.value);
      const int valueWidth = QFontMetrics(valueFont).horizontalAdvance(value);
      // Drawing at a point places the baseline there, so the ascent is added to bring the top of
      // the text to the top of its row.
      painter.drawText(QPointF(x - valueWidth / 2.0, QFontMetrics(valueFont).ascent()), value);
      painter.setFont(captionFont);
      const int captionWidth = QFontMetrics(captionFont).horizontalAdvance(milestone.label);
      // The shift is a fraction of the caption's own width: -0.5 centres it, while -0.3 and -0.7
      // push the end captions inwards. A caption 50 wide at value 1 starts at 16 - 15 = 1 instead
      // of at -9.
      painter.drawText(QPointF(x + milestone.captionShift * captionWidth, 19 + QFontMetrics(captionFont).ascent()),
                       milestone.label);
    }
  }
};

}  // namespace

// ---- the scale ----

ConcurrencyScale ConcurrencyScale::current() {
  // The roles are read anew at each call, so a paint that calls this uses the colours in force at
  // that moment.
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  ConcurrencyScale scale;
  scale.safe = batchRgba(roles.success);
  scale.risky = batchRgba(roles.warning);
  scale.highRisk = batchRgba(roles.error);
  scale.balanced = batchBlend(scale.safe, scale.risky, 0.45);
  return scale;
}

// Progress is (value - 1) / 8, so 3 gives 0.25 and 6 gives 0.625. The same fractions appear in
// dotColor() and in the gradient stops of RiskSlider::paintEvent(); a milestone that moves has to
// move in all of them, and in thumbColor() by value.
QList<ConcurrencyMilestone> ConcurrencyScale::milestones() const {
  return {
      {1, AppLocalizations::homeBatchDownloadConcurrencySafe(), safe, 0.0, -0.3},
      {3, AppLocalizations::homeBatchDownloadConcurrencyBalanced(), balanced, 0.25, -0.5},
      {6, AppLocalizations::homeBatchDownloadConcurrencyRisk(), risky, 0.625, -0.5},
      {9, AppLocalizations::homeBatchDownloadConcurrencyHighRisk(), highRisk, 1.0, -0.7},
  };
}

// Blends between the two milestones around `v`: 2 is halfway from safe to balanced, 5 is two
// thirds of the way from balanced to risky. The milestones 1, 3, 6 and 9 get their exact colours.
QColor ConcurrencyScale::thumbColor(int v) const {
  if (v <= 3) return batchBlend(safe, balanced, (v - 1) / 2.0);
  if (v <= 6) return batchBlend(balanced, risky, (v - 3) / 3.0);
  return batchBlend(risky, highRisk, (v - 6) / 3.0);
}

// Gives the same colour as thumbColor() for t = (v - 1) / 8. Value 5 has t = 0.5, and (0.5 - 0.25)
// / 0.375 is again two thirds, so the thumb matches the dot it covers.
QColor ConcurrencyScale::dotColor(double t) const {
  if (t <= 0.25) return batchBlend(safe, balanced, t / 0.25);
  if (t <= 0.625) return batchBlend(balanced, risky, (t - 0.25) / 0.375);
  return batchBlend(risky, highRisk, (t - 0.625) / 0.375);
}

// ---- the slider ----

RiskSlider::RiskSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("batch-concurrency-slider"));
  setRange(1, 9);
  // The default page step of QSlider is 10, which would jump across the whole range in one go.
  setPageStep(1);
  setSingleStep(1);
  setTickPosition(QSlider::NoTicks);
  setFocusPolicy(Qt::StrongFocus);
  // Move events now arrive without a pressed button as well, which is why mouseMoveEvent() tests
  // pressed_ before it changes the value.
  setMouseTracking(true);
}

QSize RiskSlider::sizeHint() const { return {280, 36}; }

QPointF RiskSlider::centreOf(int v) const {
  const double w = width() - 2.0 * kSliderInset;
  // Eight steps lie between the nine values. At width 280, value 5 gives t = 0.5 and x = 140; in a
  // right-to-left layout value 1 sits at the right end instead.
  const double t = (std::clamp(v, 1, 9) - 1) / 8.0;
  const double x = layoutDirection() == Qt::RightToLeft ? width() - kSliderInset - t * w : kSliderInset + t * w;
  return {x, height() / 2.0};
}

// The inverse of centreOf(), rounded to the nearest value. At width 280, x = 100 gives t = 84 /
// 248, about 0.34, then 1 + 2.71, which rounds to 4. Positions inside the insets fall to the
// nearer end through the clamp.
int RiskSlider::valueAt(double x) const {
  // The lower bound avoids a division by zero or a negative width when the widget is no wider than
  // its two insets.
  const double w = std::max(1.0, width() - 2.0 * kSliderInset);
  double t = (x - kSliderInset) / w;
  if (layoutDirection() == Qt::RightToLeft) t = 1.0 - t;
  return std::clamp(static_cast<int>(std::lround(1 + t * 8)), 1, 9);
}

// A left press moves the thumb straight to the pointer, in place of the paging QSlider may do on a
// groove click. setSliderDown() comes first so that the change already counts as part of a drag.
void RiskSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QSlider::mousePressEvent(event);
  pressed_ = true;
  setSliderDown(true);
  setValue(valueAt(event->position().x()));
  event->accept();
}

void RiskSlider::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_) setValue(valueAt(event->position().x()));
  event->accept();
}

void RiskSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (pressed_) {
    pressed_ = false;
    setSliderDown(false);
  }
  event->accept();
}

void RiskSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ConcurrencyScale scale = ConcurrencyScale::current();
  const QRectF track(kSliderInset, height() / 2.0 - kTrackHeight / 2, width() - 2.0 * kSliderInset, kTrackHeight);
  // The gradient runs from the left edge in every direction; the dots follow the values.
  QLinearGradient gradient(track.topLeft(), track.topRight());
  gradient.setColorAt(0, scale.safe);
  gradient.setColorAt(0.25, scale.balanced);
  gradient.setColorAt(0.625, scale.risky);
  gradient.setColorAt(1.0, scale.highRisk);
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
  // i / 8 is the fraction of value i + 1. The dots are painted over the track and before the
  // thumb, which then hides the dot at the current value.
  for (int i = 0; i <= 8; ++i) {
    painter.setBrush(scale.dotColor(i / 8.0));
    painter.drawEllipse(centreOf(i + 1), kDotRadius, kDotRadius);
  }
  const QColor thumb = scale.thumbColor(value());
  const QPointF centre = centreOf(value());
  if (underMouse() || isSliderDown() || hasFocus()) {
    QColor overlay = thumb;
    overlay.setAlphaF(0.16f);
    painter.setBrush(overlay);
    painter.drawEllipse(centre, 16.0, 16.0);
  }
  painter.setBrush(thumb);
  painter.drawEllipse(centre, kThumbRadius, kThumbRadius);
  // The number takes the space above the thumb and is drawn during a drag, when the pointer may
  // cover the thumb itself.
  if (isSliderDown()) {
    // The value indicator above the thumb.
    const QString label = QString::number(value());
    QFont font = batchRoleFont(theme::TextRole::labelMedium, QFont::Bold);
    painter.setFont(font);
    const QRectF bubble(centre.x() - 11, 0, 22, centre.y() - kThumbRadius - 1);
    painter.setPen(theme::AppColors::readableForeground(thumb.rgba()));
    painter.drawText(bubble, Qt::AlignCenter, label);
  }
}

// ---- the selector ----

ConcurrencySelector::ConcurrencySelector(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("batch-concurrency-section"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  title_ = new QLabel;
  auto* title = title_;
  title->setFont(batchRoleFont(theme::TextRole::titleSmall));
  badge_ = new QLabel;
  badge_->setObjectName(QStringLiteral("batch-concurrency-value"));
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setMinimumWidth(28);
  badge_->setFont(batchRoleFont(theme::TextRole::labelLarge, QFont::Bold));
  titleRow->addWidget(title, 1);
  titleRow->addWidget(badge_);
  column->addLayout(titleRow);
  // Created without a parent, like the labels here; adding them to the layout hands them to this
  // widget, which then owns them.
  slider_ = new RiskSlider;
  column->addWidget(slider_);
  milestones_ = new MilestoneStrip(this);
  column->addWidget(milestones_);
  auto* warningRow = new QHBoxLayout;
  warningRow->setSpacing(6);
  auto* warningIcon = new QLabel;
  warningIcon->setPixmap(controls::glyphPixmap(controls::AppGlyph::warning, batchRgba(theme::AppColors::roles().amber), 16,
                                               devicePixelRatioF()));
  warning_ = new QLabel;
  auto* warning = warning_;
  warning->setObjectName(QStringLiteral("batch-concurrency-warning"));
  warning->setWordWrap(true);
  warning->setFont(batchRoleFont(theme::TextRole::bodySmall));
  QPalette warningPalette = warning->palette();
  warningPalette.setColor(QPalette::WindowText, batchRgba(theme::AppColors::roles().warning));
  warning->setPalette(warningPalette);
  warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
  warningRow->addWidget(warning, 1);
  column->addLayout(warningRow);
  // Runs for changes made on the slider by mouse or keyboard. setValue() blocks the slider's
  // signals, so it doesn't come through here and has to refresh the badge and accessible names
  // itself.
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    badge_->setText(QString::number(v));
    setAccessibleName(AppLocalizations::homeBatchDownloadConcurrencySemantics(v));
    slider_->setAccessibleName(accessibleName());
    Q_EMIT valueChosen(v);
  });
  // Comes last because setValue() also fills in the texts through retranslate(), which needs the
  // labels, the slider and the strip to exist.
  setValue(3);
}

void ConcurrencySelector::retranslate() {
  title_->setText(AppLocalizations::settingsConcurrentDownloads());
  warning_->setText(AppLocalizations::homeBatchDownloadConcurrencyWarning());
  setAccessibleName(AppLocalizations::homeBatchDownloadConcurrencySemantics(slider_->value()));
  slider_->setAccessibleName(accessibleName());
  // The milestone names are painted.
  milestones_->update();
}

void ConcurrencySelector::setValue(int v) {
  // Without the blocker, showing a stored value would emit valueChosen, and the dialog would write
  // that value back to the settings.
  const QSignalBlocker quiet(slider_);
  slider_->setValue(std::clamp(v, 1, 9));
  badge_->setText(QString::number(slider_->value()));
  retranslate();
  slider_->update();
}

int ConcurrencySelector::value() const { return slider_->value(); }

// ---- the dialog ----

BatchUrlImportDialog::BatchUrlImportDialog(const QString& initialText, std::function<void(const QString&)> onChanged,
                                           QPointer<settings::SettingsNotifier> settings, QWidget* parent)
    : QDialog(parent), onChanged_(std::move(onChanged)), settings_(std::move(settings)) {
  setObjectName(QStringLiteral("batch-url-import-dialog"));
  setModal(true);
  setMinimumWidth(520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(0);
  title_ = new QLabel;
  auto* title = title_;
  title->setFont(batchRoleFont(theme::TextRole::titleLarge));
  column->addWidget(title);
  column->addSpacing(16);

  editor_ = new ResizableBatchUrlEditor(initialText, QString(), this);
  column->addWidget(editor_);
  // A widget and not plain layout spacing, so that showParse() can hide the gap together with the
  // status slot.
  statusGap_ = new QWidget;
  statusGap_->setFixedHeight(8);
  column->addWidget(statusGap_);
  statusSlot_ = new QWidget;
  statusSlot_->setObjectName(QStringLiteral("batch-url-import-status-slot"));
  // The fixed height keeps the controls below in place when the duplicates line appears or
  // disappears.
  statusSlot_->setFixedHeight(40);
  auto* statusRow = new QHBoxLayout(statusSlot_);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(8);
  statusIcon_ = new QLabel;
  statusRow->addWidget(statusIcon_, 0, Qt::AlignTop);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("batch-url-import-status"));
  status_->setFont(batchRoleFont(theme::TextRole::bodyMedium, QFont::DemiBold));
  duplicates_ = new QLabel;
  duplicates_->setFont(batchRoleFont(theme::TextRole::bodySmall));
  QPalette secondary = duplicates_->palette();
  secondary.setColor(QPalette::WindowText, batchRgba(theme::AppColors::roles().textSecondary));
  duplicates_->setPalette(secondary);
  lines->addWidget(status_);
  lines->addWidget(duplicates_);
  lines->addStretch(1);
  statusRow->addLayout(lines, 1);
  column->addWidget(statusSlot_);
  column->addSpacing(16);

  concurrency_ = new ConcurrencySelector(this);
  column->addWidget(concurrency_);
  column->addSpacing(16);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton;
  auto* cancel = cancel_;
  cancel->setObjectName(QStringLiteral("batch-url-import-cancel"));
  cancel->setProperty("kind", QStringLiteral("text"));
  // Both buttons opt out of being the automatic default, so a plain Enter in the dialog doesn't
  // pick one of them. Ctrl+Enter confirms instead, see keyPressEvent().
  cancel->setAutoDefault(false);
  confirm_ = new QPushButton;
  confirm_->setObjectName(QStringLiteral("batch-url-import-confirm"));
  confirm_->setProperty("kind", QStringLiteral("filled"));
  confirm_->setAutoDefault(false);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm_);
  column->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QPushButton::clicked, this, &BatchUrlImportDialog::confirm);
  connect(editor_->textArea(), &BatchUrlTextArea::confirmRequested, this, &BatchUrlImportDialog::confirm);
  // Counts again while a count is open, once no line waits or no parse is running. In the second
  // case lines may still wait, and reparse() asks for them.
  connect(editor_->textArea(), &BatchUrlTextArea::linesParsed, this, [this] {
    BatchUrlTextArea* area = editor_->textArea();
    if (parsing_ && (area->tally().pendingCount() == 0 || !area->isParsing())) reparse();
  });
  // The draft callback gets the text before the count starts, so the text is passed on even while
  // its lines are still being parsed.
  connect(editor_->textArea(), &BatchUrlTextArea::userEdited, this, [this] {
    if (onChanged_) onChanged_(editor_->textArea()->toPlainText());
    reparse();
  });
  connect(concurrency_, &ConcurrencySelector::valueChosen, this, [this](int v) {
    // The write happens with each new slider value and doesn't wait for confirm, so cancelling the
    // dialog leaves the new maximum in place.
    if (!settings_) return;
    QPointer<settings::SettingsNotifier> target = settings_;
    core::runDetached(
        [](QPointer<settings::SettingsNotifier> to, int count) -> QCoro::Task<void> {
          if (to) (void)co_await to->update(settings::table::maxConcurrentDownloads, count);
        }(target, v),
        QStringLiteral("[Batch]"));
  });
  if (settings_) connect(settings_.data(), &settings::SettingsNotifier::changed, this, &BatchUrlImportDialog::followSettings);
  // The order counts: the widgets and connections above must exist, since reparse() may start
  // background work that reports through linesParsed, and retranslate() ends in showParse(), which
  // touches the status widgets and the confirm button.
  followSettings();
  retranslate();
  reparse();
  editor_->textArea()->setFocus();
}

void BatchUrlImportDialog::retranslate() {
  setWindowTitle(AppLocalizations::homeBatchDownloadTitle());
  title_->setText(AppLocalizations::homeBatchDownloadTitle());
  editor_->textArea()->setPlaceholderText(AppLocalizations::homeBatchDownloadEmptyHint());
  cancel_->setText(AppLocalizations::commonCancel());
  concurrency_->retranslate();
  showParse();
}

void BatchUrlImportDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

BatchUrlImportDialog::~BatchUrlImportDialog() = default;

void BatchUrlImportDialog::followSettings() {
  // Without a notifier the selector falls back to 3. The clamp runs on the 64-bit value before the
  // cast, so a huge number shows as 9 and isn't cut to some other int. A stored value below 1
  // shows as 1 and isn't written back.
  const qint64 stored = settings_ ? settings_->state().maxConcurrentDownloads : 3;
  concurrency_->setValue(static_cast<int>(std::clamp<qint64>(stored, 1, 9)));
  if (stored <= 9 || clampWritePending_ || !settings_) return;
  // The selector cannot show 10: the store is brought down to what it shows, once per pending write.
  clampWritePending_ = true;
  QPointer<BatchUrlImportDialog> self(this);
  // Deferred to the event loop because this method also runs as a slot of the notifier's changed
  // signal, and the new update shouldn't start inside that emission.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->settings_) return;
    core::runDetached(
        [](QPointer<BatchUrlImportDialog> dialog, QPointer<settings::SettingsNotifier> to) -> QCoro::Task<void> {
          if (to) (void)co_await to->update(settings::table::maxConcurrentDownloads, 9);
          // The dialog may be closed and deleted while the write is suspended, hence the guarded
          // pointer. Clearing the flag lets a later stored value above 9 be brought down again.
          if (dialog) dialog->clampWritePending_ = false;
        }(self, self->settings_),
        QStringLiteral("[Batch]"));
  });
}

// Brings the counts in line with the text. It ends in one of four ways: blank text clears the
// status, waiting lines leave the count open, a finished format has already been counted by a
// nested call, or new counts are stored and shown.
void BatchUrlImportDialog::reparse() {
  BatchUrlTextArea* area = editor_->textArea();
  BatchUrlLineParser& parser = area->parser();
  BatchUrlLineTally& tally = area->tally();
  if (tally.isBlank()) {
    counts_.reset();
    parsedCurrent_ = false;
    parsing_ = false;
    showParse();
    return;
  }
  // Lines that wait and were not asked for yet: a few are parsed here, many on the thread pool.
  // Each answer only fills the kept lines; the counts always come from the lines the text holds
  // when it arrives, so an answer overtaken by an edit cannot show counts of an older text.
  const QStringList fresh = tally.pendingTexts(area->linesAsked());
  if (!fresh.isEmpty() && fresh.size() < BatchUrlLineParser::kBackgroundLines && !area->isParsing()) {
    // The returned value is dropped because the parser keeps each answer; fill() then takes them
    // from there into the waiting lines.
    for (const QString& text : fresh) (void)parser.get(text);
    tally.fill(parser);
  } else {
    area->parseInBackground(fresh);
  }
  if (tally.pendingCount() > 0) {
    // The last counts stay while new lines are counted, but they cannot be confirmed.
    parsing_ = true;
    showParse();
    return;
  }
  if (area->finishPendingFormat()) return;  // the formatted text came back through reparse()
  const BatchUrlLineTally::Counts counts = tally.counts();
  counts_ = ShownCounts{counts.valid, counts.invalid, counts.duplicates};
  // Marks the full result as outdated. It is built again when parseResult() is next called, so an
  // edit costs just the three counts.
  parsedCurrent_ = false;
  parsing_ = false;
  // Lines of earlier texts are let go once they outnumber the text's own.
  if (parser.size() > 2 * tally.size() + 4096) parser.retain(tally.texts());
  showParse();
}

// Builds the full result on the first call after the counts change and returns the kept one after
// that. The reference points to a member, so a later call may change what it refers to.
const std::optional<core::BatchImportResult>& BatchUrlImportDialog::parseResult() const {
  if (!parsedCurrent_) {
    parsedCurrent_ = true;
    if (counts_) parsed_ = editor_->textArea()->tally().result();
    else parsed_.reset();
  }
  return parsed_;
}

void BatchUrlImportDialog::showParse() {
  const bool shown = counts_.has_value();
  statusGap_->setVisible(shown);
  statusSlot_->setVisible(shown);
  const int valid = shown ? counts_->valid : 0;
  // While new lines are counted the last counts stay, but they cannot be confirmed.
  confirm_->setEnabled(valid > 0 && !parsing_);
  confirm_->setText(valid > 0 ? AppLocalizations::homeBatchDownloadDownloadCount(valid)
                              : AppLocalizations::homeBatchDownloadDownloadAll());
  if (!shown) return;
  const int invalid = counts_->invalid;
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QColor colour;
  QPixmap icon;
  const qreal ratio = devicePixelRatioF();
  // The order of the tests ranks the states: no valid link at all is an error even if other lines
  // are invalid, and some invalid lines beside valid ones are a warning. With 3 valid and 1
  // invalid the warning shows and the button can still be used.
  if (valid == 0) {
    colour = batchRgba(roles.error);
    icon = controls::glyphPixmap(controls::AppGlyph::errorOutline, colour, 18, ratio);
  } else if (invalid > 0) {
    colour = batchRgba(roles.warning);
    icon = controls::glyphPixmap(controls::AppGlyph::warning, colour, 18, ratio);
  } else {
    colour = batchRgba(roles.accent);
    icon = batchLinkPixmap(colour, 18, ratio);
  }
  statusIcon_->setPixmap(icon);
  status_->setText(AppLocalizations::homeBatchDownloadValidCount(valid, invalid));
  QPalette palette = status_->palette();
  palette.setColor(QPalette::WindowText, colour);
  status_->setPalette(palette);
  const int repeats = counts_->duplicates;
  duplicates_->setVisible(repeats > 0);
  // Joins both lines into one accessible name, so the removed duplicates are part of the same
  // description as the counts.
  QString label = status_->text();
  if (repeats > 0) {
    duplicates_->setText(AppLocalizations::homeBatchDownloadDuplicatesRemoved(repeats));
    label += QStringLiteral(". ") + duplicates_->text();
  }
  statusSlot_->setAccessibleName(label);
  if (QAccessible::isActive()) {
    QAccessibleEvent event(status_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

void BatchUrlImportDialog::confirm() {
  // Repeats the button's conditions because Ctrl+Enter and the text area's confirmRequested arrive
  // here without passing the button. While lines are being counted, the counts may belong to an
  // older text.
  if (parsing_ || !counts_ || counts_->valid == 0) return;
  const std::optional<core::BatchImportResult>& parsed = parseResult();
  if (!parsed || parsed->validUrls.isEmpty()) return;
  // Must be set before accept(), which emits finished, the signal after which
  // showBatchUrlImportDialog() reads the links.
  confirmed_ = parsed->validUrls;
  accept();
}

void BatchUrlImportDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & Qt::ControlModifier)) {
    confirm();
    // The key is consumed even if confirm() refuses, so QDialog doesn't act on it as well.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The text, callback and settings pointer are taken by value because the coroutine outlives the
// caller's statement. `context` is a raw pointer and is used just before the first suspension.
QCoro::Task<std::optional<QStringList>> showBatchUrlImportDialog(QWidget* context, QString initialText,
                                                                 std::function<void(const QString&)> onChanged,
                                                                 QPointer<settings::SettingsNotifier> settings) {
  QPointer<BatchUrlImportDialog> dialog = new BatchUrlImportDialog(
      initialText, std::move(onChanged), std::move(settings), context ? context->window() : nullptr);
  // The dialog has to survive its own closing, as the links are read from it afterwards.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialogs::openDismissible(dialog);
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The parent window owns the dialog and may have destroyed it during the wait; that counts as a
  // cancel.
  if (!dialog) co_return std::nullopt;
  std::optional<QStringList> links = dialog->confirmedLinks();
  // The links are already copied. Deletion waits for the event loop, because this code may be
  // running inside the dialog's own finished signal.
  dialog->deleteLater();
  co_return links;
}

}  // namespace app::download_views
