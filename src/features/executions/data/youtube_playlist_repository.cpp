/*
 * Runs yt-dlp for a playlist link and turns what it prints into a PlaylistListing. getPlaylistInfo
 * builds the arguments, awaits the process, then hands the exit code and both outputs to
 * parseProcessOutput on a worker thread; that decides whether the output counts and passes it to
 * parsePlaylistOutput, which accepts one document with entries or one JSON object a line. The
 * helpers throw through failPlaylistRead when a member has the wrong type, and getPlaylistInfo
 * turns this into a failed Result. playlistErrorPolicy is asked twice, for the arguments and for
 * judging the outcome, so both steps follow the same rule for a link.
 */
#include "features/executions/public/data/youtube_playlist_repository.h"

#include "core/errors/result.h"
#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/logging/app_logger.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "core/tools/ytdlp_network_args.h"
#include "core/utils/outside_json.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QElapsedTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace app::executions {

namespace {

using PlaylistJson = nlohmann::json;

// Ends the read of the whole listing: entries already appended are lost with the throw, so no
// partial listing comes back.
[[noreturn]] void failPlaylistRead(const QString& message) {
  core::raise(std::make_shared<const core::PlainException>(message));
}

QString playlistJsonKeyText(std::string_view key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); }

// A text member: absent when missing or null; any other type fails the read.
std::optional<QString> playlistText(const PlaylistJson& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    failPlaylistRead(QStringLiteral("Playlist field \"") + playlistJsonKeyText(key) + QStringLiteral("\" is not a text"));
  }
  const std::string& text = found->get_ref<const std::string&>();
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString playlistTextOrEmpty(const PlaylistJson& object, std::string_view key) {
  return playlistText(object, key).value_or(QString());
}

std::optional<double> playlistNumberValue(const PlaylistJson& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

// The clamp keeps the cast defined: converting a double outside the qint64 range is undefined
// behaviour, and 9.2e18 lies just inside the limit of about 9.223e18. So 1e30 gives
// 9200000000000000000, -2.7 gives -2, and NaN or an infinity gives 0.
qint64 playlistTruncated(double value) {
  if (!std::isfinite(value)) return 0;
  constexpr double limit = 9.2e18;
  return static_cast<qint64>(std::trunc(std::clamp(value, -limit, limit)));
}

// A number, truncated; one no qint64 holds is unknown.
std::optional<qint64> playlistWholeValue(const PlaylistJson& value) { return core::outsideWholeNumber(value); }

// A number member, truncated: absent when missing or null; any other type fails the read.
std::optional<qint64> playlistWholeNumber(const PlaylistJson& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_number()) {
    failPlaylistRead(QStringLiteral("Playlist field \"") + playlistJsonKeyText(key) +
                     QStringLiteral("\" is not a number"));
  }
  return playlistWholeValue(*found);
}

// A number member when it is one; anything else counts as absent.
std::optional<qint64> playlistCountWhenNumber(const PlaylistJson& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return playlistWholeValue(*found);
}

// A non-empty "thumbnail" wins; else the "thumbnails" item of the highest preference (earlier on
// ties), missing preferences counting as 0.
std::optional<QString> playlistThumbnail(const PlaylistJson& object) {
  const std::optional<QString> single = playlistText(object, "thumbnail");
  if (single && !single->isEmpty()) return single;
  const auto list = object.find("thumbnails");
  if (list == object.end() || !list->is_array() || list->empty()) return std::nullopt;
  const PlaylistJson* best = nullptr;
  qint64 bestPreference = 0;
  for (const PlaylistJson& item : *list) {
    if (!item.is_object()) continue;
    qint64 preference = 0;
    const auto found = item.find("preference");
    if (found != item.end()) {
      if (const std::optional<double> number = playlistNumberValue(*found)) preference = playlistTruncated(*number);
    }
    // The first object is taken whatever its preference, or a list holding only negative ones
    // would yield nothing. With preferences -10, missing and 0 the second item wins: 0 beats -10,
    // and the third only ties. Fractions are cut first, so 1.9 and 1 tie as well.
    if (!best || preference > bestPreference) {
      best = &item;
      bestPreference = preference;
    }
  }
  if (!best) return std::nullopt;
  return playlistText(*best, "url");
}

