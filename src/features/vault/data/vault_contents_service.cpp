/*
 * Lists the vault's items by name, copies an item's files back out into a folder and hands
 * integrity checks to the repository. Names come from the manifest inside each row's sealed
 * metadata, so list and restore both need the master key. A restore moves through journal phases:
 * prepared before a file is created, commitStarted once every object is decrypted, committed when
 * all are published. A failure before commitStarted removes the temporaries, while one during
 * publishing keeps what is already out and marks the item as interrupted.
 */
#include "features/vault/data/vault_contents_service.h"

#include "core/database/queries/vault_queries.h"
#include "core/files/file_placement.h"
#include "core/logging/app_logger.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_repository.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

#include <unistd.h>

namespace app::vault {

using core::Result;

namespace {

// A null or all-zero key counts as a locked vault, the same test copyForWorker makes.
bool hasKey(const MasterKey& key) { return key && !key->isZero(); }

// The manifest of an item's sealed metadata; none when it does not open or is not one.
std::optional<std::vector<VaultObjectManifestEntry>> manifestOf(const SecretBytes& key, const QByteArray& sealed) {
  auto opened = openMetadata(key, sealed);
  if (opened.isFailure()) return std::nullopt;
  return vaultManifestFromMetadataJson(opened.dataOrThrow());
}

void removeAll(const QStringList& paths) {
  // Best effort: a path that is already gone or cannot be removed is passed over, since the caller
  // has an earlier error to report.
  for (const QString& path : paths) ::unlink(QFile::encodeName(path).constData());
}

}  // namespace

bool vaultReportHasProblems(const VaultVerifyReport& report) {
  if (report.indexMissing || report.rolledBack || !report.unknownObjectFiles.isEmpty() || !report.unindexedItems.isEmpty()) return true;
  for (const VaultItemReport& item : report.items) {
    // Testing for anything but intact means that a health value added to the enum later counts as
    // a problem without a change here.
    if (item.health != VaultItemHealth::intact) return true;
  }
  return false;
}

VaultContentsService::VaultContentsService(database::GeneratedAppDatabase& db, VaultRepositoryImpl& repository, VaultPathResolver paths,
                                           Options options)
    : db_(db), repository_(repository), paths_(std::move(paths)), options_(std::move(options)) {}

QString VaultContentsService::safeRestoreName(const QString& stored) {
  // The cut, the NUL removal and the check must stay in this order: "a/b/clip.mp4" gives
  // "clip.mp4", "clips/" leaves nothing and gives "restored", and a ".." that appears only once a
  // NUL is taken out is still caught.
  QString name = stored.section(QLatin1Char('/'), -1);
  name.remove(QChar(u'\0'));
  if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) return QStringLiteral("restored");
  return name;
}

QCoro::Task<Result<std::vector<VaultContentsEntry>>> VaultContentsService::list(MasterKey masterKey) {
  if (!hasKey(masterKey)) co_return Result<std::vector<VaultContentsEntry>>::failure(VaultException(QStringLiteral("vault_locked")));
  auto rows = co_await database::VaultQueries(db_).getVaultItems();
  if (rows.isFailure()) co_return Result<std::vector<VaultContentsEntry>>::failure(rows.exceptionOrNull());
  std::vector<VaultContentsEntry> entries;
  for (const database::VaultItem& row : rows.dataOrThrow()) {
    // Starts as unreadable; size, date and status come from plain columns, so an item whose
    // metadata does not open still appears in the list.
    VaultContentsEntry entry{row.id, {}, false, row.totalSizeBytes, row.vaultedAt, row.status};
    if (const auto manifest = manifestOf(*masterKey, row.encryptedMetadata)) {
      entry.readable = true;
      for (const VaultObjectManifestEntry& object : *manifest) {
        if (object.role == VaultObjectRole::primary) entry.name = safeRestoreName(object.restoreName);
      }
      // safeRestoreName never returns an empty name, so an empty one here means that no object is
      // marked primary.
      if (entry.name.isEmpty() && !manifest->empty()) entry.name = safeRestoreName(manifest->front().restoreName);
    }
    entries.push_back(std::move(entry));
  }
  co_return Result<std::vector<VaultContentsEntry>>::success(std::move(entries));
}

