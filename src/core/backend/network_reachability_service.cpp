/*
 * Answers two questions: whether the internet responds, and whether the machine has a link at all.
 * isInternetReachable() tries the kept answer first, then joins the probe in running_ or starts
 * one, and suspends until it is decided. The reply handlers share that probe and report to
 * Probe::finish(), which wakes the waiters through the event loop, so a QCoreApplication must be
 * running. hasLink() sends no request and only asks the monitor. Nothing here is locked, so calls
 * belong on one thread.
 */
#include "core/backend/network_reachability_service.h"

#include "core/backend/network_monitor_service.h"
#include "core/network/http_client.h"
#include "core/network/tool_http_client.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <coroutine>
#include <vector>

namespace app::backend {

// The state of one round of requests. The reply handlers and the waiting coroutines own it
// together, so it outlives the reset of running_. The result has a meaning only once done is set.
struct NetworkReachabilityService::Probe {
  int outstanding = 0;
  bool done = false;
  bool result = false;
  std::vector<std::coroutine_handle<>> waiters;

  void finish(bool answer) {
    // Several endpoints may answer. The first call decides, and later ones change nothing.
    if (done) return;
    done = true;
    result = answer;
    for (const std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
      // Resuming is queued so that no waiter runs inside the network signal handler that called
      // finish().
      QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
  }

  struct Wait {
    std::shared_ptr<Probe> probe;
    // An asker that joins after finish() but before running_ is cleared must not suspend: the list
    // of waiters has already been emptied, so nothing would resume it.
    bool await_ready() const noexcept { return probe->done; }
    void await_suspend(std::coroutine_handle<> handle) { probe->waiters.push_back(handle); }
    bool await_resume() const noexcept { return probe->result; }
  };
};

NetworkReachabilityService::NetworkReachabilityService(Options options) : options_(std::move(options)) {
  if (!options_.endpoints) options_.endpoints = defaultEndpoints();
  if (!options_.clock) options_.clock = [] { return QDateTime::currentDateTime(); };
  if (!options_.monitor) options_.monitor = std::make_shared<NetworkMonitorService>();
}

NetworkReachabilityService::~NetworkReachabilityService() = default;

QList<ReachabilityEndpoint> NetworkReachabilityService::defaultEndpoints() {
  return {
      {QUrl(QStringLiteral("https://dns.google/resolve?name=dns.google&type=A")), {}},
      {QUrl(QStringLiteral("https://cloudflare-dns.com/dns-query?name=cloudflare.com&type=A")),
       {{"accept", "application/dns-json"}}},
      {QUrl(QStringLiteral("http://www.msftconnecttest.com/connecttest.txt")), {}},
      {QUrl(QStringLiteral("http://captive.apple.com/hotspot-detect.html")), {}},
      {QUrl(QStringLiteral("http://1.1.1.1/")), {}},
  };
}

QList<ReachabilityEndpoint> NetworkReachabilityService::endpointsFrom(const preferences::PreferenceStore* preferences) {
  QList<ReachabilityEndpoint> endpoints;
  if (preferences) {
    const QStringList urls =
        preferences->getStringList(QString::fromLatin1(kReachabilityEndpointsKey)).dataOrNull().value_or(QStringList());
    for (const QString& text : urls) {
      const QUrl url(text.trimmed());
      const QString scheme = url.scheme().toLower();
      if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        endpoints.append({url, {}});
    }
  }
  return endpoints.isEmpty() ? defaultEndpoints() : endpoints;
}

QCoro::Task<bool> NetworkReachabilityService::isInternetReachable() {
  const QDateTime now = options_.clock();
  // With the default lifetime, an answer 2999 ms old is reused and one 3000 ms old is not. A
  // negative age, after the clock was set back, also leads to a new probe.
  if (lastAnswer_ && lastAnswer_->first.msecsTo(now) >= 0 &&
      lastAnswer_->first.msecsTo(now) < options_.cacheLifetime.count())
    co_return lastAnswer_->second;
  std::shared_ptr<Probe> probe = running_;
  const bool starter = !probe;
  if (starter) {
    probe = startProbe();
    running_ = probe;
  }
  const bool answer = co_await Probe::Wait{probe};
  // Only the coroutine that started the probe stores the answer, stamped when the probe has ended
  // rather than when it began.
  if (starter) {
    lastAnswer_ = qMakePair(options_.clock(), answer);
    if (running_ == probe) running_.reset();
  }
  co_return answer;
}

std::shared_ptr<NetworkReachabilityService::Probe> NetworkReachabilityService::startProbe() {
  ++probeCount_;
  auto probe = std::make_shared<Probe>();
  // Without endpoints no reply would ever finish the probe and its waiters would hang, so it is
  // decided here, as reachable.
  if (options_.endpoints->isEmpty()) {
    probe->finish(true);
    return probe;
  }
  QNetworkAccessManager& network = options_.network ? *options_.network : core::ToolHttpClient::shared()->network();
  probe->outstanding = static_cast<int>(options_.endpoints->size());
  const qint64 drainLimit = options_.drainLimit;
  for (const ReachabilityEndpoint& endpoint : *options_.endpoints) {
    QNetworkRequest request(endpoint.url);
    // A redirect is an answer in itself: a 302 has a status code and counts like a 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    core::applyAdditionalTrust(request);
    for (const auto& [name, value] : endpoint.headers) request.setRawHeader(name, value);
    QNetworkReply* reply = network.get(request);
    auto answered = std::make_shared<bool>(false);
    auto drained = std::make_shared<qint64>(0);
    // The timer is a child of the reply and goes away with it. On timeout, abort() makes the reply
    // emit finished, so a silent endpoint is still counted down below.
    auto* limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply, [reply] { reply->abort(); });
    limit->start(options_.probeTimeout);
    QPointer<QNetworkReply> guarded(reply);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [probe, answered, limit, guarded] {
      if (!guarded || *answered || !guarded->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
      *answered = true;
      // The time limit covers the wait for the head only; from here on the body is limited by its
      // size.
      limit->stop();
      probe->finish(true);
    });
    // The rest of the body is read away in the background; what happens to it does not matter.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [guarded, drained, drainLimit] {
      if (!guarded) return;
      *drained += guarded->readAll().size();
      if (*drained > drainLimit) guarded->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [probe, answered, reply] {
      // Catches a reply whose status was not seen by the handler above before it finished.
      if (!*answered && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        *answered = true;
        probe->finish(true);
      }
      // Unreachable needs all replies to end without a status. With five endpoints, four failures
      // leave outstanding at 1 and decide nothing; the fifth brings it to 0 and finishes with
      // false.
      if (--probe->outstanding == 0 && !probe->done) probe->finish(false);
      reply->deleteLater();
    });
  }
  return probe;
}

QCoro::Task<bool> NetworkReachabilityService::hasLink() {
  // QNetworkInformation answers from its cached state at once, so the link limit can never pass.
  co_return co_await options_.monitor->isOnline(true);
}

}  // namespace app::backend
