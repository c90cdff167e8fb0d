#pragma once

// The downloads history screen over the container's downloads, filters and list operations; the
// shell shows it for destinations without a screen of their own.

class QWidget;

namespace app::core {
class AppContainer;
}

namespace app::downloads {

QWidget* createDownloadsHistoryScreen(core::AppContainer& container, QWidget* parent);

}  // namespace app::downloads
