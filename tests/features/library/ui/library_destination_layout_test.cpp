// Where the destination popover goes in windows of every size, and the texts of failed folder
// operations.

#include "features/library/ui/library_destination_layout.h"
#include "features/library/public/ui/library_destination_popover.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "widgets/l10n/language_setup.h"

#include <gtest/gtest.h>

namespace app::library {
namespace {

using Phase = LibraryDestinationListPhase;

// Between 3 and 9 loaded rows the height grows by 36 a row, (328 - 112) / 6, so a tenth row would
// ask for 364 and meets the bound of 344. Loading and failed lists have heights of their own: with
// 5 rows given they answer 104 and 168, where 5 loaded rows at that step would make 184.
TEST(LibraryDestinationLayoutTest, ListHeights) {
  EXPECT_EQ(libraryDestinationListHeight(Phase::loading, 5), 104);
  EXPECT_EQ(libraryDestinationListHeight(Phase::failed, 5), 168);
  // The root row alone is clamped up to 40; many rows stop at 344.
  EXPECT_EQ(libraryDestinationListHeight(Phase::loaded, 1), 40);
  EXPECT_EQ(libraryDestinationListHeight(Phase::loaded, 3), 112);
  EXPECT_EQ(libraryDestinationListHeight(Phase::loaded, 9), 328);
  EXPECT_EQ(libraryDestinationListHeight(Phase::loaded, 10), 344);
  EXPECT_EQ(libraryDestinationListHeight(Phase::loaded, 2000), 344);
}

// The total height is the list's height plus 207, or plus 159 without the computer folder, whose
// part thus takes 48. With an anchor the right edges are aligned, 800 + 200 - 440 = 560, and the
// top is 60 + 40 + 8 = 108; above the anchor it is 900 - 8 - 319 = 573. Without an anchor both
// axes are centred and a half pixel is dropped: (1000 - 319) / 2 gives 340.
TEST(LibraryDestinationLayoutTest, Placement) {
  struct Case {
    const char* name;
    QSize window;
    // The first inset counts from the top, the second from the bottom: {30, 20} in a window 500
    // high puts the top at 30 + 12 = 42 and leaves 500 - 50 - 24 = 426.
    LibraryDestinationInsets insets;
    std::optional<QRect> anchor;
    // A height in pixels, as libraryDestinationListHeight returns it, not a number of rows.
    int list;
    bool computer;
    QRect expected;
  };
  const Case cases[] = {
      // 112 + 207 = 319 high, right edge on the anchor's, 8 below it.
      {"below the anchor", {1600, 1000}, {}, QRect(800, 60, 200, 40), 112, true, QRect(560, 108, 440, 319)},
      {"without the computer folder", {1600, 1000}, {}, QRect(800, 60, 200, 40), 112, false, QRect(560, 108, 440, 271)},
      // The least height: 40 + 159 = 199 becomes 239.
      {"the least height", {1600, 1000}, {}, QRect(800, 60, 200, 40), 40, false, QRect(560, 108, 440, 239)},
      {"centred", {1600, 1000}, {}, std::nullopt, 112, true, QRect(580, 340, 440, 319)},
      // No room below: above the anchor.
      {"above an anchor near the bottom", {1600, 1000}, {}, QRect(800, 900, 200, 40), 112, true, QRect(560, 573, 440, 319)},
      // Above would leave the window's top: kept 12 below it.
      {"above, kept inside", {1600, 500}, {}, QRect(800, 300, 200, 40), 344, true, QRect(560, 12, 440, 476)},
      {"insets move the bounds", {1600, 500}, {30, 20}, QRect(800, 300, 200, 40), 344, true, QRect(560, 42, 440, 426)},
      {"an anchor at the left edge", {1600, 1000}, {}, QRect(0, 60, 100, 40), 112, true, QRect(12, 108, 440, 319)},
      {"an anchor past the right edge", {1000, 1000}, {}, QRect(900, 60, 300, 40), 112, true, QRect(548, 108, 440, 319)},
      {"the greatest height", {1600, 2000}, {}, std::nullopt, 344, true, QRect(580, 724, 440, 551)},
      // Too small for the bounds: the window's size less 12 on each side.
      {"a small window", {300, 200}, {}, QRect(100, 20, 100, 30), 112, true, QRect(12, 12, 276, 176)},
      {"a tiny window", {20, 20}, {}, std::nullopt, 112, true, QRect(8, 10, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = libraryDestinationPopoverGeometry(c.window, c.insets, c.anchor, c.list, c.computer);
    EXPECT_EQ(placed, c.expected);
    // The tiny window has 20 - 24 to give, so the size stops at 0 by 0. QRect::contains refuses a
    // null rectangle, hence the second way to pass.
    EXPECT_TRUE(QRect(QPoint(0, 0), c.window).contains(placed) || placed.isEmpty());
  }
}

TEST(LibraryDestinationLayoutTest, FolderFailureTexts) {
  l10n::activateLanguage(QStringLiteral("en"));
  // The factory's exception is a temporary, so the pointer is given a clone that outlives this
  // call.
  const auto validation = [](std::initializer_list<std::pair<const char*, const char*>> errors) {
    core::TextMap map;
    for (const auto& [field, code] : errors) map.insert(QString::fromLatin1(field), QString::fromLatin1(code));
    return core::ExceptionPtr(core::AppException::validation(QStringLiteral("refused"), map).clone());
  };
  struct Case {
    const char* name;
    core::ExceptionPtr error;
    const char* key;
  };
  const Case cases[] = {
      {"name taken", validation({{"collectionName", "alreadyExists"}}), "libraryExplorer.collectionNameAlreadyExists"},
      {"name invalid", validation({{"collectionName", "invalid"}}), "libraryExplorer.collectionNameInvalid"},
      {"too deep", validation({{"collectionName", "maxDepth"}}), "libraryExplorer.folderTooDeep"},
      {"not empty", validation({{"folder", "notEmpty"}}), "libraryExplorer.folderNotEmpty"},
      // The name's code wins over the folder's.
      {"both", validation({{"folder", "notEmpty"}, {"collectionName", "invalid"}}), "libraryExplorer.collectionNameInvalid"},
      {"an unknown name code", validation({{"collectionName", "other"}}), "libraryExplorer.folderOperationFailed"},
      {"no errors map", core::ExceptionPtr(core::AppException::validation(QStringLiteral("x")).clone()),
       "libraryExplorer.folderOperationFailed"},
      {"a storage failure", core::ExceptionPtr(core::AppException::storage(QStringLiteral("x")).clone()),
       "libraryExplorer.folderOperationFailed"},
      {"nothing", nullptr, "libraryExplorer.folderOperationFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is looked up by its key, so this checks which message is chosen and leaves
    // the wording free to change.
    EXPECT_EQ(libraryFolderFailureMessage(c.error), l10n::translate(QString::fromLatin1(c.key)));
  }
  // A lookup that merely handed back its key could let the loop above pass with no texts loaded.
  EXPECT_NE(l10n::translate(QStringLiteral("libraryExplorer.folderTooDeep")), QStringLiteral("libraryExplorer.folderTooDeep"));
}

}  // namespace
}  // namespace app::library
