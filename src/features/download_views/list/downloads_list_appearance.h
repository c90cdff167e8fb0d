#pragma once

// How a downloads list draws: its look (brand and brightness), the card style and view mode it
// gives its view and delegate, and the grid's cells, which follow the viewport's width.

#include "features/download_views/list/download_display.h"

#include <QtCore/QObject>
#include <QtCore/QString>

class QWidget;

namespace app::download_views {

class DownloadsListDelegate;
class DownloadsListView;

class DownloadsListAppearance final : public QObject {
  Q_OBJECT

 public:
  // Watches the resizes of `list` and of the view's viewport.
  DownloadsListAppearance(QWidget& list, DownloadsListView& view, DownloadsListDelegate& delegate);
  Q_DISABLE_COPY_MOVE(DownloadsListAppearance)

  const DownloadListTheme& look() const { return look_; }
  // A given look stays; until one is given the list follows the application's appearance.
  void setLook(const DownloadListTheme& look);
  // After a palette change: true when the followed look changed and was applied.
  bool followApplicationLook();
  // Draws the grid of cards for "grid", else the list of rows.
  void apply(const QString& viewMode);
  // Grid columns at the view's width, 0 when the list is drawn.
  int gridColumns() const { return gridColumns_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateGrid();

  QWidget& list_;
  DownloadsListView& view_;
  DownloadsListDelegate& delegate_;
  DownloadListTheme look_ = DownloadListTheme::current();
  bool followsApplicationLook_ = true;
  QString viewMode_ = QStringLiteral("list");
  int gridColumns_ = 0;
};

}  // namespace app::download_views
