/*
 * Gathers the media that a session's pages reveal into one shared BrowserMediaCapture. install()
 * wraps the session's hooks and attach() then supplies the session; until then the handlers that
 * need a session return early. A page start clears what was known of the previous page, page
 * acceptance injects scripts and starts the scans, and channel messages and engine requests keep
 * adding to the result afterwards. Whether a tab is in agentTabs_ decides which of those findings
 * count, so that flag has to be settled before scans and requests are judged. Coroutines and
 * timers hold a QPointer to the coordinator and check the page again after each wait.
 */
#include "features/browser/ui/capture/browser_capture_coordinator.h"

#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "features/browser/domain/capture/media_interceptor_service.h"
#include "features/browser/domain/capture/page_video_scanner.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_session.h"
#include "features/browser/ui/browser_tab_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <memory>

namespace app::browser {
namespace {

constexpr QLatin1String kCaptureTag{"[Browser]"};

bool captureSameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
         a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The host is required as well as the scheme, so data: and blob: addresses fail, and so does an
// http address without a host.
bool isWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// One key for an address however the page and the engine spelled it.
QString mediaKey(const QString& url) { return QUrl(url).adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded); }

// The interceptor's type for a request its hooks did not see.
QString observedMediaType(const QUrl& url) {
  // Only the path is tested, so a query does not hide the extension: /live.m3u8?token=1 is still a
  // stream.
  const QString path = url.path().toLower();
  // The word must follow a slash, underscore or hyphen and be followed by a digit, with at most
  // one separator between: /seg-12.mp4 and /video_chunk3 match, /segments/a.mp4 does not.
  static const QRegularExpression piece(QStringLiteral("[/_-](seg|segment|chunk|frag)[-_]?\\d"));
  static const QRegularExpression audio(QStringLiteral("\\.(mp3|m4a|aac|ogg|opus|flac|wav|wma|weba|aiff|aif)$"));
  // Manifests are tested before pieces, so /seg-1/index.m3u8 is a stream and not a segment.
  if (path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".mpd"))) return QStringLiteral("stream");
  if (path.endsWith(QLatin1String(".ts")) || path.endsWith(QLatin1String(".m4s")) || piece.match(path).hasMatch())
    return QStringLiteral("segment");
  // Reached only after the piece test, so /chunk-3.m4a is a segment while /song.m4a is audio. A
  // path that matches nothing, even one without an extension, counts as video.
  if (audio.match(path).hasMatch()) return QStringLiteral("audio");
  return QStringLiteral("video");
}

}  // namespace

// The capture is kept by reference and must outlive the coordinator.
BrowserCaptureCoordinator::BrowserCaptureCoordinator(BrowserMediaCapture& capture, QString brandWord, QObject* parent)
    : QObject(parent), capture_(capture), brandWord_(std::move(brandWord)) {}

BrowserCaptureCoordinator::~BrowserCaptureCoordinator() = default;

// Each hook already present is moved into a local and called first by its replacement, so earlier
// hooks keep running and see the event before the coordinator does. Calling this twice on the same
// dependencies would chain the coordinator to itself and handle each event two times. The QPointer
// lets the hooks outlive the coordinator: they then run only the earlier hook.
void BrowserCaptureCoordinator::install(BrowserSessionDependencies& deps) {
  QPointer<BrowserCaptureCoordinator> self(this);
  deps.scripts.appWorldScripts << MediaInterceptorService::generateRelayScript(brandWord_);
  auto created = std::move(deps.hooks.onControllerCreated);
  deps.hooks.onControllerCreated = [self, created](const QString& tabId, AppWebViewController& controller) {
    if (created) created(tabId, controller);
    if (self) self->onControllerCreated(tabId, controller);
  };
  auto started = std::move(deps.hooks.onActivePageStarted);
  deps.hooks.onActivePageStarted = [self, started](const QString& tabId, const QString& url) {
    if (started) started(tabId, url);
    if (self) self->onActivePageStarted(tabId, url);
  };
  auto accepted = std::move(deps.hooks.onPageAccepted);
  deps.hooks.onPageAccepted = [self, accepted](const QString& tabId, const QString& url) {
    if (accepted) accepted(tabId, url);
    if (self) self->onPageAccepted(tabId, url);
  };
  auto requested = std::move(deps.hooks.onMediaRequest);
  deps.hooks.onMediaRequest = [self, requested](const QString& tabId, const WebViewMediaRequest& request) {
    if (requested) requested(tabId, request);
    if (self) self->onMediaRequest(tabId, request);
  };
}

