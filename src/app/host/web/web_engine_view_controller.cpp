/*
 * Runs one browser page: the controller joins the engine's page, its view, the script channels and
 * the load watch, and turns engine signals into the creator's callbacks. Construction only wires
 * these up; a zero timer then calls initialize, which installs the channels and attaches the media
 * agent if one is wanted, and start announces readiness and loads the first address. Loads
 * requested earlier wait for that signal. Page scripts reach the app through the shim, the web
 * channel, PageBridge and WebPageChannels, where messages relayed from child frames pass stricter
 * checks than those of the top frame.
 */
#include "app/host/web/web_engine_view_controller.h"

#include "app/host/web/web_engine_page.h"
#include "app/host/web/web_request_observer.h"
#include "app/host/web/web_view_media_agent_plugin.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/browser/agent/browser_media_agent.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineFullScreenRequest>
#include <QtWebEngineCore/QWebEngineHistory>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineWidgets/QWebEngineView>

#include <stdexcept>

namespace app::host::web {
namespace {

// The name under which install finds the previous shim to replace it.
constexpr QLatin1String kShimName{"app-channel-shim"};

// Runs in the isolated world of every frame from the creation of its document: the handlers the
// page scripts of the agent post to, queued until the channel to the app is up. The page's own
// world sees none of it. The engine gives the channel's transport to the top frame only, so
// child frames relay through the top frame's isolated world with window messages, which the page
// can see: a message that holds the bridge token is never relayed.
constexpr char kShim[] = R"JS(
(function (names, token) {
  'use strict';
  var state = window.__appBridge;
  if (!state) {
    state = window.__appBridge = { bridge: null, pending: [], handlers: {} };
    state.send = function (name, body) {
      if (state.bridge) state.bridge.post(name, body); else state.pending.push([name, body]);
    };
    var flush = function () {
      state.pending.splice(0).forEach(function (m) { state.bridge.post(m[0], m[1]); });
    };
    if (window !== window.top && (typeof qt === 'undefined' || !qt.webChannelTransport)) {
      state.bridge = {
        post: function (name, body) {
          if (token && body.indexOf(token) !== -1) return;
          window.top.postMessage({ __appRelay: true, name: name, body: body }, '*');
        }
      };
    } else {
      var tries = 0;
      var connect = function () {
        if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
          if (tries++ < 100) setTimeout(connect, 20);
          return;
        }
        new QWebChannel(qt.webChannelTransport, function (channel) {
          var app = channel.objects.appBridge;
          state.relay = function (name, body) { app.relay(name, body); };
          state.bridge = { post: function (name, body) { app.post(name, body); } };
          flush();
        });
      };
      connect();
      window.addEventListener('message', function (event) {
        var data = event.data;
        if (event.source === window || !data || data.__appRelay !== true) return;
        if (typeof data.name !== 'string' || typeof data.body !== 'string' || !state.handlers[data.name]) return;
        if (state.relay) state.relay(data.name, data.body);
      });
    }
  }
  names.forEach(function (name) {
    if (state.handlers[name]) return;
    var handler = Object.freeze({ postMessage: function (body) { state.send(name, String(body)); } });
    state.handlers[name] = handler;
    window[name] = handler;
  });
  window.webkit = { messageHandlers: state.handlers };
})(%1, %2);
)JS";

// Goes in front of the shim in the same script, because the shim needs QWebChannel to be defined.
// If the resource cannot be opened the text is empty; the shim then retries 100 times, 20 ms
// apart, and gives up after about two seconds with its messages still queued.
QString webChannelLibrary() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Fills the shim's two arguments. For one channel named a and no token, the script ends with
// (["a"], null). Both values go in with a single arg call, so a channel name that contains %2 is
// not itself taken for a placeholder.
QString shimFor(const QStringList& names, const std::optional<QString>& token) {
  const QByteArray list = QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact);
  const QString tokenText = token ? QLatin1Char('"') + *token + QLatin1Char('"') : QStringLiteral("null");
  return QString::fromLatin1(kShim).arg(QString::fromUtf8(list), tokenText);
}