PlaylistInfo playlistInfoFromRoot(const PlaylistJson& root) {
  PlaylistInfo info;
  info.id = playlistTextOrEmpty(root, "id");
  info.title = playlistTextOrEmpty(root, "title");
  info.uploader = playlistText(root, "uploader");
  info.uploaderId = playlistText(root, "uploader_id");
  info.thumbnail = playlistThumbnail(root);
  info.description = playlistText(root, "description");
  // playlist_count wins; n_entries is read only when the first gives no usable number. Both reads
  // are lenient, so an odd count leaves the count unknown instead of failing the read.
  info.videoCount = playlistCountWhenNumber(root, "playlist_count");
  if (!info.videoCount) info.videoCount = playlistCountWhenNumber(root, "n_entries");
  info.webpageUrl = playlistTextOrEmpty(root, "webpage_url");
  return info;
}

// Reads the playlist's own data from an entry line, where it sits under playlist_ keys. The plain
// id, title and uploader of the same object belong to the video and are read by
// appendPlaylistEntry, so the playlist's uploader, thumbnail and description stay unset here.
PlaylistInfo playlistInfoFromLine(const PlaylistJson& line) {
  PlaylistInfo info;
  info.id = playlistTextOrEmpty(line, "playlist_id");
  info.title = playlistTextOrEmpty(line, "playlist_title");
  const auto count = line.find("playlist_count");
  if (count != line.end() && count->is_number_integer()) info.videoCount = playlistWholeValue(*count);
  info.webpageUrl = playlistTextOrEmpty(line, "playlist_webpage_url");
  return info;
}

// Adds at most one video. A nested playlist or an object without an id is passed over quietly, but
// a member of the wrong type fails the whole read. The id is tested after the members are read, so
// even an entry that would be dropped can fail it.
void appendPlaylistEntry(const PlaylistJson& object, const PlaylistLinkOrigin& origin, QList<PlaylistVideo>& videos) {
  if (const auto type = object.find("_type"); type != object.end() && type->is_string() && *type == "playlist") return;
  PlaylistVideo video;
  video.id = playlistTextOrEmpty(object, "id");
  video.title = playlistTextOrEmpty(object, "title");
  const std::optional<QString> url = playlistText(object, "url");
  const std::optional<QString> webpageUrl = playlistText(object, "webpage_url");
  video.thumbnail = playlistThumbnail(object);
  video.durationSeconds = playlistWholeNumber(object, "duration");
  video.viewCount = playlistWholeNumber(object, "view_count");
  // Channel and channel id fall back separately, so a video can carry the channel's name with the
  // uploader's id. The fallback is for a missing or null member; an empty channel text is kept.
  video.channel = playlistText(object, "channel");
  if (!video.channel) video.channel = playlistText(object, "uploader");
  video.channelId = playlistText(object, "channel_id");
  if (!video.channelId) video.channelId = playlistText(object, "uploader_id");
  video.uploadDate = playlistText(object, "upload_date");
  video.liveStatus = playlistText(object, "live_status");
  video.availability = playlistText(object, "availability");
  if (const auto release = object.find("release_timestamp"); release != object.end() && !release->is_null()) {
    const std::optional<double> seconds = playlistNumberValue(*release);
    if (!seconds) failPlaylistRead(QStringLiteral("Playlist field \"release_timestamp\" is not a number"));
    video.releaseTimestamp = playlistInstantFromSeconds(seconds);
  }
  // Must come before the link is resolved: watchUrl is given the id, and an empty one names no
  // video.
  if (video.id.isEmpty()) return;
  video.url = resolveDurableMediaEntryUrl(url, origin.watchUrl(video.id), webpageUrl);
  videos.append(std::move(video));
}

// The value, or discarded with the reason in `error`.
PlaylistJson parsePlaylistJsonText(std::string_view text, QString& error) {
  return core::readOutsideJsonOverflowsAsNull(text, &error);
}

PlaylistJson decodePlaylistJson(std::string_view text) {
  QString error;
  PlaylistJson value = parsePlaylistJsonText(text, error);
  if (value.is_discarded()) failPlaylistRead(QStringLiteral("Playlist output is not JSON: ") + error);
  return value;
}

// The lines whose trimmed text starts with "{", as views into the output.
QList<std::string_view> playlistObjectLines(std::string_view text) {
  // The views point into `text`, so its buffer must outlive the list. The loop also runs when
  // start equals the size: text ending in a newline then gives one last empty line, which the
  // brace test drops. A line such as "null" is dropped the same way.
  QList<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(" \t\r\f\v");
    if (first != std::string_view::npos && line[first] == '{') lines.append(line);
    start = end + 1;
  }
  return lines;
}

