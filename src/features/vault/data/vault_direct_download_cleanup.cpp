/*
 * Clears the disk after a direct download that has ended for good and settles its reservation.
 * releaseAfterFinalStop reads the bound reservation and the download record, deletes the
 * reservation's inbox folder, then passes the recorded temp path to deleteOwnedDownloadTempDir.
 * That function deletes nothing until isOwnedDownloadTempDir has accepted the path by its name and
 * place. Whether both folders are gone decides if the reservation is released or marked for
 * another cleanup. The outcome is kept through the capacity repository, so a later call sees the
 * phase this one left.
 */
#include "features/vault/data/vault_direct_download_cleanup.h"

#include "core/config/brand_config.h"
#include "core/database/queries/download_queries.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/public/domain/vault_download_destination.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace app::vault {

using core::Result;

namespace {

// `other` is the refusing answer: a link, a plain file, a folder with the wrong owner or mode, or
// a path that could not be examined.
enum class OwnedTempFolderKind { absent, realFolder, other };

// What stands at `path`, without following a link; a hidden root must also be this user's alone.
OwnedTempFolderKind ownedTempFolderKind(const QString& path, bool ownerOnly) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
    // Just ENOENT counts as absent. Another error, such as a denied search permission, says
    // nothing about what is there, so it must not pass for a folder that is gone.
    return errno == ENOENT ? OwnedTempFolderKind::absent : OwnedTempFolderKind::other;
  }
  if (!S_ISDIR(info.st_mode)) return OwnedTempFolderKind::other;
  // The mask picks the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and is
  // refused.
  if (ownerOnly && (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)) return OwnedTempFolderKind::other;
  return OwnedTempFolderKind::realFolder;
}

// "<inbox>/<folder>/.<brand word>_downloads/<name>", with nothing along the way a link.
bool isInEngineRootBesideInbox(const QString& normalized, const QString& inbox) {
  if (inbox.isEmpty()) return false;
  // The path is taken apart from its end: for "/v/inbox/a/.x_downloads/12_3" the hidden root is
  // "/v/inbox/a/.x_downloads" and the folder is "/v/inbox/a".
  const QString hiddenRoot = QFileInfo(normalized).absolutePath();
  const QString hiddenName = QLatin1Char('.') + core::BrandConfig::current().brandWord().toLower() + QStringLiteral("_downloads");
  if (QFileInfo(hiddenRoot).fileName() != hiddenName) return false;
  const QString folder = QFileInfo(hiddenRoot).absolutePath();
  // Equality, not containment: the folder must be a direct child of the inbox, so "/v/inbox/a/b"
  // is refused.
  if (QFileInfo(folder).absolutePath() != normalizedAbsolutePath(inbox)) return false;
  const OwnedTempFolderKind folderKind = ownedTempFolderKind(folder, false);
  if (folderKind == OwnedTempFolderKind::other) return false;
  // Gone with its inbox folder: nothing of it is left to delete.
  if (folderKind == OwnedTempFolderKind::absent) return true;
  // A missing hidden root is accepted too; the delete then finds no folder and counts it as gone.
  return ownedTempFolderKind(hiddenRoot, true) != OwnedTempFolderKind::other;
}

}  // namespace

bool deleteOwnedDownloadTempDir(const std::optional<QString>& tempDir, qint64 downloadId, const QString& root, const QString& inbox) {
  if (!tempDir || tempDir->isEmpty()) return true;
  // Ownership is settled before the recursive delete, because the path comes from a stored record
  // and could name any folder.
  if (!isOwnedDownloadTempDir(*tempDir, downloadId, root, inbox)) return false;
  const QFileInfo info(normalizedAbsolutePath(*tempDir));
  // A link in its place could lead the recursive delete anywhere.
  if (info.isSymLink()) return false;
  // This has to follow the link test: exists() looks through a link, so a dangling one would
  // otherwise be counted as gone.
  if (!info.exists()) return true;
  QDir(info.absoluteFilePath()).removeRecursively();
  // The disk gives the answer, not the return value of the delete, so a partly removed folder
  // counts as still there.
  return !QFileInfo::exists(info.absoluteFilePath());
}

