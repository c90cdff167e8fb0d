/*
 * Keeps the browser's tabs, their web pages and the state the screen draws in step with one
 * another. BrowserPages owns one controller per tab id and receives the engine's callbacks; the
 * tab and page commands take the user's actions. Both write to the same two places: the tab
 * notifier, which remembers every tab, and ui_, which describes the active tab and changes through
 * publish. Callbacks carry a tab id instead of a controller and look everything up again on
 * arrival, because the tab may have been closed or left meanwhile. Background tabs update their
 * own record and leave ui_ alone.
 */
#include "features/browser/ui/browser_session.h"

#include "core/l10n/localization_layer.h"
#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "core/platform/freed_memory.h"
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

// Also serves as the hand-off's value for no waiting address: writing it back marks an initial
// address as used.
constexpr QLatin1String kSessionBlank{"about:blank"};
constexpr QLatin1String kSessionTag{"[Browser]"};

QString sessionFieldText(const QString& url) { return url.isEmpty() || url == kSessionBlank ? QString() : url; }

// The next loading state, or none when it must not change: late progress of a page that already
// finished must not bring the bar back.
std::optional<BrowserPageUiState> withLoading(const BrowserPageUiState& ui, bool isLoading,
                                              std::optional<double> progress = std::nullopt,
                                              std::optional<QString> error = std::nullopt, bool clearError = false) {
  // A page at rest has isLoading false, so a late report of 80 percent arrives as 0.8 and yields
  // no state. A page start passes 0.0, which gets through, so it is the start that raises the bar
  // and not a progress report.
  if (isLoading && progress && *progress > 0 && !ui.isLoading) return std::nullopt;
  BrowserPageUiState next = ui;
  next.isLoading = isLoading;
  if (progress) next.loadProgress = *progress;
  // Loading wins over an error: a message passed together with isLoading true is dropped. With
  // isLoading false, no error and clearError unset, the previous message stays.
  if (clearError || isLoading) next.errorMessage.reset();
  else if (error) next.errorMessage = error;
  return next;
}

// The scripts run after a load, joined with line feeds; empty when no filter applies.
QString contentFilterScript(BrowserPreferences& preferences) {
  QStringList scripts;
  if (preferences.adBlockEnabled().value()) scripts << preferences.adBlockService().generateHideAdsScript();
  if (preferences.popupBlockEnabled().value()) scripts << preferences.popupBlockerService().generateBlockPopupsScript();
  // The line feed ends a line comment at the close of the first script, which would otherwise
  // swallow the start of the second.
  return scripts.join(QLatin1Char('\n'));
}

}  // namespace

// The life of every tab's page: its controller, the navigation decisions, page start, progress,
// finish and errors, HTML5 full screen and dead renderers.
class BrowserPages final {
 public:
  // Runs from the session's own initializer list, so it must do no more than keep the reference
  // and use the session as a QObject; the command members may not be built yet.
  explicit BrowserPages(BrowserSession& session) : session_(session) {
    // A closed page's engine objects go over the next turns; once the closing is over, the heap
    // pages they held go back to the system instead of staying with the allocator.
    memoryReturn_.setSingleShot(true);
    memoryReturn_.setInterval(kMemoryReturnDelayMs);
    QObject::connect(&memoryReturn_, &QTimer::timeout, &session_, [] { core::returnFreedMemory(); });
  }
  // The session's destructor has normally disposed the pages already; the second call then finds
  // an empty map and does nothing.
  ~BrowserPages() { disposeAll(); }
  Q_DISABLE_COPY_MOVE(BrowserPages)

  void disposeAll() {
    // All pages are stopped before the first one is destroyed. Unlike remove, this path emits no
    // controllerRemoved.
    for (auto& [id, controller] : controllers_) controller->dispose();
    controllers_.clear();
  }

  // Null for a tab that was closed or has no page yet, such as a new blank tab, so callers have to
  // check the result.
  AppWebViewController* controller(const QString& tabId) const {
    const auto it = controllers_.find(tabId);
    return it == controllers_.end() ? nullptr : it->second.get();
  }
  // Makes the tab's controller unless it has one.
  void ensure(const QString& tabId, const QString& url) {
    // An existing page is kept whatever url says: the address matters for a first creation alone,
    // and calling this is no way to navigate. The tab can still be without a controller
    // afterwards, since create may return null.
    if (controllers_.count(tabId) != 0) return;
    create(tabId, url);
  }
  AppWebViewController* create(const QString& tabId, const QString& url);
  void remove(const QString& tabId);
  void suspendAll();
  const std::optional<QString>& fullScreenPage() const { return fullScreenPage_; }
  void leaveFullScreen();
  bool isDead(const QString& tabId) const { return deadPages_.contains(tabId); }

 private:
  WebViewNavigationCallbacks callbacksFor(const QString& tabId);
  WebViewPageEvents eventsFor(const QString& tabId);
  std::optional<bool> onNavigationRequest(const QString& tabId, const QString& url, bool isMainFrame);
  void onProgress(const QString& tabId, int percent);
  void onPageStarted(const QString& tabId, const QString& url);
  void onPageFinished(const QString& tabId, const QString& url);
  void onUrlChanged(const QString& tabId, const QString& url);
  void settleOnShownPage(const QString& tabId, const QString& shown);
  void onResourceError(const QString& tabId, const WebViewResourceError& error);
  void onNativeViewReady(const QString& tabId);
  AppWebViewController* onPopupRequested(const QString& openerTabId, const WebViewPopupRequest& request);
  void onPageFullScreen(const QString& tabId, bool fullScreen);
  void onRenderProcessGone(const QString& tabId, const QString& status);
  void refreshNavigationState(const QString& tabId);
  void recordVisit(const QString& tabId, const QString& url, const std::optional<QString>& title);

