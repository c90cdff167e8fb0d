#include "features/tiktok/data/tiktok_author_search_data_source.h"

#include "core/errors/result.h"
#include "core/network/tool_http_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringDecoder>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace app::tiktok {

namespace {

using Json = nlohmann::json;
using core::Result;
using Page = Result<TikTokAuthorSearchPage>;

const QRegularExpression& handlePattern() {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._]{2,24}$"));
  return pattern;
}

const QRegularExpression& atHandlePattern() {
  static const QRegularExpression pattern(QStringLiteral("^@([A-Za-z0-9._]{2,24})$"));
  return pattern;
}

core::ExceptionPtr searchError(const QString& message) {
  return std::make_shared<const TikTokAuthorSearchException>(message);
}

QUrl addressOf(const QString& text) {
  const QString lower = text.toLower();
  const bool hasScheme = lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://"));
  return QUrl(hasScheme ? text : QStringLiteral("https://") + text, QUrl::StrictMode);
}

QStringList pathSegments(const QUrl& url) { return url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts); }

bool isTikTokAddress(const QUrl& url, const TikTokSiteHosts& hosts) {
  return url.isValid() && url.scheme().toLower() == hosts.scheme.toLower() && !url.host().isEmpty() &&
         hosts.isTikTokHost(url.host().toLower());
}

bool isShortLink(const QString& text, const TikTokSiteHosts& hosts) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != hosts.scheme.toLower()) return false;
  const QString host = url.host().toLower();
  for (const QString& shortHost : hosts.shortLinkHosts) {
    if (host == shortHost.toLower()) return true;
  }
  const QString webHost = QUrl(hosts.scheme + QStringLiteral("://") + hosts.webHost).host().toLower();
  const QStringList segments = pathSegments(url);
  return host == webHost && !segments.isEmpty() && segments.first() == QStringLiteral("t");
}

TikTokAuthorSearchResult authorOfHandle(const QString& handle, const TikTokSiteHosts& hosts) {
  TikTokAuthorSearchResult author;
  author.id = handle;
  author.uniqueId = handle;
  author.nickname = QLatin1Char('@') + handle;
  author.profileUrl = hosts.profileUrl(handle);
  return author;
}

// An integer as it is, another number truncated, a text parsed as an integer, else none.
std::optional<qint64> lenientInteger(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const auto raw = value->get<std::uint64_t>();
      if (raw > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
      return qint64(raw);
    }
    return value->get<qint64>();
  }
  if (value->is_number_float()) {
    const double raw = value->get<double>();
    if (!std::isfinite(raw) || std::fabs(raw) >= 9.2e18) return std::nullopt;
    return qint64(std::trunc(raw));
  }
  if (value->is_string()) {
    bool ok = false;
    const qint64 parsed = QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return parsed;
  }
  return std::nullopt;
}

QString textOf(const Json* value) {
  if (!value) return {};
  if (value->is_string()) return QString::fromStdString(value->get<std::string>()).trimmed();
  if (value->is_boolean()) return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value->is_number()) return QString::fromStdString(value->dump());
  return {};
}

bool flagOf(const Json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  return textOf(value) == QStringLiteral("true");
}

const Json* field(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<QString> httpsAddress(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != QStringLiteral("https") || url.host().isEmpty()) return std::nullopt;
  return text;
}

std::optional<TikTokAuthorSearchResult> authorOfItem(const Json& item, const TikTokSiteHosts& hosts) {
  const Json* user = field(item, "user");
  if (!user || !user->is_object()) return std::nullopt;
  const QString handle = textOf(field(*user, "uniqueId"));
  if (handle.isEmpty()) return std::nullopt;
  TikTokAuthorSearchResult author;
  author.uniqueId = handle;
  const QString id = textOf(field(*user, "id"));
  author.id = id.isEmpty() ? handle : id;
  const QString nickname = textOf(field(*user, "nickname"));
  author.nickname = nickname.isEmpty() ? QLatin1Char('@') + handle : nickname;
  // The service's handle is outside input: it goes into the address encoded.
  author.profileUrl = hosts.profileUrl(QString::fromLatin1(QUrl::toPercentEncoding(handle)));
  QString avatar = textOf(field(*user, "avatarMedium"));
  if (avatar.isEmpty()) avatar = textOf(field(*user, "avatarThumb"));
  author.avatarUrl = httpsAddress(avatar);
  const QString signature = textOf(field(*user, "signature"));
  if (!signature.isEmpty()) author.signature = signature;
  author.verified = flagOf(field(*user, "verified"));
  author.privateAccount = flagOf(field(*user, "privateAccount"));
  if (const Json* stats = field(item, "stats"); stats && stats->is_object()) {
    author.followerCount = lenientInteger(field(*stats, "followerCount"));
    author.videoCount = lenientInteger(field(*stats, "videoCount"));
  }
  return author;
}

