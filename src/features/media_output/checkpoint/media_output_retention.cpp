/*
 * Measures and frees the disk space that media workspaces hold. For one workspace, the journal
 * names the owned assets and scratch folders; the helpers look these up below an open folder
 * descriptor, and retentionState and cleanupRetention add up their sizes or delete them. The sweep
 * runs over the loaded jobs in two passes under a lease: first a light clean-up, then oldest first
 * against age and a byte budget. Its state sits behind a shared pointer, so a running sweep can
 * outlast the MediaOutputRetention that started it and notices the disposed flag between jobs.
 */
#include "features/media_output/public/checkpoint/media_output_retention.h"

#include "core/database/database_errors.h"
#include "core/files/file_system_exception.h"
#include "core/files/unique_fd.h"
#include "core/logging/app_logger.h"
#include "features/media_output/checkpoint/media_checkpoint_journal.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::media_output {

namespace mc = media_checkpoint;

namespace {

using mc::Json;
using mc::stateError;

// One allowance for the whole inventory, not one per folder. Subfolders count too, so the 257th
// entry makes the listing throw.
constexpr int kRetentionScratchEntriesMax = 256;

[[noreturn]] void retentionFsError(const char* message, const QString& path, int error) {
  throw core::FileSystemException(QString::fromLatin1(message), path, core::OsError::fromErrno(error));
}

// O_NOFOLLOW refuses a workspace whose last path component is a link. The descriptor then anchors
// the later lookups, which go on working in this folder even if its path is renamed meanwhile.
core::UniqueFd retentionOpenWorkspace(const QString& workspace) {
  core::UniqueFd fd(::open(QFile::encodeName(workspace).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) retentionFsError("Cannot open workspace", workspace, errno);
  return fd;
}

// Walks `segments` as folders below `root` without following a link. Nothing when a folder is
// missing; `linkError` when one is a link or no folder.
std::optional<core::UniqueFd> retentionWalk(int root, const QStringList& segments, const QString& path, const char* linkError) {
  // Opening "." gives the walk a descriptor of its own, so `root` stays with the caller. With no
  // segments the result is simply a second handle on the root.
  core::UniqueFd current(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) retentionFsError("Cannot open workspace", path, errno);
  for (const QString& segment : segments) {
    core::UniqueFd next(::openat(current.get(), QFile::encodeName(segment).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      // Kept in a local because the calls below may overwrite errno before it is reported.
      const int error = errno;
      if (error == ENOENT) return std::nullopt;
      if (error == ELOOP || error == ENOTDIR) stateError(linkError);
      retentionFsError("Cannot open folder", path, error);
    }
    current = std::move(next);
  }
  return current;
}

// A plain file of the workspace: the folder that holds it, its name there and its size.
struct RetentionPlainFile {
  core::UniqueFd parent;
  QByteArray base;
  qint64 bytes = 0;
};

// Splits "a/b/c.mp4" into the folders a and b, which are walked, and the name c.mp4, whose status
// is read without following a link. A missing folder or file gives nothing, while a link, folder
// or other special file throws a state error.
std::optional<RetentionPlainFile> retentionLookup(int root, const QString& name, const QString& workspace) {
  QStringList segments = name.split(QLatin1Char('/'));
  const QByteArray base = QFile::encodeName(segments.takeLast());
  const QString path = mc::joinedPath(workspace, name);
  std::optional<core::UniqueFd> parent = retentionWalk(root, segments, path, "Cleanup does not follow links");
  if (!parent) return std::nullopt;
  struct stat status {};
  if (::fstatat(parent->get(), base.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    retentionFsError("Cannot read file status", path, errno);
  }
  if (!S_ISREG(status.st_mode)) stateError("Cleanup does not follow links");
  return RetentionPlainFile{std::move(*parent), base, static_cast<qint64>(status.st_size)};
}

// Deletes the plain file `name`; its size, or nothing when it was not there.
std::optional<qint64> retentionDelete(int root, const QString& name, const QString& workspace) {
  std::optional<RetentionPlainFile> file = retentionLookup(root, name, workspace);
  if (!file) return std::nullopt;
  // Uses the folder descriptor from the lookup, so the name is removed from the same folder in
  // which it was measured. A file that vanished in between counts as not there, and its bytes are
  // not claimed as reclaimed.
  if (::unlinkat(file->parent.get(), file->base.constData(), 0) != 0) {
    if (errno == ENOENT) return std::nullopt;
    retentionFsError("Cannot delete file", mc::joinedPath(workspace, name), errno);
  }
  return file->bytes;
}

// Owned assets in first-seen order; a later entry of a name must carry the same digest.
struct RetentionOwned {
  QStringList names;
  QHash<QString, Json> entries;

  void add(const Json& list) {
    if (!list.is_array()) return;
    for (const Json& entry : list) {
      const QString name = mc::textOf(entry.at("name"));
      const auto it = entries.find(name);
      if (it == entries.end()) {
        names.append(name);
        entries.insert(name, entry);
        continue;
      }
      // An absent field compares as null, so two entries that both lack a digest agree. When
      // digest and identity match, the later entry replaces the earlier one but keeps the first
      // position in `names`.
      if (it->value("sha256", Json()) != entry.value("sha256", Json()) ||
          it->value("identity", Json()) != entry.value("identity", Json())) {
        stateError("Conflicting asset identity");
      }
      *it = entry;
    }
  }
};

// The order here fixes both the deletion order and which entry wins for a repeated name: one
// listed in sources and again in outputs ends up with the outputs entry. "sources" and "outputs"
// must exist, or at() throws; the other lists may be missing.
RetentionOwned retentionOwnedAssets(const Json& document) {
  RetentionOwned owned;
  owned.add(document.at("sources"));
  if (!mc::isNullOrAbsent(document, "editedSources")) owned.add(document.at("editedSources"));
  // This is a list of asset lists, one level deeper than the other fields, hence the extra loop.
  if (const Json* superseded = mc::valueOf(document, "supersededEdits")) {
    for (const Json& list : *superseded) owned.add(list);
  }
  owned.add(document.at("outputs"));
  if (const Json* items = mc::valueOf(document, "items"); items && items->is_object()) {
    for (const auto& [key, entry] : items->items()) owned.add(entry.at("outputs"));
  }
  return owned;
}

// Keeps the journal's order and gives an empty list when the document has no "scratch".
QStringList retentionScratchDirectories(const Json& document) {
  QStringList all;
  if (const Json* scratch = mc::valueOf(document, "scratch")) {
    for (const Json& entry : *scratch) all.append(mc::textOf(entry));
  }
  return all;
}

// Appends the regular files below `fd` to `files`, depth first, with names built from `prefix`. It
// throws on the first link or when the limit is passed, so a caller gets a full inventory or none.
void retentionListScratch(int fd, const QString& prefix, int& count, QStringList& files, const QString& workspace) {
  // fdopendir takes over the descriptor it is given, but `fd` is still needed for fstatat and
  // openat below, so a second one is opened for the listing.
  core::UniqueFd listing(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) retentionFsError("Cannot list scratch", mc::joinedPath(workspace, prefix), errno);
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) retentionFsError("Cannot list scratch", mc::joinedPath(workspace, prefix), errno);
  listing.release();  // the listing owns it now
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on an error. Only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) retentionFsError("Cannot list scratch", mc::joinedPath(workspace, prefix), errno);
      return;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // `count` is shared by reference across the recursion and the registered folders, which is
    // what makes the limit a total.
    if (++count > kRetentionScratchEntriesMax) stateError("Scratch inventory is unsafe or too large");
    const QString relative = prefix + QLatin1Char('/') + QFile::decodeName(name);
    struct stat status {};
    if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      retentionFsError("Cannot read file status", mc::joinedPath(workspace, relative), errno);
    }
    if (S_ISLNK(status.st_mode)) stateError("Scratch inventory is unsafe or too large");
    if (S_ISDIR(status.st_mode)) {
      // O_NOFOLLOW still matters after the status check, because the entry could have been
      // replaced by a link since then.
      core::UniqueFd child(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) stateError("Scratch inventory is unsafe or too large");
      retentionListScratch(child.get(), relative, count, files, workspace);
    } else if (S_ISREG(status.st_mode)) {
      // Sockets, pipes and devices are counted but not listed, so a clean-up leaves them and the
      // folder that holds them.
      files.append(relative);
    }
  }
}

