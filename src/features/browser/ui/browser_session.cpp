#include "features/browser/ui/browser_session.h"

#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/domain/services/browser_navigation_policy.h"
#include "features/browser/domain/services/new_tab_page_rules.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_tab_notifier.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QDesktopServices>

#include <utility>

namespace app::browser {
namespace {

const QString kSessionBlank = QStringLiteral("about:blank");
const QString kSessionTag = QStringLiteral("[Browser]");

QString sessionFieldText(const QString& url) { return url.isEmpty() || url == kSessionBlank ? QString() : url; }

}  // namespace

BrowserSession::BrowserSession(BrowserSessionDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  if (!deps_.launchExternal) deps_.launchExternal = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (deps_.bookmarks) connect(deps_.bookmarks.get(), &BrowserBookmarkService::changed, this, &BrowserSession::changed);
  if (deps_.handOff) {
    // A request made before the screen listened is read as the initial address at mount instead.
    if (const auto& request = deps_.handOff->navigationRequest()) handledRequestSequence_ = request->sequence;
    connect(deps_.handOff.get(), &BrowserNavigationHandOff::changed, this, &BrowserSession::onHandOffChanged);
  }
  connect(deps_.tabs.get(), &BrowserTabNotifier::changed, this, &BrowserSession::changed);
}

BrowserSession::~BrowserSession() {
  for (auto& [id, controller] : controllers_) controller->dispose();
  controllers_.clear();
}

bool BrowserSession::isActive(const QString& tabId) const { return tabs().state().activeTabId == tabId; }
QString BrowserSession::activeTabId() const { return tabs().state().activeTabId; }

bool BrowserSession::isBlank() const {
  const std::optional<BrowserTab> tab = tabs().state().activeTab();
  return !tab || !isWebAddress(tab->url);
}

AppWebViewController* BrowserSession::controller(const QString& tabId) const {
  const auto it = controllers_.find(tabId);
  return it == controllers_.end() ? nullptr : it->second.get();
}

AppWebViewController* BrowserSession::activeController() const { return controller(activeTabId()); }

bool BrowserSession::canOpenExternal() const { return externalBrowserPageUri(ui_.pageUrl.value_or(QString())).has_value(); }

void BrowserSession::publish(BrowserPageUiState next) {
  if (next == ui_) return;
  ui_ = std::move(next);
  Q_EMIT changed();
}

// ---- mount and visibility ----

void BrowserSession::mount(bool visible) {
  visible_ = visible;
  const BrowserTabState state = tabs().state();
  const QString initialUrl = deps_.handOff ? deps_.handOff->initialUrl() : kSessionBlank;
  const std::optional<BrowserTab> active = state.activeTab();
  if (active && initialUrl != kSessionBlank) {
    QPointer<BrowserSession> self(this);
    const QString tabId = active->id;
    QTimer::singleShot(0, this, [self, tabId, initialUrl] {
      if (!self) return;
      self->tabs().updateTabInfo(tabId, initialUrl, std::nullopt);
      if (self->deps_.handOff && self->deps_.handOff->initialUrl() == initialUrl)
        self->deps_.handOff->setInitialUrl(kSessionBlank);
      // The tab is no longer blank: its page, made at mount, comes forward.
      if (self->isActive(tabId)) Q_EMIT self->activeViewChanged();
    });
  }
  const QString url = browserUrlForMount(active ? std::optional<QString>(active->url) : std::nullopt, initialUrl);
  if (visible && active) initControllerForTab(active->id, url);
  BrowserPageUiState next = ui_;
  next.addressText = sessionFieldText(url);
  publish(std::move(next));
}

void BrowserSession::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible) {
    if (const std::optional<BrowserTab> active = tabs().state().activeTab()) initControllerForTab(active->id, active->url);
    return;
  }
  for (auto& [id, controller] : controllers_) {
    auto suspend = [](AppWebViewController* page) -> QCoro::Task<void> { co_await page->suspend(); };
    core::runDetached(suspend(controller.get()), QStringLiteral("[Browser] WebView visibility synchronization failed"));
  }
}

// ---- tabs ----

void BrowserSession::onNewTab() {
  if (!tabs().addTab()) {
    Q_EMIT infoToast(QStringLiteral("browser.maxTabsReached"));
    return;
  }
  leavePageFullScreen();
  setAddressText(QString());
  resetTabUiState();
  Q_EMIT activeViewChanged();
  Q_EMIT addressFocusRequested();
}

