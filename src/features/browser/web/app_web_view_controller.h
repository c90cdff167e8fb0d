#pragma once

#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtCore/QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::browser {

// How a page is driven: the browser's own tabs, or a sign-in page that gets no agent and no channels.
enum class AppWebViewMode { standard, authentication };

// Which in-page media agent the page gets; the agent itself comes later, the token rule needs the switch.
struct BrowserMediaAgentPolicy {
  bool enabled = true;
  QStringList disabledAdapters;
  bool operator==(const BrowserMediaAgentPolicy&) const = default;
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

struct AppWebViewOptions {
  BrowserMediaAgentPolicy mediaAgentPolicy;
  std::optional<QString> mediaSelectionHint;
  AppWebViewMode mode = AppWebViewMode::standard;
  QStringList subframeScripts;
  std::optional<QString> userAgent;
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

}  // namespace app::browser