// The page's own agent for its scripts, in every frame from the creation of its document. The text
// goes in as a JSON string, so no value can end the literal.
QWebEngineScript userAgentScript(const QString& userAgent) {
  // QJsonDocument takes an array or an object at its top, so the text is wrapped in an array and
  // the script picks element 0. JSON escapes quotes and backslashes: A"b goes in as ["A\"b"].
  const QByteArray literal = QJsonDocument(QJsonArray{userAgent}).toJson(QJsonDocument::Compact);
  QWebEngineScript script;
  script.setName(QStringLiteral("app-user-agent"));
  script.setSourceCode(QStringLiteral("(function (agent) { try { Object.defineProperty(Navigator.prototype, 'userAgent',"
                                      " { get: function () { return agent; }, configurable: true }); } catch (e) {} })(%1[0]);")
                           .arg(QString::fromUtf8(literal)));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setRunsOnSubFrames(true);
  // Page scripts look at the navigator of their own world; an override in an isolated world would
  // be invisible to them.
  script.setWorldId(QWebEngineScript::MainWorld);
  return script;
}

QVariantMap urlData(const QUrl& url) {
  return {{QStringLiteral("url"), browser::sanitizeWebViewNavigationUrl(url.toString())}};
}

// Whether an address may be loaded into a page at all: web pages and about: only.
bool isLoadable(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("about")) return true;
  // A web address without a host is refused too.
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// Whether a frame may navigate to it: what may be loaded, plus data: and blob: documents.
bool isNavigable(const QUrl& url) {
  // Pages build such documents themselves. The app's own loads and the pop-ups are held to the
  // narrower isLoadable.
  const QString scheme = url.scheme().toLower();
  return isLoadable(url) || scheme == QLatin1String("data") || scheme == QLatin1String("blob");
}

// The scheme test comes first, so the creator's callback can narrow what is allowed but not widen
// it. No callback, or a callback without a decision, means yes.
bool navigationAllowed(const browser::WebViewNavigationCallbacks& callbacks, const QUrl& url, bool isMainFrame) {
  // javascript:, file:, chrome: and every scheme the engine would hand to the desktop stop here.
  if (!isNavigable(url)) {
    browser::emitWebViewBreadcrumb(QStringLiteral("navigation_refused"),
                                   {{QStringLiteral("url"), browser::sanitizeWebViewNavigationUrl(url.toString())}});
    return false;
  }
  if (!callbacks.onNavigationRequest) return true;
  const std::optional<bool> decision = callbacks.onNavigationRequest(url.toString(), isMainFrame);
  return decision.value_or(true);
}

// The pop-up the engine asks for: the page it lands in, or null when refused.
WebEnginePage* popupPage(const browser::WebViewPageEvents& events, const browser::WebViewPopupRequest& request) {
  if (!events.onPopupRequested) return nullptr;
  // An empty address passes, because a page may open a blank window first and fill it by script.
  if (!isLoadable(QUrl(request.url)) && !request.url.isEmpty()) return nullptr;
  browser::AppWebViewController* made = events.onPopupRequested(request);
  // The creator may return null or a controller of another kind. The cast gives null for both,
  // which refuses the pop-up.
  auto* target = dynamic_cast<WebEngineViewController*>(made);
  return target != nullptr ? target->page() : nullptr;
}

// These scripts share the world that install gives the web channel to; in another world the shim
// would not find the transport.
QWebEngineScript isolatedScript(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setRunsOnSubFrames(true);
  script.setWorldId(kMediaAgentWorldId);
  return script;
}

}  // namespace

// ---- page ----

WebEnginePage::WebEnginePage(QWebEngineProfile* profile, browser::JavaScriptDialogPresenter& dialogs,
                             NavigationRule navigationAllowed)
    : QWebEnginePage(profile), dialogs_(dialogs), navigationAllowed_(std::move(navigationAllowed)) {}

