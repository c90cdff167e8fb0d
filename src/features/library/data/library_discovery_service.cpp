#include "features/library/data/library_discovery_service.h"

#include "core/database/app_database.h"
#include "core/database/database_errors.h"
#include "core/database/queries/media_queries.h"
#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/domain/collection_policies.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QUuid>

#include <algorithm>
#include <limits>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::library {

using core::Result;
using database::BatchedStatement;
using database::SqlValue;
using database::SqlValues;
using database::TableUpdate;

namespace {

const QStringList kDiscoveryMediaExtensions{".aac", ".avi", ".bmp", ".flac", ".gif", ".jpeg", ".jpg", ".m4a", ".mkv", ".mov",
                                   ".mp3", ".mp4", ".ogg", ".opus", ".png", ".wav", ".webm", ".webp", ".wma"};
const QString kDiscoveryWorkPrefix = QStringLiteral(".pelmor-");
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
  for (const QString& extension : kDiscoveryMediaExtensions) {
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

// Only what the comparison needs; a vanished asset's other details are read when it matters.
struct DiscoveredAsset {
  QString id;
  QString key;
  qint64 size = 0;
  DiscoveredAvailability availability = DiscoveredAvailability::other;
};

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

struct DiscoveryPlan {
  std::vector<DiscoveredFolder> folders;
  std::vector<std::optional<QString>> existingCollection;  // per folder
  std::vector<DiscoveredFile> newFiles;
  std::vector<DiscoveredAssetUpdate> updates;
  std::vector<DiscoveredMissingAsset> missing;
  QStringList skipped;   // "path: reason"
  QStringList badNames;  // lossy forms of names that are not UTF-8
  std::optional<core::FileSystemException> rootError;
  // What the walk found, before it is compared with the records.
  std::vector<DiscoveredFile> walkedFiles;
  QStringList skippedPaths;
};

using DiscoveryFolderOpener = std::function<int(int parentFd, const char* name, const QString& path)>;

// A folder met on the walk whose subtree is walked later, on its own.
struct DeferredFolder {
  int fd = -1;
  QString path;
};

class DiscoveryWalker {
 public:
  // With `deferred`, the folders met directly in the first folder walked are opened and handed
  // back there in the order met, instead of being walked at once.
  DiscoveryWalker(DiscoveryPlan& plan, const DiscoveryFolderOpener& open, std::vector<DeferredFolder>* deferred = nullptr)
      : plan_(plan), open_(open), deferred_(deferred) {}

  void walk(int fd, int folderIndex, int depth) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      skip(plan_.folders[folderIndex].path, errno);
      ::close(fd);
      return;
    }
    const QString folderPath = plan_.folders[folderIndex].path;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) skip(folderPath, errno);
        break;
      }
      const char* raw = entry->d_name;
      if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
      if (!isUtf8Name(raw)) {
        plan_.badNames << childPath(folderPath, QString::fromUtf8(raw));
        continue;
      }
      const unsigned char type = entry->d_type;
      const bool media = isDiscoveryMediaName(raw);
      // The entry's kind is known without a status read: only folders and media files matter.
      if (type != DT_UNKNOWN && type != DT_DIR && !(type == DT_REG && media)) continue;
      const QString name = QString::fromUtf8(raw);
      const QString path = childPath(folderPath, name);
      struct stat info {};
      if (::fstatat(::dirfd(dir), raw, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        skip(path, errno);  // vanished or unreadable since it was listed
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        if (depth + 1 > LibraryDiscoveryService::kMaxDepth || name.startsWith(kDiscoveryWorkPrefix)) continue;
        const int child = open_(::dirfd(dir), raw, path);
        if (child < 0) {
          skip(path, errno);
          continue;
        }
        if (deferred_ && folderIndex == 0) {
          deferred_->push_back(DeferredFolder{child, path});
          continue;
        }
        plan_.folders.push_back(DiscoveredFolder{path, folderIndex});
        walk(child, static_cast<int>(plan_.folders.size()) - 1, depth + 1);
      } else if (S_ISREG(info.st_mode) && media) {
        plan_.walkedFiles.push_back(DiscoveredFile{folderIndex, path, name, static_cast<qint64>(info.st_size),
                                   static_cast<qint64>(info.st_ctim.tv_sec), static_cast<qint64>(info.st_mtim.tv_sec),
                                   static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000});
      }
    }
    ::closedir(dir);
  }

 private:
  void skip(const QString& path, int error) {
    plan_.skippedPaths << path;
    plan_.skipped << path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
  }

  DiscoveryPlan& plan_;
  const DiscoveryFolderOpener& open_;
  std::vector<DeferredFolder>* deferred_;
};

