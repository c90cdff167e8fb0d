#include "features/browser/ui/browser_destination.h"

#include "core/l10n/localization_layer.h"
#include "features/browser/ui/browser_screen.h"
#include "widgets/controls/app_state_view.h"

#include <QtCore/QEvent>
#include <QtWidgets/QVBoxLayout>

#include <utility>

namespace app::browser {

BrowserDestination::BrowserDestination(BrowserDestinationDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("browser_destination_view"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  build();
}

void BrowserDestination::retry() {
  if (screen_) return;
  build();
}

void BrowserDestination::build() {
  AppWebViewControllerFactory factory = deps_.engine ? deps_.engine() : AppWebViewControllerFactory();
  if (missing_) {
    missing_->deleteLater();
    missing_ = nullptr;
  }
  if (factory) {
    BrowserSessionDependencies session;
    session.tabs = deps_.tabs;
    session.preferences = deps_.preferences;
    session.handOff = deps_.handOff;
    session.createController = std::move(factory);
    screen_ = new BrowserScreen(std::move(session), deps_.brand, this);
    layout()->addWidget(screen_);
    return;
  }
  auto* view = new controls::AppStateView(
      controls::AppStateViewType::error, controls::AppGlyph::browser,
      l10n::translate(QStringLiteral("browser.webView2MissingTitle")),
      l10n::translate(QStringLiteral("browser.webView2MissingMessage")),
      controls::AppStateAction{l10n::translate(QStringLiteral("common.retry")), [this] { retry(); }}, std::nullopt, this);
  view->setObjectName(QStringLiteral("browser-initialization-retry"));
  missing_ = view;
  layout()->addWidget(view);
}

void BrowserDestination::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The state view takes its texts when built; a new language builds it again.
  if (event->type() == QEvent::LanguageChange && missing_ && !screen_) build();
}

}  // namespace app::browser
