/*
 * Narrows a list of downloads to one execution's, puts them in order, and reads from them the
 * files a player can take and the folder they went to. The playable list is filtered from the
 * ordered one, so both share one order. The folder lookup does no filtering: it reads the front
 * entry of the list it is handed, so the caller must pass the execution's own downloads, already
 * ordered.
 */
#include "features/home/domain/home_execution_rules.h"

#include "core/files/file_utils.h"

#include <algorithm>
#include <limits>

namespace app::home {

using downloads::DownloadEntity;
using executions::PlaylistExecutionSession;

namespace {

// A download without a playlist index comes after every one with an index.
constexpr qint64 kExecutionUnindexedLast = std::numeric_limits<qint32>::max();

}  // namespace

QList<DownloadEntity> downloadsForPlaylistExecution(const PlaylistExecutionSession& session,
                                                    const QList<DownloadEntity>& downloads) {
  const QString group = session.downloadGroupId();
  QList<DownloadEntity> out;
  for (const DownloadEntity& download : downloads) {
    if (download.playlistId == group) out.append(download);
  }
  std::stable_sort(out.begin(), out.end(), [](const DownloadEntity& a, const DownloadEntity& b) {
    // An absent index counts as 2147483647, so indexes 3, none, 1 come out as 1, 3, none; equal
    // indexes fall back to the id.
    const qint64 left = a.playlistIndex.value_or(kExecutionUnindexedLast);
    const qint64 right = b.playlistIndex.value_or(kExecutionUnindexedLast);
    if (left != right) return left < right;
    return a.id < b.id;
  });
  return out;
}

QList<DownloadEntity> playableDownloadsForExecution(const PlaylistExecutionSession& session,
                                                    const QList<DownloadEntity>& downloads) {
  QList<DownloadEntity> out;
  for (const DownloadEntity& download : downloadsForPlaylistExecution(session, downloads)) {
    if (download.status != downloads::DownloadStatus::completed) continue;
    if (core::FileUtils::isVideoFile(download.filename) || core::FileUtils::isAudioFile(download.filename)) {
      out.append(download);
    }
  }
  return out;
}

std::optional<QString> playlistExecutionFolder(const PlaylistExecutionSession& session,
                                               const QList<DownloadEntity>& executionDownloads) {
  // A collection path of blanks trims to empty and counts as absent.
  const QString collection = session.resolvedCollectionPath.value_or(QString()).trimmed();
  if (!collection.isEmpty()) return collection;
  if (executionDownloads.isEmpty() || executionDownloads.front().savePath.isEmpty()) return std::nullopt;
  return executionDownloads.front().savePath;
}


}  // namespace app::home
