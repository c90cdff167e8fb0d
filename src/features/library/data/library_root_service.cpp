/*
 * Confirms, changes and recovers the folder that holds the library, keeping the chosen path and a
 * JSON record of a pending move in the settings table. A change enters through changeRoot and
 * reaches changeNow, which resumes a pending move, confirms a first root, moves the library or
 * starts empty. A move writes its record before copying, marks it copied after verification,
 * rewrites the stored paths, stores the new root and then clears the record. That order matters,
 * because resume works out what is left from the record and from whether the old folder still
 * exists.
 */
#include "features/library/data/library_root_service.h"

#include "core/database/async_gate.h"

#include "core/database/app_database.h"
#include "core/database/schema/app_settings_queries.h"
#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "core/process/process_work_admission_gate.h"
#include "features/library/data/library_disk.h"
#include "features/library/data/library_file_steps.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/data/library_root_tree.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/domain/library_collection.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace app::library {

using core::AppException;
using core::Result;
using database::QueryScope;

namespace {

[[noreturn]] void refuseChange(const char* message) { throw AppException::validation(QString::fromUtf8(message)); }

// Turns a failed Result into a throw, so the private steps can be written straight through;
// runCatching in the public calls turns the throw back into a Result.
template <typename T>
T rootValue(Result<T> result) {
  return std::move(result).dataOrThrow();
}

void rootThrowIfFailed(const Result<void>& result) {
  if (result.isFailure()) core::raise(result.exceptionOrNull());
}

// The same three words are written out again in the UPDATE of rewriteRootPaths, so the two must
// change together: a status added only here would make a row a candidate that the UPDATE then
// passes over. A status not listed counts as still active.
const QStringList& terminalStatuses() {
  static const QStringList statuses{QStringLiteral("completed"), QStringLiteral("failed"), QStringLiteral("cancelled")};
  return statuses;
}

// The slash added to the folder keeps siblings apart: "/a/Lib2" is not inside "/a/Lib", because it
// does not start with "/a/Lib/". A folder is not inside itself for the same reason. Both paths
// must already be normalised, as this compares text only.
bool liesInside(const QString& path, const QString& folder) {
  const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  return path.startsWith(prefix);
}

// Equal, or one strictly inside the other.
bool pathsIntersect(const QString& a, const QString& b) { return a == b || liesInside(a, b) || liesInside(b, a); }

QString joinedPath(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// The settings' placeholder before a real download folder is known means no root, like "".
bool isUnchosen(const QString& root) {
  const QString trimmed = root.trimmed();
  return trimmed.isEmpty() || trimmed == QLatin1String("~/Downloads");
}

// `path` with the links of its deepest existing ancestor resolved; the rest as written.
QString resolvedPath(const QString& path) {
  QString existing = path;
  QString rest;
  while (!QFileInfo::exists(existing)) {
    const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
    // No ancestor below the filesystem root exists, so there is no link to resolve.
    if (slash <= 0) return path;
    rest = existing.mid(slash) + rest;
    existing = existing.left(slash);
  }
  return QFileInfo(existing).canonicalFilePath() + rest;
}

// Writes the probe and removes it whatever happened; answers the errno of a failed write.
int probeWrite(const QString& folder) {
  const QString probe =
      joinedPath(folder, QStringLiteral(".pelmor-write-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                         QStringLiteral(".tmp"));
  const QByteArray name = QFile::encodeName(probe);
  int error = 0;
  // O_EXCL together with the random name makes sure the probe is a new file and does not open or
  // truncate one already in the folder.
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno;
  } else {
    const char zero = 0;
    // EIO stands in when a short write leaves errno at 0, since an error of 0 would be read as
    // success.
    if (::write(fd, &zero, 1) != 1) error = errno ? errno : EIO;
    // A write can succeed in the cache and fail only when it reaches the disk, so the probe is
    // flushed before the folder counts as writable. The close below reports its own error only if
    // nothing failed earlier.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
  }
  ::unlink(name.constData());
  return error;
}

}  // namespace

// What storeRecord saves about a pending move: both folders and how far the move has come, as one
// of the library_root_step words "copying" or "copied".
struct LibraryRootService::ChangeRecord {
  QString oldRoot;
  QString newRoot;
  QString phase;
};

LibraryRootService::LibraryRootService(database::AppDatabase& db, LibraryRootServiceOptions options)
    : db_(db), gate_(options.gate), onStep_(std::move(options.onStep)), onConfirmed_(std::move(options.onConfirmed)) {
  // A home directory given in the options wins over $HOME even when it is blank, and a blank one
  // switches off the home check in ensureSafeDestination.
  if (options.homeDirectory) {
    home_ = options.homeDirectory;
  } else if (qEnvironmentVariableIsSet("HOME")) {
    home_ = qEnvironmentVariable("HOME");
  }
}

LibraryRootService::~LibraryRootService() = default;

// The confirmed root is stored in this form and isConfirmed compares it by plain equality, so a
// change to the normalisation would make roots already stored stop matching.
QString LibraryRootService::identity(const QString& path) { return absoluteCleanPath(path.trimmed()); }

void LibraryRootService::step(const char* name) const {
  if (onStep_) onStep_(QString::fromUtf8(name));
}

// ---- settings ----

QCoro::Task<std::optional<QString>> LibraryRootService::setting(const char* key) {
  co_return rootValue(co_await database::getSetting(db_, QString::fromUtf8(key)));
}

QCoro::Task<void> LibraryRootService::store(const char* key, QString value) {
  rootThrowIfFailed(co_await database::setSetting(db_, QString::fromUtf8(key), std::move(value)));
}

// The whole record is replaced under one key, for example
// {"oldRoot":"/data/Old","newRoot":"/data/New","phase":"copying"}. resume reads the same three
// names back, so a renamed field would make records already stored unusable.
QCoro::Task<void> LibraryRootService::storeRecord(const ChangeRecord& record) {
  nlohmann::ordered_json json;
  json["oldRoot"] = record.oldRoot.toStdString();
  json["newRoot"] = record.newRoot.toStdString();
  json["phase"] = record.phase.toStdString();
  co_await store(library_root_key::operation, QString::fromStdString(json.dump()));
}

// The key stays and gets a blank value, which is why readers of the record test for blank text as
// well as for a missing setting.
QCoro::Task<void> LibraryRootService::clearRecord() { co_await store(library_root_key::operation, QString()); }

// A table name cannot be bound as an SQL argument, so it is pasted into the statement; callers
// must pass fixed names and no outside text.
QCoro::Task<qint64> LibraryRootService::rowCount(const char* table) {
  auto rows = rootValue(co_await db_.customSelect(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))));
  co_return rows.rows.empty() ? 0 : rows.rows.front().at(0).toInteger().value_or(0);
}

