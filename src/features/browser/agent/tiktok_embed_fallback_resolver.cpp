/*
 * Turns a TikTok video post URL into a one-item gallery result by fetching the post's embed page
 * and picking a CDN video address out of its text. resolvePost gets the post id from videoPostId,
 * sends one request and gives the body to extractPlayUrl, which vets hosts with
 * isPortableMediaUrl. Callers that ask for the same trimmed URL while a fetch is running share one
 * EmbedFlight through the map in State. The fetch itself is a detached task that reports its
 * outcome through that flight.
 */
#include "features/browser/agent/tiktok_embed_fallback_resolver.h"

#include "core/database/async_gate.h"
#include "core/links/uri.h"
#include "core/network/http_client.h"
#include "core/utils/detached_task.h"
#include "features/browser/agent/platform_catalog_rules.h"
#include "features/engines/public/gallery/gallery_dl_events.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

namespace app::browser {
namespace {

using Info = engines::GalleryDlInfo;

core::Result<Info> fallbackFailure(const QString& message) {
  return core::Result<Info>::failure(TikTokEmbedFallbackException(message));
}

}  // namespace

TikTokEmbedFallbackException::TikTokEmbedFallbackException(QString message) : message_(std::move(message)) {
  setWhat(toString());
}
QString TikTokEmbedFallbackException::typeName() const { return QStringLiteral("TikTokEmbedFallbackException"); }
QString TikTokEmbedFallbackException::toString() const { return QStringLiteral("TikTokEmbedFallbackException: ") + message_; }
// Equality needs the same type and message. hash uses the message alone, so equal exceptions hash
// alike.
bool TikTokEmbedFallbackException::equals(const core::Exception& other) const {
  const auto* same = dynamic_cast<const TikTokEmbedFallbackException*>(&other);
  return same && same->message_ == message_;
}
std::size_t TikTokEmbedFallbackException::hash() const { return qHash(message_); }
core::ExceptionPtr TikTokEmbedFallbackException::clone() const {
  return std::make_shared<TikTokEmbedFallbackException>(*this);
}

// One running fetch and its waiters. result is set before done opens, so whoever gets past the
// latch may dereference it unchecked.
struct EmbedFlight {
  database::detail::OnceLatch done;
  std::optional<core::Result<Info>> result;
};

// Shared between the resolver and running resolvePost calls, while the detached fetch holds it
// weakly. inFlight is keyed by the trimmed URL, so the same post with and without a trailing slash
// counts as two flights.
struct TikTokEmbedFallbackResolver::State {
  AgentHttpSend send;
  QHash<QString, std::shared_ptr<EmbedFlight>> inFlight;
};

// Sent with the embed request and also stored in the resulting item's headers, so a change here
// affects both.
const char* TikTokEmbedFallbackResolver::userAgent() {
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/136.0.0.0 Safari/537.36";
}

TikTokEmbedFallbackResolver::TikTokEmbedFallbackResolver(AgentHttpSend send) : state_(std::make_shared<State>()) {
  state_->send = send ? std::move(send) : AgentHttpSend([](core::HttpClientRequest request) {
    return core::HttpClient::shared()->send(std::move(request));
  });
}

TikTokEmbedFallbackResolver::~TikTokEmbedFallbackResolver() = default;

// Only the path is matched, so a query string does not matter. "/@name/video/1234567/" gives
// "1234567", while "/@name/video/1234" has fewer than five digits and gives nothing.
std::optional<QString> TikTokEmbedFallbackResolver::videoPostId(const QString& url) {
  static const QRegularExpression post(QStringLiteral("^/@[^/]+/video/(\\d{5,32})/?$"), QRegularExpression::CaseInsensitiveOption);
  const std::optional<core::Uri> uri = core::Uri::parse(url);
  if (!uri || uri->scheme() != u"https" || !uri->userInfo().isEmpty() || !platform_catalog::isTikTokHost(uri->host())) {
    return std::nullopt;
  }
  const QRegularExpressionMatch match = post.match(uri->path());
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

// Narrower than isPortableTikTokDownloadHost: just two of the CDN families pass.
bool TikTokEmbedFallbackResolver::isPortableMediaUrl(const QString& url) {
  const std::optional<core::Uri> uri = core::Uri::parse(url);
  if (!uri || uri->scheme() != u"https" || !uri->userInfo().isEmpty()) return false;
  return platform_catalog::inFamily(uri->host(), platform_catalog::kTikTokCdnDomain) ||
         platform_catalog::inFamily(uri->host(), platform_catalog::kTikTokCdnUsDomain);
}

// Returns the first address in page order that passes every test below. A run ends at a quote,
// whitespace or angle bracket.
std::optional<QString> TikTokEmbedFallbackResolver::extractPlayUrl(const QString& pageText) {
  static const QRegularExpression run(QStringLiteral("https://[^\"'\\s<>]+"));
  const QString cdnName = QStringLiteral("tiktokcdn");
  QRegularExpressionMatchIterator found = run.globalMatch(pageText);
  while (found.hasNext()) {
    const QString candidate = found.next().captured(0);
    // A cheap filter before parsing. The name may sit anywhere in the candidate, even in its
    // query, so the host is still checked below.
    if (!candidate.contains(cdnName, Qt::CaseInsensitive)) continue;
    QString text = candidate;
    // Undone before parsing, or the parameter after each escaped ampersand would get a name
    // starting with "amp;".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    const std::optional<core::Uri> uri = core::Uri::parse(text);
    if (!uri) continue;
    const QString printed = uri->toString();
    if (!isPortableMediaUrl(printed)) continue;
    const QString lower = printed.toLower();
    // The CDN host alone does not show that the address is a video. "mime_type=video_mp4" passes
    // too, being a substring match, and the returned address keeps its original case.
    if (!lower.contains(QLatin1String("/video/tos/")) && !lower.contains(QLatin1String("mime_type=video"))) continue;
    return printed;
  }
  return std::nullopt;
}

QCoro::Task<core::Result<Info>> TikTokEmbedFallbackResolver::resolvePost(QString url) {
  const QString trimmed = url.trimmed();
  std::shared_ptr<State> state = state_;
  std::shared_ptr<EmbedFlight> flight = state->inFlight.value(trimmed);
  if (!flight) {
    flight = std::make_shared<EmbedFlight>();
    state->inFlight.insert(trimmed, flight);
    // Captures nothing and takes all it needs as parameters: those are copied into the coroutine
    // frame, whereas captures would die with the lambda object at the end of this block.
    auto run = [](std::weak_ptr<State> weak, AgentHttpSend send, QString postUrl, std::shared_ptr<EmbedFlight> flight) -> QCoro::Task<void> {
      // This failure stands when videoPostId rejects the URL, in which case no request is sent.
      core::Result<Info> result = fallbackFailure(QStringLiteral("TikTok embed fallback only supports video posts"));
      if (const std::optional<QString> id = videoPostId(postUrl)) {
        core::HttpClientRequest request;
        request.url = QUrl(QStringLiteral("https://www.") + QLatin1String(platform_catalog::kTikTokDomain) +
                           QStringLiteral("/embed/v2/") + *id);
        request.headers.append({QByteArrayLiteral("User-Agent"), QByteArray(userAgent())});
        request.limit = kTimeLimit;
        request.maxBody = kMaxBodyBytes;
        const core::ToolHttpResponse response = co_await send(request);
        if (response.timedOut) {
          result = fallbackFailure(QStringLiteral("TikTok embed request timed out"));
        } else if (response.error == QLatin1String("response too large")) {
          result = fallbackFailure(QStringLiteral("TikTok embed response was too large"));
        } else if (!response.answered()) {
          result = fallbackFailure(QStringLiteral("TikTok embed request failed: NetworkException"));
        } else if (response.status != 200) {
          result = fallbackFailure(QStringLiteral("TikTok embed returned HTTP %1").arg(response.status));
        } else if (response.body.size() > kMaxBodyBytes) {
          // Checked here as well because an injected send may not enforce maxBody. A body of
          // exactly 1048576 bytes still passes.
          result = fallbackFailure(QStringLiteral("TikTok embed response was too large"));
        } else if (const std::optional<QString> play = extractPlayUrl(QString::fromUtf8(response.body))) {
          Info info;
          info.url = postUrl;
          info.category = QStringLiteral("tiktok");
          engines::GalleryDlItem item;
          item.index = 1;
          item.url = *play;
          item.filename = *id + QStringLiteral("_embed.mp4");
          item.extension = QStringLiteral("mp4");
          item.label = QStringLiteral("Standard video");
          item.httpHeaders.insert(QStringLiteral("User-Agent"), QString::fromLatin1(userAgent()));
          info.items << item;
          result = core::Result<Info>::success(std::move(info));
        } else {
          result = fallbackFailure(QStringLiteral("TikTok embed returned no portable video URL"));
        }
      }
      // The resolver may be gone by now, hence the weak lock. The entry is removed before the
      // latch opens, so a call made after completion starts a new request.
      if (const std::shared_ptr<State> alive = weak.lock()) {
        if (alive->inFlight.value(postUrl) == flight) alive->inFlight.remove(postUrl);
      }
      flight->result = std::move(result);
      flight->done.open();
    };
    core::runDetached(run(state, state->send, trimmed, flight), QStringLiteral("[TikTok]"));
  }
  // Copied, not moved, since other waiters read the same result.
  co_await flight->done.wait();
  core::Result<Info> shared = *flight->result;
  co_return shared;
}

}  // namespace app::browser
