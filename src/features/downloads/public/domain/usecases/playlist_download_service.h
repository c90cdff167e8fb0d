#pragma once

// Group ids of downloads that belong together, and what the batch flow asks of a playlist's links.
//
// Three kinds of group id live in a download's playlist id:
//   "yt_<playlist>"                     a YouTube source playlist
//   "batch_<batch id>"                  a batch of links started together
//   "<base>__sel_<16 lower-case hex>"   a chosen subset of a source (its own group, tied to the
//                                       base by its prefix)

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::downloads {

struct DownloadEntity;

// "batch_" followed by the id.
QString batchDownloadGroupId(const QString& id);
bool isBatchDownloadGroupId(const QString& id);
bool isYouTubeSourcePlaylistId(const QString& id);
// Case-sensitive: upper-case hex digits are not a selection of ours.
bool isSourceExecutionGroupId(const QString& id);
bool isDownloadSourceGroupId(const QString& id);
// A playlist id that carries a "__sel_" selection suffix.
bool isSourcePlaylistSelectionId(const QString& id);
// The "yt_" playlist id inside a selection id of a YouTube playlist; nothing otherwise.
std::optional<QString> stableSourceIdForSelection(const QString& id);
// The YouTube playlist a selection id belongs to; any other id trimmed.
QString canonicalYouTubeSourcePlaylistId(const QString& id);
// The selection id of a chosen list of links: the base, "__sel_" and 16 hex digits of a SHA-256
// over the links in their order. The base alone when it is empty, already a selection or when no
// link is given.
QString sourcePlaylistSelectionId(const QString& playlistId, const QStringList& urls);

struct PlaylistDownloadService final {
  PlaylistDownloadService() = delete;

  // The links in order, later ones dropped when they normalise like an earlier one (YouTube links
  // by video id; tracking parameters and fragments ignored; any case).
  static QStringList deduplicateUrls(const QStringList& urls);
  // Ids of completed downloads of these links (by normalised link), one per link, preferring a
  // download of this playlist or selection, then of its base, then the latest.
  static QList<qint64> completedDownloadIdsFor(const QStringList& urls, const QList<DownloadEntity>& downloads,
                                              const QString& playlistId);
  // The form links are compared in.
  static QString normaliseUrl(const QString& url);
};

}  // namespace app::downloads
