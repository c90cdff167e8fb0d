#include "features/library/data/library_discovery_service.h"

#include "core/database/app_database.h"
#include "core/database/database_errors.h"
#include "core/database/queries/media_queries.h"
#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/public/domain/collection_policies.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace app::library {

using core::Result;
using database::BatchedStatement;
using database::SqlValue;
using database::SqlValues;
using database::TableUpdate;

namespace {

const QStringList& discoveryMediaExtensions() {
  static const QStringList values{".aac", ".avi", ".bmp", ".flac", ".gif", ".jpeg", ".jpg",  ".m4a",  ".mkv", ".mov",
                                  ".mp3", ".mp4", ".ogg", ".opus", ".png", ".wav",  ".webm", ".webp", ".wma"};
  return values;
}
constexpr QLatin1String kDiscoveryWorkPrefix{".pelmor-"};
constexpr char kDiscoveryFolderDeleteKey[] = "pelmor_library_folder_delete_v1";
// An asset's stamp is written just after its file's last change, so the two may differ this much.
constexpr qint64 kDiscoveryTimeSlackSeconds = 2;

QString childPath(const QString& folder, const QString& name) {
  return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

bool isDiscoveryPathWithin(const QString& path, const QString& root) {
  if (root == QLatin1String("/")) return path.size() > 1 && path.startsWith(root);
  return path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

bool isDiscoveryPathAtOrBelow(const QString& path, const QString& folder) {
  return path == folder || isDiscoveryPathWithin(path, folder);
}

bool isUtf8Name(const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  while (*bytes) {
    const unsigned char lead = *bytes;
    int follow = 0;
    unsigned int codePoint = 0;
    if (lead < 0x80) {
      ++bytes;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    ++bytes;
    for (int i = 0; i < follow; ++i, ++bytes) {
      if ((*bytes & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (*bytes & 0x3F);
    }
    if ((follow == 2 && codePoint < 0x800) || (follow == 3 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
  }
  return true;
}

// ---- the walk (worker) ----

// isMediaFileName on the name's bytes, without building a text for every entry; an extension that
// is not plain ASCII is left to the text form, whose lower-casing may still make one of the list.
bool isDiscoveryMediaName(const char* raw) {
  const char* dot = std::strrchr(raw, '.');
  if (dot == nullptr) return false;
  char lower[8];
  std::size_t length = 0;
  for (const char* c = dot; *c; ++c, ++length) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte >= 0x80) return LibraryDiscoveryService::isMediaFileName(QString::fromUtf8(raw));
    if (length >= sizeof lower) return false;
    lower[length] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
  }
  for (const QString& extension : discoveryMediaExtensions()) {
    if (static_cast<std::size_t>(extension.size()) != length) continue;
    bool same = true;
    for (std::size_t i = 0; i < length && same; ++i)
      same = extension.at(static_cast<qsizetype>(i)).unicode() == static_cast<unsigned char>(lower[i]);
    if (same) return true;
  }
  return false;
}

struct DiscoveredFolder {
  QString path;
  int parent = -1;
};

struct DiscoveredFile {
  int folder = 0;
  QString path;
  QString name;
  qint64 size = 0;
  qint64 changed = 0;
  qint64 modified = 0;
  qint64 modifiedMillis = 0;
};

enum class DiscoveredAvailability { available, pending, missing, other };

struct DiscoveredAssetUpdate {
  int folder = 0;
  QString assetId;
  qint64 size = 0;
};

struct DiscoveredMissingAsset {
  QString assetId;
  qint64 size = 0;
  bool wasAvailable = false;
  // Read only for the one vanished asset a new file may be.
  QString mediaItemId;
  qint64 updatedAt = 0;
  std::optional<qint64> probedModifiedMillis;
};

using DiscoveryFolderOpener = std::function<int(int parentFd, const char* name, const QString& path)>;

// ---- the walk (workers) ----

// A media file a folder listed. Its details are read later, by whichever of the walk's threads
// takes its share of the folder.
struct WalkedFileSlot {
  std::uint32_t nameOffset = 0;  // into its folder's names
  std::uint32_t nameLength = 0;
  qint64 size = 0;
  qint64 changed = 0;
  qint64 modified = 0;
  qint64 modifiedMillis = 0;
  int error = 0;  // errno of a status read that failed
  bool read = false;
  bool regular = false;
};

// One folder met on the walk. The thread that lists it opens it and fills everything but the
// files' details; those are read in shares of the slots, each share by one thread. Its descriptor
// stays open while its listing, a share of its files or the opening of a child folder needs it.
struct WalkedFolder {
  QString path;
  std::string pathBytes;  // UTF-8, the form the records hold
  WalkedFolder* parent = nullptr;
  std::string ownName;  // below the parent
  int fd = -1;
  int depth = 0;
  int openError = 0;  // errno of an open that failed: nothing of it was read
  int listError = 0;  // errno of a listing that stopped early
  std::string names;  // the media files' names, each ending in a NUL
  std::vector<WalkedFileSlot> files;
  // The entries taken, in the order listed: a file's slot (>= 0), or a child folder (-1 - its node).
  std::vector<int> entries;
  std::vector<std::pair<QString, int>> skipped;  // path, errno
  QStringList badNames;
  std::atomic<int> holds{1};

  const char* name(const WalkedFileSlot& slot) const { return names.data() + slot.nameOffset; }
};

constexpr unsigned kWalkStatusMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_CTIME;
constexpr int kWalkStatusFlags = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT;
// Files whose details one thread reads at a time; a listing's worth of entries read at once.
constexpr std::uint32_t kWalkShare = 128;
constexpr std::size_t kWalkListingBytes = 64 * 1024;

// The entry's mode; 0 when it could not be read.
unsigned readWalkedFile(int folderFd, const char* name, WalkedFileSlot& slot) {
  struct statx info {};
  slot.read = true;
  if (::statx(folderFd, name, kWalkStatusFlags, kWalkStatusMask, &info) != 0) {
    slot.error = errno;
    return 0;
  }
  slot.regular = S_ISREG(info.stx_mode);
  slot.size = static_cast<qint64>(info.stx_size);
  slot.changed = static_cast<qint64>(info.stx_ctime.tv_sec);
  slot.modified = static_cast<qint64>(info.stx_mtime.tv_sec);
  slot.modifiedMillis = slot.modified * 1000 + info.stx_mtime.tv_nsec / 1000000;
  return info.stx_mode;
}

// The walk of the Library Root: folders are listed and their files' details read by a few threads
// at once, each taking the next piece of work (a folder to list, or a share of a listed folder's
// files) from one queue. Blocking; the calling thread works too.
class DiscoveryWalk final : public std::enable_shared_from_this<DiscoveryWalk> {
 public:
  explicit DiscoveryWalk(DiscoveryFolderOpener open) : open_(std::move(open)) {}

  // Takes ownership of `rootFd`. The folders come back as nodes, the root first.
  const std::deque<WalkedFolder>& run(int rootFd, const QString& root, int threads) {
    WalkedFolder& top = folders_.emplace_back();
    top.path = root;
    top.pathBytes = root.toStdString();
    top.fd = rootFd;
    tasks_.push_back(Task{&top, 0, 0, true});
    for (int i = 1; i < threads; ++i) {
      QThreadPool::globalInstance()->start([self = shared_from_this()] { self->work(); });
    }
    work();
    return folders_;
  }

 private:
  struct Task {
    WalkedFolder* folder;
    std::uint32_t begin;
    std::uint32_t end;
    bool list;
  };

  void work() {
    std::unique_ptr<char[]> listing;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !tasks_.empty() || busy_ == 0; });
      if (tasks_.empty()) return;  // nothing queued and nothing running: the walk is over
      const Task task = tasks_.front();
      tasks_.pop_front();
      ++busy_;
      lock.unlock();
      if (task.list) {
        if (!listing) listing = std::make_unique<char[]>(kWalkListingBytes);
        list(*task.folder, listing.get());
      } else {
        readShare(*task.folder, task.begin, task.end);
      }
      lock.lock();
      if (--busy_ == 0 && tasks_.empty()) wake_.notify_all();
    }
  }

  void push(const Task& task) {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(task);
    wake_.notify_one();
  }

  void readShare(WalkedFolder& folder, std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) {
      WalkedFileSlot& slot = folder.files[i];
      if (!slot.read) readWalkedFile(folder.fd, folder.name(slot), slot);
    }
    release(folder);
  }

  static void release(WalkedFolder& folder) {
    if (folder.holds.fetch_sub(1, std::memory_order_acq_rel) == 1) ::close(folder.fd);
  }

  void list(WalkedFolder& folder, char* buffer) {
    if (folder.parent != nullptr) {
      folder.fd = open_(folder.parent->fd, folder.ownName.c_str(), folder.path);
      if (folder.fd < 0) folder.openError = errno;
      release(*folder.parent);
      if (folder.fd < 0) return;
    }
    for (;;) {
      const long got = ::syscall(SYS_getdents64, folder.fd, buffer, kWalkListingBytes);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        folder.listError = errno;
        break;
      }
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const WalkListingEntry*>(buffer + at);
        at += entry->d_reclen;
        take(folder, entry->d_name, entry->d_type);
      }
    }
    const auto count = static_cast<std::uint32_t>(folder.files.size());
    if (count > 0) {
      const std::uint32_t shares = (count + kWalkShare - 1) / kWalkShare;
      folder.holds.fetch_add(static_cast<int>(shares), std::memory_order_relaxed);
      const std::lock_guard lock(mutex_);
      for (std::uint32_t begin = 0; begin < count; begin += kWalkShare) {
        tasks_.push_back(Task{&folder, begin, std::min(count, begin + kWalkShare), false});
      }
      wake_.notify_all();
    }
    release(folder);
  }