  BrowserSession& session_;
  // Sole owner of the pages. The raw pointers handed out stay valid while other tabs come and go,
  // because the map holds each page through a unique_ptr; they end with remove, disposeAll or a
  // second create for the same tab.
  std::map<QString, std::unique_ptr<AppWebViewController>> controllers_;
  // The tab whose page is in HTML5 full screen, which the screen's full-screen mode shows.
  std::optional<QString> fullScreenPage_;
  // Tabs whose renderer died: they show the error strip until their next page starts.
  QSet<QString> deadPages_;
  // Each closed tab restarts the single-shot timer: tabs closed at 0, 500 and 1000 ms lead to one
  // return of memory at 2500 ms.
  static constexpr int kMemoryReturnDelayMs = 1500;
  QTimer memoryReturn_;
};

BrowserSession::BrowserSession(BrowserSessionDependencies dependencies, QObject* parent)
    : QObject(parent),
      deps_(std::move(dependencies)),
      pages_(std::make_unique<BrowserPages>(*this)),
      tabCommands_(*this),
      pageCommands_(*this) {
  // Filled in here so that openExternal can pass the launcher on without checking whether one was
  // given.
  if (!deps_.pages.launchExternal)
    deps_.pages.launchExternal = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (deps_.records.bookmarks)
    connect(deps_.records.bookmarks.get(), &BrowserBookmarkService::changed, this, &BrowserSession::changed);
  if (deps_.state.handOff) {
    // A request made before the screen listened is read as the initial address at mount instead.
    if (const auto& request = deps_.state.handOff->navigationRequest()) handledRequestSequence_ = request->sequence;
    connect(deps_.state.handOff.get(), &BrowserNavigationHandOff::changed, this, &BrowserSession::onHandOffChanged);
  }
  // The tab notifier is used without a check here and throughout the session, so it must be set;
  // bookmarks, history and the hand-off may be absent.
  connect(deps_.state.tabs.get(), &BrowserTabNotifier::changed, this, &BrowserSession::changed);
}

// The pages must stop here, while the session's members still exist. The QPointer guards in their
// callbacks turn null in QObject's destructor, which runs after those members are gone.
BrowserSession::~BrowserSession() { pages_->disposeAll(); }

bool BrowserSession::isActive(const QString& tabId) const { return tabs().state().activeTabId == tabId; }
QString BrowserSession::activeTabId() const { return tabs().state().activeTabId; }

// Judged by the tab's address and not by its controller: a blank tab may already have a page
// waiting behind the new-tab page. Having no active tab counts as blank too.
bool BrowserSession::isBlank() const {
  const std::optional<BrowserTab> tab = tabs().state().activeTab();
  return !tab || !isWebAddress(tab->url);
}

AppWebViewController* BrowserSession::controller(const QString& tabId) const { return pages_->controller(tabId); }

AppWebViewController* BrowserSession::activeController() const { return controller(activeTabId()); }

// Asks about the committed address, which is cleared when a load starts and set when it finishes.
// openExternal itself launches the address the controller reports.
bool BrowserSession::canOpenExternal() const { return externalBrowserPageUri(ui_.pageUrl.value_or(QString())).has_value(); }

// An equal state is dropped silently, so callers may publish freely. ui_ is replaced before the
// signal, and listeners run inside it and may publish again; callers therefore take a fresh copy
// of ui_ after each publish instead of reusing an earlier one.
void BrowserSession::publish(BrowserPageUiState next) {
  if (next == ui_) return;
  ui_ = std::move(next);
  Q_EMIT changed();
}

// ---- mount and visibility ----

void BrowserSession::mount(bool visible) {
  visible_ = visible;
  const BrowserTabState state = tabs().state();
  const QString initialUrl = deps_.state.handOff ? deps_.state.handOff->initialUrl() : kSessionBlank;
  const std::optional<BrowserTab> active = state.activeTab();
  if (active && initialUrl != kSessionBlank) {
    QPointer<BrowserSession> self(this);
    const QString tabId = active->id;
    // The tab's address is changed one event loop turn later, once mount has returned. Until then
    // the tab still holds its old address, which is why the page below is made with url and not
    // with active->url. The initial address is cleared only if it is still the same, so one set in
    // between survives.
    QTimer::singleShot(0, this, [self, tabId, initialUrl] {
      if (!self) return;
      self->tabs().updateTabInfo(tabId, initialUrl, std::nullopt);
      if (self->deps_.state.handOff && self->deps_.state.handOff->initialUrl() == initialUrl)
        self->deps_.state.handOff->setInitialUrl(kSessionBlank);
      // The tab is no longer blank: its page, made at mount, comes forward.
      if (self->isActive(tabId)) Q_EMIT self->activeViewChanged();
    });
  }
  const QString url = browserUrlForMount(active ? std::optional<QString>(active->url) : std::nullopt, initialUrl);
  // A hidden mount makes no page; setVisible makes it on first showing, from the address the tab
  // has by then.
  if (visible && active) pages_->ensure(active->id, url);
  BrowserPageUiState next = ui_;
  next.addressText = sessionFieldText(url);
  publish(std::move(next));
}