void BrowserCaptureCoordinator::attach(BrowserSession* session) {
  session_ = session;
  connect(session, &BrowserSession::changed, this, &BrowserCaptureCoordinator::syncFromSession);
  // The signal reports later changes only, so the state the session already has is read here.
  syncFromSession();
}

// The in-page address wins over the session's own. stillCurrent compares against this value, so a
// scan started for /watch/1 is dropped once the page has routed to /watch/2.
std::optional<QString> BrowserCaptureCoordinator::currentPageUrl() const {
  if (routedUrl_) return routedUrl_;
  return session_ ? session_->ui().pageUrl : std::nullopt;
}

void BrowserCaptureCoordinator::syncFromSession() {
  if (!session_) return;
  // A tab switch moves the page address; only a new page clears what was found.
  const std::optional<BrowserTab> tab = session_->tabs().state().activeTab();
  // The routed address belongs to one tab. It is dropped when another tab becomes active or the
  // active one shows no page, and this must come before currentPageUrl() is read below, or the
  // capture would get the old tab's address.
  if (routedUrl_ && (routedTab_ != session_->activeTabId() || !session_->ui().pageUrl)) routedUrl_.reset();
  capture_.setPageUrl(currentPageUrl());
  capture_.setTabTitle(tab ? std::optional<QString>(tab->title) : std::nullopt);
}

void BrowserCaptureCoordinator::onControllerCreated(const QString& tabId, AppWebViewController& controller) {
  QPointer<BrowserCaptureCoordinator> self(this);
  // Serves as an identity: the handlers compare it with the controller the session now holds for
  // the tab, so messages from a replaced controller are ignored.
  AppWebViewController* page = &controller;
  // The interceptor's channel does not ask which tab sent a batch.
  controller.addJavaScriptChannel(QStringLiteral("mediaInterceptor"), [self](const QString& body) {
    if (self) self->capture_.handleInterceptorMessage(body);
  });
  controller.addJavaScriptChannel(QStringLiteral("spaUrlChange"), [self, tabId, page](const QString& body) {
    if (self) self->onSpaMessage(tabId, page, body);
  });
  controller.addJavaScriptChannel(kFrameMediaChannel.toString(), [self, tabId, page](const QString& body) {
    if (self) self->onFrameMedia(tabId, page, body);
  });
}

// Notes which document asked for each listed media address, for frameDocumentOf to answer when the
// engine's request arrives. For the active tab the pair also goes to the intercepted media at
// once, because the request may have been reported before this message came.
void BrowserCaptureCoordinator::onFrameMedia(const QString& tabId, const AppWebViewController* controller,
                                             const QString& body) {
  // A frame's message passes through the page, which may write its own: what it says only picks,
  // among documents of the origin the engine saw ask, the one sent as Referer.
  if (!session_ || session_->controller(tabId) != controller || body.size() > 65536) return;
  const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
  if (!document.isObject()) return;
  const QJsonObject message = document.object();
  const QString page = message.value(QStringLiteral("pageUrl")).toString();
  if (page.size() > 8192 || !isWebAddress(QUrl(page))) return;
  QHash<QString, QString>& told = frameDocuments_[tabId];
  const QJsonArray urls = message.value(QStringLiteral("urls")).toArray();
  for (const QJsonValue& value : urls) {
    const QString url = value.toString();
    if (url.size() > 8192 || !isWebAddress(QUrl(url))) continue;
    const QString key = mediaKey(url);
    // With 512 addresses stored, new ones are skipped but known ones are still updated. The loop
    // goes on instead of stopping because a later entry may be a known one. For a repeated address
    // the latest document wins.
    if (!told.contains(key) && told.size() >= kFrameMediaLimit) continue;
    told.insert(key, page);
    if (session_->activeTabId() == tabId) capture_.intercepted().moveToFramePage(url, page);
  }
}