// Absent for sure: nothing at the path, or a parent on the way that is not a folder.
bool isDiscoveryPathAbsent(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

DiscoveryPlan walkLibraryRoot(const QString& root, const DiscoveryFolderOpener& open) {
  DiscoveryPlan plan;
  plan.folders.push_back(DiscoveredFolder{root, -1});
  const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    plan.rootError = core::FileSystemException(QStringLiteral("Cannot list the Library Root"), root,
                                               core::OsError::fromErrno(errno));
    return plan;
  }
  // The root itself here; each folder in it is a subtree of its own, walked side by side on
  // the pool (reading a file's details is most of a walk's time) and joined back in the order
  // met, so the folders stay parents first as one walk would list them.
  std::vector<DeferredFolder> deferred;
  DiscoveryWalker(plan, open, &deferred).walk(rootFd, 0, 0);
  std::vector<DiscoveryPlan> subtrees(deferred.size());
  std::vector<int> order(deferred.size());
  for (std::size_t i = 0; i < deferred.size(); ++i) order[i] = static_cast<int>(i);
  QtConcurrent::blockingMap(order, [&](int i) {
    DiscoveryPlan& sub = subtrees[static_cast<std::size_t>(i)];
    sub.folders.push_back(DiscoveredFolder{deferred[static_cast<std::size_t>(i)].path, -1});
    DiscoveryWalker(sub, open).walk(deferred[static_cast<std::size_t>(i)].fd, 0, 1);
  });
  for (DiscoveryPlan& sub : subtrees) {
    const int base = static_cast<int>(plan.folders.size());
    for (DiscoveredFolder& folder : sub.folders) {
      folder.parent = folder.parent < 0 ? 0 : folder.parent + base;
      plan.folders.push_back(std::move(folder));
    }
    for (DiscoveredFile& file : sub.walkedFiles) {
      file.folder += base;
      plan.walkedFiles.push_back(std::move(file));
    }
    plan.skipped += sub.skipped;
    plan.badNames += sub.badNames;
    plan.skippedPaths += sub.skippedPaths;
  }
  return plan;
}

// The record's key: its folder joined with its name (joined by the query), cleaned only when it
// needs to be.
QString discoveryAssetKey(QString key) {
  // One look along the text for a segment that is empty, "." or "..".
  bool clean = key.startsWith(QLatin1Char('/'));
  const QChar* text = key.constData();
  const qsizetype size = key.size();
  for (qsizetype i = 0; clean && i < size; ++i) {
    if (text[i] != QLatin1Char('/') || i + 1 >= size) continue;
    const QChar next = text[i + 1];
    if (next == QLatin1Char('/')) clean = false;
    else if (next == QLatin1Char('.')) {
      const qsizetype end = i + 2 < size && text[i + 2] == QLatin1Char('.') ? i + 3 : i + 2;
      if (end >= size || text[end] == QLatin1Char('/')) clean = false;
    }
  }
  return clean ? key : absoluteCleanPath(key);
}

// The records in the compact form the comparison looks up, by their path keys.
struct DiscoveryAssetIndex {
  std::vector<DiscoveredAsset> assets;
  QHash<QString, std::size_t> byKey;
};

