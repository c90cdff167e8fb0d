/*
 * Walks a folder tree into a flat list and removes whole trees, opening each level relative to its
 * parent's descriptor. walkLibraryTree opens the top and lets treeWalkFolder recurse, with the
 * options and the output list shared through TreeWalkState. removeLibraryTree takes the same way
 * in but recurses through treeRemoveBelow, which empties a folder before it is deleted. Both
 * recursive functions own the descriptor they are given and close it on success and on failure.
 */
#include "features/library/data/library_tree_walk.h"

#include "core/files/file_system_exception.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::library {

using core::FileSystemException;
using core::OsError;
using core::Result;

namespace {

FileSystemException treeFailure(const char* message, const QString& path, int error) {
  return FileSystemException(QString::fromUtf8(message), path, OsError::fromErrno(error));
}

LibraryEntryKind treeKindOf(mode_t mode) {
  if (S_ISDIR(mode)) return LibraryEntryKind::directory;
  if (S_ISREG(mode)) return LibraryEntryKind::regularFile;
  if (S_ISLNK(mode)) return LibraryEntryKind::symbolicLink;
  return LibraryEntryKind::other;
}

// An empty base stands for the walked folder itself, so its direct entries get a plain name
// without a leading slash.
QString treeJoined(const QString& base, const QString& name) {
  return base.isEmpty() ? name : base + QLatin1Char('/') + name;
}

// Opens a folder below `parentFd` as a folder, never through a link.
int treeOpenFolderAt(int parentFd, const char* name) {
  // A signal can interrupt the open before it has done anything. Trying again keeps that from
  // failing the whole walk.
  int fd;
  do {
    fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Joined from the raw bytes and not from the QString, since decoding can lose what an invalid name
// held.
QByteArray treeJoinedNative(const QByteArray& base, const char* name) {
  return base.isEmpty() ? QByteArray(name) : base + '/' + name;
}

// One state for all levels of a walk. It holds references only, so it must not outlive the locals
// and arguments of walkLibraryTree.
struct TreeWalkState {
  const QString& top;
  const LibraryTreeWalkOptions& options;
  std::vector<LibraryTreeEntry>& out;
};

// Takes ownership of `fd`.
Result<void> treeWalkFolder(int fd, const QString& relative, const QByteArray& nativeRelative, int depth,
                            TreeWalkState& state) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return Result<void>::failure(treeFailure("Cannot list directory", treeJoined(state.top, relative), error));
  }
  struct Child {
    QString relativePath;
    QByteArray nativeRelativePath;
    QByteArray name;
  };
  // Folders to enter once this listing is done. They keep their own copies of the names, because
  // readdir may reuse its buffer.
  std::vector<Child> folders;
  for (;;) {
    // Cleared before each call, as a null from readdir means an error only if errno was set by it.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        const int error = errno;
        ::closedir(dir);
        return Result<void>::failure(treeFailure("Cannot list directory", treeJoined(state.top, relative), error));
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info {};
    // Describes the entry itself, so a link to a folder gets the kind symbolicLink and is not
    // entered below.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      const int error = errno;
      ::closedir(dir);
      return Result<void>::failure(treeFailure("Cannot read file information", treeJoined(state.top, relative), error));
    }
    LibraryTreeEntry found;
    found.relativePath = treeJoined(relative, QFile::decodeName(entry->d_name));
    found.nativeRelativePath = treeJoinedNative(nativeRelative, entry->d_name);
    found.kind = treeKindOf(info.st_mode);
    found.size = found.kind == LibraryEntryKind::regularFile ? qint64(info.st_size) : 0;
    found.depth = depth;
    // With maxDepth 1 the direct entries have depth 1 and 1 < 1 is false, so no folder is entered.
    // With maxDepth 2 the direct folders are entered, and their subfolders at depth 2 are only
    // listed. Zero or less sets no limit.
    const bool enter =
        found.kind == LibraryEntryKind::directory && (state.options.maxDepth <= 0 || depth < state.options.maxDepth);
    // Has to come before the push below, which moves the paths out of `found`.
    if (enter) folders.push_back({found.relativePath, found.nativeRelativePath, QByteArray(entry->d_name)});
    if (!state.options.directoriesOnly || found.kind == LibraryEntryKind::directory) {
      state.out.push_back(std::move(found));
    }
  }
  // Children after the whole listing of their parent, with one descriptor open per level.
  for (const Child& child : folders) {
    // Opened relative to the parent's stream, which therefore stays open until the last child is
    // done.
    const int childFd = treeOpenFolderAt(::dirfd(dir), child.name.constData());
    if (childFd < 0) {
      if (errno == ENOENT) continue;
      const int error = errno;
      ::closedir(dir);
      return Result<void>::failure(
          treeFailure("Cannot open directory", treeJoined(state.top, child.relativePath), error));
    }
    // The child owns childFd from here on, even if it fails; only this level's own stream is left
    // to close.
    Result<void> done = treeWalkFolder(childFd, child.relativePath, child.nativeRelativePath, depth + 1, state);
    if (done.isFailure()) {
      ::closedir(dir);
      return done;
    }
  }
  ::closedir(dir);
  return Result<void>::success();
}