void BrowserSession::removeController(const QString& tabId) {
  const auto it = controllers_.find(tabId);
  if (it == controllers_.end()) return;
  if (fullScreenPage_ == tabId) leavePageFullScreen();
  deadPages_.remove(tabId);
  std::unique_ptr<AppWebViewController> gone = std::move(it->second);
  controllers_.erase(it);
  Q_EMIT controllerRemoved(gone.get());
  gone->dispose();
}

void BrowserSession::onTabClose(QString id) {
  const bool wasActive = activeTabId() == id;
  tabs().closeTab(id);
  removeController(id);
  if (!wasActive) return;
  showTabPage(tabs().state().activeTab(), false);
  Q_EMIT activeViewChanged();
}

void BrowserSession::onTabSwitch(QString id) {
  if (fullScreenPage_ && *fullScreenPage_ != id) leavePageFullScreen();
  tabs().switchTab(id);
  const std::optional<BrowserTab> tab = tabs().state().tab(id);
  if (!tab) return;
  showTabPage(tab, true);
  Q_EMIT activeViewChanged();
}

void BrowserSession::showTabPage(const std::optional<BrowserTab>& tab, bool fromSwitch) {
  const QString url = tab ? tab->url : kSessionBlank;
  if (tab && isWebAddress(url)) initControllerForTab(tab->id, url);
  setAddressText(sessionFieldText(url.trimmed()));
  resetTabUiState();
  BrowserPageUiState next = ui_;
  next.pageUrl = committedBrowserPageUrl(url);
  if (fromSwitch && tab) {
    next.canGoBack = tab->canGoBack;
    next.canGoForward = tab->canGoForward;
    const VideoUrlDetection detection = VideoUrlDetector::detect(url);
    next.detection = detection.isContentPage ? std::optional(detection) : std::nullopt;
  }
  // A page whose renderer died stays blank: its tab shows the error strip again.
  if (tab && deadPages_.contains(tab->id)) next.errorMessage = QStringLiteral("render_process_gone");
  publish(std::move(next));
}

void BrowserSession::closeActiveTab() {
  if (tabs().state().activeTab()) onTabClose(activeTabId());
}

void BrowserSession::nextTab() {
  const BrowserTabState& state = tabs().state();
  const int count = int(state.tabs.size());
  if (count < 2) return;
  const int index = state.indexOf(state.activeTabId);
  onTabSwitch(state.tabs[((index + 1) % count + count) % count].id);
}

void BrowserSession::previousTab() {
  const BrowserTabState& state = tabs().state();
  const int count = int(state.tabs.size());
  if (count < 2) return;
  const int index = state.indexOf(state.activeTabId);
  onTabSwitch(state.tabs[((index - 1) % count + count) % count].id);
}

// ---- the active page ----

void BrowserSession::setAddressText(const QString& text) {
  BrowserPageUiState next = ui_;
  next.addressText = text;
  publish(std::move(next));
}

void BrowserSession::navigateToUrl(const QString& typed) {
  const std::optional<QString> address = resolveTypedAddress(typed, preferences().searchEngine().value());
  if (!address) return;
  loadActiveUrl(*address);
  Q_EMIT addressFocusReleased();
}

void BrowserSession::loadActiveUrl(const QString& rawUrl) {
  const QString url = rawUrl.trimmed();
  // Script, file and engine addresses never load, whoever asks; nor do other schemes.
  if (isWebAddress(url) && browserSchemeVerdict(url) != BrowserSchemeVerdict::load) {
    core::appLogger.warning(kSessionTag + QStringLiteral(" Refused to load an address that is not a web page"));
    return;
  }
  if (deps_.handOff && deps_.handOff->initialUrl() == url) deps_.handOff->setInitialUrl(kSessionBlank);
  const QString tabId = activeTabId();
  tabs().updateTabInfo(tabId, url, std::nullopt);
  BrowserPageUiState next = ui_;
  next.pageUrl.reset();
  publish(std::move(next));
  if (isWebAddress(url)) {
    AppWebViewController* page = controller(tabId);
    if (!page) {
      initControllerForTab(tabId, url);
      Q_EMIT activeViewChanged();
      return;
    }
    // A blank tab's page waited behind the new-tab page; the address brings it forward.
    Q_EMIT activeViewChanged();
    auto load = [](QPointer<BrowserSession> self, QString tab, AppWebViewController* target,
                   QString address) -> QCoro::Task<void> {
      co_await target->resume();
      // The tab may have been closed or blanked while its page woke up.
      if (!self || self->controller(tab) != target) co_return;
      co_await target->loadUrl(std::move(address));
    };
    core::runDetached(load(QPointer(this), tabId, page, url), QStringLiteral("[Browser] WebView navigation failed"));
    return;
  }
  // The blank tab drops its page; disposing it stops it, and nothing may wait on it afterwards.
  removeController(tabId);
  tabs().updateTabInfo(tabId, std::nullopt, l10n::translate(QStringLiteral("browser.newTabTitle")));
  tabs().updateNavState(tabId, false, false);
  setAddressText(QString());
  resetTabUiState();
  Q_EMIT activeViewChanged();
}

