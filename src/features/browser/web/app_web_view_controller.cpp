/*
 * Holds the parts of the web view layer that need no engine: URL checks and redaction,
 * breadcrumbs, and the hand-over of links to the desktop. Breadcrumbs go to the log first and then
 * to one process-wide sink. Their data is written as given, so callers must shorten URLs with the
 * sanitizer beforehand.
 */
#include "features/browser/web/app_web_view_controller.h"

#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>
#include <QtGui/QDesktopServices>

namespace app::browser {

QCoro::Task<QVariant> AppWebViewController::runIsolatedJavaScript(QString script) {
  co_return co_await runJavaScriptReturningResult(std::move(script));
}

namespace {

WebViewBreadcrumbSink& breadcrumbSink() {
  // Built on first use, so it exists however early a caller sets or reads it; until set, it is
  // empty and tests false.
  static WebViewBreadcrumbSink sink;
  return sink;
}

int webDefaultPort(const QString& scheme) {
  if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) return 80;
  if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) return 443;
  if (scheme == QLatin1String("ftp")) return 21;
  return -1;
}

// A map iterates by key, so the text is sorted by key, not by insertion: url=x and code=3 give
// "{code: 3, url: x}".
QString dataText(const QVariantMap& data) {
  if (data.isEmpty()) return {};
  QStringList entries;
  for (auto it = data.cbegin(); it != data.cend(); ++it) entries.append(it.key() + QLatin1String(": ") + it.value().toString());
  return QLatin1Char('{') + entries.join(QLatin1String(", ")) + QLatin1Char('}');
}

}  // namespace

bool shouldCreateAppWebView(const QString& url) {
  const QString trimmed = url.trimmed();
  return !trimmed.isEmpty() && trimmed != QStringLiteral("about:blank");
}

QString sanitizeWebViewNavigationUrl(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return QStringLiteral("<invalid-url>");
  const QString scheme = parsed.scheme().toLower();
  if (scheme == QLatin1String("about")) return QStringLiteral("about:") + parsed.path();
  if (parsed.host().isEmpty()) return scheme + QStringLiteral(":<redacted>");
  // Starting from an empty URL means user info, path, query and fragment are dropped unless copied
  // here.
  QUrl kept;
  kept.setScheme(scheme);
  kept.setHost(parsed.host());
  // Port 443 is dropped for https but kept for http, whose default is 80.
  if (parsed.port() != -1 && parsed.port() != webDefaultPort(scheme)) kept.setPort(parsed.port());
  kept.setPath(QStringLiteral("/"));
  return kept.toString(QUrl::FullyEncoded);
}

void setWebViewBreadcrumbSink(WebViewBreadcrumbSink sink) { breadcrumbSink() = std::move(sink); }

void emitWebViewBreadcrumb(const QString& event, const QVariantMap& data) {
  const QString message = QStringLiteral("webview.") + event;
  core::appLogger.info(message + QLatin1Char(' ') + dataText(data));
  if (const WebViewBreadcrumbSink& sink = breadcrumbSink()) sink(message, data);
}

bool openInDesktopBrowser(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // Other schemes could start whatever program the desktop has registered for them.
  if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
    core::appLogger.warning(QStringLiteral("[Browser] Refused to hand a non-web address to the desktop"));
    return false;
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace app::browser
