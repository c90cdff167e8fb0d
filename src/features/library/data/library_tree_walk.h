#pragma once

// Walking a folder tree of the user's files as it is on disk: every entry is looked at with
// fstatat(AT_SYMLINK_NOFOLLOW) relative to its open parent, so a link is reported as a link and
// never entered, and a rename elsewhere in the tree cannot send the walk outside it. Blocking: run
// it on a worker.

#include "core/errors/result.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <vector>

namespace app::library {

enum class LibraryEntryKind { directory, regularFile, symbolicLink, other };

struct LibraryTreeEntry {
  // Relative to the walked folder, "/"-separated.
  QString relativePath;
  // The same path in the bytes the file system holds: a name that is not valid UTF-8 reads as
  // U+FFFD in relativePath and is reached only through these.
  QByteArray nativeRelativePath;
  LibraryEntryKind kind = LibraryEntryKind::other;
  // Of a regular file; 0 for the others.
  qint64 size = 0;
  // Components of relativePath (1 for a direct entry).
  int depth = 0;
};

struct LibraryTreeWalkOptions {
  // Folders at this depth are listed but not entered; 0 enters every folder.
  int maxDepth = 0;
  // Only folders are answered (the walk itself still looks at every entry).
  bool directoriesOnly = false;
};

// The folder itself may be a link to a folder; nothing below it is followed. Parents before their children, each
// folder's entries in the order the file system gives them. A folder that cannot be opened or read fails the walk with
// a FileSystemException and its errno.
core::Result<std::vector<LibraryTreeEntry>> walkLibraryTree(const QString& folder, LibraryTreeWalkOptions options = {});

// The direct entries of a folder, links not followed.
core::Result<std::vector<LibraryTreeEntry>> listLibraryFolder(const QString& folder);

// Removes a folder and everything below it without following links; ENOENT counts as done.
core::Result<void> removeLibraryTree(const QString& folder);

}  // namespace app::library