QCoro::Task<Result<std::optional<QString>>> LibraryRootService::confirmedRoot() {
  co_return co_await database::getSetting(db_, QString::fromUtf8(library_root_key::confirmedRoot));
}

// ---- confirmation ----

QCoro::Task<Result<bool>> LibraryRootService::isConfirmed(QString root) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<bool> {
    const std::optional<QString> record = co_await setting(library_root_key::operation);
    // Leaves before the refresh, so asset rows are not rewritten while a move may still have to
    // change their paths.
    if (record && !record->trimmed().isEmpty()) co_return false;
    co_await refreshDetached();
    const std::optional<QString> confirmed = co_await setting(library_root_key::confirmedRoot);
    co_return confirmed && *confirmed == identity(root);
  });
}

QCoro::Task<void> LibraryRootService::refreshDetached() {
  // Checks asked for while one runs (the library's and the screen's at start) wait for it: they
  // would read the same detached rows and write them all again.
  if (const std::shared_ptr<database::detail::OnceLatch> running = detachedRefresh_) {
    co_await running->wait();
    co_return;
  }
  const auto latch = std::make_shared<database::detail::OnceLatch>();
  detachedRefresh_ = latch;
  // Runs on success and on failure alike, otherwise waiters would hang. The member is reset before
  // the latch opens, so a caller resumed by the latch finds no run in progress and can start a new
  // one.
  const auto finish = [this, latch] {
    if (detachedRefresh_ == latch) detachedRefresh_.reset();
    latch->open();
  };
  try {
    auto detached = rootValue(co_await db_.customSelect(
        QStringLiteral("SELECT id, path, filename FROM physical_assets WHERE availability = ?"),
        database::sqlArgs(QString::fromUtf8(asset_availability::detached))));
    QStringList ids;
    QStringList files;
    for (const database::SqlRow& row : detached.rows) {
      ids << row.at(0).toText().value_or(QString());
      files << joinedPath(row.at(1).toText().value_or(QString()), row.at(2).toText().value_or(QString()));
    }
    co_await refreshAvailability(ids, files);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// The two lists run in parallel: files[i] is the full path of the asset assetIds[i], and
// present[i] is the answer for it. Callers must append to both together.
QCoro::Task<void> LibraryRootService::refreshAvailability(QStringList assetIds, QStringList files) {
  if (assetIds.isEmpty()) co_return;
  const QList<bool> present = co_await file_steps::offThread([files] {
    QList<bool> found;
    found.reserve(files.size());
    for (const QString& file : files) found << disk::isRegularFile(file);
    return found;
  });
  // One batch, one transaction: a statement per asset awaited one by one would hold every
  // other statement of the app back for as long as thousands of round trips take.
  std::vector<database::SqlValues> rows;
  rows.reserve(static_cast<std::size_t>(assetIds.size()));
  for (qsizetype i = 0; i < assetIds.size(); ++i) {
    const QString value = QString::fromUtf8(present[i] ? asset_availability::available : asset_availability::missing);
    rows.push_back(database::sqlArgs(value, assetIds[i]));
  }
  std::vector<database::BatchedStatement> statements;
  statements.emplace_back(QStringLiteral("UPDATE physical_assets SET availability = ? WHERE id = ?"), std::move(rows));
  rootThrowIfFailed(co_await db_.runBatch(
      std::move(statements), database::tableUpdates(database::TableUpdate::updated(QStringLiteral("physical_assets")))));
}

QCoro::Task<Result<void>> LibraryRootService::confirm(QString root) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<void> { co_await confirmNow(root); });
}

