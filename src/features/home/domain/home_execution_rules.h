#pragma once

// How the home screen reads one playlist execution when it acts on it: the execution's downloads
// in playlist order, those the player can take, the folder its files went to, and the stored form
// of the record that the right panel is handed.

#include "features/downloads/records/download_entity.h"
#include "features/executions/public/domain/playlist_execution_records.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::database {
struct PlaylistExecutionSessionRow;
}

namespace app::home {

// The downloads whose playlist id is the execution's group id, by playlist index (an absent index
// after every present one), then by id.
QList<downloads::DownloadEntity> downloadsForPlaylistExecution(const executions::PlaylistExecutionSession& session,
                                                               const QList<downloads::DownloadEntity>& downloads);

// Of those, in the same order, the completed ones whose file is a video or an audio file.
QList<downloads::DownloadEntity> playableDownloadsForExecution(const executions::PlaylistExecutionSession& session,
                                                               const QList<downloads::DownloadEntity>& downloads);

// The execution's collection folder (trimmed), else the save folder of its first download; none
// when neither gives a folder.
std::optional<QString> playlistExecutionFolder(const executions::PlaylistExecutionSession& session,
                                               const QList<downloads::DownloadEntity>& executionDownloads);

}  // namespace app::home
