/*
 * Runs yt-dlp as a child process to list videos, channels or a trending page, and turns its JSON
 * lines into result values. Public calls build an argument list and pass it to runListing, which
 * starts the process, judges its exit and has parseSearchOutput read the text on a worker thread.
 * The configuration stays fixed once an object is built; another cookie file means a copy. The
 * provider at the end assembles that configuration from the tool manager, and the site roots come
 * from preferences. Failures travel as Result values with a readable prefix.
 */
#include "features/explore/public/youtube_search_repository.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/process/process_helper.h"
#include "core/tools/binary_manager.h"
#include "core/tools/ytdlp_capabilities.h"
#include "core/tools/ytdlp_network_args.h"
#include "core/utils/outside_json.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QElapsedTimer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <algorithm>

namespace app::explore {
namespace {

using SearchJson = nlohmann::ordered_json;
using SearchList = core::Result<QList<YouTubeSearchResult>>;

// A missing key and a value of another type both give none, which lets callers chain fallbacks. An
// empty string counts as present and ends such a chain.
std::optional<QString> searchText(const SearchJson& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// A number within the bounds, truncated; anything else (one no qint64 holds included) is unknown.
std::optional<qint64> searchWholeNumber(const SearchJson& object, const char* key, double largest) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return core::outsideWholeNumber(*it, largest);
}

// An entry that is no object, or has no integer preference, counts as 0. It therefore outranks an
// entry listed with -10 and loses to one with 1.
qint64 thumbnailPreference(const SearchJson& entry) {
  if (!entry.is_object()) return 0;
  const auto it = entry.find("preference");
  if (it == entry.end() || !it->is_number_integer()) return 0;
  return it->get<qint64>();
}

// The single "thumbnail" text wins, and the "thumbnails" list is read only without it. An empty
// list leaves none, so best is never null once the loop below has run.
std::optional<QString> searchThumbnail(const SearchJson& object) {
  std::optional<QString> chosen = searchText(object, "thumbnail");
  if (!chosen) {
    const auto it = object.find("thumbnails");
    if (it != object.end() && it->is_array() && !it->empty()) {
      // The highest preference wins; among equals the first listed.
      const SearchJson* best = nullptr;
      for (const SearchJson& entry : *it) {
        // The strict comparison keeps the earlier entry on a tie: preferences 0, 5, 5 choose the
        // second entry.
        if (!best || thumbnailPreference(entry) > thumbnailPreference(*best)) best = &entry;
      }
      if (best->is_object()) chosen = searchText(*best, "url");
    }
  }
  // A link without a scheme gets https, since on its own it would not be a complete address.
  if (chosen && chosen->startsWith(QLatin1String("//"))) chosen->prepend(QLatin1String("https:"));
  return chosen;
}

// A numeric id is accepted as its decimal text, so 123 becomes "123". Any other type gives an
// empty string, which makes parseSearchOutput skip the entry.
QString searchIdText(const SearchJson& object) {
  const auto it = object.find("id");
  if (it == object.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_number_integer()) return QString::number(it->get<qint64>());
  return {};
}

// Builds a link for an entry that lists none. "PLabc" becomes /playlist?list=PLabc if the entry is
// a playlist or has the tab key; "UCabc" becomes /channel/UCabc only with the tab key; everything
// else becomes /watch?v=<id>. An absent type or key compares unequal, so it falls through to the
// watch link.
QString addressFromId(const SearchJson& object, const QString& id, const YouTubeSite& site) {
  const std::optional<QString> type = searchText(object, "_type");
  const std::optional<QString> ieKey = searchText(object, "ie_key");
  const bool tab = ieKey == QStringLiteral("YoutubeTab");
  QUrl url(site.siteRoot);
  QUrlQuery query;
  if ((type == QStringLiteral("playlist") || tab) && id.startsWith(QLatin1String("PL"))) {
    url.setPath(QStringLiteral("/playlist"));
    query.addQueryItem(QStringLiteral("list"), id);
  } else if (tab && id.startsWith(QLatin1String("UC"))) {
    url.setPath(QStringLiteral("/channel/") + id);
    // Returns early because the id is already in the path and this link takes no query.
    return url.toString(QUrl::FullyEncoded);
  } else {
    url.setPath(QStringLiteral("/watch"));
    query.addQueryItem(QStringLiteral("v"), id);
  }
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}

core::ExceptionPtr searchPlainFailure(const QString& message) {
  return std::make_shared<const core::PlainException>(message);
}

// Keeps a requested count usable: 0 or a negative number becomes 1, and a count above the maximum
// becomes the maximum.
int clampCount(int count) { return std::clamp(count, 1, kYouTubeSearchMaxResults); }

// Options shared by all listings. --dump-json prints one object per line, the form
// parseSearchOutput reads, and --flat-playlist lists entries without opening each one. With
// --ignore-errors one bad entry doesn't end the run, which is why runListing accepts output
// despite an error exit. Callers append their own options and put "--" and the target last.
QStringList fixedArguments() {
  return {QStringLiteral("--dump-json"),     QStringLiteral("--no-download"),    QStringLiteral("--no-warnings"),
          QStringLiteral("--flat-playlist"), QStringLiteral("--ignore-errors"),  QStringLiteral("--socket-timeout"),
          QStringLiteral("15"),              QStringLiteral("--extractor-retries"), QStringLiteral("2")};
}

struct ListingRun {
  core::ProcessResult process;
  QList<YouTubeSearchResult> results;
};

// Runs one listing; the failure is the process error's text, or the empty-output one.
QCoro::Task<core::Result<ListingRun>> runListing(YouTubeSearchRepository::Config config, QStringList args,
                                                 core::YtdlpProxyRoute route, qsizetype limit,
                                                 QString emptyOutputPrefix, QString errorPrefix) {
  using R = core::Result<ListingRun>;
  // A proxy route has two halves: the caller has already put its arguments into args, and its
  // environment is applied here. Both must come from the same route.
  core::TimedRunOptions options;
  options.environment = route.environment;
  auto run = co_await core::ProcessHelper::runDirectWithTimeout(config.ytDlpPath, args, config.timeLimit,
                                                                std::move(options));
  // This branch covers a run that gave no process result at all. A process that ended with an
  // error code is judged separately below.
  if (run.isFailure()) co_return R::failure(searchPlainFailure(errorPrefix + run.exceptionOrNull()->toString()));
  ListingRun listing{run.dataOrThrow(), {}};
  // An error exit fails the listing only if nothing was printed. Exit 1 with three lines still
  // yields those lines, while exit 0 with no output is a success with an empty list.
  if (listing.process.exitCode != 0 && listing.process.standardOutput.trimmed().isEmpty()) {
    co_return R::failure(searchPlainFailure(emptyOutputPrefix + listing.process.standardError.trimmed()));
  }
  // Each line is the tool's to size: never parsed on the UI thread.
  listing.results = co_await QtConcurrent::run([output = listing.process.standardOutput, limit, site = config.site] {
    // The captures are values, so the worker doesn't reach into the coroutine's own variables.
    return YouTubeSearchRepository::parseSearchOutput(output, limit, site);
  });
  co_return R::success(std::move(listing));
}

}  // namespace

// Starts from the default site and overrides each part that has a usable stored value. Without a
// store the defaults are returned unchanged.
YouTubeSite youtubeSiteFromPreferences(const preferences::PreferenceStore* preferences) {
  YouTubeSite site;
  if (!preferences) return site;
  const auto read = [preferences](const char* key, QString& value) {
    // A failed read and an unset key both end up as empty text. Trailing slashes are cut because
    // paths starting with "/" are appended to the root, as in trendingArguments.
    QString stored = preferences->getString(QString::fromLatin1(key)).dataOrNull().value_or(QString()).trimmed();
    while (stored.endsWith(u'/')) stored.chop(1);
    // A value of only blanks or slashes is empty by now and leaves the default in place.
    if (!stored.isEmpty()) value = stored;
  };
  read(kYouTubeSiteRootKey, site.siteRoot);
  read(kYouTubeSiteDomainKey, site.domain);
  read(kYouTubeImageRootKey, site.imageRoot);
  read(kYouTubeImageDomainKey, site.imageDomain);
  return site;
}

YouTubeSearchRepository::YouTubeSearchRepository(Config config) : config_(std::move(config)) {}

// Passing none keeps the current cookie file, so this call can't remove one. The object it is
// called on stays unchanged.
YouTubeSearchRepository YouTubeSearchRepository::copyWith(const std::optional<QString>& cookiesFilePath) const {
  Config copy = config_;
  if (cookiesFilePath) copy.cookiesFilePath = cookiesFilePath;
  return YouTubeSearchRepository(std::move(copy));
}

// Builds a term search, where the count is part of the target. There is no start position, so a
// later page means asking for a larger count.
QStringList YouTubeSearchRepository::searchCommand(const QString& query, int maxResults,
                                                   const QStringList& proxyArguments) const {
  QStringList args = fixedArguments();
  args << config_.runtimeArguments;
  if (config_.cookiesFilePath) args << QStringLiteral("--cookies") << *config_.cookiesFilePath;
  args << proxyArguments;
  // A count of 20 and the query "lofi" give "ytsearch20:lofi". The query is inserted last, so a
  // "%1" typed by the user is not taken for a placeholder.
  args << QStringLiteral("--") << QStringLiteral("ytsearch%1:%2").arg(clampCount(maxResults)).arg(query);
  return args;
}

// Positions start at 1 and both ends are included: 21 to 40 asks for 20 entries. The range isn't
// checked here; searchPage does that before calling.
QStringList YouTubeSearchRepository::searchArguments(const QString& sourceUrl, int startIndex, int endIndex,
                                                     const QStringList& proxyArguments) const {
  QStringList args = fixedArguments();
  args << QStringLiteral("--playlist-start") << QString::number(startIndex) << QStringLiteral("--playlist-end")
       << QString::number(endIndex);
  args << config_.runtimeArguments;
  if (config_.cookiesFilePath) args << QStringLiteral("--cookies") << *config_.cookiesFilePath;
  args << proxyArguments;
  // After "--" the tool reads no more options, so a link that begins with a dash is still taken as
  // the target.
  args << QStringLiteral("--") << sourceUrl;
  return args;
}

QStringList YouTubeSearchRepository::trendingArguments(const QStringList& proxyArguments) const {
  QStringList args = fixedArguments();
  args << QStringLiteral("--playlist-end") << QString::number(kYouTubeTrendingMaxResults);
  args << config_.runtimeArguments;
  if (config_.cookiesFilePath) args << QStringLiteral("--cookies") << *config_.cookiesFilePath;
  args << proxyArguments;
  args << QStringLiteral("--") << config_.site.siteRoot + QStringLiteral("/hashtag/trending");
  return args;
}

// Gives the address of the site's results page, which searchChannels lists like any other page.
// "c++ tips" is encoded as "c%2B%2B+tips".
QString YouTubeSearchRepository::channelResultsUrl(const QString& query) const {
  QUrl url(config_.site.siteRoot);
  url.setPath(QStringLiteral("/results"));
  // Form encoding: spaces as "+", and "+" itself escaped.
  QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(query, " ")).replace(u' ', u'+');
  // The query is joined as text after the URL has been serialised, so the escapes made above go
  // out exactly as they are.
  return url.toString(QUrl::FullyEncoded) + QStringLiteral("?search_query=") + encoded +
         QStringLiteral("&sp=EgIQAg%3D%3D");
}

