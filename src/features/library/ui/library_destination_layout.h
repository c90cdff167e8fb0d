#pragma once

// Where the destination popover goes and how tall it is, from the window's size alone, so that
// the placement is checked without a window.

#include <QtCore/QRect>
#include <QtCore/QSize>

#include <optional>

namespace app::library {

enum class LibraryDestinationListPhase { loading, failed, loaded };

// The tree's height: 104 while loading, 168 after a failure, else 36 per row plus 4 within 40..344.
// `rows` counts the root row and the visible collection rows.
int libraryDestinationListHeight(LibraryDestinationListPhase phase, int rows);

struct LibraryDestinationInsets {
  int top = 0;
  int bottom = 0;
};

// The popover's rectangle in window coordinates: 440 wide at most, right-aligned to the anchor and
// below it when it fits there, else above it; centred without an anchor. A window too small for
// the bounds keeps the popover inside itself.
QRect libraryDestinationPopoverGeometry(QSize window, LibraryDestinationInsets insets, std::optional<QRect> anchor,
                                        int listHeight, bool computerFolderShown);

}  // namespace app::library
