/*
 * Stores a finished analysis as a file in the workspace root and hands its text to a later
 * download. A keep call parses the JSON, filters out what cannot be reused, writes the file and
 * records it in a hash only once the write has succeeded. The matching take call looks the entry
 * up, has YouTubeReadReuse judge it and then reads the file. YouTube entries stay in the hash
 * after a take, while a link's entry is removed as it is taken.
 */
#include "features/engines/ytdlp/ytdlp_kept_reads.h"

#include "core/backend/engine_kill_switches.h"
#include "core/files/private_files.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/utils/outside_json.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

namespace app::engines {
namespace {

// How long the reason a recent analysis was not kept is remembered.
constexpr qint64 kDroppedReadMemorySeconds = 1800;
// Limit passed to the wait for a thumbnail check, so a slow image server holds up the start of a
// download by a few seconds at most.
constexpr std::chrono::milliseconds kThumbnailCheckWait{3000};

// The id becomes part of a file name, so it is limited to letters, digits, underscore and hyphen.
// An empty id, or one with a slash or a dot, fails.
bool isPlainVideoId(const QString& id) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return pattern.match(id).hasMatch();
}

// Names a download in the log by its number alone, for example "vault download #7" or "download
// #7", without its link or title.
QString keptReadTag(qint64 downloadId, bool contentBlind) {
  return (contentBlind ? QStringLiteral("vault download #%1") : QStringLiteral("download #%1")).arg(downloadId);
}

void logReadOutcome(const QString& videoId, const QString& outcome) {
  core::appLogger.debug(QStringLiteral("[YouTube read] video=%1 outcome=%2").arg(videoId, outcome));
}

}  // namespace

YtDlpKeptReads::YtDlpKeptReads(Options options, const YtDlpWorkspace& workspace)
    : options_(std::move(options)), workspace_(workspace) {}

// Answers a copy, so a caller that suspends keeps its entry even when the hash changes meanwhile.
std::optional<KeptYouTubeRead> YtDlpKeptReads::keptYouTubeReadFor(const QString& videoId) const {
  const auto it = keptReads_.constFind(videoId);
  if (it == keptReads_.constEnd()) return std::nullopt;
  return *it;
}

void YtDlpKeptReads::keepYouTubeRead(const YtDlpAnalysisRequest& request, const QString& infoJson) {
  if (!options_.keepYouTubeReads) return;
  const std::optional<QString> requested = core::PlatformDetector::extractYouTubeVideoId(request.url);
  if (!requested || !isPlainVideoId(*requested)) return;
  const nlohmann::json info = core::readOutsideJson(infoJson.toStdString());
  if (info.is_discarded() || !info.is_object()) return;
  // Answers none for an absent member or one that is not a string; get<std::string> would throw on
  // another type.
  const auto text = [&info](const char* key) -> std::optional<QString> {
    const auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
  };
  const auto formats = info.find("formats");
  const int formatCount = formats != info.end() && formats->is_array() ? int(formats->size()) : 0;
  const auto live = info.find("is_live");
  const bool isLive = live != info.end() && live->is_boolean() && live->get<bool>();
  const QDateTime now = QDateTime::currentDateTime();
  // The earlier entry goes before the new analysis is judged, so a dropped one cannot leave an
  // older one in use.
  keptReads_.remove(*requested);
  // A missing id compares unequal to the requested one, so it is dropped here too.
  if (!YouTubeReadReuse::worthKeeping(formatCount, isLive, text("live_status")) || text("id") != requested) {
    droppedReads_.insert(*requested, {QStringLiteral("dropped_not_vod"), now});
    return;
  }
  if (YouTubeReadReuse::signedForIpv6(infoJson)) {
    droppedReads_.insert(*requested, {QStringLiteral("dropped_ipv6"), now});
    return;
  }
  const core::Result<QString> root = workspace_.ensureRoot();
  if (root.isFailure()) return;
  const QString path = QDir(*root.dataOrNull()).filePath(QStringLiteral("kept_%1.info.json").arg(*requested));
  if (core::writePrivateFile(path, infoJson.toUtf8()).isFailure()) return;
  // Cleared only after the write succeeded. takeKeptYouTubeRead looks at the dropped reasons
  // first, so a leftover one would hide this new analysis for up to 1800 seconds.
  droppedReads_.remove(*requested);
  KeptYouTubeRead kept;
  kept.infoJsonPath = path;
  kept.keptAt = now;
  kept.extractorClient = request.extractorClient.value_or(QString());
  kept.proxyUrl = request.proxyUrl;
  // Without a proxy the thumbnail server can be asked directly which images are gone.
  if (options_.thumbnailProbe && !YouTubeReadReuse::_blankToNull(request.proxyUrl)) {
    // The check is given the path of the file, so it starts after the file is written.
    kept.thumbnailCheck = YouTubeReadReuse::startThumbnailCheck(path, options_.thumbnailOrigin, options_.thumbnailProbe);
  }
  keptReads_.insert(*requested, kept);
}