WebEnginePage::~WebEnginePage() = default;

// The navigation type is ignored, so a link, a form and a reload are judged alike.
bool WebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  return navigationAllowed_(url, isMainFrame);
}

void WebEnginePage::javaScriptAlert(const QUrl& securityOrigin, const QString& message) {
  dialogs_.alert(message, securityOrigin);
}

// The engine takes the answer as the return value, so the presenter has to answer within this
// call.
bool WebEnginePage::javaScriptConfirm(const QUrl& securityOrigin, const QString& message) {
  return dialogs_.confirm(message, securityOrigin);
}

bool WebEnginePage::javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                                     QString* result) {
  // A refused or cancelled prompt answers the empty text, as an accepted empty field would.
  const QString answer = dialogs_.prompt(message, defaultValue, securityOrigin);
  if (result != nullptr) *result = answer;
  // With true the page's prompt() returns the text; with false it would return null.
  return true;
}

// The name comes from a script; deliver drops one that has no handler.
void PageBridge::post(const QString& name, const QString& body) { channels_->deliver(name, body); }

void PageBridge::relay(const QString& name, const QString& body) { channels_->deliverRelayed(name, body); }

// ---- loads ----

WebPageLoadWatch::WebPageLoadWatch(std::chrono::milliseconds threshold) : threshold_(threshold) {
  // One shot, so a load is reported as hanging at most once. The report changes nothing about the
  // load, which goes on.
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
    if (!loading_) return;
    const QString safe = browser::sanitizeWebViewNavigationUrl(loading_->toString());
    // Whole seconds, rounded down: a threshold of 1500 ms is reported as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(threshold_).count();
    browser::emitWebViewBreadcrumb(QStringLiteral("load_hang"),
                                   {{QStringLiteral("url"), safe}, {QStringLiteral("threshold_s"), qint64(seconds)}});
    core::appLogger.warning(QStringLiteral("WebView hang detected on ") + safe +
                            QStringLiteral(" (no load_stop after ") + QString::number(seconds) + QStringLiteral("s)"));
  });
}

// A second start without an end in between replaces the address and begins the full wait again.
void WebPageLoadWatch::started(const QUrl& url) {
  timer_.stop();
  loading_ = url;
  browser::emitWebViewBreadcrumb(QStringLiteral("load_started"), urlData(url));
  timer_.start(threshold_);
}

void WebPageLoadWatch::finished(const QUrl& url) {
  timer_.stop();
  loading_.reset();
  browser::emitWebViewBreadcrumb(QStringLiteral("load_finished"), urlData(url));
}

// Also called when the render process ends, since no finish would follow to stop the timer.
void WebPageLoadWatch::failed() {
  timer_.stop();
  loading_.reset();
  browser::emitWebViewBreadcrumb(QStringLiteral("load_failed"), {{QStringLiteral("main_frame"), true}});
}

// ---- input ----

void WebPageInputWatch::watch(QWebEngineView* view) {
  // Input reaches the engine's inner widget, the view's focus proxy, and not the view. That widget
  // can appear late or be replaced, so the controller calls this at its start and again when loads
  // start and end; an unchanged widget returns early and the filter moves only to a new one.
  if (view == nullptr) return;
  QWidget* target = view->focusProxy();
  if (target == nullptr || target == watched_) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = target;
  target->installEventFilter(this);
}

bool WebPageInputWatch::recent(std::chrono::milliseconds window) const {
  // The steady clock's epoch is unspecified, so the default time point is tested on its own as no
  // input yet. The window includes its end: with 1500 ms, an input exactly 1500 ms old still
  // counts.
  return last_ != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() - last_ <= window;
}

// Notes the time and passes the event on, so the page still receives it. Moves and wheel turns are
// not counted, because they happen without a decision to act.
bool WebPageInputWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::KeyPress:
      case QEvent::TouchBegin: last_ = std::chrono::steady_clock::now(); break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

// ---- channels ----