// The texts the rows hold are shared, not copied: no allocation per row but the hash's node.
DiscoveryAssetIndex indexDiscoveryAssets(const database::QueryResult& assetRows) {
  DiscoveryAssetIndex index;
  index.assets.reserve(assetRows.rows.size());
  index.byKey.reserve(static_cast<qsizetype>(assetRows.rows.size()));
  for (const database::SqlRow& row : assetRows.rows) {
    DiscoveredAsset asset;
    if (std::optional<QString> id = row.at(0).text()) asset.id = std::move(*id);
    if (std::optional<QString> key = row.at(1).text()) asset.key = discoveryAssetKey(std::move(*key));
    asset.size = row.at(2).toInteger().value_or(0);
    switch (row.at(3).toInteger().value_or(0)) {
      case 1: asset.availability = DiscoveredAvailability::available; break;
      case 2: asset.availability = DiscoveredAvailability::pending; break;
      case 3: asset.availability = DiscoveredAvailability::missing; break;
      default: asset.availability = DiscoveredAvailability::other; break;
    }
    index.byKey.insert(asset.key, index.assets.size());
    index.assets.push_back(std::move(asset));
  }
  return index;
}

void compareWithRecords(DiscoveryPlan& plan, const QString& root, const QHash<QString, QString>& collectionByPath,
                        const DiscoveryAssetIndex& index) {
  plan.existingCollection.resize(plan.folders.size());
  for (std::size_t i = 1; i < plan.folders.size(); ++i) {
    const auto it = collectionByPath.constFind(plan.folders[i].path);
    if (it != collectionByPath.constEnd()) plan.existingCollection[i] = it.value();
  }
  const std::vector<DiscoveredAsset>& assets = index.assets;
  const QHash<QString, std::size_t>& assetByKey = index.byKey;

  std::vector<bool> seen(assets.size(), false);
  for (DiscoveredFile& file : plan.walkedFiles) {
    const auto it = assetByKey.constFind(file.path);
    if (it == assetByKey.constEnd()) {
      plan.newFiles.push_back(std::move(file));
      continue;
    }
    seen[it.value()] = true;
    const DiscoveredAsset& asset = assets[it.value()];
    if (asset.availability == DiscoveredAvailability::pending) continue;
    if (asset.availability == DiscoveredAvailability::available && asset.size == file.size) continue;
    plan.updates.push_back(DiscoveredAssetUpdate{file.folder, asset.id, file.size});
  }

  for (std::size_t i = 0; i < assets.size(); ++i) {
    const DiscoveredAsset& asset = assets[i];
    if (seen[i] || asset.availability == DiscoveredAvailability::pending ||
        asset.availability == DiscoveredAvailability::missing || !isDiscoveryPathWithin(asset.key, root)) {
      continue;
    }
    // What could not be read this pass stays as it was.
    const bool skipped = std::any_of(plan.skippedPaths.cbegin(), plan.skippedPaths.cend(),
                                     [&](const QString& path) { return isDiscoveryPathAtOrBelow(asset.key, path); });
    if (skipped || !isDiscoveryPathAbsent(asset.key)) continue;
    plan.missing.push_back(DiscoveredMissingAsset{asset.id, asset.size,
                                                  asset.availability == DiscoveredAvailability::available});
  }
  plan.walkedFiles.clear();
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
  return kDiscoveryMediaExtensions.contains(name.mid(dot).toLower());
}

QCoro::Task<Result<LibraryDiscoveryReport>> LibraryDiscoveryService::reconcile(QString libraryRoot) {
  co_return co_await core::runCatching(
      [this, libraryRoot]() -> QCoro::Task<LibraryDiscoveryReport> { co_return co_await reconcileOrThrow(libraryRoot); });
}

