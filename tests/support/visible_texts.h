#pragma once

// What a user sees and hears of a window, as lines of text: for every visible widget under a
// top-level its texts (label and button text, a field's text and hint, tooltip, accessible name and
// description, window title, tab and combo entries, item views' visible cells and headers, menu
// entries) and its layout direction. Two walks of the same screen compare line by line, so a live
// language switch can be held against a fresh start in that language.

#include <QtCore/QStringList>

class QWidget;

namespace app::testing {

struct VisibleTextsOptions {
  // Also where each widget and each visible cell of an item view sits in the top-level
  // ("<path> at x,y wxh"): a layout left in the old direction, or rows measured in the old
  // language, show there.
  bool places = false;
};

// One line per text, "<path> <kind>: <text>", where the path names each widget by its object
// name, else its class and place among its siblings, so both walks name the same widget alike.
// A widget that lays itself out right to left adds "<path> rtl". Hidden widgets are left out.
QStringList visibleTexts(const QWidget* topLevel, VisibleTextsOptions options = {});

// The lines of `actual` that `expected` lacks, and the other way round, each prefixed with
// "+ " or "- ", in the order of the walks; empty when both show the same.
QStringList differences(const QStringList& expected, const QStringList& actual);

}  // namespace app::testing