WebPageChannels::WebPageChannels(std::optional<QString> bridgeToken, QStringList frameGestureChannels)
    : bridgeToken_(std::move(bridgeToken)), frameGestureChannels_(std::move(frameGestureChannels)) {}

WebPageChannels::~WebPageChannels() = default;

// The first handler of a name stays. An empty or repeated name gives false, which tells the
// controller that there is nothing new to install.
bool WebPageChannels::add(const QString& name, std::function<void(const QString&)> onMessage) {
  if (name.isEmpty() || handlers_.contains(name)) return false;
  handlers_.emplace(name, std::move(onMessage));
  return true;
}

// May be called again after each new channel: the web channel and bridge are made once, the shim
// is replaced by one that knows all the names, and the sub-frame scripts are added once. Without
// any handler nothing goes in, the sub-frame scripts included.
void WebPageChannels::install(QWebEnginePage& page, const QStringList& subframeScripts) {
  if (handlers_.empty()) return;
  QStringList names;
  for (const auto& entry : handlers_) names.append(entry.first);
  if (!channel_) {
    channel_ = std::make_unique<QWebChannel>();
    bridge_ = std::make_unique<PageBridge>(this);
    channel_->registerObject(kBridgeObjectName.toString(), bridge_.get());
    // The page does not take ownership; the channel and its bridge belong to this object.
    page.setWebChannel(channel_.get(), kMediaAgentWorldId);
  }
  QWebEngineScriptCollection& scripts = page.scripts();
  // The collection allows several scripts with one name, so without the removal the old and the
  // new shim would both run in every new document.
  for (const QWebEngineScript& old : scripts.find(kShimName)) scripts.remove(old);
  scripts.insert(isolatedScript(kShimName, webChannelLibrary() + app::host::web::shimFor(names, bridgeToken_)));
  for (qsizetype index = 0; index < subframeScripts.size(); ++index) {
    // The position in the list is a script's identity: the first is subframe-script-0, and a later
    // install skips it by that name. The list must therefore keep its order between calls.
    const QString name = QStringLiteral("subframe-script-%1").arg(index);
    if (!scripts.find(name).isEmpty()) continue;
    scripts.insert(isolatedScript(name, subframeScripts.at(index)));
  }
}

// A shim for one name, to be run in a document that is already open. Where the shim's state
// exists, the script keeps its bridge and queue and just adds the handler.
QString WebPageChannels::shimFor(const QString& name) const { return app::host::web::shimFor({name}, bridgeToken_); }

// A channel registered with an empty function is treated like an unknown name.
void WebPageChannels::deliver(const QString& name, const QString& body) {
  const auto found = handlers_.find(name);
  if (found == handlers_.end() || !found->second) return;
  found->second(body);
}

void WebPageChannels::deliverRelayed(const QString& name, const QString& body) {
  // The page saw this message on its way: one that holds the token is not the agent's.
  if (bridgeToken_ && body.contains(*bridgeToken_)) return;
  // Channels the creator listed need a fresh user input; relayed messages for the others go
  // straight to their handler.
  if (frameGestureChannels_.contains(name)) {
    deliverFrameGesture(name, body);
    return;
  }
  deliver(name, body);
}