  // One entry of a listing: only folders and media files matter, and the entry's kind tells them
  // apart without a status read where the file system gives it.
  void take(WalkedFolder& folder, const char* raw, unsigned char type) {
    if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) return;
    if (!isUtf8Name(raw)) {
      folder.badNames << childPath(folder.path, QString::fromUtf8(raw));
      return;
    }
    const bool media = isDiscoveryMediaName(raw);
    if (type != DT_UNKNOWN && type != DT_DIR && !(type == DT_REG && media)) return;
    WalkedFileSlot slot;
    if (type == DT_UNKNOWN) {
      const unsigned mode = readWalkedFile(folder.fd, raw, slot);
      if (slot.error != 0) {
        folder.skipped.emplace_back(childPath(folder.path, QString::fromUtf8(raw)), slot.error);
        return;
      }
      if (S_ISDIR(mode)) {
        type = DT_DIR;
      } else if (!slot.regular || !media) {
        return;
      }
    }
    const std::size_t length = std::strlen(raw);
    if (type == DT_DIR) {
      if (folder.depth + 1 > LibraryDiscoveryService::kMaxDepth || std::strncmp(raw, ".pelmor-", 8) == 0) return;
      WalkedFolder* child = nullptr;
      {
        const std::lock_guard lock(mutex_);
        folder.entries.push_back(-1 - static_cast<int>(folders_.size()));
        child = &folders_.emplace_back();
      }
      // Opened by the thread that lists it, so that a wide folder does not hold a descriptor per child.
      child->path = childPath(folder.path, QString::fromUtf8(raw, static_cast<qsizetype>(length)));
      child->parent = &folder;
      child->ownName.assign(raw, length);
      folder.holds.fetch_add(1, std::memory_order_relaxed);
      child->pathBytes.reserve(folder.pathBytes.size() + 1 + length);
      child->pathBytes.append(folder.pathBytes);
      if (folder.pathBytes != "/") child->pathBytes.push_back('/');
      child->pathBytes.append(raw, length);
      child->depth = folder.depth + 1;
      push(Task{child, 0, 0, true});
      return;
    }
    slot.nameOffset = static_cast<std::uint32_t>(folder.names.size());
    slot.nameLength = static_cast<std::uint32_t>(length);
    folder.names.append(raw, length + 1);
    folder.entries.push_back(static_cast<int>(folder.files.size()));
    folder.files.push_back(slot);
  }

  struct WalkListingEntry {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
  };

  DiscoveryFolderOpener open_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  int busy_ = 0;
  // Grown under the mutex; a node stays where it is once made.
  std::deque<WalkedFolder> folders_;
};

// A file the walk found, pointing into its folder's node.
struct WalkedFileRef {
  const WalkedFolder* node = nullptr;
  std::uint32_t slot = 0;
  int folder = 0;  // in the plan's folders
};

struct DiscoveryPlan {
  std::vector<DiscoveredFolder> folders;
  std::vector<std::optional<QString>> existingCollection;  // per folder
  std::vector<DiscoveredFile> newFiles;
  std::vector<DiscoveredAssetUpdate> updates;
  std::vector<DiscoveredMissingAsset> missing;
  QStringList skipped;   // "path: reason"
  QStringList badNames;  // lossy forms of names that are not UTF-8
  // No folder at the Library Root.
  bool offline = false;
  std::optional<core::FileSystemException> rootError;
  // What the walk found, before it is compared with the records: the nodes are kept until then.
  std::shared_ptr<DiscoveryWalk> walk;
  std::vector<WalkedFileRef> walkedFiles;
  QStringList skippedPaths;

  void skip(const QString& path, int error) {
    skippedPaths << path;
    skipped << path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
  }
};

