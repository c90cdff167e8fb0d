#pragma once

// Owner-only places for short-lived secrets and scratch work. Authentication headers, cookies and
// proxy settings never go loose into the shared /tmp: they live in folders created 0700 inside a
// per-user private root, in files created 0600 from the start.

#include "core/errors/result.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace app::core {

// Where the private root lives: <user cache folder>/<brand word>/tmp. Nothing is created.
QString privateTempRootPath();

// The private root, created 0700 when missing. Fails (FileSystemException) when it is not a real
// folder owned by this user; a folder of ours with wider permissions is narrowed to 0700.
Result<QString> privateTempRoot();

// A new folder "<prefix><random>" inside `parent`, created 0700 in one step.
Result<QString> createPrivateDirectory(const QString& parent, const QString& prefix);

// How long a written file must last: scratch files need no flush; a file the user keeps (the
// vault's recovery file) is flushed, and its folder after the rename, before the write counts.
enum class PrivateFileDurability { plain, flushed };

// Writes `bytes` to `path` through an owner-only (0600) temporary file renamed into place, so the
// contents are never readable by others, not even for a moment, and never half-written.
Result<void> writePrivateFile(const QString& path, const QByteArray& bytes,
                              PrivateFileDurability durability = PrivateFileDurability::plain);

}  // namespace app::core