// Reads the output line by line and keeps its order. A bad line costs only itself, and a bad
// optional field only that field. Duplicates are kept.
QList<YouTubeSearchResult> YouTubeSearchRepository::parseSearchOutput(const QString& output, qsizetype limit,
                                                                      const YouTubeSite& site) {
  QList<YouTubeSearchResult> results;
  for (const QStringView line : QStringView(output).split(u'\n')) {
    // Tested before each line, so a limit of 0 gives an empty list and lines past the limit are
    // not parsed.
    if (results.size() >= limit) break;
    const QStringView trimmed = line.trimmed();
    // Blank lines and plain messages are passed over silently; only a line that looks like an
    // object but can't be read as one is logged.
    if (!trimmed.startsWith(u'{')) continue;
    const SearchJson json = core::readOutsideOrderedJsonOverflowsAsNull(trimmed.toString().toStdString());
    if (json.is_discarded() || !json.is_object()) {
      core::appLogger.warning(QStringLiteral("[YouTube Search] Failed to parse result: not a JSON object"));
      continue;
    }
    YouTubeSearchResult result;
    result.id = searchIdText(json);
    if (result.id.trimmed().isEmpty()) continue;
    result.title = searchText(json, "title").value_or(QString());
    result.channel = searchText(json, "channel");
    if (!result.channel) result.channel = searchText(json, "uploader");
    result.channelId = searchText(json, "channel_id");
    if (!result.channelId) result.channelId = searchText(json, "uploader_id");
    result.thumbnail = searchThumbnail(json);
    result.durationSeconds = searchWholeNumber(json, "duration", core::kOutsideLargestInteger);
    result.viewCount = searchWholeNumber(json, "view_count", core::kOutsideLargestInteger);
    result.uploadDate = searchText(json, "upload_date");
    // The listed link comes first, then the page link, and only an entry with neither gets one
    // built from its id.
    if (const auto url = searchText(json, "url")) {
      result.url = *url;
    } else if (const auto page = searchText(json, "webpage_url")) {
      result.url = *page;
    } else {
      result.url = addressFromId(json, result.id, site);
    }
    result.description = searchText(json, "description");
    result.liveStatus = searchText(json, "live_status");
    // Seconds since the epoch, read as UTC: 86400 is midnight one day after it. The bound differs
    // from the one for plain numbers because the value must become a date.
    if (const auto release = searchWholeNumber(json, "release_timestamp", core::kOutsideLargestSeconds)) {
      result.releaseTimestamp = QDateTime::fromSecsSinceEpoch(*release, Qt::UTC);
    }
    result.availability = searchText(json, "availability");
    results.append(std::move(result));
  }
  return results;
}

