#pragma once

// What a press on a row of the downloads list does: the action lane's buttons, the parts of a
// card, grouped card and grid card, a double click on a grid card, the cancel of a provisional
// entry, and the context menus (of a row, a group, a grid card) opened by the more buttons, a
// secondary click or the menu key. At most one menu is open; its more button closes it again.

#include "features/download_views/list/downloads_list.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <optional>

class QMenu;

namespace app::download_views {

class DownloadsListRowActions final : public QObject {
  Q_OBJECT

 public:
  DownloadsListRowActions(DownloadsList& list, const DownloadsList::Sources& sources,
                          const DownloadsListCallbacks& callbacks);
  Q_DISABLE_COPY_MOVE(DownloadsListRowActions)

  // Opens the row's context menu at a global point (none: below the row's more button); false
  // when the row has no menu (no lane, selection mode).
  bool showContextMenu(int row, std::optional<QPoint> globalPosition = std::nullopt);
  // The context menu open now, if any.
  QMenu* openMenu() const;

  void onLaneButton(const QModelIndex& index, DownloadLaneButton button, const QRectF& rect);
  void onPart(const QModelIndex& index, DownloadItemCardPart part);
  void onGroupPart(const QModelIndex& index, DownloadGroupedCardPart part, const QRectF& rect);
  void onGridPart(const QModelIndex& index, DownloadGridPart part, const QRectF& rect);
  void onExecutionPart(const QModelIndex& index, DownloadExecutionRowPart part, const QRectF& rect);
  // The sign-in of an execution's item row, then the retry of its failed items while the row
  // still shows that execution and still offers the sign-in. Nothing while one for it is open.
  void signInAndRetry(int row);
  void onGridDoubleClick(const QModelIndex& index);
  void onProvisionalCancelled(const QModelIndex& index);
  void onContextMenuRequested(std::optional<QPoint> position, QPoint globalPosition);

 private:
  bool showGroupMenu(int row, QPoint globalPosition);
  bool showGridMenu(int row, QPoint globalPosition);
  // The execution's menu: the shared one for a list row, the grid's own for a card.
  bool showExecutionMenu(int row, QPoint globalPosition);
  void runExecutionAction(int row, executions::PlaylistExecutionAction action);
  void popupMenu(QMenu* menu, QPoint globalPosition);
  GroupOpenCallbacks groupCallbacks() const;
  DownloadRowMenuCallbacks menuCallbacks() const;

  DownloadsList& list_;
  const DownloadsList::Sources& sources_;
  const DownloadsListCallbacks& callbacks_;
  QPointer<QWidget> openMenu_;
};

}  // namespace app::download_views