void WebPageChannels::deliverFrameGesture(const QString& name, const QString& body) {
  // A page can post what a frame's agent posts, but it cannot make an input on the view: only a
  // message right after the user's own click or key press is taken for the agent's.
  constexpr auto kGestureWindow = std::chrono::milliseconds(1500);
  // No token means no agent that could have sent this.
  if (!bridgeToken_ || !input_.recent(kGestureWindow)) return;
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
  // A message dropped here or below does not use up the input, so a proper one can still follow
  // within the window.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return;
  QJsonObject message = document.object();
  const QJsonValue token = message.value(QStringLiteral("bridgeToken"));
  // The frame's agent must send the key with an empty text, since it cannot know the token. A
  // missing key, another type or any other text is dropped; otherwise the real token is filled in,
  // so that the handler sees the same form as from the top frame.
  if (!token.isString() || !token.toString().isEmpty()) return;
  message.insert(QStringLiteral("bridgeToken"), *bridgeToken_);
  // One input, one request.
  input_.used();
  deliver(name, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// ---- placement ----

WebViewPlacement::~WebViewPlacement() {
  // The view never outlives its page: a host nobody placed goes whole, a placed one is left empty.
  if (host_ && host_->parent() == nullptr) delete host_.data();
  // If the view was a child of the host deleted above, it went with it, and the QPointer is null
  // by now, which delete accepts.
  delete view_.data();
}

// Gives null once the view is gone, for example when the widget that held it was destroyed.
QWidget* WebViewPlacement::hostFor(const QString& key, browser::JavaScriptDialogPresenter* dialogs) {
  if (!view_) return nullptr;
  // The same key gets the same host: moving the view to another parent restarts its compositing,
  // which leaves the page blank.
  if (host_ && host_->objectName() == key) return host_;
  // The newest host wins: the view moves into it and the older one is left empty.
  auto* host = new browser::JavaScriptDialogHost(dialogs, view_, key);
  // A host without a parent has nobody else to delete it; one with a parent is left to that
  // parent.
  if (host_ && host_->parent() == nullptr) host_->deleteLater();
  host_ = host;
  return host;
}

// ---- controller ----

namespace {

// A new random token for each controller, in standard mode with the agent enabled. Its absence is
// what later switches off the agent's start and the gesture channels.
std::optional<QString> bridgeTokenFor(const browser::AppWebViewOptions& options) {
  if (options.mode != browser::AppWebViewMode::standard || !options.mediaAgentPolicy.enabled) return std::nullopt;
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

// The initialisers read options_ and not the parameter, which has been moved from by then.
WebEngineViewController::WebEngineViewController(const WebEngineViewContext& context,
                                                 browser::WebViewNavigationCallbacks callbacks, QString initialUrl,
                                                 browser::AppWebViewOptions options)
    : callbacks_(std::move(callbacks)),
      options_(std::move(options)),
      channels_(bridgeTokenFor(options_), options_.frameGestureChannels),
      loads_(context.hangThreshold),
      start_{.identifier = context.identifier, .attachMediaAgent = context.attachMediaAgent} {
  const QByteArray userAgent = options_.userAgent ? options_.userAgent->toUtf8() : QByteArray();
  observer_ = std::make_unique<WebRequestObserver>(userAgent);
  page_ = std::make_unique<WebEnginePage>(context.profile, dialogs_, [this](const QUrl& url, bool isMainFrame) {
    return navigationAllowed(callbacks_, url, isMainFrame);
  });
  // The page just borrows the observer, so the observer has to stay alive while the page can still
  // send requests.
  page_->setUrlRequestInterceptor(observer_.get());
  observer_->setMediaListener([this](const browser::WebViewMediaRequest& request) {
    // Requests can still arrive between dispose and destruction; the creator hears no more of
    // them.
    if (!start_.disposed && options_.events.onMediaRequest) options_.events.onMediaRequest(request);
  });
  // The header is set per request above; the page's scripts read the agent from the navigator.
  if (!userAgent.isEmpty()) page_->scripts().insert(userAgentScript(*options_.userAgent));
  // JavaScript runs unrestricted, as in every browser; the page may open windows only through
  // the creator's pop-up decision.
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  // Off by default in the engine, and without it fullScreenRequested would not be emitted.
  page_->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  auto* view = new QWebEngineView();
  // The view does not own the page either, so the destructor has to remove the two in the right
  // order.
  view->setPage(page_.get());
  placement_ = std::make_unique<WebViewPlacement>(view);
  // The app's own page menu replaces the engine's, where the creator has one.
  if (options_.events.onContextMenuRequested) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
      QWebEngineView* shown = placement_->view();
      // The position is relative to the view, while a menu is opened in screen coordinates.
      if (shown && options_.events.onContextMenuRequested)
        options_.events.onContextMenuRequested(shown->mapToGlobal(position));
    });
  }

  connect(page_.get(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    const QString url = info.url().toString();
    switch (info.status()) {
      case QWebEngineLoadingInfo::LoadStartedStatus:
        dialogs_.pageStarted();
        channels_.input().watch(placement_->view());
        loads_.started(info.url());
        if (callbacks_.onPageStarted) callbacks_.onPageStarted(url);
        break;
      case QWebEngineLoadingInfo::LoadSucceededStatus:
      // A stopped load counts as finished and not as an error, so the creator gets onPageFinished
      // for it.
      case QWebEngineLoadingInfo::LoadStoppedStatus:
        channels_.input().watch(placement_->view());
        loads_.finished(info.url());
        if (callbacks_.onPageFinished) callbacks_.onPageFinished(url);
        break;
      case QWebEngineLoadingInfo::LoadFailedStatus: {
        loads_.failed();
        if (callbacks_.onWebResourceError) {
          browser::WebViewResourceError error;
          error.description = info.errorString();
          error.isMainFrame = true;
          // Unknown means that the engine names no domain for the error, or only its own internal
          // one.
          error.isUnknown = info.errorDomain() == QWebEngineLoadingInfo::NoErrorDomain ||
                            info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain;
          error.url = url;
          callbacks_.onWebResourceError(error);
        }
        break;
      }
    }
  });
  connect(page_.get(), &QWebEnginePage::loadProgress, this, [this](int progress) {
    if (callbacks_.onProgress) callbacks_.onProgress(std::clamp(progress, 0, 100));
  });
  connect(page_.get(), &QWebEnginePage::titleChanged, this, [this](const QString& title) {
    if (options_.events.onTitleChanged) options_.events.onTitleChanged(title);
  });
  connect(page_.get(), &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (options_.events.onUrlChanged) options_.events.onUrlChanged(url.toString());
  });
  connect(page_.get(), &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
    // Accepted in both directions; toggleOn tells the creator whether the page enters or leaves
    // full screen, and changing the window is the creator's part.
    request.accept();
    if (options_.events.onFullScreenChanged) options_.events.onFullScreenChanged(request.toggleOn());
  });
  connect(page_.get(), &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            static const char* const names[] = {"normal", "abnormal", "crashed", "killed"};
            // The table follows the order of Qt's enum: 2 gives crashed. The clamp keeps an
            // unexpected value inside the table, so 7 would read as killed.
            const QString text = QString::fromLatin1(names[std::clamp(static_cast<int>(status), 0, 3)]);
            browser::emitWebViewBreadcrumb(QStringLiteral("render_process_gone"), {{QStringLiteral("status"), text}});
            loads_.failed();
            if (options_.events.onRenderProcessGone) options_.events.onRenderProcessGone(text, exitCode);
          });
  connect(page_.get(), &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    browser::WebViewPopupRequest asked;
    asked.url = request.requestedUrl().toString();
    asked.userInitiated = request.isUserInitiated();
    // If no page is given, the engine drops the request and no window opens.
    if (WebEnginePage* target = popupPage(options_.events, asked)) request.openIn(target);
  });

  // Channels added by the creator right after construction are in place before the first page.
  QTimer::singleShot(0, this, [this, initialUrl = std::move(initialUrl)] { initialize(initialUrl); });
}

