#pragma once

// A link the floating capture window hands to the main window, or starts itself: the shell queues
// it and the home screen takes it.

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <utility>

namespace app::settings {
struct FormatPresetExtended;
}

namespace app::work {

// The preset in force when the capture request was taken, so that a later change of the active
// preset does not change a request already queued.
struct CapturePresetSnapshot {
  std::shared_ptr<const settings::FormatPresetExtended> preset;
  bool manualMode = false;
  bool operator==(const CapturePresetSnapshot&) const = default;
};

struct CaptureDownloadRequest {
  QString operationId;
  // The link of the captured source.
  QString sourceUrl;
  // Start without the main window when the coordinator can.
  bool directDownload = false;
  std::optional<CapturePresetSnapshot> presetSnapshot;

  CaptureDownloadRequest withPresetSnapshot(CapturePresetSnapshot snapshot) const {
    CaptureDownloadRequest copy = *this;
    copy.presetSnapshot = std::move(snapshot);
    return copy;
  }
  bool operator==(const CaptureDownloadRequest&) const = default;
};

}  // namespace app::work
