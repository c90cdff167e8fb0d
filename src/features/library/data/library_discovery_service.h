#pragma once

// Brings the database in line with what other programs changed under the Library Root, without
// ever changing the disk: folders no collection describes become collections, media files no
// asset describes become media items with an asset (and an assignment inside a collection
// folder), assets whose file is found again become available, assets whose file is really gone
// become missing, and empty collections whose folder has vanished are forgotten. The walk runs on
// a worker and follows no links.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>

namespace app::library {

class LibraryLocalDatasource;

struct LibraryDiscoveryReport {
  int createdCollections = 0;
  int importedFiles = 0;
  // No folder at the Library Root; nothing else was done.
  bool storageOffline = false;
  QSet<QString> forgottenCollectionIds;

  bool operator==(const LibraryDiscoveryReport&) const = default;
};

struct LibraryDiscoveryOptions {
  // A version-4 UUID in its hyphenated form; called from a worker as well.
  std::function<QString()> newUuid;
  // Opens a folder met on the walk like openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW):
  // a descriptor, or -1 with errno set. Called from the workers, several at once.
  std::function<int(int parentFd, const char* name, const QString& path)> openFolder;
  // Unix seconds.
  std::function<qint64()> nowSeconds;
};

class LibraryDiscoveryService final {
 public:
  static constexpr int kMaxDepth = 8;

  explicit LibraryDiscoveryService(LibraryLocalDatasource& source, LibraryDiscoveryOptions options = {});

  // Fails on a database error, a broken collection tree ("Collection cycle detected",
  // "Collection missing: <id>") or a Library Root that cannot be listed.
  QCoro::Task<core::Result<LibraryDiscoveryReport>> reconcile(QString libraryRoot);

  // Whether the lower-cased extension is one of the media extensions discovery records.
  static bool isMediaFileName(const QString& name);

 private:
  QCoro::Task<LibraryDiscoveryReport> reconcileOrThrow(QString libraryRoot);
  QCoro::Task<QSet<QString>> forgetGoneEmptyCollections(QString root);

  LibraryLocalDatasource& source_;
  LibraryDiscoveryOptions options_;
};

}  // namespace app::library
