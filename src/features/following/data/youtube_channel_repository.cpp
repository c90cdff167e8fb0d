/*
 * Runs yt-dlp to read a channel's listing or its metadata and turns the JSON it prints into
 * channel and entry values. Both reads build their arguments, run the process under a time limit,
 * reject a non-zero exit that printed nothing, and parse on a worker thread. Results and failures
 * come back as a Result; the parsing helpers throw, and those exceptions are caught either per
 * entry or around the whole parse. The link helpers at the end reduce a channel link to its root,
 * from which the metadata read derives the page to open. The coroutines copy the configuration
 * before they first suspend.
 */
#include "features/following/public/data/youtube_channel_repository.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "core/tools/ytdlp_network_args.h"
#include "core/utils/outside_json.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QElapsedTimer>
#include <QtCore/QUrl>

#include <algorithm>
#include <stdexcept>

namespace app::following {
namespace {

using Json = nlohmann::ordered_json;

// Path endings that name a tab of a channel rather than the channel itself. channelRootUrl strips
// them, so a name added here also stops being usable as the last segment of a root link.
const QStringList& channelTabs() {
  static const QStringList values{QStringLiteral("about"),    QStringLiteral("channels"),  QStringLiteral("community"),
                                  QStringLiteral("featured"), QStringLiteral("playlists"), QStringLiteral("shorts"),
                                  QStringLiteral("streams"),  QStringLiteral("videos")};
  return values;
}

// A value of the wrong JSON type; null counts as absent.
struct ChannelValueTypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The line's JSON value; a text that is none throws.
Json channelJson(const std::string& line) {
  QString error;
  Json json = core::readOutsideOrderedJsonOverflowsAsNull(line, &error);
  // The reader reports unreadable text by a discarded value instead of throwing, so it must be
  // turned into an exception here, before a caller looks up keys in it.
  if (json.is_discarded()) throw std::runtime_error("Channel output is not JSON: " + error.toStdString());
  return json;
}

// Absent and null both give no value, while a number or object under the key throws. In
// entryFromLine that throw costs one entry; for the first line of a listing it fails the whole
// parse.
std::optional<QString> channelText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ChannelValueTypeError(key);
  return QString::fromStdString(it->get<std::string>());
}

// A whole number, reals truncated; one no qint64 holds is unknown.
std::optional<qint64> channelInteger(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw ChannelValueTypeError(key);
  return core::outsideWholeNumber(*it);
}

// Unlike channelInteger this keeps the fraction, which a timestamp in seconds may carry.
std::optional<double> channelNumber(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw ChannelValueTypeError(key);
  return it->get<double>();
}

// The order of the keys is their priority. Null or a missing key moves on to the next one, but an
// empty string counts as found and ends the search, and a wrongly typed value throws even if a
// later key would fit.
std::optional<QString> firstText(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto value = channelText(object, key)) return value;
  }
  return std::nullopt;
}

// "thumbnail", else the list's most preferred entry.
std::optional<QString> channelThumbnail(const Json& object) {
  if (auto direct = channelText(object, "thumbnail")) return direct;
  const auto it = object.find("thumbnails");
  if (it == object.end() || !it->is_array() || it->empty()) return std::nullopt;
  std::vector<const Json*> list;
  for (const auto& element : *it) {
    // Elements that are no objects are skipped, since the preference and url lookups below need
    // one.
    if (element.is_object()) list.push_back(&element);
  }
  if (list.empty()) return std::nullopt;
  auto preference = [](const Json* element) {
    const auto p = element->find("preference");
    // A missing or non-numeric preference ranks as 0, so it comes before negative ones. With
    // preferences -10, none and 5 the order becomes 5, none, -10.
    return p != element->end() && p->is_number() ? p->get<double>() : 0.0;
  };
  // Stable, so that equal preferences keep yt-dlp's order; when no element has a preference, the
  // first in the list wins.
  std::stable_sort(list.begin(), list.end(),
                   [&](const Json* a, const Json* b) { return preference(a) > preference(b); });
  // Only the top element is asked: if it has no url the result is empty, even when a lower one has
  // a url.
  return channelText(*list.front(), "url");
}

QStringList pathSegments(const QUrl& url) {
  QStringList segments;
  for (const QString& segment : url.path().split(QLatin1Char('/'))) {
    // Leading, trailing and doubled slashes leave empty pieces; dropping them lets callers compare
    // segments by position.
    if (!segment.isEmpty()) segments << segment;
  }
  return segments;
}