// Checks the switches first, then the remembered drops, then the entry itself, and logs one
// outcome per call once the link has a video id. The entry is not used up, so a later call can be
// served from it again.
QCoro::Task<std::optional<QString>> YtDlpKeptReads::takeKeptYouTubeRead(QString url, QString extractorClient,
                                                                         std::optional<QString> proxyUrl) {
  const std::optional<QString> videoId = core::PlatformDetector::extractYouTubeVideoId(url);
  if (!videoId) co_return std::nullopt;
  if (!options_.keepYouTubeReads || backend::EngineKillSwitches::keptInfoJsonOff()) {
    logReadOutcome(*videoId, QStringLiteral("off"));
    co_return std::nullopt;
  }
  if (const auto dropped = droppedReads_.constFind(*videoId); dropped != droppedReads_.constEnd()) {
    // A drop at 12:00:00 is still reported at 12:30:00, exactly 1800 seconds later. At 12:30:01 it
    // is forgotten and the lookup goes on to the kept entries.
    if (dropped->second.secsTo(QDateTime::currentDateTime()) <= kDroppedReadMemorySeconds) {
      logReadOutcome(*videoId, dropped->first);
      co_return std::nullopt;
    }
    droppedReads_.remove(*videoId);
  }
  const std::optional<KeptYouTubeRead> kept = keptYouTubeReadFor(*videoId);
  // The optional is passed as it is, so a missing entry has to yield a reason here too; the code
  // below dereferences kept without testing it.
  const std::optional<QString> unusable =
      YouTubeReadReuse::unusableReason(kept, extractorClient, QDateTime::currentDateTime(), proxyUrl);
  if (unusable) {
    logReadOutcome(*videoId, *unusable);
    co_return std::nullopt;
  }
  if (kept->thumbnailCheck) {
    QCoro::Task<bool> waiting = KeptThumbnailCheck::waitFor(kept->thumbnailCheck, kThumbnailCheckWait);
    // The check was given this same file, so the read comes after the wait. The answer is not
    // used: the file is read whether or not the check finished in time.
    co_await std::move(waiting);
  }
  QFile file(kept->infoJsonPath);
  if (!file.open(QIODevice::ReadOnly)) {
    logReadOutcome(*videoId, QStringLiteral("missing"));
    co_return std::nullopt;
  }
  logReadOutcome(*videoId, QStringLiteral("used"));
  co_return QString::fromUtf8(file.readAll());
}

void YtDlpKeptReads::forgetLinkRead(const QString& url) {
  const auto it = keptLinkReads_.find(url);
  if (it == keptLinkReads_.end()) return;
  // The file goes first, because its path is known only from the entry.
  QFile::remove(it->infoJsonPath);
  keptLinkReads_.erase(it);
}

