#pragma once

// The process-wide HTTP client of tool downloads and release probes: one QNetworkAccessManager on
// the main thread, automatic redirects off (callers resolve them), at most 8 connections per
// host, the proxy of each request chosen by the tool proxy (the application proxy, the proxy
// environment variables, the system proxy). Its users never close it.

#include "core/network/app_proxy_sink.h"
#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace app::core {

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct ToolHttpResponse {
  int status = 0;  // 0 when no answer arrived
  QByteArray reason;  // the status line's reason phrase
  HttpHeaderList headers;
  QByteArray body;
  // Empty when an answer arrived; else the failure ("timeout", "response too large", the
  // network error's text).
  QString error;
  bool timedOut = false;

  bool answered() const { return error.isEmpty(); }
  // First value of the header `name` (case-insensitive); empty when absent.
  QByteArray header(const QByteArray& name) const;
};

// The body of one reply as it arrives, under a cap.
struct CappedReplyBody {
  QByteArray body;
  bool timedOut = false;
  bool tooLarge = false;
  // The request was still not sent (connection and TLS set-up) when its connect limit ran out.
  bool connectTimedOut = false;
};
// Appends what `reply` delivers to `into`; past `maxBody` bytes the body is dropped, `tooLarge`
// set and the reply aborted.
void collectCappedReplyBody(QNetworkReply* reply, const std::shared_ptr<CappedReplyBody>& into, qint64 maxBody);
// Aborts `reply` with `connectTimedOut` and `timedOut` set when its request has not gone out
// within `limit`; the first bytes sent or received end the watch.
void limitReplyConnect(QNetworkReply* reply, const std::shared_ptr<CappedReplyBody>& into, std::chrono::milliseconds limit);

// How long the shared clients give a connection (and its TLS set-up) before the request is sent.
inline constexpr std::chrono::milliseconds kSharedConnectLimit{15000};

class ToolHttpClient final {
 public:
  ToolHttpClient();
  ~ToolHttpClient();
  ToolHttpClient(const ToolHttpClient&) = delete;
  ToolHttpClient& operator=(const ToolHttpClient&) = delete;

  // Created on first use; lives until the application ends.
  static std::shared_ptr<ToolHttpClient> shared();

  // For streamed transfers that manage their own replies.
  QNetworkAccessManager& network();

  // One exchange without following redirects, limited to `limit` as a whole; a body larger than
  // `maxBody` bytes fails with "response too large".
  QCoro::Task<ToolHttpResponse> request(QByteArray method, QUrl url, HttpHeaderList headers,
                                        std::chrono::milliseconds limit, qint64 maxBody = qint64(4) << 20);

 private:
  std::unique_ptr<QNetworkAccessManager> network_;
};

// Completes once the proxy settings have been read and the candidate proxies probed (at most a
// few seconds; never fails). Concurrent callers share one probe.
QCoro::Task<void> toolProxyReady();
// The proxies in effect for the tools, joined with "+" ("app", "env", "system", each possibly
// followed by " (unreachable)"), or "none".
QString toolProxySummary();
// Sends every later request of the shared client through `proxyUrl` (loopback excepted); none or
// an invalid address: back to the environment's and the system's proxies.
void useToolAppProxy(const std::optional<QString>& proxyUrl);

// Where the settings apply the user's proxy: the shared client.
class SharedClientProxySink final : public core::AppProxySink {
 public:
  void useAppProxy(const std::optional<QString>& proxyUrl) override { useToolAppProxy(proxyUrl); }
};

}  // namespace app::core