// The nodes in the order one walk, depth first, would have met them: parents before their
// children, each folder's entries as listed.
void flattenWalk(DiscoveryPlan& plan, const std::deque<WalkedFolder>& nodes, int node, int parent) {
  const WalkedFolder& folder = nodes[static_cast<std::size_t>(node)];
  const int index = static_cast<int>(plan.folders.size());
  plan.folders.push_back(DiscoveredFolder{folder.path, parent});
  plan.badNames += folder.badNames;
  for (const auto& [path, error] : folder.skipped) plan.skip(path, error);
  if (folder.listError != 0) plan.skip(folder.path, folder.listError);
  for (const int entry : folder.entries) {
    if (entry < 0) {
      const WalkedFolder& child = nodes[static_cast<std::size_t>(-1 - entry)];
      if (child.openError != 0) {
        plan.skip(child.path, child.openError);
      } else {
        flattenWalk(plan, nodes, -1 - entry, index);
      }
      continue;
    }
    const WalkedFileSlot& slot = folder.files[static_cast<std::size_t>(entry)];
    if (slot.error != 0) {
      // Vanished or unreadable since it was listed.
      plan.skip(childPath(folder.path, QString::fromUtf8(folder.name(slot), slot.nameLength)), slot.error);
    } else if (slot.regular) {
      plan.walkedFiles.push_back(WalkedFileRef{&folder, static_cast<std::uint32_t>(entry), index});
    }
  }
}

// Absent for sure: nothing at the path, or a parent on the way that is not a folder.
bool isDiscoveryPathAbsent(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

DiscoveryPlan walkLibraryRoot(const QString& root, const DiscoveryFolderOpener& open) {
  DiscoveryPlan plan;
  const QByteArray rootName = QFile::encodeName(root);
  const int rootFd = ::open(rootName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    const int error = errno;
    plan.folders.push_back(DiscoveredFolder{root, -1});
    struct stat info {};
    if (::stat(rootName.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      plan.offline = true;
    } else {
      plan.rootError = core::FileSystemException(QStringLiteral("Cannot list the Library Root"), root,
                                                 core::OsError::fromErrno(error));
    }
    return plan;
  }
  // Reading a file's details is most of a walk's time, and the file system answers several
  // threads at once.
  plan.walk = std::make_shared<DiscoveryWalk>(open);
  const std::deque<WalkedFolder>& nodes = plan.walk->run(rootFd, root, std::clamp(QThread::idealThreadCount(), 1, 8));
  flattenWalk(plan, nodes, 0, -1);
  return plan;
}

// ---- the records (workers) ----

// A path key as the walk's keys are spelled: one look along the bytes for a segment that is
// empty, "." or ".." (a key may end in "/").
bool isDiscoveryKeyClean(std::string_view key) {
  if (key.empty() || key.front() != '/') return false;
  const std::size_t size = key.size();
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (key[i] != '/') continue;
    const char next = key[i + 1];
    if (next == '/') return false;
    if (next == '.') {
      const std::size_t end = i + 2 < size && key[i + 2] == '.' ? i + 3 : i + 2;
      if (end >= size || key[end] == '/') return false;
    }
  }
  return true;
}

// Only what the comparison needs; a vanished asset's other details are read when it matters. The
// path key is held as its folder and its name, so that the folder's hash is worked out once for
// all the rows of one folder.
struct DiscoveryRecord {
  std::string_view folder;  // "" for the file system's root
  std::string_view name;
  std::size_t folderHash = 0;
  std::string_view id;
  qint64 size = 0;
  DiscoveredAvailability availability = DiscoveredAvailability::other;
  bool keyless = false;  // no name in the root folder: a key that lies nowhere
};

std::size_t discoveryHash(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::size_t discoveryKeyHash(std::size_t folderHash, std::string_view name) {
  return folderHash ^ (discoveryHash(name) + 0x9e3779b97f4a7c15ULL + (folderHash << 6) + (folderHash >> 2));
}

// A clean folder key is a path that starts with "/", has no empty, "." or ".." segment and does
// not end in "/"; a name joined to it keeps it clean when it is neither "." nor ".." and holds no "/".
bool isDiscoveryFolderClean(std::string_view folder) {
  return folder.size() > 1 && folder.back() != '/' && isDiscoveryKeyClean(folder);
}

bool isDiscoveryNamePlain(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The asset rows as the read returns them, one packed column each, and an open-addressing table
// over their path keys: no allocation per row.
class DiscoveryAssetIndex {
 public:
  DiscoveryAssetIndex() = default;
  // `ids`, `paths` and `names` hold one text per row, each ending in a NUL but the last; `states`
  // one number per row, separated by commas: the size times 8, plus 2 times the state, plus 1 when
  // the row has no file name.
  void add(qint64 rows, QByteArray ids, QByteArray paths, QByteArray names, const QByteArray& states) {
    const QByteArray& idColumn = columns_.emplace_back(std::move(ids));
    const QByteArray& pathColumn = columns_.emplace_back(std::move(paths));
    const QByteArray& nameColumn = columns_.emplace_back(std::move(names));
    parse(rows, idColumn, pathColumn, nameColumn, states);
  }

  // The rows of a part parsed on its own, after those already held; the part's texts stay with it.
  void append(std::shared_ptr<DiscoveryAssetIndex> part) {
    broken_ = broken_ || part->broken_;
    records_.insert(records_.end(), part->records_.begin(), part->records_.end());
    part->records_ = {};
    parts_.push_back(std::move(part));
  }

  // Once every part is added: the table over the keys.
  void finish() {
    std::size_t capacity = 16;
    while (capacity < records_.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const DiscoveryRecord& record = records_[i];
      if (record.keyless) continue;
      // A key met twice is the later row's.
      std::uint32_t& slot = probe(record.folder, record.folderHash, record.name);
      slot = static_cast<std::uint32_t>(i + 1);
    }
  }

  // The packed columns did not hold one value per row.
  bool broken() const { return broken_; }
  std::size_t size() const { return records_.size(); }
  const DiscoveryRecord& at(std::size_t i) const { return records_[i]; }

  // The key as one text: the folder joined with the name.
  static void joinKey(const DiscoveryRecord& record, std::string& key) {
    key.clear();
    if (record.keyless) return;
    key.append(record.folder);
    key.push_back('/');
    key.append(record.name);
  }
  QString id(const DiscoveryRecord& record) const {
    return QString::fromUtf8(record.id.data(), static_cast<qsizetype>(record.id.size()));
  }

  // The record of the file `name` in the folder whose key and hash are given, or -1.
  std::ptrdiff_t find(std::string_view folder, std::size_t folderHash, std::string_view name) const {
    if (slots_.empty()) return -1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = discoveryKeyHash(folderHash, name) & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0) return -1;
      const DiscoveryRecord& record = records_[slot - 1];
      if (record.name == name && record.folder == folder) return static_cast<std::ptrdiff_t>(slot - 1);
    }
  }

 private:
  std::uint32_t& probe(std::string_view folder, std::size_t folderHash, std::string_view name) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = discoveryKeyHash(folderHash, name) & mask;; at = (at + 1) & mask) {
      std::uint32_t& slot = slots_[at];
      if (slot == 0) return slot;
      const DiscoveryRecord& record = records_[slot - 1];
      if (record.name == name && record.folder == folder) return slot;
    }
  }

  // The next text of a packed column, or nothing past its end.
  static bool nextText(const QByteArray& column, qsizetype& at, std::string_view& text) {
    if (at > column.size()) return false;
    const char* begin = column.constData() + at;
    const void* nul = std::memchr(begin, '\0', static_cast<std::size_t>(column.size() - at));
    const qsizetype length = nul ? static_cast<const char*>(nul) - begin : column.size() - at;
    text = std::string_view(begin, static_cast<std::size_t>(length));
    at += length + 1;
    return true;
  }

  // A key that is not a clean folder and a plain name, cleaned as one text and split at its
  // last "/".
  void takeUncommonKey(DiscoveryRecord& record, std::string_view path, std::string_view name, bool nameless) {
    std::string key;
    if (path == "/") {
      if (nameless) {
        record.keyless = true;
        return;
      }
      key.push_back('/');
      key.append(name);
    } else {
      key.append(path);
      key.push_back('/');
      key.append(name);
    }
    if (!isDiscoveryKeyClean(key)) {
      key = absoluteCleanPath(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))).toStdString();
    }
    const std::string_view held = uncommonKeys_.emplace_back(std::move(key));
    const std::size_t slash = held.rfind('/');
    if (slash == std::string_view::npos) {
      record.folder = {};
      record.name = held;
    } else {
      record.folder = held.substr(0, slash);
      record.name = held.substr(slash + 1);
    }
    record.folderHash = discoveryHash(record.folder);
  }

  void parse(qint64 rows, const QByteArray& ids, const QByteArray& paths, const QByteArray& names,
             const QByteArray& states) {
    if (rows <= 0) return;
    records_.reserve(records_.size() + static_cast<std::size_t>(rows));
    qsizetype idAt = 0;
    qsizetype pathAt = 0;
    qsizetype nameAt = 0;
    const char* state = states.constData();
    const char* const statesEnd = state + states.size();
    // Rows of one folder mostly come one after another: its hash and its test are reused.
    std::string_view lastPath;
    std::size_t lastHash = 0;
    bool lastClean = false;
    bool first = true;
    for (qint64 row = 0; row < rows; ++row) {
      std::string_view id;
      std::string_view path;
      std::string_view name;
      if (!nextText(ids, idAt, id) || !nextText(paths, pathAt, path) || !nextText(names, nameAt, name)) {
        broken_ = true;
        return;
      }
      const bool negative = state < statesEnd && *state == '-';
      if (negative) ++state;
      qint64 packed = 0;
      const char* const digits = state;
      while (state < statesEnd && *state >= '0' && *state <= '9') packed = packed * 10 + (*state++ - '0');
      if (state == digits || (state < statesEnd && *state++ != ',')) {
        broken_ = true;
        return;
      }
      if (negative) packed = -packed;
      DiscoveryRecord record;
      record.id = id;
      record.size = packed >> 3;
      switch ((packed & 7) >> 1) {
        case 1: record.availability = DiscoveredAvailability::available; break;
        case 2: record.availability = DiscoveredAvailability::pending; break;
        case 3: record.availability = DiscoveredAvailability::missing; break;
        default: record.availability = DiscoveredAvailability::other; break;
      }
      if (first || path != lastPath) {
        first = false;
        lastPath = path;
        lastClean = isDiscoveryFolderClean(path);
        lastHash = lastClean ? discoveryHash(path) : 0;
      }
      if (lastClean && isDiscoveryNamePlain(name)) {
        record.folder = path;
        record.name = name;
        record.folderHash = lastHash;
      } else {
        takeUncommonKey(record, path, name, (packed & 1) != 0);
      }
      records_.push_back(record);
    }
    // Every column ended with its last row.
    if (idAt != ids.size() + 1 || pathAt != paths.size() + 1 || nameAt != names.size() + 1 || state != statesEnd) {
      broken_ = true;
    }
  }

  std::deque<QByteArray> columns_;        // the parts' packed columns, where the records point
  std::deque<std::string> uncommonKeys_;  // a text stays where it is once made
  std::vector<std::shared_ptr<DiscoveryAssetIndex>> parts_;  // appended, holding their records' texts
  std::vector<DiscoveryRecord> records_;
  std::vector<std::uint32_t> slots_;  // a record's index + 1; 0 is free
  bool broken_ = false;
};

