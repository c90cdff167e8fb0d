#pragma once

// The copy step shared by the library's media moves and imports: bytes go through the file layer
// into a new work file, and the copy only counts when it holds exactly what the source held
// before and still holds after. Blocking: run on a worker.

#include "core/errors/result.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace app::library {

// Copies `source` into a new file `target`; the file layer's copyFileNow unless a test puts a
// failing or slow one in its place.
using LibraryCopyStep = std::function<core::Result<void>(const QString& source, const QString& target)>;

LibraryCopyStep defaultLibraryCopyStep();
// The same copy without its flush, for a batch that is flushed by flushCopiesNow before any of its
// copies is published.
LibraryCopyStep unflushedLibraryCopyStep();

// Makes the data of every file durable, in order: the write-out of all is started first, so the
// disk takes them together and one journal commit serves many. Answers how many were flushed
// before the first failure, and that failure ("Cannot flush file").
struct LibraryFlushOutcome {
  qsizetype flushed = 0;
  core::Result<void> result = core::Result<void>::success();
};
LibraryFlushOutcome flushCopiesNow(const QStringList& paths);

// The copy, then the checks: `target` exists with the size `source` had before the copy began, and
// `source` still has that size. Any failure removes `target`; a failed check is the storage failure
// `incompleteMessage` with `target` as its path.
core::Result<void> copyVerifiedNow(const LibraryCopyStep& copy, const QString& source, const QString& target,
                                   const QString& incompleteMessage);

}  // namespace app::library
