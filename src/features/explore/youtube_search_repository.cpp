#include "features/explore/youtube_search_repository.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/process/process_helper.h"
#include "core/tools/ytdlp_network_args.h"
#include "core/utils/outside_json.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>


namespace app::explore {
namespace {

using SearchJson = nlohmann::ordered_json;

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

std::optional<QString> searchThumbnail(const SearchJson& object) {
  if (auto direct = searchText(object, "thumbnail")) return direct;
  const auto it = object.find("thumbnails");
  if (it == object.end() || !it->is_array() || it->empty()) return std::nullopt;
  // Flat search entries list their thumbnails smallest first.
  for (auto element = it->rbegin(); element != it->rend(); ++element) {
    if (element->is_object()) {
      if (auto url = searchText(*element, "url")) return url;
    }
  }
  return std::nullopt;
}

QString searchIdText(const SearchJson& object) {
  const auto it = object.find("id");
  if (it == object.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_number_integer()) return QString::number(it->get<qint64>());
  return {};
}

core::ExceptionPtr searchPlainFailure(const QString& message) {
  return std::make_shared<const core::PlainException>(message);
}

}  // namespace

bool YouTubeSearchResult::isChannel() const {
  if (durationSeconds && *durationSeconds > 0) return false;
  static const QRegularExpression handle(QStringLiteral("/@"));
  return url.contains(QLatin1String("/channel/")) || url.contains(QLatin1String("/user/")) ||
         url.contains(QLatin1String("/c/")) || handle.match(url).hasMatch();
}

YouTubeSearchRepository::YouTubeSearchRepository(Config config) : config_(std::move(config)) {}

YouTubeSearchRepository YouTubeSearchRepository::copyWith(const std::optional<QString>& cookiesFilePath) const {
  Config copy = config_;
  if (cookiesFilePath) copy.cookiesFilePath = cookiesFilePath;
  return YouTubeSearchRepository(std::move(copy));
}

QStringList YouTubeSearchRepository::searchArguments(const QString& sourceUrl, int startIndex, int endIndex,
                                                     const QStringList& proxyArguments) const {
  QStringList args = {QStringLiteral("--dump-json"),      QStringLiteral("--no-download"),
                      QStringLiteral("--no-warnings"),    QStringLiteral("--flat-playlist"),
                      QStringLiteral("--ignore-errors"),  QStringLiteral("--socket-timeout"),
                      QStringLiteral("15"),               QStringLiteral("--playlist-start"),
                      QString::number(startIndex),        QStringLiteral("--playlist-end"),
                      QString::number(endIndex)};
  if (config_.cookiesFilePath) args << QStringLiteral("--cookies") << *config_.cookiesFilePath;
  args << proxyArguments;
  args << QStringLiteral("--") << sourceUrl;
  return args;
}

QList<YouTubeSearchResult> YouTubeSearchRepository::parseSearchOutput(const QString& output, qsizetype limit) {
  QList<YouTubeSearchResult> results;
  for (const QStringView line : QStringView(output).split(u'\n')) {
    if (results.size() >= limit) break;
    const QStringView trimmed = line.trimmed();
    if (!trimmed.startsWith(u'{')) continue;
    const SearchJson json = core::readOutsideOrderedJsonOverflowsAsNull(trimmed.toString().toStdString());
    if (json.is_discarded() || !json.is_object()) continue;
    YouTubeSearchResult result;
    result.id = searchIdText(json);
    if (result.id.trimmed().isEmpty()) continue;
    result.title = searchText(json, "title").value_or(QString());
    result.channel = searchText(json, "channel");
    if (!result.channel) result.channel = searchText(json, "uploader");
    result.thumbnail = searchThumbnail(json);
    result.uploadDate = searchText(json, "upload_date");
    result.url = searchText(json, "url").value_or(searchText(json, "webpage_url").value_or(QString()));
    result.liveStatus = searchText(json, "live_status");
    if (const auto release = searchWholeNumber(json, "release_timestamp", core::kOutsideLargestSeconds)) {
      result.releaseTimestamp = QDateTime::fromSecsSinceEpoch(*release, Qt::UTC);
    }
    result.availability = searchText(json, "availability");
    result.durationSeconds = searchWholeNumber(json, "duration", core::kOutsideLargestInteger);
    results.append(std::move(result));
  }
  return results;
}

QCoro::Task<core::Result<QList<YouTubeSearchResult>>> YouTubeSearchRepository::searchPage(
    QString sourceUrl, int startIndex, int endIndex, std::optional<QString> proxyUrl) const {
  using R = core::Result<QList<YouTubeSearchResult>>;
  if (startIndex < 1 || endIndex < startIndex || endIndex - startIndex + 1 > kYouTubeSearchMaxPositions) {
    co_return R::failure(searchPlainFailure(QStringLiteral("Invalid YouTube search page range")));
  }
  const Config config = config_;
  const auto route = core::ytdlpProxyRoute(proxyUrl);
  const QStringList args = searchArguments(sourceUrl, startIndex, endIndex, route.arguments);
  core::TimedRunOptions options;
  options.environment = route.environment;
  auto run = co_await core::ProcessHelper::runDirectWithTimeout(config.ytDlpPath, args, config.timeLimit,
                                                                std::move(options));
  if (run.isFailure()) {
    co_return R::failure(searchPlainFailure(QStringLiteral("Search page failed: ") +
                                            run.exceptionOrNull()->toString()));
  }
  const core::ProcessResult& result = run.dataOrThrow();
  if (result.exitCode != 0 && result.standardOutput.trimmed().isEmpty()) {
    co_return R::failure(searchPlainFailure(QStringLiteral("YouTube search failed: ") + result.standardError.trimmed()));
  }
  // Each line is the tool's to size: never parsed on the UI thread.
  QList<YouTubeSearchResult> results = co_await QtConcurrent::run(
      [output = result.standardOutput, limit = endIndex - startIndex + 1] { return parseSearchOutput(output, limit); });
  core::appLogger.info(QStringLiteral("[yt-dlp search] results=%1 range=%2-%3 exit=%4")
                           .arg(results.size())
                           .arg(startIndex)
                           .arg(endIndex)
                           .arg(result.exitCode));
  co_return R::success(std::move(results));
}

}  // namespace app::explore
