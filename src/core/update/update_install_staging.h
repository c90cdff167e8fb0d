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

// The same for a copy run as an AppImage: the release is one file, copied to
// "<folder of the AppImage>/.staging-<nonce>" (mode 0755, no set-id bits), then read again and
// held to the SHA-256 the signed offer gave. Its identity is what the offer's signed data says:
// the version offered, and the bundle and version the signature's trusted comment names
// ("bundle:<id>", "version:<version>", each when present). Nothing of the file is run. Fails as
// stageUpdateTreeNow, with "Update file expands beyond its limit" for a file over the cap,
// "Update file is not a program" for one that is neither an ELF image nor a script, and "Update
// file does not match its checksum" for other bytes. Blocking.
struct UpdateAppImageStagingRequest {
  QString artifactPath;
  // Canonical: the running AppImage.
  QString appImage;
  QString sha256;
  QByteArray signatureFile;
  QString bundle;
  QString version;
  qint64 maxBytes = qint64(4) << 30;
};
Result<QString> stageUpdateAppImageNow(const UpdateAppImageStagingRequest& request);

// Where the running copy lives, from its executable.
struct RunningInstall {
  // Canonical paths.
  QString prefix;
  QString folder;
  // "user_prefix" (the user's own prefix), "system_package", "appimage" or "other".
  QString where;
  // The AppImage file run (canonical) when `where` is "appimage"; `prefix` is then its folder and
  // `folder` the mounted tree holding the running copy's manifest.
  QString appImage;
  // False when the copy cannot replace itself (a system package, a copy outside the layout).
  bool updatable = false;
};

// `userPrefix` is the default prefix ("~/.local/opt/<brand>"). The copy is updatable only when the
// executable lies in a folder holding an install manifest, whose parent is a writable, canonical
// folder on a writable file system with "current" linking to exactly that folder. A copy run as
// an AppImage ("APPIMAGE" set) is updatable only when that names, canonically, a regular file of
// this user that it may write, without set-id bits, in a canonical folder it may write on a
// writable file system, and the executable's tree holds an install manifest.
RunningInstall locateRunningInstall(const QString& executablePath, const QString& userPrefix);

// 32 lower-case hexadecimal digits from the system's secure random source.
QString newUpdateNonce();
bool isValidUpdateNonce(const QString& nonce);

}  // namespace app::core
