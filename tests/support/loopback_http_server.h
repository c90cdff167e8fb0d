#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace app::testing {

struct HttpHeader {
  QByteArray name;
  QByteArray value;

  bool operator==(const HttpHeader&) const = default;
};

// One request as the server received it.
struct RecordedRequest {
  QByteArray method;
  QString path;       // percent-decoded, without the query
  QByteArray target;  // as sent on the request line: path and query
  QList<HttpHeader> headers;
  QByteArray body;
  std::chrono::steady_clock::time_point receivedAt;  // when its head and body had arrived

  // First value of the header `name` (case-insensitive); empty when absent.
  QByteArray header(QByteArrayView name) const;
  bool hasHeader(QByteArrayView name) const;

  bool operator==(const RecordedRequest&) const = default;
};

struct HttpRedirect {
  QString location;  // a path of this server ("/other") or a full URL
  int status = 302;

  bool operator==(const HttpRedirect&) const = default;
};

// Sends the status line, the headers and `bytesBeforeStall` bytes of the body (which must be
// longer), then holds the connection until the server stops or `timeout` passes, and drops it.
struct HttpStall {
  qint64 bytesBeforeStall = 0;
  std::chrono::milliseconds timeout{30000};

  bool operator==(const HttpStall&) const = default;
};

// What the server answers for one path. The default serves the path's body (an in-memory body or
// the file under the root folder) with single-range support, or 404 when there is none.
struct HttpBehavior {
  std::optional<QByteArray> body;
  QByteArray contentType;  // empty: guessed from the path's suffix
  // Answer with this status instead; the body, if any, is sent whole and Range is ignored.
  std::optional<int> status;
  std::optional<HttpRedirect> redirect;  // wins over body and status
  std::chrono::milliseconds delay{0};    // before anything is sent
  std::optional<HttpStall> stall;
  // A slow line: the body goes in pieces of `throttleBytes` with `throttlePause` after each.
  std::optional<qint64> throttleBytes;
  std::chrono::milliseconds throttlePause{0};
  QByteArray contentDisposition;
  QList<QByteArray> setCookies;  // one Set-Cookie header each
  QList<HttpHeader> headers;     // further response headers (not Content-Type/Length)
  // 403 (no body) unless the request carries each of these headers with exactly this value (names
  // case-insensitive): this path alone wants the browser's context.
  QList<HttpHeader> requiredHeaders;
  // Sent without a Content-Length, in chunks (Transfer-Encoding: chunked).
  bool chunked = false;

  bool operator==(const HttpBehavior&) const = default;
};

// The PEM files of an https server's certificate (with its chain) and key.
struct LoopbackTls {
  QString certificateFile;
  QString keyFile;
};

// An HTTP/1.1 server on 127.0.0.1 with a port chosen by the system, answering on threads of its
// own from construction until stop() or destruction. All members may be called from the test
// thread while requests are being served.
//
// Requests that the HTTP library rejects before they reach us (an unparsable Range header is
// answered 416 there) do not appear in the request log.
class LoopbackHttpServer final {
 public:
  // `rootFolder`, when given, is served for paths without an in-memory body.
  explicit LoopbackHttpServer(const QString& rootFolder = {});
  // An https server with this certificate.
  explicit LoopbackHttpServer(const LoopbackTls& tls, const QString& rootFolder = {});
  ~LoopbackHttpServer();
  Q_DISABLE_COPY_MOVE(LoopbackHttpServer)

  bool isRunning() const;
  int port() const { return port_; }
  QString baseUrl() const;                 // "http://127.0.0.1:<port>" ("https://" with TLS)
  QString url(const QString& path) const;  // baseUrl() + path

  void setRootFolder(const QString& folder);
  // Every path answers 403 (no body) unless the request carries each of these headers with exactly
  // this value (names case-insensitive): an origin that wants the browser's context. Refused
  // requests are still logged. An empty list lifts the guard.
  void setRequiredHeaders(const QList<HttpHeader>& headers);

  // Asked first for every request, on a server thread; its answer, when it gives one, wins over the
  // behaviours below. For servers whose answers depend on what the request carries.
  using Responder = std::function<std::optional<HttpBehavior>(const RecordedRequest& request)>;
  void setResponder(Responder responder);

  // The behaviour for `path` (exact match, without query) from now on.
  void setBehavior(const QString& path, const HttpBehavior& behavior);
  // Answers the next request for `path` once with `behavior`; queued one-shots are used in order
  // before the lasting behaviour.
  void queueBehavior(const QString& path, const HttpBehavior& behavior);
  // Shorthands that change one aspect of the lasting behaviour of `path`.
  void addBody(const QString& path, const QByteArray& body, const QByteArray& contentType = {});
  void setStatus(const QString& path, int status);
  void setDelay(const QString& path, std::chrono::milliseconds delay);
  void setStall(const QString& path, qint64 bytesBeforeStall,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void setRedirect(const QString& path, const QString& location, int status = 302);
  void addSetCookie(const QString& path, const QByteArray& setCookie);
  void addHeader(const QString& path, const QByteArray& name, const QByteArray& value);

  QList<RecordedRequest> requests() const;
  QList<RecordedRequest> requestsFor(const QString& path) const;
  int requestCount(const QString& path) const;
  // Cookie header values of the requests for `path` that carried one, in arrival order.
  QList<QByteArray> receivedCookies(const QString& path) const;
  void clearRequests();

  // Closes the port and every open connection, wakes delayed and stalled answers and waits for
  // the server threads. Safe to call twice.
  void stop();

 private:
  struct Body;

  void start();
  void handle(const httplib::Request& request, httplib::Response& response);
  HttpBehavior takeBehavior(const QString& path);
  std::optional<Body> resolveBody(const QString& path, const HttpBehavior& behavior) const;
  void sendBody(const httplib::Request& request, httplib::Response& response, const Body& body,
                const HttpBehavior& behavior, bool honourRange);
  // Waits up to `duration`; answers false when the server is stopping.
  bool waitUnlessStopping(std::chrono::milliseconds duration);
  void modifyBehavior(const QString& path, const std::function<void(HttpBehavior&)>& change);

  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  bool tls_ = false;
  std::thread thread_;
  std::future<void> finished_;

  std::mutex stopMutex_;  // serialises stop()
  mutable std::mutex mutex_;
  std::condition_variable stopCondition_;
  bool stopping_ = false;
  bool stopped_ = false;
  QString rootFolder_;
  QList<HttpHeader> requiredHeaders_;
  Responder responder_;
  QHash<QString, HttpBehavior> behaviors_;
  QHash<QString, std::deque<HttpBehavior>> oneShots_;
  QList<RecordedRequest> requests_;
};

}  // namespace app::testing