QCoro::Task<SearchList> YouTubeSearchRepository::search(QString query, int maxResults,
                                                        std::optional<QString> proxyUrl) const {
  core::appLogger.info(QStringLiteral("[YouTube Search] Searching: \"%1\" (max: %2)").arg(query).arg(maxResults));
  // The same clamped count goes into the command and into the parser's limit, so the two can't
  // disagree.
  const int count = clampCount(maxResults);
  // Copied before the wait; nothing after the co_await reads a member of the repository.
  const Config config = config_;
  const auto route = core::ytdlpProxyRoute(proxyUrl);
  QElapsedTimer elapsed;
  elapsed.start();
  auto run = co_await runListing(config, searchCommand(query, count, route.arguments), route, count,
                                 QStringLiteral("YouTube search failed: "), QStringLiteral("Search failed: "));
  if (run.isFailure()) {
    core::appLogger.error(QStringLiteral("[YouTube Search] Search failed: ") + run.exceptionOrNull()->toString());
    co_return SearchList::failure(run.exceptionOrNull());
  }
  ListingRun listing = std::move(run).dataOrThrow();
  core::appLogger.info(QStringLiteral("[yt-dlp search] results=%1 path=app-process duration_ms=%2")
                           .arg(listing.results.size())
                           .arg(elapsed.elapsed()));
  co_return SearchList::success(std::move(listing.results));
}