bool isDiscoveryKeyWithin(std::string_view key, std::string_view root) {
  if (root == "/") return key.size() > 1 && key.front() == '/';
  return key.size() > root.size() && key.substr(0, root.size()) == root && key[root.size()] == '/';
}

// The pass's reads go on the long-read connections: the screen's page never waits for them.
database::SqlStatement longDiscoveryRead(database::SqlStatement statement) {
  statement.longRead = true;
  return statement;
}

// The compared columns of every asset row, each packed into one value: a row costs no row of
// values of its own. A NULL or a NUL inside a text, or a size that is not a whole number, leaves a
// column that does not read as one value per row; with `rowByRow`, the same columns one row at a
// time, for such rows. The separators come from a one-row join, which the engine reads faster
// than a separator it works out again for every row.
database::SqlStatement discoveryAssetRead(bool rowByRow, std::optional<qint64> from = std::nullopt,
                                          std::optional<qint64> to = std::nullopt) {
  const QString states =
      QStringLiteral("CASE a.availability WHEN '%1' THEN 2 WHEN '%2' THEN 4 WHEN '%3' THEN 6 ELSE 0 END")
          .arg(QLatin1String(database::media_availability::available),
               QLatin1String(database::media_availability::pending),
               QLatin1String(database::media_availability::missing));
  if (rowByRow) {
    return longDiscoveryRead(database::SqlStatement(
        QStringLiteral("SELECT CAST(coalesce(a.id, '') AS BLOB), CAST(coalesce(a.path, '') AS BLOB), "
                       "CAST(coalesce(a.filename, '') AS BLOB), coalesce(CAST(a.size_bytes AS INTEGER), 0) * 8 + %1 + "
                       "(a.filename IS NULL) FROM physical_assets a")
            .arg(states)));
  }
  QString range;
  database::SqlValues args;
  if (from) {
    range += QStringLiteral(" WHERE a.rowid >= ?");
    args.push_back(*from);
  }
  if (to) {
    range += from ? QStringLiteral(" AND a.rowid < ?") : QStringLiteral(" WHERE a.rowid < ?");
    args.push_back(*to);
  }
  return longDiscoveryRead(database::SqlStatement(
      QStringLiteral("SELECT count(*), CAST(group_concat(a.id, s.z) AS BLOB), CAST(group_concat(a.path, s.z) AS BLOB), "
                     "CAST(group_concat(a.filename, s.z) AS BLOB), CAST(group_concat(a.size_bytes * 8 + %1, s.c) AS "
                     "BLOB) FROM physical_assets a, (SELECT char(0) AS z, ',' AS c) s%2")
          .arg(states, range),
      std::move(args)));
}