// The walked folder itself may be a link (a collection folder the user pointed elsewhere); nothing
// below it is followed.
Result<int> treeOpenTop(const QString& folder) {
  int fd;
  do {
    fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Result<int>::failure(treeFailure("Cannot open directory", folder, errno));
  return Result<int>::success(fd);
}

// Takes over `fd` and deletes what is in the folder, not the folder itself, which the caller
// removes. It stops at the first failure, and entries already deleted stay deleted.
Result<void> treeRemoveBelow(int fd, const QString& path) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return Result<void>::failure(treeFailure("Cannot list directory", path, error));
  }
  // The names are collected before anything is deleted, because removing entries while readdir is
  // still going through the folder can affect what it returns.
  std::vector<QByteArray> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  Result<void> outcome = Result<void>::success();
  for (const QByteArray& name : names) {
    const QString childPath = path + QLatin1Char('/') + QFile::decodeName(name);
    struct stat info {};
    if (::fstatat(::dirfd(dir), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A link to a folder is not S_ISDIR here, so it takes the other branch: the link is unlinked
    // and its target is left alone.
    if (S_ISDIR(info.st_mode)) {
      const int childFd = treeOpenFolderAt(::dirfd(dir), name.constData());
      if (childFd < 0) {
        outcome = Result<void>::failure(treeFailure("Cannot open directory", childPath, errno));
        break;
      }
      // The subfolder must be emptied first, since AT_REMOVEDIR refuses a folder that still has
      // entries.
      outcome = treeRemoveBelow(childFd, childPath);
      if (outcome.isFailure()) break;
      // ENOENT means something else removed it already, which is the state wanted.
      if (::unlinkat(::dirfd(dir), name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        outcome = Result<void>::failure(treeFailure("Cannot delete directory", childPath, errno));
        break;
      }
    } else if (::unlinkat(::dirfd(dir), name.constData(), 0) != 0 && errno != ENOENT) {
      outcome = Result<void>::failure(treeFailure("Cannot delete file", childPath, errno));
      break;
    }
  }
  ::closedir(dir);
  return outcome;
}

}  // namespace

Result<std::vector<LibraryTreeEntry>> walkLibraryTree(const QString& folder, LibraryTreeWalkOptions options) {
  using R = Result<std::vector<LibraryTreeEntry>>;
  Result<int> top = treeOpenTop(folder);
  if (top.isFailure()) return R::failure(top.exceptionOrNull());
  std::vector<LibraryTreeEntry> out;
  TreeWalkState state{folder, options, out};
  // The walk takes over the top descriptor. Direct entries start at depth 1 with empty parent
  // paths, so the top folder itself is not in the list.
  Result<void> done = treeWalkFolder(top.dataOrThrow(), QString(), QByteArray(), 1, state);
  if (done.isFailure()) return R::failure(done.exceptionOrNull());
  return R::success(std::move(out));
}

Result<std::vector<LibraryTreeEntry>> listLibraryFolder(const QString& folder) {
  LibraryTreeWalkOptions options;
  // Entries at depth 1 are listed and none is entered, which turns the walk into a plain listing.
  options.maxDepth = 1;
  return walkLibraryTree(folder, options);
}

Result<void> removeLibraryTree(const QString& folder) {
  const QByteArray name = QFile::encodeName(folder);
  struct stat info {};
  // lstat and not stat: if the path is itself a link, the branch for non-folders removes the link
  // and not the folder it points to.
  if (::lstat(name.constData(), &info) != 0) {
    if (errno == ENOENT) return Result<void>::success();
    return Result<void>::failure(treeFailure("Cannot read file information", folder, errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
      return Result<void>::failure(treeFailure("Cannot delete file", folder, errno));
    }
    return Result<void>::success();
  }
  Result<int> top = treeOpenTop(folder);
  if (top.isFailure()) return Result<void>::failure(top.exceptionOrNull());
  Result<void> emptied = treeRemoveBelow(top.dataOrThrow(), folder);
  if (emptied.isFailure()) return emptied;
  // Works only now that the content is gone. An entry created meanwhile makes it fail, and that is
  // reported.
  if (::rmdir(name.constData()) != 0 && errno != ENOENT) {
    return Result<void>::failure(treeFailure("Cannot delete directory", folder, errno));
  }
  return Result<void>::success();
}

}  // namespace app::library