QCoro::Task<SearchList> YouTubeSearchRepository::searchPage(QString sourceUrl, int startIndex, int endIndex,
                                                            std::optional<QString> proxyUrl) const {
  // The order matters: once start is at least 1 and end is not below it, the subtraction can
  // neither go negative nor overflow. The width includes both ends, so 1 to 20 counts as 20.
  if (startIndex < 1 || endIndex < startIndex || endIndex - startIndex + 1 > kYouTubeSearchMaxPositions) {
    co_return SearchList::failure(searchPlainFailure(QStringLiteral("Invalid YouTube search page range")));
  }
  const Config config = config_;
  const auto route = core::ytdlpProxyRoute(proxyUrl);
  QElapsedTimer elapsed;
  elapsed.start();
  auto run = co_await runListing(config, searchArguments(sourceUrl, startIndex, endIndex, route.arguments), route,
                                 endIndex - startIndex + 1, QStringLiteral("YouTube search failed: "),
                                 QStringLiteral("Search page failed: "));
  if (run.isFailure()) {
    core::appLogger.error(QStringLiteral("[YouTube Search] Page failed: ") + run.exceptionOrNull()->toString());
    co_return SearchList::failure(run.exceptionOrNull());
  }
  ListingRun listing = std::move(run).dataOrThrow();
  core::appLogger.info(QStringLiteral("[yt-dlp search page] results=%1 range=%2-%3 path=app-process duration_ms=%4")
                           .arg(listing.results.size())
                           .arg(startIndex)
                           .arg(endIndex)
                           .arg(elapsed.elapsed()));
  co_return SearchList::success(std::move(listing.results));
}