// The two directions differ in reach: showing makes the active tab's page if it is missing, while
// hiding suspends the page of every tab. A repeated value does nothing.
void BrowserSession::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible) {
    if (const std::optional<BrowserTab> active = tabs().state().activeTab()) pages_->ensure(active->id, active->url);
    return;
  }
  pages_->suspendAll();
}

void BrowserPages::suspendAll() {
  for (auto& [id, controller] : controllers_) {
    // The lambda captures nothing and takes the page as a parameter on purpose. Parameters are
    // copied into the coroutine's frame, while captures live in the lambda object, which is gone
    // at the end of this turn of the loop. The other detached tasks here follow the same rule.
    auto suspend = [](AppWebViewController* page) -> QCoro::Task<void> { co_await page->suspend(); };
    core::runDetached(suspend(controller.get()), QStringLiteral("[Browser] WebView visibility synchronization failed"));
  }
}

// ---- tabs ----

void BrowserTabCommands::onNewTab() {
  BrowserSession& s = session_;
  if (!s.tabs().addTab()) {
    Q_EMIT s.infoToast(QStringLiteral("browser.maxTabsReached"));
    return;
  }
  // Comes after the limit check, so a refused tab leaves a full-screen page as it was.
  s.pages_->leaveFullScreen();
  s.setAddressText(QString());
  s.resetTabUiState();
  Q_EMIT s.activeViewChanged();
  // Sent last, after listeners have been told to bring the blank page forward. No controller is
  // made for the new tab here; its first address makes one.
  Q_EMIT s.addressFocusRequested();
}

void BrowserPages::remove(const QString& tabId) {
  const auto it = controllers_.find(tabId);
  if (it == controllers_.end()) return;
  // Must come before the erase: leaveFullScreen looks the controller up in the map to run its exit
  // script.
  if (fullScreenPage_ == tabId) leaveFullScreen();
  deadPages_.remove(tabId);
  // Taken out of the map first, so a listener of controllerRemoved that asks for this tab's
  // controller gets null, while the pointer it receives still refers to a living object it can
  // detach from. Disposal and destruction follow the signal.
  std::unique_ptr<AppWebViewController> gone = std::move(it->second);
  controllers_.erase(it);
  Q_EMIT session_.controllerRemoved(gone.get());
  gone->dispose();
  gone.reset();
  // Several tabs closed one after another are handed back once.
  memoryReturn_.start();
}

void BrowserTabCommands::onTabClose(QString id) {
  BrowserSession& s = session_;
  // Read before closeTab, which changes which tab is active. Closing a background tab ends after
  // its page is removed, since ui_ describes another tab.
  const bool wasActive = s.activeTabId() == id;
  s.tabs().closeTab(id);
  s.pages_->remove(id);
  if (!wasActive) return;
  showTabPage(s.tabs().state().activeTab(), false);
  Q_EMIT s.activeViewChanged();
}

// The id is taken by value because nextTab and previousTab pass one that lives inside the tab
// list, which the switch may change. Choosing the tab whose page is already in full screen keeps
// it there.
void BrowserTabCommands::onTabSwitch(QString id) {
  BrowserSession& s = session_;
  if (s.pages_->fullScreenPage() && *s.pages_->fullScreenPage() != id) s.pages_->leaveFullScreen();
  s.tabs().switchTab(id);
  const std::optional<BrowserTab> tab = s.tabs().state().tab(id);
  if (!tab) return;
  showTabPage(tab, true);
  Q_EMIT s.activeViewChanged();
}

void BrowserTabCommands::showTabPage(const std::optional<BrowserTab>& tab, bool fromSwitch) {
  BrowserSession& s = session_;
  const QString url = tab ? tab->url : kSessionBlank;
  // A blank tab gets no page here, and a tab that has one keeps it without a new load.
  if (tab && isWebAddress(url)) s.pages_->ensure(tab->id, url);
  s.setAddressText(sessionFieldText(url.trimmed()));
  s.resetTabUiState();
  // This copy has to be taken after resetTabUiState. Taken earlier, it would bring the previous
  // tab's loading flag, error and detection back when published.
  BrowserPageUiState next = s.ui_;
  next.pageUrl = committedBrowserPageUrl(url);
  // The reset has just cleared these flags, so a switch restores them from the tab's record, where
  // refreshNavigationState stores them for background tabs too. Detection needs nothing but the
  // address, so it is worked out again instead of being remembered.
  if (fromSwitch && tab) {
    next.canGoBack = tab->canGoBack;
    next.canGoForward = tab->canGoForward;
    const VideoUrlDetection detection = VideoUrlDetector::detect(url);
    next.detection = detection.isContentPage ? std::optional(detection) : std::nullopt;
  }
  // A page whose renderer died stays blank: its tab shows the error strip again.
  if (tab && s.pages_->isDead(tab->id)) next.errorMessage = QStringLiteral("render_process_gone");
  s.publish(std::move(next));
}