// Takes the segment after "channel", or else the first that starts with "@", which keeps its "@".
// "/channel/UC1/videos" gives "UC1" and "/@name/videos" gives "@name"; a path with neither, such
// as "/c/name", gives nothing.
std::optional<QString> idFromChannelUrl(const QString& url) {
  const QUrl parsed(url);
  if (!parsed.isValid()) return std::nullopt;
  const QStringList segments = pathSegments(parsed);
  // Stops one short of the end, so a path that ends in "channel" has no id to read and falls
  // through to the "@" search.
  for (int i = 0; i + 1 < segments.size(); ++i) {
    if (segments.at(i) == QLatin1String("channel")) return segments.at(i + 1);
  }
  for (const QString& segment : segments) {
    if (segment.startsWith(QLatin1Char('@'))) return segment;
  }
  return std::nullopt;
}

bool isTikTokListing(const QString& url) {
  const QString host = QUrl(url).host().toLower();
  return host == QLatin1String("tiktok.com") || host.endsWith(QLatin1String(".tiktok.com"));
}

QString withoutTrailingSlashes(QString text) {
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

QString fallbackEntryUrl(const QString& listingUrl, const QString& id) {
  if (isTikTokListing(listingUrl)) return withoutTrailingSlashes(listingUrl) + QStringLiteral("/video/") + id;
  return executions::PlaylistLinkOrigin{}.watchUrl(id);
}

// Reads one output line as an entry, or nothing. A line that is unreadable, has a wrongly typed
// field, has no id or stands for a nested playlist is dropped by itself, so the rest of the
// listing survives.
std::optional<PlaylistVideo> entryFromLine(const std::string& line, const QString& listingUrl) {
  try {
    const Json json = core::readOutsideOrderedJsonOverflowsAsNull(line);
    if (!json.is_object()) return std::nullopt;
    if (channelText(json, "_type") == QStringLiteral("playlist")) return std::nullopt;
    PlaylistVideo video;
    video.id = channelText(json, "id").value_or(QString());
    // The id is needed both to build the fallback link and to tell entries apart, so an entry
    // without one is of no use.
    if (video.id.isEmpty()) return std::nullopt;
    video.url = executions::resolveDurableMediaEntryUrl(channelText(json, "url"), fallbackEntryUrl(listingUrl, video.id),
                                                        channelText(json, "webpage_url"));
    video.title = channelText(json, "title").value_or(QString());
    video.thumbnail = channelThumbnail(json);
    video.durationSeconds = channelInteger(json, "duration");
    video.channel = firstText(json, {"channel", "uploader"});
    video.channelId = firstText(json, {"channel_id", "uploader_id"});
    video.viewCount = channelInteger(json, "view_count");
    video.uploadDate = channelText(json, "upload_date");
    video.liveStatus = channelText(json, "live_status");
    auto release = channelNumber(json, "release_timestamp");
    // The release time takes precedence; the plain timestamp is read only when that is absent or
    // null.
    if (!release) release = channelNumber(json, "timestamp");
    video.releaseTimestamp = executions::playlistInstantFromSeconds(release);
    video.availability = channelText(json, "availability");
    return video;
  } catch (const std::exception&) {
    // Swallows the type errors thrown by the field readers above, which is what limits a malformed
    // entry to its own line.
    return std::nullopt;
  }
}

std::vector<std::string> jsonLines(const QString& output) {
  std::vector<std::string> lines;
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    // Keeps only lines that open an object, so blank lines and plain text between them never reach
    // the JSON reader. It relies on yt-dlp printing each object on a single line.
    if (trimmed.startsWith(QLatin1Char('{'))) lines.push_back(trimmed.toStdString());
  }
  return lines;
}

core::ExceptionPtr networkFailure(const QString& message) {
  return core::AppException::network(message).clone();
}

// A failed cast on the pointer gives null rather than throwing, so other errors simply answer
// false and are passed on unchanged by the callers.
bool isTimeout(const core::ExceptionPtr& error) {
  return dynamic_cast<const core::TimeoutException*>(error.get()) != nullptr;
}