void BrowserSession::reloadActivePage() {
  const std::optional<BrowserTab> tab = tabs().state().activeTab();
  if (ui_.errorMessage && tab && isWebAddress(tab->url)) {
    // A failed or dead page gets a fresh navigation rather than a reload of nothing.
    loadActiveUrl(tab->url);
    return;
  }
  if (AppWebViewController* page = activeController()) {
    auto reload = [](AppWebViewController* target) -> QCoro::Task<void> { co_await target->reload(); };
    core::runDetached(reload(page), QStringLiteral("[Browser] Reloading browser page failed"));
  }
}

void BrowserSession::stopActiveLoad() {
  AppWebViewController* page = activeController();
  if (!page) return;
  BrowserPageUiState next = ui_;
  next.isLoading = false;
  publish(std::move(next));
  auto stop = [](AppWebViewController* target) -> QCoro::Task<void> { co_await target->stopLoading(); };
  core::runDetached(stop(page), QStringLiteral("[Browser] Stopping WebView load failed"));
}

void BrowserSession::goBack() {
  if (AppWebViewController* page = activeController(); page && ui_.canGoBack) page->goBack();
}

void BrowserSession::goForward() {
  if (AppWebViewController* page = activeController(); page && ui_.canGoForward) page->goForward();
}

void BrowserSession::goHome() { loadActiveUrl(kSessionBlank); }

void BrowserSession::openExternal() {
  const AppWebViewController* page = activeController();
  const QString url = page ? page->currentUrl().value_or(QString()) : QString();
  if (!tryLaunchExternalBrowserPage(url, deps_.launchExternal)) Q_EMIT errorToast(QStringLiteral("browser.openExternalFailed"));
}

void BrowserSession::toggleFullscreen() {
  // Leaving the mode also takes the page out of its own full screen.
  if (ui_.isFullscreen && fullScreenPage_) {
    leavePageFullScreen();
    return;
  }
  BrowserPageUiState next = ui_;
  next.isFullscreen = !next.isFullscreen;
  publish(std::move(next));
}

void BrowserSession::setLoadingState(bool isLoading, std::optional<double> progress, std::optional<QString> error,
                                     bool clearError) {
  // Late progress of a page that already finished must not bring the bar back.
  if (isLoading && progress && *progress > 0 && !ui_.isLoading) return;
  BrowserPageUiState next = ui_;
  next.isLoading = isLoading;
  if (progress) next.loadProgress = *progress;
  if (clearError || isLoading) next.errorMessage.reset();
  else if (error) next.errorMessage = error;
  publish(std::move(next));
}

void BrowserSession::resetTabUiState() {
  Q_EMIT activePageChanged();
  BrowserPageUiState next = ui_;
  next.isLoading = false;
  next.canGoBack = false;
  next.canGoForward = false;
  next.errorMessage.reset();
  next.detection.reset();
  next.pageUrl.reset();
  publish(std::move(next));
}

void BrowserSession::onHandOffChanged() {
  const std::optional<BrowserNavigationRequest>& request = deps_.handOff->navigationRequest();
  if (!request || request->sequence == handledRequestSequence_) return;
  handledRequestSequence_ = request->sequence;
  if (shouldHandleBrowserNavigationRequest(ui_.pageUrl.value_or(QString()), request->url)) loadActiveUrl(request->url);
}

// ---- page life ----

void BrowserSession::initControllerForTab(const QString& tabId, const QString& url) {
  if (controllers_.count(tabId) != 0) return;
  createControllerFor(tabId, url);
}