QString defaultOwnedDownloadTempRoot() {
  // The same name with a leading dot is what isInEngineRootBesideInbox looks for, so the two
  // spellings must change together.
  return QDir(QDir::tempPath()).filePath(core::BrandConfig::current().brandWord().toLower() + QStringLiteral("_downloads"));
}

bool isOwnedDownloadTempDir(const QString& path, qint64 downloadId, const QString& root, const QString& inbox) {
  const QString normalized = normalizedAbsolutePath(path);
  // "<id>_work" is the one folder the yt-dlp engine keeps for a download across its runs.
  const QRegularExpression name(QStringLiteral("^%1_([0-9]{1,5}|work)$").arg(downloadId));
  // For download 12, "12_3" and "12_work" match, while "123_4" and "12_123456" do not. The id in
  // the name keeps one download from deleting another's folder.
  if (!name.match(QFileInfo(normalized).fileName()).hasMatch()) return false;
  return isPathWithin(normalized, normalizedAbsolutePath(root), false) || isInEngineRootBesideInbox(normalized, inbox);
}

// The database and the repository are held by reference and must outlive the service and any of
// its running tasks.
VaultDirectDownloadCleanupService::VaultDirectDownloadCleanupService(database::GeneratedAppDatabase& db, VaultCapacityRepository& capacity,
                                                                     VaultPathResolver paths, QString ownedTempRoot)
    : db_(db), capacity_(capacity), paths_(std::move(paths)), ownedTempRoot_(std::move(ownedTempRoot)) {}

QCoro::Task<Result<bool>> VaultDirectDownloadCleanupService::releaseAfterFinalStop(qint64 downloadId) {
  auto token = co_await capacity_.tokenForDownload(downloadId);
  if (token.isFailure()) co_return Result<bool>::failure(token.exceptionOrNull());
  const auto& bound = token.dataOrThrow();
  if (!bound || bound->kind != VaultReservationKind::directDownload) co_return Result<bool>::success(true);
  // A second call after a successful release ends here and touches no folder.
  if (bound->phase == VaultReservationPhase::released) co_return Result<bool>::success(true);
  database::DownloadQueries downloads(db_);
  auto download = co_await downloads.getDownloadById(downloadId);
  if (download.isFailure()) co_return Result<bool>::failure(download.exceptionOrNull());
  if (!download.dataOrThrow()) {
    // Deleted meanwhile: the reservation went with the record, and nothing else knows its folder.
    auto still = co_await capacity_.tokenById(bound->reservationId);
    if (still.isFailure()) co_return Result<bool>::failure(still.exceptionOrNull());
    // The record is gone but its reservation is still there, so the folder is left alone and the
    // answer is that work remains.
    if (still.dataOrThrow()) co_return Result<bool>::success(false);
    // The temp path was stored in the deleted record, so the inbox folder, found by the
    // reservation id, is all that can be removed here.
    co_return paths_.deleteReservationInbox(bound->reservationId);
  }

  // Both deletions are always tried, the inbox first.
  auto inboxGone = paths_.deleteReservationInbox(bound->reservationId);
  if (inboxGone.isFailure()) co_return Result<bool>::failure(inboxGone.exceptionOrNull());
  const bool tempGone = deleteOwnedDownloadTempDir(download.dataOrThrow()->tempDirPath, downloadId, ownedTempRoot_, paths_.inboxDir());
  if (inboxGone.dataOrThrow() && tempGone) {
    // A reservation caught in the middle of a commit is rolled back first; if that fails, it is
    // not marked as released.
    if (bound->phase == VaultReservationPhase::committing) {
      if (auto rolled = co_await capacity_.rollbackCommitting(bound->reservationId); rolled.isFailure()) {
        co_return Result<bool>::failure(rolled.exceptionOrNull());
      }
    }
    co_return co_await capacity_.markDirectReleasedAfterCleanup(downloadId, bound->reservationId);
  }
  // At least one folder stayed, so the reservation is kept and marked. The answer is false even
  // when the marking succeeds.
  auto marked = co_await capacity_.markDirectCleanupRequired(downloadId, bound->reservationId);
  if (marked.isFailure()) co_return Result<bool>::failure(marked.exceptionOrNull());
  co_return Result<bool>::success(false);
}

}  // namespace app::vault