// Only the first line supplies the playlist's data; each line, the first included, is then offered
// as a video. One unreadable line fails the whole listing, so an output cut off in the middle of a
// line is not taken for a shorter playlist.
PlaylistListing parsePlaylistLines(const QList<std::string_view>& lines, const PlaylistLinkOrigin& origin) {
  PlaylistListing listing;
  if (lines.isEmpty()) return listing;
  listing.videos.reserve(lines.size());
  bool first = true;
  for (const std::string_view line : lines) {
    const PlaylistJson object = decodePlaylistJson(line);
    if (!object.is_object()) failPlaylistRead(QStringLiteral("Playlist output line is not a JSON object"));
    if (first) listing.info = playlistInfoFromLine(object);
    first = false;
    appendPlaylistEntry(object, origin, listing.videos);
  }
  return listing;
}

QString playlistFailureText(const core::ExceptionPtr& error) {
  return error ? error->toString() : QStringLiteral("null");
}

}  // namespace

YouTubePlaylistRepository::YouTubePlaylistRepository(Config config) : config_(std::move(config)) {}

// Chooses how yt-dlp treats failing entries. A link whose `list` parameter starts with "RD", in
// capitals, is strict: list=RDabc gives --no-ignore-errors, while list=PLabc, no list or an
// unparsable link gives --ignore-errors. parseProcessOutput compares against this exact text, so a
// changed flag has to be changed there too.
QString YouTubePlaylistRepository::playlistErrorPolicy(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url.trimmed());
  if (!parsed) return QStringLiteral("--ignore-errors");
  const core::QueryParameters parameters = core::SafeUriQuery(*parsed).safeQueryParameters();
  const std::optional<QString> list = core::queryValue(parameters, u"list");
  if (list && list->startsWith(QLatin1String("RD"))) return QStringLiteral("--no-ignore-errors");
  return QStringLiteral("--ignore-errors");
}

QStringList YouTubePlaylistRepository::playlistArguments(const QString& url, const PlaylistReadOptions& options) const {
  QStringList arguments{QStringLiteral("--dump-single-json"), QStringLiteral("--no-download"),
                        QStringLiteral("--no-warnings"), QStringLiteral("--flat-playlist"),
                        playlistErrorPolicy(url), QStringLiteral("--socket-timeout"),
                        QStringLiteral("15"), QStringLiteral("--extractor-retries"),
                        QStringLiteral("2")};
  arguments += core::ytdlpJsRuntimeArgs(config_.capabilities, config_.javaScriptRuntimePath);
  // Zero or below leaves a bound out, so start 0 and end 0 ask for the whole playlist, and start
  // 101 with end 200 for the second hundred.
  if (options.startIndex > 0) arguments << QStringLiteral("--playlist-start") << QString::number(options.startIndex);
  if (options.endIndex > 0) arguments << QStringLiteral("--playlist-end") << QString::number(options.endIndex);
  // An authentication given decides alone, even one without a browser.
  const std::optional<QString> cookiesFile =
      options.authentication ? options.authentication->cookiesFile : std::optional<QString>();
  const std::optional<QString> browser =
      options.authentication ? options.authentication->cookiesFromBrowser : config_.cookiesFromBrowser;
  // A cookies file wins over a browser, so at most one of the two options is passed.
  if (cookiesFile) {
    arguments << QStringLiteral("--cookies") << *cookiesFile;
  } else if (browser) {
    arguments << QStringLiteral("--cookies-from-browser") << *browser;
  }
  arguments += core::ytdlpProxyArgs(options.proxyUrl);
  // The link can never be read as an option.
  arguments << QStringLiteral("--") << url;
  return arguments;
}

// Decides whether the output counts before parsing it. Exit code 1 with a printed document is
// accepted for a lenient link, since yt-dlp can end that way after skipping entries; a strict link
// needs exit code 0 and no line beginning with "ERROR:" on standard error.
PlaylistListing YouTubePlaylistRepository::parseProcessOutput(int exitCode, const QString& standardError,
                                                              const QString& standardOutput, const QString& url) const {
  const bool strict = playlistErrorPolicy(url) == QLatin1String("--no-ignore-errors");
  // A failed read of the whole listing prints "null": that is no list, not an empty one.
  const QString printed = standardOutput.trimmed();
  const bool usable = exitCode == 0 || (!strict && !printed.isEmpty() && printed != QLatin1String("null"));
  if (usable) {
    if (!strict) return parsePlaylistOutput(standardOutput);
    const QStringList lines = standardError.split(QLatin1Char('\n'));
    const bool errorLine = std::any_of(lines.begin(), lines.end(), [](const QString& line) {
      return line.trimmed().startsWith(QLatin1String("ERROR:"));
    });
    if (!errorLine) return parsePlaylistOutput(standardOutput);
  }
  failPlaylistRead(QStringLiteral("Playlist fetch failed: ") + standardError);
}