// Rows read packed in one statement; a larger table is read in parts of about this many rows, so
// that the parts are read and parsed side by side and a count on the same connection waits for
// one part at most.
constexpr qint64 kDiscoveryRowsPerRead = 32768;

// One part of the rows, from either form of the read, parsed on a worker; not yet looked up by key.
std::shared_ptr<DiscoveryAssetIndex> parseDiscoveryAssets(database::QueryResult part) {
  auto index = std::make_shared<DiscoveryAssetIndex>();
  const auto bytes = [](const database::SqlValue& value) { return value.blob().value_or(QByteArray()); };
  if (part.rows.empty()) return index;
  if (part.rows.front().size() == 5) {
    const database::SqlRow& row = part.rows.front();
    index->add(row.at(0).toInteger().value_or(0), bytes(row.at(1)), bytes(row.at(2)), bytes(row.at(3)),
               bytes(row.at(4)));
    return index;
  }
  // Packed here, a NUL inside a text read as U+FFFD.
  QByteArray columns[3];
  QByteArray states;
  for (std::size_t i = 0; i < part.rows.size(); ++i) {
    const database::SqlRow& row = part.rows[i];
    for (std::size_t c = 0; c < 3; ++c) {
      if (i > 0) columns[c].append('\0');
      columns[c].append(bytes(row.at(c)).replace('\0', "\xEF\xBF\xBD"));
    }
    if (i > 0) states.append(',');
    states.append(QByteArray::number(row.at(3).toInteger().value_or(0)));
  }
  index->add(static_cast<qint64>(part.rows.size()), std::move(columns[0]), std::move(columns[1]), std::move(columns[2]),
             states);
  return index;
}

// The parsed parts joined in their order, and the table over their keys.
std::shared_ptr<DiscoveryAssetIndex> joinDiscoveryAssets(std::vector<std::shared_ptr<DiscoveryAssetIndex>> parts) {
  auto index = std::make_shared<DiscoveryAssetIndex>();
  for (std::shared_ptr<DiscoveryAssetIndex>& part : parts) index->append(std::move(part));
  index->finish();
  return index;
}

// The index of the asset rows, in the order of their row ids. The parts are asked for at once and
// read side by side on the long-read connections; each is parsed on a worker as it arrives, while
// the others are still read.
QCoro::Task<Result<std::shared_ptr<DiscoveryAssetIndex>>> readDiscoveryAssets(database::AppDatabase& db) {
  using R = Result<std::shared_ptr<DiscoveryAssetIndex>>;
  const Result<database::QueryResult> bounds =
      co_await db.runRead(database::SqlStatement(QStringLiteral("SELECT min(rowid), max(rowid) FROM physical_assets")));
  if (bounds.isFailure()) co_return R::failure(bounds.exceptionOrNull());
  std::optional<qint64> low;
  std::optional<qint64> high;
  if (!bounds.dataOrNull()->rows.empty()) {
    low = bounds.dataOrNull()->rows.front().at(0).toInteger();
    high = bounds.dataOrNull()->rows.front().at(1).toInteger();
  }
  std::vector<QCoro::Task<Result<database::QueryResult>>> reads;
  // The first part has no lower end and the last no upper one: rows added meanwhile are not lost.
  for (std::optional<qint64> from;;) {
    const qint64 start = from.value_or(low.value_or(0));
    const bool last = !low || !high || *high - start < kDiscoveryRowsPerRead;
    const std::optional<qint64> to = last ? std::nullopt : std::optional<qint64>(start + kDiscoveryRowsPerRead);
    reads.push_back(db.runRead(discoveryAssetRead(false, from, to)));
    if (last) break;
    from = to;
  }
  std::vector<QFuture<std::shared_ptr<DiscoveryAssetIndex>>> parsing;
  core::ExceptionPtr failure;
  // Every read is awaited, also after one failed: none is left running without its caller.
  for (QCoro::Task<Result<database::QueryResult>>& read : reads) {
    Result<database::QueryResult> part = co_await std::move(read);
    if (part.isFailure()) {
      if (!failure) failure = part.exceptionOrNull();
      continue;
    }
    if (!failure) parsing.push_back(QtConcurrent::run(parseDiscoveryAssets, std::move(part).dataOrThrow()));
  }
  std::vector<std::shared_ptr<DiscoveryAssetIndex>> parsed;
  for (QFuture<std::shared_ptr<DiscoveryAssetIndex>>& part : parsing) parsed.push_back(co_await part);
  if (failure) co_return R::failure(failure);
  co_return R::success(co_await QtConcurrent::run(joinDiscoveryAssets, std::move(parsed)));
}

