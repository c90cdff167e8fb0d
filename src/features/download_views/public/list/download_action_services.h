#pragma once

// What the commands, the opening operations and the deletion of a download reach: the downloads
// notifier, the shared selection and staged-deletion sets, the right panel and the shell's
// destination, and the desktop's clipboard, file manager and share menu. Services of subsystems
// that ship on their own (the playback queue and overlays, the built-in browser, the studio, the
// support dialog, sending to a device) are optional: while one is absent, the entries that need it
// stay out of the menus and its routes fall back as each operation says.
//
// A context pairs the services with the view that gave the command: messages and dialogs show
// over that view, and only while it still exists.

#include "core/errors/result.h"
#include "core/process/process_helper.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/recurrence_rule.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {
class ActivePlaylistContextProvider;
class DownloadsNotifier;
class PlaylistLibraryProvider;
}

namespace app::navigation {
class NavigationNotifier;
class RightPanelNotifier;
}  // namespace app::navigation

namespace app::desktop {
enum class NativeShareFileResult;
struct FileOpenResult;
}  // namespace app::desktop

namespace app::download_views {


// The ids staged for deletion, hidden by every list until they are deleted or restored.
class PendingDownloadDeletionIdsProvider final : public downloads::DownloadIdSetProvider {
  Q_OBJECT

 public:
  using downloads::DownloadIdSetProvider::DownloadIdSetProvider;
};

// Told which ids a deletion really removed (possibly none).
using DeletionAccepted = std::function<QCoro::Task<void>(QSet<qint64> ids)>;

// What the active playback overlay (mini player, picture-in-picture) made of a request.
enum class PlaybackSurfaceRouteOutcome { routed, superseded, unavailable, failed };

// The list state the commands share with the lists.
struct DownloadActionLists {
  QPointer<downloads::BatchSelectionProvider> selection;
  QPointer<PendingDownloadDeletionIdsProvider> pendingDeletions;
  std::shared_ptr<downloads::PlaylistLibraryProvider> playlistLibrary;
  std::shared_ptr<downloads::ActivePlaylistContextProvider> activePlaylistContext;
  // The paged history's reload after a deletion; none: no hook.
  std::function<std::function<QCoro::Task<void>()>()> historyDeletionRefresh;
};

// The shell's destination and its right panel.
struct DownloadActionShell {
  std::shared_ptr<navigation::NavigationNotifier> navigation;
  QPointer<navigation::RightPanelNotifier> rightPanel;
};

// The desktop's clipboard, file manager and share menu; filled by withDefaults.
struct DownloadActionDesktop {
  std::function<QCoro::Task<bool>(QString text)> setClipboardText;
  // Shows the file in the file manager, else opens its folder; the process's result.
  std::function<QCoro::Task<core::Result<core::ProcessResult>>(QString path, QString folder)> revealInFileManager;
  // Opens a file with the desktop's default application, or says why not.
  std::function<QCoro::Task<desktop::FileOpenResult>(QString path)> openWithSystem;
  // The share menu for a file; `link`: the address it came from, offered for copying too.
  std::function<QCoro::Task<desktop::NativeShareFileResult>(QString path, std::optional<QRectF> anchor, QString link)>
      shareFile;
  // The home screen's clipboard preview of a copied link; none: no preview.
  std::function<void(QString url)> previewCopiedUrl;
};

// The dialogs of the commands; the note and schedule dialogs are filled by withDefaults.
struct DownloadActionDialogs {
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString draft)> editNote;
  std::function<QCoro::Task<std::optional<std::pair<QDateTime, downloads::RecurrenceRule>>>(QWidget* context)> pickSchedule;
  // (added count, playlist title); none: dismissed. Absent: no add-to-playlist entry.
  std::function<QCoro::Task<std::optional<std::pair<qint64, QString>>>(QWidget* context, QList<qint64> ids)>
      addToPlaylist;
};

// The playback queue, the active overlay and the full pages; the player subsystems replace these.
struct DownloadActionPlayback {
  // The playback queue; absent: no queue entries, and opening seeds nothing.
  std::function<void(QList<downloads::DownloadEntity> downloads, int startIndex)> setPlaybackQueue;
  std::function<void(const downloads::DownloadEntity& download)> playNext;
  std::function<void(const downloads::DownloadEntity& download)> addToQueue;
  // The active overlay; absent: `unavailable`.
  std::function<QCoro::Task<PlaybackSurfaceRouteOutcome>(downloads::DownloadEntity download)> routeToActiveOverlay;
  // A full page for a video, audio or image file (with its carousel for images); absent: the
  // file opens in the desktop's default application.
  std::function<void(QWidget* context, downloads::DownloadEntity download, QList<downloads::DownloadEntity> carousel)> openFullPage;
};

// Where a download is handed to another subsystem; absent: their entries stay out.
struct DownloadActionHandOffs {
  std::function<QCoro::Task<void>(QString url)> openInBrowser;
  // A failed YouTube download's page in the browser, to recover it from the page's streams;
  // absent: such a download opens like any other.
  std::function<void(const downloads::DownloadEntity& download)> recoverYouTubeInBrowser;
  std::function<void(QString path, QString tool)> launchStudio;
  std::function<void(QWidget* context, downloads::DownloadEntity download)> reportError;
  std::function<void(QWidget* context, downloads::DownloadEntity download)> loginAndRetry;
  // The send-to-device dialog for these downloads; set only while a transfer service exists.
  std::function<QCoro::Task<void>(QWidget* context, QList<qint64> ids)> sendToDevice;
};

struct DownloadActionServices {
  std::shared_ptr<downloads::DownloadsNotifier> downloads;
  DownloadActionLists lists;
  DownloadActionShell shell;
  DownloadActionDesktop desktop;
  DownloadActionDialogs dialogs;
  DownloadActionPlayback playback;
  DownloadActionHandOffs handOffs;

  // The desktop services for every desktop entry left empty.
  DownloadActionServices withDefaults() const;
};

struct DownloadActionContext {
  QPointer<QWidget> view;
  std::shared_ptr<const DownloadActionServices> services;

  bool mounted() const { return !view.isNull(); }
  downloads::DownloadsNotifier* downloads() const { return services ? services->downloads.get() : nullptr; }
};

}  // namespace app::download_views
