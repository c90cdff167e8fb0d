/*
 * Builds the centred state screens for loading, empty and error, a full error page, a yes-or-no
 * dialog and a platform icon. A state view is put together once in its constructor; after that a
 * resize switches it between roomy and compact spacing. The dialog draws itself as a dimmed
 * picture of its window, and its result travels from the Qt signals through a one-shot value to
 * the awaiting caller. The platform icon paints a bundled SVG when one loads and a glyph
 * otherwise. Colours come from the current theme, some read at paint time and others fixed when
 * the widget is built.
 */
#include "widgets/controls/app_state_view.h"

#include "core/desktop/desktop_utilities.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_style_helper.h"
#include "core/process/one_shot.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_radius.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QDebug>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace app::controls {
namespace {

// Heights in logical pixels: a view 259 high is compact, one 260 high is not.
constexpr int kStateViewCompactBelow = 260;
constexpr int kStateViewMaxColumn = 420;

// Takes a pointer to a member, so the caller names a role and the colour is looked up in the roles
// in force at the moment of the call. Code that calls this while painting follows a theme change;
// code that stores the result keeps the old colour.
QColor stateRole(QRgb theme::AppSemanticColors::*role) {
  return QColor::fromRgba(theme::AppColors::roles().*role);
}

// High contrast wins over the brand: that scheme is picked by brightness alone. Otherwise a brand
// set in the appearance is used, and the running brand fills in when there is none.
theme::ColorScheme stateScheme() {
  const theme::Appearance now = theme::Appearance::current();
  if (now.highContrast) return theme::AppColors::highContrastColorSchemeFor(now.brightness);
  return theme::AppColors::colorScheme(now.brightness, now.brand.value_or(theme::AppColors::runningBrand()));
}

// The colour is written into the label as numbers, so the label keeps it until this is called
// again. It also replaces any style sheet the label already had.
void stateSetInk(QLabel* label, const QColor& colour) {
  // A style sheet colour: the theme's sheet would override a palette one.
  label->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);")
                           .arg(colour.red())
                           .arg(colour.green())
                           .arg(colour.blue())
                           .arg(colour.alpha()));
}

// The indicator of a state view: an indeterminate ring while loading, else the icon.
class StateIndicator final : public QWidget {
 public:
  // Only the loading type gets an animation, so spin_ stays null for the others and the show and
  // hide handlers must test it. The animation runs from 0 to 360 degrees in 1.2 s and repeats
  // without end; each step stores the angle and asks for a repaint.
  StateIndicator(AppStateViewType type, AppGlyph glyph, QWidget* parent)
      : QWidget(parent), type_(type), glyph_(glyph) {
    setObjectName(QStringLiteral("app-state-view-indicator"));
    if (type == AppStateViewType::loading) {
      spin_ = new QVariantAnimation(this);
      spin_->setStartValue(0.0);
      spin_->setEndValue(360.0);
      spin_->setDuration(1200);
      spin_->setLoopCount(-1);
      connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
      });
    }
  }
  void setExtent(int extent) { setFixedSize(extent, extent); }

 protected:
  // The ring turns only while the widget is shown, which keeps hidden views from repainting. With
  // animations switched off it is not started, and the arc stands still at its last angle, 0 at
  // first.
  void showEvent(QShowEvent*) override {
    if (spin_ && theme::Appearance::current().animations) spin_->start();
  }
  void hideEvent(QHideEvent*) override {
    if (spin_) spin_->stop();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (type_ == AppStateViewType::loading) {
      // The 4 px margin is widened by 1.25, half the 2.5 px pen, because a stroke lies half
      // outside its path. At an extent of 48 the arc's box is 48 - 10.5 = 37.5 px wide.
      const QRectF ring = QRectF(rect()).adjusted(4 + 1.25, 4 + 1.25, -4 - 1.25, -4 - 1.25);
      p.setPen(QPen(stateRole(&theme::AppSemanticColors::accent), 2.5, Qt::SolidLine, Qt::RoundCap));
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes
      // the ring turn clockwise: an angle of 90 starts the arc at -1440. The arc spans 270 degrees
      // and leaves a quarter open, without which the turning could not be seen.
      p.drawArc(ring, qRound(-angle_ * 16), 270 * 16);
      return;
    }
    const QColor colour = type_ == AppStateViewType::error ? stateRole(&theme::AppSemanticColors::error)
                                                           : stateRole(&theme::AppSemanticColors::textMuted);
    paintGlyph(p, glyph_, QRectF(rect()), colour);
  }

 private:
  AppStateViewType type_;
  AppGlyph glyph_;
  // Owned by this widget as its Qt parent; null unless the type is loading.
  QVariantAnimation* spin_ = nullptr;
  double angle_ = 0;
};

