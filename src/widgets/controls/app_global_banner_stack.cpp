/*
 * Builds the stacked status banners: an incoming list is sorted by priority, each entry becomes
 * one banner widget in a column without gaps, and the column hides itself when the list is empty.
 * Every update throws the old widgets away and builds new ones, so a banner's colours, fonts and
 * icon are fixed at construction and change only with the next update. The stack keeps just the
 * list of widgets now shown, which is also what lookups by id search. After an update each banner
 * is announced to assistive technology.
 */
#include "widgets/controls/app_global_banner_stack.h"

#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::controls {
namespace {

struct BannerColours {
  QColor background;
  QColor foreground;
};

// Warnings depend on brightness alone: high contrast and the brand change nothing for them. Other
// tones use the colour scheme, where high contrast wins over the brand, and the running brand
// stands in when the appearance names none.
BannerColours bannerColoursFor(AppGlobalBannerTone tone) {
  const theme::Appearance now = theme::Appearance::current();
  if (tone == AppGlobalBannerTone::warning) {
    return {QColor::fromRgba(theme::AppColors::status(now.brightness).statusWaitingForNetworkContainer),
            QColor::fromRgba(now.brightness == theme::Brightness::dark ? 0xFFFCD34Du : 0xFF92400Eu)};
  }
  const theme::ColorScheme& scheme =
      now.highContrast ? theme::AppColors::highContrastColorSchemeFor(now.brightness)
                       : theme::AppColors::colorScheme(now.brightness, now.brand.value_or(theme::AppColors::runningBrand()));
  // A role of 0 counts as not set, and background and foreground are tested separately, so a
  // scheme that sets just one container role mixes it with the plain error pair.
  const QRgb background = scheme.errorContainer != 0 ? scheme.errorContainer : scheme.error;
  const QRgb foreground = scheme.onErrorContainer != 0 ? scheme.onErrorContainer : scheme.onError;
  return {QColor::fromRgba(background), QColor::fromRgba(foreground)};
}

class GlobalStatusBanner final : public QWidget {
 public:
  GlobalStatusBanner(const AppGlobalBanner& banner, QWidget* parent) : QWidget(parent), tone_(banner.tone) {
    setObjectName(QStringLiteral("app-global-banner-") + banner.id);
    setMinimumHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const BannerColours colours = bannerColoursFor(banner.tone);
    // Both colours must be set before the children are built, because the icon, the message and
    // the action all take foreground_ as they are created.
    foreground_ = colours.foreground;
    background_ = colours.background;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 12, 6);
    row->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("app-global-banner-icon"));
    icon->setPixmap(glyphPixmap(banner.icon, foreground_, 18, devicePixelRatioF()));
    icon->setFixedSize(18, 18);
    icon->setAccessibleName(QString());
    row->addWidget(icon, 0, Qt::AlignVCenter);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("app-global-banner-message"));
    // Plain text stops QLabel from detecting and rendering markup inside a message.
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setText(banner.message);
    message_->setFont(theme::AppTypography::font({400, 16, 1.4, true}));
    message_->setStyleSheet(QStringLiteral("color: %1;").arg(foreground_.name()));
    row->addWidget(message_, 1, Qt::AlignVCenter);
    if (banner.onAction) {
      auto* action = new QPushButton(banner.actionLabel.value_or(QString()), this);
      action->setObjectName(QStringLiteral("app-global-banner-action"));
      action->setProperty("kind", QStringLiteral("text"));
      action->setFont(theme::AppTypography::font({600, 16, 1.2, true}));
      action->setCursor(Qt::PointingHandCursor);
      // Enter presses it as well as Space: outside a dialog a push button takes Enter only so.
      action->setAutoDefault(true);
      // The hover fill is the text colour at 12% opacity. It has to be written with HexArgb, since
      // the default colour name drops the alpha and would give a solid block.
      QColor hover = foreground_;
      hover.setAlphaF(0.12);
      action->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                           "padding: 4px 10px; min-height: 28px; }"
                                           "QPushButton:hover { background: %2; }")
                                .arg(foreground_.name(QColor::HexArgb), hover.name(QColor::HexArgb)));
      // The callback is copied into the lambda because the AppGlobalBanner it comes from belongs
      // to a list that is gone once setBanners returns.
      connect(action, &QPushButton::clicked, this, [callback = banner.onAction] { callback(); });
      row->addWidget(action, 0, Qt::AlignVCenter);
    }
    // The alert in announce() is raised on this widget and not on the label, so the message must
    // be the banner's own accessible name.
    setAccessibleName(banner.message);
  }

  void announce() {
    // A live region: assistive technology reads the banner when it appears or changes.
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), background_);
    // A hairline in 28% of the text colour along the top edge keeps neighbouring banners apart, as
    // the column leaves no space between them.
    QColor line = foreground_;
    line.setAlphaF(0.28);
    p.fillRect(QRect(0, 0, width(), 1), line);
  }

 private:
  AppGlobalBannerTone tone_;
  QColor foreground_;
  QColor background_;
  QLabel* message_ = nullptr;
};

}  // namespace

std::vector<AppGlobalBanner> sortedBanners(std::vector<AppGlobalBanner> banners) {
  // The comparison relies on the declaration order of the priorities. Given advisory A, blocking
  // B, advisory C, the result is B, A, C; a plain sort could swap A and C.
  std::stable_sort(banners.begin(), banners.end(), [](const AppGlobalBanner& a, const AppGlobalBanner& b) {
    return static_cast<int>(a.priority) < static_cast<int>(b.priority);
  });
  return banners;
}

AppGlobalStatusBannerStack::AppGlobalStatusBannerStack(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("app-global-status-banner-stack"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 1);
  shadow->setColor(QColor(0, 0, 0, 60));
  setGraphicsEffect(shadow);
  setVisible(false);
}

void AppGlobalStatusBannerStack::setBanners(std::vector<AppGlobalBanner> banners) {
  for (QWidget* old : shown_) {
    layout()->removeWidget(old);
    // Deletion is deferred because this may run inside a click on one of these banners, whose
    // button must outlive its own signal.
    old->deleteLater();
  }
  shown_.clear();
  for (const AppGlobalBanner& banner : sortedBanners(std::move(banners))) {
    auto* widget = new GlobalStatusBanner(banner, this);
    layout()->addWidget(widget);
    shown_.push_back(widget);
  }
  setVisible(!shown_.empty());
  // The cast holds because shown_ is filled only in the loop above, with GlobalStatusBanner
  // objects. Banners whose content did not change are announced again too.
  for (QWidget* widget : shown_) static_cast<GlobalStatusBanner*>(widget)->announce();
}

// Finds a banner by the object name its constructor set. With duplicate ids the first in display
// order is returned, and the pointer should not be kept past the next setBanners, which schedules
// the widget for deletion.
QWidget* AppGlobalStatusBannerStack::banner(const QString& id) const {
  const QString key = QStringLiteral("app-global-banner-") + id;
  for (QWidget* widget : shown_) {
    if (widget->objectName() == key) return widget;
  }
  return nullptr;
}

}  // namespace app::controls
