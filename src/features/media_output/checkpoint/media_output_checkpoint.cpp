/*
 * Keeps a numbered JSON journal for a media workspace, so that the progress of a delivery can be
 * read back after a restart. Work enters through withLease, which claims the workspace within the
 * process, locks the state folder on a worker, runs the caller's action with a checkpoint object
 * and then releases everything. Appends check a new document against the last revision and hand
 * the text to a worker, which stages, flushes and renames it. The lease carries the descriptors,
 * the last known revision and a possible deferred delivery; such a delivery keeps the lease open
 * in the background until its files and final record are written.
 */
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include "core/database/database_errors.h"
#include "core/files/file_system_exception.h"
#include "core/files/unique_fd.h"
#include "core/files/write_back.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "core/utils/outside_json.h"
#include "features/media_output/checkpoint/media_checkpoint_journal.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QPromise>
#include <QtCore/QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::media_output {

namespace {

using media_checkpoint::Json;
using media_checkpoint::LeasePtr;

// The resolved paths of the workspaces leased in this process; touched on the event loop only.
QSet<QString>& checkpointHeldWorkspaces() {
  // An entry goes in before the lock is taken and comes out once checkpointRelease has closed the
  // descriptors.
  static QSet<QString> held;
  return held;
}

// Atomic because it is set through a static setter while revision writes read it on a worker
// thread.
std::atomic<MediaOutputCheckpoint::WriteStepHook> checkpointWriteStepHook{nullptr};

void checkpointNoteStep(MediaOutputCheckpoint::WriteStep step) {
  if (const auto hook = checkpointWriteStepHook.load()) hook(step);
}

// The error number comes in as an argument because building the strings for the exception could
// change errno.
[[noreturn]] void checkpointFsError(const char* message, const QString& path, int error) {
  throw core::FileSystemException(QString::fromLatin1(message), path, core::OsError::fromErrno(error));
}

// "0042.json" / "0042.write": four digits and the suffix.
bool checkpointNumberedName(const char* name, const char* suffix) {
  // A name shorter than four characters fails at its terminating zero, so the comparison at offset
  // 4 stays inside the string. "10000.json" is refused too: after four digits, "0.json" is left
  // instead of ".json".
  for (int i = 0; i < 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return std::strcmp(name + 4, suffix) == 0;
}

// Pads to at least four digits: 7 gives "0007". From 10000 on the name has five digits, which
// checkpointNumberedName does not accept, so revision numbers have to stay below that.
std::string checkpointStem(qint64 revision) {
  char stem[32];
  std::snprintf(stem, sizeof stem, "%04lld", static_cast<long long>(revision));
  return stem;
}

// The whole history, read through the state folder's descriptor and checked revision by
// revision. Runs on a worker: it touches no shared state.
std::optional<Json> checkpointReadJournal(int stateFd, const QString& stateDirectory,
                                          const media_checkpoint::RevisionContext& context) {
  // Opening "." again gives the listing its own read position. A duplicated descriptor shares its
  // position with the original, so a second listing through it could start where an earlier one
  // ended.
  const int listFd = ::openat(stateFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) checkpointFsError("Cannot list checkpoint", stateDirectory, errno);
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    // Saved before close, which may overwrite errno. From a successful fdopendir on, the
    // descriptor belongs to the DIR and closedir closes it.
    const int error = errno;
    ::close(listFd);
    checkpointFsError("Cannot list checkpoint", stateDirectory, error);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);

  struct Revision {
    std::string name;
    qint64 size = 0;
  };
  std::vector<Revision> revisions;
  int count = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; a cleared errno is what tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) checkpointFsError("Cannot list checkpoint", stateDirectory, errno);
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // Lock and staging files count here as well, so the listing stays bounded even in a folder
    // filled with names that are skipped below.
    if (++count > MediaOutputCheckpoint::kMaxStateEntries) media_checkpoint::formatError("Too many checkpoint artifacts");
    // A staging file is a write that did not reach its rename, so it is no part of the history. It
    // stays until checkpointWriteRevision writes the same number again.
    if (std::strcmp(name, ".lock") == 0 || checkpointNumberedName(name, ".write")) continue;
    struct stat status {};
    if (::fstatat(stateFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      checkpointFsError("Cannot read checkpoint entry", stateDirectory + QLatin1Char('/') + QFile::decodeName(name), errno);
    }
    // Links were not followed by the status call, so a link named like a revision is refused here
    // along with folders and unknown names.
    if (!S_ISREG(status.st_mode) || !checkpointNumberedName(name, ".json")) {
      media_checkpoint::formatError("Unknown checkpoint artifact");
    }
    revisions.push_back({name, static_cast<qint64>(status.st_size)});
    if (static_cast<int>(revisions.size()) > MediaOutputCheckpoint::kMaxRevisionFiles) {
      media_checkpoint::formatError("Too many revisions");
    }
  }
  // Folder order is arbitrary. With exactly four digits in each name, text order is also number
  // order.
  std::sort(revisions.begin(), revisions.end(), [](const Revision& a, const Revision& b) { return a.name < b.name; });
  for (std::size_t j = 0; j < revisions.size(); ++j) {
    // The history has to run from 0 without a gap. With 0000, 0001 and 0003 present, position 2
    // expects "0002.json", finds "0003.json" and the whole journal is refused.
    if (revisions[j].name != checkpointStem(static_cast<qint64>(j)) + ".json" ||
        revisions[j].size > MediaOutputCheckpoint::kMaxRevisionBytes) {
      media_checkpoint::formatError("Invalid checkpoint sequence");
    }
  }