// The text is taken by value so that the coroutine's frame holds its own copy, even if the view
// that asked for it is destroyed while the clipboard call is pending. A failure ends here as a log
// line, since no caller awaits the task.
QCoro::Task<void> stateCopyDetails(QString details) {
  try {
    co_await desktop::ClipboardService::setText(std::move(details));
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[ErrorView] copying the details failed"));
  }
}

// The confirmation card over a dimmed picture of its window; a press outside the card says no.
class ConfirmOverlay final : public QDialog {
 public:
  // The dialog covers the client area of its window exactly, and the card sits in the middle of
  // it. Without a window it falls back to 560 by 400 on black.
  ConfirmOverlay(QWidget* window, l10n::LiveText confirmLabel, l10n::LiveText message, l10n::LiveText title)
      : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("app_confirm_dialog"));
    setModal(true);
    if (window != nullptr) {
      // Grabbed before the dialog is shown. It is a still picture: later changes in the window do
      // not appear behind the card.
      backdrop_ = window->grab();
      setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    } else {
      resize(560, 400);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("app_confirm_card"));
    card_->setMinimumWidth(360);
    card_->setMaximumWidth(520);
    const theme::ColorScheme scheme = stateScheme();
    cardColour_ = QColor::fromRgba(scheme.surfaceContainerHigh);
    outer->addWidget(card_, 0, Qt::AlignCenter);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    auto* scroll = new QScrollArea(card_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* texts = new QWidget(scroll);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(12);
    auto* titleLabel = new QLabel(texts);
    titleLabel->setObjectName(QStringLiteral("app_confirm_title"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    titleLabel->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleLarge)));
    auto* messageLabel = new QLabel(texts);
    messageLabel->setObjectName(QStringLiteral("app_confirm_message"));
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    stateSetInk(messageLabel, stateRole(&theme::AppSemanticColors::textSecondary));
    textColumn->addWidget(titleLabel);
    textColumn->addWidget(messageLabel);
    scroll->setWidget(texts);
    // QScrollArea::setWidget turns the background fill of its widget on, so this has to come after
    // it. Otherwise the texts would sit on a filled box instead of the painted card.
    texts->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // Long texts scroll instead of pushing the buttons off the card. The limit uses the size set
    // above: a window 600 high allows 440, and one 250 high would give 90 and is raised to 120.
    scroll->setMaximumHeight(qMax(120, height() - 160));
    column->addWidget(scroll);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    cancel_ = new QPushButton(card_);
    cancel_->setObjectName(QStringLiteral("app_confirm_cancel"));
    cancel_->setProperty("kind", QStringLiteral("text"));
    cancel_->setAutoDefault(true);
    auto* confirm = new QPushButton(card_);
    confirm->setObjectName(QStringLiteral("app_confirm_confirm"));
    confirm->setProperty("kind", QStringLiteral("filled"));
    confirm->setAutoDefault(true);
    // The two colour names are filled in by one call and the radius by the next. The radius is
    // capped at 20.
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 8px 18px; "
                                          "border-radius: %3px; }")
                               .arg(QColor::fromRgba(scheme.error).name(), QColor::fromRgba(scheme.onError).name())
                               .arg(qMin(theme::AppRadius::button(), 20)));
    row->addWidget(cancel_);
    row->addWidget(confirm);
    column->addLayout(row);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    cancel_->setDefault(true);
    // The one place that sets the dialog's texts, so a new label needs its line here to follow the
    // language. The texts are moved into the closure, which calls them again for each wording. The
    // title is read once and serves both as accessible name and as heading.
    l10n::retranslateOn(this, [this, titleLabel, messageLabel, confirm, confirmLabel = std::move(confirmLabel),
                               message = std::move(message), title = std::move(title)] {
      setAccessibleName(title());
      titleLabel->setText(accessibleName());
      messageLabel->setText(message());
      cancel_->setText(l10n::AppLocalizations::commonCancel());
      confirm->setText(confirmLabel());
    });
  }
  QPushButton* cancel() const { return cancel_; }

 protected:
  // The layers go from back to front: the window's picture, black at 138 of 255 (about 54
  // percent), then the card. The dialog paints the card's rounded shape itself, beneath the child
  // widgets, at the place the layout gave card_.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!backdrop_.isNull()) p.drawPixmap(rect(), backdrop_);
    else p.fillRect(rect(), Qt::black);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(cardColour_);
    const qreal radius = qMin(theme::AppRadius::dialog(), 28);
    p.drawRoundedRect(QRectF(card_->geometry()), radius, radius);
  }
  // The card is a direct child of the dialog, so its geometry and the event position share one
  // coordinate system. Rejecting ends in the same finished signal as the cancel button.
  void mousePressEvent(QMouseEvent* event) override {
    if (!card_->geometry().contains(event->position().toPoint())) {
      reject();
      return;
    }
    QDialog::mousePressEvent(event);
  }
  // Focus starts on cancel, so pressing Enter or Space straight after opening answers no.
  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    cancel_->setFocus(Qt::TabFocusReason);
  }

 private:
  QPixmap backdrop_;
  QColor cardColour_;
  QWidget* card_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace

// ---- AppStateView ----

AppStateView::AppStateView(AppStateViewType type, AppGlyph icon, const QString& title, const QString& message,
                           std::optional<AppStateAction> primary, std::optional<AppStateAction> secondary,
                           QWidget* parent)
    : QWidget(parent), type_(type) {
  setObjectName(QStringLiteral("app-state-view-semantics"));
  setAccessibleName(title);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Starts hidden; resizeEvent allows the bar once the content is known to be too tall.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);
  auto* area = new QWidget(scroll_);
  area->setAutoFillBackground(false);
  auto* centre = new QVBoxLayout(area);
  centre->setAlignment(Qt::AlignCenter);
  column_ = new QWidget(area);
  column_->setMaximumWidth(kStateViewMaxColumn);
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(0, 0, 0, 0);
  columnLayout_->setSpacing(0);
  centre->addWidget(column_, 0, Qt::AlignCenter);
  scroll_->setWidget(area);
  // Needed again although it was set above, because setWidget has just turned the fill on.
  area->setAutoFillBackground(false);

  auto* indicator = new StateIndicator(type, icon, column_);
  indicator_ = indicator;
  columnLayout_->addWidget(indicator, 0, Qt::AlignHCenter);
  gapAfterIndicator_ = new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
  columnLayout_->addSpacerItem(gapAfterIndicator_);
  auto* titleLabel = new QLabel(title, column_);
  titleLabel->setObjectName(QStringLiteral("app-state-view-title"));
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setWordWrap(true);
  titleLabel->setAlignment(Qt::AlignCenter);
  titleLabel->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium)));
  stateSetInk(titleLabel, stateRole(&theme::AppSemanticColors::text));
  columnLayout_->addWidget(titleLabel);
  // A message of spaces alone counts as none: neither the label nor its 4 px gap is added.
  if (!message.trimmed().isEmpty()) {
    columnLayout_->addSpacing(4);
    message_ = new QLabel(message, column_);
    message_->setObjectName(QStringLiteral("app-state-view-message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    message_->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::bodyMedium)));
    stateSetInk(message_, stateRole(&theme::AppSemanticColors::textSecondary));
    columnLayout_->addWidget(message_);
  }
  // The button row hangs on the primary action; a secondary one given without it is not shown.
  if (primary) {
    gapBeforeButtons_ = new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Fixed);
    columnLayout_->addSpacerItem(gapBeforeButtons_);
    buttons_ = new QWidget(column_);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    auto addButton = [&](const AppStateAction& action, const QString& kind, const QString& key) {
      auto* button = new QPushButton(action.label, buttons_);
      button->setObjectName(key);
      button->setProperty("kind", kind);
      // The callback is copied into the connection, so it does not depend on the action passed in.
      // An empty one makes the button do nothing.
      connect(button, &QPushButton::clicked, this, [callback = action.onPressed] {
        if (callback) callback();
      });
      row->addWidget(button);
    };
    addButton(*primary, QStringLiteral("filled"), QStringLiteral("app-state-view-primary"));
    if (secondary) addButton(*secondary, QStringLiteral("outlined"), QStringLiteral("app-state-view-secondary"));
    row->addStretch(1);
    columnLayout_->addWidget(buttons_);
  }
  // Has to come last: it reaches into the scroll area's widget, the indicator and the spacers made
  // above.
  applySizes();
}

int AppStateView::indicatorSize() const { return compact_ ? 36 : 48; }