// The regular files inside the registered scratch folders, by workspace-relative name.
QStringList retentionScratchInventory(int root, const Json& document, const QString& workspace) {
  const QStringList registered = retentionScratchDirectories(document);
  QStringList files;
  int count = 0;
  for (const QString& directory : registered) {
    // A folder inside another registered one is already covered by the outer listing: with "tmp"
    // and "tmp/a", only "tmp" is listed. The added slash keeps "tmp2" from passing as a child of
    // "tmp".
    const bool nested = std::any_of(registered.begin(), registered.end(), [&directory](const QString& other) {
      return other != directory && directory.startsWith(other + QLatin1Char('/'));
    });
    if (nested) continue;
    const std::optional<core::UniqueFd> folder =
        retentionWalk(root, directory.split(QLatin1Char('/')), mc::joinedPath(workspace, directory), "Unowned scratch path");
    if (!folder) continue;
    retentionListScratch(folder->get(), directory, count, files, workspace);
  }
  return files;
}

// Decides from the journal alone whether files may go. A pending delivery blocks it; processing,
// and verified output from document version 3 on, need "writersStopped". Verified output of
// version 2 is therefore cleanable without that flag, and so are the stages not named here.
bool retentionCleanable(const Json& document) {
  const QString stage = mc::stageOf(document);
  if (stage == QLatin1String(mc::kDeliveryPending)) return false;
  if (stage == QLatin1String(mc::kProcessing) || (stage == QLatin1String(mc::kOutputVerified) && mc::versionOf(document) >= 3)) {
    return mc::flag(document, "writersStopped");
  }
  return true;
}