void YtDlpKeptReads::keepLinkRead(const YtDlpAnalysisRequest& request, const QString& infoJson) {
  const QString url = request.url.trimmed();
  if (!options_.keepLinkReads || url.isEmpty()) return;
  // The previous analysis of the link ends here, even when the new one is refused further down.
  forgetLinkRead(url);
  // Old entries go as new ones come, so the root holds only analyses that may still be used.
  const QDateTime now = options_.clock ? options_.clock() : QDateTime::currentDateTime();
  // keys() answers a separate list, so forgetLinkRead can erase entries during the loop. Each
  // entry is compared with its own proxy, so a proxy difference cannot be what removes it.
  for (const QString& old : keptLinkReads_.keys()) {
    if (YouTubeReadReuse::unusableReason(keptLinkReads_.value(old), QString(), now, keptLinkReads_.value(old).proxyUrl)) {
      forgetLinkRead(old);
    }
  }
  const nlohmann::json info = core::readOutsideJson(infoJson.toStdString());
  if (info.is_discarded() || !info.is_object()) return;
  const auto formats = info.find("formats");
  const int formatCount = formats != info.end() && formats->is_array() ? int(formats->size()) : 0;
  const auto live = info.find("is_live");
  const bool isLive = live != info.end() && live->is_boolean() && live->get<bool>();
  const auto status = info.find("live_status");
  const std::optional<QString> liveStatus =
      status != info.end() && status->is_string() ? std::optional(QString::fromStdString(status->get<std::string>()))
                                                   : std::nullopt;
  // A single file has no format list; its one URL is what the download needs.
  const bool single = formatCount == 0 && info.contains("url");
  // A description with a url and no formats is judged as having 1 format instead of 0.
  if (!YouTubeReadReuse::worthKeeping(single ? 1 : formatCount, isLive, liveStatus)) return;
  // A description with entries lists several items rather than one download.
  if (info.contains("entries") || YouTubeReadReuse::signedForIpv6(infoJson)) return;
  const core::Result<QString> root = workspace_.ensureRoot();
  if (root.isFailure()) return;
  // A link can hold slashes and be longer than a file name may be. Its hash is 64 hex digits and
  // the same for the same link.
  const QString name = QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
  const QString path = QDir(*root.dataOrNull()).filePath(QStringLiteral("kept_link_%1.info.json").arg(name));
  if (core::writePrivateFile(path, infoJson.toUtf8()).isFailure()) return;
  KeptYouTubeRead kept;
  kept.infoJsonPath = path;
  kept.keptAt = now;
  kept.proxyUrl = request.proxyUrl;
  keptLinkReads_.insert(url, kept);
}

QCoro::Task<std::optional<QString>> YtDlpKeptReads::takeKeptLinkRead(QString url, std::optional<QString> proxyUrl,
                                                                      qint64 downloadId, bool contentBlind) {
  url = url.trimmed();
  const auto it = keptLinkReads_.constFind(url);
  if (it == keptLinkReads_.constEnd()) co_return std::nullopt;
  if (backend::EngineKillSwitches::keptInfoJsonOff()) {
    // Switched off by the backend: the download reads the link afresh.
    keptLinkReads_.remove(url);
    co_return std::nullopt;
  }
  // Copied because the removal below invalidates the iterator, while the path is needed until the
  // end. Removing the entry before the first suspension also means that a second call for the link
  // finds nothing while this one is reading.
  const KeptYouTubeRead kept = *it;
  // One download per analysis: a retry or a second download of the link reads it afresh.
  keptLinkReads_.remove(url);
  // The entry has already left the hash, so nothing else would delete the file later.
  const auto refuse = [&](const QString& reason) {
    QFile::remove(kept.infoJsonPath);
    core::appLogger.warning(QStringLiteral("[yt-dlp] The analysis kept for %1 is not used (%2); the link is read again")
                             .arg(keptReadTag(downloadId, contentBlind), reason));
  };
  if (const std::optional<QString> unusable =
          YouTubeReadReuse::unusableReason(kept, QString(), options_.clock ? options_.clock() : QDateTime::currentDateTime(),
                                           proxyUrl)) {
    refuse(*unusable);
    co_return std::nullopt;
  }
  // A description can run to tens of megabytes: read and checked on a worker.
  auto reading = QtConcurrent::run([path = kept.infoJsonPath]() -> std::optional<QByteArray> {
    QFile file(path);
    // A file above the size limit counts as unreadable and is refused like a damaged one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > YouTubeReadReuse::kMaxInfoJsonBytes) return std::nullopt;
    QByteArray bytes = file.readAll();
    // Parsed only as a check, since the file may have changed on disk; the bytes themselves are
    // handed on.
    const nlohmann::json info = core::readOutsideJson(core::outsideJsonText(bytes));
    if (info.is_discarded() || !info.is_object()) return std::nullopt;
    return bytes;
  });
  // From here on only the coroutine's own variables are used, not the members.
  const std::optional<QByteArray> bytes = co_await reading;
  if (!bytes) {
    refuse(QStringLiteral("unreadable"));
    co_return std::nullopt;
  }
  QFile::remove(kept.infoJsonPath);
  core::appLogger.debug(QStringLiteral("[yt-dlp] %1 starts from the analysis the user saw")
                            .arg(keptReadTag(downloadId, contentBlind)));
  co_return QString::fromUtf8(*bytes);
}

}  // namespace app::engines