PlaylistListing YouTubePlaylistRepository::parsePlaylistOutput(const QString& standardOutput) const {
  // Blank output is an empty listing, not a failure; parseProcessOutput has already refused it
  // where the exit code was not 0.
  if (standardOutput.trimmed().isEmpty()) return {};
  // `text` and the line views only borrow from `bytes`, which therefore has to stay alive until
  // the function returns.
  const QByteArray bytes = standardOutput.toUtf8();
  const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
  QString error;
  const PlaylistJson document = parsePlaylistJsonText(text, error);
  if (document.is_discarded()) {
    // Several JSON objects, one a line, are not one document; anything else is no JSON at all.
    const QList<std::string_view> lines = playlistObjectLines(text);
    if (lines.size() < 2) failPlaylistRead(QStringLiteral("Playlist output is not JSON: ") + error);
    return parsePlaylistLines(lines, config_.origin);
  }
  if (document.is_object()) {
    const auto entries = document.find("entries");
    if (entries != document.end() && entries->is_array()) {
      PlaylistListing listing;
      listing.info = playlistInfoFromRoot(document);
      listing.videos.reserve(qsizetype(entries->size()));
      for (const PlaylistJson& entry : *entries) {
        if (entry.is_object()) appendPlaylistEntry(entry, config_.origin, listing.videos);
      }
      return listing;
    }
  }
  // Valid JSON without an entries array ends here. A single object on one line is read as a
  // listing of one video; a bare null has no line starting with a brace and gives an empty
  // listing.
  return parsePlaylistLines(playlistObjectLines(text), config_.origin);
}

QCoro::Task<core::Result<PlaylistListing>> YouTubePlaylistRepository::getPlaylistInfo(QString url,
                                                                                       PlaylistReadOptions options) const {
  core::appLogger.info(QStringLiteral("[YouTube Playlist] Fetching: \"%1\" (start: %2, end: %3)")
                           .arg(url)
                           .arg(options.startIndex)
                           .arg(options.endIndex));
  QElapsedTimer stopwatch;
  stopwatch.start();
  // The run and the parse hold their own copy: the caller may let the repository go meanwhile.
  const YouTubePlaylistRepository reader = *this;
  const QStringList arguments = reader.playlistArguments(url, options);
  QCoro::Task<core::Result<core::ProcessResult>> running =
      core::ProcessHelper::runDirectWithTimeout(reader.config_.ytDlpPath, arguments, reader.config_.timeLimit);
  const core::Result<core::ProcessResult> run = co_await std::move(running);
  core::ExceptionPtr error;
  std::optional<PlaylistListing> listing;
  if (run.isFailure()) {
    error = run.exceptionOrNull();
    if (dynamic_cast<const core::TimeoutException*>(error.get())) {
      error = std::make_shared<const core::PlainException>(QStringLiteral("Playlist extraction timeout"));
    }
  } else {
    const core::ProcessResult& finished = run.dataOrThrow();
    // A listing of thousands of entries takes a while to parse: never on the UI thread.
    QFuture<core::Result<PlaylistListing>> parsing =
        QtConcurrent::run([reader, finished, url]() {
          return core::runCatchingSync([&] {
            return reader.parseProcessOutput(finished.exitCode, finished.standardError, finished.standardOutput, url);
          });
        });
    core::Result<PlaylistListing> parsed = co_await std::move(parsing);
    if (parsed.isFailure()) {
      error = parsed.exceptionOrNull();
    } else {
      listing = std::move(parsed).dataOrThrow();
    }
  }
  // Process and parse failures meet here, so either is logged once and callers get one exception
  // type with one prefix.
  if (error) {
    core::appLogger.error(QStringLiteral("[YouTube Playlist] Fetch failed"), error);
    co_return core::Result<PlaylistListing>::failure(
        std::make_shared<const core::PlainException>(QStringLiteral("Playlist fetch failed: ") + playlistFailureText(error)));
  }
  core::appLogger.info(QStringLiteral("[yt-dlp playlist] videos=%1 range=%2-%3 %4ms")
                           .arg(listing->videos.size())
                           .arg(options.startIndex)
                           .arg(options.endIndex)
                           .arg(stopwatch.elapsed()));
  co_return core::Result<PlaylistListing>::success(std::move(*listing));
}

// The returned function shares ownership, so the repository lives at least as long as the function
// does; getPlaylistInfo's own copy covers a fetch still running after that.
PlaylistFetch YouTubePlaylistRepository::fetcherOf(std::shared_ptr<const YouTubePlaylistRepository> repository) {
  return [repository](QString url, PlaylistReadOptions options) {
    return repository->getPlaylistInfo(std::move(url), std::move(options));
  };
}

}  // namespace app::executions