// Looks in the active tab's table only, by the same key onFrameMedia stores under, so an address
// ending in #t=5 finds the entry told without the fragment.
std::optional<QString> BrowserCaptureCoordinator::frameDocumentOf(const QString& mediaUrl) const {
  if (!session_) return std::nullopt;
  const auto tab = frameDocuments_.constFind(session_->activeTabId());
  if (tab == frameDocuments_.constEnd()) return std::nullopt;
  const auto found = tab->constFind(mediaKey(mediaUrl));
  if (found == tab->constEnd()) return std::nullopt;
  return *found;
}

// Forgets the agent flag until onPageAccepted settles it again. In between, interceptsFor answers
// as if the page had no agent, and onMediaRequest skips requests of the page's own origin.
void BrowserCaptureCoordinator::onActivePageStarted(const QString& tabId, const QString&) {
  agentTabs_.remove(tabId);
  frameDocuments_.remove(tabId);
  routedUrl_.reset();
  capture_.pageStarted();
}

bool BrowserCaptureCoordinator::interceptsFor(const QString& tabId) const {
  return !agentTabs_.contains(tabId) && sniffsFor(tabId);
}

// The preference is read on each call, so switching it affects the next request without a reload.
// An unknown tab counts as not sniffed.
bool BrowserCaptureCoordinator::sniffsFor(const QString& tabId) const {
  if (!session_ || !session_->preferences().mediaSniffingEnabled().value()) return false;
  const std::optional<BrowserTab> tab = session_->tabs().state().tab(tabId);
  return tab && BrowserPageWorkPolicy::forUrl(tab->url).seedMediaAgentCatalog;
}

void BrowserCaptureCoordinator::onPageAccepted(const QString& tabId, const QString& url) {
  if (!session_) return;
  AppWebViewController* controller = session_->controller(tabId);
  if (!controller) return;
  const BrowserPageWorkPolicy policy = BrowserPageWorkPolicy::forUrl(url);
  // Read once here and handed to the coroutine, so script choice and scans follow one value even
  // if the preference changes while the agent is awaited.
  const bool sniffing = session_->preferences().mediaSniffingEnabled().value();
  // Everything arrives as a by-value parameter because parameters are copied into the coroutine
  // frame. Captures would live in the lambda object, which is gone once this function returns
  // while the coroutine may still be waiting.
  auto inject = [](QPointer<BrowserCaptureCoordinator> self, AppWebViewController* page, QString tab, QString address,
                   BrowserPageWorkPolicy workPolicy, bool sniff) -> QCoro::Task<void> {
    bool agentReady = false;
    if (sniff && workPolicy.seedMediaAgentCatalog) agentReady = co_await page->mediaAgentReady();
    // The wait may have outlived the tab, its page or the session. The bare page pointer is used
    // again only after this check.
    if (!self || !self->session_ || !self->session_->stillShowing(tab, page, address)) co_return;
    // Settled before the scans start, since scanPageMedia reads the flag to decide which elements
    // count.
    if (agentReady) self->agentTabs_.insert(tab);
    else self->agentTabs_.remove(tab);
    QStringList scripts{MediaInterceptorService::generateSpaMonitorScript(self->brandWord_)};
    // A page gets either the agent or the interceptor, never both; YouTube pages get neither.
    if (sniff && workPolicy.seedMediaAgentCatalog && !agentReady)
      scripts << MediaInterceptorService::generateScript(self->brandWord_);
    // The scripts go out as one source; the newline keeps a trailing line comment in the first
    // from swallowing the second.
    page->runJavaScript(scripts.join(QLatin1Char('\n')));
    // The page's own media elements and media links, which the agent does not hand to the panel
    // and the interceptor's hooks do not all see.
    if (sniff && workPolicy.seedMediaAgentCatalog) self->scanPageMedia(tab, page, address);
    // Both scans run detached, so neither waits for the other.
    if (workPolicy.scanPageVideos) self->scan(tab, page, address);
  };
  core::runDetached(inject(QPointer(this), controller, tabId, url, policy, sniffing),
                    kCaptureTag + QStringLiteral(" Browser page script injection unavailable"));
}