// The timer stops first, so no hang is reported during teardown. The view then goes before the
// page it shows, and the page before the observer it borrows.
WebEngineViewController::~WebEngineViewController() {
  loads_.stop();
  placement_.reset();
  page_.reset();
}

// Runs from the event loop, after the creator's code that followed construction. If the controller
// was disposed in the meantime, nothing is installed or loaded.
void WebEngineViewController::initialize(QString initialUrl) {
  if (start_.disposed) return;
  channels_.install(*page_, options_.subframeScripts);
  // The agent needs all three: a token, a source of scripts and a bound channel to attach through.
  // If one is missing, the page starts at once without it.
  if (channels_.bridgeToken() && options_.mediaAgentSources && start_.attachMediaAgent) {
    core::runDetached(attachAgentThenStart(std::move(initialUrl)), QStringLiteral("[Browser]"));
    return;
  }
  start(initialUrl);
}

// The agent's scripts are in place before the first page, so that they run in its first document.
QCoro::Task<void> WebEngineViewController::attachAgentThenStart(QString initialUrl) {
  // The detached coroutine can outlive the controller, so the pointer is taken before the wait.
  QPointer<WebEngineViewController> self(this);
  bool attached = false;
  // Unreadable scripts or a refused attach end in the log and not in a dead page: attached stays
  // false and the start goes on without the agent.
  try {
    const std::optional<QStringList> sources = options_.mediaAgentSources(*channels_.bridgeToken());
    if (!sources) throw std::runtime_error("the agent's scripts could not be read");
    // The sub-frame scripts are scripts of their own in the same world, inserted before the agent's.
    attached = co_await start_.attachMediaAgent(
        start_.identifier, browser::BrowserMediaAgentScripts::macOSMediaAgentSources(*sources, {}));
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("macOS WebView media agent unavailable: ") + QString::fromUtf8(error.what()));
  }
  // After the wait the controller may be gone; no member may be read before self has been tested.
  if (!self || start_.disposed) co_return;
  // Set before start, because start emits readied and mediaAgentReady reads this value when it
  // resumes.
  start_.agentReady = attached;
  start(initialUrl);
}