  std::optional<Json> previous;
  std::string bytes;
  for (std::size_t j = 0; j < revisions.size(); ++j) {
    const QString path = stateDirectory + QLatin1Char('/') + QString::fromStdString(revisions[j].name);
    // The entry may have been replaced since it was listed: a link makes the open fail, and a pipe
    // does not block it. The status check on the open descriptor then turns away anything that is
    // not a regular file.
    const core::UniqueFd fd(::openat(stateFd, revisions[j].name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) checkpointFsError("Cannot open checkpoint revision", path, errno);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) checkpointFsError("Cannot read checkpoint revision", path, errno);
    if (!S_ISREG(opened.st_mode)) media_checkpoint::formatError("Unknown checkpoint artifact");
    // One byte past the limit shows a file that grew after it was listed. The buffer starts at the
    // listed size and grows only for a file that grew, so a read does not clear the whole limit.
    const std::size_t ceiling = static_cast<std::size_t>(MediaOutputCheckpoint::kMaxRevisionBytes) + 1;
    // For a listed size of 100 the buffer holds 101 bytes: the first read brings 100, the next
    // returns 0 and ends the loop. Without the spare byte the buffer would be full at once, and
    // the end of the file could not be told from growth.
    bytes.resize(std::min(static_cast<std::size_t>(revisions[j].size) + 1, ceiling));
    std::size_t filled = 0;
    for (;;) {
      const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        checkpointFsError("Cannot read checkpoint revision", path, errno);
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
      // A full buffer means that the file grew. Going on without enlarging it would ask read for
      // zero bytes, and the 0 it returns would look like the end of the file.
      if (filled == bytes.size()) {
        if (bytes.size() == ceiling) media_checkpoint::formatError("Invalid checkpoint sequence");
        bytes.resize(std::min(bytes.size() * 2, ceiling));
      }
    }
    bytes.resize(filled);
    // A revision nested past the limit is refused before it is built: copying or comparing it
    // would overflow the stack.
    Json document = core::readOutsideOrderedJson(bytes);
    if (document.is_discarded()) media_checkpoint::formatError("Invalid checkpoint JSON");
    if (!document.is_object()) media_checkpoint::formatError("Invalid checkpoint document");
    // Each revision is checked against the one before it, and the first against none, so one bad
    // step makes the whole read fail. Just the latest document is kept; an empty folder yields no
    // value.
    media_checkpoint::checkRevision(document, static_cast<qint64>(j), previous ? &*previous : nullptr, context);
    previous = std::move(document);
  }
  return previous;
}

// Staging file, flush, rename without replacing, flush of the folder. Runs on a worker.
void checkpointWriteRevision(int stateFd, const QString& stateDirectory, qint64 revision, const std::string& text) {
  const std::string stem = checkpointStem(revision);
  const std::string finalName = stem + ".json";
  const std::string stagingName = stem + ".write";
  const QString stagingPath = stateDirectory + QLatin1Char('/') + QString::fromStdString(stagingName);
  struct stat status {};
  // A revision is never overwritten. This check stops a duplicate number before a staging file is
  // made; the rename below repeats the rule atomically.
  if (::fstatat(stateFd, finalName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    media_checkpoint::stateError("Checkpoint revision exists");
  }
  if (errno != ENOENT) checkpointFsError("Cannot inspect checkpoint revision", stateDirectory, errno);
  // A leftover from an interrupted write of the same number is removed, since the exclusive create
  // below would fail on it. Anything but a regular file is left alone and reported.
  if (::fstatat(stateFd, stagingName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(status.st_mode)) media_checkpoint::stateError("Invalid staging artifact");
    if (::unlinkat(stateFd, stagingName.c_str(), 0) != 0) checkpointFsError("Cannot replace staging file", stagingPath, errno);
  } else if (errno != ENOENT) {
    checkpointFsError("Cannot inspect staging file", stagingPath, errno);
  }

  const int fd = ::openat(stateFd, stagingName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) checkpointFsError("Cannot create staging file", stagingPath, errno);
  int failure = 0;
  std::size_t written = 0;
  // A short write goes on from where it stopped and an interrupted one is repeated. A write of
  // zero bytes counts as an I/O error, as the loop might otherwise not end.
  while (written < text.size() && failure == 0) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno != EINTR) failure = errno;
    } else if (count == 0) {
      failure = EIO;
    } else {
      written += static_cast<std::size_t>(count);
    }
  }
  // The data and the size are what a revision needs to be read back; times are not.
  if (failure == 0 && ::fdatasync(fd) != 0) failure = errno;
  // Linux has released the descriptor even when close reports EINTR, so that is no failure and
  // must not be retried. An earlier error is kept, being nearer to the cause.
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) {
    // A cut write (full disk, file size limit) leaves no half revision behind.
    ::unlinkat(stateFd, stagingName.c_str(), 0);
    checkpointFsError("Cannot write checkpoint revision", stagingPath, failure);
  }
  checkpointNoteStep(MediaOutputCheckpoint::WriteStep::stagingWritten);
  // The data is flushed before the file gets its final name, so a crash cannot leave a numbered
  // revision with missing content. RENAME_NOREPLACE also catches a file that appeared after the
  // check above; the staging file then stays behind, and readers skip it.
  if (::renameat2(stateFd, stagingName.c_str(), stateFd, finalName.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error == EEXIST) media_checkpoint::stateError("Checkpoint revision exists");
    checkpointFsError("Cannot publish checkpoint revision", stagingPath, error);
  }
  checkpointNoteStep(MediaOutputCheckpoint::WriteStep::renamed);
  // The new name survives a power loss only after the folder itself is flushed. When this fails
  // the error is thrown although the file already has its final name, which is why appendRevision
  // forgets its copy before writing.
  if (::fdatasync(stateFd) != 0) checkpointFsError("Cannot flush checkpoint folder", stateDirectory, errno);
  checkpointNoteStep(MediaOutputCheckpoint::WriteStep::folderSynced);
}