void BrowserTabCommands::closeActiveTab() {
  if (session_.tabs().state().activeTab()) onTabClose(session_.activeTabId());
}

void BrowserTabCommands::nextTab() {
  const BrowserTabState& state = session_.tabs().state();
  const int count = int(state.tabs.size());
  if (count < 2) return;
  const int index = state.indexOf(state.activeTabId);
  // Wraps at the end: with 3 tabs and index 2, (2 + 1) % 3 is 0 and the first tab comes up.
  onTabSwitch(state.tabs[((index + 1) % count + count) % count].id);
}

void BrowserTabCommands::previousTab() {
  const BrowserTabState& state = session_.tabs().state();
  const int count = int(state.tabs.size());
  if (count < 2) return;
  const int index = state.indexOf(state.activeTabId);
  // In C++ the remainder takes the sign of the dividend. With 3 tabs and index 0, (0 - 1) % 3 is
  // -1; adding 3 gives 2, the last tab. Without the addition the index would be negative.
  onTabSwitch(state.tabs[((index - 1) % count + count) % count].id);
}

// ---- the active page ----

void BrowserSession::setAddressText(const QString& text) {
  BrowserPageUiState next = ui_;
  next.addressText = text;
  publish(std::move(next));
}

void BrowserPageCommands::navigateToUrl(const QString& typed) {
  const std::optional<QString> address = resolveTypedAddress(typed, session_.preferences().searchEngine().value());
  // Text that resolves to no address leaves everything as it is, including the focus in the
  // address field.
  if (!address) return;
  loadActiveUrl(*address);
  Q_EMIT session_.addressFocusReleased();
}

void BrowserPageCommands::loadActiveUrl(const QString& rawUrl) {
  BrowserSession& s = session_;
  const QString url = rawUrl.trimmed();
  // Script, file and engine addresses never load, whoever asks; nor do other schemes.
  if (isWebAddress(url) && browserSchemeVerdict(url) != BrowserSchemeVerdict::load) {
    core::appLogger.warning(kSessionTag + QStringLiteral(" Refused to load an address that is not a web page"));
    return;
  }
  // The hand-off's waiting address is now being loaded, so it is marked as used; otherwise the
  // next mount would take it as its initial address again.
  if (s.deps_.state.handOff && s.deps_.state.handOff->initialUrl() == url)
    s.deps_.state.handOff->setInitialUrl(kSessionBlank);
  const QString tabId = s.activeTabId();
  // Set before the load begins, because the callbacks for finish and error compare their address
  // with the tab's.
  s.tabs().updateTabInfo(tabId, url, std::nullopt);
  BrowserPageUiState next = s.ui_;
  // The old page no longer counts as committed, so isBookmarked answers false and work tied to the
  // old address stops until the new page finishes.
  next.pageUrl.reset();
  s.publish(std::move(next));
  if (isWebAddress(url)) {
    AppWebViewController* page = s.controller(tabId);
    if (!page) {
      // A page made here receives the address as its first one, so no loadUrl follows. An existing
      // page has to be resumed and told to load, which is done below.
      s.pages_->ensure(tabId, url);
      Q_EMIT s.activeViewChanged();
      return;
    }
    // A blank tab's page waited behind the new-tab page; the address brings it forward.
    Q_EMIT s.activeViewChanged();
    auto load = [](QPointer<BrowserSession> self, QString tab, AppWebViewController* target,
                   QString address) -> QCoro::Task<void> {
      co_await target->resume();
      // The tab may have been closed or blanked while its page woke up.
      if (!self || self->controller(tab) != target) co_return;
      co_await target->loadUrl(std::move(address));
    };
    core::runDetached(load(QPointer(&s), tabId, page, url), QStringLiteral("[Browser] WebView navigation failed"));
    return;
  }
  // The blank tab drops its page; disposing it stops it, and nothing may wait on it afterwards.
  s.pages_->remove(tabId);
  s.tabs().updateTabInfo(tabId, std::nullopt, l10n::translate(QStringLiteral("browser.newTabTitle")));
  // The page's history went with its controller, so the tab has nowhere to go back or forward to.
  s.tabs().updateNavState(tabId, false, false);
  s.setAddressText(QString());
  s.resetTabUiState();
  Q_EMIT s.activeViewChanged();
}

void BrowserPageCommands::reloadActivePage() {
  const std::optional<BrowserTab> tab = session_.tabs().state().activeTab();
  if (session_.ui_.errorMessage && tab && isWebAddress(tab->url)) {
    // A failed or dead page gets a fresh navigation rather than a reload of nothing.
    loadActiveUrl(tab->url);
    return;
  }
  if (AppWebViewController* page = session_.activeController()) {
    auto reload = [](AppWebViewController* target) -> QCoro::Task<void> { co_await target->reload(); };
    core::runDetached(reload(page), QStringLiteral("[Browser] Reloading browser page failed"));
  }
}

void BrowserPageCommands::stopActiveLoad() {
  AppWebViewController* page = session_.activeController();
  if (!page) return;
  // The bar goes at once, without waiting for the engine. Progress reports still on their way are
  // dropped by withLoading, because isLoading is already false.
  BrowserPageUiState next = session_.ui_;
  next.isLoading = false;
  session_.publish(std::move(next));
  auto stop = [](AppWebViewController* target) -> QCoro::Task<void> { co_await target->stopLoading(); };
  core::runDetached(stop(page), QStringLiteral("[Browser] Stopping WebView load failed"));
}