// Lists the results page from position 1 through searchPage, and so shares its range check and
// error texts. The clamp gives at least 1, which keeps the range from being reversed. Entries are
// not filtered by kind here.
QCoro::Task<SearchList> YouTubeSearchRepository::searchChannels(int maxResults, std::optional<QString> proxyUrl,
                                                                QString query) const {
  co_return co_await searchPage(channelResultsUrl(query), 1, clampCount(maxResults), std::move(proxyUrl));
}

QCoro::Task<SearchList> YouTubeSearchRepository::trending(std::optional<QString> proxyUrl) const {
  core::appLogger.info(QStringLiteral("[YouTube Trending] hashtag=\"#trending\" (max: %1)").arg(kYouTubeTrendingMaxResults));
  const Config config = config_;
  const auto route = core::ytdlpProxyRoute(proxyUrl);
  auto run = co_await runListing(config, trendingArguments(route.arguments), route, kYouTubeTrendingMaxResults,
                                 QStringLiteral("YouTube trending failed: "), QStringLiteral("YouTube trending failed: "));
  if (run.isFailure()) co_return SearchList::failure(run.exceptionOrNull());
  QList<YouTubeSearchResult> results = std::move(run).dataOrThrow().results;
  // Channels are removed after the limit was applied, so the list can be shorter than the maximum
  // even when more videos exist.
  results.removeIf([](const YouTubeSearchResult& r) { return r.isChannel(); });
  co_return SearchList::success(std::move(results));
}

QCoro::Task<core::Result<QString>> ytdlpBinaryPathAsyncProvider(QPointer<core::BinaryManager> tools) {
  const std::optional<QString> path = co_await core::awaitBinaryPath(tools);
  if (!path) co_return core::Result<QString>::failure(searchPlainFailure(QStringLiteral("yt-dlp binary not found")));
  co_return core::Result<QString>::success(*path);
}

// Finds the binary first, since nothing can run without it, and then asks for the script runtime
// and the tool's capabilities. No cookie file is set here; copyWith adds one.
QCoro::Task<core::Result<std::shared_ptr<const YouTubeSearchRepository>>> youtubeSearchRepositoryProvider(
    QPointer<core::BinaryManager> tools, YouTubeSite site) {
  using R = core::Result<std::shared_ptr<const YouTubeSearchRepository>>;
  core::Result<QString> path = co_await ytdlpBinaryPathAsyncProvider(tools);
  if (path.isFailure()) co_return R::failure(path.exceptionOrNull());
  YouTubeSearchRepository::Config config;
  config.ytDlpPath = path.dataOrThrow();
  config.site = std::move(site);
  // If the manager is gone by now, the repository is still built, just without runtime arguments.
  if (tools) {
    const std::optional<QString> runtime = co_await tools->getBinaryPath(core::BinaryType::deno);
    // The manager may be destroyed during the wait above, which turns the QPointer null, so it is
    // tested again before use.
    if (tools) config.runtimeArguments = core::ytdlpJsRuntimeArgs(co_await tools->ytDlpCapabilities(), runtime);
  }
  co_return R::success(std::make_shared<const YouTubeSearchRepository>(std::move(config)));
}

}  // namespace app::explore
