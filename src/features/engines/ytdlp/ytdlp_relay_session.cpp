#include "features/engines/ytdlp/ytdlp_relay_session.h"

#include "features/engines/public/relay/adaptive_request_relay.h"
#include "features/engines/public/relay/relay_error.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QUrl>

#include <algorithm>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace app::engines {

namespace {

constexpr QLatin1String kCookieFileReadFailed{"adaptive_relay_cookie_jar_invalid"};

bool relayGiven(const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); }

// What a relayed attempt hands over, whichever kind of request it comes from.
struct YtDlpRelayInputs {
  QString& url;
  std::optional<QString>& cookiesFile;
  std::optional<QString>& cookiesFromBrowser;
  std::optional<QString>* cookieText;
  std::optional<QString>& proxyUrl;
  const YtDlpHeaderScopes& scopes;
  engines::relay::AdaptiveOneShotRequest* oneShot;
  // Whether the request carries an info JSON in place of its URL: the caller rewrites both.
  bool resolvedInfo;
};

std::vector<std::pair<std::string, engines::relay::RelayHeaders>> relayScopes(const YtDlpHeaderScopes& scopes) {
  std::vector<std::pair<std::string, engines::relay::RelayHeaders>> out;
  for (auto it = scopes.cbegin(); it != scopes.cend(); ++it) {
    engines::relay::RelayHeaders headers;
    for (const auto& [name, value] : it.value()) headers.emplace_back(name.toStdString(), value.toStdString());
    out.emplace_back(it.key().toStdString(), std::move(headers));
  }
  return out;
}

// The one-shot request alone still needs a scope: its URL's origin, without headers.
QString relayScopeOrigin(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  const QString scheme = parsed.scheme().toLower();
  QString origin = scheme + QStringLiteral("://") + parsed.host().toLower();
  const int port = parsed.port();
  const bool defaultPort = (scheme == QLatin1String("http") && port == 80) || (scheme == QLatin1String("https") && port == 443);
  if (port >= 0 && !defaultPort) origin += QLatin1Char(':') + QString::number(port);
  return origin;
}

YtDlpRelaySession::Started startRelay(YtDlpRelayInputs in) {
  YtDlpRelaySession::Started started;
  std::optional<std::string> jar;
  if (in.cookieText && relayGiven(*in.cookieText)) {
    jar = (*in.cookieText)->toStdString();
  } else if (relayGiven(in.cookiesFile)) {
    QFile file(*in.cookiesFile);
    if (!file.open(QIODevice::ReadOnly)) {
      started.failure = relayFailure(kCookieFileReadFailed);
      return started;
    }
    jar = file.readAll().toStdString();
  }
  YtDlpHeaderScopes scopes = in.scopes;
  if (scopes.isEmpty() && in.oneShot) scopes.insert(relayScopeOrigin(in.oneShot->url()), {});
  const std::optional<std::string> proxy =
      relayGiven(in.proxyUrl) ? std::optional<std::string>(in.proxyUrl->trimmed().toStdString()) : std::nullopt;
  // The relay keeps its own parsed copy; this one goes at once.
  const auto wipeJar = [&jar] {
    if (jar) std::fill(jar->begin(), jar->end(), '\0');
  };
  try {
    std::shared_ptr<engines::relay::AdaptiveRequestRelay> running =
        engines::relay::AdaptiveRequestRelay::start(jar, relayScopes(scopes), proxy, in.oneShot);
    wipeJar();
    if (in.oneShot) {
      in.url = QString::fromStdString(running->localize(in.oneShot->url(), in.oneShot->manifestHint()));
    } else if (!in.resolvedInfo) {
      in.url = QString::fromStdString(running->localize(in.url.trimmed().toStdString()));
    }
    started.session = std::make_unique<YtDlpRelaySession>(std::move(running));
  } catch (const engines::relay::RelayError& error) {
    wipeJar();
    started.failure = relayFailure(QString::fromStdString(error.code()));
    return started;
  } catch (const std::exception& error) {
    wipeJar();
    started.failure = YtDlpException{YtDlpErrorType::unknown,
                                     QStringLiteral("The loopback relay could not start: %1").arg(QString::fromUtf8(error.what())),
                                     {}};
    return started;
  }
  // yt-dlp talks to the relay only: no cookies of its own, and no proxy between it and loopback.
  if (in.cookieText) in.cookieText->reset();
  in.cookiesFile.reset();
  in.cookiesFromBrowser.reset();
  in.proxyUrl.reset();
  return started;
}

}  // namespace

