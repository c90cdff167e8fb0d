/*
 * Keeps copies of partly downloaded files beside the originals, so that a download can be put back
 * to a known state. The list of entries is the state that ties the methods together: making or
 * advancing copies returns one, and restoring, inspecting and pruning take it back. Making and
 * advancing first plan the work from a directory walk, then ask for disk space, then copy through
 * a staging name and a rename. Advancing writes new copies under a numbered name and leaves the
 * earlier ones alone, so the old list stays usable until pruning with the new list removes what it
 * no longer names.
 */
#include "features/engines/public/youtube/youtube_recovery_checkpoint.h"

#include "features/engines/youtube/youtube_file_io.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace app::engines {

namespace fs = std::filesystem;

namespace {

// Names are built by appending: "v.part" gets its first copy as "v.part" plus kSuffix, and a later
// one with "." and a generation number after that. The other two suffixes go on top of a copy's
// name while it is being written or restored.
constexpr QLatin1String kSuffix{".tarnu-checkpoint"};
constexpr QLatin1String kWriteSuffix{".write"};
constexpr QLatin1String kRestoreSuffix{".restore"};

using youtube_files::fromPath;
using youtube_files::toPath;

// Turns a failed system call into the one exception type that the planning, copying and restoring
// functions catch. The caller passes the errno value, because a call made in between could change
// it.
[[noreturn]] void fail(const char* what, const fs::path& path, int code) {
  throw fs::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

// Searched in a base name: ".tarnu-checkpoint" optionally followed by "." and ASCII digits.
const QRegularExpression& stableCheckpointSuffix() {
  // The pattern is built on first use and then shared. Escaping keeps the dot in the suffix
  // literal, and the end anchor keeps out names that still carry a write or restore suffix.
  static const QRegularExpression pattern(QRegularExpression::escape(kSuffix) + QStringLiteral("(?:\\.[0-9]+)?$"));
  return pattern;
}

bool matchesStableSuffix(const QString& baseName) { return stableCheckpointSuffix().match(baseName).hasMatch(); }

QString normalised(const QString& relativePath) { return QDir::cleanPath(relativePath); }

// Size of a regular file itself (a link is never followed); nothing when absent or not regular.
std::optional<qint64> regularFileSize(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a parent in the path is a plain file, so the entry cannot exist either.
    // Other errors, such as EACCES, are thrown so that an unreadable file is not mistaken for a
    // missing one.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail("lstat", path, errno);
  }
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<qint64>(info.st_size);
}

// True for a link or a folder as well, where regularFileSize gives nothing. inspectSync needs both
// answers to tell a missing file from one of the wrong kind.
bool entryExists(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  fail("lstat", path, errno);
}

void removeIfPresent(const fs::path& path) {
  // An absent file is already the wanted outcome. Other errors are thrown, because the callers go
  // on to create or rename a file at that name.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("unlink", path, errno);
}

// For cleanup on a path that already reports failure: a second error here would add nothing.
void removeQuietly(const fs::path& path) { ::unlink(path.c_str()); }

// The absolute path of an entry path below `directory`, refusing any folder on the way that is a
// link: a receipt written by us never leads out of the directory, a planted link must not either.
fs::path resolveInside(const fs::path& directory, const QString& relativePath) {
  const fs::path relative = toPath(normalised(relativePath));
  fs::path current = directory;
  // Walks the parent folders and not the last part: for "a/b/c.part" it checks a and then a/b
  // below the directory. The file itself is guarded where it is used, by lstat in regularFileSize
  // and O_NOFOLLOW in copyFile.
  for (const fs::path& part : relative.parent_path()) {
    current /= part;
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) return directory / relative;  // the later call reports it
    if (S_ISLNK(info.st_mode)) fail("path_leads_through_link", current, ELOOP);
  }
  return directory / relative;
}