void compareWithRecords(DiscoveryPlan& plan, const QString& root, const QHash<QString, QString>& collectionByPath,
                        const DiscoveryAssetIndex& index) {
  plan.existingCollection.resize(plan.folders.size());
  for (std::size_t i = 1; i < plan.folders.size(); ++i) {
    const auto it = collectionByPath.constFind(plan.folders[i].path);
    if (it != collectionByPath.constEnd()) plan.existingCollection[i] = it.value();
  }

  // The files are looked up in shares side by side; each share's findings are joined back in the
  // order walked. Two files never meet one record, so the marks of the shares never meet.
  std::vector<std::uint8_t> seen(index.size(), 0);
  struct Share {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<DiscoveredFile> newFiles;
    std::vector<DiscoveredAssetUpdate> updates;
  };
  constexpr std::size_t kShare = 4096;
  std::vector<Share> shares((plan.walkedFiles.size() + kShare - 1) / kShare);
  for (std::size_t i = 0; i < shares.size(); ++i) {
    shares[i].begin = i * kShare;
    shares[i].end = std::min(plan.walkedFiles.size(), (i + 1) * kShare);
  }
  QtConcurrent::blockingMap(shares, [&plan, &index, &seen](Share& share) {
    const WalkedFolder* node = nullptr;
    std::string_view folderKey;
    std::size_t folderHash = 0;
    for (std::size_t i = share.begin; i < share.end; ++i) {
      const WalkedFileRef& ref = plan.walkedFiles[i];
      if (ref.node != node) {
        node = ref.node;
        folderKey = node->pathBytes == "/" ? std::string_view() : std::string_view(node->pathBytes);
        folderHash = discoveryHash(folderKey);
      }
      const WalkedFileSlot& file = node->files[ref.slot];
      const std::string_view name(node->name(file), file.nameLength);
      const std::ptrdiff_t found = index.find(folderKey, folderHash, name);
      if (found < 0) {
        const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        share.newFiles.push_back(DiscoveredFile{ref.folder, childPath(node->path, text), text, file.size, file.changed,
                                                file.modified, file.modifiedMillis});
        continue;
      }
      seen[static_cast<std::size_t>(found)] = 1;
      const DiscoveryRecord& asset = index.at(static_cast<std::size_t>(found));
      if (asset.availability == DiscoveredAvailability::pending) continue;
      if (asset.availability == DiscoveredAvailability::available && asset.size == file.size) continue;
      share.updates.push_back(DiscoveredAssetUpdate{ref.folder, index.id(asset), file.size});
    }
  });
  for (Share& share : shares) {
    std::move(share.newFiles.begin(), share.newFiles.end(), std::back_inserter(plan.newFiles));
    std::move(share.updates.begin(), share.updates.end(), std::back_inserter(plan.updates));
  }

  const QByteArray rootBytes = root.toUtf8();
  const std::string_view rootKey(rootBytes.constData(), static_cast<std::size_t>(rootBytes.size()));
  std::string key;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const DiscoveryRecord& asset = index.at(i);
    if (seen[i] != 0 || asset.availability == DiscoveredAvailability::pending ||
        asset.availability == DiscoveredAvailability::missing) {
      continue;
    }
    DiscoveryAssetIndex::joinKey(asset, key);
    if (!isDiscoveryKeyWithin(key, rootKey)) continue;
    // What could not be read this pass stays as it was.
    const QString assetKey = QString::fromStdString(key);
    const bool skipped = std::any_of(plan.skippedPaths.cbegin(), plan.skippedPaths.cend(),
                                     [&](const QString& path) { return isDiscoveryPathAtOrBelow(assetKey, path); });
    if (skipped || !isDiscoveryPathAbsent(assetKey)) continue;
    plan.missing.push_back(
        DiscoveredMissingAsset{index.id(asset), asset.size, asset.availability == DiscoveredAvailability::available});
  }
  plan.walkedFiles.clear();
  plan.walk.reset();
}

// Whether a new file is the vanished asset's file under another name. Its old content cannot be
// read any more, so what was recorded about it decides: the size, and the modification time
// (which a rename or move keeps) matching the probe's record or the asset's last stamp.
bool isSameFileMoved(const DiscoveredMissingAsset& asset, const DiscoveredFile& file) {
  if (asset.size != file.size) return false;
  if (asset.probedModifiedMillis) return *asset.probedModifiedMillis == file.modifiedMillis;
  return std::llabs(asset.updatedAt - file.modified) <= kDiscoveryTimeSlackSeconds;
}

// ---- collection paths ----

class DiscoveryCollectionPaths {
 public:
  DiscoveryCollectionPaths(const QString& root, const QList<LibraryCollection>& rows) : root_(root) {
    for (const LibraryCollection& row : rows) byId_.insert(row.id, &row);
    for (const LibraryCollection& row : rows) resolve(row.id);
  }
  const QHash<QString, QString>& paths() const { return paths_; }

 private:
  QString resolve(const QString& id) {
    if (const auto done = paths_.constFind(id); done != paths_.constEnd()) return done.value();
    if (resolving_.contains(id)) throw database::FormatException(QStringLiteral("Collection cycle detected"));
    const LibraryCollection* row = byId_.value(id);
    if (row == nullptr) throw database::FormatException(QStringLiteral("Collection missing: ") + id);
    resolving_.insert(id);
    const QString parent = row->parentId ? resolve(*row->parentId) : root_;
    const QString path = QDir::cleanPath(childPath(parent, row->name));
    resolving_.remove(id);
    paths_.insert(id, path);
    return path;
  }

  QString root_;
  QHash<QString, const LibraryCollection*> byId_;
  QSet<QString> resolving_;
  QHash<QString, QString> paths_;
};

template <typename T>
T valueOrRaise(Result<T> result) {
  return std::move(result).dataOrThrow();
}

void raiseIfFailed(const Result<void>& result) {
  if (result.isFailure()) core::raise(result.exceptionOrNull());
}

QString discoveryUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

int openDiscoveryFolder(int parentFd, const char* name, const QString&) {
  return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The statements that record new files, one media item and asset each and an assignment inside a
// collection folder.
std::vector<BatchedStatement> discoveryInsertStatements(const std::vector<DiscoveredFile>& files,
                                               const std::vector<std::optional<QString>>& collectionOf,
                                               const std::function<QString()>& newUuid, qint64 now) {
  std::vector<SqlValues> items;
  std::vector<SqlValues> assets;
  std::vector<SqlValues> assignments;
  items.reserve(files.size());
  assets.reserve(files.size());
  for (const DiscoveredFile& file : files) {
    const QString mediaItemId = QStringLiteral("media_") + newUuid();
    items.push_back(database::sqlArgs(mediaItemId, file.changed, file.modified));
    const qsizetype slash = file.path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash == 0 ? QStringLiteral("/") : file.path.left(slash);
    assets.push_back(database::sqlArgs(QStringLiteral("asset_") + newUuid(), mediaItemId, folder, file.name, file.size,
                                       file.changed, file.modified));
    if (const std::optional<QString>& collection = collectionOf[file.folder]) {
      assignments.push_back(database::sqlArgs(mediaItemId, *collection, now, now));
    }
  }
  std::vector<BatchedStatement> statements;
  statements.emplace_back(QStringLiteral("INSERT INTO media_items (id, created_at, updated_at) VALUES (?, ?, ?)"),
                          std::move(items));
  statements.emplace_back(
      QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, size_bytes, availability, "
                     "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'available', ?, ?)"),
      std::move(assets));
  if (!assignments.empty()) {
    statements.emplace_back(
        QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, collection_id, assigned_at, "
                       "updated_at) VALUES (?, ?, ?, ?)"),
        std::move(assignments));
  }
  return statements;
}

}  // namespace

LibraryDiscoveryService::LibraryDiscoveryService(LibraryLocalDatasource& source, LibraryDiscoveryOptions options)
    : source_(source), options_(std::move(options)) {
  if (!options_.newUuid) options_.newUuid = discoveryUuid;
  if (!options_.openFolder) options_.openFolder = openDiscoveryFolder;
  if (!options_.nowSeconds) options_.nowSeconds = [] { return QDateTime::currentSecsSinceEpoch(); };
}

bool LibraryDiscoveryService::isMediaFileName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  return discoveryMediaExtensions().contains(name.mid(dot).toLower());
}

QCoro::Task<Result<LibraryDiscoveryReport>> LibraryDiscoveryService::reconcile(QString libraryRoot) {
  co_return co_await core::runCatching(
      [this, libraryRoot]() -> QCoro::Task<LibraryDiscoveryReport> { co_return co_await reconcileOrThrow(libraryRoot); });
}