AppWebViewController* BrowserSession::createControllerFor(const QString& tabId, const QString& url) {
  if (!deps_.createController) return nullptr;
  AppWebViewOptions options;
  // Sub-frames get the pop-up replacement from their first script on.
  if (preferences().popupBlockEnabled().value())
    options.subframeScripts << preferences().popupBlockerService().generateBlockPopupsScript(true);
  options.subframeScripts << deps_.appWorldScripts;
  options.events = eventsFor(tabId);
  if (deps_.configureOptions) deps_.configureOptions(tabId, options);
  std::unique_ptr<AppWebViewController> created = deps_.createController(callbacksFor(tabId), url, options);
  if (!created) return nullptr;
  AppWebViewController* page = controllers_.insert_or_assign(tabId, std::move(created)).first->second.get();
  if (deps_.onControllerCreated) deps_.onControllerCreated(tabId, *page);
  return page;
}

WebViewPageEvents BrowserSession::eventsFor(const QString& tabId) {
  QPointer<BrowserSession> self(this);
  WebViewPageEvents events;
  events.onPopupRequested = [self, tabId](const WebViewPopupRequest& request) -> AppWebViewController* {
    return self ? self->onPopupRequested(tabId, request) : nullptr;
  };
  events.onFullScreenChanged = [self, tabId](bool fullScreen) {
    if (self) self->onPageFullScreen(tabId, fullScreen);
  };
  events.onRenderProcessGone = [self, tabId](const QString& status, int) {
    if (self) self->onRenderProcessGone(tabId, status);
  };
  events.onMediaRequest = [self, tabId](const WebViewMediaRequest& request) {
    if (self && self->deps_.onMediaRequest) self->deps_.onMediaRequest(tabId, request);
  };
  events.onContextMenuRequested = [self, tabId](const QPoint& globalPosition) {
    if (self && self->isActive(tabId)) Q_EMIT self->pageMenuRequested(globalPosition);
  };
  return events;
}

AppWebViewController* BrowserSession::onPopupRequested(const QString& openerTabId, const WebViewPopupRequest& request) {
  const AppWebViewController* opener = controller(openerTabId);
  if (opener == nullptr || !tabs().state().tab(openerTabId)) return nullptr;
  // The tab shows its address, so a window without a web address has nothing to show.
  if (!isWebAddress(request.url) || browserSchemeVerdict(request.url) != BrowserSchemeVerdict::load) return nullptr;
  // A link with a target, or a page's call in answer to a click, opens as in every browser; a page
  // that opens windows by itself gets only those the blocker admits.
  BrowserPreferences& prefs = preferences();
  if (!request.userInitiated && prefs.popupBlockEnabled().value() &&
      !prefs.popupBlockerService().admits(opener->currentUrl().value_or(QString()), request.url)) {
    core::appLogger.info(kSessionTag + QStringLiteral(" Pop-up refused: ") + sanitizeWebViewNavigationUrl(request.url));
    return nullptr;
  }
  if (fullScreenPage_) leavePageFullScreen();
  if (!tabs().addTab()) {
    Q_EMIT infoToast(QStringLiteral("browser.maxTabsReached"));
    return nullptr;
  }
  const QString tabId = activeTabId();
  tabs().updateTabInfo(tabId, request.url, std::nullopt);
  // No first address: the engine fills the new page with the window it was asked for.
  AppWebViewController* page = createControllerFor(tabId, QString());
  showTabPage(tabs().state().tab(tabId), false);
  Q_EMIT activeViewChanged();
  return page;
}

void BrowserSession::onPageFullScreen(const QString& tabId, bool fullScreen) {
  if (fullScreen) {
    if (!isActive(tabId)) return;
    fullScreenPage_ = tabId;
    BrowserPageUiState next = ui_;
    next.isFullscreen = true;
    publish(std::move(next));
    return;
  }
  if (fullScreenPage_ != tabId) return;
  fullScreenPage_.reset();
  BrowserPageUiState next = ui_;
  next.isFullscreen = false;
  publish(std::move(next));
}

void BrowserSession::leavePageFullScreen() {
  if (!fullScreenPage_) return;
  if (AppWebViewController* page = controller(*fullScreenPage_))
    page->runJavaScript(QStringLiteral("if (document.fullscreenElement) document.exitFullscreen();"));
  fullScreenPage_.reset();
  BrowserPageUiState next = ui_;
  next.isFullscreen = false;
  publish(std::move(next));
}

void BrowserSession::onRenderProcessGone(const QString& tabId, const QString& status) {
  if (!controller(tabId) || !tabs().state().tab(tabId)) return;
  core::appLogger.warning(kSessionTag + QStringLiteral(" The page's renderer is gone (") + status + QLatin1Char(')'));
  if (fullScreenPage_ == tabId) leavePageFullScreen();
  deadPages_.insert(tabId);
  if (!isActive(tabId)) return;
  BrowserPageUiState next = ui_;
  next.isLoading = false;
  next.errorMessage = QStringLiteral("render_process_gone");
  publish(std::move(next));
}

