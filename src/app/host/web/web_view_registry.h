#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QtGlobal>

class QWebEngineView;

namespace app::host::web {

// The browser's web views by the identifier its web view component gave each of them. A view that
// has been destroyed is no longer found.
class WebViewRegistry final {
 public:
  WebViewRegistry();
  ~WebViewRegistry();
  Q_DISABLE_COPY_MOVE(WebViewRegistry)

  void add(qint64 identifier, QWebEngineView* view);
  void remove(qint64 identifier);
  QWebEngineView* find(qint64 identifier) const;

 private:
  QHash<qint64, QPointer<QWebEngineView>> views_;
};

}  // namespace app::host::web