// Adds up the files on disk, not sizes recorded in the journal, so a missing file adds nothing. A
// scratch file that is also an owned asset is counted once. A link in place of a file makes the
// whole measurement throw.
MediaRetentionState retentionStateOf(const QString& workspace, const Json& document) {
  const core::UniqueFd root = retentionOpenWorkspace(workspace);
  const RetentionOwned owned = retentionOwnedAssets(document);
  QStringList names = owned.names;
  for (const QString& file : retentionScratchInventory(root.get(), document, workspace)) {
    if (!names.contains(file)) names.append(file);
  }
  MediaRetentionState state;
  for (const QString& name : names) {
    if (const std::optional<RetentionPlainFile> file = retentionLookup(root.get(), name, workspace)) state.retainedBytes += file->bytes;
  }
  state.cleanable = retentionCleanable(document);
  state.delivered = mc::stageOf(document) == QLatin1String(mc::kDelivered);
  state.retired = mc::flag(document, "retired");
  return state;
}

// Turns a missing journal into a state error, so the callers can work with a plain document. The
// lease is taken by value and stays held by the coroutine while it waits.
QCoro::Task<Json> retentionRequireJournal(mc::LeasePtr lease) {
  const std::optional<Json> current = co_await mc::readState(lease);
  if (!current) stateError("No owned media checkpoint");
  co_return *current;
}

// Whether delivered files would be hit: the destination, or a delivered file, inside the workspace.
bool retentionDeliveryInsideWorkspace(const Json& document, const QString& workspace) {
  // The destination itself is tested first; if it lies in the workspace, the delivered names need
  // no look.
  const QString destination = mc::textOf(document.at("destination"));
  if (destination == workspace || mc::liesInside(destination, workspace)) return true;
  for (const Json& name : document.at("names")) {
    const QString joined = mc::joinedPath(destination, mc::textOf(name));
    // cleanPath only tidies "." and ".." in the text. That is enough for a file that does not
    // exist, but a link has to be resolved on disk, since a name outside the workspace may point
    // into it.
    QString target = QDir::cleanPath(joined);
    struct stat status {};
    // lstat also succeeds for a link whose target is gone, so such a name reaches the resolving
    // call and its catch.
    if (::lstat(QFile::encodeName(joined).constData(), &status) == 0) {
      try {
        target = mc::resolvedPath(joined);
      } catch (const core::FileSystemException&) {
        // A dangling link: judged by where it stands.
      }
    }
    if (target == workspace || mc::liesInside(target, workspace)) return true;
  }
  return false;
}

