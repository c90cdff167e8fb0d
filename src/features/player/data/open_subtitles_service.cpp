/*
 * Talks to the OpenSubtitles REST interface in three steps: a search yields file ids, an id is
 * traded for a link, and the link is fetched and decoded into text. Each step is a coroutine that
 * hands back its failures as a core::Result, and the first two refuse to start without a usable
 * key. The origin in the options is the base of both API calls and also the one origin a content
 * link may use whatever its scheme or host. Free functions beside the service read the stored
 * origin and key and pick an unused file name next to the video.
 */
#include "features/player/data/open_subtitles_service.h"

#include "core/constants/app_constants.h"
#include "core/desktop/secure_credential_store.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/network/http_client.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_errors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtNetwork/QHostAddress>

#include <nlohmann/json.hpp>

#include <unicode/ucnv.h>

namespace app::player {

namespace {

using Json = nlohmann::json;

// Counts redirects followed, not requests: with 5, a sixth request may still go out, and a
// redirect in its answer is the one refused.
constexpr int kMaxContentRedirects = 5;

core::ExceptionPtr subtitleFailure(const QString& message) { return core::PlainException(message).clone(); }

template <typename T>
core::Result<T> failWith(const QString& message) {
  return core::Result<T>::failure(subtitleFailure(message));
}

// Carries the limit in a TimeoutException instead of plain text, so a caller can tell a timeout
// from other failures by its type.
template <typename T>
core::Result<T> timedOut(const QString& what, std::chrono::milliseconds limit) {
  return core::Result<T>::failure(core::TimeoutException(what, limit).clone());
}

// Bounds what an error page can add to a failure message. The cut is made in bytes before
// decoding, so a character split at byte 2048 ends as a replacement character.
QString bodyText(const core::ToolHttpResponse& response) { return QString::fromUtf8(response.body.left(2048)); }

// loopback, link-local, private and unspecified addresses, and the names that mean this machine.
bool isLocalHost(const QString& host) {
  const QString name = host.toLower();
  // An empty host counts as local, which makes isAllowedContentUrl refuse a foreign link that has
  // none.
  if (name.isEmpty() || name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"))) return true;
  QHostAddress address;
  if (!address.setAddress(name)) return false;
  if (address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() ||
      address.isNull() || address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6)) {
    return true;
  }
  // Qt's site-local and unique-local tests above cover IPv6 only, so the IPv4 ranges are listed
  // here.
  for (const char* subnet : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "0.0.0.0/8"}) {
    if (address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(subnet)))) return true;
  }
  return false;
}

// Compares scheme, host and port, filling in a missing port from the scheme: https without a port
// equals https with 443, and http without one equals http with 80.
bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
         a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Absent and null both give none and leave the flag alone; a value of another type gives none and
// raises it. The flag is never cleared here, so a caller sets it to false once and can test it
// after several calls.
std::optional<QString> jsonText(const Json& object, const char* key, bool* wrongType) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    *wrongType = true;
    return std::nullopt;
  }
  return QString::fromStdString(found->get<std::string>());
}

// Finds the charset parameter whatever its case and strips one pair of quotes: text/plain;
// Charset="windows-1251" gives windows-1251. The result is empty without such a parameter.
QByteArray charsetOf(const QByteArray& contentType) {
  for (QByteArray part : contentType.split(';')) {
    part = part.trimmed();
    if (part.toLower().startsWith("charset=")) {
      QByteArray name = part.mid(8).trimmed();
      if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.mid(1, name.size() - 2);
      return name;
    }
  }
  return {};
}

}  // namespace

// Falls back to the default options when there is no store, the read fails, nothing is stored or
// the value does not pass the checks. Credentials, a query or a path other than a single slash
// disqualify it, because the service sets its own path and query on this origin.
OpenSubtitlesOptions openSubtitlesOptionsFrom(const preferences::PreferenceStore* preferences) {
  OpenSubtitlesOptions options;
  if (!preferences) return options;
  const core::Result<std::optional<QString>> stored = preferences->getString(QString::fromLatin1(kOpenSubtitlesOriginKey));
  if (stored.isFailure() || !stored.dataOrThrow()) return options;
  const QUrl origin(*stored.dataOrThrow(), QUrl::StrictMode);
  const QString scheme = origin.scheme().toLower();
  if (origin.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !origin.host().isEmpty() &&
      origin.userInfo().isEmpty() && (origin.path().isEmpty() || origin.path() == QLatin1String("/")) && !origin.hasQuery()) {
    options.origin = origin.adjusted(QUrl::StripTrailingSlash);
  }
  return options;
}