// Checks first and stores last, so a folder that fails a check or the write probe does not become
// the confirmed root.
QCoro::Task<void> LibraryRootService::confirmNow(QString root) {
  if (isUnchosen(root)) refuseChange("Choose a Library Root before continuing");
  const QString target = identity(root);
  // No current root is passed, because confirming the same folder again is allowed and would
  // otherwise be refused as overlapping itself.
  ensureSafeDestination(std::nullopt, target);
  LibraryPathPolicy().ensureCollectionDirectory(target);
  const std::optional<QString> record = co_await setting(library_root_key::operation);
  if (record && !record->trimmed().isEmpty()) refuseChange("Finish the pending Library Root recovery first");
  const std::optional<QString> confirmed = co_await setting(library_root_key::confirmedRoot);
  // Confirming another folder moves no files and rewrites no paths, so it is allowed only while
  // there are no collections; with some present, the way to another root is changeRoot.
  if (confirmed && *confirmed != target && co_await rowCount("library_collections") > 0) {
    refuseChange("Library Root cannot change while Collections exist");
  }
  if (co_await rowCount("library_file_operations") > 0) refuseChange("Finish Library recovery before changing Library Root");
  co_await verifyWritable(target);
  co_await store(library_root_key::confirmedRoot, target);
  if (onConfirmed_) onConfirmed_();
}