TikTokAuthorSearchPage exactPage(const TikTokAuthorSearchResult& author) { return {{author}, 0, false}; }

// One exchange on the shared manager: no redirect followed, a limit until the answer starts and
// one for silence between body chunks, the body capped (also by its announced length).
struct Exchange {
  enum class Failure { none, timeout, tooLarge, transport };
  Failure failure = Failure::none;
  QString errorText;
  int status = 0;
  QByteArray location;
  QByteArray body;
};

struct ExchangeLimits {
  std::chrono::milliseconds start;
  std::chrono::milliseconds silence;
  qint64 maxBody = 0;
  // Only the status and headers are wanted: the body is never read.
  bool headOnly = false;
};

QCoro::Task<Exchange> runExchange(QNetworkAccessManager& network, QNetworkRequest request, ExchangeLimits limits) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  QNetworkReply* reply = network.get(request);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
  auto result = std::make_shared<Exchange>();
  auto headersSeen = std::make_shared<bool>(false);
  QPointer<QNetworkReply> guarded(reply);
  QTimer silence;
  silence.setSingleShot(true);
  const auto fail = [result, guarded](Exchange::Failure failure) {
    if (result->failure != Exchange::Failure::none) return;
    result->failure = failure;
    result->body.clear();
    if (guarded) guarded->abort();
  };
  QObject::connect(&silence, &QTimer::timeout, reply, [fail] { fail(Exchange::Failure::timeout); });
  QTimer* silenceTimer = &silence;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [=] {
    if (!guarded || result->failure != Exchange::Failure::none || *headersSeen) return;
    const QVariant status = guarded->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    *headersSeen = true;
    result->status = status.toInt();
    result->location = guarded->rawHeader("location");
    silenceTimer->start(limits.silence);
    bool known = false;
    const qint64 announced = guarded->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (!limits.headOnly && known && announced > limits.maxBody) {
      fail(Exchange::Failure::tooLarge);
    } else if (limits.headOnly) {
      // The answer is its status and location; nothing of the body is wanted.
      silenceTimer->stop();
      guarded->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [=] {
    if (!guarded || result->failure != Exchange::Failure::none || limits.headOnly) return;
    result->body += guarded->readAll();
    if (result->body.size() > limits.maxBody) {
      fail(Exchange::Failure::tooLarge);
      return;
    }
    silenceTimer->start(limits.silence);
  });
  silence.start(limits.start);
  if (!reply->isFinished()) co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
  silence.stop();
  if (result->failure != Exchange::Failure::none) co_return *result;
  if (limits.headOnly && *headersSeen) co_return *result;
  if (reply->isOpen()) result->body += reply->readAll();
  if (result->body.size() > limits.maxBody) {
    result->failure = Exchange::Failure::tooLarge;
    result->body.clear();
    co_return *result;
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid() || (reply->error() != QNetworkReply::NoError && !*headersSeen)) {
    result->failure = Exchange::Failure::transport;
    result->errorText = reply->errorString();
    co_return *result;
  }
  if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied) {
    // The connection broke in the middle of the body.
    result->failure = Exchange::Failure::transport;
    result->errorText = reply->errorString();
    co_return *result;
  }
  result->status = status.toInt();
  result->location = reply->rawHeader("location");
  co_return *result;
}

