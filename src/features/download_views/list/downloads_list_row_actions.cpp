/*
 * Turns presses, double clicks and menu requests on the rows of the downloads list into playback,
 * selection, menus and execution commands. A handler gets the row and the part that was hit, reads
 * the entry through the list's model or delegate, and passes the work to helper functions or to
 * the host's callbacks. Menus share one tracked pointer, so opening a new one first closes the
 * last. Work that may outlast the handler runs as a detached task, and rows are found again by
 * identity afterwards, since the entries can be replaced in the meantime.
 */
#include "features/download_views/list/downloads_list_row_actions.h"

#include "core/utils/detached_task.h"
#include "features/download_views/list/download_grid_cards.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/download_views/item_view/download_login_retry.h"
#include "features/download_views/public/list/download_execution_rows.h"
#include "features/download_views/list/downloads_list_focus.h"
#include "features/download_views/public/list/execution_projection.h"
#include "features/executions/public/domain/playlist_execution_rules.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QMenu>

namespace app::download_views {

// The list is the QObject parent, so this object is destroyed along with it.
DownloadsListRowActions::DownloadsListRowActions(DownloadsList& list, const DownloadsList::Sources& sources,
                                                 const DownloadsListCallbacks& callbacks)
    : QObject(&list), list_(list), sources_(sources), callbacks_(callbacks) {}

GroupOpenCallbacks DownloadsListRowActions::groupCallbacks() const {
  GroupOpenCallbacks out;
  out.onOpenPlaylist = callbacks_.onOpenPlaylist;
  out.onOpenTikTokPost = callbacks_.onOpenTikTokPost;
  out.onDeleteAccepted = callbacks_.onDeleteAccepted;
  return out;
}

// The previous menu is closed before its pointer is overwritten, as nothing here could reach it
// afterwards. popup() returns at once, so the caller goes on while the menu is showing.
void DownloadsListRowActions::popupMenu(QMenu* menu, QPoint globalPosition) {
  if (openMenu_) openMenu_->close();
  openMenu_ = menu;
  menu->popup(globalPosition);
}

// False means no menu was opened: the row holds no group, or the list has no action services.
bool DownloadsListRowActions::showGroupMenu(int row, QPoint globalPosition) {
  const std::optional<GroupedItem> group = list_.delegate().rows().groupAt(row);
  if (!group || !sources_.actions) return false;
  const downloads::DownloadsState* state = sources_.downloads ? &sources_.downloads->state() : nullptr;
  const GroupCommandTarget target = groupCommandTarget(*group, state);
  QMenu* menu = list_.gridMode() ? buildGroupGridMenu(list_.actionContext(), target, groupGridCounts(*group).failed, sources_.memberPages,
                                                groupCallbacks(), list_.look(), &list_)
                           : buildGroupedContextMenu(list_.actionContext(), target, groupCallbacks(), list_.look(), &list_);
  popupMenu(menu, globalPosition);
  return true;
}

bool DownloadsListRowActions::showGridMenu(int row, QPoint globalPosition) {
  const std::optional<DownloadLaneInputs> lane = list_.delegate().rows().laneInputsAt(row);
  if (!lane || !sources_.actions) return false;
  popupMenu(buildDownloadGridMenu(list_.actionContext(), *lane, menuCallbacks(), list_.look(), &list_), globalPosition);
  return true;
}

void DownloadsListRowActions::onGroupPart(const QModelIndex& index, DownloadGroupedCardPart part, const QRectF& rect) {
  const std::optional<GroupedItem> group = list_.delegate().rows().groupAt(index.row());
  if (!group || !sources_.actions) return;
  const downloads::DownloadsState* state = sources_.downloads ? &sources_.downloads->state() : nullptr;
  const GroupCommandTarget target = groupCommandTarget(*group, state);
  switch (part) {
    case DownloadGroupedCardPart::primary:
      // The action depends on the group and on whether any of its files is missing, which is why
      // the target is built before the switch. Without a downloads source that target comes from a
      // null state.
      runGroupedPrimaryAction(list_.actionContext(), groupedPrimaryActionFor(*group, target.anyFileMissing), target,
                              sources_.memberPages, groupCallbacks());
      break;
    case DownloadGroupedCardPart::openFolder:
      core::runDetached(revealGroupFolder(list_.actionContext(), target), QStringLiteral("[Downloads]"));
      break;
    case DownloadGroupedCardPart::more:
      // While a menu is open, a press on the more button closes it and opens nothing, so the
      // button works as a toggle.
      if (openMenu_) {
        openMenu_->close();
        return;
      }
      showGroupMenu(index.row(), list_.view().viewport()->mapToGlobal(rect.bottomLeft().toPoint()));
      break;
    case DownloadGroupedCardPart::open:
    case DownloadGroupedCardPart::row:
      // While any download is selected, a press on the card or its open part does nothing; the
      // primary, folder and more parts still work.
      if (sources_.selection && !sources_.selection->value().isEmpty()) return;
      openGroup(list_.actionContext(), target, groupCallbacks());
      break;
    case DownloadGroupedCardPart::none: break;
  }
}

// The kinds of entry are told apart in order: single download, provisional extraction, execution
// with a session, then whatever the delegate can present as a group. Each branch returns, so the
// group code at the end is reached only by entries the earlier ones did not take.
void DownloadsListRowActions::onGridPart(const QModelIndex& index, DownloadGridPart part, const QRectF& rect) {
  const int row = index.row();
  const DownloadListItem& entry = list_.model().entryAt(row);
  // Cancel is handled before the kinds are told apart, because a provisional extraction returns
  // further down without acting.
  if (part == DownloadGridPart::cancel) {
    onProvisionalCancelled(index);
    return;
  }
  if (const auto* single = std::get_if<SingleItem>(&entry)) {
    // A copy, since the task below can still be running when the model takes new entries and lets
    // go of the old records.
    const downloads::DownloadEntity download = *single->download;
    const bool selecting = sources_.selection && !sources_.selection->value().isEmpty();
    // A press on the card changes meaning with the selection. With nothing selected it goes on to
    // playback; with two downloads selected, pressing a third card toggles that one instead of
    // playing it. The selection part toggles in both cases.
    if (part == DownloadGridPart::selection || (part == DownloadGridPart::card && selecting)) {
      if (sources_.selection) toggleDownloadSelection(*sources_.selection, download.id);
      return;
    }
    if (part == DownloadGridPart::more) {
      showGridMenu(row, list_.view().viewport()->mapToGlobal(QPointF(rect.center().x(), rect.bottom()).toPoint()));
      return;
    }
    // Selecting needs no action services, so this check comes after it; playback cannot go on
    // without them.
    if (!sources_.actions) return;
    // A tap plays in the active overlay when there is one, else shows the right panel.
    QPointer<DownloadsList> self(&list_);
    // Read now rather than in the task, which may resume after the list and its sources are gone.
    const bool missing = sources_.downloads && sources_.downloads->state().isFileMissing(download.id);
    // The lambda captures nothing and takes its data as parameters. A coroutine copies its
    // parameters into its own frame, whereas captures live in the lambda object, which is gone at
    // the end of this statement while the task may still be suspended.
    core::runDetached([](QPointer<DownloadsList> list, std::shared_ptr<const DownloadActionServices> services,
                         downloads::DownloadEntity d, bool fileMissing) -> QCoro::Task<void> {
      // The queue is seeded before the overlay is asked, so this has happened whichever surface
      // ends up showing the download.
      seedPlaybackQueue(*services, d);
      // This value stands when no overlay route is set, and it leads on to the right panel.
      PlaybackSurfaceRouteOutcome outcome = PlaybackSurfaceRouteOutcome::unavailable;
      if (services->playback.routeToActiveOverlay) outcome = co_await services->playback.routeToActiveOverlay(d);
      // The list may have been destroyed during the wait, so it is checked after it. Both routed
      // and superseded end the task here: the first because the overlay took the download, the
      // second without falling back to the panel.
      if (!list || outcome == PlaybackSurfaceRouteOutcome::routed || outcome == PlaybackSurfaceRouteOutcome::superseded)
        co_return;
      if (services->shell.rightPanel)
        services->shell.rightPanel->showDetail(d, shouldAutoPlayDownloadInRightPanel(d, fileMissing));
    }(self, sources_.actions, download, missing), QStringLiteral("[Downloads]"));
    return;
  }
  if (std::holds_alternative<ExtractionProvisionalItem>(entry)) return;
  // An execution item without a session does not enter this branch and is left to the group check
  // below.
  if (const auto* execution = std::get_if<PlaylistExecutionListItem>(&entry); execution && execution->session) {
    if (part == DownloadGridPart::more) {
      if (openMenu_) {
        openMenu_->close();
        return;
      }
      showExecutionMenu(row, list_.view().viewport()->mapToGlobal(QPointF(rect.center().x(), rect.bottom()).toPoint()));
    } else if (part == DownloadGridPart::card && callbacks_.onOpenExecution) {
      // Copied before the call, since the host's handling may replace the entry that `execution`
      // points into.
      const executions::PlaylistExecutionSession session = *execution->session;
      callbacks_.onOpenExecution(session);
    }
    return;
  }
  const std::optional<GroupedItem> group = list_.delegate().rows().groupAt(row);
  if (!group || !sources_.actions) return;
  if (part == DownloadGridPart::more) {
    showGroupMenu(row, list_.view().viewport()->mapToGlobal(QPointF(rect.center().x(), rect.bottom()).toPoint()));
    return;
  }
  const downloads::DownloadsState* state = sources_.downloads ? &sources_.downloads->state() : nullptr;
  // A group without downloads has nothing to open, though its menu is still available through the
  // branch above.
  if (group->downloads.isEmpty()) return;
  openGroup(list_.actionContext(), groupCommandTarget(*group, state), groupCallbacks());
}

namespace {

using executions::PlaylistExecutionAction;
using executions::PlaylistExecutionSession;

using ExecutionRetry = std::function<QCoro::Task<void>(const PlaylistExecutionSession&)>;

// The retry after a sign-in: only while the list still shows the execution's row and the row
// still offers the sign-in.
QCoro::Task<void> dlraRetryShownExecution(QPointer<DownloadsList> list, QString executionId, ExecutionRetry retry) {
  // `retry` is an empty function when the host supplied no retry callback, and calling it would
  // throw.
  if (!list || !retry) co_return;
  // The row is looked up again because its number may have changed during the sign-in. The text
  // has to match the identity the model holds: an id of "42" is searched for as "execution_42",
  // and -1 means the row has left the list.
  const int row = list->model().rowOfIdentity(QStringLiteral("execution_") + executionId);
  if (row < 0) co_return;
  const std::optional<DownloadExecutionRowInputs> inputs =
      list->delegate().rows().executionInputsAt(row, QStyleOptionViewItem());
  if (!inputs || inputs->item->session->id != executionId || !DownloadPlaylistExecutionRow::offersSignIn(*inputs))
    co_return;
  // A copy: the list may compose new entries while the retry runs.
  const PlaylistExecutionSession session = *inputs->item->session;
  co_await retry(session);
}

}  // namespace

// The entries, the menu's object name and the prefix for its actions differ by view. For an
// execution with id "42" the grid menu is named "download_execution_grid_menu_42" and the list one
// "playlist-execution-actions-menu-42".
bool DownloadsListRowActions::showExecutionMenu(int row, QPoint globalPosition) {
  const PlaylistExecutionListItem* execution = list_.delegate().rows().executionAt(row);
  if (!execution || !callbacks_.onExecutionAction) return false;
  QList<ExecutionMenuEntry> entries;
  QString name;
  QString prefix;
  const QString id = execution->session->id;
  if (list_.gridMode()) {
    entries = executionGridMenuEntries(*execution);
    name = QStringLiteral("download_execution_grid_menu_") + id;
    prefix = QStringLiteral("download_execution_grid_action_");
  } else {
    const std::optional<DownloadExecutionRowInputs> inputs =
        list_.delegate().rows().executionInputsAt(row, QStyleOptionViewItem());
    // While its sign-in is open the item row's menu stays shut.
    if (!inputs || (DownloadPlaylistExecutionRow::isItemForm(*execution->session) && inputs->signingIn)) return false;
    const ExecutionRowFacts facts = executionRowFacts(*execution);
    // Two rules decide whether retry is offered: the item form asks a view built from the session
    // and its summary, other forms use the row facts. The summary pointer may be null, so it is
    // turned into an empty optional instead of being dereferenced.
    const bool retry =
        DownloadPlaylistExecutionRow::isItemForm(*execution->session)
            ? SourceExecutionItemView(*execution->session,
                                      execution->summary ? std::optional(*execution->summary) : std::nullopt)
                  .canRetry()
            : facts.offerRetry;
    entries = executionActionsMenuEntries(*execution->session, retry, facts.offerPlay, facts.offerOpenFolder);
    name = QStringLiteral("playlist-execution-actions-menu-") + id;
    prefix = QStringLiteral("playlist-execution-action-");
  }
  QPointer<DownloadsList> list(&list_);
  // The menu stays open while the entries may change, so it remembers the identity and not the
  // row. If it was opened on row 3 and two entries then arrive above, the choice runs on row 5; if
  // the entry has left, the lookup gives -1 and nothing runs. The guarded list pointer covers
  // `this` too, as this object is a child of the list.
  const QString identity = list_.model().identityAt(row);
  QMenu* menu = buildExecutionMenu(entries, name, prefix, list_.look(), &list_,
                                   [this, list, identity](PlaylistExecutionAction action) {
                                     if (!list) return;
                                     const int at = list->model().rowOfIdentity(identity);
                                     if (at >= 0) runExecutionAction(at, action);
                                   });
  popupMenu(menu, globalPosition);
  return true;
}

void DownloadsListRowActions::runExecutionAction(int row, PlaylistExecutionAction action) {
  const PlaylistExecutionListItem* execution = list_.delegate().rows().executionAt(row);
  if (!execution) return;
  // In the list view a retry may first need a sign-in. In that case signInAndRetry takes over and
  // the host's onExecutionAction is not called; in the grid the retry goes straight to the host.
  if (action == PlaylistExecutionAction::retryFailed && !list_.gridMode()) {
    const std::optional<DownloadExecutionRowInputs> inputs =
        list_.delegate().rows().executionInputsAt(row, QStyleOptionViewItem());
    if (inputs && DownloadPlaylistExecutionRow::retrySignsIn(*inputs)) {
      signInAndRetry(row);
      return;
    }
  }
  if (!callbacks_.onExecutionAction) return;
  // A copy: the host's handling may change the executions and so the entries.
  const PlaylistExecutionSession session = *execution->session;
  callbacks_.onExecutionAction(session, action);
}

void DownloadsListRowActions::signInAndRetry(int row) {
  const std::optional<DownloadExecutionRowInputs> inputs =
      list_.delegate().rows().executionInputsAt(row, QStyleOptionViewItem());
  // A sign-in already open for this row blocks a second one. The row must also still offer the
  // sign-in, because this is reached both from the signIn part and from a retry.
  if (!inputs || inputs->signingIn || !DownloadPlaylistExecutionRow::offersSignIn(*inputs) || !sources_.signIns) return;
  const PlaylistExecutionListItem& execution = *inputs->item;
  const SourceExecutionItemView view(*execution.session,
                                     execution.summary ? std::optional(*execution.summary) : std::nullopt);
  const QString id = execution.session->id;
  // The id and the callback are copied because the step runs after the sign-in, when `inputs` and
  // perhaps the entry itself no longer exist.
  ExecutionRetry retry = callbacks_.onRetryExecutionFailedItems;
  QPointer<DownloadsList> list(&list_);
  // This lambda is not a coroutine itself. It passes its captures by value to
  // dlraRetryShownExecution, whose frame then owns them, so the retry does not depend on how long
  // the lambda lives.
  std::function<QCoro::Task<void>()> step = [list, id, retry] { return dlraRetryShownExecution(list, id, retry); };
  core::runDetached(sources_.signIns->showSourceLoginAndRetry(QPointer<QWidget>(&list_), std::move(step),
                                                              executionLoginKey(id), view.sourceUrl()),
                    QStringLiteral("[Downloads]"));
}

// Inputs may be absent even though the execution is there, so the retry case tests them before
// reading signingIn.
void DownloadsListRowActions::onExecutionPart(const QModelIndex& index, DownloadExecutionRowPart part,
                                              const QRectF& rect) {
  const int row = index.row();
  const PlaylistExecutionListItem* execution = list_.delegate().rows().executionAt(row);
  if (!execution) return;
  const std::optional<DownloadExecutionRowInputs> inputs =
      list_.delegate().rows().executionInputsAt(row, QStyleOptionViewItem());
  switch (part) {
    case DownloadExecutionRowPart::row:
    case DownloadExecutionRowPart::open:
    case DownloadExecutionRowPart::choose:
      if (callbacks_.onOpenExecution) {
        const PlaylistExecutionSession session = *execution->session;
        callbacks_.onOpenExecution(session);
      }
      break;
    case DownloadExecutionRowPart::retry:
      // In the item form a retry is ignored while the row's sign-in is open, in line with its
      // menu, which stays shut for that time.
      if (inputs && inputs->signingIn && DownloadPlaylistExecutionRow::isItemForm(*execution->session)) return;
      // Going through runExecutionAction gives the button the same detour over the sign-in as the
      // menu's retry entry.
      runExecutionAction(row, PlaylistExecutionAction::retryFailed);
      break;
    case DownloadExecutionRowPart::signIn: signInAndRetry(row); break;
    case DownloadExecutionRowPart::more:
      if (openMenu_) {
        openMenu_->close();
        return;
      }
      showExecutionMenu(row, list_.view().viewport()->mapToGlobal(rect.bottomLeft().toPoint()));
      break;
    case DownloadExecutionRowPart::none: break;
  }
}

void DownloadsListRowActions::onGridDoubleClick(const QModelIndex& index) {
  const auto* single = std::get_if<SingleItem>(&list_.model().entryAt(index.row()));
  if (!single || !sources_.actions) return;
  // Without a downloads source the file counts as present, and without a selection source nothing
  // counts as selected.
  const bool missing = sources_.downloads && sources_.downloads->state().isFileMissing(single->download->id);
  const bool selecting = sources_.selection && !sources_.selection->value().isEmpty();
  if (!DownloadGridCard::doubleTapOpens(*single->download, missing, selecting)) return;
  core::runDetached(openPlayerForDownload(list_.actionContext(), *single->download), QStringLiteral("[Downloads]"));
}

// Serves two kinds of entry. A provisional extraction is cancelled through the extraction source,
// and a playlist session is ended by its playlist id; other entries are left alone.
void DownloadsListRowActions::onProvisionalCancelled(const QModelIndex& index) {
  const DownloadListItem& entry = list_.model().entryAt(index.row());
  if (const auto* provisional = std::get_if<ExtractionProvisionalItem>(&entry)) {
    // Once the extraction has reached the handoff phase, a cancel has no effect here.
    if (provisional->phase != ExtractionProvisionalPhase::handoff && sources_.extraction) sources_.extraction->cancelExtraction();
    return;
  }
  if (const auto* session = std::get_if<PlaylistSessionItem>(&entry); session && session->session && sources_.downloads)
    sources_.downloads->ordering().endPlaylistSession(session->session->playlistId);
}

// Null when no menu is tracked, since qobject_cast passes a null pointer through.
QMenu* DownloadsListRowActions::openMenu() const { return qobject_cast<QMenu*>(openMenu_.data()); }

DownloadRowMenuCallbacks DownloadsListRowActions::menuCallbacks() const {
  DownloadRowMenuCallbacks out;
  // A move callback is passed on only when the list's options allow that direction; otherwise it
  // is empty even if the host has set one.
  out.onMovePlaylistItemUp = list_.options().canMoveUp ? callbacks_.onMovePlaylistItemUp : nullptr;
  out.onMovePlaylistItemDown = list_.options().canMoveDown ? callbacks_.onMovePlaylistItemDown : nullptr;
  out.onRemoveFromPlaylist = callbacks_.onRemoveFromPlaylist;
  out.onDeleteAccepted = callbacks_.onDeleteAccepted;
  return out;
}

void DownloadsListRowActions::onLaneButton(const QModelIndex& index, DownloadLaneButton button, const QRectF& rect) {
  if (!sources_.actions) return;
  // The more button is handled before the lane inputs are fetched, because showContextMenu fetches
  // them itself. The other buttons do nothing on a row that has none.
  if (button == DownloadLaneButton::more) {
    if (openMenu_) {
      openMenu_->close();
      return;
    }
    showContextMenu(index.row(), list_.view().viewport()->mapToGlobal(rect.bottomLeft().toPoint()));
    return;
  }
  const std::optional<DownloadLaneInputs> lane = list_.delegate().rows().laneInputsAt(index.row());
  if (lane) handleDownloadLaneButton(list_.actionContext(), button, *lane, menuCallbacks());
}

// Handles parts of single downloads only; an entry of another kind returns at once.
void DownloadsListRowActions::onPart(const QModelIndex& index, DownloadItemCardPart part) {
  const auto* single = std::get_if<SingleItem>(&list_.model().entryAt(index.row()));
  if (!single || !sources_.actions) return;
  // The record is copied so that it stays valid if acting on a part leads to new entries in the
  // model.
  const downloads::DownloadEntity download = *single->download;
  switch (part) {
    case DownloadItemCardPart::selectionTarget:
      if (sources_.selection) toggleDownloadSelection(*sources_.selection, download.id);
      break;
    case DownloadItemCardPart::thumbnail:
      core::runDetached(openPlayerForDownload(list_.actionContext(), download), QStringLiteral("[Downloads]"));
      break;
    case DownloadItemCardPart::stallRestart:
      core::runDetached(restartStalledDownloadWithFeedback(list_.actionContext(), download.id), QStringLiteral("[Downloads]"));
      break;
    case DownloadItemCardPart::stallKeepWaiting:
      if (sources_.downloads) sources_.downloads->stallWatchdog().keepWaiting(download.id);
      break;
    default: break;
  }
}

// Without a position the menu opens at the bottom left of the row's more button. False means
// nothing was opened, which is also the answer in selection mode and for a row out of range: with
// five rows, 0 to 4 are accepted.
bool DownloadsListRowActions::showContextMenu(int row, std::optional<QPoint> globalPosition) {
  if (!sources_.actions || row < 0 || row >= list_.model().rowCount() || list_.delegate().inputs().selectionMode)
    return false;
  const std::optional<DownloadLaneInputs> lane = list_.delegate().rows().laneInputsAt(row);
  if (!lane) return false;
  const QRect rect = list_.view().visualRect(list_.model().index(row));
  // The layout is worked out for the rectangle the row has in the view now, which puts the more
  // button in viewport coordinates.
  const std::optional<DownloadLaneLayout> laid = list_.delegate().rows().laneLayoutAt(row, rect);
  if (!laid) return false;
  // Closed only after the checks above have passed, so a refused request leaves the menu that is
  // open in place.
  if (openMenu_) openMenu_->close();
  // The share menu points at the row it was chosen for.
  const QRectF rowInWindow(list_.view().viewport()->mapTo(list_.window(), rect.topLeft()), QSizeF(rect.size()));
  QMenu* menu = buildDownloadContextMenu(list_.actionContext(), *lane, menuCallbacks(), list_.look(), &list_, rowInWindow);
  openMenu_ = menu;
  const QPoint at = globalPosition ? *globalPosition : list_.view().viewport()->mapToGlobal(laid->more.bottomLeft().toPoint());
  menu->popup(at);
  return true;
}

void DownloadsListRowActions::onContextMenuRequested(std::optional<QPoint> position, QPoint globalPosition) {
  if (position) {
    // `position` is read in viewport coordinates, as indexAt expects, while `globalPosition` only
    // places the menu. A request over empty space opens nothing.
    const QModelIndex index = list_.view().indexAt(*position);
    if (!index.isValid()) return;
    // Groups and executions are tested before the grid mode because their functions choose between
    // grid and list menus themselves. The two that remain need lane inputs and serve one view
    // each.
    if (list_.delegate().rows().groupAt(index.row())) {
      showGroupMenu(index.row(), globalPosition);
    } else if (list_.delegate().rows().executionAt(index.row())) {
      showExecutionMenu(index.row(), globalPosition);
    } else if (list_.gridMode()) {
      showGridMenu(index.row(), globalPosition);
    } else {
      showContextMenu(index.row(), globalPosition);
    }
    return;
  }
  // The menu key opens the focused row's menu below its more button.
  const std::optional<int> row = list_.focus().focusedRow();
  if (!row) return;
  const QRect rect = list_.view().visualRect(list_.model().index(*row));
  if (list_.delegate().rows().groupAt(*row)) {
    const std::optional<DownloadGroupedCardLayout> laid = list_.delegate().rows().groupLayoutAt(*row, rect);
    // When the layout is not available the menu opens at the middle of the row instead. The
    // execution branch does the same, also when its layout has no more button.
    showGroupMenu(*row, list_.view().viewport()->mapToGlobal(laid ? laid->more.bottomLeft().toPoint() : rect.center()));
  } else if (list_.delegate().rows().executionAt(*row)) {
    const std::optional<DownloadExecutionRowLayout> laid = list_.delegate().rows().executionLayoutAt(*row, rect);
    const QPoint at = laid && laid->more ? laid->more->bottomLeft().toPoint() : rect.center();
    showExecutionMenu(*row, list_.view().viewport()->mapToGlobal(at));
  } else if (list_.gridMode()) {
    showGridMenu(*row, list_.view().viewport()->mapToGlobal(rect.center()));
  } else {
    // No position is passed, so showContextMenu finds the place below the more button from its own
    // layout.
    showContextMenu(*row);
  }
}

}  // namespace app::download_views
