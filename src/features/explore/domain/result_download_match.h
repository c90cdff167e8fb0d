#pragma once

// Which download a search result row stands for, and what the row's action area shows for it. A
// result matches a download of the same address or source page, or, for an 11-character video
// id, a download of any link of that video; the newest download wins. Downloads whose deletion is
// under way are left out, so a row falls back to its download button at once.

#include "features/downloads/records/download_entity.h"
#include "features/explore/domain/youtube_search_result.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace app::downloads::ports {
struct DownloadProgressSnapshot;
}

namespace app::explore {

// Built once per downloads list, so that matching a page of results costs a few look-ups a row.
class ResultDownloadIndex final {
 public:
  ResultDownloadIndex() = default;
  ResultDownloadIndex(const QList<downloads::DownloadEntity>& downloads, const QSet<qint64>& pendingDeletions);

  // The id of the newest download matching the result; none for a channel or no match.
  std::optional<qint64> matchId(const YouTubeSearchResult& result) const;
  std::optional<downloads::DownloadEntity> match(const YouTubeSearchResult& result) const;
  const downloads::DownloadEntity* download(qint64 id) const;

 private:
  // Normalised address or source page, and video id, to the highest id among their downloads.
  QHash<QString, qint64> newestByAddress_;
  QHash<QString, qint64> newestByVideoId_;
  QHash<qint64, downloads::DownloadEntity> byId_;
};

// The rule itself over a plain list; the index gives the same answers.
std::optional<downloads::DownloadEntity> matchResultDownload(const YouTubeSearchResult& result,
                                                             const QList<downloads::DownloadEntity>& downloads,
                                                             const QSet<qint64>& pendingDeletions);

// The matched download with the live byte counts of its snapshot, when that is of the same id.
downloads::DownloadEntity withLiveProgress(downloads::DownloadEntity download,
                                           const std::optional<downloads::ports::DownloadProgressSnapshot>& live);

enum class ResultAction { none, download, preparing, progress, play, retry };

struct ResultActionInputs {
  bool isChannel = false;
  bool hasTrailing = false;
  bool hasDownloadAction = false;
  std::optional<downloads::DownloadStatus> matchStatus;
  bool analysing = false;
  bool requesting = false;
};
ResultAction resultAction(const ResultActionInputs& inputs);

// The progress chip's whole percentage, 0..100.
int resultProgressPercent(const downloads::DownloadEntity& download);
// Quality, extension and size of a completed download, joined by "  ·  ".
QString downloadedSummary(const downloads::DownloadEntity& download);
// "MP4" for "clip.mp4"; empty when the name has no "." after its first character or ends with one.
QString downloadedExtension(const QString& filename);

}  // namespace app::explore
