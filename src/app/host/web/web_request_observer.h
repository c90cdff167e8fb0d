#pragma once

// The request observer of one page: the documents its frames load and the media-like requests
// they make, in a bounded ring. It changes no request, except for a sign-in page's own user
// agent, which the engine can only set per profile otherwise.

#include "features/browser/web/browser_engine.h"

#include <QtCore/QByteArray>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>

#include <deque>
#include <functional>

namespace app::host::web {

class WebRequestObserver final : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT

 public:
  static constexpr std::size_t kCapacity = 256;

  explicit WebRequestObserver(QByteArray userAgent = {}, QObject* parent = nullptr);
  ~WebRequestObserver() override;
  Q_DISABLE_COPY_MOVE(WebRequestObserver)

  // Runs on the UI thread (the engine's default since Qt 6).
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  QList<browser::WebPageRequest> recent() const { return {ring_.cbegin(), ring_.cend()}; }
  // Told of each media-like request (not documents) from the event loop, after the engine let it go.
  void setMediaListener(std::function<void(const browser::WebViewMediaRequest&)> listener) {
    mediaListener_ = std::move(listener);
  }

  // Media by its type, or by a path ending that names a media file, playlist or manifest.
  static bool isMediaLike(const QUrl& url, int resourceType);

 private:
  QByteArray userAgent_;
  std::deque<browser::WebPageRequest> ring_;
  std::function<void(const browser::WebViewMediaRequest&)> mediaListener_;
};

}  // namespace app::host::web
