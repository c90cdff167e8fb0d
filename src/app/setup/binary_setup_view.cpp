/*
 * Shows the tool setup as a column of artwork, title, subtitle and a status area, and turns button
 * clicks into signals. BinarySetupViewModel::from flattens the setup state into plain values;
 * show() compares them with the last model, updates the child widgets and announces the subtitle.
 * The retranslateOn callback sets the wording of the fixed controls, while applyColours derives
 * style sheets and icons from the palette, at the end of the constructor and again at each palette
 * change. SetupProgressBar is the self-painted bar of the status area, driven from show() through
 * setIndeterminate and setFraction.
 */
#include "app/setup/binary_setup_view.h"

#include "core/l10n/bidi.h"
#include "core/l10n/language_change.h"

#include "app/setup/binary_setup_artwork.h"
#include "app/setup/setup_glyphs.h"
#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::setup {
namespace {

constexpr int kBarHeight = 8;
constexpr int kBarMaxWidth = 440;
constexpr int kCheckExtent = 36;
// The selectors in the applyColours sheet spell this name out, so a rename here has to be made
// there too.
constexpr char kRoleProperty[] = "setupRole";

// Linear mix per channel: t = 0 gives a, t = 1 gives b, and 0.3 from black to white gives 0.3 in
// each channel. Alpha is not carried over, so the result is opaque.
QColor blend(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The role selects the rules a button gets from the applyColours sheet: "filled", "outlined" or
// "text". It is set here, before any sheet is applied, so the property selectors match when the
// style first resolves them.
QPushButton* makeButton(const QString& key, const QString& text, const char* role, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(key);
  button->setAccessibleName(text);
  button->setProperty(kRoleProperty, QString::fromLatin1(role));
  button->setFocusPolicy(Qt::StrongFocus);
  // Enter presses a focused button as well as Space does.
  button->setAutoDefault(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The equal stretches on both sides keep the items together in the middle. Adding them to the
// layout makes them children of the row, so hiding the row hides its buttons as well.
QWidget* centredRow(QWidget* parent, std::initializer_list<QWidget*> items) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addStretch(1);
  for (QWidget* item : items) layout->addWidget(item);
  layout->addStretch(1);
  return row;
}

QPixmap checkPixmap(const QColor& fill, const QColor& tick, qreal ratio) {
  // The pixmap is sized in device pixels, 54 x 54 at a ratio of 1.5; once the ratio is set, the
  // painting below works in logical units from 0 to 36.
  QPixmap pixmap(QSize(kCheckExtent, kCheckExtent) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(QRectF(0, 0, kCheckExtent, kCheckExtent));
  // The inset of 6 leaves a 24 x 24 box, the size of the glyph grid, so the tick is drawn at scale
  // 1.
  paintSetupGlyph(p, SetupGlyph::check, QRectF(6, 6, kCheckExtent - 12, kCheckExtent - 12), tick);
  return pixmap;
}

}  // namespace

// Takes a snapshot, so the view can compare two models without going back to the state. The texts
// depend on visualState and errorCode and are therefore built after both are filled in.
BinarySetupViewModel BinarySetupViewModel::from(const BinarySetupState& state, const QString& appName) {
  BinarySetupViewModel model;
  model.visualState = state.visualState();
  model.progress = std::clamp(state.overallProgress(), 0.0, 1.0);
  model.indeterminate = state.indeterminate();
  model.canRetry = state.canRetry();
  model.continueEnabled = state.continueEnabled();
  model.errorCode = state.errorCode();
  model.texts = binarySetupTexts(model.visualState, model.errorCode, appName);
  model.packageTools = state.packageHintTools();
  return model;
}

// ---- SetupProgressBar ----

SetupProgressBar::SetupProgressBar(QWidget* parent)
    : QProgressBar(parent), animation_(new QTimer(this)), clock_(std::make_unique<QElapsedTimer>()) {
  setObjectName(QStringLiteral("binary-setup-progress"));
  // The bar counts in thousandths, which gives finer steps than whole percent.
  setRange(0, 1000);
  setTextVisible(false);
  setFixedHeight(kBarHeight);
  setMaximumWidth(kBarMaxWidth);
  setFocusPolicy(Qt::NoFocus);
  animation_->setInterval(16);
  // A tick only asks for a repaint; the position comes from clock_, so late or dropped ticks do
  // not slow the segment down.
  connect(animation_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// Defined here because the header only forward-declares QElapsedTimer, and the unique_ptr needs
// the complete type to delete it.
SetupProgressBar::~SetupProgressBar() = default;

// The view adds the bar with a horizontal alignment, which gives it this width instead of
// stretching it; in a narrower window it can shrink to the minimum below.
QSize SetupProgressBar::sizeHint() const { return {kBarMaxWidth, kBarHeight}; }
QSize SetupProgressBar::minimumSizeHint() const { return {48, kBarHeight}; }

// Out-of-range input is clamped and the rest rounded to the nearest thousandth: 0.4256 becomes
// 426, and 1.3 becomes 1000.
void SetupProgressBar::setFraction(double fraction) {
  setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
}

// Changing the range makes QProgressBar reset a value that no longer fits, such as 420 in a range
// of 0 to 0. That is why show() calls this before setFraction.
void SetupProgressBar::setIndeterminate(bool indeterminate) {
  if (indeterminate_ == indeterminate) return;
  indeterminate_ = indeterminate;
  // An empty range is how a busy bar presents itself to assistive technology.
  if (indeterminate) {
    setRange(0, 0);
  } else {
    setRange(0, 1000);
  }
  updateAnimation();
  update();
}

// The base class runs first; by the time this event arrives isVisible() is already true, so a bar
// made busy while hidden starts moving here.
void SetupProgressBar::showEvent(QShowEvent* event) {
  QProgressBar::showEvent(event);
  updateAnimation();
}

void SetupProgressBar::hideEvent(QHideEvent* event) {
  QProgressBar::hideEvent(event);
  updateAnimation();
}

void SetupProgressBar::updateAnimation() {
  // Only a visible busy bar costs frames.
  const bool run = indeterminate_ && isVisible();
  if (run && !animation_->isActive()) {
    // The clock restarts only when the timer was idle, so each new run begins at the left edge,
    // and a repeated call during a run does not make the segment jump.
    clock_->start();
    animation_->start();
  } else if (!run) {
    animation_->stop();
  }
}

// Draws the whole bar without the base class, so the widget style has no part in it. Both colours
// come from the palette at paint time.
void SetupProgressBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF track = rect();
  const qreal radius = track.height() / 2.0;
  const QColor accent = palette().color(QPalette::Highlight);
  const QColor window = palette().color(QPalette::Window);
  // The track is the window colour tinted with the accent, more strongly on a dark window
  // (lightness below 128).
  p.setBrush(blend(window, accent, window.lightness() < 128 ? 0.28 : 0.18));
  p.drawRoundedRect(track, radius, radius);

  QRectF fill;
  if (indeterminate_) {
    // A segment a third of the track wide that slides across and wraps around.
    const qreal segment = track.width() / 3.0;
    const qreal period = 1400.0;
    // Runs from 0 to just under 1 every 1400 ms. Before the clock has been started the phase stays
    // 0.
    const qreal phase = clock_->isValid() ? std::fmod(static_cast<qreal>(clock_->elapsed()), period) / period : 0.0;
    // The segment starts fully outside on the left and ends fully outside on the right, so the
    // wrap is not seen. On a 440 wide track it is about 147 wide, and at 700 ms its left edge is
    // at about 147, which centres it.
    const qreal left = -segment + phase * (track.width() + segment);
    fill = QRectF(left, 0, segment, track.height()).intersected(track);
  } else {
    // The lower bound of 1 keeps an empty range from dividing by zero.
    const qreal fraction = static_cast<qreal>(value() - minimum()) / std::max(1, maximum() - minimum());
    fill = QRectF(0, 0, track.width() * fraction, track.height());
    // A fill narrower than the bar is high could not have round ends, so a small value is widened:
    // 1 of 1000 on a 440 wide track would be 0.44 and is drawn 8 wide. Zero stays empty.
    if (fill.width() > 0) fill.setWidth(std::max(fill.width(), track.height()));
  }
  if (fill.width() <= 0) return;
  p.setBrush(accent);
  p.drawRoundedRect(fill, radius, radius);
}

// ---- BinarySetupView ----

BinarySetupView::BinarySetupView(const core::BrandConfig& brand, QWidget* parent) : QWidget(parent) {
  using l10n::AppLocalizations;
  setObjectName(QStringLiteral("binary-setup-content"));

  artwork_ = new BinarySetupArtwork(brand, this);

  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignHCenter);
  title_->setWordWrap(true);
  // Plain text keeps Qt from detecting markup in the wording and rendering it as rich text; the
  // other labels with text do the same.
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = title_->font();
  titleFont = app::theme::AppTypography::scaled(titleFont, 1.6);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);

  subtitle_ = new QLabel(this);
  subtitle_->setAlignment(Qt::AlignHCenter);
  subtitle_->setWordWrap(true);
  subtitle_->setTextFormat(Qt::PlainText);

  status_ = new QWidget(this);
  status_->setObjectName(QStringLiteral("binary-setup-status"));
  auto* statusLayout = new QVBoxLayout(status_);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(16);

  // There are two retry buttons because the limited and the failed state each show their own row,
  // and each button emits its own signal. Their texts are empty here and are set in the
  // retranslateOn callback.
  retrySkipped_ = makeButton(QStringLiteral("binary-setup-retry-optional"), QString(), "outlined", status_);
  continue_ = makeButton(QStringLiteral("binary-setup-continue"), QString(), "filled", status_);
  limited_ = centredRow(status_, {retrySkipped_, continue_});
  limited_->setObjectName(QStringLiteral("binary-setup-limited"));

  progress_ = new SetupProgressBar(status_);

  completeIcon_ = new QLabel(status_);
  completeIcon_->setObjectName(QStringLiteral("binary-setup-complete-icon"));
  completeIcon_->setFixedSize(kCheckExtent, kCheckExtent);

  retry_ = makeButton(QStringLiteral("binary-setup-retry"), QString(), "filled", status_);
  contactSupport_ = makeButton(QStringLiteral("binary-setup-contact-support"), QString(), "text", status_);
  failed_ = centredRow(status_, {retry_, contactSupport_});
  failed_->setObjectName(QStringLiteral("binary-setup-error"));

  packageHint_ = new QWidget(status_);
  packageHint_->setObjectName(QStringLiteral("binary-setup-install-hint"));
  auto* hintLayout = new QVBoxLayout(packageHint_);
  hintLayout->setContentsMargins(0, 8, 0, 0);
  hintLayout->setSpacing(6);
  auto* hintText = new QLabel(packageHint_);
  hintText->setWordWrap(true);
  hintText->setTextFormat(Qt::PlainText);
  packageList_ = new QLabel(packageHint_);
  packageList_->setObjectName(QStringLiteral("binary-setup-install-tools"));
  packageList_->setWordWrap(true);
  packageList_->setTextFormat(Qt::PlainText);
  installCommand_ = new QLabel(packageHint_);
  installCommand_->setObjectName(QStringLiteral("binary-setup-install-command"));
  installCommand_->setProperty(kRoleProperty, QStringLiteral("command"));
  installCommand_->setTextFormat(Qt::PlainText);
  // Besides copying by button, the command can be selected by mouse or keyboard, which is why the
  // label also accepts focus and has a place in the tab order.
  installCommand_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  installCommand_->setFocusPolicy(Qt::StrongFocus);
  installCommand_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  installCommand_->setWordWrap(true);
  installCommand_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  copyCommand_ = makeButton(QStringLiteral("binary-setup-copy-command"), QString(), "outlined", packageHint_);
  auto* commandRow = new QHBoxLayout;
  commandRow->setSpacing(8);
  commandRow->addWidget(installCommand_, 1);
  commandRow->addWidget(copyCommand_, 0, Qt::AlignVCenter);
  hintLayout->addWidget(hintText);
  hintLayout->addWidget(packageList_);
  hintLayout->addLayout(commandRow);

  statusLayout->addWidget(progress_, 0, Qt::AlignHCenter);
  statusLayout->addWidget(completeIcon_, 0, Qt::AlignHCenter);
  statusLayout->addWidget(limited_);
  statusLayout->addWidget(failed_);
  statusLayout->addWidget(packageHint_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(artwork_, 0, Qt::AlignHCenter);
  layout->addWidget(new Gap(20, this), 0, Qt::AlignHCenter);
  layout->addWidget(title_);
  layout->addWidget(new Gap(8, this), 0, Qt::AlignHCenter);
  layout->addWidget(subtitle_);
  layout->addWidget(new Gap(28, this), 0, Qt::AlignHCenter);
  layout->addWidget(status_);

  // The chain covers the controls of all states; Qt skips hidden and disabled ones, so the user
  // only meets those of the current state.
  setTabOrder(retrySkipped_, continue_);
  setTabOrder(continue_, retry_);
  setTabOrder(retry_, contactSupport_);
  setTabOrder(contactSupport_, installCommand_);
  setTabOrder(installCommand_, copyCommand_);

  connect(retry_, &QPushButton::clicked, this, &BinarySetupView::retryRequested);
  connect(retrySkipped_, &QPushButton::clicked, this, &BinarySetupView::retrySkippedRequested);
  connect(continue_, &QPushButton::clicked, this, &BinarySetupView::continueRequested);
  connect(contactSupport_, &QPushButton::clicked, this, &BinarySetupView::contactSupportRequested);
  connect(copyCommand_, &QPushButton::clicked, this, [this] {
    // Reads the label itself, so the clipboard receives exactly the command on screen.
    QGuiApplication::clipboard()->setText(installCommand_->text());
    // Remembered as a property so that a language change can tell which of the two wordings to
    // renew; show() clears it when the list of tools changes.
    copyCommand_->setProperty("copied", true);
    copyCommand_->setText(l10n::AppLocalizations::commonCopied());
  });
  // Title and subtitle are left out, since their wording arrives with the model. hintText is
  // captured because no member holds it; it is a descendant of this view.
  l10n::retranslateOn(this, [this, hintText] {
    retrySkipped_->setText(AppLocalizations::commonRetry());
    continue_->setText(AppLocalizations::firstRunSetupContinue());
    progress_->setAccessibleName(AppLocalizations::firstRunSetupPreparing());
    completeIcon_->setAccessibleName(AppLocalizations::firstRunSetupComplete());
    retry_->setText(AppLocalizations::commonRetry());
    contactSupport_->setText(AppLocalizations::firstRunSetupContactSupport());
    // makeButton took the accessible names from texts that were still empty, so they are copied
    // again after each change of wording.
    for (QPushButton* button : {retrySkipped_, continue_, retry_, contactSupport_}) {
      button->setAccessibleName(button->text());
    }
    hintText->setText(AppLocalizations::firstRunSetupInstallHint());
    copyCommand_->setText(copyCommand_->property("copied").toBool() ? AppLocalizations::commonCopied()
                                                                    : AppLocalizations::commonCopy());
    // The accessible name keeps describing the action, even while the visible text says the
    // command was copied.
    copyCommand_->setAccessibleName(AppLocalizations::firstRunSetupCopyCommand());
    copyCommand_->setToolTip(AppLocalizations::firstRunSetupCopyCommand());
    // The tool lines are worded in the language too.
    showPackageLines();
  });

  // Comes last because it styles the controls, labels and icons created above.
  applyColours();
}

BinarySetupView::~BinarySetupView() = default;

// Applies a model; an equal one is ignored, except the first, which is applied even if it equals
// the default model_. This overload hides QWidget::show(), so on a BinarySetupView the plain call
// needs the base class name.
void BinarySetupView::show(const BinarySetupViewModel& model) {
  if (shown_ && model == model_) return;
  // Both comparisons need the previous model, so they have to stay ahead of the assignment to
  // model_.
  const bool enteredFailure =
      model.visualState == BinarySetupVisualState::failed && (!shown_ || model_.visualState != BinarySetupVisualState::failed);
  const bool packagesChanged = !shown_ || model.packageTools != model_.packageTools;
  shown_ = true;
  model_ = model;

  title_->setText(model.texts.title);
  subtitle_->setText(model.texts.subtitle);

  const BinarySetupVisualState state = model.visualState;
  progress_->setVisible(state == BinarySetupVisualState::preparing);
  // The mode goes first because it sets the range in which the fraction is then stored.
  progress_->setIndeterminate(model.indeterminate);
  progress_->setFraction(model.progress);
  completeIcon_->setVisible(state == BinarySetupVisualState::complete);
  limited_->setVisible(state == BinarySetupVisualState::limited);
  failed_->setVisible(state == BinarySetupVisualState::failed);
  retrySkipped_->setEnabled(model.canRetry);
  continue_->setEnabled(model.continueEnabled);
  retry_->setEnabled(model.canRetry);

  // Progress updates that leave the tools alone skip this block, so they do not turn "copied" back
  // into "copy" or drop the user's selection in the command. showPackageLines reads model_, which
  // is already the new one.
  if (packagesChanged) {
    showPackageLines();
    installCommand_->setText(aptInstallCommand(model.packageTools));
    copyCommand_->setProperty("copied", false);
    copyCommand_->setText(l10n::AppLocalizations::commonCopy());
  }
  packageHint_->setVisible(!model.packageTools.isEmpty() &&
                           (state == BinarySetupVisualState::failed || state == BinarySetupVisualState::limited));

  announce(model.texts.subtitle);
  // Retry is still disabled while the failed attempt winds down; it takes the focus once it can act.
  if (enteredFailure) focusRetryPending_ = true;
  // Leaving the failed state drops a pending request. A failure that arrives with canRetry false
  // keeps it, the next failed model with canRetry true moves the focus, and later failed models do
  // not take it from where the user has gone.
  if (state != BinarySetupVisualState::failed) focusRetryPending_ = false;
  if (focusRetryPending_ && retry_->isEnabled()) {
    focusRetryPending_ = false;
    retry_->setFocus(Qt::OtherFocusReason);
  }
}

// An unchanged text is dropped, so a run of progress updates under one subtitle is announced once.
// The name is set before the event goes out, so a screen reader that asks for it gets the new
// text.
void BinarySetupView::announce(const QString& text) {
  if (status_->accessibleName() == text) return;
  // The status area acts as a live region: its name is the announcement, and a change is sent.
  status_->setAccessibleName(text);
  QAccessibleEvent event(status_, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
  Q_EMIT statusAnnounced(text);
}

// Rebuilds the list from model_, one line per tool; no tools give an empty label. It runs both
// from show() and after a language change.
void BinarySetupView::showPackageLines() {
  QStringList lines;
  for (const core::BinaryType type : model_.packageTools) {
    // The names are isolated, so each line reads in the language's direction, not the name's.
    lines.append(QStringLiteral("• ") +
                 l10n::translate(QStringLiteral("firstRunSetup.toolPackage"),
                                 {{QStringLiteral("tool"), l10n::ltrIsolate(core::binaryDisplayName(type))},
                                  {QStringLiteral("package"), l10n::ltrIsolate(debianPackageName(type))}}));
  }
  packageList_->setText(lines.join(QLatin1Char('\n')));
}

void BinarySetupView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyColours();
}

// Derives all colours from the current palette. The mixed shades lean on window and text colour,
// so one set of rules serves light and dark themes.
void BinarySetupView::applyColours() {
  const QPalette& pal = palette();
  const QColor accent = pal.color(QPalette::Highlight);
  const QColor onAccent = pal.color(QPalette::HighlightedText);
  const QColor text = pal.color(QPalette::WindowText);
  const QColor window = pal.color(QPalette::Window);
  const QColor base = pal.color(QPalette::Base);
  const bool dark = window.lightness() < 128;
  const QColor muted = blend(text, window, 0.3);
  const QColor outline = blend(window, text, dark ? 0.35 : 0.28);
  const QColor disabledFill = blend(window, text, 0.14);
  const QColor disabledText = blend(text, window, 0.55);
  const QColor hover = blend(window, accent, dark ? 0.2 : 0.1);

  QPalette subtitlePalette = subtitle_->palette();
  subtitlePalette.setColor(QPalette::WindowText, muted);
  subtitle_->setPalette(subtitlePalette);
  // The package list gets the same muted text colour as the subtitle.
  packageList_->setPalette(subtitlePalette);

  // Borders and padding add up to the same size with and without focus, so nothing shifts:
  // outlined buttons have 1 + 19 and then 2 + 18, the command 1 + 8 and then 2 + 7. The first arg
  // call fills the nine lowest markers, %1 to %9, and the second fills the one left, %11. Removing
  // the last use of a marker would shift the colours after it.
  const QString css = QStringLiteral(
      "QPushButton { min-height: 36px; padding: 0 18px; border-radius: 18px; border: 2px solid transparent; }"
      "QPushButton[setupRole=\"filled\"] { background: %1; color: %2; }"
      "QPushButton[setupRole=\"filled\"]:hover { background: %11; }"
      "QPushButton[setupRole=\"filled\"]:focus { border-color: %3; }"
      "QPushButton[setupRole=\"filled\"]:disabled { background: %4; color: %5; }"
      "QPushButton[setupRole=\"outlined\"] { background: transparent; color: %1; border: 1px solid %6; padding: 0 19px; }"
      "QPushButton[setupRole=\"outlined\"]:hover { background: %7; }"
      "QPushButton[setupRole=\"outlined\"]:focus { border: 2px solid %1; padding: 0 18px; }"
      "QPushButton[setupRole=\"outlined\"]:disabled { color: %5; border-color: %4; }"
      "QPushButton[setupRole=\"text\"] { background: transparent; color: %1; }"
      "QPushButton[setupRole=\"text\"]:hover { background: %7; }"
      "QPushButton[setupRole=\"text\"]:focus { border-color: %1; }"
      "QLabel[setupRole=\"command\"] { background: %8; color: %9; border: 1px solid %6; border-radius: 8px; padding: 8px 10px; }"
      "QLabel[setupRole=\"command\"]:focus { border: 2px solid %1; padding: 7px 9px; }")
                            .arg(accent.name(), onAccent.name(), text.name(), disabledFill.name(), disabledText.name(),
                                 outline.name(), hover.name(), base.name(), pal.color(QPalette::Text).name())
                            .arg(accent.lighter(dark ? 115 : 108).name());
  // Only the controls carry the sheet: a sheet on the view would stop palette changes from reaching
  // the artwork below it.
  for (QWidget* control : std::initializer_list<QWidget*>{retry_, retrySkipped_, continue_, contactSupport_, copyCommand_,
                                                          installCommand_}) {
    // Setting a sheet makes Qt restyle the widget even if the text is the same, so an unchanged
    // one is skipped.
    if (control->styleSheet() != css) control->setStyleSheet(css);
  }

  // Icons are bitmaps with the colour painted in, so they are redrawn with each palette. The
  // filled button needs the on-accent colour; the others sit on a transparent background and use
  // the accent.
  const qreal ratio = devicePixelRatioF();
  retry_->setIcon(setupGlyphIcon(SetupGlyph::refresh, onAccent, 18, ratio));
  retrySkipped_->setIcon(setupGlyphIcon(SetupGlyph::refresh, accent, 18, ratio));
  contactSupport_->setIcon(setupGlyphIcon(SetupGlyph::supportAgent, accent, 18, ratio));
  copyCommand_->setIcon(setupGlyphIcon(SetupGlyph::copy, accent, 16, ratio));
  completeIcon_->setPixmap(checkPixmap(accent, onAccent, ratio));
}

}  // namespace app::setup
