#pragma once

// Where a downloads list's view stands: it tells the host when the view reaches or leaves the top
// and when it nears the end of what is loaded, and applies waiting results keeping the row at the
// top of the viewport in place.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>

#include <functional>
#include <optional>

namespace app::download_views {

class DownloadsListDelegate;
class DownloadsListModel;
class DownloadsListPages;
class DownloadsListView;
struct DownloadsListCallbacks;

class DownloadsListScrolling final : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    DownloadsListView& view;
    DownloadsListModel& model;
    DownloadsListDelegate& delegate;
    DownloadsListPages& pages;
    const DownloadsListCallbacks& callbacks;
    // The entries the host has given so far, and whether the grid is drawn.
    std::function<qsizetype()> loadedCount;
    std::function<bool()> showsGrid;
  };

  DownloadsListScrolling(Parts parts, QObject* parent);
  Q_DISABLE_COPY_MOVE(DownloadsListScrolling)

  // Tells the host where the view stands; asks once per loaded count for more near the end.
  void handleScroll();
  // The next scroll near the end asks for more again.
  void forgetLoadMoreCount() { lastLoadMoreCount_ = -1; }
  // The next scroll tells the host whether the view is at the top.
  void forgetAtTop() { lastAtTop_.reset(); }
  QCoro::Task<void> refreshResultsPreservingAnchor();

 private:
  Parts parts_;
  std::optional<bool> lastAtTop_;
  qsizetype lastLoadMoreCount_ = -1;
};

}  // namespace app::download_views