void WebEngineViewController::start(const QString& initialUrl) {
  // Set before the signal, so that code run by the signal already finds the controller ready and
  // does not wait for a second one.
  start_.ready = true;
  Q_EMIT readied();
  channels_.input().watch(placement_->view());
  // Completes an address typed without a scheme, which then counts as http. Text that is blank or
  // may not be loaded leaves the page empty.
  const QUrl first = QUrl::fromUserInput(initialUrl);
  if (!initialUrl.trimmed().isEmpty() && isLoadable(first) && browser::shouldCreateAppWebView(initialUrl)) {
    page_->load(first);
  }
}

QWidget* WebEngineViewController::buildWidget(const QString& key) { return placement_->hostFor(key, &dialogs_); }

QCoro::Task<void> WebEngineViewController::loadUrl(QString url) {
  QPointer<WebEngineViewController> self(this);
  // The signal comes once, so the wait is entered only while the start is still ahead; a later
  // call would otherwise never resume.
  if (!start_.ready) co_await qCoro(this, &WebEngineViewController::readied);
  if (!self || start_.disposed) co_return;
  const QUrl parsed = QUrl::fromUserInput(url.trimmed());
  // The app's own loads do not rely on the page's navigation rule: a refused address is logged in
  // its sanitised form and the current page stays.
  if (!parsed.isValid() || !isLoadable(parsed)) {
    core::appLogger.warning(QStringLiteral("[Browser] Refused to load ") + browser::sanitizeWebViewNavigationUrl(url));
    co_return;
  }
  page_->load(parsed);
}

QCoro::Task<void> WebEngineViewController::reload() {
  QPointer<WebEngineViewController> self(this);
  if (!start_.ready) co_await qCoro(this, &WebEngineViewController::readied);
  if (!self || start_.disposed) co_return;
  page_->triggerAction(QWebEnginePage::Reload);
}

QCoro::Task<void> WebEngineViewController::stopLoading() {
  QPointer<WebEngineViewController> self(this);
  if (!start_.ready) co_await qCoro(this, &WebEngineViewController::readied);
  if (!self || start_.disposed) co_return;
  // The engine's own stop, which also stops a page whose scripts are stuck.
  page_->triggerAction(QWebEnginePage::Stop);
}

// These act at once instead of waiting for readied; before the first load there is no history to
// move in.
void WebEngineViewController::goBack() { page_->triggerAction(QWebEnginePage::Back); }
void WebEngineViewController::goForward() { page_->triggerAction(QWebEnginePage::Forward); }
bool WebEngineViewController::canGoBack() const { return page_->history()->canGoBack(); }
bool WebEngineViewController::canGoForward() const { return page_->history()->canGoForward(); }