// The channel's own values from the metadata read's first JSON line; throws on a line that is no
// object or holds a wrongly typed value.
ChannelInfo channelMetadataFrom(const QString& output, const QString& root) {
  ChannelInfo info;
  info.webpageUrl = root;
  const auto lines = jsonLines(output);
  // Output without a JSON line is no error here: the result then holds nothing but the root link.
  if (lines.empty()) return info;
  const Json json = channelJson(lines.front());
  if (!json.is_object()) throw ChannelValueTypeError("metadata");
  // "id" may serve here because the object describes the page itself. In a listing line "id"
  // belongs to the video, which is why parseChannelOutput does not use it for the channel.
  info.id = firstText(json, {"channel_id", "id", "uploader_id"}).value_or(QString());
  info.title = firstText(json, {"channel", "title", "uploader"}).value_or(QString());
  info.uploader = channelText(json, "uploader");
  info.uploaderId = channelText(json, "uploader_id");
  info.thumbnail = channelThumbnail(json);
  info.description = channelText(json, "description");
  info.subscriberCount = channelInteger(json, "channel_follower_count");
  info.webpageUrl = channelText(json, "webpage_url").value_or(root);
  return info;
}

}  // namespace

YouTubeChannelRepository::YouTubeChannelRepository(Config config) : config_(std::move(config)) {}

YouTubeChannelRepository YouTubeChannelRepository::copyWith(const std::optional<QString>& cookiesFilePath) const {
  Config copy = config_;
  // An empty argument keeps the current cookies path; it does not clear it.
  if (cookiesFilePath) copy.cookiesFilePath = cookiesFilePath;
  return YouTubeChannelRepository(std::move(copy));
}

QStringList YouTubeChannelRepository::commonAuthArguments() const {
  QStringList args = core::ytdlpJsRuntimeArgs(config_.capabilities, config_.denoPath);
  return args;
}

QStringList YouTubeChannelRepository::rangeArguments(const QString& url, int startIndex, int endIndex,
                                                     const QStringList& proxyArguments) const {
  QStringList args = {QStringLiteral("--dump-json"),      QStringLiteral("--no-download"),
                      QStringLiteral("--no-warnings"),    QStringLiteral("--flat-playlist"),
                      QStringLiteral("--extractor-args"), QStringLiteral("youtubetab:approximate_date"),
                      QStringLiteral("--ignore-errors"),  QStringLiteral("--socket-timeout"),
                      QStringLiteral("15"),               QStringLiteral("--extractor-retries"),
                      QStringLiteral("2")};
  args << commonAuthArguments();
  // Zero or a negative bound leaves the option out, so the listing is open on that side. yt-dlp
  // counts from 1 and includes both ends: 1 and 15 ask for the first fifteen entries.
  if (startIndex > 0) args << QStringLiteral("--playlist-start") << QString::number(startIndex);
  if (endIndex > 0) args << QStringLiteral("--playlist-end") << QString::number(endIndex);
  if (config_.cookiesFilePath) args << QStringLiteral("--cookies") << *config_.cookiesFilePath;
  args << proxyArguments;
  // A link that starts with "-" must never be read as an option.
  args << QStringLiteral("--") << url;
  return args;
}

QStringList YouTubeChannelRepository::metadataArguments(const QString& aboutUrl,
                                                        const QStringList& proxyArguments) const {
  QStringList args = {QStringLiteral("--dump-single-json"), QStringLiteral("--no-download"),
                      QStringLiteral("--no-warnings"),      QStringLiteral("--flat-playlist"),
                      QStringLiteral("--socket-timeout"),   QStringLiteral("15"),
                      QStringLiteral("--extractor-retries"), QStringLiteral("2")};
  args << commonAuthArguments();
  if (config_.cookiesFilePath) args << QStringLiteral("--cookies") << *config_.cookiesFilePath;
  args << proxyArguments;
  args << QStringLiteral("--") << aboutUrl;
  return args;
}