// Tells failures that concern a single file from those that must end the clean-up. The former mark
// the result incomplete and the loop moves on; the latter are thrown again.
bool retentionFailureIsLocal(const core::ExceptionPtr& error) {
  return dynamic_cast<const core::FileSystemException*>(error.get()) || dynamic_cast<const database::StateError*>(error.get());
}

}  // namespace

// Reads the journal afresh on each call and changes nothing, so the sweep can call it before and
// after a clean-up. The body captures the lease rather than `this`, and an exception comes back as
// a failed result.
QCoro::Task<core::Result<MediaRetentionState>> MediaCheckpointRecovery::retentionState() {
  auto body = [lease = lease_]() -> QCoro::Task<MediaRetentionState> {
    const Json current = co_await retentionRequireJournal(lease);
    co_return retentionStateOf(lease->workspace, current);
  };
  co_return co_await core::runCatching(std::move(body));
}

// Works in a fixed order: refuse, record the retirement, delete unowned scratch files, delete
// owned files when retiring, remove empty scratch folders, measure again. With `retireSources`
// false, only scratch goes, unless the journal is already retired or delivered.
QCoro::Task<core::Result<MediaCleanupResult>> MediaCheckpointRecovery::cleanupRetention(bool retireSources) {
  auto body = [lease = lease_, retireSources]() -> QCoro::Task<MediaCleanupResult> {
    Json current = co_await retentionRequireJournal(lease);
    const QString& workspace = lease->workspace;
    // A refusal deletes nothing and reports 0 bytes reclaimed, the present size, and incomplete,
    // so the caller sees that work is left.
    const auto refused = [&]() {
      return MediaCleanupResult{0, retentionStateOf(workspace, current).retainedBytes, true};
    };
    if (!retentionCleanable(current)) co_return refused();
    const bool delivered = mc::stageOf(current) == QLatin1String(mc::kDelivered);
    bool retiring = retireSources || mc::flag(current, "retired");
    // A delivered job is retired whatever the argument says, because its files now live at the
    // destination. That holds only if the destination is elsewhere; inside the workspace the
    // clean-up could delete the delivered files themselves.
    if (delivered) {
      if (retentionDeliveryInsideWorkspace(current, workspace)) co_return refused();
      retiring = true;
    }

    const core::UniqueFd root = retentionOpenWorkspace(workspace);
    // Both inventories are taken before the first write. An oversized scratch folder, a link in it
    // or a conflicting asset entry thus ends the call with nothing recorded and nothing deleted.
    const QStringList scratchFiles = retentionScratchInventory(root.get(), current, workspace);
    RetentionOwned owned = retentionOwnedAssets(current);
    if (retiring && !mc::flag(current, "retired")) {
      // Recorded before any owned file goes, so an interrupted clean-up never looks resumable.
      const QString stage = mc::stageOf(current);
      // A named string, because the pointer from c_str() must stay valid until the awaited write
      // has finished.
      const std::string stageText = stage.toStdString();
      // The stage is passed back unchanged; only the "retired" mark is new.
      co_await mc::advance(lease, current, Json{{"retired", true}}, stageText.c_str());
      // Read again so that the steps below work from the document as it was recorded, with the
      // owned assets rebuilt from it.
      current = co_await retentionRequireJournal(lease);
      owned = retentionOwnedAssets(current);
    }

    MediaCleanupResult result;
    for (const QString& name : scratchFiles) {
      // An owned asset lying in a scratch folder is left to the loop below, where it goes only
      // when retiring and only after its content was checked.
      if (owned.entries.contains(name)) continue;
      try {
        if (const std::optional<qint64> bytes = retentionDelete(root.get(), name, workspace)) result.reclaimedBytes += *bytes;
      } catch (...) {
        if (!retentionFailureIsLocal(core::exceptionFromCurrent())) throw;
        result.incomplete = true;
      }
    }

    if (retiring) {
      for (const QString& name : owned.names) {
        std::optional<RetentionPlainFile> file;
        bool failed = false;
        try {
          file = retentionLookup(root.get(), name, workspace);
        } catch (...) {
          if (!retentionFailureIsLocal(core::exceptionFromCurrent())) throw;
          failed = true;
        }
        if (failed) {
          result.incomplete = true;
          continue;
        }
        // An owned file that is already gone does not make the result incomplete, so a clean-up
        // that was interrupted can be repeated and still finish.
        if (!file) continue;
        // Closes the folder descriptor before the wait. retentionDelete looks the file up again
        // afterwards rather than relying on this earlier result.
        file.reset();
        // Only a file that still has its recorded content is the journal's to delete.
        const std::optional<QString> reason = co_await mc::mismatch(workspace, Json::array({owned.entries.value(name)}));
        // Changed content is left in place. It goes on counting as retained, and the result says
        // that something remains.
        if (reason) {
          result.incomplete = true;
          continue;
        }
        try {
          if (const std::optional<qint64> bytes = retentionDelete(root.get(), name, workspace)) result.reclaimedBytes += *bytes;
        } catch (...) {
          if (!retentionFailureIsLocal(core::exceptionFromCurrent())) throw;
          result.incomplete = true;
        }
      }
    }

    // Comes after the file loops because a folder must be empty to be removed. For "tmp/job", tmp
    // is opened and only job is removed from it. Failures are swallowed and do not mark the result
    // incomplete, as an empty folder holds no bytes that are counted.
    for (const QString& directory : retentionScratchDirectories(current)) {
      QStringList segments = directory.split(QLatin1Char('/'));
      const QByteArray base = QFile::encodeName(segments.takeLast());
      try {
        if (const std::optional<core::UniqueFd> parent = retentionWalk(root.get(), segments, directory, "Unowned scratch path")) {
          ::unlinkat(parent->get(), base.constData(), AT_REMOVEDIR);  // only when empty; failures leave it
        }
      } catch (...) {
      }
    }

    // Measured anew instead of subtracting the reclaimed bytes, so files that were skipped,
    // changed or failed to go are included.
    result.retainedBytes = retentionStateOf(workspace, current).retainedBytes;
    co_return result;
  };
  co_return co_await core::runCatching(std::move(body));
}