QNetworkAccessManager& networkOf(QNetworkAccessManager* given) {
  return given ? *given : core::ToolHttpClient::shared()->network();
}

}  // namespace

TikTokAuthorSearchDataSource::TikTokAuthorSearchDataSource(Options options) : options_(std::move(options)) {}

std::optional<TikTokAuthorSearchResult> TikTokAuthorSearchDataSource::exactAuthorFromInput(const QString& input,
                                                                                           const TikTokSiteHosts& hosts) {
  const QString trimmed = input.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QString handle;
  const QUrl url = addressOf(trimmed);
  if (url.isValid() && !url.host().isEmpty() && hosts.isTikTokHost(url.host().toLower())) {
    for (const QString& segment : pathSegments(url)) {
      if (segment.startsWith(QLatin1Char('@'))) {
        handle = segment.mid(1);
        break;
      }
    }
  } else if (const QRegularExpressionMatch match = atHandlePattern().match(trimmed); match.hasMatch()) {
    handle = match.captured(1);
  }
  if (handle.isEmpty() || !handlePattern().match(handle).hasMatch()) return std::nullopt;
  return authorOfHandle(handle, hosts);
}

QString TikTokAuthorSearchDataSource::normalizedKeyword(const QString& input, const TikTokSiteHosts& hosts) {
  if (const std::optional<TikTokAuthorSearchResult> exact = exactAuthorFromInput(input, hosts)) return exact->uniqueId;
  QString keyword = input.trimmed();
  if (keyword.startsWith(QLatin1Char('@'))) keyword.remove(0, 1);
  return keyword;
}

QString TikTokAuthorSearchDataSource::siteRootOf(const QString& endpoint) {
  const QUrl url(endpoint.trimmed());
  if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("https://www.tikwm.com");
  return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString(QUrl::StripTrailingSlash);
}

QCoro::Task<Result<QString>> TikTokAuthorSearchDataSource::resolveShortLink(QString input) const {
  const QString trimmed = input.trimmed();
  const TikTokSiteHosts& hosts = options_.hosts;
  if (!isShortLink(trimmed, hosts)) co_return Result<QString>::success(trimmed);
  QUrl current(trimmed, QUrl::StrictMode);
  const QString outside = QStringLiteral("TikTok short link redirected outside TikTok");
  for (int pass = 0; pass <= kMaxShortLinkHops; ++pass) {
    if (!isTikTokAddress(current, hosts)) co_return Result<QString>::failure(searchError(outside));
    const QString text = current.toString(QUrl::FullyEncoded);
    if (exactAuthorFromInput(text, hosts)) co_return Result<QString>::success(text);
    if (pass == kMaxShortLinkHops) {
      co_return Result<QString>::failure(searchError(QStringLiteral("TikTok short link had too many redirects")));
    }
    QNetworkRequest request(current);
    request.setRawHeader("Accept", "text/html,application/xhtml+xml");
    request.setRawHeader("Range", "bytes=0-0");
    request.setRawHeader("User-Agent", kUserAgent);
    const Exchange answer =
        co_await runExchange(networkOf(options_.network), request, {options_.hopLimit, options_.hopLimit, 0, true});
    if (answer.failure == Exchange::Failure::timeout) {
      co_return Result<QString>::failure(searchError(QStringLiteral("TikTok short link timed out")));
    }
    if (answer.failure != Exchange::Failure::none) {
      co_return Result<QString>::failure(
          searchError(QStringLiteral("TikTok short link could not be resolved: ") + answer.errorText));
    }
    static const QList<int> redirects{301, 302, 303, 307, 308};
    if (!redirects.contains(answer.status)) {
      co_return Result<QString>::failure(
          searchError(QStringLiteral("TikTok short link returned HTTP ") + QString::number(answer.status)));
    }
    if (answer.location.trimmed().isEmpty()) co_return Result<QString>::failure(searchError(outside));
    current = current.resolved(QUrl::fromEncoded(answer.location.trimmed()));
  }
  co_return Result<QString>::failure(searchError(QStringLiteral("TikTok short link had too many redirects")));
}