void BrowserPageCommands::goBack() {
  // Tests the published flag and not the engine, so the command agrees with what the toolbar was
  // told.
  if (AppWebViewController* page = session_.activeController(); page && session_.ui_.canGoBack) page->goBack();
}

void BrowserPageCommands::goForward() {
  if (AppWebViewController* page = session_.activeController(); page && session_.ui_.canGoForward) page->goForward();
}

// The blank address takes the last branch of loadActiveUrl, which removes the tab's page and keeps
// the tab.
void BrowserPageCommands::goHome() { loadActiveUrl(kSessionBlank); }

void BrowserPageCommands::openExternal() {
  const AppWebViewController* page = session_.activeController();
  const QString url = page ? page->currentUrl().value_or(QString()) : QString();
  if (!tryLaunchExternalBrowserPage(url, session_.deps_.pages.launchExternal)) {
    Q_EMIT session_.errorToast(QStringLiteral("browser.openExternalFailed"));
  }
}

void BrowserPageCommands::toggleFullscreen() {
  // Leaving the mode also takes the page out of its own full screen.
  if (session_.ui_.isFullscreen && session_.pages_->fullScreenPage()) {
    session_.pages_->leaveFullScreen();
    return;
  }
  BrowserPageUiState next = session_.ui_;
  next.isFullscreen = !next.isFullscreen;
  session_.publish(std::move(next));
}

void BrowserSession::resetTabUiState() {
  // Sent while ui_ still describes the previous page; the copy is taken afterwards so that changes
  // made by listeners are kept. The address text, the load progress and the full-screen flag are
  // not reset here.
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
  const std::optional<BrowserNavigationRequest>& request = deps_.state.handOff->navigationRequest();
  if (!request || request->sequence == handledRequestSequence_) return;
  // Recorded before the load, because loadActiveUrl may write to the hand-off and bring this slot
  // back in; the sequence check then ends the second call. Newness is told by the sequence and not
  // by the address.
  handledRequestSequence_ = request->sequence;
  if (shouldHandleBrowserNavigationRequest(ui_.pageUrl.value_or(QString()), request->url)) {
    pageCommands_.loadActiveUrl(request->url);
  }
}

// ---- page life ----

AppWebViewController* BrowserPages::create(const QString& tabId, const QString& url) {
  const BrowserSessionDependencies& deps = session_.deps_;
  if (!deps.pages.createController) return nullptr;
  AppWebViewOptions options;
  // Sub-frames get the pop-up replacement from their first script on.
  if (session_.preferences().popupBlockEnabled().value())
    options.subframeScripts << session_.preferences().popupBlockerService().generateBlockPopupsScript(true);
  options.subframeScripts << deps.scripts.appWorldScripts;
  options.events = eventsFor(tabId);
  // Runs after the scripts and events are filled in, so the hook can add to them or replace them.
  if (deps.scripts.configureOptions) deps.scripts.configureOptions(tabId, options);
  // The map is filled after the factory returns, so a callback fired during creation finds no
  // controller for this tab. The hook below runs once the page is registered and can look it up.
  std::unique_ptr<AppWebViewController> created = deps.pages.createController(callbacksFor(tabId), url, options);
  if (!created) return nullptr;
  AppWebViewController* page = controllers_.insert_or_assign(tabId, std::move(created)).first->second.get();
  if (deps.hooks.onControllerCreated) deps.hooks.onControllerCreated(tabId, *page);
  return page;
}

WebViewPageEvents BrowserPages::eventsFor(const QString& tabId) {
  // Each callback holds a guarded session pointer and its own copy of the tab id. The controller
  // cannot be captured, since these are built before it exists. Media requests are passed on for
  // background tabs as well, while a context menu is shown for the active tab alone.
  QPointer<BrowserSession> self(&session_);
  WebViewPageEvents events;
  events.onPopupRequested = [self, tabId](const WebViewPopupRequest& request) -> AppWebViewController* {
    return self ? self->pages_->onPopupRequested(tabId, request) : nullptr;
  };
  events.onFullScreenChanged = [self, tabId](bool fullScreen) {
    if (self) self->pages_->onPageFullScreen(tabId, fullScreen);
  };
  events.onRenderProcessGone = [self, tabId](const QString& status, int) {
    if (self) self->pages_->onRenderProcessGone(tabId, status);
  };
  events.onUrlChanged = [self, tabId](const QString& url) {
    if (self) self->pages_->onUrlChanged(tabId, url);
  };
  events.onMediaRequest = [self, tabId](const WebViewMediaRequest& request) {
    if (self && self->deps_.hooks.onMediaRequest) self->deps_.hooks.onMediaRequest(tabId, request);
  };
  events.onContextMenuRequested = [self, tabId](const QPoint& globalPosition) {
    if (self && self->isActive(tabId)) Q_EMIT self->pageMenuRequested(globalPosition);
  };
  return events;
}

