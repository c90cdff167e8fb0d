/*
 * Estimates the size of remote media without downloading it. A probe first turns the download's
 * headers and cookies into one shared, read-only context, then sends every request through a
 * single redirect-following helper that builds headers per address. A direct file is answered by
 * its length header alone. A playlist needs one or two further fetches, whose parsed bandwidth and
 * duration are multiplied into bytes. One clock, started by the probe and copied into each
 * exchange, makes the time limit cover the whole chain, and an unusable step ends it with no
 * value.
 */
#include "features/downloads/data/services/remote_media_size.h"

#include "core/network/tool_http_client.h"
#include "features/engines/public/relay/relay_error.h"
#include "features/engines/public/relay/relay_request_context.h"
#include "features/engines/public/relay/relay_url.h"

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace app::downloads {
namespace {

constexpr int kMaxRedirects = 5;
constexpr qint64 kMaxPlaylistBytes = 2 << 20;
// Both limits are shifts by 20 bits, so 2 MiB for a playlist and 8 MiB for a cookie file.
constexpr qint64 kMaxCookieFileBytes = 8 << 20;
// Beyond any real medium: a larger figure is a bad header, not a size.
constexpr qint64 kLargestPlausibleBytes = qint64(1) << 44;

// Parameters and case are dropped before comparing: "Application/X-mpegURL; charset=utf-8" becomes
// "application/x-mpegurl".
bool isPlaylistType(const QByteArray& contentType) {
  const QByteArray type = contentType.split(';').first().trimmed().toLower();
  return type == "application/vnd.apple.mpegurl" || type == "application/x-mpegurl" || type == "audio/mpegurl" ||
         type == "audio/x-mpegurl";
}

bool isMediaType(const QByteArray& contentType) {
  const QByteArray type = contentType.split(';').first().trimmed().toLower();
  return type.startsWith("video/") || type.startsWith("audio/") || type == "application/octet-stream" ||
         type == "binary/octet-stream" || type == "application/mp4";
}

// Looks at the path alone, so a query string after ".m3u8" does not hide the suffix.
bool looksLikePlaylistPath(const QUrl& url) { return url.path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive); }

// The download's context, checked and parsed as the relay takes it.
struct Outbound {
  engines::relay::HeaderScopes scopes;
  std::vector<engines::relay::RelayCookie> cookies;
  core::HttpHeaderList plain;
};

// Nothing when the relay would refuse the context: the download then fails on its own.
std::shared_ptr<const Outbound> outboundFor(const RemoteMediaSize::RequestContext& context) {
  auto out = std::make_shared<Outbound>();
  std::optional<std::string> jar;
  // Blank text counts as no jar, and the file is then tried. With neither, the jar stays unset and
  // the request goes on without cookies.
  if (context.cookieJar && !context.cookieJar->trimmed().isEmpty()) {
    jar = context.cookieJar->toStdString();
  } else if (context.cookiesFile && !context.cookiesFile->trimmed().isEmpty()) {
    QFile file(*context.cookiesFile);
    // A jar the download cannot read either: it fails on its own.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCookieFileBytes) return nullptr;
    jar = file.readAll().toStdString();
  }
  try {
    std::vector<std::pair<std::string, engines::relay::RelayHeaders>> scopes;
    for (auto it = context.headerScopes.cbegin(); it != context.headerScopes.cend(); ++it) {
      engines::relay::RelayHeaders headers;
      for (const auto& [name, value] : it.value()) headers.emplace_back(name.toStdString(), value.toStdString());
      scopes.emplace_back(it.key().toStdString(), std::move(headers));
    }
    // No scope: no relay either, and the tool sends the plain headers itself.
    if (!scopes.empty()) out->scopes = engines::relay::validateHeaderScopes(scopes);
    out->cookies = engines::relay::parseRelayCookies(jar);
  } catch (const engines::relay::RelayError&) {
    // Resetting instead of returning here lets the cookie text below be overwritten on this path
    // as well.
    out.reset();
  }
  if (jar) std::fill(jar->begin(), jar->end(), '\0');
  if (!out) return nullptr;
  // Plain headers are a fallback for a context without scopes; with scopes they are left out
  // entirely. A "Cookie" header is dropped because cookies come from the jar.
  if (out->scopes.empty()) {
    for (const auto& [name, value] : context.headers) {
      const QByteArray lower = name.trimmed().toLower().toUtf8();
      if (lower.isEmpty() || lower == "cookie" || !engines::relay::outboundHeaderAllowed(lower.toStdString())) continue;
      out->plain.append({name.trimmed().toUtf8(), value.trimmed().toUtf8()});
    }
  }
  return out;
}

// What a request to `url` carries: its scope's headers, else the plain ones, and the jar's cookies;
// a relayed download asks for identity encoding, so the estimate does too.
core::HttpHeaderList headersFor(const Outbound& outbound, const QUrl& url) {
  core::HttpHeaderList headers = outbound.plain;
  // With identity encoding a server reports the length of the file itself, not of a compressed
  // form.
  if (!outbound.scopes.empty()) headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
  const std::optional<engines::relay::RelayUrl> parsed =
      engines::relay::parseRelayUrl(url.toString(QUrl::FullyEncoded).toStdString());
  // An address the relay parser rejects still gets the headers gathered so far, but no scoped
  // headers and no cookies.
  if (!parsed) return headers;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& [name, value] : engines::relay::scopedRequestHeaders(outbound.scopes, outbound.cookies, *parsed, now)) {
    headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
  }
  return headers;
}