QCoro::Task<LibraryDiscoveryReport> LibraryDiscoveryService::reconcileOrThrow(QString libraryRoot) {
  database::AppDatabase& db = source_.database();
  const QString root = absoluteCleanPath(libraryRoot.trimmed());
  LibraryDiscoveryReport report;

  // The walk needs nothing from the database, so it runs while the records are read; it also
  // finds whether there is a folder at the root at all.
  const DiscoveryFolderOpener opener = options_.openFolder;
  // The walk and the index come back shared, not copied, and are emptied on a worker: the UI
  // thread neither copies nor frees their rows.
  QFuture<std::shared_ptr<DiscoveryPlan>> walking =
      QtConcurrent::run([root, opener] { return std::make_shared<DiscoveryPlan>(walkLibraryRoot(root, opener)); });

  // The compared columns, read in parts on the long-read connections: the read neither waits
  // behind the writer's queue nor holds it, the screen's page never waits for it, and it runs
  // while the writer reads the collections.
  QCoro::Task<Result<std::shared_ptr<DiscoveryAssetIndex>>> indexing = readDiscoveryAssets(db);
  Result<QList<LibraryCollection>> collections = co_await source_.getCollections({});
  Result<std::shared_ptr<DiscoveryAssetIndex>> indexed = co_await std::move(indexing);
  std::shared_ptr<DiscoveryPlan> walked = co_await walking;
  if (walked->offline) {
    report.storageOffline = true;
    co_return report;
  }
  QHash<QString, QString> collectionByPath;
  {
    const DiscoveryCollectionPaths paths(root, valueOrRaise(std::move(collections)));
    for (auto it = paths.paths().cbegin(); it != paths.paths().cend(); ++it) collectionByPath.insert(it.value(), it.key());
  }
  std::shared_ptr<DiscoveryAssetIndex> index = valueOrRaise(std::move(indexed));
  if (index->broken()) {
    // A value in the rows that the packed form cannot carry: read them one by one.
    database::QueryResult rows = valueOrRaise(co_await db.runRead(discoveryAssetRead(true)));
    index = co_await QtConcurrent::run([rows = std::move(rows)]() mutable {
      std::vector<std::shared_ptr<DiscoveryAssetIndex>> parts;
      parts.push_back(parseDiscoveryAssets(std::move(rows)));
      return joinDiscoveryAssets(std::move(parts));
    });
    if (index->broken()) throw database::FormatException(QStringLiteral("Unreadable asset rows"));
  }

  // The walk's nodes and the index are let go on the worker, not on the caller's thread.
  DiscoveryPlan plan = co_await QtConcurrent::run(
      [walked, root, collectionByPath = std::move(collectionByPath), index = std::move(index)]() mutable {
        if (!walked->rootError) compareWithRecords(*walked, root, collectionByPath, *index);
        walked->walkedFiles = {};
        walked->walk.reset();
        index.reset();
        return std::move(*walked);
      });
  if (plan.rootError) throw *plan.rootError;
  for (const QString& name : plan.badNames) {
    core::appLogger.warning(QStringLiteral("[Library] discovery skipped a name that is not UTF-8: ") + name);
  }
  for (const QString& skipped : plan.skipped) {
    core::appLogger.warning(QStringLiteral("[Library] discovery left alone what it could not read: ") + skipped);
  }

  // Folders, parents first: each is a collection already, becomes one, or is left out with its subtree.
  const qint64 now = options_.nowSeconds();
  std::vector<std::optional<QString>> collectionOf(plan.folders.size());
  std::vector<bool> leftOut(plan.folders.size(), false);
  const CollectionNamePolicy names;
  for (std::size_t i = 1; i < plan.folders.size(); ++i) {
    const DiscoveredFolder& folder = plan.folders[i];
    if (leftOut[folder.parent]) {
      leftOut[i] = true;
      continue;
    }
    if (plan.existingCollection[i]) {
      collectionOf[i] = plan.existingCollection[i];
      continue;
    }
    std::optional<NormalizedCollectionName> name;
    try {
      name = names.normalize(folder.path.mid(folder.path.lastIndexOf(QLatin1Char('/')) + 1));
    } catch (const CollectionNameException&) {
    }
    if (!name) {
      leftOut[i] = true;
      continue;
    }
    const std::optional<QString> parentId = collectionOf[folder.parent];
    const Result<qint64> position = co_await source_.nextSiblingPosition(parentId, {});
    if (position.isFailure()) core::raise(position.exceptionOrNull());
    LibraryCollection collection;
    collection.id = QStringLiteral("col_") + options_.newUuid();
    collection.parentId = parentId;
    collection.name = name->displayName;
    collection.nameKey = name->key;
    collection.siblingPosition = position.dataOrThrow();
    if ((co_await source_.insertCollection(collection, now, now, {})).isFailure()) {
      leftOut[i] = true;
      continue;
    }
    collectionOf[i] = collection.id;
    ++report.createdCollections;
  }

  std::vector<DiscoveredFile> newFiles;
  newFiles.reserve(plan.newFiles.size());
  for (DiscoveredFile& file : plan.newFiles) {
    if (!leftOut[file.folder]) newFiles.push_back(std::move(file));
  }

  // One new file and one vanished asset that match: the file was renamed or moved, and the item
  // keeps its tags, notes and playlists. Anything less clear records a new item.
  const auto vanished = std::count_if(plan.missing.cbegin(), plan.missing.cend(),
                                      [](const DiscoveredMissingAsset& asset) { return asset.wasAvailable; });
  if (newFiles.size() == 1 && vanished == 1) {
    const auto asset = std::find_if(plan.missing.begin(), plan.missing.end(),
                                    [](const DiscoveredMissingAsset& candidate) { return candidate.wasAvailable; });
    const DiscoveredFile& file = newFiles.front();
    const database::QueryResult details = valueOrRaise(co_await db.customSelect(
        QStringLiteral("SELECT a.media_item_id, a.updated_at, m.modified_millis FROM physical_assets a "
                       "LEFT OUTER JOIN library_media_metadata m ON m.media_item_id = a.media_item_id WHERE a.id = ?"),
        database::sqlArgs(asset->assetId)));
    if (!details.rows.empty()) {
      const database::SqlRow& row = details.rows.front();
      asset->mediaItemId = row.at(0).toText().value_or(QString());
      asset->updatedAt = row.at(1).toInteger().value_or(0);
      if (!row.at(2).isNull()) asset->probedModifiedMillis = row.at(2).toInteger();
    }
    if (!details.rows.empty() && isSameFileMoved(*asset, file)) {
      const QString folder = plan.folders[file.folder].path;
      database::MediaQueries media(db);
      const std::optional<QString> collectionId = collectionOf[file.folder];
      const QString mediaItemId = asset->mediaItemId;
      raiseIfFailed(co_await db.transaction([&](database::QueryScope tx) -> QCoro::Task<Result<void>> {
        auto relinked = co_await media.relinkMediaAsset(file.name, mediaItemId, folder, file.size, tx);
        if (relinked.isFailure()) co_return relinked;
        // Stamped like a discovered file, so that a later rename is matched again.
        auto stamped = co_await db.customStatement(
            QStringLiteral("UPDATE physical_assets SET updated_at = ? WHERE media_item_id = ?"),
            database::sqlArgs(file.modified, mediaItemId),
            database::tableUpdates(TableUpdate::updated(QStringLiteral("physical_assets"))), tx);
        if (stamped.isFailure()) co_return stamped;
        const auto updates = database::tableUpdates(TableUpdate::inserted(QStringLiteral("library_collection_assignments")));
        if (collectionId) {
          co_return co_await db.customStatement(
              QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, collection_id, assigned_at, "
                             "updated_at) VALUES (?, ?, ?, ?) ON CONFLICT (media_item_id) DO UPDATE SET "
                             "collection_id = excluded.collection_id, updated_at = excluded.updated_at"),
              database::sqlArgs(mediaItemId, *collectionId, now, now), updates, tx);
        }
        co_return co_await db.customStatement(
            QStringLiteral("DELETE FROM library_collection_assignments WHERE media_item_id = ?"),
            database::sqlArgs(mediaItemId), updates, tx);
      }));
      plan.missing.erase(asset);
      newFiles.clear();
    }
  }

  if (!newFiles.empty()) {
    const std::function<QString()> newUuid = options_.newUuid;
    auto statements = co_await QtConcurrent::run(
        [&newFiles, &collectionOf, newUuid, now] { return discoveryInsertStatements(newFiles, collectionOf, newUuid, now); });
    const bool assigns = statements.size() > 2;
    database::TableUpdates updates = database::tableUpdates(TableUpdate::inserted(QStringLiteral("media_items")),
                                                            TableUpdate::inserted(QStringLiteral("physical_assets")));
    if (assigns) updates.push_back(TableUpdate::inserted(QStringLiteral("library_collection_assignments")));
    raiseIfFailed(co_await db.runBatch(std::move(statements), std::move(updates)));
    report.importedFiles = static_cast<int>(newFiles.size());
  }

  std::vector<SqlValues> found;
  for (const DiscoveredAssetUpdate& update : plan.updates) {
    if (!leftOut[update.folder]) found.push_back(database::sqlArgs(update.size, now, update.assetId));
  }
  std::vector<SqlValues> gone;
  for (const DiscoveredMissingAsset& asset : plan.missing) gone.push_back(database::sqlArgs(now, asset.assetId));
  if (!found.empty() || !gone.empty()) {
    std::vector<BatchedStatement> statements;
    if (!found.empty()) {
      statements.emplace_back(QStringLiteral("UPDATE physical_assets SET size_bytes = ?, availability = 'available', "
                                             "updated_at = ? WHERE id = ?"),
                              std::move(found));
    }
    if (!gone.empty()) {
      statements.emplace_back(
          QStringLiteral("UPDATE physical_assets SET availability = 'missing', updated_at = ? WHERE id = ?"),
          std::move(gone));
    }
    raiseIfFailed(co_await db.runBatch(std::move(statements),
                                       database::tableUpdates(TableUpdate::updated(QStringLiteral("physical_assets")))));
  }

  report.forgottenCollectionIds = co_await forgetGoneEmptyCollections(root);
  co_return report;
}