WebViewNavigationCallbacks BrowserSession::callbacksFor(const QString& tabId) {
  QPointer<BrowserSession> self(this);
  WebViewNavigationCallbacks callbacks;
  callbacks.onPageStarted = [self, tabId](const QString& url) {
    if (self) self->onPageStarted(tabId, url);
  };
  callbacks.onProgress = [self, tabId](int percent) {
    if (self && self->isActive(tabId)) self->setLoadingState(true, percent / 100.0);
  };
  callbacks.onPageFinished = [self, tabId](const QString& url) {
    if (self) self->onPageFinished(tabId, url);
  };
  callbacks.onWebResourceError = [self, tabId](const WebViewResourceError& error) {
    if (self) self->onResourceError(tabId, error);
  };
  callbacks.onNativeViewReady = [self, tabId] {
    if (self) self->onNativeViewReady(tabId);
  };
  // This engine reports no media responses; the hook stays for the capture work that reads them.
  callbacks.onMediaResponse = [](const WebViewMediaResponse&) {};
  callbacks.onNavigationRequest = [self, tabId](const QString& url, bool isMainFrame) -> std::optional<bool> {
    if (!self) return false;
    return self->onNavigationRequest(tabId, url, isMainFrame);
  };
  return callbacks;
}

std::optional<bool> BrowserSession::onNavigationRequest(const QString& tabId, const QString& url, bool isMainFrame) {
  switch (browserSchemeVerdict(url)) {
    case BrowserSchemeVerdict::load: break;
    case BrowserSchemeVerdict::neverLoad:
    case BrowserSchemeVerdict::refuse:
      // Never loaded and never handed to the desktop: a page cannot start a program by a link.
      core::appLogger.warning(kSessionTag + QStringLiteral(" Refused a navigation to a scheme the browser does not open"));
      return false;
  }
  BrowserPreferences& prefs = preferences();
  const BrowserNavigationDecision decision =
      decideBrowserNavigation(prefs.adBlockEnabled().value(), prefs.adBlockService(), prefs.httpsEnforcementService(),
                              prefs.httpsEnforcementEnabled().value(), isMainFrame, url);
  switch (decision) {
    case BrowserNavigationDecision::allow: return true;
    case BrowserNavigationDecision::block: return false;
    case BrowserNavigationDecision::upgradeToHttps: {
      if (AppWebViewController* page = controller(tabId)) {
        auto load = [](AppWebViewController* target, QString address) -> QCoro::Task<void> {
          co_await target->loadUrl(std::move(address));
        };
        core::runDetached(load(page, prefs.httpsEnforcementService().upgradeUrl(url)),
                          QStringLiteral("[Browser] WebView navigation failed"));
      }
      return false;
    }
  }
  return false;
}

void BrowserSession::onPageStarted(const QString& tabId, const QString& url) {
  deadPages_.remove(tabId);
  if (isActive(tabId)) {
    Q_EMIT activePageChanged();
    setLoadingState(true, 0.0);
    BrowserPageUiState next = ui_;
    next.addressText = sessionFieldText(url);
    next.pageUrl.reset();
    next.detection.reset();
    publish(std::move(next));
    if (deps_.onActivePageStarted) deps_.onActivePageStarted(tabId, url);
  }
  // The address stands as the title until the page reports one.
  tabs().updateTabInfo(tabId, url, url);
}

void BrowserSession::onPageFinished(const QString& tabId, const QString& url) {
  AppWebViewController* page = controller(tabId);
  const auto accepted = [this, &tabId, &url, page] {
    const std::optional<BrowserTab> tab = tabs().state().tab(tabId);
    return shouldAcceptBrowserPageCompletion(url, tab ? std::optional(tab->url) : std::nullopt,
                                             page != nullptr && controller(tabId) == page, tab.has_value());
  };
  if (!accepted()) return;
  const std::optional<QString> title = page->getTitle();
  tabs().updateTabInfo(tabId, url, title && !title->isEmpty() ? title : std::nullopt);
  recordVisit(tabId, url, title);
  refreshNavigationState(tabId);
  if (!isActive(tabId)) return;
  setLoadingState(false, 1.0, std::nullopt, true);
  BrowserPageUiState next = ui_;
  next.addressText = sessionFieldText(url);
  next.pageUrl = committedBrowserPageUrl(url);
  const VideoUrlDetection detection = VideoUrlDetector::detect(url);
  next.detection = detection.isContentPage ? std::optional(detection) : std::nullopt;
  publish(std::move(next));
  Q_EMIT activePageFinished(url);
  // A listener may have closed the tab.
  if (controller(tabId) != page) return;
  const QString script = contentFilterScript();
  if (!script.isEmpty()) page->runJavaScript(script);
  if (deps_.onPageAccepted && stillShowing(tabId, page, url)) deps_.onPageAccepted(tabId, url);
}