AppWebViewController* BrowserPages::onPopupRequested(const QString& openerTabId, const WebViewPopupRequest& request) {
  BrowserSession& s = session_;
  const AppWebViewController* opener = controller(openerTabId);
  // A page may still ask for a window while its tab is being closed, so both its controller and
  // its tab have to exist.
  if (opener == nullptr || !s.tabs().state().tab(openerTabId)) return nullptr;
  // The tab shows its address, so a window without a web address has nothing to show.
  if (!isWebAddress(request.url) || browserSchemeVerdict(request.url) != BrowserSchemeVerdict::load) return nullptr;
  // A link with a target, or a page's call in answer to a click, opens as in every browser; a page
  // that opens windows by itself gets only those the blocker admits.
  BrowserPreferences& prefs = s.preferences();
  if (!request.userInitiated && prefs.popupBlockEnabled().value() &&
      !prefs.popupBlockerService().admits(opener->currentUrl().value_or(QString()), request.url)) {
    core::appLogger.info(kSessionTag + QStringLiteral(" Pop-up refused: ") + sanitizeWebViewNavigationUrl(request.url));
    return nullptr;
  }
  if (fullScreenPage_) leaveFullScreen();
  if (!s.tabs().addTab()) {
    Q_EMIT s.infoToast(QStringLiteral("browser.maxTabsReached"));
    return nullptr;
  }
  // addTab has made the new tab the active one, so its id is read from there. The address must be
  // set before showTabPage, which reads it.
  const QString tabId = s.activeTabId();
  s.tabs().updateTabInfo(tabId, request.url, std::nullopt);
  // No first address: the engine fills the new page with the window it was asked for.
  AppWebViewController* page = create(tabId, QString());
  s.tabCommands_.showTabPage(s.tabs().state().tab(tabId), false);
  Q_EMIT s.activeViewChanged();
  return page;
}

void BrowserPages::onPageFullScreen(const QString& tabId, bool fullScreen) {
  if (fullScreen) {
    // A background page cannot put the screen into full screen.
    if (!session_.isActive(tabId)) return;
    fullScreenPage_ = tabId;
    BrowserPageUiState next = session_.ui_;
    next.isFullscreen = true;
    session_.publish(std::move(next));
    return;
  }
  // An exit counts only from the page on record. After leaveFullScreen the record is empty, so the
  // page's own exit report, arriving later, is dropped here and cannot disturb a mode set since.
  if (fullScreenPage_ != tabId) return;
  fullScreenPage_.reset();
  BrowserPageUiState next = session_.ui_;
  next.isFullscreen = false;
  session_.publish(std::move(next));
}

// The state is published at once, without waiting for the page to answer the script. The script
// tests for a full-screen element first, because exitFullscreen fails when there is none.
void BrowserPages::leaveFullScreen() {
  if (!fullScreenPage_) return;
  if (AppWebViewController* page = controller(*fullScreenPage_))
    page->runJavaScript(QStringLiteral("if (document.fullscreenElement) document.exitFullscreen();"));
  fullScreenPage_.reset();
  BrowserPageUiState next = session_.ui_;
  next.isFullscreen = false;
  session_.publish(std::move(next));
}

void BrowserPages::onRenderProcessGone(const QString& tabId, const QString& status) {
  if (!controller(tabId) || !session_.tabs().state().tab(tabId)) return;
  core::appLogger.warning(kSessionTag + QStringLiteral(" The page's renderer is gone (") + status + QLatin1Char(')'));
  if (fullScreenPage_ == tabId) leaveFullScreen();
  // Recorded for background tabs too: showTabPage reads the mark and shows the error when the tab
  // is opened. The controller stays in place, so a reload can navigate it again, and the mark goes
  // when a page starts.
  deadPages_.insert(tabId);
  if (!session_.isActive(tabId)) return;
  BrowserPageUiState next = session_.ui_;
  next.isLoading = false;
  next.errorMessage = QStringLiteral("render_process_gone");
  session_.publish(std::move(next));
}

WebViewNavigationCallbacks BrowserPages::callbacksFor(const QString& tabId) {
  QPointer<BrowserSession> self(&session_);
  WebViewNavigationCallbacks callbacks;
  callbacks.onPageStarted = [self, tabId](const QString& url) {
    if (self) self->pages_->onPageStarted(tabId, url);
  };
  callbacks.onProgress = [self, tabId](int percent) {
    if (self) self->pages_->onProgress(tabId, percent);
  };
  callbacks.onPageFinished = [self, tabId](const QString& url) {
    if (self) self->pages_->onPageFinished(tabId, url);
  };
  callbacks.onWebResourceError = [self, tabId](const WebViewResourceError& error) {
    if (self) self->pages_->onResourceError(tabId, error);
  };
  callbacks.onNativeViewReady = [self, tabId] {
    if (self) self->pages_->onNativeViewReady(tabId);
  };
  // This engine reports no media responses; the hook stays for the capture work that reads them.
  callbacks.onMediaResponse = [](const WebViewMediaResponse&) {};
  callbacks.onNavigationRequest = [self, tabId](const QString& url, bool isMainFrame) -> std::optional<bool> {
    // With the session gone, the navigation is refused.
    if (!self) return false;
    return self->pages_->onNavigationRequest(tabId, url, isMainFrame);
  };
  return callbacks;
}

