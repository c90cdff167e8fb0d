#include "app/host/web/web_view_registry.h"

#include <QtWebEngineWidgets/QWebEngineView>

namespace app::host::web {

WebViewRegistry::WebViewRegistry() = default;
WebViewRegistry::~WebViewRegistry() = default;

void WebViewRegistry::add(qint64 identifier, QWebEngineView* view) { views_.insert(identifier, view); }

void WebViewRegistry::remove(qint64 identifier) { views_.remove(identifier); }

QWebEngineView* WebViewRegistry::find(qint64 identifier) const { return views_.value(identifier).data(); }

}  // namespace app::host::web
