/*
 * Builds the paths of the vault's folder tree from root_ and creates, checks and empties that
 * tree. Object and reservation ids are matched against a pattern before they become part of a
 * path, so a malformed id ends as an error or a false. No answer is cached: entryKindOf and
 * realPathOf ask the file system on each call, and deletions are judged by what is left. For a
 * reset, the pending marker lies outside the folders that deletePayloadForReset empties, so it
 * outlasts the payload until clearResetPending removes it.
 */
#include "features/vault/data/vault_path_resolver.h"

#include "core/files/file_system_exception.h"
#include "features/vault/public/domain/vault_download_destination.h"
#include "features/vault/public/domain/vault_error.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::vault {

using core::FileSystemException;
using core::OsError;
using core::Result;

namespace {

// Allows 1 to 128 characters and neither a dot nor a slash, so an id such as "../x" cannot lead
// out of its folder. A leading "-" or "_" is refused too.
const QRegularExpression& objectIdPattern() {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$"));
  return pattern;
}

// Takes the UUID shape with version digit 1 to 5 and variant digit 8, 9, a or b, in either letter
// case. The all-zero UUID fails, because its third group starts with 0.
const QRegularExpression& reservationIdPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// The pattern's $ would also match before a final newline.
bool matchesWhole(const QRegularExpression& pattern, const QString& text) {
  return !text.contains(QLatin1Char('\n')) && pattern.match(text).hasMatch();
}

FileSystemException errnoError(const QString& message, const QString& path, int code) {
  return FileSystemException(message, path, OsError::fromErrno(code));
}

Result<void> makeOwnerDir(const QString& path) {
  const QByteArray native = path.toLocal8Bit();
  // Creates first and asks questions afterwards, so a folder made by someone else in between is
  // simply accepted.
  if (::mkdir(native.constData(), 0700) == 0) return Result<void>::success();
  // Saved at once, because the stat below may overwrite errno.
  const int code = errno;
  struct stat info {};
  // An existing folder is accepted with the mode it has, and so is a link to a folder, since stat
  // follows links.
  if (code == EEXIST && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) return Result<void>::success();
  // EEXIST with something other than a folder in the way is reported as ENOTDIR, which names the
  // real obstacle.
  return Result<void>::failure(errnoError(QStringLiteral("Creation failed"), path, code == EEXIST ? ENOTDIR : code));
}

// mkdir -p with 0700 for every folder it creates.
Result<void> makeOwnerDirs(const QString& path) {
  // "/a/b/tmp" is tried as "/a", "/a/b" and "/a/b/tmp" in turn; the levels that exist pass, and
  // the first failure ends the walk.
  const QString normalized = normalizedAbsolutePath(path);
  QString built;
  for (const QString& segment : normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    built += QLatin1Char('/') + segment;
    if (auto made = makeOwnerDir(built); made.isFailure()) return made;
  }
  return Result<void>::success();
}

// realpath needs the whole path to exist, so callers first make the folder or find the nearest
// ancestor that does.
Result<QString> realPathOf(const QString& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.toLocal8Bit().constData(), resolved) == nullptr) {
    return Result<QString>::failure(errnoError(QStringLiteral("Cannot resolve"), path, errno));
  }
  return Result<QString>::success(normalizedAbsolutePath(QString::fromLocal8Bit(resolved)));
}

enum class EntryKind { absent, directory, file, link, other };

