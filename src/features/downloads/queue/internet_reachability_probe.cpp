/*
 * Answers whether the internet can be reached, either by asking a shared service or by sending
 * HEAD requests itself. The probing class tries its endpoints in order, stops at the first that
 * answers, and keeps the result with its time for reuse.
 */
#include "features/downloads/queue/internet_reachability_probe.h"

#include "core/backend/network_reachability_service.h"
#include "core/network/tool_http_client.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUrl>

namespace app::downloads {

InternetReachabilityProbe::InternetReachabilityProbe(ReachabilityProbeSettings settings,
                                                     std::function<QDateTime()> clock)
    : settings_(std::move(settings)), clock_(std::move(clock)) {}

QCoro::Task<bool> SharedReachability::isInternetReachable() {
  // Without a service the network counts as reachable.
  if (!service_) co_return true;
  co_return co_await service_->isInternetReachable();
}

QCoro::Task<bool> InternetReachabilityProbe::isInternetReachable() {
  const QDateTime asked = clock_ ? clock_() : QDateTime::currentDateTime();
  if (answeredAt_) {
    // With the default of 3 s, an answer 2999 ms old is reused and one 3000 ms old is not.
    const qint64 age = answeredAt_->msecsTo(asked);
    // A clock set back makes the age negative: the old answer is not trusted then.
    if (age >= 0 && age < settings_.reuseAnswerFor.count()) co_return lastAnswer_;
  }
  ++probeCount_;
  bool reachable = false;
  const std::shared_ptr<core::ToolHttpClient> client = core::ToolHttpClient::shared();
  for (const QString& endpoint : std::as_const(settings_.endpoints)) {
    const QUrl url(endpoint);
    if (!url.isValid()) continue;
    const core::ToolHttpResponse response =
        co_await client->request(QByteArrayLiteral("HEAD"), url, {}, settings_.timeout, 0);
    if (response.answered() && response.status > 0) {
      reachable = true;
      break;
    }
  }
  // The time is read again after probing: three endpoints that each time out after 3 s take about
  // 9 s, so an answer dated from the start would already be too old to reuse.
  answeredAt_ = clock_ ? clock_() : QDateTime::currentDateTime();
  lastAnswer_ = reachable;
  co_return reachable;
}

}  // namespace app::downloads