// Creates the folder if needed and then proves that a file can be written there. The probe is
// removed again, so an empty target is still empty afterwards.
QCoro::Task<void> LibraryRootService::verifyWritable(QString folder) {
  rootThrowIfFailed(co_await file_steps::offThread([folder] { return disk::createDirectories(folder); }));
  const int error = co_await file_steps::offThread([folder] { return probeWrite(folder); });
  if (error != 0) {
    throw AppException::permission(QStringLiteral("Library Root is not writable: ") + core::OsError::fromErrno(error).message,
                                   folder);
  }
}

// Expects `target` as identity returns it, while the current root is normalised here. The
// comparison is textual, so links are not seen; moveLibrary adds a check on resolved paths.
// Without a current root the overlap check is left out.
void LibraryRootService::ensureSafeDestination(const std::optional<QString>& currentRoot, const QString& target) const {
  if (target == QLatin1String("/")) refuseChange("Choose a folder instead of a drive or filesystem root");
  if (home_ && !home_->trimmed().isEmpty() && identity(*home_) == target) {
    refuseChange("Choose a folder inside your home directory, not home itself");
  }
  if (!currentRoot) return;
  if (pathsIntersect(identity(*currentRoot), target)) {
    refuseChange("Choose a folder outside the current Library Root to avoid losing files");
  }
}

// ---- changing the root ----

QCoro::Task<Result<void>> LibraryRootService::changeRoot(bool moveLibrary, QString newRoot) {
  core::ProcessAdmissionLeasePtr lease;
  if (gate_ != nullptr) {
    // Does not wait for running work: without a lease the change is refused at once and nothing
    // has been touched.
    lease = gate_->tryAcquireInstall();
    if (!lease) {
      co_return Result<void>::failure(
          AppException::validation(QStringLiteral("Wait for the current download action before changing the Library Root")));
    }
  }
  Result<void> result = co_await core::runCatching([&]() -> QCoro::Task<void> { co_await changeNow(moveLibrary, newRoot); });
  // Reached after a failed change too, because runCatching has turned any exception into the
  // result.
  if (lease) lease->release();
  co_return result;
}

QCoro::Task<void> LibraryRootService::changeNow(bool move, QString newRoot) {
  const std::optional<QString> current = co_await setting(library_root_key::confirmedRoot);
  if (isUnchosen(newRoot)) refuseChange("Choose a Library Root before continuing");
  const QString target = identity(newRoot);
  ensureSafeDestination(current, target);
  const std::optional<QString> record = co_await setting(library_root_key::operation);
  // A pending record takes precedence over `move`: even a request to start empty finishes the
  // earlier move, provided it names the same folder.
  if (record && !record->trimmed().isEmpty()) {
    co_await resume(*record, target);
    co_return;
  }
  // With no root confirmed there is nothing to move or leave behind, so the first choice is a
  // plain confirmation, whichever mode was asked for.
  if (!current) {
    co_await confirmNow(target);
    co_return;
  }
  if (co_await rowCount("library_file_operations") > 0) refuseChange("Finish Library recovery before changing Library Root");
  if (move) {
    co_await moveLibrary(*current, target);
  } else {
    co_await startEmpty(*current, target);
  }
  // Stored only after the paths are rewritten, so the setting keeps naming the old folder until
  // the rows point to the new one.
  co_await store(library_root_key::confirmedRoot, target);
  co_await clearRecord();
}

