/*
 * Fetches a country's video chart and a guess of the country over HTTP, and turns the raw answers
 * into values. One path runs from region clean-up through the request body and the send to the
 * chart parser; the other sends a small request and scans the answer line by line. Options set at
 * construction supply roots, time limits and client to both. The parsers are static and touch no
 * instance state, so they can run after a suspension. The JSON helpers test a member's type before
 * reading it, because the answer comes from outside.
 */
#include "features/explore/data/youtube_charts_service.h"

#include "core/logging/app_logger.h"
#include "core/network/http_client.h"
#include "core/preferences/preference_store.h"
#include "core/errors/result.h"
#include "core/utils/outside_json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

namespace app::explore {
namespace {

using Json = nlohmann::ordered_json;

QString rootSetting(const preferences::PreferenceStore* preferences, const char* key, const QString& fallback) {
  QString root;
  if (preferences) root = preferences->getString(QString::fromLatin1(key)).dataOrNull().value_or(QString()).trimmed();
  while (root.endsWith(u'/')) root.chop(1);
  return root.isEmpty() ? fallback : root;
}

// The conversion throws on a value that is no string, so callers test is_string() first.
QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// The first non-empty chart list, depth first in document order. The parse bounds the depth, so
// the recursion is bounded too.
const Json* findTrendingViews(const Json& node) {
  if (node.is_object()) {
    const auto type = node.find("listType");
    const auto views = node.find("videoViews");
    // Both members must sit on the same object; an object with just one of them is searched like
    // any other.
    if (type != node.end() && type->is_string() && type->get_ref<const std::string&>() == "TRENDING_CHART" &&
        views != node.end() && views->is_array()) {
      // An empty list is returned too, but the calling level skips it and goes on with the next
      // sibling, so an empty chart does not hide a filled one further on.
      return &*views;
    }
    for (const auto& member : node.items()) {
      const Json* found = findTrendingViews(member.value());
      if (found && !found->empty()) return found;
    }
  } else if (node.is_array()) {
    for (const Json& element : node) {
      const Json* found = findTrendingViews(element);
      if (found && !found->empty()) return found;
    }
  }
  return nullptr;
}

std::optional<QString> bestThumbnail(const Json& entry) {
  const auto value = entry.find("thumbnail");
  if (value == entry.end() || !value->is_object()) return std::nullopt;
  const auto list = value->find("thumbnails");
  if (list == value->end() || !list->is_array() || list->empty()) return std::nullopt;
  // The last element is taken without comparing sizes; if it is malformed, earlier ones are not
  // tried.
  const Json& last = list->back();
  if (!last.is_object()) return std::nullopt;
  const auto url = last.find("url");
  if (url == last.end() || !url->is_string()) return std::nullopt;
  return text(*url);
}

// A plain string is used as it is, and runs are joined without a separator: "Live " and "Set" give
// "Live Set". The id stands in when the title is neither a string nor an object with a runs array,
// so an empty array gives an empty title.
QString titleOf(const Json& entry, const QString& id) {
  const auto title = entry.find("title");
  if (title == entry.end()) return id;
  if (title->is_string()) return text(*title);
  if (title->is_object()) {
    const auto runs = title->find("runs");
    if (runs != title->end() && runs->is_array()) {
      QString joined;
      for (const Json& run : *runs) {
        if (!run.is_object()) continue;
        const auto part = run.find("text");
        // A run's text that is a number or another value adds nothing rather than its JSON form.
        if (part != run.end() && part->is_string()) joined += text(*part);
      }
      return joined;
    }
  }
  return id;
}

// A text, or none when absent or null; anything else fails the whole answer.
bool optionalText(const Json& entry, const char* key, std::optional<QString>& out) {
  const auto value = entry.find(key);
  if (value == entry.end() || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = text(*value);
  return true;
}

QString upperRegion(const QString& regionCode) {
  const QString trimmed = regionCode.trimmed();
  return trimmed.isEmpty() ? QStringLiteral("US") : trimmed.toUpper();
}

}  // namespace

YouTubeChartsService::Options YouTubeChartsService::optionsFromPreferences(const preferences::PreferenceStore* preferences,
                                                                         YouTubeSite site) {
  Options options;
  // The default already held by the fresh options is passed as its own fallback, which keeps the
  // built-in roots in one place.
  options.chartsRoot = rootSetting(preferences, kYouTubeChartsRootKey, options.chartsRoot);
  options.traceRoot = rootSetting(preferences, kRegionTraceRootKey, options.traceRoot);
  options.site = std::move(site);
  return options;
}

YouTubeChartsService::YouTubeChartsService() : YouTubeChartsService(Options{}) {}

YouTubeChartsService::YouTubeChartsService(Options options) : options_(std::move(options)) {
  // Filling in the client here lets both requests use the pointer without testing it.
  if (!options_.client) options_.client = core::HttpClient::shared();
}

// The ordered JSON type writes members in insertion order, so the order of these statements is the
// order in the body. The region appears in two forms: "de" gives "DE" under gl and "de" inside the
// query text.
QByteArray YouTubeChartsService::requestBody(const QString& region) {
  Json client = Json::object();
  client["clientName"] = "WEB_MUSIC_ANALYTICS";
  client["clientVersion"] = "2.0";
  client["hl"] = "en";
  client["gl"] = region.toUpper().toStdString();
  client["theme"] = "MUSIC";
  Json body = Json::object();
  // The inner braces hold a string key and a value, which the library reads as an object with one
  // member, not as an array.
  body["context"] = Json{{"client", std::move(client)}};
  body["browseId"] = "FEmusic_analytics_charts_home";
  body["query"] = "perspective=CHART_HOME&chart_params_country_code=" + region.toLower().toStdString() +
                  "&chart_params_chart_type=VIDEO&chart_params_period_type=WEEKLY";
  return QByteArray::fromStdString(body.dump());
}

std::optional<QList<YouTubeSearchResult>> YouTubeChartsService::parseTrending(const QByteArray& body,
                                                                             const YouTubeSite& site) {
  const Json document = core::readOutsideOrderedJson(core::outsideJsonText(body));
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  QList<YouTubeSearchResult> out;
  const Json* views = findTrendingViews(document);
  // A document without a chart is an empty list, while none is kept for a malformed answer; the
  // caller logs the two differently.
  if (!views) return out;
  for (const Json& entry : *views) {
    // The limit counts accepted records, so skipped entries do not use up places.
    if (out.size() >= kYouTubeChartsMaxResults) break;
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) continue;
    const QString videoId = text(*id);
    if (videoId.size() != 11) continue;
    YouTubeSearchResult r;
    r.id = videoId;
    r.title = titleOf(entry, videoId);
    // One wrongly typed channel member discards the records collected so far as well, whereas an
    // entry with an unusable id is just skipped.
    if (!optionalText(entry, "channelName", r.channel) || !optionalText(entry, "externalChannelId", r.channelId)) {
      return std::nullopt;
    }
    r.thumbnail = bestThumbnail(entry);
    const auto duration = entry.find("videoDuration");
    // A duration that is missing or no number leaves the field unset and keeps the record.
    if (duration != entry.end() && duration->is_number()) r.durationSeconds = core::outsideWholeNumber(*duration);
    r.url = site.siteRoot + QStringLiteral("/watch?v=") + videoId;
    out.append(std::move(r));
  }
  return out;
}

std::optional<QString> YouTubeChartsService::parseTraceRegion(const QByteArray& body) {
  // The two-character break comes first in the pattern, so "\r\n" splits once and not into an
  // extra empty line.
  static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
  for (const QString& line : QString::fromUtf8(body).split(lineBreaks)) {
    if (!line.startsWith(QLatin1String("loc="))) continue;
    // "loc=de" gives "DE". A value of another length does not end the search, and a later line may
    // still match.
    const QString value = line.mid(4).trimmed().toUpper();
    if (value.size() == 2) return value;
  }
  return std::nullopt;
}

QCoro::Task<QList<YouTubeSearchResult>> YouTubeChartsService::trendingVideos(QString regionCode) const {
  const QString region = upperRegion(regionCode);
  core::appLogger.info(QStringLiteral("[YouTube Charts] Fetching trending videos (gl=%1)").arg(region));
  const QUrl root(options_.chartsRoot);
  core::HttpClientRequest request;
  request.method = "POST";
  request.url = QUrl(options_.chartsRoot + QStringLiteral("/youtubei/v1/browse?alt=json&prettyPrint=false"));
  request.headers = {
      {"Content-Type", "application/json"},
      {"Origin", root.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toUtf8()},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0 Safari/537.36"},
  };
  request.body = requestBody(region);
  request.limit = options_.chartsLimit;
  request.maxBody = options_.maxBody;
  request.useCookies = false;
  // Client and site are copied before the suspension, and nothing after it reads the options, so
  // the service may be destroyed while the request is running.
  const std::shared_ptr<core::HttpClient> client = options_.client;
  const YouTubeSite site = options_.site;
  const core::ToolHttpResponse response = co_await client->send(std::move(request));
  if (!response.answered()) {
    core::appLogger.error(QStringLiteral("[YouTube Charts] failed: ") + response.error);
    co_return {};
  }
  if (response.status != 200) {
    core::appLogger.warning(QStringLiteral("[YouTube Charts] HTTP %1").arg(response.status));
    co_return {};
  }
  std::optional<QList<YouTubeSearchResult>> parsed = parseTrending(response.body, site);
  if (!parsed) {
    core::appLogger.error(QStringLiteral("[YouTube Charts] failed: the answer is no chart object"));
    co_return {};
  }
  core::appLogger.info(QStringLiteral("[YouTube Charts] Parsed %1 trending videos").arg(parsed->size()));
  co_return std::move(*parsed);
}

QCoro::Task<std::optional<QString>> YouTubeChartsService::detectRegion() const {
  core::HttpClientRequest request;
  request.url = QUrl(options_.traceRoot + QStringLiteral("/cdn-cgi/trace"));
  request.limit = options_.traceLimit;
  // The trace answer has its own ceiling of 64 * 1024 = 65536 bytes instead of the one set for the
  // chart.
  request.maxBody = qint64(64) << 10;
  request.useCookies = false;
  const std::shared_ptr<core::HttpClient> client = options_.client;
  const core::ToolHttpResponse response = co_await client->send(std::move(request));
  if (!response.answered() || response.status != 200) co_return std::nullopt;
  co_return parseTraceRegion(response.body);
}

}  // namespace app::explore