QCoro::Task<Page> TikTokAuthorSearchDataSource::search(QString input, qint64 cursor) const {
  const Result<QString> resolved = co_await resolveShortLink(input);
  if (resolved.isFailure()) co_return Page::failure(resolved.exceptionOrNull());
  const QString text = resolved.dataOrThrow();
  const TikTokSiteHosts& hosts = options_.hosts;
  const std::optional<TikTokAuthorSearchResult> exact = exactAuthorFromInput(text, hosts);
  const QString keyword = normalizedKeyword(text, hosts);
  if (keyword.isEmpty()) co_return Page::failure(searchError(QStringLiteral("A search query is required")));

  const qint64 requestCursor = std::max<qint64>(0, cursor);
  const QString root = options_.tikwmRoot ? options_.tikwmRoot() : QStringLiteral("https://www.tikwm.com");
  QUrl url(root + QStringLiteral("/api/user/search"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("keywords"), QString::fromLatin1(QUrl::toPercentEncoding(keyword)));
  query.addQueryItem(QStringLiteral("count"), QString::number(kPageSize));
  query.addQueryItem(QStringLiteral("cursor"), QString::number(requestCursor));
  url.setQuery(query);
  QNetworkRequest request(url);
  request.setRawHeader("Accept", "application/json");
  request.setRawHeader("Referer", (root + QLatin1Char('/')).toUtf8());
  request.setRawHeader("User-Agent", kUserAgent);
  const Exchange answer = co_await runExchange(networkOf(options_.network), request,
                                               {options_.responseStartLimit, options_.silenceLimit, options_.maxBody, false});
  if (answer.failure != Exchange::Failure::none) {
    if (exact) co_return Page::success(exactPage(*exact));
    switch (answer.failure) {
      case Exchange::Failure::timeout:
        co_return Page::failure(searchError(QStringLiteral("TikTok search timed out")));
      case Exchange::Failure::tooLarge:
        co_return Page::failure(searchError(QStringLiteral("TikTok search response was too large")));
      default:
        co_return Page::failure(searchError(QStringLiteral("TikTok search failed: ") + answer.errorText));
    }
  }
  if (answer.status != 200) {
    if (exact) co_return Page::success(exactPage(*exact));
    co_return Page::failure(searchError(QStringLiteral("TikTok search returned HTTP ") + QString::number(answer.status)));
  }
  co_return readAnswer(answer.body, requestCursor, exact, hosts);
}

Page TikTokAuthorSearchDataSource::readAnswer(const QByteArray& body, qint64 requestCursor,
                                              const std::optional<TikTokAuthorSearchResult>& exact,
                                              const TikTokSiteHosts& hosts) {
  const auto invalid = [] { return Page::failure(searchError(QStringLiteral("TikTok search returned invalid data"))); };
  QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(strict(body));
  if (strict.hasError()) return invalid();
  const Json root = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return invalid();
  const std::optional<qint64> code = lenientInteger(field(root, "code"));
  const Json* data = field(root, "data");
  if (!code || *code != 0 || !data || !data->is_object()) {
    return Page::failure(searchError(QStringLiteral("TikTok search is temporarily unavailable")));
  }
  TikTokAuthorSearchPage page;
  QSet<QString> seen;
  if (const Json* list = field(*data, "user_list"); list && list->is_array()) {
    for (const Json& item : *list) {
      std::optional<TikTokAuthorSearchResult> author = authorOfItem(item, hosts);
      if (!author) continue;
      const QString key = author->uniqueId.toLower();
      if (seen.contains(key)) continue;
      seen.insert(key);
      page.authors.append(std::move(*author));
    }
  }
  const std::optional<qint64> next = lenientInteger(field(*data, "cursor"));
  page.nextCursor = next ? *next : requestCursor + page.authors.size();
  if (page.authors.isEmpty() && exact) return Page::success(exactPage(*exact));
  const Json* hasMore = field(*data, "hasMore");
  page.hasMore = hasMore && hasMore->is_boolean() && hasMore->get<bool>() && !page.authors.isEmpty() &&
                 requestCursor < page.nextCursor;
  return Page::success(std::move(page));
}

}  // namespace app::tiktok
