#include "features/download_views/list/download_group_commands.h"

#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/download_views/history/download_history_repository.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QMenu>

#include <algorithm>

namespace app::download_views {

using l10n::AppLocalizations;

namespace {

history::DownloadHistoryEntry dgmRepositoryEntry(const DownloadHistoryEntry& entry) {
  history::DownloadHistoryEntry out;
  out.kind = entry.kind;
  out.sortDate = entry.sortDate;
  out.representative = entry.download;
  if (!entry.groupId.isEmpty()) out.groupId = entry.groupId;
  out.title = entry.title;
  out.session = entry.executionSession;
  out.executionSummary = entry.executionSummary;
  return out;
}

QCoro::Task<core::Result<GroupMemberPage>> dgmReadPage(std::shared_ptr<history::DownloadHistoryRepository> repository,
                                                       history::DownloadHistoryEntry entry,
                                                       std::optional<history::DownloadHistoryMemberCursor> cursor) {
  core::Result<history::DownloadHistoryMemberPage> read = co_await repository->loadMemberPage(entry, cursor);
  if (!read.isSuccess()) co_return core::Result<GroupMemberPage>::failure(read.exceptionOrNull());
  const history::DownloadHistoryMemberPage& page = read.dataOrThrow();
  GroupMemberPage out;
  out.downloads = page.downloads;
  if (page.hasMore && page.nextCursor) {
    out.next = [repository, entry, next = *page.nextCursor] { return dgmReadPage(repository, entry, next); };
  }
  co_return core::Result<GroupMemberPage>::success(std::move(out));
}

void dgmWarnRefused(const DownloadActionContext& context, int succeeded, int failed) {
  if (failed == 0 || !context.mounted()) return;
  controls::AppSnackBar::warning(context.view, AppLocalizations::batchOpsPartialFailure(succeeded, failed));
}

QAction* dgmAdd(QMenu* menu, const QString& icon, const QString& label, const QColor& colour) {
  QAction* action = menu->addAction(materialIcon(icon, colour, 20), label);
  return action;
}

}  // namespace

GroupMemberPageLoader groupMemberPagesOf(std::shared_ptr<history::DownloadHistoryRepository> repository) {
  return [repository](DownloadHistoryEntry entry) {
    return dgmReadPage(repository, dgmRepositoryEntry(entry), std::nullopt);
  };
}

bool groupAnyFileMissing(const GroupedItem& group, const downloads::DownloadsState* state) {
  if (!state) return false;
  return std::any_of(group.downloads.begin(), group.downloads.end(),
                     [state](DownloadRef d) { return state->isFileMissing(d->id); });
}

GroupCommandTarget groupCommandTarget(const GroupedItem& group, const downloads::DownloadsState* state) {
  GroupCommandTarget target;
  target.kind = group.kind;
  target.groupId = group.groupId;
  target.title = groupedCardTitle(group);
  target.downloads = groupDownloads(group);
  target.actionDownloads = state ? resolveGroupedActionDownloads(group, state->downloads) : target.downloads;
  if (group.historyEntry) target.historyEntry = *group.historyEntry;
  target.session = group.playlistSession;
  target.anyFileMissing = groupAnyFileMissing(group, state);
  target.allCompleted = groupAllCompleted(group);
  return target;
}

QCoro::Task<bool> visitGroupActionPages(GroupCommandTarget target, GroupMemberPageLoader pages,
                                        std::function<QCoro::Task<void>(QList<downloads::DownloadEntity>)> visit) {
  if (!target.historyEntry || !pages) {
    co_await visit(target.actionDownloads);
    co_return true;
  }
  core::Result<GroupMemberPage> page = co_await pages(*target.historyEntry);
  while (true) {
    if (!page.isSuccess()) {
      core::appLogger.warning(QStringLiteral("[Downloads] could not read the members of a group"),
                              page.exceptionOrNull());
      co_return false;
    }
    GroupMemberPage current = page.dataOrThrow();
    co_await visit(current.downloads);
    if (!current.next) co_return true;
    page = co_await current.next();
  }
}

QCoro::Task<void> startPendingGroupMembers(DownloadActionContext context, GroupCommandTarget target,
                                           GroupMemberPageLoader pages) {
  std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  co_await visitGroupActionPages(std::move(target), std::move(pages), [notifier](QList<downloads::DownloadEntity> page) -> QCoro::Task<void> {
    for (const downloads::DownloadEntity& d : page) {
      if (d.status == downloads::DownloadStatus::pending || d.status == downloads::DownloadStatus::queued)
        co_await notifier->queue().startNow(d.id);
    }
  });
}

QCoro::Task<void> pauseActiveGroupMembers(DownloadActionContext context, GroupCommandTarget target,
                                          GroupMemberPageLoader pages) {
  std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  co_await visitGroupActionPages(std::move(target), std::move(pages), [notifier](QList<downloads::DownloadEntity> page) -> QCoro::Task<void> {
    for (const downloads::DownloadEntity& d : page) {
      if (d.status == downloads::DownloadStatus::downloading && !d.isOneShotBrowserPost())
        co_await notifier->commands().pauseDownload(d.id);
    }
  });
}

QCoro::Task<void> resumePausedGroupMembers(DownloadActionContext context, GroupCommandTarget target,
                                           GroupMemberPageLoader pages) {
  std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return;
  co_await visitGroupActionPages(std::move(target), std::move(pages), [notifier](QList<downloads::DownloadEntity> page) -> QCoro::Task<void> {
    for (const downloads::DownloadEntity& d : page) {
      if (d.status == downloads::DownloadStatus::paused) co_await notifier->retries().resumeDownload(d.id);
    }
  });
}

QCoro::Task<std::pair<int, int>> retryFailedGroupMembers(DownloadActionContext context, GroupCommandTarget target,
                                                         GroupMemberPageLoader pages, bool successNotice) {
  std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier) co_return std::pair{0, 0};
  auto totals = std::make_shared<std::pair<int, int>>(0, 0);
  co_await visitGroupActionPages(std::move(target), std::move(pages),
                                 [notifier, totals](QList<downloads::DownloadEntity> page) -> QCoro::Task<void> {
                                   QSet<qint64> ids;
                                   for (const downloads::DownloadEntity& d : page) {
                                     if (d.status == downloads::DownloadStatus::failed) ids.insert(d.id);
                                   }
                                   if (ids.isEmpty()) co_return;
                                   const auto [accepted, refused] = co_await notifier->retries().bulkRetry(ids);
                                   totals->first += accepted;
                                   totals->second += refused;
                                 });
  if (context.mounted()) {
    if (totals->second < 1) {
      if (successNotice) controls::AppSnackBar::success(context.view, AppLocalizations::batchOpsSuccessRetry(totals->first));
    } else {
      controls::AppSnackBar::warning(context.view, AppLocalizations::batchOpsPartialFailure(totals->first, totals->second));
    }
  }
  co_return *totals;
}

