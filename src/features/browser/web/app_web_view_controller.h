#pragma once

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtCore/QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;

namespace app::browser {

// How a page is driven: the browser's own tabs, or a sign-in page that gets no agent and no channels.
enum class AppWebViewMode { standard, authentication };

struct RemoteConfigEntry;

// Whether the in-page media agent is attached, and which of its site adapters are off.
struct BrowserMediaAgentPolicy {
  bool enabled = true;
  QStringList disabledAdapters;
  bool operator==(const BrowserMediaAgentPolicy&) const = default;

  // The adapters in their fixed order.
  static const QStringList& adapterNames();
  static BrowserMediaAgentPolicy fromRemoteConfig(const QList<RemoteConfigEntry>& entries);
  // "true", "1", "yes", "on" / "false", "0", "no", "off", trimmed and in any case; else none.
  static std::optional<bool> parseBoolean(const QString& text);
  // Each adapter in list order, true unless it is disabled.
  QList<std::pair<QString, bool>> adapterFlags() const;
};

struct WebViewResourceError {
  QString description;
  bool isMainFrame = true;
  bool isUnknown = false;
  std::optional<QString> url;
};

// A media response seen by the page's engine; this engine reports none.
struct WebViewMediaResponse {
  QString url;
  QString mimeType;
  QString pageUrl;
};

// The creator's callbacks; an absent one is skipped.
struct WebViewNavigationCallbacks {
  std::function<void(const QString& url)> onPageStarted;
  std::function<void(int progress)> onProgress;
  std::function<void(const QString& url)> onPageFinished;
  std::function<void(const WebViewResourceError& error)> onWebResourceError;
  std::function<void()> onNativeViewReady;
  std::function<void(const WebViewMediaResponse& response)> onMediaResponse;
  // Null or true lets the navigation go on, false stops it.
  std::function<std::optional<bool>(const QString& url, bool isMainFrame)> onNavigationRequest;
};

class AppWebViewController;

// A media-like request one of the page's frames or workers made, as the engine saw it.
struct WebViewMediaRequest {
  QString url;
  // The origin of the frame or worker that asked, and the newest document of that origin the page
  // loaded (the top page's, or a frame's); empty when unknown.
  QString initiator;
  QString documentUrl;
  QString resourceType;
};

// A page asks for a window of its own (window.open, a link with a target).
struct WebViewPopupRequest {
  QString url;
  bool userInitiated = false;
};

// What the engine tells the page's creator beyond navigation; an absent callback is skipped.
struct WebViewPageEvents {
  // The creator decides: a controller it made with the same factory and an empty initial address,
  // which the pop-up's page then fills, or null to refuse the pop-up.
  std::function<AppWebViewController*(const WebViewPopupRequest& request)> onPopupRequested;
  // The page entered (true) or left HTML5 full screen; the engine has already granted it.
  std::function<void(bool fullScreen)> onFullScreenChanged;
  // The page's renderer died; the page stays blank until it is reloaded.
  std::function<void(const QString& status, int exitCode)> onRenderProcessGone;
  std::function<void(const QString& title)> onTitleChanged;
  std::function<void(const QString& url)> onUrlChanged;
  // Every media-like request of the page, after the engine let it go.
  std::function<void(const WebViewMediaRequest& request)> onMediaRequest;
  // A secondary click on the page, at this point of the screen; the engine shows no menu of its own.
  std::function<void(const QPoint& globalPosition)> onContextMenuRequested;
};

struct AppWebViewOptions {
  BrowserMediaAgentPolicy mediaAgentPolicy;
  std::optional<QString> mediaSelectionHint;
  // The agent's scripts for the page's bridge token; none: the page gets no agent.
  std::function<std::optional<QStringList>(const QString& bridgeToken)> mediaAgentSources;
  // Channels whose messages from a child frame count only right after a real input on the page;
  // they carry no token (the page sees them pass), and the controller fills it in.
  QStringList frameGestureChannels;
  AppWebViewMode mode = AppWebViewMode::standard;
  QStringList subframeScripts;
  std::optional<QString> userAgent;
  WebViewPageEvents events;
};

// The one way the rest of the app drives an embedded page. The engine's own implementation lives in
// the browser engine module, so nothing here sees the engine's headers.
class AppWebViewController {
 public:
  virtual ~AppWebViewController() = default;

  // The view to place on screen: the page inside its dialog host. The controller keeps owning it
  // until the caller reparents it.
  virtual QWidget* buildWidget(const QString& key) = 0;

  virtual QCoro::Task<void> loadUrl(QString url) = 0;
  virtual QCoro::Task<void> reload() = 0;
  virtual QCoro::Task<void> stopLoading() = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;
  virtual std::optional<QString> getTitle() const = 0;
  virtual std::optional<QString> currentUrl() const = 0;
  virtual void runJavaScript(const QString& script) = 0;
  virtual QCoro::Task<QVariant> runJavaScriptReturningResult(QString script) = 0;
  // The same in a script world of the app's own: the page's DOM, none of its scripts' globals, so
  // a page cannot hook what the script calls. An engine without such worlds runs it in the page.
  virtual QCoro::Task<QVariant> runIsolatedJavaScript(QString script);
  // A script in the media agent's world, which holds its bridge token; an engine without script
  // worlds runs it in the page.
  virtual void runAgentJavaScript(const QString& script) { runJavaScript(script); }
  // Refused in authentication mode (a state error); a name already added keeps its first handler.
  virtual void addJavaScriptChannel(const QString& name, std::function<void(const QString& body)> onMessage) = 0;
  virtual QCoro::Task<void> resume() = 0;
  virtual QCoro::Task<void> suspend() = 0;
  virtual void dispose() = 0;
  virtual QCoro::Task<bool> mediaAgentReady() = 0;
  virtual std::optional<QString> bridgeToken() const = 0;
};

using AppWebViewControllerFactory = std::function<std::unique_ptr<AppWebViewController>(
    WebViewNavigationCallbacks callbacks, QString initialUrl, AppWebViewOptions options)>;

// True for a URL worth a page: not blank and not about:blank once trimmed.
bool shouldCreateAppWebView(const QString& url);

// Text safe for logs: scheme, host, a port other than the scheme's own and "/"; "about:" pages
// keep their path, addresses without a host keep only their scheme.
QString sanitizeWebViewNavigationUrl(const QString& url);

// Receives every web view breadcrumb ("webview." + event, data); does nothing until start-up sets it.
using WebViewBreadcrumbSink = std::function<void(const QString& message, const QVariantMap& data)>;
void setWebViewBreadcrumbSink(WebViewBreadcrumbSink sink);
// Logs the breadcrumb at info level and hands it to the sink.
void emitWebViewBreadcrumb(const QString& event, const QVariantMap& data);

// Only web addresses with a host go to the desktop's browser; anything else is refused (false).
bool openInDesktopBrowser(const QUrl& url);

}  // namespace app::browser
