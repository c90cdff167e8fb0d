/*
 * Links search results to downloads and derives what a result row shows for them. A link can be
 * found through an index built once for many lookups, or through a direct scan of the list for a
 * single one. Both leave out channels and downloads awaiting deletion, and both prefer the highest
 * download id as the newest. The remaining functions turn the matched download into an action, a
 * percentage and a line of text.
 */
#include "features/explore/domain/result_download_match.h"

#include "core/files/file_utils.h"
#include "core/links/url_normalizer.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/public/domain/services/download_archive_service.h"
#include "features/downloads/records/download_status.h"

#include <algorithm>
#include <cmath>

namespace app::explore {

using downloads::DownloadEntity;

namespace {

constexpr qsizetype kVideoIdLength = 11;

// Keeps the highest id per key, so the order in which downloads arrive does not matter.
void keepNewer(QHash<QString, qint64>& index, const QString& key, qint64 id) {
  if (key.isEmpty()) return;
  auto found = index.find(key);
  if (found == index.end()) index.insert(key, id);
  else if (*found < id) *found = id;
}

QString videoIdOf(const QString& link) {
  if (link.isEmpty()) return {};
  return downloads::DownloadArchiveService::extractVideoId(link).value_or(QString());
}

bool matches(const YouTubeSearchResult& result, const DownloadEntity& download) {
  if (core::UrlNormalizer::same(download.url, result.url)) return true;
  if (!download.sourceUrl.isEmpty() && core::UrlNormalizer::same(download.sourceUrl, result.url)) return true;
  // The length test also stops an empty result id from equalling the empty text that a link
  // without a video id yields.
  if (result.id.size() != kVideoIdLength) return false;
  return videoIdOf(download.url) == result.id || (!download.sourceUrl.isEmpty() && videoIdOf(download.sourceUrl) == result.id);
}

}  // namespace

ResultDownloadIndex::ResultDownloadIndex(const QList<DownloadEntity>& downloads, const QSet<qint64>& pendingDeletions) {
  for (const DownloadEntity& download : downloads) {
    if (pendingDeletions.contains(download.id)) continue;
    bool indexed = false;
    // A download is entered under both its links, so a result can match either the address used or
    // the source address.
    for (const QString* link : {&download.url, &download.sourceUrl}) {
      if (link->isEmpty()) continue;
      const QString normal = core::UrlNormalizer::normalize(*link);
      if (!normal.isEmpty()) {
        keepNewer(newestByAddress_, normal, download.id);
        indexed = true;
      }
      const QString id = videoIdOf(*link);
      if (!id.isEmpty()) {
        keepNewer(newestByVideoId_, id, download.id);
        indexed = true;
      }
    }
    // Stored once, and just when at least one key was entered, so ids found through the two hashes
    // can be resolved here.
    if (indexed) byId_.insert(download.id, download);
  }
}

// Asks both hashes and takes the higher id: an address hit on 7 and a video id hit on 9 give 9.
std::optional<qint64> ResultDownloadIndex::matchId(const YouTubeSearchResult& result) const {
  if (result.isChannel()) return std::nullopt;
  std::optional<qint64> newest;
  const auto take = [&newest](const QHash<QString, qint64>& index, const QString& key) {
    if (key.isEmpty()) return;
    const auto hit = index.constFind(key);
    if (hit != index.constEnd() && (!newest || *hit > *newest)) newest = *hit;
  };
  if (!result.url.isNull()) take(newestByAddress_, core::UrlNormalizer::normalize(result.url));
  if (result.id.size() == kVideoIdLength) take(newestByVideoId_, result.id);
  return newest;
}

std::optional<DownloadEntity> ResultDownloadIndex::match(const YouTubeSearchResult& result) const {
  const std::optional<qint64> id = matchId(result);
  if (!id) return std::nullopt;
  const DownloadEntity* found = download(*id);
  return found ? std::optional<DownloadEntity>(*found) : std::nullopt;
}

// The pointer refers to an entry inside the index, so it must not be kept beyond the index's
// lifetime.
const DownloadEntity* ResultDownloadIndex::download(qint64 id) const {
  const auto found = byId_.constFind(id);
  return found == byId_.constEnd() ? nullptr : &*found;
}

std::optional<DownloadEntity> matchResultDownload(const YouTubeSearchResult& result, const QList<DownloadEntity>& downloads,
                                                  const QSet<qint64>& pendingDeletions) {
  if (result.isChannel()) return std::nullopt;
  std::optional<DownloadEntity> newest;
  for (const DownloadEntity& download : downloads) {
    if (pendingDeletions.contains(download.id)) continue;
    // Comparing ids first avoids link comparisons for a download that could not replace the
    // current match.
    if (newest && newest->id >= download.id) continue;
    if (matches(result, download)) newest = download;
  }
  return newest;
}

DownloadEntity withLiveProgress(DownloadEntity download, const std::optional<downloads::ports::DownloadProgressSnapshot>& live) {
  // A snapshot of another download is ignored, so its byte counts cannot end up on this one.
  if (live && live->id == download.id) {
    download.downloadedBytes = live->downloadedBytes;
    download.totalBytes = live->totalBytes;
    download.speed = live->speed;
  }
  return download;
}

// The order of the tests sets the priority. Trailing content or a channel rules out an action, and
// a matched status outranks analysing and requesting, so a completed download shows play even
// while an analysis runs.
ResultAction resultAction(const ResultActionInputs& in) {
  if (in.hasTrailing || in.isChannel) return ResultAction::none;
  if (!in.hasDownloadAction && !in.matchStatus && !in.analysing) return ResultAction::none;
  if (!in.matchStatus) return in.analysing || in.requesting ? ResultAction::preparing : ResultAction::download;
  switch (*in.matchStatus) {
    case downloads::DownloadStatus::completed: return ResultAction::play;
    case downloads::DownloadStatus::failed: return ResultAction::retry;
    // Statuses other than completed and failed are all shown as progress.
    default: return ResultAction::progress;
  }
}

int resultProgressPercent(const DownloadEntity& download) {
  const double percent = download.progressPercentage();
  // Rounding a value that is not finite has no defined result, so it becomes 0 first. After that
  // 99.6 gives 100, and 120 is held at 100.
  if (!std::isfinite(percent)) return 0;
  return std::clamp(static_cast<int>(std::lround(percent)), 0, 100);
}

QString downloadedExtension(const QString& filename) {
  const qsizetype dot = filename.lastIndexOf(u'.');
  // A dot at the start or end does not mark an extension: ".profile" and "clip." give nothing,
  // while "a.tar.gz" gives "GZ".
  if (dot < 1 || dot == filename.size() - 1) return {};
  return filename.mid(dot + 1).toUpper();
}

// Unknown parts are left out before joining, so no separator stands alone.
QString downloadedSummary(const DownloadEntity& download) {
  QStringList parts;
  if (const std::optional<QString> quality = downloads::displayQualityLabel(download.qualityLabel);
      quality && !quality->isEmpty()) {
    parts << *quality;
  }
  if (const QString extension = downloadedExtension(download.filename); !extension.isEmpty()) parts << extension;
  if (download.totalBytes > 0) parts << core::FileUtils::formatBytes(download.totalBytes);
  return parts.join(QStringLiteral("  \u00B7  "));
}

}  // namespace app::explore