// ---- the sweeper ----

struct MediaOutputRetentionState {
  MediaOutputRetention::LoadJobs loadJobs;
  MediaOutputRetention::IsEligible isEligible;
  // In bytes, over the workspaces counted in one sweep. Going over it retires further jobs and
  // keeps the report from being complete.
  qint64 budget = 0;
  MediaOutputRetention::OnReport onReport;
  MediaOutputRetention::Clock clock;
  MediaOutputRetention::SweepLeftovers sweepLeftovers;
  // Null until start(), which also uses it to tell that it has already run.
  std::unique_ptr<QTimer> timer;
  // Set before the first wait of a sweep and cleared at its end, so a second sweep cannot overlap
  // it.
  bool running = false;
  // Never cleared again. A sweep checks it between jobs, so a clean-up already under way is
  // allowed to finish.
  bool disposed = false;
};

namespace {

struct RetentionKeptJob {
  MediaRetentionJob job;
  // The bytes this job added to the report in the first pass. The second pass needs them to swap
  // or take back exactly that share.
  qint64 firstRetained = 0;
};

// The first pass cleans each idle job lightly and totals what stays; the second goes through those
// jobs by age and retires the old ones, or as many as the budget demands. One job's failure is
// noted and the sweep continues. A call during another sweep, or after disposal, returns an
// incomplete report at once without calling `onReport`.
QCoro::Task<MediaRetentionReport> retentionSweep(std::shared_ptr<MediaOutputRetentionState> s) {
  MediaRetentionReport report;
  if (s->disposed || s->running) {
    report.complete = false;
    co_return report;
  }
  s->running = true;
  // A set of job ids, so a job with trouble in both passes counts once.
  QSet<qint64> unresolved;
  try {
    const QList<MediaRetentionJob> jobs = co_await s->loadJobs();
    QSet<QString> seen;
    QList<RetentionKeptJob> kept;
    for (const MediaRetentionJob& job : jobs) {
      if (s->disposed) {
        report.complete = false;
        break;
      }
      if (job.active) continue;
      bool failed = false;
      try {
        const bool exists = co_await MediaOutputCheckpoint::hasCheckpoint(job.workspace);
        if (!exists) continue;
        const QString resolved = mc::resolvedPath(job.workspace);
        // Two jobs can lead to one workspace. Handling it twice would count its bytes twice, so
        // the second is skipped and the report stays incomplete.
        if (seen.contains(resolved)) {
          report.complete = false;
          continue;
        }
        seen.insert(resolved);
        qint64 reclaimed = 0;
        qint64 retained = 0;
        bool jobUnresolved = false;
        std::optional<RetentionKeptJob> keep;
        // The callback writes to these locals by reference, which works because the lease call is
        // awaited before they are read.
        const core::Result<void> leased = co_await MediaOutputCheckpoint::withLease(
            job.workspace, job.downloadId, [&](MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
              // Asked under the lease, since the job list may be out of date by now.
              const bool eligible = co_await s->isEligible(job);
              if (!eligible) co_return core::Result<void>::success();
              core::Result<MediaRetentionState> state = co_await checkpoint.retentionState();
              if (state.isFailure()) co_return core::Result<void>::failure(state.exceptionOrNull());
              // The bytes still count towards the budget, but the job is unresolved and does not
              // enter the second pass.
              if (!state.dataOrNull()->cleanable) {
                retained += state.dataOrNull()->retainedBytes;
                jobUnresolved = true;
                co_return core::Result<void>::success();
              }
              // At this point only jobs already retired or delivered lose their owned files.
              // Others lose just their scratch until the total is known.
              const bool retire = state.dataOrNull()->retired || state.dataOrNull()->delivered;
              core::Result<MediaCleanupResult> cleaned = co_await checkpoint.cleanupRetention(retire);
              if (cleaned.isFailure()) co_return core::Result<void>::failure(cleaned.exceptionOrNull());
              reclaimed += cleaned.dataOrNull()->reclaimedBytes;
              retained += cleaned.dataOrNull()->retainedBytes;
              if (cleaned.dataOrNull()->incomplete) jobUnresolved = true;
              core::Result<MediaRetentionState> fresh = co_await checkpoint.retentionState();
              if (fresh.isFailure()) co_return core::Result<void>::failure(fresh.exceptionOrNull());
              keep = RetentionKeptJob{job, fresh.dataOrNull()->retainedBytes};
              co_return core::Result<void>::success();
            });
        report.reclaimedBytes += reclaimed;
        report.retainedBytes += retained;
        if (leased.isFailure()) failed = true;
        if (jobUnresolved) unresolved.insert(job.downloadId);
        // Replaces the clean-up's figure with the fresh measurement: with 300 bytes reported and
        // 280 measured, 300 was added above and -20 follows, leaving 280 as the job's share.
        if (keep && leased.isSuccess()) {
          // The share counted for the job is what its clean-up left.
          report.retainedBytes += keep->firstRetained - retained;
          kept.append(*keep);
        }
      } catch (...) {
        failed = true;
      }
      if (failed) {
        unresolved.insert(job.downloadId);
        report.complete = false;
      }
    }

    // Oldest first, so the budget is met at the cost of the jobs untouched for longest. Jobs with
    // equal times keep the order in which they were loaded.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const RetentionKeptJob& a, const RetentionKeptJob& b) { return a.job.updatedAt < b.job.updatedAt; });
    for (const RetentionKeptJob& entry : kept) {
      if (s->disposed) {
        report.complete = false;
        break;
      }
      const QDateTime now = s->clock ? s->clock() : QDateTime::currentDateTime();
      bool stillEligible = true;
      const core::Result<void> leased = co_await MediaOutputCheckpoint::withLease(
          entry.job.workspace, entry.job.downloadId, [&](MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
            const bool eligible = co_await s->isEligible(entry.job);
            if (!eligible || s->disposed) {
              stillEligible = false;
              co_return core::Result<void>::success();
            }
            core::Result<MediaRetentionState> state = co_await checkpoint.retentionState();
            if (state.isFailure()) co_return core::Result<void>::failure(state.exceptionOrNull());
            const MediaRetentionState current = *state.dataOrNull();
            // Time has passed since the first pass, so the old share is swapped for the present
            // one before the budget is tested.
            report.retainedBytes += current.retainedBytes - entry.firstRetained;
            // The total shrinks as jobs are retired, so this stops by itself. With a budget of
            // 1000 and recent jobs of 600, 500 and 300, the total of 1400 retires the oldest; 800
            // remain and the other two stay.
            const bool retire = entry.job.updatedAt <= now.addSecs(-MediaOutputRetention::kIdleAge.count()) ||
                                current.retired || current.delivered || report.retainedBytes > s->budget;
            core::Result<MediaCleanupResult> cleaned = co_await checkpoint.cleanupRetention(retire);
            if (cleaned.isFailure()) co_return core::Result<void>::failure(cleaned.exceptionOrNull());
            report.reclaimedBytes += cleaned.dataOrNull()->reclaimedBytes;
            report.retainedBytes += cleaned.dataOrNull()->retainedBytes - current.retainedBytes;
            if (cleaned.dataOrNull()->incomplete) unresolved.insert(entry.job.downloadId);
            co_return core::Result<void>::success();
          });
      if (leased.isFailure()) {
        unresolved.insert(entry.job.downloadId);
        report.complete = false;
      } else if (!stillEligible) {
        // The callback returned before touching the total, so exactly the first-pass share is
        // taken out again.
        report.retainedBytes -= entry.firstRetained;
        report.complete = false;
      }
    }
    // Awaited before the totals are judged below; an exception from it is logged like any other
    // sweep failure.
    if (s->sweepLeftovers && !s->disposed) co_await s->sweepLeftovers(report);
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[MediaRetention] sweep failed"), core::exceptionFromCurrent());
    report.complete = false;
  }
  // Reached after success and failure alike, since the catch above swallows everything. If it were
  // skipped, later sweeps would be refused.
  s->running = false;
  report.unresolvedJobs = static_cast<int>(unresolved.size());
  if (report.unresolvedJobs > 0 || report.retainedBytes > s->budget) report.complete = false;
  if (s->onReport) s->onReport(report);
  co_return report;
}

}  // namespace

