#pragma once

// What the items dropped on the main window say: the web links as they are and the contents of
// dropped ".txt" files holding link lists, within fixed limits so that a careless drop cannot
// hand megabytes of text to the link parser.

#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::navigation {

// Items of a supported kind taken from one drop.
inline constexpr int kMaxDroppedItems = 100;
// A list file larger than this is not read.
inline constexpr qint64 kMaxDroppedListBytes = 1048576;

struct DroppedUrlText {
  // Not used at all: unsupported kinds, list files too large or unreadable, items beyond the limit.
  int skippedItems = 0;
  // Web links and list files taken for reading, at most kMaxDroppedItems.
  int supportedItems = 0;
  // The usable items' texts joined with "\n", in drop order.
  QString text;
  // Of a supported kind but unusable: too large, unreadable, beyond the limit.
  int unusableItems = 0;

  bool operator==(const DroppedUrlText&) const = default;
};

struct DroppedUrlCollection {
  DroppedUrlText result;
  // One line per list file that could not be used, for the log.
  QStringList warnings;
};

// Takes the dropped items' texts in order (a web link as its link text, a file as its absolute
// path). Blocks on file reads; collectDroppedUrlText runs it off the UI thread.
DroppedUrlCollection collectDroppedUrlTextNow(const QStringList& pathTexts);

// The same on a worker thread, with the warnings logged. Never fails.
QCoro::Task<DroppedUrlText> collectDroppedUrlText(QStringList pathTexts);

}  // namespace app::navigation
