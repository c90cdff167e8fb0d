#pragma once

// What the library's commands reach outside the library: the desktop (open, reveal, open a folder,
// the clipboard, the file pickers), the user playlists and the player. Each is a function so that
// tests put stand-ins in; a port left empty takes the desktop's own facility where there is one
// and otherwise does nothing.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::core {
struct ProcessResult;
}

namespace app::database {
class AppDatabase;
}

namespace app::downloads {
class DownloadRowRepository;
struct AddToPlaylistResult;
struct DownloadEntity;
}  // namespace app::downloads

namespace app::library {

// The desktop's facilities: opening and showing files, the clipboard, the file pickers.
struct LibraryDesktopPorts {
  // The system's opener run on a file (at most 5 s).
  std::function<QCoro::Task<core::Result<core::ProcessResult>>(QString path)> openFile;
  std::function<QCoro::Task<core::Result<core::ProcessResult>>(QString filePath, QString folder)> reveal;
  std::function<QCoro::Task<core::Result<core::ProcessResult>>(QString folder)> openFolder;
  std::function<QCoro::Task<bool>(QString text)> copyText;
  // The chosen files (several or one), limited to the extensions (without dots); empty: none.
  std::function<QCoro::Task<QStringList>(QWidget* context, QString title, bool several, QStringList extensions)>
      pickFiles;
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString title)> pickFolder;
};

// The user playlists: adding to them, showing them, and the rows the playlist workspace edits.
struct LibraryPlaylistPorts {
  // The add-to-playlist dialog for library media items.
  std::function<QCoro::Task<std::optional<downloads::AddToPlaylistResult>>(QWidget* context, QStringList mediaItemIds)>
      addToPlaylist;
  // Switches the shell to the library's playlists.
  std::function<void()> showPlaylists;
  std::shared_ptr<downloads::DownloadRowRepository> downloads;
  // Picks downloads for the playlist; the number added, none when dismissed.
  std::function<QCoro::Task<std::optional<qint64>>(QWidget* context, QString playlistId, QString title)>
      addDownloadsToPlaylist;
};

// The player the playlist workspace plays its playlists in.
struct LibraryPlayerPorts {
  // Replaces the playback queue and starts at the index.
  std::function<void(const QList<downloads::DownloadEntity>& queue, int startIndex)> setQueue;
  // Opens the player for the download as the download list does, without seeding the queue and
  // preferring the right panel.
  std::function<QCoro::Task<void>(QWidget* context, downloads::DownloadEntity download)> openPlayer;
};

struct LibraryCommandPorts {
  // For relinking files and filling playlists; none: those commands fail with their message.
  database::AppDatabase* database = nullptr;
  LibraryDesktopPorts desktop;
  LibraryPlaylistPorts playlists;
  LibraryPlayerPorts player;
};

// The same ports with every empty desktop entry set to the desktop's facility.
LibraryCommandPorts withDesktopDefaults(LibraryCommandPorts ports);

}  // namespace app::library
