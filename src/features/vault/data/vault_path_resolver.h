#pragma once

// The vault's tree on disk, rooted at "Vault" in the app's data folder: the key store, finished
// objects, objects being written, the inbox of direct downloads and the reset marker. Every
// location is derived from the root on each call; ids are checked before they become a path, so
// no id can leave its folder. Folders are created owner-only (0700).

#include "core/errors/result.h"

#include <QtCore/QString>

namespace app::vault {

class VaultPathResolver final {
 public:
  explicit VaultPathResolver(QString root) : root_(std::move(root)) {}

  // <AppDataLocation>/Vault; creates nothing.
  static VaultPathResolver forAppSupport();

  const QString& root() const { return root_; }
  QString objectsDir() const;
  QString tmpDir() const;
  QString inboxDir() const;
  QString keystoreFile() const;
  QString indexFile() const;
  QString resetPendingMarker() const;

  // objects, tmp and inbox (and the root) created 0700 when missing; existing folders are left.
  core::Result<void> ensureLayout() const;

  static bool isValidObjectId(const QString& id);
  static bool isValidReservationId(const QString& id);
  // Fails with VaultException "invalid_vault_object_id".
  static core::Result<void> validateObjectId(const QString& id);
  // objects/<id>.vlt and tmp/<id>.vlt.tmp, after the id check.
  core::Result<QString> objectFile(const QString& objectId) const;
  core::Result<QString> tmpObjectFile(const QString& objectId) const;
  // inbox/<id>, the id unchanged; fails with VaultException "invalid_vault_reservation_id".
  core::Result<QString> reservationInboxDir(const QString& reservationId) const;
  // Deletes the folder with its contents; true when it no longer exists. A file-system error is
  // false, an invalid id a failure.
  core::Result<bool> deleteReservationInbox(const QString& reservationId) const;

  // Lexical: the path equals or lies inside inbox/<id>; false for an invalid id.
  bool isReservationInboxPath(const QString& path, const QString& reservationId) const;
  // On the file system: the path's nearest existing entry resolves, all links followed, inside
  // the real inbox and, once the reserved folder exists, inside that folder's real path (which
  // must itself lie in the real inbox). A nearest entry that is a dangling link, a FIFO or a
  // device is refused.
  core::Result<bool> isSecureReservationInboxPath(const QString& path, const QString& reservationId) const;

  // Deletes every entry of tmp; answers how many went. Entries that resist are skipped.
  core::Result<int> sweepTmp() const;

  core::Result<void> markResetPending() const;
  core::Result<void> clearResetPending() const;
  bool isResetPending() const;
  // Empties inbox, tmp and objects, going on past entries that resist, then fails with
  // "vault_reset_cleanup_incomplete" when any did.
  core::Result<void> deletePayloadForReset() const;

 private:
  QString root_;
};

}  // namespace app::vault