QCoro::Task<std::pair<int, int>> cancelActivePlaylistGroup(DownloadActionContext context, GroupCommandTarget target,
                                                           bool fromGrid) {
  std::shared_ptr<downloads::DownloadsNotifier> notifier = context.services ? context.services->downloads : nullptr;
  if (!notifier || !target.session || !target.session->isActive) co_return std::pair{0, 0};
  // The ids are fixed before anything changes, and the session ends first, so that it is no
  // longer active when its downloads are cancelled.
  QList<qint64> ids;
  for (const downloads::DownloadEntity& d : target.actionDownloads) {
    if (d.canCancel()) ids.append(d.id);
  }
  if (fromGrid) {
    notifier->ordering().endPlaylistSession(target.session->playlistId);
  } else {
    notifier->ordering().cancelPlaylistSession(target.session->playlistId);
  }
  int refused = 0;
  for (const qint64 id : ids) {
    if (!co_await notifier->commands().cancelDownload(id)) ++refused;
  }
  const int succeeded = int(ids.size()) - refused;
  if (fromGrid) dgmWarnRefused(context, succeeded, refused);
  co_return std::pair{succeeded, refused};
}

QCoro::Task<void> revealGroupFolder(DownloadActionContext context, GroupCommandTarget target) {
  if (target.downloads.isEmpty()) co_return;
  co_await openFileLocation(context, target.downloads.front());
}

QCoro::Task<void> copyGroupUrl(DownloadActionContext context, GroupCommandTarget target) {
  if (target.downloads.isEmpty()) co_return;
  try {
    const bool copied = co_await copyUrlToClipboardForHomePreview(context.services, target.downloads.front().url);
    if (!context.mounted()) co_return;
    if (copied) {
      controls::AppSnackBar::success(context.view, AppLocalizations::downloadsUrlCopied());
    } else {
      controls::AppSnackBar::error(context.view, AppLocalizations::homeClipboardUnavailable());
    }
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("Failed to copy URL"), core::LoggedError(QString::fromUtf8(error.what())));
  }
}