QCoro::Task<QSet<QString>> LibraryDiscoveryService::forgetGoneEmptyCollections(QString root) {
  database::AppDatabase& db = source_.database();
  // A journal row (one is enough) or a pending folder deletion, read at once.
  const database::QueryResult held = valueOrRaise(co_await db.customSelect(
      QStringLiteral("SELECT EXISTS (SELECT 1 FROM library_file_operations LIMIT 1), (SELECT value FROM app_settings "
                     "WHERE key = ?)"),
      database::sqlArgs(kDiscoveryFolderDeleteKey)));
  if (!held.rows.empty()) {
    const database::SqlRow& row = held.rows.front();
    if (row.at(0).toInteger().value_or(0) != 0) co_return {};
    if (!row.at(1).toText().value_or(QString()).trimmed().isEmpty()) co_return {};
  }

  // Both reads are queued at once, so the second is usually done when the first is.
  QCoro::Task<Result<QList<LibraryCollection>>> readingCollections = source_.getCollections({});
  QCoro::Task<Result<database::QueryResult>> readingUnassigned =
      db.customSelect(QStringLiteral("SELECT id FROM library_collections c WHERE NOT EXISTS "
                                     "(SELECT 1 FROM library_collection_assignments a WHERE a.collection_id = c.id)"));
  const QList<LibraryCollection> collections = valueOrRaise(co_await std::move(readingCollections));
  const database::QueryResult unassignedRows = valueOrRaise(co_await std::move(readingUnassigned));
  const QHash<QString, QString> paths = DiscoveryCollectionPaths(root, collections).paths();
  QSet<QString> unassigned;
  for (const database::SqlRow& row : unassignedRows.rows) unassigned.insert(row.at(0).toText().value_or(QString()));

  struct Candidate {
    QString id;
    std::optional<QString> parentId;
    QString path;
    qsizetype segments = 0;
  };
  std::vector<Candidate> ordered;
  QHash<QString, int> children;
  for (const LibraryCollection& collection : collections) {
    const QString path = paths.value(collection.id);
    ordered.push_back(Candidate{collection.id, collection.parentId, path, path.count(QLatin1Char('/'))});
    if (collection.parentId) children[*collection.parentId] += 1;
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Candidate& a, const Candidate& b) { return a.segments > b.segments; });

  // The disk side on a worker: which collections go, deepest first, a parent after its children.
  const QStringList goneIds = co_await QtConcurrent::run([root, ordered, unassigned, children]() mutable {
    QStringList gone;
    const auto folderIsGone = [&root](const QString& path) {
      for (QString current = path; isDiscoveryPathWithin(current, root);) {
        struct stat info {};
        if (::lstat(QFile::encodeName(current).constData(), &info) == 0) {
          return S_ISDIR(info.st_mode) ? current != path : false;
        }
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
      }
      return true;
    };
    for (const Candidate& candidate : ordered) {
      if (!unassigned.contains(candidate.id) || children.value(candidate.id) > 0) continue;
      if (!folderIsGone(candidate.path)) continue;
      struct stat info {};
      if (::stat(QFile::encodeName(root).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) break;
      gone << candidate.id;
      if (candidate.parentId) children[*candidate.parentId] -= 1;
    }
    return gone;
  });

  QSet<QString> forgotten;
  for (const QString& id : goneIds) {
    raiseIfFailed(co_await source_.deleteCollection(id, {}));
    forgotten.insert(id);
  }
  co_return forgotten;
}

}  // namespace app::library