// Only stores the callbacks and the budget. Nothing is swept before start() or run().
MediaOutputRetention::MediaOutputRetention(LoadJobs loadJobs, IsEligible isEligible, qint64 retainedBytesBudget,
                                           OnReport onReport, Clock clock, SweepLeftovers sweepLeftovers)
    : state_(std::make_shared<MediaOutputRetentionState>()) {
  state_->sweepLeftovers = std::move(sweepLeftovers);
  state_->loadJobs = std::move(loadJobs);
  state_->isEligible = std::move(isEligible);
  state_->budget = retainedBytesBudget;
  state_->onReport = std::move(onReport);
  state_->clock = std::move(clock);
}

MediaOutputRetention::~MediaOutputRetention() { dispose(); }

// Sweeps once right away and then at each interval. A second call, or one after dispose(), does
// nothing.
void MediaOutputRetention::start() {
  if (state_->disposed || state_->timer) return;
  state_->timer = std::make_unique<QTimer>();
  state_->timer->setInterval(kSweepInterval);
  // The state owns the timer, so a strong pointer in the timer's callback would form a cycle and
  // keep both alive.
  const std::weak_ptr<MediaOutputRetentionState> weak = state_;
  QObject::connect(state_->timer.get(), &QTimer::timeout, [weak] {
    if (const auto state = weak.lock()) {
      // Nobody awaits a timed sweep; it reports through its callback and logs its own failure.
      [](std::shared_ptr<MediaOutputRetentionState> s) -> QCoro::Task<void> { co_await retentionSweep(std::move(s)); }(state);
    }
  });
  state_->timer->start();
  [](std::shared_ptr<MediaOutputRetentionState> s) -> QCoro::Task<void> { co_await retentionSweep(std::move(s)); }(state_);
}

// Needs no start(). It does not queue behind a running sweep but returns an incomplete report.
QCoro::Task<MediaRetentionReport> MediaOutputRetention::run() { return retentionSweep(state_); }

// Does not wait for a running sweep, which holds its own pointer to the state and stops at its
// next check.
void MediaOutputRetention::dispose() {
  state_->disposed = true;
  state_->timer.reset();
}

}  // namespace app::media_output