QCoro::Task<void> LibraryRootService::moveLibrary(QString oldRoot, QString target) {
  if (!co_await file_steps::offThread([oldRoot] { return disk::isDirectory(oldRoot); })) {
    throw AppException::storage(QStringLiteral("The current Library Root is unavailable"), oldRoot);
  }
  // A folder that does not exist yet passes; verifyWritable creates it further down.
  if (co_await file_steps::offThread([target] { return disk::isDirectory(target) && disk::hasEntries(target); })) {
    refuseChange("Choose an empty folder when moving the Library");
  }
  // A link that leads into the library would make the copy copy itself without end.
  const bool overlaps = co_await file_steps::offThread([oldRoot, target] {
    const QString from = QFileInfo(oldRoot).canonicalFilePath();
    return !from.isEmpty() && pathsIntersect(from, resolvedPath(target));
  });
  if (overlaps) refuseChange("Choose a folder outside the current Library Root to avoid losing files");
  // A folder that cannot take the copy is refused before a record exists.
  co_await verifyWritable(target);
  // From here on an interruption leaves a record behind, and a later changeRoot to the same folder
  // goes to resume.
  co_await storeRecord({oldRoot, target, QString::fromUtf8(library_root_step::copying)});
  step(library_root_step::copying);
  const Result<void> copied = co_await core::runCatching([&]() -> QCoro::Task<void> {
    // Checked after the record is written and again after the copy, since a download could begin
    // while files are being copied and its file would be missing from the copy.
    co_await ensureNoNonTerminalDownloads(oldRoot, target);
    co_await verifyWritable(target);
    co_await copyAndVerify(oldRoot, target);
    co_await storeRecord({oldRoot, target, QString::fromUtf8(library_root_step::copied)});
  });
  // A copy that fails, as opposed to one cut short, drops its record, so the next changeRoot
  // starts a new change and does not resume this one.
  if (copied.isFailure()) {
    co_await clearRecord();
    core::raise(copied.exceptionOrNull());
  }
  step(library_root_step::copied);
  // A refusal here leaves the record at "copied", so asking for the same folder again carries on
  // through resume.
  co_await ensureNoNonTerminalDownloads(oldRoot, target);
  co_await rewriteRootPaths(oldRoot, target, false);
}

// Rewrites no paths: assets under the old root keep pointing there, and only their availability is
// brought up to date. Assets stored elsewhere are left alone.
QCoro::Task<void> LibraryRootService::startEmpty(QString oldRoot, QString target) {
  co_await verifyWritable(target);
  const QString old = identity(oldRoot);
  auto assets = rootValue(co_await db_.customSelect(QStringLiteral("SELECT id, path, filename FROM physical_assets")));
  QStringList ids;
  QStringList files;
  for (const database::SqlRow& row : assets.rows) {
    const QString file =
        identity(joinedPath(row.at(1).toText().value_or(QString()), row.at(2).toText().value_or(QString())));
    if (file != old && !liesInside(file, old)) continue;
    ids << row.at(0).toText().value_or(QString());
    files << file;
  }
  co_await refreshAvailability(ids, files);
}

QCoro::Task<void> LibraryRootService::resume(QString recordText, QString target) {
  // A record that does not parse fails the call and stays for a later look.
  const nlohmann::json json = nlohmann::json::parse(recordText.toStdString());
  // Answers nothing for a missing field or one that is not a string, so a damaged record ends in a
  // refusal below and is kept.
  const auto text = [&json](const char* key) -> std::optional<QString> {
    if (!json.is_object()) return std::nullopt;
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
  };
  const std::optional<QString> oldRoot = text("oldRoot");
  const std::optional<QString> newRoot = text("newRoot");
  if (!oldRoot || !newRoot || identity(*newRoot) != target) refuseChange("Finish the pending Library Root recovery first");
  // changeNow compared the target with the confirmed root; here it is compared with the old root
  // named in the record, which is the folder about to be copied.
  ensureSafeDestination(*oldRoot, identity(*newRoot));
  const QString phase = text("phase").value_or(QString());
  const bool wasCopied = phase == QLatin1String(library_root_step::copied);
  if (!wasCopied && phase != QLatin1String(library_root_step::copying)) refuseChange("The pending Library copy state is invalid");
  const QString from = *oldRoot;
  const QString to = identity(*newRoot);
  co_await ensureNoNonTerminalDownloads(from, to);
  // While the old folder exists the copy is made and verified again, even for a record that says
  // "copied", because files may have changed since the interruption.
  if (co_await file_steps::offThread([from] { return disk::isDirectory(from); })) {
    co_await verifyWritable(to);
    const Result<void> copied =
        co_await core::runCatching([&]() -> QCoro::Task<void> { co_await copyAndVerify(from, to); });
    if (copied.isFailure()) {
      co_await clearRecord();
      core::raise(copied.exceptionOrNull());
    }
    co_await storeRecord({from, to, QString::fromUtf8(library_root_step::copied)});
    step(library_root_step::copied);
    co_await ensureNoNonTerminalDownloads(from, to);
    // With the old folder gone, only the "copied" phase vouches for a complete copy. A record
    // still at "copying" falls through to the last branch, which drops the record and leaves the
    // partial copy in place.
    co_await rewriteRootPaths(from, to, false);
  } else if (wasCopied && co_await file_steps::offThread([to] { return disk::isDirectory(to); })) {
    co_await verifyWritable(to);
    co_await ensureNoNonTerminalDownloads(from, to);
    // The copy was verified before the old root went: what is there now is what was copied.
    co_await rewriteRootPaths(from, to, true);
  } else {
    co_await clearRecord();
    throw AppException::storage(QStringLiteral("The current Library Root is unavailable. The incomplete copy was kept."),
                                from);
  }
  // changeNow returns right after resume, so the new root is stored and the record cleared here as
  // well.
  co_await store(library_root_key::confirmedRoot, to);
  co_await clearRecord();
}

