#pragma once

// The keyboard side of the downloads list: the focused entry (shared through the focus providers,
// and drawn as a ring on its row) and the keyboard map. Down/j and Up/k move the focus, Escape
// clears the selection or else the focus, Return opens an execution or a playlist, or shows the
// entry in the right panel, and Space selects a single download.

#include "features/download_views/list/downloads_list.h"

#include <QtCore/QObject>

#include <optional>

namespace app::download_views {

class DownloadsListFocus final : public QObject {
  Q_OBJECT

 public:
  DownloadsListFocus(DownloadsList& list, const DownloadsList::Sources& sources, const DownloadsListCallbacks& callbacks);
  Q_DISABLE_COPY_MOVE(DownloadsListFocus)

  // The row of the focused entry; none when nothing is focused or it is not in the list.
  std::optional<int> focusedRow() const;
  // Focuses the entry at `row` and brings it into view.
  void focusListItem(int row);
  // The keyboard map of the list; true when the key was handled.
  bool handleKey(int key);
  // The focused entry changed elsewhere: the ring follows.
  void onFocusChanged();
  // After a composition: the focus keeps its entry, or lets go of one that left (after the frame).
  void reconcile();

 private:
  void setDrawnFocus(int row);

  DownloadsList& list_;
  const DownloadsList::Sources& sources_;
  const DownloadsListCallbacks& callbacks_;
};

}  // namespace app::download_views