std::optional<bool> BrowserPages::onNavigationRequest(const QString& tabId, const QString& url, bool isMainFrame) {
  switch (browserSchemeVerdict(url)) {
    case BrowserSchemeVerdict::load: break;
    case BrowserSchemeVerdict::neverLoad:
    case BrowserSchemeVerdict::refuse:
      // Never loaded and never handed to the desktop: a page cannot start a program by a link.
      core::appLogger.warning(kSessionTag + QStringLiteral(" Refused a navigation to a scheme the browser does not open"));
      return false;
  }
  BrowserPreferences& prefs = session_.preferences();
  // Reached by addresses whose scheme may load. An upgrade refuses the present request and starts
  // a separate load of the https address, so the plain one is not fetched even if the tab has no
  // controller.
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

void BrowserPages::onProgress(const QString& tabId, int percent) {
  if (!session_.isActive(tabId)) return;
  // The engine counts from 0 to 100 and the state from 0 to 1, so 45 becomes 0.45. Progress of
  // background tabs is not kept.
  if (auto next = withLoading(session_.ui_, true, percent / 100.0)) session_.publish(std::move(*next));
}

void BrowserPages::onPageStarted(const QString& tabId, const QString& url) {
  BrowserSession& s = session_;
  deadPages_.remove(tabId);
  if (s.isActive(tabId)) {
    Q_EMIT s.activePageChanged();
    if (auto loading = withLoading(s.ui_, true, 0.0)) s.publish(std::move(*loading));
    // Copied after the loading state was published, or that publish would be undone by this one.
    // The committed address and the detection are cleared because they belong to the page being
    // left; onPageFinished sets them again.
    BrowserPageUiState next = s.ui_;
    next.addressText = sessionFieldText(url);
    next.pageUrl.reset();
    next.detection.reset();
    s.publish(std::move(next));
    if (s.deps_.hooks.onActivePageStarted) s.deps_.hooks.onActivePageStarted(tabId, url);
  }
  // The address stands as the title until the page reports one.
  s.tabs().updateTabInfo(tabId, url, url);
}

void BrowserPages::onPageFinished(const QString& tabId, const QString& url) {
  BrowserSession& s = session_;
  AppWebViewController* page = controller(tabId);
  // A load that ended without leaving the page (it became a download, or it was stopped before
  // its answer): the tab and the field go back to the page still shown, which was visited already.
  if (const std::optional<QString> shown = page ? page->currentUrl() : std::nullopt;
      shown && isWebAddress(*shown) && !core::UrlNormalizer::same(*shown, url)) {
    settleOnShownPage(tabId, *shown);
    return;
  }
  // Compares the finish with the tab as it is now, so one that belongs to a closed tab or an
  // address since left can be turned away.
  const auto accepted = [this, &s, &tabId, &url, page] {
    const std::optional<BrowserTab> tab = s.tabs().state().tab(tabId);
    return shouldAcceptBrowserPageCompletion(url, tab ? std::optional(tab->url) : std::nullopt,
                                             page != nullptr && controller(tabId) == page, tab.has_value());
  };
  if (!accepted()) return;
  const std::optional<QString> title = page->getTitle();
  // From here to refreshNavigationState the work is done for background tabs too: title, history
  // and navigation flags. What follows concerns the page on screen.
  s.tabs().updateTabInfo(tabId, url, title && !title->isEmpty() ? title : std::nullopt);
  recordVisit(tabId, url, title);
  refreshNavigationState(tabId);
  if (!s.isActive(tabId)) return;
  if (auto loaded = withLoading(s.ui_, false, 1.0, std::nullopt, true)) s.publish(std::move(*loaded));
  BrowserPageUiState next = s.ui_;
  next.addressText = sessionFieldText(url);
  next.pageUrl = committedBrowserPageUrl(url);
  const VideoUrlDetection detection = VideoUrlDetector::detect(url);
  next.detection = detection.isContentPage ? std::optional(detection) : std::nullopt;
  s.publish(std::move(next));
  Q_EMIT s.activePageFinished(url);
  // A listener may have closed the tab.
  if (controller(tabId) != page) return;
  // The filter scripts run in the active tab's page, after activePageFinished has been handled.
  const QString script = contentFilterScript(s.preferences());
  if (!script.isEmpty()) page->runJavaScript(script);
  // Checked again because the listeners of the signals above may have switched tabs or started
  // another load; the hook is then skipped.
  if (s.deps_.hooks.onPageAccepted && s.stillShowing(tabId, page, url)) s.deps_.hooks.onPageAccepted(tabId, url);
}

void BrowserPages::settleOnShownPage(const QString& tabId, const QString& shown) {
  BrowserSession& s = session_;
  const std::optional<BrowserTab> tab = s.tabs().state().tab(tabId);
  if (!tab) return;
  // Repeats the state changes of a finished load but records no visit, emits no activePageFinished
  // and runs no scripts, since the shown page had all that when it first finished.
  s.tabs().updateTabInfo(tabId, shown, std::nullopt);
  refreshNavigationState(tabId);
  if (!s.isActive(tabId)) return;
  if (auto settled = withLoading(s.ui_, false, 1.0, std::nullopt, true)) s.publish(std::move(*settled));
  BrowserPageUiState next = s.ui_;
  next.addressText = sessionFieldText(shown);
  next.pageUrl = committedBrowserPageUrl(shown);
  const VideoUrlDetection detection = VideoUrlDetector::detect(shown);
  next.detection = detection.isContentPage ? std::optional(detection) : std::nullopt;
  s.publish(std::move(next));
}

// The engine's own address: a server's redirect, a posted form's answer or the page's history call.
// The tab follows it, so the load's finish and errors are its own and the field shows where it is.
void BrowserPages::onUrlChanged(const QString& tabId, const QString& url) {
  const std::optional<BrowserTab> tab = session_.tabs().state().tab(tabId);
  // An unchanged address ends here, so repeated reports cause no updates. The committed address is
  // left alone below: the field follows the engine at once, while pageUrl waits for the finish.
  if (!tab || !controller(tabId) || !isWebAddress(url) || tab->url == url) return;
  session_.tabs().updateTabInfo(tabId, url, std::nullopt);
  if (!session_.isActive(tabId)) return;
  BrowserPageUiState next = session_.ui_;
  next.addressText = sessionFieldText(url);
  session_.publish(std::move(next));
}

void BrowserPages::onResourceError(const QString& tabId, const WebViewResourceError& error) {
  const std::optional<BrowserTab> tab = session_.tabs().state().tab(tabId);
  if (!shouldShowBrowserPageError(tab ? tab->url : QString(), error.url, error.isMainFrame, error.isUnknown,
                                  session_.isActive(tabId)))
    return;
  core::appLogger.warning(kSessionTag + QStringLiteral(" WebView error"));
  // No progress is passed, so the bar's last value is kept. An empty description becomes a fixed
  // word, so the published error is not an empty text.
  if (auto failed = withLoading(session_.ui_, false, std::nullopt,
                                error.description.isEmpty() ? QStringLiteral("error") : error.description)) {
    session_.publish(std::move(*failed));
  }
}

void BrowserPages::onNativeViewReady(const QString& tabId) {
  // The tab may have been closed before its view was ready; the page is then dropped here.
  // Listeners are told in that case and for the active tab, but not for a background tab that
  // still exists.
  if (!session_.tabs().state().tab(tabId)) remove(tabId);
  if (session_.isActive(tabId) || !session_.tabs().state().tab(tabId)) Q_EMIT session_.activeViewChanged();
}

void BrowserPages::refreshNavigationState(const QString& tabId) {
  const AppWebViewController* page = controller(tabId);
  const std::optional<BrowserTab> tab = session_.tabs().state().tab(tabId);
  if (!page || !tab) return;
  const bool back = page->canGoBack();
  const bool forward = page->canGoForward();
  // Stored on the tab first, active or not, so that a later switch to it can restore the flags.
  session_.tabs().updateNavState(tabId, back, forward);
  if (!session_.isActive(tabId)) return;
  BrowserPageUiState next = session_.ui_;
  next.canGoBack = back;
  next.canGoForward = forward;
  session_.publish(std::move(next));
}

void BrowserPages::recordVisit(const QString& tabId, const QString& url, const std::optional<QString>& title) {
  const std::shared_ptr<BrowserHistoryService>& history = session_.deps_.records.history;
  // Blank pages and inline data addresses are not visits. A page without a title is recorded under
  // its address.
  if (!history || url.isEmpty() || url == kSessionBlank || url.startsWith(QLatin1String("data:"))) return;
  const std::optional<BrowserTab> tab = session_.tabs().state().tab(tabId);
  // Private tabs leave no trace; the history store refuses them too.
  if (!tab || tab->isPrivate) return;
  const QString shown = title && !title->isEmpty() ? *title : url;
  (void)history->addEntry(url, shown, tab->isPrivate);
}

bool BrowserPageCommands::isBookmarked() const {
  const BrowserSession& s = session_;
  return s.deps_.records.bookmarks && s.ui_.pageUrl && s.deps_.records.bookmarks->isBookmarked(*s.ui_.pageUrl);
}

void BrowserPageCommands::toggleBookmark() {
  BrowserSession& s = session_;
  if (!s.deps_.records.bookmarks) return;
  const std::optional<BrowserTab> tab = s.tabs().state().activeTab();
  const std::optional<BrowserBookmarkTarget> target =
      browserBookmarkTarget(s.ui_.pageUrl, tab ? tab->title : QString());
  if (!target) return;
  // Must be read before toggle: afterwards it could no longer tell an added bookmark from a
  // removed one.
  const bool wasBookmarked = s.deps_.records.bookmarks->isBookmarked(target->url);
  QFuture<bool> write = s.deps_.records.bookmarks->toggle(target->url, target->title);
  // Emitted directly because ui_ itself has not changed and publish would stay silent. The screen
  // can redraw before the write ends; if the write fails, a second signal makes it read the
  // bookmark state again.
  Q_EMIT s.changed();
  auto report = [](QPointer<BrowserSession> self, QFuture<bool> pending, bool removed) -> QCoro::Task<void> {
    const bool stored = co_await pending;
    // The session may have been destroyed while the write was pending; the result is then reported
    // to nobody.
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
  core::runDetached(report(QPointer(&s), std::move(write), wasBookmarked), QStringLiteral("[Browser] Bookmark toggle failed"));
}

bool BrowserSession::stillShowing(const QString& tabId, const AppWebViewController* page, const QString& url) const {
  // Passes on four facts: the committed address, whether this very controller still serves the
  // tab, whether the tab is active, and the address the work was begun for.
  return shouldAcceptBrowserPageWork(ui_.pageUrl, page != nullptr && controller(tabId) == page, isActive(tabId), url);
}

}  // namespace app::browser
