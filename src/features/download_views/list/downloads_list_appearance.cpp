#include "features/download_views/list/downloads_list_appearance.h"

#include "features/download_views/list/download_list_style.h"
#include "features/download_views/list/downloads_list.h"

#include <QtCore/QEvent>

#include <algorithm>

namespace app::download_views {

namespace {

constexpr int kDownloadsGridGap = 12;
constexpr int kDownloadsGridPadding = 8;

}  // namespace

DownloadsListAppearance::DownloadsListAppearance(QWidget& list, DownloadsListView& view,
                                                 DownloadsListDelegate& delegate)
    : QObject(&list), list_(list), view_(view), delegate_(delegate) {
  list_.installEventFilter(this);
  view_.viewport()->installEventFilter(this);
}

void DownloadsListAppearance::setLook(const DownloadListTheme& look) {
  followsApplicationLook_ = false;
  look_ = look;
  apply(viewMode_);
}

bool DownloadsListAppearance::followApplicationLook() {
  if (!followsApplicationLook_) return false;
  // A theme switch repaints with the new palette; the rows paint from the look.
  const DownloadListTheme next = DownloadListTheme::current(look_.brand);
  if (next == look_) return false;
  look_ = next;
  apply(viewMode_);
  return true;
}

void DownloadsListAppearance::apply(const QString& viewMode) {
  viewMode_ = viewMode;
  const bool grid = downloadsListShowsGrid(viewMode_);
  DownloadItemCardStyle style;
  style.look = look_;
  style.compact = downloadsListUsesCompactRows(look_.brand, viewMode_);
  style.direction = list_.layoutDirection();
  delegate_.inputs().style = style;
  QPalette colours = view_.palette();
  colours.setColor(QPalette::Base, QColor::fromRgba(look_.roles().background));
  view_.setPalette(colours);
  // The application's style sheet fills every item view with its own theme's surface, over the
  // palette: around and under the rows the list would keep the application's colours, not the
  // look's. The same surface of the look's brand and brightness takes its place.
  const QColor surface = QColor::fromRgba(look_.roles().surface1);
  view_.setStyleSheet(QStringLiteral("QListView { background: rgba(%1, %2, %3, %4); }")
                          .arg(surface.red())
                          .arg(surface.green())
                          .arg(surface.blue())
                          .arg(surface.alpha()));
  if (grid) {
    view_.setObjectName(QStringLiteral("downloads_grid_view"));
    view_.setViewMode(QListView::IconMode);
    view_.setFlow(QListView::LeftToRight);
    view_.setWrapping(true);
    view_.setMovement(QListView::Static);
    view_.setResizeMode(QListView::Adjust);
    view_.setUniformItemSizes(true);
    view_.setLayoutMode(QListView::SinglePass);
  } else {
    view_.setObjectName(QStringLiteral("list_view_scrollable"));
    view_.setViewMode(QListView::ListMode);
    view_.setFlow(QListView::TopToBottom);
    view_.setWrapping(false);
    view_.setResizeMode(QListView::Adjust);
    view_.setUniformItemSizes(false);
    view_.setGridSize({});
    view_.setSpacing(0);
    delegate_.inputs().gridCell = QSize();
    gridColumns_ = 0;
    // Rows are measured in batches so a long list shows its first page at once.
    view_.setLayoutMode(QListView::Batched);
    view_.setBatchSize(100);
  }
  updateGrid();
  view_.doItemsLayout();
  view_.viewport()->update();
}

void DownloadsListAppearance::updateGrid() {
  if (!downloadsListShowsGrid(viewMode_)) return;
  const int width = std::max(1, view_.viewport()->width());
  const int columns = downloadsGridColumnCount(width);
  const int inner = width - 2 * kDownloadsGridPadding;
  const int cellWidth = std::max(1, (inner - kDownloadsGridGap * (columns - 1)) / columns);
  const int cellHeight = DownloadListStyle::gridMainAxisExtent(columns, 1.0, width);
  gridColumns_ = columns;
  delegate_.inputs().gridCell = QSize(cellWidth, cellHeight);
  view_.setGridSize({cellWidth + kDownloadsGridGap, cellHeight + kDownloadsGridGap});
}

bool DownloadsListAppearance::eventFilter(QObject* watched, QEvent* event) {
  // The viewport gets its width after the list's own resize (the layout runs later, and the
  // scroll bar takes its share): the grid's cells follow the viewport.
  if ((watched == &list_ || watched == view_.viewport()) && event->type() == QEvent::Resize &&
      downloadsListShowsGrid(viewMode_)) {
    const QSize before = delegate_.inputs().gridCell;
    updateGrid();
    if (delegate_.inputs().gridCell != before) view_.doItemsLayout();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace app::download_views
