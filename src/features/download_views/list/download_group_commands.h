#pragma once

// The commands of a group of downloads, shared by its list row and its grid card: start, pause,
// resume and retry reach every member (for a history group page by page through its member
// pages, so members the list does not hold are reached too); cancel ends the running playlist
// session and cancels its members; open, reveal, copy and delete act on the members in the live
// downloads state. A command copies what it needs when it starts: the list's entries point into
// data the next rebuild releases.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/download_views/public/list/download_group_card.h"
#include "features/download_views/list/download_list_items_history.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace app::downloads {
struct DownloadsState;
}

namespace app::download_views::history {
class DownloadHistoryRepository;
struct DownloadHistoryMemberCursor;
struct DownloadHistoryMemberPage;
}

namespace app::download_views {


// One page of a history entry's members: the downloads, and the cursor of the next page when
// more follow.
struct GroupMemberPage {
  QList<downloads::DownloadEntity> downloads;
  std::function<QCoro::Task<core::Result<GroupMemberPage>>()> next;  // none: the last page
};
// Reads the first member page of a history entry.
using GroupMemberPageLoader = std::function<QCoro::Task<core::Result<GroupMemberPage>>(DownloadHistoryEntry entry)>;
// The member pages of the history repository (200 members a page).
GroupMemberPageLoader groupMemberPagesOf(std::shared_ptr<history::DownloadHistoryRepository> repository);

// What a group command works on, copied from the entry and the downloads state when it starts.
struct GroupCommandTarget {
  GroupedItemKind kind = GroupedItemKind::batch;
  QString groupId;
  QString title;
  QList<downloads::DownloadEntity> downloads;        // the group's own, in group order
  QList<downloads::DownloadEntity> actionDownloads;  // resolveGroupedActionDownloads
  std::optional<DownloadHistoryEntry> historyEntry;
  std::shared_ptr<const downloads::PlaylistSession> session;
  bool anyFileMissing = false;
  bool allCompleted = false;
};
GroupCommandTarget groupCommandTarget(const GroupedItem& group, const downloads::DownloadsState* state);
// Whether any of the group's downloads is marked as missing its file.
bool groupAnyFileMissing(const GroupedItem& group, const downloads::DownloadsState* state);

// The host's callbacks a group's opening uses; absent ones fall through.
struct GroupOpenCallbacks {
  std::function<void(const QString& playlistKey)> onOpenPlaylist;
  std::function<void(const GroupCommandTarget& post)> onOpenTikTokPost;
  DeletionAccepted onDeleteAccepted;
};

// Visits the members page by page (one visit with the action downloads without a history
// entry), each visit awaited before the next page is read. False when a page could not be read
// (the pages before it were visited).
QCoro::Task<bool> visitGroupActionPages(GroupCommandTarget target, GroupMemberPageLoader pages,
                                        std::function<QCoro::Task<void>(QList<downloads::DownloadEntity>)> visit);

QCoro::Task<void> startPendingGroupMembers(DownloadActionContext context, GroupCommandTarget target,
                                           GroupMemberPageLoader pages);
QCoro::Task<void> pauseActiveGroupMembers(DownloadActionContext context, GroupCommandTarget target,
                                          GroupMemberPageLoader pages);
QCoro::Task<void> resumePausedGroupMembers(DownloadActionContext context, GroupCommandTarget target,
                                           GroupMemberPageLoader pages);
// Retries the failed members of every page with one bulk retry per page and reports once with the
// summed counts: the row shows success or the partial-failure warning, the grid card only the
// warning. Returns (accepted, refused).
QCoro::Task<std::pair<int, int>> retryFailedGroupMembers(DownloadActionContext context, GroupCommandTarget target,
                                                         GroupMemberPageLoader pages, bool successNotice);
// Only for a group whose playlist session is active: ends the session first (the row cancels it,
// the grid card marks it finished), then cancels each cancellable member in group order. The grid
// card warns when cancellations were refused. Returns (succeeded, refused).
QCoro::Task<std::pair<int, int>> cancelActivePlaylistGroup(DownloadActionContext context, GroupCommandTarget target,
                                                           bool fromGrid);
// Reveals the first download's file, resolved inside its save folder.
QCoro::Task<void> revealGroupFolder(DownloadActionContext context, GroupCommandTarget target);
QCoro::Task<void> copyGroupUrl(DownloadActionContext context, GroupCommandTarget target);
// A tap on the row or its open button (and the grid card's open): the TikTok post, the playlist
// page, else the playback queue and the right panel on the first download (nothing plays).
void openGroup(const DownloadActionContext& context, const GroupCommandTarget& target, const GroupOpenCallbacks& callbacks);
// View all: the image viewer with the carousel, or the player with the queue.
void openGroupCarousel(const DownloadActionContext& context, const GroupCommandTarget& target,
                       const GroupOpenCallbacks& callbacks);
// Runs the main action of the row.
void runGroupedPrimaryAction(const DownloadActionContext& context, GroupedPrimaryAction action,
                             const GroupCommandTarget& target, const GroupMemberPageLoader& pages,
                             const GroupOpenCallbacks& callbacks);

// The row's context menu: open and folder for a completed group with its files, copy link,
// delete all. The values of its entries are "open", "folder", "copyUrl" and "delete".
QMenu* buildGroupedContextMenu(const DownloadActionContext& context, const GroupCommandTarget& target,
                               const GroupOpenCallbacks& callbacks, const DownloadListTheme& look, QWidget* parent);
// The grid card's menu: open, retry failed, cancel (active session), delete all. Values "open",
// "retryFailed", "cancel" and "deleteAll".
QMenu* buildGroupGridMenu(const DownloadActionContext& context, const GroupCommandTarget& target,
                          qint64 failedCount, const GroupMemberPageLoader& pages, const GroupOpenCallbacks& callbacks,
                          const DownloadListTheme& look, QWidget* parent);

}  // namespace app::download_views
