#pragma once

// What each row of the downloads list shows of the live state beside its record: waiting for a
// slot, a missing file, selection, live progress and the actions its lane offers. They are read
// at paint time; a change of the downloads state repaints only the rows whose state changed.

#include "features/download_views/list/downloads_list.h"

#include <QtCore/QSet>

#include <optional>

namespace app::download_views {

class DownloadsListRowStates final {
 public:
  // `sources` belong to the list and outlive this.
  DownloadsListRowStates(const DownloadsList::Sources& sources, DownloadsListModel& model, DownloadsListView& view);
  Q_DISABLE_COPY_MOVE(DownloadsListRowStates)

  DownloadRowInputs rowInputs(const downloads::DownloadEntity& download) const;
  std::optional<DownloadLaneInputs> laneInputs(const downloads::DownloadEntity& download) const;
  // Repaints the rows whose waiting or missing-file state differs from the last repaint's.
  void repaintChanged(const downloads::DownloadsState& state);

 private:
  const DownloadsList::Sources& sources_;
  DownloadsListModel& model_;
  DownloadsListView& view_;
  // The row states of the last repaint; none before the first.
  std::optional<QSet<qint64>> paintedWaiting_;
  QSet<qint64> paintedMissing_;
};

}  // namespace app::download_views