// Copies a regular file (never through a link) to a new file and flushes it.
void copyFile(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) fail("open", source, errno);
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int code = errno != 0 ? errno : EINVAL;
    ::close(in);
    fail("not_a_regular_file", source, code);
  }
  // O_EXCL refuses an existing file, which is why callers remove a leftover staging file first.
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (out < 0) {
    // errno is saved before close, which may change it.
    const int code = errno;
    ::close(in);
    fail("open", target, code);
  }
  int code = youtube_files::copyAll(in, out);
  if (code == 0 && ::fsync(out) != 0) code = errno;
  // close runs in either case and can itself report a write error; the first error found is the
  // one that is thrown.
  if (::close(out) != 0 && code == 0) code = errno;
  ::close(in);
  if (code != 0) fail("copy", target, code);
}

void renameOver(const fs::path& from, const fs::path& to) {
  // rename swaps the target in one step, so a reader sees either the old file or the complete new
  // one.
  if (::rename(from.c_str(), to.c_str()) != 0) fail("rename", from, errno);
}

// relativePath is the key that matches a file to its entry. size is the value at listing time; the
// file may grow afterwards, which is why runCopies measures again.
struct WorkingFile {
  QString relativePath;
  fs::path path;
  qint64 size = 0;
};

bool isResumableName(const QString& baseName) {
  // Copies must be ruled out first. A fragment copy such as "v.part-Frag3" plus kSuffix still
  // contains ".part-Frag", and would otherwise be taken for a working file and copied again.
  if (YouTubeRecoveryCheckpoint::isInternalArtifactName(baseName)) return false;
  return baseName.endsWith(QLatin1String(".part")) || baseName.contains(QLatin1String(".part-Frag")) ||
         baseName.endsWith(QLatin1String(".ytdl"));
}

// Leaves out ".ytdl" state files. Copies are not ruled out here, so it expects names that already
// passed isResumableName.
bool isMediaPartialName(const QString& baseName) {
  return baseName.endsWith(QLatin1String(".part")) || baseName.contains(QLatin1String(".part-Frag"));
}

// Every regular file below `directory`, links neither followed nor listed; a directory that is
// missing (or is itself a link) has none.
template <typename Visit>
void walkRegularFiles(const fs::path& directory, Visit&& visit) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(directory, error);
  if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("walk", directory, error);
  // A missing directory comes through here as "not a directory", so it is treated like an empty
  // one. symlink_status above does not follow a link given as the directory.
  if (!fs::is_directory(status)) return;
  fs::recursive_directory_iterator it(directory, fs::directory_options::none, error);
  if (error) throw fs::filesystem_error("walk", directory, error);
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) throw fs::filesystem_error("walk", directory, error);
    const fs::file_status entryStatus = it->symlink_status(error);
    if (error) throw fs::filesystem_error("walk", it->path(), error);
    if (!fs::is_regular_file(entryStatus)) continue;
    const QString relative = fromPath(it->path().lexically_relative(directory));
    // A visitor that returns false ends the walk early.
    if (!visit(relative, it->path())) return;
  }
  // A failing increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run. Without this line a broken walk would pass for a complete one.
  if (error) throw fs::filesystem_error("walk", directory, error);
}

std::vector<WorkingFile> resumableFiles(const fs::path& directory) {
  std::vector<WorkingFile> files;
  walkRegularFiles(directory, [&](const QString& relative, const fs::path& path) {
    if (!isResumableName(fromPath(path.filename()))) return true;
    // A file that vanished between the walk and this call is left out of the list.
    const std::optional<qint64> size = regularFileSize(path);
    if (size) files.push_back(WorkingFile{relative, path, *size});
    return true;
  });
  return files;
}

// Directory order is arbitrary; sorting gives the same list for the same files.
void sortEntries(QList<YouTubeRecoveryCheckpointEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.workingRelativePath() < b.workingRelativePath();
  });
}

// One planned copy. targetRelativePath goes into the new entry, while target is the same place as
// a full path for the system calls.
struct CopyJob {
  WorkingFile file;
  QString targetRelativePath;
  fs::path target;
};