struct Answer {
  QUrl url;  // after redirects
  core::ToolHttpResponse response;
};

// One exchange, following redirects to http(s) addresses; nothing without a 2xx answer or in time.
QCoro::Task<std::optional<Answer>> exchange(QByteArray method, QUrl url, std::shared_ptr<const Outbound> outbound,
                                            QElapsedTimer clock, std::chrono::milliseconds limit, qint64 maxBody) {
  const std::shared_ptr<core::ToolHttpClient> client = core::ToolHttpClient::shared();
  // The bound is inclusive: one first request plus five redirects, so at most six requests.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    // The copied clock keeps its start time, so each hop gets only what remains: with a limit of
    // 5000 ms and 1200 ms gone, the next request may take 3800 ms.
    const auto left = limit - std::chrono::milliseconds(clock.elapsed());
    if (left <= std::chrono::milliseconds(0)) co_return std::nullopt;
    // Headers are built again for each hop, so scoped headers and cookies are chosen for the
    // address now being asked, not for the one that redirected.
    core::ToolHttpResponse response = co_await client->request(method, url, headersFor(*outbound, url), left, maxBody);
    if (!response.answered()) co_return std::nullopt;
    if (response.status >= 300 && response.status < 400) {
      // Location may be relative, so it is resolved against the current address before its scheme
      // is checked.
      const QUrl next = url.resolved(QUrl::fromEncoded(response.header("Location")));
      const QString scheme = next.scheme().toLower();
      if (!next.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) co_return std::nullopt;
      url = next;
      continue;
    }
    if (response.status < 200 || response.status >= 300) co_return std::nullopt;
    // The final address goes back with the response because relative playlist entries must be
    // resolved against it.
    co_return Answer{url, std::move(response)};
  }
  co_return std::nullopt;
}

std::optional<qint64> contentLength(const core::ToolHttpResponse& response) {
  bool ok = false;
  const qint64 length = response.header("Content-Length").trimmed().toLongLong(&ok);
  // A missing or non-numeric header fails the parse. Zero counts as unknown too, so callers never
  // get a size of 0.
  if (!ok || length <= 0 || length > kLargestPlausibleBytes) return std::nullopt;
  return length;
}

// Rounds up to whole bytes: 800000 bit/s over 10.5 s is 100000 * 10.5 = 1050000 bytes.
std::optional<qint64> bytesOf(double bitsPerSecond, double seconds) {
  const double bytes = std::ceil(bitsPerSecond / 8 * seconds);
  // The range check must come before the cast, since converting a double that does not fit an
  // integer is undefined.
  if (!std::isfinite(bytes) || bytes <= 0 || bytes > double(kLargestPlausibleBytes)) return std::nullopt;
  return static_cast<qint64>(bytes);
}

// The BANDWIDTH attribute of an EXT-X-STREAM-INF line.
std::optional<qint64> bandwidthOf(const QByteArray& line) {
  const qsizetype colon = line.indexOf(':');
  if (colon < 0) return std::nullopt;
  // Splitting at each comma also cuts quoted values such as CODECS lists, which is harmless as
  // long as no piece begins with the wanted name. Matching from the start keeps AVERAGE-BANDWIDTH
  // from being taken for BANDWIDTH.
  for (const QByteArray& attribute : line.mid(colon + 1).split(',')) {
    const QByteArray trimmed = attribute.trimmed();
    if (!trimmed.startsWith("BANDWIDTH=")) continue;
    bool ok = false;
    const qint64 value = trimmed.mid(10).toLongLong(&ok);
    if (ok && value > 0) return value;
  }
  return std::nullopt;
}

}  // namespace

// At most one cookie field is filled. Text of nothing but whitespace does not hide the file.
RemoteMediaSize::RequestContext RemoteMediaSize::contextOf(const QMap<QString, Headers>& headerScopes,
                                                           const Headers& headers,
                                                           const std::optional<QString>& cookieText,
                                                           const std::optional<QString>& cookiesFile) {
  RequestContext context;
  context.headerScopes = headerScopes;
  context.headers = headers;
  // One cookie source, as the tool reads one: the text wins over the file.
  if (cookieText && !cookieText->trimmed().isEmpty()) {
    context.cookieJar = cookieText;
  } else if (cookiesFile && !cookiesFile->trimmed().isEmpty()) {
    context.cookiesFile = cookiesFile;
  }
  return context;
}