QCoro::Task<Result<QStringList>> VaultContentsService::restore(QString itemId, QString folder, MasterKey masterKey) {
  using Out = Result<QStringList>;
  if (!hasKey(masterKey)) co_return Out::failure(VaultException(QStringLiteral("vault_locked")));
  database::VaultQueries queries(db_);
  auto row = co_await queries.getVaultItemById(itemId);
  if (row.isFailure()) co_return Out::failure(row.exceptionOrNull());
  if (!row.dataOrThrow()) co_return Out::failure(VaultException(QStringLiteral("vault_item_missing")));
  const auto manifest = manifestOf(*masterKey, row.dataOrThrow()->encryptedMetadata);
  if (!manifest || manifest->empty()) co_return Out::failure(VaultException(QStringLiteral("vault_metadata_unreadable")));
  const QFileInfo target(folder);
  if (folder.isEmpty() || !target.isDir() || !target.isWritable()) {
    co_return Out::failure(VaultException(QStringLiteral("restore_folder_unavailable")));
  }
  const QString place = target.absoluteFilePath();

  const QString operationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  database::VaultOperationsCompanion others;
  others.commitStarted = false;
  others.vaultItemId = itemId;
  // The journal row goes in before any file is created, so a crash during decryption leaves a
  // record for the start-up reconciliation.
  if (auto begun = co_await queries.insertVaultOperation(database::VaultOperationsCompanion::insert(
          operationId, QStringLiteral("restore"), vaultOperationPhaseName(VaultOperationPhase::prepared), others));
      begun.isFailure()) {
    co_return Out::failure(begun.exceptionOrNull());
  }
  // Used until publishing starts. The phase update's own result is ignored, because the caller
  // needs the error that stopped the restore.
  const auto failBeforeCommit = [&](core::ExceptionPtr error, QStringList temporaries) -> QCoro::Task<Out> {
    removeAll(temporaries);
    (void)co_await queries.updateVaultOperationPhase(operationId, vaultOperationPhaseName(VaultOperationPhase::failedBeforeCommit));
    co_return Out::failure(scrubVaultError(error));
  };

  // Every object decrypted first, so that a damaged one leaves nothing behind.
  QStringList temporaries;
  for (const VaultObjectManifestEntry& object : *manifest) {
    auto objectFile = paths_.objectFile(object.objectId);
    if (objectFile.isFailure()) co_return co_await failBeforeCommit(objectFile.exceptionOrNull(), temporaries);
    // The temporary lies in the target folder itself, hence on the same file system as its final
    // name, and a fresh UUID keeps parallel restores apart.
    const QString temporary = QDir(place).filePath(QStringLiteral(".vault-restore-") + QUuid::createUuid().toString(QUuid::Id128));
    auto opened = co_await decryptObjectInWorker(objectFile.dataOrThrow(), masterKey, object.objectId, temporary, object.sha256);
    if (opened.isFailure()) co_return co_await failBeforeCommit(opened.exceptionOrNull(), temporaries);
    // Appended only after success: decryptObject removes its own output on failure, and a file
    // that already had this name is not ours to delete.
    temporaries.append(temporary);
  }
  if (options_.restoreStep) options_.restoreStep(1);
  // Stored before the first publish, so that a journal without this mark means no file has yet
  // appeared under its final name.
  if (auto started = co_await queries.updateVaultOperationPhase(operationId, vaultOperationPhaseName(VaultOperationPhase::commitStarted), true);
      started.isFailure()) {
    co_return co_await failBeforeCommit(started.exceptionOrNull(), temporaries);
  }
  if (options_.restoreStep) options_.restoreStep(2);

  // The primary first: its companions then follow the name it got ("clip (1).mp4" gets
  // "clip (1).en.vtt"), so players still pair them.
  std::vector<qsizetype> order;
  // For the roles companion, primary, companion the order becomes 1, 0, 2, the values being
  // indexes into both the manifest and temporaries.
  for (qsizetype i = 0; i < temporaries.size(); ++i) {
    if ((*manifest)[std::size_t(i)].role == VaultObjectRole::primary) order.insert(order.begin(), i);
    else order.push_back(i);
  }
  // Cuts only the last suffix: "clip.en.vtt" gives "clip.en", while "README" and ".mp4" come back
  // whole because a stem must not be empty.
  const auto stemOf = [](const QString& name) {
    const QString suffix = QFileInfo(name).suffix();
    const QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    return stem.isEmpty() ? name : stem;
  };
  QString storedStem;
  QString placedStem;
  QStringList published;
  for (std::size_t step = 0; step < order.size(); ++step) {
    const qsizetype i = order[step];
    const VaultObjectManifestEntry& object = (*manifest)[std::size_t(i)];
    QString name = safeRestoreName(object.restoreName);
    // With "clip.mp4" placed as "clip (1).mp4", storedStem is "clip" and placedStem "clip (1)", so
    // "clip.en.vtt" becomes "clip (1)" plus ".en.vtt". Names that do not start with the stored
    // stem are left alone.
    if (object.role != VaultObjectRole::primary && !storedStem.isEmpty() && placedStem != storedStem && name.startsWith(storedStem)) {
      name = placedStem + name.mid(storedStem.size());
    }
    // The counter goes before the whole tail of a companion ("clip.en (1).vtt" would lose its pair).
    QString stem = stemOf(name);
    if (object.role != VaultObjectRole::primary && !placedStem.isEmpty() && name.startsWith(placedStem)) stem = placedStem;
    const QString extension = name.mid(stem.size());
    core::FreeNameRequest request;
    request.source = temporaries[i];
    request.folder = place;
    request.firstName = name;
    request.stem = stem;
    request.extension = extension;
    auto placed = co_await core::placeFileUnderFreeName(std::move(request));
    if (placed.isFailure()) {
      // What is published stays; the rest goes, and the item shows the interruption.
      QStringList left;
      // Starts at the failed step, whose temporary still has to go; earlier ones have been
      // published already.
      for (std::size_t rest = step; rest < order.size(); ++rest) left.append(temporaries[order[rest]]);
      removeAll(left);
      (void)co_await queries.updateVaultItemStatus(itemId, vaultItemStatusName(VaultItemStatus::restoreInterrupted));
      (void)co_await queries.updateVaultOperationPhase(operationId, vaultOperationPhaseName(VaultOperationPhase::needsAttention));
      co_return Out::failure(scrubVaultError(placed.exceptionOrNull()));
    }
    if (object.role == VaultObjectRole::primary) {
      storedStem = stemOf(safeRestoreName(object.restoreName));
      placedStem = stemOf(placed.dataOrThrow().name);
    }
    published.append(placed.dataOrThrow().path);
  }
  if (options_.restoreStep) options_.restoreStep(3);
  // The files are already out, so a failed time stamp is logged and does not turn the restore into
  // a failure.
  if (auto opened = co_await queries.updateVaultItemLastOpenedAt(itemId, QDateTime::currentDateTimeUtc()); opened.isFailure()) {
    core::appLogger.warning(QStringLiteral("Vault restore: last opened time not stored: ") + scrubVaultError(opened.exceptionOrNull()).code());
  }
  if (auto done = co_await queries.updateVaultOperationPhase(operationId, vaultOperationPhaseName(VaultOperationPhase::committed));
      done.isFailure()) {
    // The files are out; the next start settles the journal.
    core::appLogger.warning(QStringLiteral("Vault restore: journal not closed: ") + scrubVaultError(done.exceptionOrNull()).code());
  }
  co_return Out::success(published);
}

QCoro::Task<Result<VaultVerifyReport>> VaultContentsService::verify(MasterKey masterKey) { co_return co_await repository_.verify(std::move(masterKey), true); }

QCoro::Task<Result<VaultVerifyReport>> VaultContentsService::quickCheck(MasterKey masterKey) {
  co_return co_await repository_.verify(std::move(masterKey), false);
}

}  // namespace app::vault