namespace {

std::optional<QString> dgmPlaylistKey(const GroupCommandTarget& target) {
  switch (target.kind) {
    case GroupedItemKind::ytSourcePlaylist: return QStringLiteral("source:") + target.groupId;
    case GroupedItemKind::userPlaylist: return QStringLiteral("user:") + target.groupId;
    case GroupedItemKind::batch: return QStringLiteral("batch:") + target.groupId;
    default: return std::nullopt;
  }
}

}  // namespace

void openGroup(const DownloadActionContext& context, const GroupCommandTarget& target, const GroupOpenCallbacks& callbacks) {
  if (target.kind == GroupedItemKind::tiktokPost && callbacks.onOpenTikTokPost) {
    callbacks.onOpenTikTokPost(target);
    return;
  }
  if (const std::optional<QString> key = dgmPlaylistKey(target); key && callbacks.onOpenPlaylist) {
    callbacks.onOpenPlaylist(*key);
    return;
  }
  if (target.actionDownloads.isEmpty() || target.downloads.isEmpty() || !context.services) return;
  const GroupedCardOpenAction decision = decideGroupedCardOpenAction(target.actionDownloads, target.kind);
  if (decision.kind != GroupedCardOpenAction::Kind::imageCarousel && context.services->playback.setPlaybackQueue)
    context.services->playback.setPlaybackQueue(decision.downloads, 0);
  if (context.services->shell.rightPanel)
    context.services->shell.rightPanel->showDetail(target.downloads.front(), false);
}

void openGroupCarousel(const DownloadActionContext& context, const GroupCommandTarget& target,
                       const GroupOpenCallbacks& callbacks) {
  if (target.kind == GroupedItemKind::tiktokPost && callbacks.onOpenTikTokPost) {
    callbacks.onOpenTikTokPost(target);
    return;
  }
  if (target.actionDownloads.isEmpty() || !context.services) return;
  const GroupedCardOpenAction decision = decideGroupedCardOpenAction(target.actionDownloads, target.kind);
  OpenPlayerOptions options;
  if (decision.kind == GroupedCardOpenAction::Kind::imageCarousel) {
    options.carouselDownloads = decision.downloads;
  } else if (context.services->playback.setPlaybackQueue) {
    context.services->playback.setPlaybackQueue(decision.downloads, 0);
    options.seedQueue = false;
  }
  core::runDetached(openPlayerForDownload(context, decision.initial, options), QStringLiteral("[Downloads]"));
}

void runGroupedPrimaryAction(const DownloadActionContext& context, GroupedPrimaryAction action,
                             const GroupCommandTarget& target, const GroupMemberPageLoader& pages,
                             const GroupOpenCallbacks& callbacks) {
  const QString tag = QStringLiteral("[Downloads]");
  switch (action) {
    case GroupedPrimaryAction::cancelSession:
      core::runDetached([](DownloadActionContext c, GroupCommandTarget t) -> QCoro::Task<void> {
        co_await cancelActivePlaylistGroup(c, t, false);
      }(context, target), tag);
      break;
    case GroupedPrimaryAction::openCarousel: openGroupCarousel(context, target, callbacks); break;
    case GroupedPrimaryAction::retry:
      core::runDetached([](DownloadActionContext c, GroupCommandTarget t, GroupMemberPageLoader p) -> QCoro::Task<void> {
        co_await retryFailedGroupMembers(c, t, p, true);
      }(context, target, pages), tag);
      break;
    case GroupedPrimaryAction::resume: core::runDetached(resumePausedGroupMembers(context, target, pages), tag); break;
    case GroupedPrimaryAction::pause: core::runDetached(pauseActiveGroupMembers(context, target, pages), tag); break;
    case GroupedPrimaryAction::start: core::runDetached(startPendingGroupMembers(context, target, pages), tag); break;
    case GroupedPrimaryAction::deleteGroup:
      core::runDetached([](DownloadActionContext c, QList<downloads::DownloadEntity> d, DeletionAccepted a) -> QCoro::Task<void> {
        co_await deleteDownloadsWithFileAwareness(c, d, a);
      }(context, target.actionDownloads, callbacks.onDeleteAccepted), tag);
      break;
    case GroupedPrimaryAction::none: break;
  }
}

