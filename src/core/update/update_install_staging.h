#pragma once

// Putting a downloaded update beside the running copy. The app lives in a self-contained folder
// "<prefix>/<brand>-<version>/" reached through the link "<prefix>/current". The update's archive
// is unpacked into "<prefix>/.staging-<nonce>" on the same file system, refusing every entry that
// could write outside it or carry privileges, then checked against its own install manifest (the
// offered identity, every file's SHA-256) and renamed to its final name. Only the installer's
// switch of "current" makes it the running version.

#include "core/errors/result.h"

#include <QtCore/QString>

namespace app::core {

struct UpdateTreeLimits {
  qint64 maxEntries = 50'000;
  qint64 maxExpandedBytes = qint64(4) << 30;
};

struct UpdateStagingRequest {
  QString archivePath;
  // Canonical: reached through no link.
  QString prefix;
  // "<brand>-<version>"
  QString folderName;
  QString bundle;
  QString version;
  UpdateTreeLimits limits;
};

// The staged folder's path. Fails with an UpdateInstallStateError for another identity or a prefix
// that is not a writable folder of its own, a FileSystemException when the file system refuses,
// and a PlainException ("Unsafe archive entry: <name>", "Update archive has too many entries",
// "Update archive expands beyond its limit", "Update tree does not match its manifest: <what>")
// for anything wrong inside the archive. Nothing of a failed staging stays. Blocking.
Result<QString> stageUpdateTreeNow(const UpdateStagingRequest& request);

// Where the running copy lives, from its executable.
struct RunningInstall {
  // Canonical paths.
  QString prefix;
  QString folder;
  // "user_prefix" (the user's own prefix), "system_package", "appimage" or "other".
  QString where;
  // False when the copy cannot replace itself (a system package, a copy outside the layout).
  bool updatable = false;
};

// `userPrefix` is the default prefix ("~/.local/opt/<brand>"). The copy is updatable only when the
// executable lies in a folder holding an install manifest, whose parent is a writable, canonical
// folder on a writable file system with "current" linking to exactly that folder.
RunningInstall locateRunningInstall(const QString& executablePath, const QString& userPrefix);

// 32 lower-case hexadecimal digits from the system's secure random source.
QString newUpdateNonce();
bool isValidUpdateNonce(const QString& nonce);

}  // namespace app::core
