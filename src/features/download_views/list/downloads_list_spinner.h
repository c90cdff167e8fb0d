#pragma once

// The spinners of provisional entries (a link being analysed, a playlist still being read): they
// turn while one shows in the first rows, and only those rows repaint. They step every 50 ms on
// the animation clock's frames, so a step joins a frame the header's animations paint anyway
// instead of asking for one of its own.

#include <QtCore/QObject>

class QVariantAnimation;

namespace app::download_views {

class DownloadsListDelegate;
class DownloadsListModel;
class DownloadsListView;

class DownloadsListSpinner final : public QObject {
  Q_OBJECT

 public:
  DownloadsListSpinner(DownloadsListModel* model, DownloadsListView* view, DownloadsListDelegate* delegate,
                       QObject* parent);
  Q_DISABLE_COPY_MOVE(DownloadsListSpinner)

  // After a composition: turns while a provisional entry shows, stops otherwise.
  void update();

 private:
  DownloadsListModel* model_;
  DownloadsListView* view_;
  DownloadsListDelegate* delegate_;
  QVariantAnimation* animation_ = nullptr;
  qint64 step_ = -1;
};

}  // namespace app::download_views
