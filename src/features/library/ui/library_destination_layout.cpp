#include "features/library/ui/library_destination_layout.h"

#include <algorithm>

namespace app::library {

namespace {

// Within lo..hi; when the bounds cross (a window too small), the lower one wins but never below 0.
int within(int value, int lo, int hi) {
  if (hi < lo) return std::max(0, std::min(lo, hi));
  return std::clamp(value, lo, hi);
}

}  // namespace

int libraryDestinationListHeight(LibraryDestinationListPhase phase, int rows) {
  switch (phase) {
    case LibraryDestinationListPhase::loading: return 104;
    case LibraryDestinationListPhase::failed: return 168;
    case LibraryDestinationListPhase::loaded: break;
  }
  return std::clamp(36 * rows + 4, 40, 344);
}

QRect libraryDestinationPopoverGeometry(QSize window, LibraryDestinationInsets insets, std::optional<QRect> anchor,
                                        int listHeight, bool computerFolderShown) {
  const int w = window.width();
  const int h = window.height();
  const int width = std::min(std::max(w - 24, 0), 440);
  const int greatest = std::min(std::max(h - insets.top - insets.bottom - 24, 0), 600);
  // The least height gives way to the window: the popover never leaves it.
  const int height = std::min(std::max(listHeight + (computerFolderShown ? 207 : 159), 239), greatest);

  int left = anchor ? anchor->x() + anchor->width() - width : (w - width) / 2;
  left = within(left, 12, w - width - 12);

  int top = 0;
  if (!anchor) {
    top = (h - height) / 2;
  } else {
    const int anchorBottom = anchor->y() + anchor->height();
    const int below = h - insets.bottom - anchorBottom - 8 - 12;
    if (below >= height) {
      top = anchorBottom + 8;
    } else {
      top = within(anchor->y() - height - 8, insets.top + 12, h - insets.bottom - height - 12);
    }
  }
  return {left, top, width, height};
}

}  // namespace app::library