YtDlpException relayFailure(const QString& code) {
  // A one-shot request can only be repeated from the page that made it.
  const bool oneShotGone = code == QLatin1String("adaptive_post_request_consumed") ||
                           code == QLatin1String("adaptive_post_request_missing");
  YtDlpException failure{oneShotGone ? YtDlpErrorType::browserContextRequired : YtDlpErrorType::unknown, code, {}};
  failure.details.insert(QString::fromLatin1(kYtDlpDetailRelayCode), code);
  return failure;
}

bool YtDlpRelaySession::wanted(const YtDlpDownloadRequest& request) {
  return !request.requestHeaderScopes.isEmpty() || request.oneShotRequest != nullptr || request.adaptiveOneShotRequest;
}

bool YtDlpRelaySession::wanted(const YtDlpAnalysisRequest& request) { return !request.requestHeaderScopes.isEmpty(); }

QCoro::Task<YtDlpRelaySession::Started> YtDlpRelaySession::start(YtDlpDownloadRequest& request) {
  if (request.adaptiveOneShotRequest && !request.oneShotRequest) {
    Started missing;
    missing.failure = relayFailure(QStringLiteral("adaptive_post_request_missing"));
    co_return missing;
  }
  const bool resolvedInfo = !request.oneShotRequest && relayGiven(request.resolvedMediaInfoJson);
  Started started = startRelay({request.url, request.cookiesFile, request.cookiesFromBrowser, &request.cookiesNetscapeContent,
                               request.proxyUrl, request.requestHeaderScopes, request.oneShotRequest.get(), resolvedInfo});
  if (started.session && resolvedInfo) {
    // The rewrite fails with the relay's code, or gives the document and the link made local.
    struct Rewritten {
      std::string json;
      std::string url;
      std::optional<QString> failure;
    };
    QFuture<Rewritten> rewriting = QtConcurrent::run(
        [relay = started.session->relay_, json = *request.resolvedMediaInfoJson, url = request.url.trimmed()]() {
          Rewritten out;
          try {
            out.json = relay->rewriteResolvedMediaInfoJson(json.toStdString());
            out.url = relay->localize(url.toStdString());
          } catch (const engines::relay::RelayError& error) {
            out.failure = QString::fromStdString(error.code());
          } catch (const std::exception& error) {
            out.failure = QString::fromUtf8(error.what());
          }
          return out;
        });
    Rewritten rewritten = co_await rewriting;
    if (rewritten.failure) {
      started.session->close();
      started.session.reset();
      started.failure = relayFailure(*rewritten.failure);
      co_return started;
    }
    request.resolvedMediaInfoJson = QString::fromStdString(rewritten.json);
    request.url = QString::fromStdString(rewritten.url);
  }
  // The one-shot manifest is a manifest whatever it names: a lost fragment must fail the run.
  if (started.session) request.abortOnUnavailableFragments = true;
  co_return started;
}

YtDlpRelaySession::Started YtDlpRelaySession::start(YtDlpAnalysisRequest& request) {
  return startRelay({request.url, request.cookiesFile, request.cookiesFromBrowser, nullptr, request.proxyUrl,
                    request.requestHeaderScopes, nullptr, false});
}

YtDlpRelaySession::YtDlpRelaySession(std::shared_ptr<engines::relay::AdaptiveRequestRelay> relay)
    : relay_(std::move(relay)) {}

YtDlpRelaySession::~YtDlpRelaySession() { close(); }

void YtDlpRelaySession::close() {
  if (relay_) relay_->close();
}

}  // namespace app::engines
