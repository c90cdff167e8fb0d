#pragma once

// The blocking file-system steps of the library, run on a worker (see offUiThread). None throws:
// each answers a value or a Result whose failure is a FileSystemException with the errno.

#include "core/errors/result.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::library::disk {

// Whether anything is at `path`; `followLinks` false also counts a dangling link.
bool entryExists(const QString& path, bool followLinks);
bool isDirectory(const QString& path, bool followLinks = true);
bool isRegularFile(const QString& path);
qint64 fileSize(const QString& path);
// Any entry at all inside the folder, hidden ones included; links are not followed.
bool hasEntries(const QString& folder);
// Every entry below the folder as a path relative to it, without following links.
QStringList entriesBelow(const QString& folder);

core::Result<void> createDirectories(const QString& path);
// The parent must exist.
core::Result<void> createDirectory(const QString& path);
core::Result<void> removeEmptyDirectory(const QString& path);
// A rename that never replaces: EEXIST when the target is taken, EXDEV across file systems.
core::Result<void> renameNoReplace(const QString& from, const QString& to);

// The errno held by a failure of these steps (0 for others).
int errnoOf(const core::ExceptionPtr& failure);

}  // namespace app::library::disk