// A timer and the script's answer race, and whichever sets the shared flag first publishes; the
// other then does nothing. The flag is a shared_ptr because both outlive this call.
void BrowserCaptureCoordinator::scan(const QString& tabId, AppWebViewController* controller, const QString& url) {
  QPointer<BrowserCaptureCoordinator> self(this);
  auto settled = std::make_shared<bool>(false);
  // A page whose script does not answer in time leaves an empty list.
  QTimer::singleShot(kScanScriptLimit, this, [self, settled, tabId, controller, url] {
    if (*settled || !self) return;
    *settled = true;
    // The empty list replaces the links shown before. With the limit at 3000 ms, an answer after
    // 3.5 seconds finds the flag set and is discarded.
    self->publishScan(tabId, controller, url, {});
  });
  auto run = [](QPointer<BrowserCaptureCoordinator> self, std::shared_ptr<bool> done, AppWebViewController* page,
                QString tab, QString address) -> QCoro::Task<void> {
    const QVariant answer = co_await page->runJavaScriptReturningResult(PageVideoScannerService::generateScanScript());
    if (*done || !self) co_return;
    *done = true;
    self->publishScan(tab, page, address, PageVideoScannerService::parseResults(answer.toString()));
  };
  core::runDetached(run(self, settled, controller, tabId, url), kCaptureTag + QStringLiteral(" Page video scan failed"));
}

// Has no time limit, unlike scan(): no answer leaves the captured media as it is, and a late one
// still counts while the page is current.
void BrowserCaptureCoordinator::scanPageMedia(const QString& tabId, AppWebViewController* controller,
                                              const QString& url) {
  auto run = [](QPointer<BrowserCaptureCoordinator> self, AppWebViewController* page, QString tab,
                QString address) -> QCoro::Task<void> {
    const QVariant answer = co_await page->runIsolatedJavaScript(MediaInterceptorService::generatePageMediaScanScript());
    if (!self || !self->stillCurrent(tab, page, address)) co_return;
    const QJsonDocument document = QJsonDocument::fromJson(answer.toString().toUtf8());
    if (!document.isArray()) co_return;
    // The interceptor's hooks see the page's media elements themselves; beside them only links count.
    const bool elements = self->agentTabs_.contains(tab);
    static const QStringList kinds{QStringLiteral("video"), QStringLiteral("audio"), QStringLiteral("stream")};
    for (const QJsonValue& element : document.array()) {
      const QJsonObject report = element.toObject();
      // A missing source is an undefined JSON value and compares unequal, so such reports are
      // skipped too, as are types outside the three kinds.
      if (report.value(QStringLiteral("source")) != QJsonValue(QStringLiteral("dom")) ||
          !kinds.contains(report.value(QStringLiteral("type")).toString()))
        continue;
      const QString found = report.value(QStringLiteral("initiator")).toString();
      // In a tab with the agent both "link" and "element" reports pass; without it only "link"
      // does. Other initiators are dropped in either case.
      if (found != QLatin1String("link") && (found != QLatin1String("element") || !elements)) continue;
      self->capture_.intercepted().processReport(report);
    }
  };
  core::runDetached(run(QPointer(this), controller, tabId, url), kCaptureTag + QStringLiteral(" Page media scan failed"));
}

// The address is compared as an exact string, so a route change that alters only the fragment also
// makes a pending scan stale.
bool BrowserCaptureCoordinator::stillCurrent(const QString& tabId, const AppWebViewController* controller,
                                             const QString& url) const {
  if (!session_ || session_->activeTabId() != tabId || session_->controller(tabId) != controller) return false;
  return currentPageUrl() == url;
}

void BrowserCaptureCoordinator::publishScan(const QString& tabId, const AppWebViewController* controller,
                                            const QString& url, QList<DetectedVideoLink> links) {
  // A stale scan ends silently: the newer page's links stay and scanned() is not emitted.
  if (!stillCurrent(tabId, controller, url)) return;
  capture_.setDetectedLinks(std::move(links));
  Q_EMIT scanned();
}