QCoro::Task<void> LibraryRootService::copyAndVerify(QString source, QString target) {
  std::function<void()> onFile;
  // The worker gets its own copy of the hook and does not reach back into the service. The hook is
  // called on that worker, so it must cope with being run there.
  if (onStep_) onFile = [hook = onStep_] { hook(QString::fromUtf8(library_root_step::fileCopied)); };
  rootThrowIfFailed(co_await file_steps::offThread([source, target, onFile]() -> Result<void> {
    // Three snapshots are needed: before against after shows that the source did not change during
    // the copy, and after against copy shows that the target holds the same tree.
    Result<root_tree::TreeSnapshot> before = root_tree::snapshot(source);
    if (before.isFailure()) return Result<void>::failure(before.exceptionOrNull());
    Result<void> copied = root_tree::copyTree(source, target, onFile);
    if (copied.isFailure()) return copied;
    Result<root_tree::TreeSnapshot> after = root_tree::snapshot(source);
    if (after.isFailure()) return Result<void>::failure(after.exceptionOrNull());
    Result<root_tree::TreeSnapshot> copy = root_tree::snapshot(target);
    if (copy.isFailure()) return Result<void>::failure(copy.exceptionOrNull());
    if (!before.dataOrThrow().matches(after.dataOrThrow()) || !after.dataOrThrow().matches(copy.dataOrThrow())) {
      return Result<void>::failure(
          AppException::storage(QStringLiteral("Library copy could not be verified. The original files were kept.")));
    }
    return Result<void>::success();
  }));
}

// Looks at both folders, because a running download may be writing into the tree being copied or
// into the target. Overlap counts in both directions: with the root "/data/Lib", a save path of
// "/data/Lib/a" blocks the change, and so does "/data".
QCoro::Task<void> LibraryRootService::ensureNoNonTerminalDownloads(QString oldRoot, QString newRoot) {
  auto rows = rootValue(co_await db_.customSelect(QStringLiteral("SELECT status, save_path FROM downloads")));
  const QString from = identity(oldRoot);
  const QString to = identity(newRoot);
  for (const database::SqlRow& row : rows.rows) {
    // A null status reads as blank text, is not in the list and so counts as active.
    if (terminalStatuses().contains(row.at(0).toText().value_or(QString()))) continue;
    const QString savePath = row.at(1).toText().value_or(QString());
    if (savePath.trimmed().isEmpty()) continue;
    const QString folder = identity(savePath);
    if (pathsIntersect(folder, from) || pathsIntersect(folder, to)) {
      refuseChange("Finish or cancel active downloads before changing the Library Root");
    }
  }
}