// Copies each job to its target through a ".write" staging file; returns the new entries. Copies
// made here are deleted again when a later job fails.
std::optional<QList<YouTubeRecoveryCheckpointEntry>> runCopies(const std::vector<CopyJob>& jobs,
                                                              const QSet<QString>& authoritativeTargets) {
  std::vector<fs::path> created;
  QList<YouTubeRecoveryCheckpointEntry> entries;
  try {
    for (const CopyJob& job : jobs) {
      // The caller's current entries still rely on these files. The test stands before the
      // removals below so that such a copy is not deleted.
      if (authoritativeTargets.contains(normalised(job.targetRelativePath))) {
        fail("checkpoint_generation_is_already_authoritative", job.target, EEXIST);
      }
      fs::path staging = job.target;
      staging += toPath(kWriteSuffix);
      removeIfPresent(staging);
      // A target that is not in the protected set belongs to no current entry, for instance a
      // leftover of an attempt that failed.
      removeIfPresent(job.target);
      copyFile(job.file.path, staging);
      // Measured after the copy. If the download wrote on in the meantime, say from 5,000 to 5,200
      // bytes, the sizes differ and the whole run fails instead of recording a copy of a moving
      // file.
      const std::optional<qint64> workingSize = regularFileSize(job.file.path);
      const std::optional<qint64> stagingSize = regularFileSize(staging);
      if (!workingSize || *workingSize < 1 || stagingSize != workingSize) {
        fail("checkpoint_copy_length_mismatch", staging, EIO);
      }
      renameOver(staging, job.target);
      // Noted after the rename, so the cleanup below deletes just those targets that this run put
      // in place.
      created.push_back(job.target);
      entries.append(YouTubeRecoveryCheckpointEntry(job.file.relativePath, job.targetRelativePath, *workingSize));
    }
  } catch (const fs::filesystem_error&) {
    for (const fs::path& path : created) removeQuietly(path);
    return std::nullopt;
  }
  return entries;
}

QCoro::Task<bool> fitsBothPlaces(YouTubeRecoveryCheckpoint::DiskSpaceProbe probe, QString directory,
                                 QString outputDirectory, qint64 bytes) {
  // Both questions are put before either answer is awaited.
  QCoro::Task<std::optional<bool>> atDirectory = probe(directory, bytes);
  QCoro::Task<std::optional<bool>> atOutput = probe(outputDirectory, bytes);
  const std::optional<bool> directoryFits = co_await atDirectory;
  const std::optional<bool> outputFits = co_await atOutput;
  // A place that gives no answer counts as having no room.
  co_return directoryFits.value_or(false) && outputFits.value_or(false);
}

// kept holds copies that already exist, jobs those still to be made. total covers the jobs alone,
// because kept copies need no further space.
struct CreatePlan {
  QList<YouTubeRecoveryCheckpointEntry> kept;
  std::vector<CopyJob> jobs;
  qint64 total = 0;
};

