// Playlist sessions: the one list row of a batch or playlist run, with its counters and phase.

#include "features/downloads/queue/downloads_notifier.h"

#include "features/downloads/queue/download_notices.h"

namespace app::downloads {

const PlaylistSession* DownloadsNotifier::matchingPlaylistSession(const QString& playlistId) const {
  const std::optional<PlaylistSession>& session = state_.activePlaylist;
  if (!session || session->playlistId != playlistId) return nullptr;
  return &*session;
}

void DownloadsNotifier::publishPlaylistSession(PlaylistSession session) {
  DownloadsState::Changes changes;
  changes.activePlaylist = std::move(session);
  publish(state_.copyWith(std::move(changes)));
}

bool DownloadsNotifier::startPlaylistSession(const QString& playlistId, qint64 total, const QString& groupId,
                                             const QString& title) {
  if (disposed_) return false;
  if (state_.activePlaylist && state_.activePlaylist->isActive) return false;
  PlaylistSession session;
  session.playlistId = playlistId;
  session.title = title;
  session.groupId = groupId;
  session.total = total;
  session.phase = PlaylistSessionPhase::extracting;
  session.isActive = true;
  publishPlaylistSession(std::move(session));
  notices_->track(QStringLiteral("batch_download_started"), {{QStringLiteral("total"), QVariant(total)}});
  return true;
}

bool DownloadsNotifier::updatePlaylistPhase(const QString& playlistId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session || !session->isActive) return false;
  publishPlaylistSession(session->copyWith({.phase = PlaylistSessionPhase::queueing}));
  return true;
}

bool DownloadsNotifier::incrementPlaylistCompleted(const QString& playlistId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session || !session->isActive) return false;
  publishPlaylistSession(session->copyWith({.completed = session->completed + 1}));
  return true;
}

bool DownloadsNotifier::incrementPlaylistSkipped(const QString& playlistId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session || !session->isActive) return false;
  publishPlaylistSession(session->copyWith({.skipped = session->skipped + 1}));
  return true;
}

bool DownloadsNotifier::incrementPlaylistFailed(const QString& playlistId, std::optional<qint64> downloadId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session || !session->isActive) return false;
  PlaylistSession::Changes changes;
  changes.failed = session->failed + 1;
  if (downloadId) {
    QSet<qint64> ids = session->failureDownloadIds;
    ids.insert(*downloadId);
    changes.failureDownloadIds = std::move(ids);
  }
  publishPlaylistSession(session->copyWith(std::move(changes)));
  return true;
}

void DownloadsNotifier::endPlaylistSession(const QString& playlistId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session) return;
  publishPlaylistSession(session->copyWith({.phase = PlaylistSessionPhase::finished, .isActive = false}));
}

void DownloadsNotifier::cancelPlaylistSession(const QString& playlistId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session) return;
  publishPlaylistSession(session->copyWith({.isActive = false}));
}

bool DownloadsNotifier::isPlaylistSessionActive(const QString& playlistId) const {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  return session && session->isActive;
}

}  // namespace app::downloads
