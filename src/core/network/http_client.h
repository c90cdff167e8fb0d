#pragma once

// A small HTTP client for the resolvers and page fetches that must not share the tool client's
// routing: it owns its connections (or borrows the shared manager, then never closes it), sends one
// exchange at a time per call with a time limit and a body cap, and can be closed, which aborts
// what it still runs. A raw client goes direct until `configureHttpClientProxy` routes it.

#include "core/network/tool_http_client.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkProxy;
class QNetworkRequest;
class QSslCertificate;

namespace app::core {

struct HttpClientRequest {
  QByteArray method = "GET";
  QUrl url;
  HttpHeaderList headers;
  QByteArray body;
  // For the whole exchange, redirects and body included.
  std::chrono::milliseconds limit{30000};
  // A declared or received body above this fails with "response too large".
  qint64 maxBody = qint64(4) << 20;
  // Redirects followed (http and https targets only); 0: the redirect is the answer.
  int maxRedirects = 0;
  // False: the manager's cookie jar is neither read nor written for this exchange.
  bool useCookies = true;
  // How long each hop may take to send its request; none: the client's (kSharedConnectLimit on
  // the shared client, no limit of its own on a raw one).
  std::optional<std::chrono::milliseconds> connectLimit;
};

class HttpClient final {
 public:
  // A raw client with connections of its own, going direct.
  HttpClient();
  // Over a manager someone else owns; closing such a client leaves the manager alone.
  explicit HttpClient(QNetworkAccessManager& borrowed);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The application's shared client: the tool client's manager, following the app's proxy. Its
  // users never close it: close() on it does nothing.
  static std::shared_ptr<HttpClient> shared();

  void setProxy(const QNetworkProxy& proxy);
  // Aborts every exchange in flight; later requests fail at once.
  void close();
  bool isClosed() const { return closed_; }

  // Never throws: a failure is the response's `error` ("timeout", "response too large", "closed",
  // a redirect or network error's text).
  QCoro::Task<ToolHttpResponse> send(HttpClientRequest request);

  // Certificates trusted beside the system's by every client, for loopback servers with a CA of
  // their own in tests. Verification itself is never relaxed.
  static void trustAdditionalCertificates(const QList<QSslCertificate>& certificates);

 private:
  struct InFlight;
  QNetworkAccessManager* network_ = nullptr;
  std::unique_ptr<QNetworkAccessManager> owned_;
  std::shared_ptr<InFlight> inFlight_;
  bool closed_ = false;
  bool shared_ = false;
};

// Adds the certificates trusted through HttpClient::trustAdditionalCertificates to an https
// request of another client on the same footing; nothing when there are none.
void applyAdditionalTrust(QNetworkRequest& request);

// Routes `client` through the http proxy `proxyUrl` (credentials in its user information). Throws
// a FormatException "invalid_proxy_url" for a text that is no valid proxy address and a
// ValidationException "http_client_proxy_scheme_unsupported" for any scheme but http.
void configureHttpClientProxy(HttpClient& client, const QString& proxyUrl);

}  // namespace app::core
