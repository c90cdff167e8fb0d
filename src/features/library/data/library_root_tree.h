#pragma once

// The blocking steps of moving a Library Root: a listing of a whole tree (folders and file sizes),
// a copy of a tree, and the entry comparison that tells whether a stored path was copied. Links
// are never followed; each step runs on a worker and answers a Result, never throws.

#include "core/errors/result.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>

namespace app::library::root_tree {

// Every folder and every regular file below a folder, relative to it.
struct TreeSnapshot {
  QSet<QString> directories;
  QHash<QString, qint64> files;

  // Same folders, same files with the same sizes.
  bool matches(const TreeSnapshot& other) const;
};

// A link below `folder` fails with the validation text of a snapshot; pipes, sockets, devices and
// entries that vanish while listing are left out.
core::Result<TreeSnapshot> snapshot(const QString& folder);

// Copies every folder and regular file below `source` into `target` (which exists), replacing
// files of the same name and keeping modification times; nothing is removed from the source. A
// link fails with the validation text of a copy. `onFileCopied` (may be empty) is called after
// each file. The target's file system is flushed before success.
core::Result<void> copyTree(const QString& source, const QString& target,
                            const std::function<void()>& onFileCopied = {});

// Whether the entry at `copy` is the one at `original` copied: both folders, or both regular files
// of the same size. Links, missing entries and errors never match.
bool sameCopiedEntity(const QString& copy, const QString& original);
// A regular file itself, not a link to one.
bool isRegularEntry(const QString& path);

}  // namespace app::library::root_tree