// An engine page without a title reports an empty text, which is turned into no value here;
// currentUrl does the same for an empty address.
std::optional<QString> WebEngineViewController::getTitle() const {
  const QString title = page_->title();
  if (title.isEmpty()) return std::nullopt;
  return title;
}

std::optional<QString> WebEngineViewController::currentUrl() const {
  const QUrl url = page_->url();
  if (url.isEmpty()) return std::nullopt;
  return url.toString();
}

void WebEngineViewController::runJavaScript(const QString& script) { page_->runJavaScript(script); }

QCoro::Task<QVariant> WebEngineViewController::runJavaScriptReturningResult(QString script) {
  // A child of the controller, so it goes when the controller goes. The guard then turns a late
  // callback from the engine into nothing.
  auto* answer = new ScriptAnswer(this);
  QPointer<ScriptAnswer> guard(answer);
  // The engine always answers later, from the event loop, so the wait below is in place first.
  page_->runJavaScript(script, [guard](const QVariant& value) {
    if (!guard) return;
    Q_EMIT guard->answered(value);
    guard->deleteLater();
  });
  const QVariant value = co_await qCoro(answer, &ScriptAnswer::answered);
  co_return value;
}

// Scripts here share the document with the page but not its variables, so functions the page has
// replaced do not affect them.
QCoro::Task<QVariant> WebEngineViewController::runIsolatedJavaScript(QString script) {
  auto* answer = new ScriptAnswer(this);
  QPointer<ScriptAnswer> guard(answer);
  // A world apart from the media agent's too, which holds the bridge token.
  page_->runJavaScript(script, QWebEngineScript::UserWorld, [guard](const QVariant& value) {
    if (!guard) return;
    Q_EMIT guard->answered(value);
    guard->deleteLater();
  });
  const QVariant value = co_await qCoro(answer, &ScriptAnswer::answered);
  co_return value;
}

void WebEngineViewController::addJavaScriptChannel(const QString& name, std::function<void(const QString&)> onMessage) {
  if (options_.mode == browser::AppWebViewMode::authentication) {
    core::appLogger.warning(QStringLiteral("JavaScript bridge is disabled in authentication mode"));
    return;
  }
  // A repeated name ends here, with the first handler and the installed shim untouched.
  if (!channels_.add(name, std::move(onMessage))) return;
  if (!start_.ready) return;
  // Later channels reach the next documents through the script, the current one at once.
  channels_.install(*page_, options_.subframeScripts);
  page_->runJavaScript(channels_.shimFor(name), kMediaAgentWorldId);
}

// There is nothing to pause or wake: both finish at once, so a caller can wait for them as for any
// other.
QCoro::Task<void> WebEngineViewController::resume() { co_return; }
QCoro::Task<void> WebEngineViewController::suspend() { co_return; }

// Marks the end without deleting anything; the view and page go in the destructor. Coroutines that
// still wait for the start see the flag when they resume and do nothing more.
void WebEngineViewController::dispose() {
  start_.disposed = true;
  loads_.stop();
}

QCoro::Task<bool> WebEngineViewController::mediaAgentReady() {
  QPointer<WebEngineViewController> self(this);
  if (!start_.ready) co_await qCoro(this, &WebEngineViewController::readied);
  // The test of self comes first, so start_ is not read from a destroyed controller. False also
  // covers a page without an agent and one whose attach failed.
  co_return self && !start_.disposed && start_.agentReady;
}

// Runs in the world that holds the agent's scripts, so it can call them, which a script run
// through runJavaScript cannot.
void WebEngineViewController::runAgentJavaScript(const QString& script) { page_->runJavaScript(script, kMediaAgentWorldId); }

// No value in pages that run without the media agent.
std::optional<QString> WebEngineViewController::bridgeToken() const { return channels_.bridgeToken(); }

}  // namespace app::host::web