// Sets the measures that depend on compact_: insets of 16 or 32, an indicator of 36 or 48, and
// gaps of 8 or 16 below the indicator and 16 or 24 above the buttons. The casts rely on the
// constructor having made these very types, so changing the layout or indicator class there means
// changing it here.
void AppStateView::applySizes() {
  const int inset = compact_ ? 16 : 32;
  static_cast<QVBoxLayout*>(scroll_->widget()->layout())->setContentsMargins(inset, inset, inset, inset);
  static_cast<StateIndicator*>(indicator_)->setExtent(indicatorSize());
  gapAfterIndicator_->changeSize(0, compact_ ? 8 : 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
  if (gapBeforeButtons_) gapBeforeButtons_->changeSize(0, compact_ ? 16 : 24, QSizePolicy::Minimum, QSizePolicy::Fixed);
  // A spacer's changeSize does not tell its layout, which would go on using the old cached sizes
  // without this.
  columnLayout_->invalidate();
}

// Sizes are applied only when the view crosses the compact limit. The scroll bar check comes
// afterwards because the new insets and gaps change the content's minimum height.
void AppStateView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool compact = height() < kStateViewCompactBelow;
  if (compact != compact_) {
    compact_ = compact;
    applySizes();
  }
  scroll_->setVerticalScrollBarPolicy(scroll_->widget()->minimumSizeHint().height() > height()
                                          ? Qt::ScrollBarAsNeeded
                                          : Qt::ScrollBarAlwaysOff);
}

// Loading and error views are announced to assistive technology as an alert each time they are
// shown; an empty view stays silent.
void AppStateView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (type_ != AppStateViewType::empty) {
    QAccessibleEvent live(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&live);
  }
}

AppEmptyView::AppEmptyView(const QString& title, const QString& subtitle, QWidget* parent)
    : AppStateView(AppStateViewType::empty, AppGlyph::searchOff, title, subtitle, std::nullopt, std::nullopt, parent) {}

// ---- CustomErrorView ----

CustomErrorView::CustomErrorView(const QString& exception, const QString& stack, QWidget* parent)
    : QWidget(parent), details_(exception + (stack.isEmpty() ? QString() : QStringLiteral("\n") + stack)) {
  setObjectName(QStringLiteral("custom_error_view"));
  qDebug().noquote() << QStringLiteral("[ErrorView] ") + exception;
  qDebug().noquote() << QStringLiteral("[ErrorView] ") + stack;
  const theme::ColorScheme scheme = stateScheme();
  setAutoFillBackground(true);
  QPalette surface = palette();
  surface.setColor(QPalette::Window, QColor::fromRgba(scheme.surface));
  setPalette(surface);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(12);
  column->setAlignment(Qt::AlignCenter);
  auto* icon = new QLabel(this);
  icon->setPixmap(glyphPixmap(AppGlyph::errorOutline, QColor::fromRgba(scheme.error), 64, devicePixelRatioF()));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = new QLabel(l10n::AppLocalizations::errorViewTitle(), this);
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  title->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::headlineSmall)));
  column->addWidget(title);
  auto* subtitle = new QLabel(l10n::AppLocalizations::errorViewSubtitle(), this);
  subtitle->setTextFormat(Qt::PlainText);
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setWordWrap(true);
  stateSetInk(subtitle, stateRole(&theme::AppSemanticColors::textSecondary));
  column->addWidget(subtitle);
  auto* copy = new QPushButton(l10n::AppLocalizations::errorViewCopyDetails(), this);
  copy->setObjectName(QStringLiteral("custom_error_view_copy"));
  copy->setProperty("kind", QStringLiteral("outlined"));
  copy->setIcon(QIcon(glyphPixmap(AppGlyph::copy, stateRole(&theme::AppSemanticColors::accent), 18, devicePixelRatioF())));
  connect(copy, &QPushButton::clicked, this, [this] {
    // The handle is dropped when the click handler returns. A QCoro task starts at once and
    // carries on without its handle, so the copy is not cut short.
    QCoro::Task<void> copying = stateCopyDetails(details_);
    AppSnackBar::info(this, l10n::AppLocalizations::errorViewDetailsCopied());
  });
  column->addWidget(copy, 0, Qt::AlignHCenter);
}

// ---- AppConfirmDialog ----

QCoro::Task<bool> AppConfirmDialog::show(QWidget* context, QString confirmLabel, QString message, QString title,
                                         bool useRootNavigator) {
  // Not a coroutine itself: it wraps the strings and hands on the task of the overload below, so
  // both share one path.
  return show(context, l10n::fixedText(std::move(confirmLabel)), l10n::fixedText(std::move(message)),
              l10n::fixedText(std::move(title)), useRootNavigator);
}