std::optional<RemoteMediaSize::Playlist> RemoteMediaSize::readPlaylist(const QByteArray& text) {
  QList<QByteArray> lines = text.split('\n');
  if (lines.isEmpty() || !lines.first().trimmed().startsWith("#EXTM3U")) return std::nullopt;
  Playlist playlist;
  double seconds = 0;
  bool hasSegments = false;
  // Set between a variant's tag and the address line that follows it; other tags in between leave
  // it alone.
  std::optional<qint64> pending;
  for (QByteArray line : lines) {
    line = line.trimmed();
    if (line.isEmpty()) continue;
    if (line.startsWith("#EXT-X-STREAM-INF")) {
      pending = bandwidthOf(line);
      // Zero marks a variant without a usable bandwidth, so its address line is still recognised.
      if (!pending) pending = 0;
      continue;
    }
    if (line.startsWith("#EXTINF:")) {
      bool ok = false;
      // Takes the number between the tag and the first comma: "#EXTINF:9.009,title" adds 9.009
      // seconds. A length outside the accepted range is skipped and the other segments still
      // count.
      const double length = line.mid(8).split(',').first().trimmed().toDouble(&ok);
      if (ok && std::isfinite(length) && length > 0 && length < 86'400) {
        seconds += length;
        hasSegments = true;
      }
      continue;
    }
    if (line.startsWith('#')) continue;
    if (pending) {
      // The -1 lets a variant with no bandwidth be chosen while nothing better is known. For 0,
      // 800000, 500000 the first is taken with bandwidth unset, the second replaces it, and the
      // third loses. On equal positive values the earlier one stays.
      if (*pending > playlist.bandwidth.value_or(-1)) {
        playlist.bandwidth = *pending > 0 ? std::optional<qint64>(*pending) : std::nullopt;
        playlist.variant = QString::fromUtf8(line);
      }
      pending.reset();
    }
  }
  // Left unset without a usable segment, so a caller can tell "no duration" from a real one.
  if (hasSegments) playlist.seconds = seconds;
  return playlist;
}

QCoro::Task<std::optional<qint64>> RemoteMediaSize::probe(QString url, std::optional<double> bitrateKbps,
                                                          std::chrono::milliseconds limit, RequestContext context) {
  const QUrl address(url);
  const QString scheme = address.scheme().toLower();
  if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) co_return std::nullopt;
  const std::shared_ptr<const Outbound> outbound = outboundFor(context);
  if (!outbound) co_return std::nullopt;
  QElapsedTimer clock;
  // Starts after the context is built, so reading a cookie file does not use up the limit.
  clock.start();

  QUrl playlistUrl;
  // A path ending in ".m3u8" saves the HEAD request and goes straight to the fetch.
  if (!looksLikePlaylistPath(address)) {
    std::optional<Answer> head = co_await exchange("HEAD", address, outbound, clock, limit, 0);
    if (!head) co_return std::nullopt;
    const QByteArray type = head->response.header("Content-Type");
    if (isMediaType(type)) co_return contentLength(head->response);
    if (!isPlaylistType(type)) co_return std::nullopt;  // a page, not a file
    // Uses the address after redirects, so the fetch does not walk them again.
    playlistUrl = head->url;
  } else {
    playlistUrl = address;
  }

  std::optional<Answer> list = co_await exchange("GET", playlistUrl, outbound, clock, limit, kMaxPlaylistBytes);
  if (!list) co_return std::nullopt;
  std::optional<Playlist> playlist = readPlaylist(list->response.body);
  if (!playlist) co_return std::nullopt;
  // The caller's rate is in kbit/s, so 2500 becomes 2500000 bit/s. A missing, non-finite or
  // non-positive rate counts as none.
  std::optional<double> bitsPerSecond =
      bitrateKbps && std::isfinite(*bitrateKbps) && *bitrateKbps > 0 ? std::optional<double>(*bitrateKbps * 1000) : std::nullopt;
  if (!playlist->variant.isEmpty()) {
    // A multi-variant playlist: its best variant's bandwidth over the length of that variant.
    if (playlist->bandwidth) bitsPerSecond = double(*playlist->bandwidth);
    const QUrl variant = list->url.resolved(QUrl(playlist->variant));
    std::optional<Answer> media = co_await exchange("GET", variant, outbound, clock, limit, kMaxPlaylistBytes);
    if (!media) co_return std::nullopt;
    // Only the duration of this second playlist is used. Its own variants are not followed, so one
    // without segments ends with no answer.
    playlist = readPlaylist(media->response.body);
    if (!playlist) co_return std::nullopt;
  }
  // Both factors are needed: 2000000 bit/s over 600 s gives 150000000 bytes, while a media
  // playlist without a caller's rate gives nothing.
  if (!bitsPerSecond || !playlist->seconds) co_return std::nullopt;
  co_return bytesOf(*bitsPerSecond, *playlist->seconds);
}

}  // namespace app::downloads