QString BrowserSession::contentFilterScript() const {
  QStringList scripts;
  if (preferences().adBlockEnabled().value()) scripts << preferences().adBlockService().generateHideAdsScript();
  if (preferences().popupBlockEnabled().value()) scripts << preferences().popupBlockerService().generateBlockPopupsScript();
  return scripts.join(QLatin1Char('\n'));
}

void BrowserSession::onResourceError(const QString& tabId, const WebViewResourceError& error) {
  const std::optional<BrowserTab> tab = tabs().state().tab(tabId);
  if (!shouldShowBrowserPageError(tab ? tab->url : QString(), error.url, error.isMainFrame, error.isUnknown,
                                  isActive(tabId)))
    return;
  core::appLogger.warning(kSessionTag + QStringLiteral(" WebView error"));
  setLoadingState(false, std::nullopt, error.description.isEmpty() ? QStringLiteral("error") : error.description);
}

void BrowserSession::onNativeViewReady(const QString& tabId) {
  if (!tabs().state().tab(tabId)) removeController(tabId);
  if (isActive(tabId) || !tabs().state().tab(tabId)) Q_EMIT activeViewChanged();
}

void BrowserSession::refreshNavigationState(const QString& tabId) {
  const AppWebViewController* page = controller(tabId);
  const std::optional<BrowserTab> tab = tabs().state().tab(tabId);
  if (!page || !tab) return;
  const bool back = page->canGoBack();
  const bool forward = page->canGoForward();
  tabs().updateNavState(tabId, back, forward);
  if (!isActive(tabId)) return;
  BrowserPageUiState next = ui_;
  next.canGoBack = back;
  next.canGoForward = forward;
  publish(std::move(next));
}

void BrowserSession::recordVisit(const QString& tabId, const QString& url, const std::optional<QString>& title) {
  if (!deps_.history || url.isEmpty() || url == kSessionBlank || url.startsWith(QLatin1String("data:"))) return;
  const std::optional<BrowserTab> tab = tabs().state().tab(tabId);
  // Private tabs leave no trace; the history store refuses them too.
  if (!tab || tab->isPrivate) return;
  const QString shown = title && !title->isEmpty() ? *title : url;
  (void)deps_.history->addEntry(url, shown, tab->isPrivate);
}

bool BrowserSession::isBookmarked() const {
  return deps_.bookmarks && ui_.pageUrl && deps_.bookmarks->isBookmarked(*ui_.pageUrl);
}

void BrowserSession::toggleBookmark() {
  if (!deps_.bookmarks) return;
  const std::optional<BrowserTab> tab = tabs().state().activeTab();
  const std::optional<BrowserBookmarkTarget> target =
      browserBookmarkTarget(ui_.pageUrl, tab ? tab->title : QString());
  if (!target) return;
  const bool wasBookmarked = deps_.bookmarks->isBookmarked(target->url);
  QFuture<bool> write = deps_.bookmarks->toggle(target->url, target->title);
  Q_EMIT changed();
  auto report = [](QPointer<BrowserSession> self, QFuture<bool> pending, bool removed) -> QCoro::Task<void> {
    const bool stored = co_await pending;
    if (!self) co_return;
    if (!stored) {
      Q_EMIT self->changed();
      Q_EMIT self->errorToast(QStringLiteral("errors.unexpectedError"));
    } else if (removed) {
      Q_EMIT self->infoToast(QStringLiteral("browser.bookmarkRemoved"));
    } else {
      Q_EMIT self->successToast(QStringLiteral("browser.bookmarkAdded"));
    }
  };
  core::runDetached(report(QPointer(this), std::move(write), wasBookmarked), QStringLiteral("[Browser] Bookmark toggle failed"));
}

bool BrowserSession::stillShowing(const QString& tabId, const AppWebViewController* page, const QString& url) const {
  return shouldAcceptBrowserPageWork(ui_.pageUrl, page != nullptr && controller(tabId) == page, isActive(tabId), url);
}

}  // namespace app::browser