QCoro::Task<bool> AppConfirmDialog::show(QWidget* context, l10n::LiveText confirmLabel, l10n::LiveText message,
                                         l10n::LiveText title, bool useRootNavigator) {
  Q_UNUSED(useRootNavigator);  // one navigator per window here: the dialog covers the whole window
  QWidget* window = context != nullptr ? context->window() : nullptr;
  auto* dialog = new ConfirmOverlay(window, std::move(confirmLabel), std::move(message), std::move(title));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Not a signal await on the dialog itself: its queued resumption would die with the dialog,
  // which deletes itself once closed, and the caller would wait forever. A deleted dialog (its
  // window went away) is a no.
  core::OneShot<bool> answer;
  // Each handler holds its own copy of the answer, which has to share its state with the one
  // awaited below. After a normal close, finished fires first and destroyed later completes it
  // again with false, so the result depends on the first value standing.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [answer](int result) mutable { answer.complete(result == QDialog::Accepted); });
  QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(false); });
  // Shows the dialog modal to its window and returns at once, with no nested event loop, so
  // control goes on to the await. The context widget is not touched after that and may be gone by
  // then.
  dialog->open();
  const bool confirmed = co_await answer.wait();
  co_return confirmed;
}

// ---- PlatformIcon ----

PlatformIcon::PlatformIcon(const QString& platform, int size, std::optional<QColor> colour, QWidget* parent)
    : QWidget(parent), platform_(platform), size_(size), colour_(std::move(colour)) {
  setObjectName(QStringLiteral("platform_icon"));
  setFixedSize(size, size);
}

// False both when the platform has no SVG path and when the file does not load. In either case
// render falls back to the glyph.
bool PlatformIcon::drawsVector() const {
  const auto path = core::PlatformStyleHelper::getSvgPathForPlatform(platform_);
  if (!path) return false;
  QSvgRenderer renderer(QStringLiteral(":/") + *path);
  return renderer.isValid();
}

// Decides whether a logo would be too dark to see on the dark theme. It weighs the platform's
// registered colour, not the pixels of the SVG, by the relative luminance used for contrast in
// WCAG. Pure blue gives 0.0722 and is turned white; pure red gives 0.2126 and keeps its colours.
bool PlatformIcon::tintedWhite() const {
  if (!drawsVector() || theme::Appearance::current().brightness != theme::Brightness::dark) return false;
  const QRgb colour = core::PlatformStyleHelper::getColorForPlatform(platform_);
  // Turns an sRGB channel of 0..255 into linear light. Values up to 10 (10 / 255 = 0.0392) take
  // the straight part of the curve, and from 11 on the power applies.
  auto channel = [](int v) {
    const double x = v / 255.0;
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  const double luminance =
      0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
  return luminance < 0.15;
}

// Paints in logical units onto an image of device pixels: size 18 at a ratio of 1.5 gives 27 by 27
// pixels. The ratio is set before the painter opens, so the drawing scales by itself. At least one
// pixel is kept, because a painter cannot open on an empty image.
QImage PlatformIcon::render(qreal devicePixelRatio) const {
  const int pixels = qMax(1, qRound(size_ * devicePixelRatio));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, size_, size_);
  if (const auto path = core::PlatformStyleHelper::getSvgPathForPlatform(platform_)) {
    QSvgRenderer renderer(QStringLiteral(":/") + *path);
    if (renderer.isValid()) {
      renderer.render(&p, box);
      if (tintedWhite()) {
        // SourceIn keeps the alpha already drawn and swaps its colour, so the logo's shape turns
        // white while the clear area around it stays clear. This works because the image was
        // filled with transparency first.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(box, Qt::white);
      }
      return image;
    }
  }
  // A colour given to the constructor affects this glyph fallback alone; an SVG keeps its own
  // colours or turns white.
  const QColor colour = colour_.value_or(QColor::fromRgba(core::PlatformStyleHelper::getColorForPlatform(platform_)));
  paintGlyph(p, glyphForIconName(core::PlatformStyleHelper::getIconForPlatform(platform_)), box, colour);
  return image;
}

// Renders afresh at each paint, so a change of theme brightness or screen ratio shows at the next
// repaint with no cache to clear.
void PlatformIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(QRectF(0, 0, size_, size_), render(devicePixelRatioF()));
}

}  // namespace app::controls
