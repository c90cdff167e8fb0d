#pragma once

// The words after an import: how many files came in and, when some entries stayed behind, how
// many and why, counted by reason. The names themselves go to the log, bounded.

#include <QtCore/QString>

namespace app::library {

struct LibraryImportReport;

// The notice in the active language; one line per part.
QString libraryImportNotice(const LibraryImportReport& report);
// Empty when nothing was skipped; else one line per skipped entry (its reason and path), at most
// `maxNames` of them and a count of the rest.
QString libraryImportSkipLog(const LibraryImportReport& report, int maxNames = 100);

}  // namespace app::library