QCoro::Task<void> LibraryRootService::rewriteRootPaths(QString oldRoot, QString newRoot, bool oldRootGone) {
  // One row to be rewritten, with its new folder and the full paths of the copy and the original.
  // Ids are held as text so that both tables fit; the numeric download id is converted back when
  // it is written.
  struct Candidate {
    QString id;
    QString newFolder;
    QString newFile;
    QString oldFile;
  };
  QList<Candidate> downloadRows;
  QList<Candidate> assetRows;
  auto downloadsRead = rootValue(co_await db_.customSelect(
      QStringLiteral("SELECT id, save_path, filename, status FROM downloads WHERE is_vaulted = 0 ORDER BY id")));
  for (const database::SqlRow& row : downloadsRead.rows) {
    // ensureNoNonTerminalDownloads has refused active downloads that touch either root, so those
    // still met here lie elsewhere or have no save path.
    if (!terminalStatuses().contains(row.at(3).toText().value_or(QString()))) continue;
    const QString savePath = row.at(1).toText().value_or(QString());
    const std::optional<QString> moved = LibraryRepositoryImpl::rebased(savePath, oldRoot, newRoot);
    if (!moved) continue;
    const QString fileName = row.at(2).toText().value_or(QString());
    downloadRows.append({QString::number(row.at(0).toInteger().value_or(0)), *moved, joinedPath(*moved, fileName),
                         joinedPath(savePath, fileName)});
  }
  auto assetsRead = rootValue(co_await db_.customSelect(QStringLiteral("SELECT id, path, filename FROM physical_assets")));
  for (const database::SqlRow& row : assetsRead.rows) {
    const QString path = row.at(1).toText().value_or(QString());
    const std::optional<QString> moved = LibraryRepositoryImpl::rebased(path, oldRoot, newRoot);
    if (!moved) continue;
    const QString fileName = row.at(2).toText().value_or(QString());
    assetRows.append({row.at(0).toText().value_or(QString()), *moved, joinedPath(*moved, fileName), joinedPath(path, fileName)});
  }
  // Only what was really copied moves: a row whose old file is gone keeps its path. Once the old
  // root itself is gone, the verified copy is all there is to go by.
  const auto copiedOnly = [oldRootGone](QList<Candidate> rows) {
    QList<Candidate> kept;
    for (const Candidate& row : rows) {
      const bool copied = oldRootGone ? root_tree::isRegularEntry(row.newFile)
                                      : root_tree::sameCopiedEntity(row.newFile, row.oldFile);
      if (copied) kept << row;
    }
    return kept;
  };
  downloadRows = co_await file_steps::offThread([copiedOnly, downloadRows] { return copiedOnly(downloadRows); });
  assetRows = co_await file_steps::offThread([copiedOnly, assetRows] { return copiedOnly(assetRows); });
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // Both tables are updated in one transaction, and each statement is given `tx` so that it runs
  // inside it. The references captured here stay valid because the transaction is awaited before
  // this function returns.
  auto write = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    for (const Candidate& row : downloadRows) {
      // The status is tested again in the statement, because the row was read before the file
      // checks: a download restarted since then keeps its old path.
      auto updated = co_await db_.customStatement(
          QStringLiteral("UPDATE downloads SET save_path = ?, updated_at = ? WHERE id = ? AND status IN "
                         "('completed','failed','cancelled')"),
          database::sqlArgs(row.newFolder, now, row.id.toLongLong()),
          database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads"))), tx);
      if (updated.isFailure()) co_return updated;
    }
    for (const Candidate& row : assetRows) {
      auto updated = co_await db_.customStatement(
          QStringLiteral("UPDATE physical_assets SET path = ?, updated_at = ? WHERE id = ?"),
          database::sqlArgs(row.newFolder, now, row.id),
          database::tableUpdates(database::TableUpdate::updated(QStringLiteral("physical_assets"))), tx);
      if (updated.isFailure()) co_return updated;
    }
    co_return Result<void>::success();
  };
  rootThrowIfFailed(co_await db_.transaction(write));
}

}  // namespace app::library