QCoro::Task<LibraryDiscoveryReport> LibraryDiscoveryService::reconcileOrThrow(QString libraryRoot) {
  database::AppDatabase& db = source_.database();
  const QString root = absoluteCleanPath(libraryRoot.trimmed());
  LibraryDiscoveryReport report;
  const bool present = co_await QtConcurrent::run([root] {
    struct stat info {};
    return ::stat(QFile::encodeName(root).constData(), &info) == 0 && S_ISDIR(info.st_mode);
  });
  if (!present) {
    report.storageOffline = true;
    co_return report;
  }

  // The walk needs nothing from the database, so it runs while the records are read.
  const DiscoveryFolderOpener opener = options_.openFolder;
  // The walk and the index come back shared, not copied, and are emptied on a worker: the UI
  // thread neither copies nor frees their rows.
  QFuture<std::shared_ptr<DiscoveryPlan>> walking =
      QtConcurrent::run([root, opener] { return std::make_shared<DiscoveryPlan>(walkLibraryRoot(root, opener)); });

  // One read of the compared columns, on the read connection: the screen's next page does not
  // wait behind it, nor it behind the writer's queue, and it runs while the writer reads the
  // collections. The state comes as a number, so that no row brings a text of it.
  QCoro::Task<Result<database::QueryResult>> reading = db.runRead(database::SqlStatement(
      QStringLiteral("SELECT a.id, CASE WHEN a.path = '/' THEN '/' || a.filename ELSE coalesce(a.path, '') || '/' || "
                     "coalesce(a.filename, '') END, a.size_bytes, CASE a.availability WHEN '%1' THEN 1 WHEN '%2' "
                     "THEN 2 WHEN '%3' THEN 3 ELSE 0 END FROM physical_assets a")
          .arg(QLatin1String(database::media_availability::available), QLatin1String(database::media_availability::pending),
               QLatin1String(database::media_availability::missing))));
  const QList<LibraryCollection> collections = valueOrRaise(co_await source_.getCollections({}));
  QHash<QString, QString> collectionByPath;
  {
    const DiscoveryCollectionPaths paths(root, collections);
    for (auto it = paths.paths().cbegin(); it != paths.paths().cend(); ++it) collectionByPath.insert(it.value(), it.key());
  }
  database::QueryResult assetRows = valueOrRaise(co_await std::move(reading));
  // The records' index is built while the walk may still run.
  QFuture<std::shared_ptr<DiscoveryAssetIndex>> indexing = QtConcurrent::run([assetRows = std::move(assetRows)]() mutable {
    auto index = std::make_shared<DiscoveryAssetIndex>(indexDiscoveryAssets(assetRows));
    assetRows = {};  // released here, not on the caller's thread
    return index;
  });

  std::shared_ptr<DiscoveryPlan> walked = co_await walking;
  std::shared_ptr<DiscoveryAssetIndex> index = co_await indexing;
  DiscoveryPlan plan = co_await QtConcurrent::run([walked, root, collectionByPath = std::move(collectionByPath), index] {
    if (!walked->rootError) compareWithRecords(*walked, root, collectionByPath, *index);
    walked->walkedFiles = {};
    index->assets = {};
    index->byKey = {};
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
  const database::QueryResult journal =
      valueOrRaise(co_await db.customSelect(QStringLiteral("SELECT 1 FROM library_file_operations LIMIT 1")));
  if (!journal.rows.empty()) co_return {};
  const database::QueryResult pending = valueOrRaise(co_await db.customSelect(
      QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), database::sqlArgs(kDiscoveryFolderDeleteKey)));
  if (!pending.rows.empty() && !pending.rows.front().at(0).toText().value_or(QString()).trimmed().isEmpty()) {
    co_return {};
  }

  const QList<LibraryCollection> collections = valueOrRaise(co_await source_.getCollections({}));
  const QHash<QString, QString> paths = DiscoveryCollectionPaths(root, collections).paths();
  QSet<QString> unassigned;
  const database::QueryResult unassignedRows = valueOrRaise(co_await db.customSelect(QStringLiteral(
      "SELECT id FROM library_collections c WHERE NOT EXISTS "
      "(SELECT 1 FROM library_collection_assignments a WHERE a.collection_id = c.id)")));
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
