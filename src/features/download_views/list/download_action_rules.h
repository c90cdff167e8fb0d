#pragma once

// Which actions a view offers for one download, and how a failed download is offered a recovery.
// Pure functions of the record and a few flags the caller supplies: the list row and the grid
// card ask the same rules, so the two never disagree.

#include "core/platform/video_platform.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace app::download_views {

// The per-download actions, in their fixed order (views switch on it).
enum class DownloadContextMenuAction {
  openFile,
  showInFolder,
  shareFile,
  sendToDevice,
  pause,
  resume,
  stopAndSave,
  startNow,
  cancel,
  retry,
  copyUrl,
  openInBrowser,
  copyFilePath,
  editNote,
  deleteDownload,  // "delete"
  playNext,
  addToQueue,
  watchNow,
  schedule,
  redownload,
  convert,
  reportError,
  addToPlaylist,
};

// The enumeration name ("openFile", "delete"), as element keys use it.
QString downloadContextMenuActionName(DownloadContextMenuAction action);
// "contextMenu.<name>", or the four keys of other families.
QString downloadContextMenuActionTitleKey(DownloadContextMenuAction action);
// The Material icon name of the action.
QString downloadContextMenuActionIconName(DownloadContextMenuAction action);

struct DownloadActionFlags {
  bool canSendToDevice = false;
  bool isFileMissing = false;
  bool canStartNow = true;
  bool canStopAndSave = false;
};

class DownloadContextMenuService final {
 public:
  DownloadContextMenuService() = delete;
  // The download as the view draws it (waiting for a slot: queued). Never offers watchNow or
  // schedule.
  static QList<DownloadContextMenuAction> enabledActions(const downloads::DownloadEntity& download, const DownloadActionFlags& flags);
};

struct DownloadRecoveryPresentation {
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  downloads::DownloadErrorCode errorCode = downloads::DownloadErrorCode::unknown;
  bool browserContextRequired = false;
  bool signInResolves = false;

  bool operator==(const DownloadRecoveryPresentation&) const = default;
};

class DownloadManagerActionPolicy final {
 public:
  DownloadManagerActionPolicy() = delete;
  static bool shouldShowPauseAll(const QList<downloads::DownloadEntity>& downloads);
  static bool shouldShowResumeAll(const QList<downloads::DownloadEntity>& downloads);
  // Sign-in wins over the browser; a download that is not failed or has no browser address
  // gets neither.
  static DownloadRecoveryPresentation recoveryFor(const downloads::DownloadEntity& download);
};

}  // namespace app::download_views