QMenu* buildGroupedContextMenu(const DownloadActionContext& context, const GroupCommandTarget& target,
                               const GroupOpenCallbacks& callbacks, const DownloadListTheme& look, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("download_group_menu_") + target.groupId);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QColor plain = QColor::fromRgba(look.roles().text);
  const QString tag = QStringLiteral("[Downloads]");
  if (target.allCompleted && !target.anyFileMissing) {
    const bool images = !target.downloads.isEmpty() &&
                        std::all_of(target.downloads.begin(), target.downloads.end(),
                                    [](const downloads::DownloadEntity& d) { return core::FileUtils::isImageFile(d.filename); });
    QAction* open = images ? dgmAdd(menu, QStringLiteral("collections"), AppLocalizations::contextMenuLabel(QStringLiteral("viewImages")), plain)
                           : dgmAdd(menu, QStringLiteral("play_arrow"), AppLocalizations::playerPlay(), plain);
    open->setData(QStringLiteral("open"));
    QObject::connect(open, &QAction::triggered, menu, [context, target, callbacks] { openGroupCarousel(context, target, callbacks); });
    QAction* folder = dgmAdd(menu, QStringLiteral("folder_open"), AppLocalizations::contextMenuLabel(QStringLiteral("showInFolder")), plain);
    folder->setData(QStringLiteral("folder"));
    QObject::connect(folder, &QAction::triggered, menu, [context, target, tag] { core::runDetached(revealGroupFolder(context, target), tag); });
    menu->addSeparator();
  }
  QAction* copy = dgmAdd(menu, QStringLiteral("content_copy"), AppLocalizations::contextMenuLabel(QStringLiteral("copyUrl")), plain);
  copy->setData(QStringLiteral("copyUrl"));
  QObject::connect(copy, &QAction::triggered, menu, [context, target, tag] { core::runDetached(copyGroupUrl(context, target), tag); });
  menu->addSeparator();
  QAction* remove = dgmAdd(menu, QStringLiteral("delete_outline"), AppLocalizations::contextMenuLabel(QStringLiteral("deleteAll")), QColor(0xDC2626));
  remove->setData(QStringLiteral("delete"));
  QObject::connect(remove, &QAction::triggered, menu, [context, target, callbacks] {
    runGroupedPrimaryAction(context, GroupedPrimaryAction::deleteGroup, target, {}, callbacks);
  });
  return menu;
}

QMenu* buildGroupGridMenu(const DownloadActionContext& context, const GroupCommandTarget& target,
                          qint64 failedCount, const GroupMemberPageLoader& pages, const GroupOpenCallbacks& callbacks,
                          const DownloadListTheme& look, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("download_group_grid_menu_") + target.groupId);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QColor plain = QColor::fromRgba(look.roles().text);
  const QColor danger = QColor::fromRgba(look.roles().error);
  const QString tag = QStringLiteral("[Downloads]");
  QAction* open = dgmAdd(menu, QStringLiteral("open_in_new"), AppLocalizations::playlistExecutionOpen(), plain);
  open->setData(QStringLiteral("open"));
  QObject::connect(open, &QAction::triggered, menu, [context, target, callbacks] { openGroup(context, target, callbacks); });
  if (failedCount > 0) {
    QAction* retry = dgmAdd(menu, QStringLiteral("refresh"), AppLocalizations::commonRetry(), plain);
    retry->setData(QStringLiteral("retryFailed"));
    QObject::connect(retry, &QAction::triggered, menu, [context, target, pages, tag] {
      core::runDetached([](DownloadActionContext c, GroupCommandTarget t, GroupMemberPageLoader p) -> QCoro::Task<void> {
        co_await retryFailedGroupMembers(c, t, p, false);
      }(context, target, pages), tag);
    });
  }
  if (target.session && target.session->isActive) {
    QAction* cancel = dgmAdd(menu, QStringLiteral("cancel"), AppLocalizations::downloadsCancel(), plain);
    cancel->setData(QStringLiteral("cancel"));
    QObject::connect(cancel, &QAction::triggered, menu, [context, target, tag] {
      core::runDetached([](DownloadActionContext c, GroupCommandTarget t) -> QCoro::Task<void> {
        co_await cancelActivePlaylistGroup(c, t, true);
      }(context, target), tag);
    });
  }
  if (!target.downloads.isEmpty()) {
    menu->addSeparator();
    QAction* remove = dgmAdd(menu, QStringLiteral("delete"), AppLocalizations::commonDelete(), danger);
    remove->setData(QStringLiteral("deleteAll"));
    QObject::connect(remove, &QAction::triggered, menu, [context, target, tag] {
      core::runDetached([](DownloadActionContext c, QList<downloads::DownloadEntity> d) -> QCoro::Task<void> {
        co_await deleteDownloadsWithFileAwareness(c, d);
      }(context, target.actionDownloads), tag);
    });
  }
  return menu;
}

}  // namespace app::download_views
