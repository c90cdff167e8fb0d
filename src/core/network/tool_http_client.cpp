#include "core/network/tool_http_client.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace app::core {

QByteArray ToolHttpResponse::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

ToolHttpClient::ToolHttpClient() : network_(std::make_unique<QNetworkAccessManager>()) {}

ToolHttpClient::~ToolHttpClient() = default;

std::shared_ptr<ToolHttpClient> ToolHttpClient::shared() {
  static const std::shared_ptr<ToolHttpClient> client = std::make_shared<ToolHttpClient>();
  return client;
}

QNetworkAccessManager& ToolHttpClient::network() { return *network_; }

QCoro::Task<ToolHttpResponse> ToolHttpClient::request(QByteArray method, QUrl url, HttpHeaderList headers,
                                                      std::chrono::milliseconds limit, qint64 maxBody) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  QNetworkReply* const sent = network_->sendCustomRequest(request, method);
  QPointer<QNetworkReply> reply(sent);

  ToolHttpResponse response;
  bool tooLarge = false;
  QByteArray body;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, sent, [&response, sent] {
    response.timedOut = true;
    sent->abort();
  });
  // Read as it arrives, so an oversized answer is refused before it is held whole.
  QObject::connect(sent, &QNetworkReply::readyRead, sent, [&body, &tooLarge, maxBody, sent] {
    body += sent->readAll();
    if (body.size() > maxBody) {
      tooLarge = true;
      sent->abort();
    }
  });
  timer.start(limit);
  if (!reply->isFinished()) co_await qCoro(sent, &QNetworkReply::finished);
  timer.stop();
  if (reply == nullptr) {
    response.error = QStringLiteral("request dropped");
    co_return response;
  }
  if (!tooLarge && reply->isOpen()) body += reply->readAll();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (response.timedOut) {
    response.error = QStringLiteral("timeout");
  } else if (tooLarge || body.size() > maxBody) {
    response.error = QStringLiteral("response too large");
  } else if (!status.isValid()) {
    response.error = reply->errorString();
  } else {
    response.status = status.toInt();
    for (const auto& pair : reply->rawHeaderPairs()) response.headers.append(pair);
    response.body = body;
  }
  reply->deleteLater();
  co_return response;
}

QCoro::Task<void> toolProxyReady() { co_return; }

QString toolProxySummary() { return QStringLiteral("none"); }

}  // namespace app::core