// What is at `path`: links followed for directories and files, a link that leads nowhere as itself.
EntryKind entryKindOf(const QString& path) {
  // A link to a folder reports `directory`, so this answer does not show where a path really
  // leads; containment checks go through realPathOf.
  const QByteArray native = path.toLocal8Bit();
  struct stat info {};
  if (::stat(native.constData(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return EntryKind::directory;
    if (S_ISREG(info.st_mode)) return EntryKind::file;
    return EntryKind::other;
  }
  // Runs only after the following stat failed, so a link found here has no reachable target.
  if (::fstatat(AT_FDCWD, native.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return S_ISLNK(info.st_mode) ? EntryKind::link : EntryKind::other;
  }
  return EntryKind::absent;
}

// A path that is already missing is no error, and a symbolic link is removed itself while its
// target stays.
bool removeTree(const QString& path) {
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(path.toStdString()), error);
  return !error;
}

// Each entry directly inside `dir`, deleted with its contents; answers the count deleted and
// whether any resisted. A folder that cannot be listed is a failure.
struct EmptyingOutcome {
  int deleted = 0;
  bool incomplete = false;
};

Result<EmptyingOutcome> emptyDirectory(const QString& dir) {
  EmptyingOutcome outcome;
  std::error_code error;
  std::filesystem::directory_iterator it(std::filesystem::path(dir.toStdString()), error);
  if (error) return Result<EmptyingOutcome>::failure(errnoError(QStringLiteral("Directory listing failed"), dir, error.value()));
  // Counts direct entries, so a folder holding five files adds 1. An entry that resists is noted
  // and the loop goes on to the next.
  for (const auto& entry : it) {
    if (removeTree(QString::fromStdString(entry.path().string()))) {
      ++outcome.deleted;
    } else {
      outcome.incomplete = true;
    }
  }
  return Result<EmptyingOutcome>::success(outcome);
}

}  // namespace

// Qt derives this location from the organisation and application names, so both must be set before
// the first call or the vault lands in another folder.
VaultPathResolver VaultPathResolver::forAppSupport() {
  return VaultPathResolver(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Vault"));
}

QString VaultPathResolver::objectsDir() const { return root_ + QStringLiteral("/objects"); }
QString VaultPathResolver::tmpDir() const { return root_ + QStringLiteral("/tmp"); }
QString VaultPathResolver::inboxDir() const { return root_ + QStringLiteral("/inbox"); }
QString VaultPathResolver::keystoreFile() const { return root_ + QStringLiteral("/keystore.json"); }
QString VaultPathResolver::indexFile() const { return root_ + QStringLiteral("/index.kvi"); }
// Lies directly in the root, beside the payload folders and not inside one of them, so emptying
// those folders leaves it in place.
QString VaultPathResolver::resetPendingMarker() const { return root_ + QStringLiteral("/.reset_pending"); }

// Repeatable, since existing folders pass. The root needs no step of its own because it is made on
// the way to the first folder.
Result<void> VaultPathResolver::ensureLayout() const {
  for (const QString& dir : {objectsDir(), tmpDir(), inboxDir()}) {
    if (auto made = makeOwnerDirs(dir); made.isFailure()) return made;
  }
  return Result<void>::success();
}

bool VaultPathResolver::isValidObjectId(const QString& id) { return matchesWhole(objectIdPattern(), id); }

bool VaultPathResolver::isValidReservationId(const QString& id) { return matchesWhole(reservationIdPattern(), id); }

Result<void> VaultPathResolver::validateObjectId(const QString& id) {
  if (isValidObjectId(id)) return Result<void>::success();
  return Result<void>::failure(VaultException(QStringLiteral("invalid_vault_object_id")));
}

// The id "ab-1" gives objects/ab-1.vlt under the root. Only the name is built; whether the file
// exists is not looked at.
Result<QString> VaultPathResolver::objectFile(const QString& objectId) const {
  if (!isValidObjectId(objectId)) return Result<QString>::failure(VaultException(QStringLiteral("invalid_vault_object_id")));
  return Result<QString>::success(objectsDir() + QLatin1Char('/') + objectId + QStringLiteral(".vlt"));
}

// The folder is a sibling of objects under the same root, which lets a finished file be renamed
// across instead of copied.
Result<QString> VaultPathResolver::tmpObjectFile(const QString& objectId) const {
  if (!isValidObjectId(objectId)) return Result<QString>::failure(VaultException(QStringLiteral("invalid_vault_object_id")));
  return Result<QString>::success(tmpDir() + QLatin1Char('/') + objectId + QStringLiteral(".vlt.tmp"));
}

Result<QString> VaultPathResolver::reservationInboxDir(const QString& reservationId) const {
  if (!isValidReservationId(reservationId)) {
    return Result<QString>::failure(VaultException(QStringLiteral("invalid_vault_reservation_id")));
  }
  // The letter case of the id is kept, so callers must use one spelling throughout to reach the
  // same folder.
  return Result<QString>::success(inboxDir() + QLatin1Char('/') + reservationId);
}

Result<bool> VaultPathResolver::deleteReservationInbox(const QString& reservationId) const {
  const auto dir = reservationInboxDir(reservationId);
  if (dir.isFailure()) return Result<bool>::failure(dir.exceptionOrNull());
  const QString& path = dir.dataOrThrow();
  // Nothing there means nothing to do, so repeating the call after a success answers true again.
  if (entryKindOf(path) == EntryKind::absent) return Result<bool>::success(true);
  // A link in the reservation's place is removed as a link: its target is not ours.
  if (!removeTree(path)) return Result<bool>::success(false);
  // Looks again after the deletion, so true states what is on disk and not merely that no error
  // came back.
  return Result<bool>::success(entryKindOf(path) == EntryKind::absent);
}

bool VaultPathResolver::isReservationInboxPath(const QString& path, const QString& reservationId) const {
  const auto dir = reservationInboxDir(reservationId);
  return dir.isSuccess() && isPathWithin(path, dir.dataOrThrow(), true);
}

Result<bool> VaultPathResolver::isSecureReservationInboxPath(const QString& path, const QString& reservationId) const {
  if (!isReservationInboxPath(path, reservationId)) return Result<bool>::success(false);
  // The inbox has to exist before it can be resolved on the next line.
  if (auto made = ensureLayout(); made.isFailure()) return Result<bool>::failure(made.exceptionOrNull());
  const auto realInbox = realPathOf(inboxDir());
  if (realInbox.isFailure()) return Result<bool>::failure(realInbox.exceptionOrNull());
  const QString inbox = realInbox.dataOrThrow();

  const QString candidate = normalizedAbsolutePath(path);
  // dataOrThrow cannot throw here: an invalid id already made isReservationInboxPath answer false
  // above.
  const QString reserved = normalizedAbsolutePath(reservationInboxDir(reservationId).dataOrThrow());

  // The file may not exist yet, so the walk goes up to the nearest thing that does. For R/a/b.mp4
  // in the inbox with only R present, it tries b.mp4, then a, and stops at R.
  QString nearest = candidate;
  EntryKind kind = entryKindOf(nearest);
  while (kind == EntryKind::absent) {
    const QString parent = normalizedAbsolutePath(nearest + QStringLiteral("/.."));
    // The root folder is its own parent; without this test the loop would not end there.
    if (parent == nearest) return Result<bool>::success(false);
    nearest = parent;
    kind = entryKindOf(nearest);
  }
  // A FIFO or a device is never a download's file; a dangling link resolves nowhere.
  if (kind == EntryKind::other || kind == EntryKind::link) return Result<bool>::success(false);
  const auto realNearest = realPathOf(nearest);
  if (realNearest.isFailure()) return Result<bool>::failure(realNearest.exceptionOrNull());
  // Both sides are resolved paths. Comparing with the unresolved inbox would reject valid files
  // whenever the vault itself is reached through a link.
  if (!isPathWithin(realNearest.dataOrThrow(), inbox, true)) return Result<bool>::success(false);

  if (entryKindOf(reserved) == EntryKind::directory) {
    const auto realReserved = realPathOf(reserved);
    if (realReserved.isFailure()) return Result<bool>::failure(realReserved.exceptionOrNull());
    if (!isPathWithin(realReserved.dataOrThrow(), inbox, true)) return Result<bool>::success(false);
    // Once the reserved folder exists the path lies at or below it, so whatever exists of it must
    // resolve into that folder too: a link to a sibling reservation would write past its capacity.
    return Result<bool>::success(isPathWithin(realNearest.dataOrThrow(), realReserved.dataOrThrow(), true));
  }
  // No folder stands in the reserved place yet, so lying within the real inbox is the whole test.
  return Result<bool>::success(true);
}

// Deletes whatever is in tmp, including an object still being encrypted, so it must not run beside
// a move. A missing folder gives 0, and entries that resist are left out of the count without
// failing the call.
Result<int> VaultPathResolver::sweepTmp() const {
  if (entryKindOf(tmpDir()) != EntryKind::directory) return Result<int>::success(0);
  const auto outcome = emptyDirectory(tmpDir());
  if (outcome.isFailure()) return Result<int>::failure(outcome.exceptionOrNull());
  return Result<int>::success(outcome.dataOrThrow().deleted);
}

Result<void> VaultPathResolver::markResetPending() const {
  if (auto made = makeOwnerDirs(root_); made.isFailure()) return made;
  const QByteArray native = resetPendingMarker().toLocal8Bit();
  // O_NOFOLLOW refuses a link in the marker's place, so the write cannot land in another file. An
  // existing marker is truncated and written anew, which makes a repeated call harmless.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool written = false;
  if (fd >= 0) {
    // Both bytes must be written and flushed; a short write counts as no marker, and the caller
    // learns of it before deleting anything.
    written = ::write(fd, "v1", 2) == 2 && ::fsync(fd) == 0;
    ::close(fd);
  }
  if (!written || entryKindOf(resetPendingMarker()) != EntryKind::file) {
    return Result<void>::failure(FileSystemException(QStringLiteral("vault_reset_marker_unavailable"), QString()));
  }
  return Result<void>::success();
}

Result<void> VaultPathResolver::clearResetPending() const {
  ::unlink(resetPendingMarker().toLocal8Bit().constData());
  // The result of unlink is not used: a marker that was already missing is a success, and one that
  // is still there is a failure.
  if (entryKindOf(resetPendingMarker()) != EntryKind::absent) {
    return Result<void>::failure(FileSystemException(QStringLiteral("vault_reset_marker_cleanup_failed"), QString()));
  }
  return Result<void>::success();
}

// Anything in the marker's place counts, even a folder or a dangling link, so a damaged marker
// still reads as a pending reset.
bool VaultPathResolver::isResetPending() const { return entryKindOf(resetPendingMarker()) != EntryKind::absent; }

Result<void> VaultPathResolver::deletePayloadForReset() const {
  bool incomplete = false;
  for (const QString& dir : {inboxDir(), tmpDir(), objectsDir()}) {
    // A missing folder is skipped, so a reset that was interrupted can be run again from the
    // start.
    if (entryKindOf(dir) != EntryKind::directory) continue;
    const auto outcome = emptyDirectory(dir);
    // A folder that cannot be listed ends the call at once and leaves the later folders as they
    // are.
    if (outcome.isFailure()) return Result<void>::failure(outcome.exceptionOrNull());
    // Entries that resist do not stop the loop; the failure is reported once all three folders
    // have been tried, and the keystore, index and marker are not touched here.
    incomplete = incomplete || outcome.dataOrThrow().incomplete;
  }
  if (incomplete) {
    return Result<void>::failure(FileSystemException(QStringLiteral("vault_reset_cleanup_incomplete"), QString()));
  }
  return Result<void>::success();
}

}  // namespace app::vault
