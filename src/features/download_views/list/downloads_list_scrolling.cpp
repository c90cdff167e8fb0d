#include "features/download_views/list/downloads_list_scrolling.h"

#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/downloads_list_pages.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cmath>

namespace app::download_views {

DownloadsListScrolling::DownloadsListScrolling(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {}

void DownloadsListScrolling::handleScroll() {
  QScrollBar* bar = parts_.view.verticalScrollBar();
  if (!bar) return;
  const bool atTop = bar->value() <= 8;
  if (lastAtTop_ != atTop) {
    lastAtTop_ = atTop;
    if (parts_.callbacks.onAtTopChanged) parts_.callbacks.onAtTopChanged(atTop);
  }
  if (!parts_.callbacks.onLoadMore) return;
  const int remaining = std::max(0, bar->maximum() - bar->value());
  if (remaining > 720) return;
  const qsizetype count = parts_.loadedCount();
  if (count == lastLoadMoreCount_) return;
  lastLoadMoreCount_ = count;
  parts_.callbacks.onLoadMore();
}

QCoro::Task<void> DownloadsListScrolling::refreshResultsPreservingAnchor() {
  if (!parts_.callbacks.onApplyPendingResults && !parts_.pages.applyPendingResults()) co_return;
  // The anchor: the first row at or just below the viewport's top edge.
  QPointer<DownloadsListScrolling> self(this);
  DownloadsListView& view = parts_.view;
  DownloadsListModel& model = parts_.model;
  std::optional<std::pair<QString, int>> anchor;
  const QModelIndex top = view.indexAt(QPoint(1, 0));
  if (top.isValid()) {
    const QRect rect = view.visualRect(top);
    QModelIndex chosen = top;
    if (rect.top() < -1) {
      const QModelIndex next = model.index(top.row() + 1);
      if (next.isValid() && view.visualRect(next).top() < view.viewport()->height()) chosen = next;
    }
    anchor = std::pair{model.identityAt(chosen.row()), view.visualRect(chosen).top()};
  }
  if (parts_.callbacks.onApplyPendingResults) {
    co_await parts_.callbacks.onApplyPendingResults();
  } else {
    parts_.pages.applyPendingResults()();
  }
  if (!self || !anchor) co_return;
  const int row = model.rowOfIdentity(anchor->first);
  if (row < 0 || parts_.showsGrid()) co_return;
  // Where the anchor's row lies now: below the rows above it, each as tall as the delegate makes
  // it. The view's own geometry is that of the old rows until it has laid the new ones out.
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, view.viewport()->width(), 0);
  option.widget = &view;
  int contentTop = 0;
  for (int above = 0; above < row; ++above)
    contentTop += parts_.delegate.sizeHint(option, model.index(above)).height();
  const int target = std::max(0, contentTop - anchor->second);
  QScrollBar* bar = view.verticalScrollBar();
  // The view lays the rows out in batches: wait until it has placed the anchor's row.
  const QModelIndex index = model.index(row);
  for (int turn = 0; turn < 500; ++turn) {
    const QRect placed = view.visualRect(index);
    if (placed.isValid() && std::abs(placed.top() + bar->value() - contentTop) <= 1 && bar->maximum() >= target) break;
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (!self) co_return;
  }
  if (std::abs(bar->value() - target) < 1) co_return;
  bar->setValue(std::clamp(target, bar->minimum(), bar->maximum()));
}

}  // namespace app::download_views
