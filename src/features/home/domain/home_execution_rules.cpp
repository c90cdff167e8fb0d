#include "features/home/domain/home_execution_rules.h"

#include "core/files/file_utils.h"
#include "database/playlist_execution_sessions_table.h"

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
  const QString collection = session.resolvedCollectionPath.value_or(QString()).trimmed();
  if (!collection.isEmpty()) return collection;
  if (executionDownloads.isEmpty() || executionDownloads.front().savePath.isEmpty()) return std::nullopt;
  return executionDownloads.front().savePath;
}

database::PlaylistExecutionSessionRow playlistExecutionSessionRow(const PlaylistExecutionSession& session) {
  database::PlaylistExecutionSessionRow row;
  row.id = session.id;
  row.sourcePlaylistId = session.sourcePlaylistId;
  row.sourceUrl = session.sourceUrl;
  row.title = session.title;
  row.thumbnail = session.thumbnail;
  row.uploader = session.uploader;
  row.reportedTotal = session.reportedTotal;
  row.resolvedTotal = session.resolvedTotal;
  row.state = executions::wireValue(session.state);
  row.selectionMode = executions::wireValue(session.selectionMode);
  row.selectedVideoIdsJson = executions::encodeVideoIdList(session.selectedVideoIds);
  row.excludedVideoIdsJson = executions::encodeVideoIdList(session.excludedVideoIds);
  row.defaultPresetJson = session.defaultPresetJson;
  row.presetByVideoIdJson = session.presetByVideoIdJson;
  row.createFolder = session.createFolder;
  row.createPlayerPlaylist = session.createPlayerPlaylist;
  row.resolvedCollectionId = session.resolvedCollectionId;
  row.resolvedCollectionPath = session.resolvedCollectionPath;
  row.resolvedPlayerPlaylistId = session.resolvedPlayerPlaylistId;
  row.destinationPath = session.destinationPath;
  row.requestedCollectionName = session.requestedCollectionName;
  row.requestedPlayerPlaylistName = session.requestedPlayerPlaylistName;
  row.organizationState = session.organizationState;
  row.controlIntent = executions::wireValue(session.controlIntent);
  row.sourceKind = session.sourceKind;
  row.sourcePlatform = session.sourcePlatform;
  row.canonicalSourceUrl = session.canonicalSourceUrl;
  row.historyProjection = session.historyProjection;
  row.errorSummary = session.errorSummary;
  row.createdAt = session.createdAt;
  row.updatedAt = session.updatedAt;
  return row;
}

}  // namespace app::home
