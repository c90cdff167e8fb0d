/*
 * Reacts to each change of the shared analysis slot by comparing it with the state seen last, and
 * passes new errors and results of browser-owned analyses to the handlers.
 */
#include "features/browser/ui/capture/browser_extraction_listener.h"

#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

namespace app::browser {

// Starting from the slot's present state means an error or result already there is not reported as
// new.
BrowserExtractionListener::BrowserExtractionListener(downloads::ExtractionNotifier& extraction,
                                                     BrowserExtractionHandlers handlers, QObject* parent)
    : QObject(parent), extraction_(&extraction), handlers_(std::move(handlers)), previous_(extraction.state()) {
  connect(&extraction, &downloads::ExtractionNotifier::changed, this, &BrowserExtractionListener::onChanged);
}

void BrowserExtractionListener::onChanged() {
  if (!extraction_) return;
  // The new state is stored before anything is handled, so a change signalled from within this
  // method is compared with the right one.
  const downloads::ExtractionState previous = std::exchange(previous_, extraction_->state());
  const downloads::ExtractionState& next = previous_;
  if (next.owner != downloads::ExtractionOwner::browser) return;
  if (next.error && next.error != previous.error) {
    // Copied first because next refers to previous_, which a nested onChanged would overwrite if
    // clearError signals at once.
    const QString error = *next.error;
    const std::optional<QString> url = next.url;
    const downloads::ProxyRouteSnapshot proxy = next.proxyRoute;
    extraction_->clearError();
    if (handlers_.onError) handlers_.onError(error, url, proxy);
    return;
  }
  if (!next.pendingVideoInfo || next.pendingVideoInfo == previous.pendingVideoInfo) return;
  const downloads::ProxyRouteSnapshot proxy = next.proxyRoute;
  // May come back empty if the result was already taken; then neither handler runs.
  const std::optional<downloads::VideoInfo> info = extraction_->consumePendingResult();
  if (!info) return;
  if (handlers_.addToHistory) handlers_.addToHistory(info->url, *info);
  if (!handlers_.onDecision) return;
  // The handler travels with the decision: the screen, and its handlers, may go while it runs.
  auto decide = [](QPointer<BrowserExtractionListener> self, QPointer<downloads::ExtractionNotifier> slot,
                   BrowserExtractionHandlers handlers, downloads::VideoInfo taken,
                   downloads::ProxyRouteSnapshot route) -> QCoro::Task<void> {
    co_await handlers.onDecision(std::move(taken), std::move(route));
    // Only a screen that is still there ends the decision it started.
    if (self && slot) slot->clearPendingResult();
  };
  core::runDetached(decide(QPointer(this), extraction_, handlers_, *info, proxy),
                    QStringLiteral("[Browser] Download decision failed"));
}

}  // namespace app::browser
