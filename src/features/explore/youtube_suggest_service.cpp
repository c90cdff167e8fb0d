/*
 * Fetches search suggestions for a typed query over HTTP and returns them as a list of strings.
 * getSuggestions checks the endpoint, sends one GET through the tool client and hands the body to
 * parseSuggestions. Each failure on that path goes through suggestFailure, so it is logged and
 * returned as a network error. The endpoint root can come from preferences, with a built-in
 * default.
 */
#include "features/explore/youtube_suggest_service.h"
#include "core/utils/outside_json.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/network/tool_http_client.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_sources.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

namespace app::explore {

namespace {

using SuggestResult = core::Result<QStringList>;

SuggestResult suggestFailure(const QString& error) {
  core::appLogger.warning(QStringLiteral("[YouTube Suggest] Failed to fetch suggestions: ") + error);
  return SuggestResult::failure(core::AppException::network(QStringLiteral("Failed to fetch suggestions: ") + error));
}

// Strings are taken without their JSON quotes; any other element is written out as JSON, so 42
// becomes "42" and null becomes "null".
QString suggestTextForm(const nlohmann::json& element) {
  if (element.is_string()) return QString::fromStdString(element.get<std::string>());
  return QString::fromStdString(element.dump());
}

}  // namespace

QString YouTubeSuggestService::defaultEndpointRoot() { return QStringLiteral("https://suggestqueries.google.com"); }

// A missing store, a failed read and a blank value all lead to the default root. Trailing slashes
// are cut because getSuggestions appends a path that starts with one.
QString YouTubeSuggestService::endpointRootFromPreferences(const preferences::PreferenceStore* preferences) {
  QString root;
  if (preferences) {
    root = preferences->getString(QString::fromLatin1(kSearchSuggestEndpointRootKey))
               .dataOrNull()
               .value_or(QString())
               .trimmed();
  }
  while (root.endsWith(u'/')) root.chop(1);
  return root.isEmpty() ? defaultEndpointRoot() : root;
}

YouTubeSuggestService::YouTubeSuggestService() : YouTubeSuggestService(Options{}) {}

YouTubeSuggestService::YouTubeSuggestService(Options options) : options_(std::move(options)) {
  // A client given in the options is kept; otherwise the shared one is used.
  if (!options_.client) options_.client = core::ToolHttpClient::shared();
}

// The suggestions are the second element of the outer array: ["lo",["lofi","",7]] gives "lofi" and
// "7". None means the body is no array at all, while an array without a list in second place gives
// an empty list and counts as success.
std::optional<QStringList> YouTubeSuggestService::parseSuggestions(const QByteArray& body) {
  const nlohmann::json document = core::readOutsideJson(core::outsideJsonText(body));
  if (document.is_discarded() || !document.is_array()) return std::nullopt;
  QStringList suggestions;
  if (document.size() > 1 && document.at(1).is_array()) {
    for (const nlohmann::json& element : document.at(1)) {
      QString text = suggestTextForm(element);
      if (!text.isEmpty()) suggestions.append(std::move(text));
    }
  }
  return suggestions;
}

QCoro::Task<SuggestResult> YouTubeSuggestService::getSuggestions(QString query) const {
  const QString trimmed = query.trimmed();
  // Blank input succeeds with no suggestions and sends no request.
  if (trimmed.isEmpty()) co_return SuggestResult::success(QStringList());
  core::appLogger.debug(QStringLiteral("[YouTube Suggest] Fetching suggestions for: \"%1\"").arg(trimmed));

  QUrl url(options_.endpointRoot + QStringLiteral("/complete/search"));
  // Only the endpoint's own secure host, or a loopback one that tests serve.
  if (!url.isValid() || (url.scheme() != QStringLiteral("https") && !core::isLoopbackHttpUrl(url.toString()))) {
    co_return suggestFailure(QStringLiteral("unsupported endpoint ") + options_.endpointRoot);
  }
  // The query is already percent-encoded, so "r&b" goes out as "r%26b" and its "&" can't start
  // another parameter.
  url.setQuery(QStringLiteral("client=firefox&ds=yt&q=") + QString::fromLatin1(QUrl::toPercentEncoding(trimmed)),
               QUrl::StrictMode);

  // This local reference keeps the client alive while the request is pending, whatever happens to
  // the service.
  std::shared_ptr<core::ToolHttpClient> client = options_.client;
  core::ToolHttpResponse response =
      co_await client->request(QByteArrayLiteral("GET"), url, {}, options_.limit, options_.maxBody);
  // A timeout is tested first to get its own message, then a missing answer, and only then the
  // status, which means something only if an answer arrived.
  if (response.timedOut) co_return suggestFailure(QStringLiteral("Suggestion request timeout"));
  if (!response.answered()) co_return suggestFailure(response.error);
  // Only 200 is accepted; other success codes such as 204 are failures too.
  if (response.status != 200) {
    co_return suggestFailure(QStringLiteral("HTTP %1: %2").arg(response.status).arg(QString::fromUtf8(response.reason)));
  }
  std::optional<QStringList> parsed = parseSuggestions(response.body);
  if (!parsed) co_return suggestFailure(QStringLiteral("the answer is no JSON list"));
  core::appLogger.debug(QStringLiteral("[YouTube Suggest] Found %1 suggestions").arg(parsed->size()));
  co_return SuggestResult::success(std::move(*parsed));
}

}  // namespace app::explore
