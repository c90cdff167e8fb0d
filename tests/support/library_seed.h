#pragma once

// A media library database for the listings: collections two levels deep, media items with their
// asset, most with a download (completed, also paused, failed and vaulted ones), some without one
// (imports), detached and missing assets, titles and names that test the search escapes, and
// change times around the 30-day edge. Written with plain SQL in one batch so that it can be large
// (the benches use 100,000 items); it hands back what it wrote so that tests can compute the
// expected listings. No GoogleTest: the benches use it too.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::database {
class AppDatabase;
}

namespace app::testing {

struct LibrarySeedCollection {
  QString id;
  std::optional<QString> parentId;
  QString name;
  qint64 position = 0;
};

struct LibrarySeedItem {
  QString mediaItemId;
  std::optional<qint64> downloadId;
  std::optional<QString> title;
  QString fileName;
  QString folder;
  qint64 sizeBytes = 0;
  QString availability;
  qint64 createdAt = 0;  // seconds since the epoch
  qint64 updatedAt = 0;
  QString status;  // of the download; empty without one
  bool vaulted = false;
  std::optional<QString> collectionId;
};

struct LibrarySeedOptions {
  int items = 5000;
  int topCollections = 6;
  int childrenPerCollection = 3;
  // Change times count back from here; recent listings compare with the real clock, so the
  // default is the time of planning.
  std::optional<qint64> now;
  QString root = QStringLiteral("/library-seed");
};

struct LibrarySeed {
  QList<LibrarySeedCollection> collections;
  QList<LibrarySeedItem> items;
};

LibrarySeed planLibrarySeed(const LibrarySeedOptions& options);
QCoro::Task<core::Result<void>> writeLibrarySeed(database::AppDatabase& db, const LibrarySeed& seed);

}  // namespace app::testing
