#include "features/download_views/list/downloads_list_row_states.h"

#include "features/download_views/public/list/download_list_helpers.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"

namespace app::download_views {

DownloadsListRowStates::DownloadsListRowStates(const DownloadsList::Sources& sources, DownloadsListModel& model,
                                               DownloadsListView& view)
    : sources_(sources), model_(model), view_(view) {}

DownloadRowInputs DownloadsListRowStates::rowInputs(const downloads::DownloadEntity& download) const {
  DownloadRowInputs inputs;
  if (sources_.downloads) {
    const downloads::DownloadsState& state = sources_.downloads->state();
    inputs.waitingForSlot = state.waitingForSlotIds.contains(download.id);
    inputs.fileMissing = state.isFileMissing(download.id);
  }
  if (sources_.selection) inputs.selected = sources_.selection->value().contains(download.id);
  if (sources_.progress) {
    // A snapshot of another download is ignored.
    const std::optional<downloads::DownloadProgressSnapshot> snapshot = sources_.progress->snapshotFor(download.id);
    if (snapshot && snapshot->id == download.id) applyProgressSnapshot(inputs, *snapshot);
  }
  return inputs;
}

std::optional<DownloadLaneInputs> DownloadsListRowStates::laneInputs(const downloads::DownloadEntity& download) const {
  if (!sources_.actions) return std::nullopt;
  DownloadLaneInputs inputs;
  inputs.download = download;
  if (sources_.downloads) {
    const downloads::DownloadsState& state = sources_.downloads->state();
    // Waiting for a slot counts only where it changes what is drawn.
    inputs.waitsForSlot =
        displayedStatus(download.status, state.waitingForSlotIds.contains(download.id)) != download.status;
    inputs.fileMissing = state.isFileMissing(download.id);
  }
  inputs.offersStopAndSave = offersStopAndSave(download, std::nullopt);
  inputs.signInAvailable = bool(sources_.actions->handOffs.loginAndRetry);
  inputs.browserAvailable = bool(sources_.actions->handOffs.openInBrowser);
  inputs.studioAvailable = bool(sources_.actions->handOffs.launchStudio);
  return inputs;
}

void DownloadsListRowStates::repaintChanged(const downloads::DownloadsState& state) {
  if (!paintedWaiting_) {
    view_.viewport()->update();
  } else {
    // Only rows whose waiting or missing-file state changed look different; repainting the
    // whole list on every change of the downloads state costs a few milliseconds a frame. They
    // go through the view's change of rows, which lays the list out again when one's height
    // changed with its state.
    const QSet<qint64> waiting = (state.waitingForSlotIds - *paintedWaiting_) + (*paintedWaiting_ - state.waitingForSlotIds);
    const QSet<qint64> missing = (state.fileMissingIds - paintedMissing_) + (paintedMissing_ - state.fileMissingIds);
    const QSet<qint64> changed = waiting + missing;
    if (!changed.isEmpty()) model_.downloadsChanged(changed, {});
  }
  paintedWaiting_ = state.waitingForSlotIds;
  paintedMissing_ = state.fileMissingIds;
}

}  // namespace app::download_views