void BrowserCaptureCoordinator::onMediaRequest(const QString& tabId, const WebViewMediaRequest& request) {
  // Where sniffing serves the page. Beside the interceptor only what its hooks cannot see: requests
  // of frames and workers of another origin than the page; beside the agent, which hands nothing
  // to the panel, every media request.
  if (!session_ || session_->activeTabId() != tabId || !sniffsFor(tabId)) return;
  const std::optional<BrowserTab> tab = session_->tabs().state().tab(tabId);
  if (!tab) return;
  const QUrl initiator(request.initiator);
  if (initiator.isEmpty()) return;
  if (!agentTabs_.contains(tabId) && captureSameOrigin(initiator, QUrl(tab->url))) return;
  const QUrl url(request.url);
  const QString scheme = url.scheme().toLower();
  // The intercepted media gets only addresses that can be fetched over the network, not blob: or
  // data: ones.
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
  // The frame that told it asked, of the asking origin, before the observer's newest document of it.
  QString document = request.documentUrl.isEmpty() ? request.initiator : request.documentUrl;
  // The told document is used only if it shares the initiator's origin; otherwise the request's
  // own document, or failing that its initiator, stays.
  if (const std::optional<QString> told = frameDocumentOf(request.url); told && captureSameOrigin(QUrl(*told), initiator))
    document = *told;
  // The report's initiator field says how the page held the media, such as "link" in
  // scanPageMedia, and not which origin asked, so it is null here. A title equal to the address is
  // no real title and is sent empty.
  QJsonObject report{{QStringLiteral("url"), request.url},
                     {QStringLiteral("source"), QStringLiteral("performance")},
                     {QStringLiteral("type"), observedMediaType(url)},
                     {QStringLiteral("size"), QJsonValue::Null},
                     {QStringLiteral("initiator"), QJsonValue::Null},
                     {QStringLiteral("pageTitle"), tab->title == tab->url ? QString() : tab->title},
                     {QStringLiteral("pageUrl"), document},
                     {QStringLiteral("pageThumb"), QString()}};
  capture_.intercepted().processReport(report);
}

// Handles scroll and title messages by type and takes any other type as a route change.
void BrowserCaptureCoordinator::onSpaMessage(const QString& tabId, const AppWebViewController* controller,
                                             const QString& message) {
  if (!session_ || session_->activeTabId() != tabId || session_->controller(tabId) != controller) return;
  const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
  if (!document.isObject()) return;
  const QJsonObject object = document.object();
  const QString type = object.value(QStringLiteral("type")).toString();
  const QString url = object.value(QStringLiteral("url")).toString();
  const std::optional<QString> current = currentPageUrl();
  // Fetched again because scan() needs a non-const pointer; the check above showed it is the same
  // controller.
  AppWebViewController* page = session_->controller(tabId);
  if (type == QLatin1String("scroll_update")) {
    const QDateTime now = QDateTime::currentDateTime();
    if (lastScrollRescan_.secsTo(now) < 3) return;
    // The time is set before the page is judged, so a message from a page that is not scanned
    // starts the pause as well. One pause of 3 seconds covers all tabs, and the initial date in
    // 2000 lets the first message through.
    lastScrollRescan_ = now;
    if (!current || !BrowserPageWorkPolicy::forUrl(*current).scanPageVideos) return;
    // Only scrolling needs a recognised platform; scans after loads and route changes do not ask
    // for one.
    if (core::PlatformDetector::detectPlatform(*current) == core::VideoPlatform::unknown) return;
    scan(tabId, page, *current);
    return;
  }
  if (type == QLatin1String("title_update")) {
    const QString title = object.value(QStringLiteral("title")).toString();
    // A title that names another address belongs to a route already left. One without an address
    // is accepted for the current page.
    if (title.isEmpty() || (!url.isEmpty() && current && url != *current)) return;
    session_->tabs().updateTabInfo(tabId, session_->tabs().state().tab(tabId)->url, title);
    return;
  }
  if (url.isEmpty() || (current && url == *current)) return;
  core::appLogger.debug(QStringLiteral("[SPA] route changed"));
  // Both fields are set before updateTabInfo: if that call signals a session change,
  // syncFromSession runs and would drop a routed address whose tab is not the active one.
  routedUrl_ = url;
  routedTab_ = tabId;
  const QString title = object.value(QStringLiteral("title")).toString();
  session_->tabs().updateTabInfo(tabId, url, title.isEmpty() ? std::nullopt : std::optional(title));
  capture_.setPageUrl(url);
  if (!BrowserPageWorkPolicy::forUrl(url).scanPageVideos) return;
  QPointer<BrowserCaptureCoordinator> self(this);
  // Of two routes within 800 ms only the last is scanned: the first timer finds another current
  // address and does nothing.
  QTimer::singleShot(800, this, [self, tabId, page, url] {
    if (self && self->stillCurrent(tabId, page, url)) self->scan(tabId, page, url);
  });
}

}  // namespace app::browser