QCoro::Task<core::Result<ChannelRangeLoad>> YouTubeChannelRepository::getChannelRange(
    QString url, int startIndex, int endIndex, std::optional<QString> proxyUrl) const {
  using R = core::Result<ChannelRangeLoad>;
  // Copied, and the arguments built, before the first co_await, so nothing after a suspension
  // needs this object to be still alive.
  const Config config = config_;
  const QStringList args = [&] {
    const auto route = core::ytdlpProxyRoute(proxyUrl);
    return rangeArguments(url, startIndex, endIndex, route.arguments);
  }();
  core::TimedRunOptions options;
  // The proxy route has two halves: arguments, already placed in args, and environment variables
  // for the process. Both must come from the same proxyUrl.
  options.environment = core::ytdlpProxyRoute(proxyUrl).environment;
  core::appLogger.info(QStringLiteral("Fetching channel info: %1 (range: %2-%3)").arg(url).arg(startIndex).arg(endIndex));
  QElapsedTimer elapsed;
  elapsed.start();
  auto run = co_await core::ProcessHelper::runDirectWithTimeout(config.ytDlpPath, args, config.rangeTimeLimit,
                                                                std::move(options));
  if (run.isFailure()) {
    if (isTimeout(run.exceptionOrNull())) {
      co_return R::failure(networkFailure(QStringLiteral("Channel info request timed out after 60s")));
    }
    co_return R::failure(run.exceptionOrNull());
  }
  const core::ProcessResult& result = run.dataOrThrow();
  // With --ignore-errors yt-dlp can exit non-zero after skipping some entries. Only an exit that
  // also printed nothing is a failure; otherwise the printed entries are used.
  if (result.exitCode != 0 && result.standardOutput.trimmed().isEmpty()) {
    co_return R::failure(networkFailure(QStringLiteral("Channel fetch failed: ") + result.standardError));
  }
  // A listing of thousands of entries takes a while to parse: never on the UI thread.
  core::Result<ChannelListing> parsed = co_await QtConcurrent::run([output = result.standardOutput, url] {
    // Works on its own copies of the output and link, and turns an exception from the first line
    // into a failed Result.
    return core::runCatchingSync([&] { return parseChannelOutput(output, url); });
  });
  if (parsed.isFailure()) co_return R::failure(parsed.exceptionOrNull());
  ChannelListing listing = std::move(parsed).dataOrThrow();
  core::appLogger.info(QStringLiteral("[yt-dlp channel] entries=%1 range=%2-%3 exit=%4 elapsed_ms=%5")
                           .arg(listing.second.size())
                           .arg(startIndex)
                           .arg(endIndex)
                           .arg(result.exitCode)
                           .arg(elapsed.elapsed()));
  // The last value passes on the non-zero exit, so a caller can tell that entries may be missing.
  co_return R::success(ChannelRangeLoad{std::move(listing.first), std::move(listing.second), result.exitCode != 0});
}

QCoro::Task<core::Result<ChannelListing>> YouTubeChannelRepository::getChannelInfo(
    QString url, int startIndex, int endIndex, std::optional<QString> proxyUrl) const {
  // Same read as getChannelRange, with the exit flag dropped for callers that need only the
  // channel and its entries.
  auto range = co_await getChannelRange(url, startIndex, endIndex, proxyUrl);
  if (range.isFailure()) co_return core::Result<ChannelListing>::failure(range.exceptionOrNull());
  auto load = std::move(range).dataOrThrow();
  co_return core::Result<ChannelListing>::success(ChannelListing{std::move(load.channel), std::move(load.videos)});
}

QCoro::Task<core::Result<ChannelInfo>> YouTubeChannelRepository::getChannelMetadata(
    QString url, std::optional<QString> proxyUrl) const {
  using R = core::Result<ChannelInfo>;
  const Config config = config_;
  const QString about = channelAboutUrl(url);
  // Handed to the parser as the channel's link for when the output names none.
  const QString root = channelRootUrl(url);
  core::appLogger.info(QStringLiteral("Fetching channel metadata for accurate thumbnail: ") + about);
  const auto route = core::ytdlpProxyRoute(proxyUrl);
  core::TimedRunOptions options;
  options.environment = route.environment;
  QElapsedTimer elapsed;
  elapsed.start();
  auto run = co_await core::ProcessHelper::runDirectWithTimeout(
      config.ytDlpPath, metadataArguments(about, route.arguments), config.metadataTimeLimit, std::move(options));
  if (run.isFailure()) {
    if (isTimeout(run.exceptionOrNull())) {
      co_return R::failure(networkFailure(QStringLiteral("Channel metadata request timed out")));
    }
    co_return R::failure(run.exceptionOrNull());
  }
  const core::ProcessResult& result = run.dataOrThrow();
  if (result.exitCode != 0 && result.standardOutput.trimmed().isEmpty()) {
    co_return R::failure(networkFailure(QStringLiteral("Channel metadata failed: ") + result.standardError));
  }
  // The about page's single JSON carries its whole flat listing.
  core::Result<ChannelInfo> parsed = co_await QtConcurrent::run([output = result.standardOutput, root] {
    return core::runCatchingSync([&] { return channelMetadataFrom(output, root); });
  });
  if (parsed.isFailure()) co_return R::failure(parsed.exceptionOrNull());
  ChannelInfo info = std::move(parsed).dataOrThrow();
  core::appLogger.info(QStringLiteral("[yt-dlp channel_metadata] thumbnail=%1 elapsed_ms=%2")
                           .arg(info.thumbnail ? QStringLiteral("yes") : QStringLiteral("no"))
                           .arg(elapsed.elapsed()));
  co_return R::success(std::move(info));
}

