/*
 * Downloads the manifest and then its signature, and hands both to offerFromSignedManifest, which
 * decides whether there is an offer. Both downloads go through fetchReleaseFile, which follows
 * redirects itself so that each hop is checked for https before it is requested. A failed download
 * ends the fetch at once, before any of the manifest has been interpreted.
 */
#include "core/update/release_manifest_source.h"

#include "core/errors/app_exception.h"
#include "core/network/http_client.h"
#include "core/network/tool_http_client.h"
#include "core/update/release_manifest.h"

#include <QCoro/QCoroTask>

namespace app::core {

namespace {

bool isHttps(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace

ReleaseManifestSource::ReleaseManifestSource(std::shared_ptr<HttpClient> http, QUrl root, QString brandWord)
    : http_(std::move(http)), root_(std::move(root)), brandWord_(std::move(brandWord)) {}

QUrl ReleaseManifestSource::manifestUrl() const {
  // setPath replaces whatever path the root has; its scheme, host and port stay.
  QUrl url = root_;
  url.setPath(releaseManifestPath(brandWord_));
  return url;
}

// `http` is held by reference across the awaits and must outlive the task; `url` is the
// coroutine's own copy and moves on with each redirect.
QCoro::Task<Result<QByteArray>> fetchReleaseFile(HttpClient& http, QUrl url, qint64 cap,
                                                 std::chrono::milliseconds limit) {
  // The first request runs with redirects = 0, so five redirects are followed in at most six
  // requests, and a sixth redirect answer fails. The limit is given anew to each request, not
  // shared by the chain.
  for (int redirects = 0;; ++redirects) {
    if (!isHttps(url)) co_return Result<QByteArray>::failure(PlainException(QStringLiteral("not an https address")));
    HttpClientRequest request;
    request.url = url;
    request.limit = limit;
    request.maxBody = cap;
    request.useCookies = false;
    const ToolHttpResponse response = co_await http.send(std::move(request));
    if (!response.answered()) co_return Result<QByteArray>::failure(NetworkException(response.error));
    // A 3xx answer without a Location falls through to the status check and fails there, for
    // example as "HTTP 304".
    if (response.status >= 300 && response.status < 400 && !response.header("Location").isEmpty()) {
      if (redirects >= ReleaseManifestSource::kMaxRedirects)
        co_return Result<QByteArray>::failure(PlainException(QStringLiteral("too many redirects")));
      // Location may be relative: "/b" is resolved against the address just asked. The loop then
      // starts over, so a hop to http is refused before anything is sent to it.
      url = url.resolved(QUrl(QString::fromUtf8(response.header("Location"))));
      continue;
    }
    if (response.status != 200) {
      co_return Result<QByteArray>::failure(
          NetworkException(QStringLiteral("HTTP ") + QString::number(response.status), response.status));
    }
    co_return Result<QByteArray>::success(response.body);
  }
}

// This object and `keys` must live until the task ends, since both are used after the awaits.
QCoro::Task<Result<std::optional<UpdateCheckResponse>>> ReleaseManifestSource::fetch(ReleaseKeyRing& keys,
                                                                                     QString installedVersion) {
  using Answer = Result<std::optional<UpdateCheckResponse>>;
  const QUrl manifestAddress = manifestUrl();
  auto manifest = co_await fetchReleaseFile(*http_, manifestAddress, kMaxReleaseManifestBytes, kAnswerLimit);
  if (manifest.isFailure()) co_return Answer::failure(manifest.exceptionOrNull());
  QUrl signatureAddress = manifestAddress;
  // Built from the original address, not from where a redirect led: ".../version.json" gives
  // ".../version.json.minisig".
  signatureAddress.setPath(manifestAddress.path() + QStringLiteral(".minisig"));
  auto signature = co_await fetchReleaseFile(*http_, signatureAddress, kMaxSignatureFileBytes, kAnswerLimit);
  if (signature.isFailure()) co_return Answer::failure(signature.exceptionOrNull());
  co_return offerFromSignedManifest(manifest.dataOrThrow(), signature.dataOrThrow(), keys, installedVersion);
}

}  // namespace app::core
