/*
 * Finds the newest yt-dlp master build through the GitHub releases API and decides whether it is
 * newer than the installed one. fetchLatestRelease() returns either a tag or the reason there is
 * none, and the other fetching calls build on it. The comparison is static and needs no network,
 * so a caller that already holds a tag can use it directly. Versions are compared as lists of
 * integers, and whatever cannot be read that way counts as no update.
 */
#include "core/tools/ytdlp_version_service.h"
#include "core/utils/outside_json.h"

#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/logging/app_logger.h"
#include "core/network/tool_http_client.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace app::core {

namespace {

// Every part an integer and at least three of them; nothing otherwise.
std::optional<QList<qint64>> versionParts(const QString& text) {
  // "2025.01.15" gives 2025, 1, 15, so leading zeros do not matter. "2025.01" is too short, and
  // "2025.01.x" or an empty part as in "2025..15" fails the conversion; each gives nothing.
  const QStringList parts = text.trimmed().split(u'.');
  if (parts.size() < 3) return std::nullopt;
  QList<qint64> numbers;
  for (const QString& part : parts) {
    bool ok = false;
    const qint64 number = part.toLongLong(&ok);
    if (!ok) return std::nullopt;
    numbers.append(number);
  }
  return numbers;
}

LatestYtDlpRelease releaseFailure(const QString& failure) { return {std::nullopt, failure}; }

}  // namespace

// Unset options are filled in here, so the fetch can use the client and the user agent without
// testing them.
YtDlpVersionService::YtDlpVersionService(Options options) : options_(std::move(options)) {
  if (!options_.client) options_.client = ToolHttpClient::shared();
  if (options_.userAgent.isEmpty()) {
    options_.userAgent = BrandConfig::current().displayName() + u'/' + AppConstants::appVersion();
  }
}

YtDlpVersionService::YtDlpVersionService() : YtDlpVersionService(Options{}) {}

YtDlpVersionService::~YtDlpVersionService() = default;

QCoro::Task<LatestYtDlpRelease> YtDlpVersionService::fetchLatestRelease() {
  const QUrl url(options_.releaseApiRoot + QStringLiteral("/repos/yt-dlp/yt-dlp-master-builds/releases/latest"));
  const HttpHeaderList headers{{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/vnd.github.v3+json")},
                               {QByteArrayLiteral("User-Agent"), options_.userAgent.toUtf8()}};
  // The local copy keeps the client alive while the request is suspended. After the wait only
  // locals are used.
  const std::shared_ptr<ToolHttpClient> client = options_.client;
  const ToolHttpResponse response =
      co_await client->request(QByteArrayLiteral("GET"), url, headers, options_.limit, options_.maxBody);
  // No answer at all and an answer with a status other than 200 are told apart, so that the
  // failure text names the actual cause.
  if (!response.answered()) {
    appLogger.warning(QStringLiteral("⚠️ [YtDlpVersionService] Failed to fetch latest version: ") + response.error);
    co_return releaseFailure(response.error);
  }
  if (response.status != 200) {
    const QString status = QString::number(response.status);
    appLogger.warning(QStringLiteral("⚠️ [YtDlpVersionService] GitHub API returned ") + status);
    co_return releaseFailure(QStringLiteral("status ") + status);
  }
  const nlohmann::json document = core::readOutsideJson(core::outsideJsonText(response.body));
  QString failure;
  // Invalid JSON and valid JSON of another kind, such as a list, end in the same failure.
  if (document.is_discarded() || !document.is_object()) {
    failure = QStringLiteral("the answer is no JSON object");
  } else {
    const auto tag = document.find("tag_name");
    // The type is tested first because reading a null or a number as a string would throw. Such a
    // tag is reported as a failure instead.
    if (tag != document.end() && tag->is_string()) {
      LatestYtDlpRelease release{QString::fromStdString(tag->get<std::string>()), {}};
      co_return release;
    }
    failure = QStringLiteral("the answer has no tag_name text");
  }
  appLogger.warning(QStringLiteral("⚠️ [YtDlpVersionService] Failed to fetch latest version: ") + failure);
  co_return releaseFailure(failure);
}

// Drops the failure reason; callers that need it use fetchLatestRelease().
QCoro::Task<std::optional<QString>> YtDlpVersionService::fetchLatestVersion() {
  const LatestYtDlpRelease release = co_await fetchLatestRelease();
  std::optional<QString> tag = release.tag;
  co_return tag;
}

// The version is taken by value because it is used again after the suspension, when a caller's
// reference might be gone. An empty one returns before any request is made.
QCoro::Task<bool> YtDlpVersionService::isUpdateAvailable(QString currentVersion) {
  if (currentVersion.isEmpty()) co_return false;
  const std::optional<QString> latest = co_await fetchLatestVersion();
  co_return isUpdateAvailable(currentVersion, latest);
}

// A missing tag gives false, the same as being up to date. A caller that must tell the two apart
// has to test the tag first, as the update run does.
bool YtDlpVersionService::isUpdateAvailable(const QString& currentVersion, const std::optional<QString>& latestTag) {
  if (currentVersion.isEmpty() || !latestTag) return false;
  return isNewerVersion(*latestTag, currentVersion);
}

// The first differing part decides, and missing parts count as 0. "2025.01.15.120000" is newer
// than "2025.01.15" because 120000 beats 0, while "2025.01.15.0" equals it and gives false. If
// either text cannot be split into integers, the answer is false, so an odd version string does
// not trigger a replacement.
bool YtDlpVersionService::isNewerVersion(const QString& latest, const QString& current) {
  const std::optional<QList<qint64>> newer = versionParts(latest);
  const std::optional<QList<qint64>> older = versionParts(current);
  if (!newer || !older) return false;
  const qsizetype length = std::max(newer->size(), older->size());
  for (qsizetype i = 0; i < length; ++i) {
    const qint64 a = i < newer->size() ? newer->at(i) : 0;
    const qint64 b = i < older->size() ? older->at(i) : 0;
    if (a != b) return a > b;
  }
  return false;
}

}  // namespace app::core