ChannelListing YouTubeChannelRepository::parseChannelOutput(const QString& output, const QString& url) {
  const auto lines = jsonLines(output);
  ChannelListing listing;
  listing.first.webpageUrl = url;
  // An empty listing is a success with only the link set; the channel id stays empty, so callers
  // must not take it as known.
  if (lines.empty()) return listing;
  // The channel's values come from the first line alone, and that line is read strictly: if it is
  // malformed the whole listing fails, whereas later lines are merely dropped.
  const Json first = channelJson(lines.front());
  if (!first.is_object()) throw ChannelValueTypeError("first line");
  ChannelInfo& channel = listing.first;
  std::optional<QString> id = channelText(first, "channel_id");
  // The link is asked before uploader_id, and the link itself is the last resort, so a non-empty
  // listing of "/@name" without channel_id gets the id "@name".
  if (!id) id = idFromChannelUrl(url);
  if (!id) id = channelText(first, "uploader_id");
  channel.id = id.value_or(url);
  channel.title = firstText(first, {"channel", "uploader"}).value_or(QString());
  channel.uploader = channelText(first, "uploader");
  channel.uploaderId = channelText(first, "uploader_id");
  channel.description = channelText(first, "description");
  channel.thumbnail = channelThumbnail(first);
  channel.subscriberCount = channelInteger(first, "channel_follower_count");
  // Counts the JSON lines of the requested range, not the whole channel, and includes lines that
  // the loop below drops.
  channel.videoCount = static_cast<qint64>(lines.size());
  // Starts again at the first line, which described the channel above but is also an entry.
  for (const auto& line : lines) {
    if (auto entry = entryFromLine(line, url)) listing.second.push_back(std::move(*entry));
  }
  return listing;
}

QString YouTubeChannelRepository::channelRootUrl(const QString& url) {
  const QString trimmed = url.trimmed();
  if (trimmed.isEmpty()) return url;
  QString text = trimmed;
  // Without a scheme QUrl would take the host for part of the path, and the host test below would
  // fail.
  if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://"))) {
    text = QStringLiteral("https://") + text;
  }
  const QUrl parsed(text);
  if (parsed.isValid() && !parsed.host().isEmpty()) {
    QStringList segments = pathSegments(parsed);
    while (!segments.isEmpty() && channelTabs().contains(segments.last())) segments.removeLast();
    QString root = parsed.scheme() + QStringLiteral("://") + parsed.host();
    // A port names another server: keep it.
    if (parsed.port() != -1) root += QLatin1Char(':') + QString::number(parsed.port());
    if (!segments.isEmpty()) root += QLatin1Char('/') + segments.join(QLatin1Char('/'));
    return root;
  }
  // Reached only when no host can be read; the text is then trimmed as a plain string, without the
  // added scheme.
  QString fallback = withoutTrailingSlashes(trimmed);
  for (const QString& tab : channelTabs()) {
    const QString suffix = QLatin1Char('/') + tab;
    if (fallback.endsWith(suffix)) fallback.chop(suffix.size());
  }
  return fallback;
}

QString YouTubeChannelRepository::channelAboutUrl(const QString& url) {
  const QString root = channelRootUrl(url);
  if (root.isEmpty() || root.endsWith(QLatin1String("/about"))) return root;
  // Only a YouTube channel has an about page; a feed or another site's page is read as it is.
  if (core::PlatformDetector::detectPlatform(root) != core::VideoPlatform::youtube) return root;
  return root + QStringLiteral("/about");
}

}  // namespace app::following