std::optional<CreatePlan> planCreate(const fs::path& directory) {
  try {
    CreatePlan plan;
    for (const WorkingFile& file : resumableFiles(directory)) {
      const QString checkpointRelative = file.relativePath + kSuffix;
      fs::path checkpoint = file.path;
      checkpoint += toPath(kSuffix);
      const std::optional<qint64> existing = regularFileSize(checkpoint);
      // A copy with content is kept even if the working file has moved on: with a copy of 4,000
      // bytes and a working file of 9,000, the entry records 4,000. An empty copy is treated as
      // missing and is made again.
      if (existing && *existing > 0) {
        plan.kept.append(YouTubeRecoveryCheckpointEntry(file.relativePath, checkpointRelative, *existing));
      } else if (file.size > 0) {
        plan.jobs.push_back(CopyJob{file, checkpointRelative, checkpoint});
        plan.total += file.size;
      }
    }
    // Without a single usable file there is nothing to go back to, and create reports failure.
    if (plan.kept.isEmpty() && plan.jobs.empty()) return std::nullopt;
    return plan;
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

// entries is the caller's list, carried over unchanged; givenCheckpoints holds its copies in clean
// form as the names runCopies must not touch.
struct AdvancePlan {
  QList<YouTubeRecoveryCheckpointEntry> entries;
  std::vector<CopyJob> jobs;
  QSet<QString> givenCheckpoints;
  qint64 total = 0;
};

// Checks the given list against the disk and works out which files need a new copy, without
// writing. A negative generation, an empty list or a working path named twice gives no plan.
std::optional<AdvancePlan> planAdvance(const QList<YouTubeRecoveryCheckpointEntry>& entries, qint64 generation,
                                       const fs::path& directory) {
  if (generation < 0 || entries.isEmpty()) return std::nullopt;
  try {
    AdvancePlan plan;
    QSet<QString> workingPaths;
    for (const YouTubeRecoveryCheckpointEntry& entry : entries) {
      if (!entry.isValid() || workingPaths.contains(entry.workingRelativePath())) return std::nullopt;
      workingPaths.insert(entry.workingRelativePath());
      const std::optional<qint64> size = regularFileSize(resolveInside(directory, entry.checkpointRelativePath()));
      // A missing copy gives an empty size, which is unequal too. A list that no longer fits the
      // disk is refused before it can serve as the base of a new one.
      if (size != entry.checkpointBytes()) return std::nullopt;
      plan.givenCheckpoints.insert(normalised(entry.checkpointRelativePath()));
    }

    std::vector<WorkingFile> files = resumableFiles(directory);
    // Marks files that have an entry; those left over have appeared since the list was made.
    std::vector<bool> taken(files.size(), false);
    // Generation 3 turns "v.part" into "v.part" followed by kSuffix and ".3", so it does not
    // collide with the first copy, which has no number.
    const QString generationSuffix = kSuffix + QLatin1Char('.') + QString::number(generation);
    const auto jobFor = [&](const WorkingFile& file) {
      fs::path target = file.path;
      target += toPath(generationSuffix);
      return CopyJob{file, file.relativePath + generationSuffix, target};
    };

    for (const YouTubeRecoveryCheckpointEntry& entry : entries) {
      const auto it = std::find_if(files.begin(), files.end(), [&](const WorkingFile& file) {
        return file.relativePath == entry.workingRelativePath();
      });
      plan.entries.append(entry);
      if (it == files.end()) continue;  // the working file is gone: the copy still stands
      taken[static_cast<std::size_t>(it - files.begin())] = true;
      // A working file shorter than its copy has lost data, and a new copy would replace the
      // better one in the list.
      if (it->size < entry.checkpointBytes()) return std::nullopt;
      if (it->size > entry.checkpointBytes()) {
        plan.jobs.push_back(jobFor(*it));
        // The whole file is copied, not just its growth. For a copy of 4,000 bytes and a working
        // file of 9,000, total rises by 9,000. Equal sizes need no job.
        plan.total += it->size;
      }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (taken[i] || files[i].size <= 0) continue;
      plan.jobs.push_back(jobFor(files[i]));
      plan.total += files[i].size;
    }
    // With no growth and no new file there is no plan, so advance reports failure instead of
    // returning the old list as if it were progress.
    if (plan.jobs.empty()) return std::nullopt;
    return plan;
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

// Works entry by entry and stops at the first problem; entries restored before that stay restored.
// The copies are read and not moved, so the same list can be restored again. An empty list counts
// as success.
bool restoreSync(const QList<YouTubeRecoveryCheckpointEntry>& entries, const fs::path& directory) {
  try {
    for (const YouTubeRecoveryCheckpointEntry& entry : entries) {
      if (!entry.isValid()) return false;
      const fs::path checkpoint = resolveInside(directory, entry.checkpointRelativePath());
      const fs::path working = resolveInside(directory, entry.workingRelativePath());
      if (regularFileSize(checkpoint) != entry.checkpointBytes()) return false;
      // The copy is built beside the checkpoint and then renamed over the working file, which
      // keeps its content until a complete replacement exists.
      fs::path staging = checkpoint;
      staging += toPath(kRestoreSuffix);
      removeIfPresent(staging);
      copyFile(checkpoint, staging);
      if (regularFileSize(staging) != entry.checkpointBytes()) {
        removeQuietly(staging);
        return false;
      }
      renameOver(staging, working);
    }
    return true;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

YouTubeRecoveryProgressState inspectSync(const QList<YouTubeRecoveryCheckpointEntry>& entries,
                                         const fs::path& directory) {
  try {
    bool progress = false;
    QSet<QString> referenced;
    for (const YouTubeRecoveryCheckpointEntry& entry : entries) {
      if (!entry.isValid()) return YouTubeRecoveryProgressState::invalid;
      referenced.insert(normalised(entry.workingRelativePath()));
      const fs::path working = resolveInside(directory, entry.workingRelativePath());
      const QString baseName = fromPath(working.filename());
      // State files (".ytdl") say nothing about transferred media.
      if (!baseName.contains(QLatin1String(".part"))) continue;
      if (entryExists(working)) {
        const std::optional<qint64> size = regularFileSize(working);
        // Something other than a regular file, or one shorter than its copy, means that the list
        // no longer describes this directory.
        if (!size || *size < entry.checkpointBytes()) return YouTubeRecoveryProgressState::invalid;
        if (*size > entry.checkpointBytes()) progress = true;
      } else if (baseName.endsWith(QLatin1String(".part"))) {
        fs::path completed = working;
        // A finished download loses its ".part" ending, so for a missing "v.mp4.part" the file
        // "v.mp4" is looked up by dropping those five characters. A missing fragment file is no
        // sign either way.
        completed.replace_filename(toPath(baseName.chopped(5)));
        const std::optional<qint64> size = regularFileSize(completed);
        if (size && *size > 0) progress = true;
      }
    }
    for (const WorkingFile& file : resumableFiles(directory)) {
      if (referenced.contains(normalised(file.relativePath))) continue;
      // A media partial with data but no entry was started after the list was made, which is
      // progress as well.
      if (fromPath(file.path.filename()).contains(QLatin1String(".part")) && file.size > 0) progress = true;
    }
    return progress ? YouTubeRecoveryProgressState::advanced : YouTubeRecoveryProgressState::unchanged;
  } catch (const fs::filesystem_error&) {
    return YouTubeRecoveryProgressState::invalid;
  }
}

// An empty list names no copy, so this then removes all of them. Names that end in the write or
// restore suffix do not match the pattern and stay.
void pruneSync(const QList<YouTubeRecoveryCheckpointEntry>& entries, const fs::path& directory) {
  QSet<QString> referenced;
  for (const YouTubeRecoveryCheckpointEntry& entry : entries) referenced.insert(normalised(entry.checkpointRelativePath()));
  try {
    // Names are gathered first and deleted after the walk, so that the iterator does not run over
    // a directory that is changing.
    std::vector<fs::path> doomed;
    walkRegularFiles(directory, [&](const QString& relative, const fs::path& path) {
      if (matchesStableSuffix(fromPath(path.filename())) && !referenced.contains(normalised(relative))) {
        doomed.push_back(path);
      }
      return true;
    });
    for (const fs::path& path : doomed) removeIfPresent(path);
  } catch (const fs::filesystem_error&) {
    // Pruning is housekeeping; what is left goes with the directory.
  }
}

bool hasCheckpointSync(const fs::path& directory) {
  try {
    bool found = false;
    walkRegularFiles(directory, [&](const QString&, const fs::path& path) {
      if (!matchesStableSuffix(fromPath(path.filename()))) return true;
      const std::optional<qint64> size = regularFileSize(path);
      // Empty copies do not count. The walk goes on past them and ends at the first one with
      // content.
      found = size && *size >= 1;
      return !found;
    });
    return found;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

bool hasWorkingMediaPartialSync(const fs::path& directory) {
  try {
    const std::vector<WorkingFile> files = resumableFiles(directory);
    return std::any_of(files.cbegin(), files.cend(), [](const WorkingFile& file) {
      return isMediaPartialName(fromPath(file.path.filename())) && file.size > 0;
    });
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

}  // namespace

YouTubeRecoveryCheckpointResult YouTubeRecoveryCheckpointResult::success(
    QList<YouTubeRecoveryCheckpointEntry> entries) {
  return YouTubeRecoveryCheckpointResult(std::move(entries));
}

YouTubeRecoveryCheckpointResult YouTubeRecoveryCheckpointResult::failed() {
  return YouTubeRecoveryCheckpointResult(std::nullopt);
}

QString YouTubeRecoveryCheckpoint::checkpointSuffix() { return kSuffix; }

// Takes off one staging suffix and then tests the rest, so finished copies and their staging files
// are both recognised. "v.part" plus kSuffix plus ".3.write" is internal; "v.part.write" is not.
bool YouTubeRecoveryCheckpoint::isInternalArtifactName(const QString& name) {
  QString stem = name;
  if (stem.endsWith(kWriteSuffix)) stem.chop(kWriteSuffix.size());
  else if (stem.endsWith(kRestoreSuffix)) stem.chop(kRestoreSuffix.size());
  return matchesStableSuffix(stem);
}

// Compares with the exact working path and not just the ending, so the copy of another file is
// refused. After the suffix comes either nothing, or "." and at least one ASCII digit: ".12"
// passes, "." and ".1a" do not.
bool YouTubeRecoveryCheckpoint::isCheckpointPathForWorking(const QString& workingPath, const QString& checkpointPath) {
  const QString first = workingPath + kSuffix;
  if (checkpointPath == first) return true;
  if (!checkpointPath.startsWith(first + QLatin1Char('.'))) return false;
  const QString generation = checkpointPath.mid(first.size() + 1);
  if (generation.isEmpty()) return false;
  return std::all_of(generation.cbegin(), generation.cend(),
                     [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QCoro::Task<std::optional<bool>> YouTubeRecoveryCheckpoint::systemDiskSpace(QString path, qint64 bytes) {
  if (path.trimmed().isEmpty()) co_return std::nullopt;
  // The folder may not exist yet: its nearest existing ancestor is on the same volume.
  fs::path probe = toPath(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  std::error_code error;
  while (!fs::exists(probe, error)) {
    const fs::path parent = probe.parent_path();
    // The root is its own parent; without this test the loop would not end when nothing on the way
    // exists. For /data/new/sub with just /data present, the probe stops at /data.
    if (parent == probe) co_return std::nullopt;
    probe = parent;
  }
  struct statvfs info {};
  if (::statvfs(probe.c_str(), &info) != 0) co_return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1,000 blocks of 4,096
  // bytes give 4,096,000. The cast comes first so that the product is computed in the wide type.
  const unsigned long long available = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  // The test for zero or less stands first, because a negative number cast to unsigned would
  // become huge and never fit.
  co_return bytes <= 0 || available >= static_cast<unsigned long long>(bytes);
}

QCoro::Task<YouTubeRecoveryCheckpointResult> YouTubeRecoveryCheckpoint::create(QString outputDirectory,
                                                                              QString directory) {
  DiskSpaceProbe probe = &YouTubeRecoveryCheckpoint::systemDiskSpace;
  QCoro::Task<YouTubeRecoveryCheckpointResult> task = create(outputDirectory, directory, probe);
  co_return co_await task;
}

QCoro::Task<YouTubeRecoveryCheckpointResult> YouTubeRecoveryCheckpoint::create(QString outputDirectory,
                                                                              QString directory,
                                                                              DiskSpaceProbe diskSpace) {
  const fs::path root = toPath(directory);
  std::optional<CreatePlan> plan = planCreate(root);
  if (!plan) co_return YouTubeRecoveryCheckpointResult::failed();
  QList<YouTubeRecoveryCheckpointEntry> entries = plan->kept;
  // When every copy already exists, neither the space question nor a write is needed.
  if (!plan->jobs.empty()) {
    QCoro::Task<bool> fitsTask = fitsBothPlaces(diskSpace, directory, outputDirectory, plan->total);
    const bool fits = co_await fitsTask;
    if (!fits) co_return YouTubeRecoveryCheckpointResult::failed();
    // No target is protected here, because planCreate makes a job just where no copy with content
    // exists.
    const std::optional<QList<YouTubeRecoveryCheckpointEntry>> copied = runCopies(plan->jobs, {});
    if (!copied) co_return YouTubeRecoveryCheckpointResult::failed();
    entries.append(*copied);
  }
  sortEntries(entries);
  co_return YouTubeRecoveryCheckpointResult::success(std::move(entries));
}

QCoro::Task<YouTubeRecoveryCheckpointResult> YouTubeRecoveryCheckpoint::advance(
    QList<YouTubeRecoveryCheckpointEntry> entries, qint64 generation, QString outputDirectory, QString directory) {
  DiskSpaceProbe probe = &YouTubeRecoveryCheckpoint::systemDiskSpace;
  QCoro::Task<YouTubeRecoveryCheckpointResult> task = advance(entries, generation, outputDirectory, directory, probe);
  co_return co_await task;
}

QCoro::Task<YouTubeRecoveryCheckpointResult> YouTubeRecoveryCheckpoint::advance(
    QList<YouTubeRecoveryCheckpointEntry> entries, qint64 generation, QString outputDirectory, QString directory,
    DiskSpaceProbe diskSpace) {
  std::optional<AdvancePlan> plan = planAdvance(entries, generation, toPath(directory));
  if (!plan) co_return YouTubeRecoveryCheckpointResult::failed();
  QCoro::Task<bool> fitsTask = fitsBothPlaces(diskSpace, directory, outputDirectory, plan->total);
  const bool fits = co_await fitsTask;
  if (!fits) co_return YouTubeRecoveryCheckpointResult::failed();
  // The copies of the given list are passed as protected, so a generation number that is already
  // in use fails instead of overwriting one.
  const std::optional<QList<YouTubeRecoveryCheckpointEntry>> copied = runCopies(plan->jobs, plan->givenCheckpoints);
  if (!copied) co_return YouTubeRecoveryCheckpointResult::failed();
  QList<YouTubeRecoveryCheckpointEntry> result = plan->entries;
  for (const YouTubeRecoveryCheckpointEntry& entry : *copied) {
    const auto it = std::find_if(result.begin(), result.end(), [&](const YouTubeRecoveryCheckpointEntry& old) {
      return old.workingRelativePath() == entry.workingRelativePath();
    });
    // The new entry takes the place of the old one for the same working file, for example 9,000
    // bytes instead of 4,000; a new file is appended. The older copy stays on disk until
    // pruneUnreferenced runs with the new list.
    if (it != result.end()) *it = entry;
    else result.append(entry);
  }
  sortEntries(result);
  co_return YouTubeRecoveryCheckpointResult::success(std::move(result));
}

QCoro::Task<bool> YouTubeRecoveryCheckpoint::restore(QList<YouTubeRecoveryCheckpointEntry> entries,
                                                     QString directory) {
  // Nothing is awaited here, so the copying is done on the calling thread before the caller gets
  // its answer.
  co_return restoreSync(entries, toPath(directory));
}

QCoro::Task<YouTubeRecoveryProgressState> YouTubeRecoveryCheckpoint::inspectWorkingProgress(
    QList<YouTubeRecoveryCheckpointEntry> entries, QString directory) {
  co_return inspectSync(entries, toPath(directory));
}

QCoro::Task<> YouTubeRecoveryCheckpoint::pruneUnreferenced(QList<YouTubeRecoveryCheckpointEntry> entries,
                                                           QString directory) {
  pruneSync(entries, toPath(directory));
  // co_return makes this function a coroutine; without it the body would have to return a task of
  // its own.
  co_return;
}

QCoro::Task<bool> YouTubeRecoveryCheckpoint::hasCheckpoint(QString directory) {
  co_return hasCheckpointSync(toPath(directory));
}

QCoro::Task<bool> YouTubeRecoveryCheckpoint::hasWorkingMediaPartial(QString directory) {
  co_return hasWorkingMediaPartialSync(toPath(directory));
}

}  // namespace app::engines
