#include "features/browser/browser_open_coordinator.h"

#include "core/links/uri.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"

#include <utility>

namespace app::browser {

void BrowserNavigationHandOff::setInitialUrl(const QString& url) {
  if (initialUrl_ == url) return;
  initialUrl_ = url;
  Q_EMIT changed();
}

void BrowserNavigationHandOff::requestMediaPanel() {
  mediaPanelRequested_ = true;
  Q_EMIT changed();
}

bool BrowserNavigationHandOff::takeMediaPanelRequest() {
  const bool requested = mediaPanelRequested_;
  mediaPanelRequested_ = false;
  return requested;
}

void BrowserNavigationHandOff::requestNavigation(const QString& url) {
  request_ = BrowserNavigationRequest{url, (request_ ? request_->sequence : 0) + 1};
  Q_EMIT changed();
}

BrowserOpenCoordinator::BrowserOpenCoordinator(std::shared_ptr<BrowserNavigationHandOff> handOff,
                                               std::weak_ptr<navigation::NavigationNotifier> navigation)
    : handOff_(std::move(handOff)), navigation_(std::move(navigation)) {}

BrowserOpenResult BrowserOpenCoordinator::open(const std::optional<QString>& url) const {
  openInApp(normalizeHttpUrl(url));
  return BrowserOpenResult::inAppOpened;
}

void BrowserOpenCoordinator::openInApp(const std::optional<QString>& address) const {
  if (address && handOff_) {
    handOff_->setInitialUrl(*address);
    handOff_->requestNavigation(*address);
  }
  if (const std::shared_ptr<navigation::NavigationNotifier> to = navigation_.lock()) {
    to->navigateToTab(navigation::AppDestination::browser);
  }
}

std::optional<QString> BrowserOpenCoordinator::normalizeHttpUrl(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const std::optional<core::Uri> uri = core::Uri::parse(trimmed);
  if (!uri || !uri->hasAuthority() || uri->host().isEmpty()) return std::nullopt;
  if (uri->scheme() != u"http" && uri->scheme() != u"https") return std::nullopt;
  return uri->toString();
}

}  // namespace app::browser
