#pragma once

// The media panel's download actions over the browser's download road: a row becomes the road's
// target, and "download all" hands the rows over one after another, each once the analysis slot
// is free again.

#include "features/browser/ui/capture/media_sniff_panel.h"

#include <memory>
#include <optional>

namespace app::downloads {
class ExtractionNotifier;
}

namespace app::browser {

class BrowserDownloadFlow;
struct BrowserDownloadTarget;

// The row's target: its content page (or, for an HLS manifest, its article page), else its media
// address; none for a row that cannot be downloaded.
std::optional<BrowserDownloadTarget> mediaPanelRowTarget(const UnifiedMediaItem& row);

// `base` with its two download actions going to `flow`; both do nothing once `flow` or `panel`
// is gone.
MediaSniffPanelActions withDownloadRoad(MediaSniffPanelActions base, BrowserDownloadFlow* flow,
                                        std::shared_ptr<downloads::ExtractionNotifier> extraction,
                                        MediaSniffPanel* panel);

}  // namespace app::browser