OpenSubtitlesService::OpenSubtitlesService(QString apiKey, std::shared_ptr<core::HttpClient> client, OpenSubtitlesOptions options)
    : apiKey_(std::move(apiKey)), client_(std::move(client)), options_(std::move(options)) {}

QString OpenSubtitlesService::userAgent() {
  static const QString agent = core::AppConstants::appName() + QStringLiteral(" v1.0");
  return agent;
}

// The key is sent as an HTTP header value, where a control character such as a line break could
// end the header early. Both API calls test this before they build a request.
bool OpenSubtitlesService::isUsableApiKey(const QString& key) {
  if (key.isEmpty() || key.size() > 256) return false;
  return std::none_of(key.cbegin(), key.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The configured origin is accepted first, so a server on this machine or on plain http works when
// it was set on purpose. Links to other origins need https and a host that is not local, and a
// link with user info is refused in either case.
bool OpenSubtitlesService::isAllowedContentUrl(const QUrl& url) const {
  if (!url.isValid() || !url.userInfo().isEmpty()) return false;
  if (sameOrigin(url, options_.origin)) return true;
  return url.scheme().toLower() == QLatin1String("https") && !isLocalHost(url.host());
}

QCoro::Task<core::Result<QList<SubtitleResult>>> OpenSubtitlesService::searchSubtitles(QString query, QString languages) {
  using R = core::Result<QList<SubtitleResult>>;
  if (!isUsableApiKey(apiKey_)) co_return failWith<QList<SubtitleResult>>(QStringLiteral("OpenSubtitles: unusable API key"));
  QUrl url = options_.origin;
  url.setPath(QStringLiteral("/api/v1/subtitles"));
  // Form-encoded, in this order.
  const auto form = [](const QString& value) { return QUrl::toPercentEncoding(value).replace("%20", "+"); };
  // The query is shortened before it is encoded, so the cut cannot fall inside a percent escape.
  const QByteArray encoded = "query=" + form(query.left(kMaxSubtitleQueryLength)) + "&languages=" + form(languages) + "&type=movie";
  url.setQuery(QString::fromLatin1(encoded));

  core::HttpClientRequest request;
  request.url = url;
  request.headers = {{"Api-Key", apiKey_.toUtf8()}, {"User-Agent", userAgent().toUtf8()}, {"Content-Type", "application/json"}};
  request.limit = options_.requestTimeout;
  request.useCookies = false;
  const core::ToolHttpResponse response = co_await client_->send(std::move(request));
  // The timeout is tested before the general failure, otherwise it would lose its own exception
  // type.
  if (response.timedOut) co_return timedOut<QList<SubtitleResult>>(QStringLiteral("OpenSubtitles search"), options_.requestTimeout);
  if (!response.answered()) co_return failWith<QList<SubtitleResult>>(QStringLiteral("OpenSubtitles search failed: ") + response.error);
  if (response.status != 200) {
    co_return failWith<QList<SubtitleResult>>(
        QStringLiteral("OpenSubtitles search failed (%1): %2").arg(response.status).arg(bodyText(response)));
  }
  // With exceptions switched off, malformed JSON comes back as a discarded value, which the next
  // check turns into a failure.
  const Json document = Json::parse(response.body.constData(), response.body.constData() + response.body.size(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    co_return failWith<QList<SubtitleResult>>(QStringLiteral("OpenSubtitles search failed: the answer is no JSON object"));
  }
  QList<SubtitleResult> results;
  const auto data = document.find("data");
  // A missing or null list means no matches, which is a success with an empty result; a value of
  // another type is a failure.
  if (data == document.end() || data->is_null()) co_return R::success(results);
  if (!data->is_array()) co_return failWith<QList<SubtitleResult>>(QStringLiteral("OpenSubtitles search failed: \"data\" is no list"));
  for (const Json& element : *data) {
    // Entries without the expected structure or without a file id are skipped and the rest are
    // kept. A field that is present but has the wrong type is treated more strictly: it fails the
    // whole search, including results already gathered.
    if (!element.is_object()) continue;
    const auto attributes = element.find("attributes");
    if (attributes == element.end() || !attributes->is_object()) continue;
    const auto files = attributes->find("files");
    if (files == attributes->end() || !files->is_array() || files->empty()) continue;
    // Only the first file of an entry is offered, even when the entry lists several.
    const Json& first = files->front();
    if (!first.is_object()) continue;
    const auto id = first.find("file_id");
    if (id == first.end() || id->is_null()) continue;
    if (!id->is_number_integer()) co_return failWith<QList<SubtitleResult>>(QStringLiteral("OpenSubtitles search failed: \"file_id\" is no integer"));
    bool wrongType = false;
    SubtitleResult result;
    result.fileId = id->get<qint64>();
    // Without a language of its own the result takes the requested string, which may be a list
    // such as "en,fr"; downloadedSubtitlePath replaces such a value in file names.
    result.language = jsonText(*attributes, "language", &wrongType).value_or(languages);
    result.fileName = jsonText(first, "file_name", &wrongType).value_or(QStringLiteral("subtitle"));
    const auto count = attributes->find("download_count");
    if (count != attributes->end() && !count->is_null()) {
      if (!count->is_number_integer()) wrongType = true;
      else result.downloadCount = count->get<qint64>();
    }
    if (wrongType) co_return failWith<QList<SubtitleResult>>(QStringLiteral("OpenSubtitles search failed: a field of the wrong type"));
    results.append(std::move(result));
  }
  co_return R::success(results);
}

// Trades a file id from searchSubtitles for a link. The link is returned as the server sent it and
// is judged later, in downloadSubtitleContent.
QCoro::Task<core::Result<QString>> OpenSubtitlesService::getDownloadLink(qint64 fileId) {
  if (!isUsableApiKey(apiKey_)) co_return failWith<QString>(QStringLiteral("OpenSubtitles: unusable API key"));
  QUrl url = options_.origin;
  url.setPath(QStringLiteral("/api/v1/download"));
  core::HttpClientRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Api-Key", apiKey_.toUtf8()}, {"User-Agent", userAgent().toUtf8()}, {"Content-Type", "application/json"}};
  request.body = QByteArray::fromStdString(Json{{"file_id", fileId}}.dump());
  request.limit = options_.requestTimeout;
  request.useCookies = false;
  const core::ToolHttpResponse response = co_await client_->send(std::move(request));
  if (response.timedOut) co_return timedOut<QString>(QStringLiteral("OpenSubtitles download link"), options_.requestTimeout);
  if (!response.answered()) co_return failWith<QString>(QStringLiteral("OpenSubtitles download failed: ") + response.error);
  if (response.status != 200) {
    co_return failWith<QString>(QStringLiteral("OpenSubtitles download failed (%1): %2").arg(response.status).arg(bodyText(response)));
  }
  const Json document = Json::parse(response.body.constData(), response.body.constData() + response.body.size(), nullptr, false);
  // A discarded or non-object answer takes the end iterator, and the object test below comes
  // first, so the iterator is not dereferenced for it.
  const auto link = document.is_object() ? document.find("link") : document.end();
  if (!document.is_object() || link == document.end() || !link->is_string()) {
    co_return failWith<QString>(QStringLiteral("OpenSubtitles: no download link in response"));
  }
  co_return core::Result<QString>::success(QString::fromStdString(link->get<std::string>()));
}

// Fetches the link and follows redirects in its own loop, so that each new target passes
// isAllowedContentUrl before a request goes to it. A link that does not parse strictly is invalid
// and is refused by the same check.
QCoro::Task<core::Result<QString>> OpenSubtitlesService::downloadSubtitleContent(QString link) {
  QUrl url(link, QUrl::StrictMode);
  for (int hop = 0;; ++hop) {
    if (!isAllowedContentUrl(url)) co_return failWith<QString>(QStringLiteral("Subtitle link refused"));
    core::HttpClientRequest request;
    request.url = url;
    // The API key is left out on purpose here, as the link may lead to a host other than the
    // API's.
    request.headers = {{"User-Agent", userAgent().toUtf8()}};
    request.limit = options_.downloadTimeout;
    request.maxBody = kMaxSubtitleBytes;
    request.useCookies = false;
    const core::ToolHttpResponse response = co_await client_->send(std::move(request));
    if (response.timedOut) co_return timedOut<QString>(QStringLiteral("Subtitle content"), options_.downloadTimeout);
    // Recognised by the client's exact error text, so a change of that wording would send this
    // case to the general failure below.
    if (response.error == QLatin1String("response too large")) co_return failWith<QString>(QStringLiteral("Subtitle file is too large"));
    if (!response.answered()) co_return failWith<QString>(QStringLiteral("Failed to download subtitle content: ") + response.error);
    if (response.status >= 300 && response.status < 400 && !response.header("Location").isEmpty()) {
      if (hop >= kMaxContentRedirects) co_return failWith<QString>(QStringLiteral("Subtitle link redirected too often"));
      // Location may be relative, so it is resolved against the URL that was just requested, not
      // against the first link.
      url = url.resolved(QUrl::fromEncoded(response.header("Location"), QUrl::StrictMode));
      continue;
    }
    if (response.status != 200) co_return failWith<QString>(QStringLiteral("Failed to download subtitle content (%1)").arg(response.status));
    // The bytes that arrived count, whatever the announced length said.
    if (response.body.size() > kMaxSubtitleBytes) {
      co_return failWith<QString>(QStringLiteral("Subtitle file is too large (%1 bytes)").arg(response.body.size()));
    }
    co_return core::Result<QString>::success(decodeSubtitleText(response.body, response.header("Content-Type")));
  }
}

// Gives none for a missing or empty key. When preferences also hold an entry under that name, the
// key is written to the credential store with verification; a failure there is only logged, and
// the key is still returned for use.
QCoro::Task<std::optional<QString>> readOpenSubtitlesApiKey(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                            std::shared_ptr<desktop::SecureCredentialStore> credentials) {
  const QString name = QString::fromLatin1(kOpenSubtitlesApiKeyName);
  const std::optional<QString> key = co_await credentials->read(name);
  if (!key || key->isEmpty()) co_return std::nullopt;
  if (preferences && preferences->containsKey(name)) {
    const core::Result<void> moved = co_await credentials->writeVerified(name, *key);
    if (moved.isFailure()) {
      core::appLogger.warning(QStringLiteral("OpenSubtitles API key stays in preferences: ") + moved.toString());
    }
  }
  co_return key;
}

// Tries Qt's decoder for the announced charset, then ICU's converter for names Qt does not know.
// Latin-1 is the last resort because it maps each byte to one character and so cannot fail, though
// text in another charset will then read wrongly.
QString decodeSubtitleText(const QByteArray& bytes, const QByteArray& contentType) {
  const QByteArray charset = charsetOf(contentType);
  if (charset.isEmpty()) return QString::fromLatin1(bytes);
  QStringDecoder qtDecoder(charset.constData());
  if (qtDecoder.isValid()) return qtDecoder.decode(bytes);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.constData(), &status);
  if (U_FAILURE(status) || !converter) return QString::fromLatin1(bytes);
  QString text;
  // Room for two UTF-16 units per byte plus a reserve, so 10 bytes get 36 units. If the text
  // needed more, ICU would report an overflow error and the Latin-1 fallback below would apply;
  // otherwise the string is cut to the real length at the end.
  text.resize(bytes.size() * 2 + 16);
  status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()), bytes.constData(),
                                       int32_t(bytes.size()), &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return QString::fromLatin1(bytes);
  text.resize(length);
  return text;
}

// Builds a name next to the video from its base name and the language: "film.mkv" with "en" gives
// "film.en.srt", then "film.en (1).srt" if that is taken. A language with other characters, such
// as "en,fr", becomes "sub", which also keeps path separators out of the name.
QString downloadedSubtitlePath(const QString& videoPath, const QString& language) {
  // The whole code: "$" alone would let a trailing line break through into the file name.
  static const QRegularExpression plainTag(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9-]+")));
  const QFileInfo video(videoPath);
  const QString tag = plainTag.match(language).hasMatch() ? language : QStringLiteral("sub");
  const QDir folder = video.absoluteDir();
  const QString stem = video.completeBaseName() + QLatin1Char('.') + tag;
  QString candidate = folder.filePath(stem + QStringLiteral(".srt"));
  // exists() follows links and is false for a link whose target is gone, so links are tested
  // separately to count such a name as taken.
  for (int n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
    candidate = folder.filePath(stem + QStringLiteral(" (%1).srt").arg(n));
  }
  return candidate;
}

}  // namespace app::player