// Opens (creating when missing) the state folder and its lock and takes the lock.
void checkpointAcquire(MediaCheckpointLease& lease, MediaOutputCheckpoint::HeldLock held) {
  lease.stateDirectory = MediaOutputCheckpoint::stateDirectoryOf(lease.workspace);
  const QByteArray statePath = QFile::encodeName(lease.stateDirectory);
  struct stat status {};
  if (::lstat(statePath.constData(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) media_checkpoint::stateError("Checkpoint directory is a link");
  } else if (errno == ENOENT) {
    // EEXIST is accepted because another process may create the folder between the two calls. The
    // open below still insists on a real folder.
    if (::mkdir(statePath.constData(), 0700) != 0 && errno != EEXIST) {
      checkpointFsError("Cannot create checkpoint folder", lease.stateDirectory, errno);
    }
  } else {
    checkpointFsError("Cannot inspect checkpoint folder", lease.stateDirectory, errno);
  }
  // The lock, the reads and the writes go through this descriptor, so they stay with the same
  // folder even if its path is renamed or replaced during the lease.
  lease.stateFd = ::open(statePath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lease.stateFd < 0) {
    if (errno == ELOOP) media_checkpoint::stateError("Checkpoint directory is a link");
    checkpointFsError("Cannot open checkpoint folder", lease.stateDirectory, errno);
  }
  const QString lockPath = lease.stateDirectory + QStringLiteral("/.lock");
  if (::fstatat(lease.stateFd, ".lock", &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(status.st_mode)) media_checkpoint::stateError("Checkpoint lock is a link");
    if (!S_ISREG(status.st_mode)) media_checkpoint::stateError("Checkpoint lock is not a file");
  }
  // Non-blocking: a pipe put in the lock's place would hold the open until someone reads it.
  lease.lockFd =
      ::openat(lease.stateFd, ".lock", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lease.lockFd < 0) {
    if (errno == ELOOP) media_checkpoint::stateError("Checkpoint lock is a link");
    // Opening a pipe for writing without blocking gives ENXIO when nobody reads it, and a folder
    // gives EISDIR.
    if (errno == ENXIO || errno == EISDIR) media_checkpoint::stateError("Checkpoint lock is not a file");
    checkpointFsError("Cannot open checkpoint lock", lockPath, errno);
  }
  // A pipe that does have a reader opens without an error, so the type is checked again on the
  // descriptor itself.
  if (::fstat(lease.lockFd, &status) != 0) checkpointFsError("Cannot inspect checkpoint lock", lockPath, errno);
  if (!S_ISREG(status.st_mode)) media_checkpoint::stateError("Checkpoint lock is not a file");
  const bool waits = held == MediaOutputCheckpoint::HeldLock::waitForItsHolder;
  QElapsedTimer waited;
  waited.start();
  int locked;
  for (;;) {
    // flock belongs to the open file and not to the path, so closing lockFd is what gives the lock
    // up. The file itself stays in the folder, and its mere presence does not mean that a lease is
    // held.
    locked = ::flock(lease.lockFd, LOCK_EX | LOCK_NB);
    if (locked == 0 || errno == EINTR) {
      if (locked == 0) break;
      continue;
    }
    // Only a lock held elsewhere is waited for, and only when the caller asked for it and the
    // patience has not run out. Any other error ends the loop at once.
    if (errno != EWOULDBLOCK || !waits || waited.elapsed() >= MediaOutputCheckpoint::kHeldLockPatienceMs) break;
    // On a worker: polled, so that the wait ends on its own and never blocks a release.
    ::usleep(20000);
  }
  if (locked != 0) checkpointFsError("Checkpoint lock is held", lockPath, errno);
}

// Answers true when in doubt: a link, a non-folder or a folder that cannot be read counts as
// state, so that nobody takes it for empty. False needs a missing folder, or one holding nothing
// but a regular ".lock" and staging files. For example, ".lock" with "0000.write" gives false, and
// adding "0000.json" gives true.
bool checkpointFolderHasState(const QString& stateDirectory) {
  struct stat status {};
  if (::lstat(QFile::encodeName(stateDirectory).constData(), &status) != 0) return errno != ENOENT;
  if (!S_ISDIR(status.st_mode)) return true;
  const int fd = ::open(QFile::encodeName(stateDirectory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return true;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) return errno != 0;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (std::strcmp(name, ".lock") != 0 && !checkpointNumberedName(name, ".write")) return true;
    // Even the names that may be ignored must be regular files; a folder or link called ".lock"
    // counts as state.
    if (::fstatat(::dirfd(dir), name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) return true;
  }
}

// State under either name counts: a workspace of an earlier version keeps its folder.
bool checkpointHasStateBlocking(const QString& workspace) {
  for (const char* name :
       {MediaOutputCheckpoint::kStateDirectoryName, MediaOutputCheckpoint::kLegacyStateDirectoryName}) {
    if (checkpointFolderHasState(workspace + QLatin1Char('/') + QLatin1String(name))) return true;
  }
  return false;
}

}  // namespace

namespace media_checkpoint {

// Both helpers throw, so the checks that call them need no return of their own. This one is for
// operations refused in the present state, the next for journal content that cannot be accepted.
void stateError(const char* message) { throw database::StateError(QString::fromLatin1(message)); }
void formatError(const char* message) { throw database::FormatException(QString::fromLatin1(message)); }

// With its default settings dump throws on text that is not valid UTF-8, so a bad string surfaces
// here and not in the file.
std::string encoded(const Json& json) { return json.dump(); }
// Compares the written form, which is stricter than the library's own equality: 1 and 1.0 are
// equal as values but differ as text.
bool sameJson(const Json& a, const Json& b) { return a.dump() == b.dump(); }

void requireLeased(const MediaCheckpointLease& lease) {
  if (!lease.leased) stateError("Checkpoint lease has ended");
}

namespace {
// Leaves the check of the lease to its callers, which make it before the first wait. Afterwards
// the lease may end without harming a read already under way.
QCoro::Task<std::optional<Json>> checkpointReadUnchecked(LeasePtr lease) {
  const RevisionContext context{lease->downloadId, lease->workspace};
  // The worker reads through its own descriptor, which stays valid even if the lease ends first.
  const int fd = ::fcntl(lease->stateFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) checkpointFsError("Cannot read checkpoint", lease->stateDirectory, errno);
  // The worker gets copies and does not touch the lease. Exceptions travel back as a Result and
  // are thrown again on the awaiting side.
  auto future = QtConcurrent::run([fd, directory = lease->stateDirectory, context] {
    const core::UniqueFd owned(fd);
    return core::runCatchingSync([&] { return checkpointReadJournal(owned.get(), directory, context); });
  });
  core::Result<std::optional<Json>> result = co_await future;
  co_return std::move(result).dataOrThrow();
}

// The last revision: the lease's copy once known, else the journal read from disk (and kept).
QCoro::Task<std::optional<Json>> checkpointLastRevision(LeasePtr lease) {
  // Two fields are needed because an empty journal is also a known answer: known with a null
  // pointer means that no revision exists, while not known means that the files have to be read.
  if (lease->lastRevisionKnown) {
    if (!lease->lastRevision) co_return std::nullopt;
    co_return std::optional<Json>(*lease->lastRevision);
  }
  std::optional<Json> state = co_await checkpointReadUnchecked(lease);
  lease->lastRevisionKnown = true;
  lease->lastRevision = state ? std::make_shared<const Json>(*state) : nullptr;
  co_return state;
}
}  // namespace

QCoro::Task<std::optional<Json>> readState(LeasePtr lease) {
  requireLeased(*lease);
  std::optional<Json> state = co_await checkpointLastRevision(lease);
  co_return state;
}

// Goes to the files even when the lease has a copy, and leaves that copy as it was.
QCoro::Task<std::optional<Json>> readStateFromFiles(LeasePtr lease) {
  requireLeased(*lease);
  std::optional<Json> state = co_await checkpointReadUnchecked(lease);
  co_return state;
}

QCoro::Task<> appendRevision(LeasePtr lease, Json document) {
  requireLeased(*lease);
  // A second append during a running one is refused, not queued. Both would work out the same next
  // number from the same last revision.
  if (lease->appending) stateError("Concurrent checkpoint mutation");
  lease->appending = true;
  // checkpointRelease waits on this future before it closes the folder descriptor that the writing
  // worker uses.
  QPromise<void> ended;
  ended.start();
  lease->pendingAppend = ended.future();
  // The error is held back so that the clean-up after the try block runs on success and failure
  // alike; otherwise a failed append would block later ones and leave a release waiting.
  std::exception_ptr failure;
  try {
    const std::optional<Json> current = co_await checkpointLastRevision(lease);
    // An empty journal expects revision 0; when the last one is 4, the new document has to be 5.
    const qint64 expected = current ? current->at("revision").get<qint64>() + 1 : 0;
    const RevisionContext context{lease->downloadId, lease->workspace};
    checkRevision(document, expected, current ? &*current : nullptr, context);

    std::string text = encoded(document);
    // The last two numbers are kept for closing steps. With room for N files, an ordinary revision
    // is refused from N - 2 on, while a retired document, or a processing or verified one whose
    // writers have stopped, may still use N - 2 and N - 1. A journal that is nearly full can thus
    // still be brought to rest.
    const bool quietStep = flag(document, "retired") ||
                           ((stageOf(document) == QLatin1String(kProcessing) ||
                             stageOf(document) == QLatin1String(kOutputVerified)) &&
                            flag(document, "writersStopped"));
    const qint64 limit = quietStep ? MediaOutputCheckpoint::kMaxRevisionFiles : MediaOutputCheckpoint::kMaxRevisionFiles - 2;
    if (expected >= limit || static_cast<qint64>(text.size()) > MediaOutputCheckpoint::kMaxRevisionBytes) {
      stateError("Checkpoint limit exceeded");
    }
    // Not known while the write runs: a write that fails half-way leaves the files to tell.
    lease->lastRevisionKnown = false;
    lease->lastRevision.reset();
    auto writtenDocument = std::make_shared<const Json>(std::move(document));
    // Uses the lease's own descriptor, not a duplicate as reads do. This relies on pendingAppend
    // being set, so that a release cannot close it during the write.
    auto future = QtConcurrent::run([fd = lease->stateFd, directory = lease->stateDirectory, expected, text = std::move(text)] {
      return core::runCatchingSync([&] { checkpointWriteRevision(fd, directory, expected, text); });
    });
    core::Result<void> written = co_await future;
    written.dataOrThrow();
    // Reached only after the folder flush succeeded, so the kept copy matches what is on disk and
    // the next read needs no file access.
    lease->lastRevision = std::move(writtenDocument);
    lease->lastRevisionKnown = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The lease is ready for another append before the future finishes, so whoever waited on it does
  // not find the old state.
  lease->appending = false;
  lease->pendingAppend.reset();
  ended.finish();
  if (failure) std::rethrow_exception(failure);
}

// Builds the next revision from the current one: top-level keys of the overlay replace whole
// values, nested objects are not merged. Stage and revision are set last, so an overlay cannot
// change them. From revision 4, an overlay with just "destination" gives revision 5 with that one
// field, and the stage, changed.
QCoro::Task<> advance(LeasePtr lease, Json current, Json overlay, const char* stage) {
  Json next = current;
  for (const auto& [key, value] : overlay.items()) next[key] = value;
  next["stage"] = stage;
  next["revision"] = current.at("revision").get<qint64>() + 1;
  co_await appendRevision(std::move(lease), std::move(next));
}

// Guards a transition and returns the document it starts from. It fails without a journal, in a
// stage that is not listed, or on a retired document that is not delivered. The names are read
// after a wait, so the list has to live until the task ends, as it does when the call is awaited
// in the same expression.
QCoro::Task<Json> requireStage(LeasePtr lease, std::initializer_list<const char*> allowed) {
  const std::optional<Json> current = co_await readState(lease);
  if (!current) stateError("Invalid checkpoint transition");
  const QString stage = stageOf(*current);
  const bool known = std::any_of(allowed.begin(), allowed.end(), [&stage](const char* name) { return stage == QLatin1String(name); });
  if (!known || (flag(*current, "retired") && stage != QLatin1String(kDelivered))) stateError("Invalid checkpoint transition");
  co_return *current;
}

}  // namespace media_checkpoint

MediaCheckpointJournal::MediaCheckpointJournal(std::shared_ptr<MediaCheckpointLease> lease)
    : lease_(std::move(lease)) {}
MediaCheckpointProcessing::MediaCheckpointProcessing(std::shared_ptr<MediaCheckpointLease> lease)
    : lease_(std::move(lease)) {}
MediaCheckpointPublication::MediaCheckpointPublication(std::shared_ptr<MediaCheckpointLease> lease)
    : lease_(std::move(lease)) {}
MediaCheckpointRecovery::MediaCheckpointRecovery(std::shared_ptr<MediaCheckpointLease> lease)
    : lease_(std::move(lease)) {}

// Every part holds the one lease; the bases are made in their order, so the last takes it over.
MediaOutputCheckpoint::MediaOutputCheckpoint(std::shared_ptr<MediaCheckpointLease> lease)
    : MediaCheckpointJournal(lease),
      MediaCheckpointProcessing(lease),
      MediaCheckpointPublication(lease),
      MediaCheckpointRecovery(std::move(lease)) {}

const QString& MediaCheckpointJournal::workspace() const { return lease_->workspace; }
const QString& MediaCheckpointJournal::stateDirectory() const { return lease_->stateDirectory; }
qint64 MediaCheckpointJournal::downloadId() const { return lease_->downloadId; }
bool MediaCheckpointJournal::leased() const { return lease_->leased; }
// Stored in the lease, so checkpoint objects on the same lease share it. It affects fingerprints
// taken afterwards, so it has to be set before create to count for the sources.
void MediaCheckpointJournal::markFilesByIdentity() { lease_->identityFingerprints = true; }
bool MediaCheckpointJournal::marksFilesByIdentity() const { return lease_->identityFingerprints; }

void MediaCheckpointJournal::setWriteStepHookForTesting(WriteStepHook hook) { checkpointWriteStepHook.store(hook); }

namespace {

// Deferred deliveries by resolved workspace: the ones still running, and the ones that failed in
// this process. Touched on the event loop only.
QHash<QString, QFuture<void>>& checkpointDeferredRunning() {
  static QHash<QString, QFuture<void>> running;
  return running;
}

// An entry stays until a later deferred delivery of the same workspace succeeds. It is memory only
// and starts empty with each process.
QSet<QString>& checkpointDeferredFailed() {
  static QSet<QString> failed;
  return failed;
}

std::atomic<MediaOutputCheckpoint::DeferredStepHook> checkpointDeferredStepHook{nullptr};

void checkpointNoteDeferredStep(MediaOutputCheckpoint::DeferredStep step) {
  if (const auto hook = checkpointDeferredStepHook.load()) hook(step);
}

// The end of a lease: no operation accepted any more, the running append awaited, the lock and
// the folder closed, the workspace free for the next lease.
QCoro::Task<core::Result<void>> checkpointRelease(LeasePtr lease, QString root) {
  // Cleared before the wait below, so that no new operation can start while the last append
  // finishes.
  lease->leased = false;
  if (lease->pendingAppend) {
    // A copy, because appendRevision clears the optional in the lease before it ends the promise.
    QFuture<void> pending = *lease->pendingAppend;
    co_await pending;
  }
  int closeError = 0;
  if (lease->lockFd >= 0 && ::close(lease->lockFd) != 0) closeError = errno;
  lease->lockFd = -1;
  if (lease->stateFd >= 0) ::close(lease->stateFd);
  lease->stateFd = -1;
  // Comes after both closes: a lease that started earlier would meet the file lock of this one. It
  // also happens when a close failed, so the workspace does not stay blocked in this process.
  checkpointHeldWorkspaces().remove(root);
  if (closeError != 0 && closeError != EINTR) {
    co_return core::Result<void>::failure(core::FileSystemException(
        QStringLiteral("Cannot release checkpoint lock"), lease->stateDirectory + QStringLiteral("/.lock"),
        core::OsError::fromErrno(closeError)));
  }
  co_return core::Result<void>::success();
}

// The delivery's last record, after the lease's action answered: the published files and their
// folder flushed, then the record written; the lease ends after it.
QCoro::Task<void> checkpointFinishDeferred(LeasePtr lease, QString root, std::shared_ptr<QPromise<void>> ended) {
  // Taken out of the lease, which no longer carries a request while the record is written.
  const MediaCheckpointDeferredDelivery delivery = *std::exchange(lease->deferredDelivery, std::nullopt);
  checkpointNoteDeferredStep(MediaOutputCheckpoint::DeferredStep::begun);
  QStringList folders;
  for (const QString& path : delivery.publishedPaths) {
    const QString folder = QFileInfo(path).absolutePath();
    // Each folder is flushed once, however many files went into it: a/x and a/y give the single
    // folder a.
    if (!folders.contains(folder)) folders.append(folder);
  }
  // The files have to be on disk before the journal says so. In the other order a crash could
  // leave a delivered record for files whose content was lost.
  const int flushError = co_await core::flushToDiskBatched(delivery.publishedPaths, folders);
  core::Result<void> recorded = core::Result<void>::success();
  if (flushError != 0) {
    recorded = core::Result<void>::failure(core::FileSystemException(
        QStringLiteral("Cannot flush the delivered files"), delivery.destination, core::OsError::fromErrno(flushError)));
  } else {
    checkpointNoteDeferredStep(MediaOutputCheckpoint::DeferredStep::flushed);
    // Another checkpoint object on the same lease, which is still active, so the record goes
    // through the usual append and its checks.
    MediaOutputCheckpoint checkpoint(lease);
    recorded = delivery.announced ? co_await checkpoint.confirmDelivered(delivery.destination)
                                  : co_await checkpoint.recordDelivered(delivery.destination, delivery.finalNames);
  }
  if (recorded.isSuccess()) {
    checkpointDeferredFailed().remove(root);
  } else {
    // The caller has long had its answer, so the failure is kept for deferredDeliveryFailed and
    // logged instead of returned.
    checkpointDeferredFailed().insert(root);
    core::appLogger.warning(
        QStringLiteral("[output] The delivery of download #%1 could not be made durable; its files are checked at the next start")
            .arg(lease->downloadId),
        recorded.exceptionOrNull());
  }
  const core::Result<void> released = co_await checkpointRelease(lease, root);
  if (released.isFailure()) core::appLogger.warning(QStringLiteral("[output] Checkpoint release failed"), released.exceptionOrNull());
  // The entry goes before the promise ends, because waiters look into the map again when they wake
  // and would otherwise find this finished delivery.
  checkpointDeferredRunning().remove(root);
  ended->finish();
}

}  // namespace

QCoro::Task<core::Result<void>> MediaOutputCheckpoint::withLease(QString workspace, qint64 downloadId, LeaseAction action,
                                                                  HeldLock held) {
  if (downloadId < 0) {
    co_return core::Result<void>::failure(database::ArgumentError(
        QStringLiteral("downloadId"), QStringLiteral("must not be negative"), QString::number(downloadId)));
  }
  const core::Result<QString> resolved = core::runCatchingSync([&] { return media_checkpoint::resolvedPath(workspace); });
  if (resolved.isFailure()) co_return core::Result<void>::failure(resolved.exceptionOrNull());
  const QString root = *resolved.dataOrNull();
  // A delivery still being made durable belongs to the journal: the next lease comes after it.
  while (checkpointDeferredRunning().contains(root)) {
    QFuture<void> running = checkpointDeferredRunning().value(root);
    co_await running;
  }
  // Nothing is awaited between this check and the insert, so two coroutines on the event loop
  // cannot both pass. The held argument has no say here: it concerns the file lock, while a lease
  // within this process is refused at once.
  if (checkpointHeldWorkspaces().contains(root)) {
    co_return core::Result<void>::failure(database::StateError(QStringLiteral("Workspace is already leased")));
  }
  checkpointHeldWorkspaces().insert(root);

  auto lease = std::make_shared<MediaCheckpointLease>();
  lease->workspace = root;
  lease->downloadId = downloadId;
  // Opening and locking touch the disk, so they run on a worker.
  auto acquiring =
      QtConcurrent::run([lease, held] { return core::runCatchingSync([&] { checkpointAcquire(*lease, held); }); });
  core::Result<void> outcome = co_await acquiring;
  if (outcome.isSuccess()) {
    // Kept in this coroutine's frame while the action runs, since a lambda coroutine reads its
    // captures from the lambda object. The references in body rely on the same frame.
    LeaseAction run = std::move(action);
    auto body = [&run, &lease]() -> QCoro::Task<core::Result<void>> {
      core::Result<void> result = co_await run(MediaOutputCheckpoint(lease));
      co_return result;
    };
    core::Result<core::Result<void>> ran = co_await core::runCatching(std::move(body));
    // There are two layers: the outer result fails when the action threw, the inner one is what
    // the action answered. They become one outcome here.
    outcome = ran.isFailure() ? core::Result<void>::failure(ran.exceptionOrNull()) : *ran.dataOrNull();
  }

  // Only a successful action may leave a delivery behind. After a failure the request is dropped
  // and the lease ends before the caller gets its answer.
  if (outcome.isSuccess() && lease->deferredDelivery) {
    // The caller goes on; the lease ends once the delivery is durable.
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    // Entered before the task starts, as the task removes the entry at its end and a new lease
    // must not slip in between.
    checkpointDeferredRunning().insert(root, ended->future());
    core::runDetached(checkpointFinishDeferred(lease, root, ended), QStringLiteral("[output]"));
    co_return outcome;
  }
  lease->deferredDelivery.reset();
  const core::Result<void> released = co_await checkpointRelease(lease, root);
  // A lock that could not be released cleanly is reported ahead of the action's own outcome.
  if (released.isFailure()) co_return released;
  co_return outcome;
}

// Returns when no delivery is running for the workspace, and at once for a path that cannot be
// resolved. It does not say how the delivery ended; deferredDeliveryFailed does.
QCoro::Task<> MediaOutputCheckpoint::awaitDeferredDelivery(QString workspace) {
  const core::Result<QString> resolved = core::runCatchingSync([&] { return media_checkpoint::resolvedPath(workspace); });
  if (resolved.isFailure()) co_return;
  const QString root = *resolved.dataOrNull();
  while (checkpointDeferredRunning().contains(root)) {
    QFuture<void> running = checkpointDeferredRunning().value(root);
    co_await running;
  }
}

bool MediaOutputCheckpoint::deferredDeliveryFailed(const QString& workspace) {
  const core::Result<QString> resolved = core::runCatchingSync([&] { return media_checkpoint::resolvedPath(workspace); });
  return resolved.isSuccess() && checkpointDeferredFailed().contains(*resolved.dataOrNull());
}

QCoro::Task<> MediaOutputCheckpoint::settleDeferredDeliveries() {
  // The map can change during each wait, so it is looked at afresh instead of iterated. Deliveries
  // that begin meanwhile are waited for as well.
  while (!checkpointDeferredRunning().isEmpty()) {
    QFuture<void> running = checkpointDeferredRunning().begin().value();
    co_await running;
  }
}

void MediaOutputCheckpoint::setDeferredStepHookForTesting(DeferredStepHook hook) { checkpointDeferredStepHook.store(hook); }

// Only notes the request in the lease; the flush and the record follow when the action has ended
// successfully. A second call in the same lease replaces the first.
void MediaCheckpointPublication::deferDurableDelivery(QString destination, QStringList finalNames, QStringList publishedPaths,
                                                      bool announced) {
  lease_->deferredDelivery =
      MediaCheckpointDeferredDelivery{std::move(destination), std::move(finalNames), std::move(publishedPaths), announced};
}

QCoro::Task<bool> MediaCheckpointStateFolder::hasState(QString workspace) {
  auto future = QtConcurrent::run([workspace = std::move(workspace)] { return checkpointHasStateBlocking(workspace); });
  const bool state = co_await future;
  co_return state;
}

// The same answer as hasState, but the disk is read on the calling thread, which waits for it.
bool MediaCheckpointStateFolder::hasStateNow(const QString& workspace) { return checkpointHasStateBlocking(workspace); }

// Asks only whether a state folder exists, so an empty one counts here although hasState would say
// no. A link in its place does not count, whereas hasState treats it as state.
QCoro::Task<bool> MediaCheckpointStateFolder::hasCheckpoint(QString workspace) {
  for (const char* name : {kStateDirectoryName, kLegacyStateDirectoryName}) {
    const QString stateDirectory = workspace + QLatin1Char('/') + QLatin1String(name);
    struct stat status {};
    if (::lstat(QFile::encodeName(stateDirectory).constData(), &status) == 0 && S_ISDIR(status.st_mode)) co_return true;
  }
  co_return false;
}

// Looks at the newest revision without a lease and without checking the chain. True needs a
// readable document whose stage is something other than delivered; a missing, oversized or
// unreadable one gives false, so false does not prove a delivery.
QCoro::Task<bool> MediaCheckpointStateFolder::lacksDurableDelivery(QString workspace) {
  co_return co_await QtConcurrent::run([workspace = std::move(workspace)] {
    const QDir state(stateDirectoryOf(workspace));
    const QStringList revisions = state.entryList({QStringLiteral("[0-9][0-9][0-9][0-9].json")}, QDir::Files, QDir::Name);
    if (revisions.isEmpty()) return false;
    QFile file(state.filePath(revisions.last()));
    if (file.size() > MediaOutputCheckpoint::kMaxRevisionBytes || !file.open(QIODevice::ReadOnly)) return false;
    // Parsing without exceptions gives a discarded value for bad text, which the object check
    // below turns into false.
    const Json document = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!document.is_object()) return false;
    const auto stage = document.find("stage");
    return stage != document.end() && stage->is_string() && stage->get<std::string>() != media_checkpoint::kDelivered;
  });
}

QString MediaCheckpointStateFolder::stateDirectoryOf(const QString& workspace) {
  const QString current = workspace + QLatin1Char('/') + QLatin1String(kStateDirectoryName);
  const QString legacy = workspace + QLatin1Char('/') + QLatin1String(kLegacyStateDirectoryName);
  struct stat status {};
  // The older name is used only when the current one is missing and the older one exists. With
  // both or neither, the current name wins, and checkpointAcquire creates it if needed. An error
  // other than a missing entry also keeps the current name, so the problem shows when the folder
  // is opened.
  if (::lstat(QFile::encodeName(current).constData(), &status) == 0 || errno != ENOENT) return current;
  return ::lstat(QFile::encodeName(legacy).constData(), &status) == 0 ? legacy : current;
}

// An empty journal is a success without a value; a failure means that the lease had ended or the
// files could not be read or accepted.
QCoro::Task<core::Result<std::optional<QByteArray>>> MediaCheckpointJournal::currentDocument() {
  auto body = [lease = lease_]() -> QCoro::Task<std::optional<QByteArray>> {
    const std::optional<Json> state = co_await media_checkpoint::readStateFromFiles(lease);
    if (!state) co_return std::nullopt;
    co_return QByteArray::fromStdString(media_checkpoint::encoded(*state));
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<core::Result<void>> MediaCheckpointJournal::create(MediaSourceBundle bundle) {
  co_return co_await createJournal(std::move(bundle), std::nullopt);
}

QCoro::Task<core::Result<void>> MediaCheckpointJournal::createBegun(MediaSourceBundle bundle,
                                                                    QString scratchDirectory) {
  co_return co_await createJournal(std::move(bundle), std::move(scratchDirectory));
}

// Writes revision 0. Without a scratch folder the journal starts at the source stage with writers
// stopped; with one it starts directly in processing with writers active, which saves a separate
// revision for that step.
QCoro::Task<core::Result<void>> MediaCheckpointJournal::createJournal(MediaSourceBundle bundle,
                                                                      std::optional<QString> scratch) {
  auto body = [lease = lease_, bundle = std::move(bundle), scratch = std::move(scratch)]() -> QCoro::Task<> {
    const std::optional<Json> current = co_await media_checkpoint::readState(lease);
    if (current) media_checkpoint::stateError("Checkpoint already exists");
    core::Result<QStringList> files = co_await bundle.validateFiles(lease->workspace);
    files.dataOrThrow();
    const bool independent = bundle.layout() == MediaSourceLayout::independent;
    std::optional<QString> scratchName;
    if (scratch) {
      if (independent || bundle.hasContentEdit()) media_checkpoint::stateError("Only a plain bundle begins with its journal");
      // The same rules as a scratch folder registered later: new, empty, made inside the workspace.
      const QString resolved = media_checkpoint::resolvedPath(*scratch);
      const QFileInfo info(QDir::cleanPath(*scratch));
      // Only the parent is resolved and the last name added as it stands, which exposes a link in
      // the last place. For /w/s linking to /w/t, the expected path is /w/s but the resolved one
      // is /w/t, so it is refused.
      const QString expected = media_checkpoint::resolvedPath(info.path()) + QLatin1Char('/') + info.fileName();
      if (resolved != expected || !media_checkpoint::liesInside(resolved, lease->workspace)) {
        media_checkpoint::stateError("Unowned scratch directory");
      }
      if (!QDir(resolved).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        media_checkpoint::stateError("Scratch must be newly created and empty");
      }
      // Stored relative to the workspace, the 1 skipping the slash: with workspace "/w" and folder
      // "/w/s", the text from position 3 is "s".
      scratchName = resolved.mid(lease->workspace.size() + 1);
    }
    QStringList names;
    for (const MediaSourceAsset& asset : bundle.assets()) names.append(asset.name);
    const Json sources = co_await media_checkpoint::fingerprint(lease->workspace, names, lease->identityFingerprints);
    for (qsizetype i = 0; i < bundle.assets().size(); ++i) {
      // The fingerprints come in the order of the names, so both lists share an index. A different
      // size means that the file changed after the bundle was described.
      if (sources.at(static_cast<std::size_t>(i)).at("bytes").get<qint64>() != bundle.assets().at(i).bytes) {
        media_checkpoint::stateError("Source changed during checkpoint");
      }
    }
    Json document = Json::object();
    document["version"] = independent ? 5 : 1;
    if (independent) {
      document["items"] = Json::object();
      document["activeItem"] = nullptr;
      document["outcome"] = nullptr;
    }
    document["downloadId"] = lease->downloadId;
    document["workspace"] = lease->workspace.toStdString();
    document["revision"] = 0;
    document["stage"] = scratchName ? media_checkpoint::kProcessing : media_checkpoint::kSourceReady;
    document["bundle"] = bundle.toJson();
    document["sources"] = sources;
    document["outputs"] = Json::array();
    document["destination"] = nullptr;
    document["names"] = Json::array();
    // The opposite of having a scratch folder: a journal that begins in processing must not claim
    // that its writers have stopped.
    document["writersStopped"] = !scratchName;
    if (scratchName) document["scratch"] = Json::array({scratchName->toStdString()});
    // With no earlier revision appendRevision expects number 0, which is what the document
    // carries.
    co_await media_checkpoint::appendRevision(lease, std::move(document));
  };
  co_return co_await core::runCatching(std::move(body));
}

}  // namespace app::media_output
