#pragma once

// What the download list benches share: 10,000 downloads read from a database file that the list
// tests' seeder wrote, filtered once, with the strings of a bare anchor list of as many rows; and
// a counter of a viewport's paints. No picture may reach the network: thumbnails point nowhere,
// favicons at a closed port.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "support/download_list_seed.h"

#include "../downloads/bench_await.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QWidget>

#include <memory>

namespace app::bench {

inline constexpr int kDownloadsListBenchRows = 10000;

struct DownloadsListBenchData {
  QTemporaryDir dir;
  QList<downloads::DownloadEntity> downloads;
  download_views::FilteredDownloads filtered;
  QStringList strings;
};

// Seeded and read once per process.
inline DownloadsListBenchData& downloadsListBenchData() {
  static DownloadsListBenchData* data = [] {
    auto* made = new DownloadsListBenchData;
    auto db = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(made->dir.filePath(QStringLiteral("bench.db")), database::holdWalIndexInProcess));
    testing::DownloadListSeedOptions options;
    options.fillerRows = kDownloadsListBenchRows - 38;
    options.savePath = made->dir.path();
    auto seeded = awaitInLoop(testing::seedDownloadList(*db, options));
    if (seeded.isFailure()) qFatal("seeding failed: %s", qPrintable(seeded.toString()));
    downloads::DownloadLocalDataSource source(*db);
    made->downloads = downloads::DownloadMapper::toDomainList(awaitInLoop(source.getAllDownloads()).dataOrThrow());
    for (downloads::DownloadEntity& d : made->downloads) {
      d.url = QStringLiteral("http://127.0.0.1:9/v/%1").arg(d.id);
      d.thumbnail.reset();
      d.localThumbnailPath.reset();
    }
    made->filtered = download_views::computeFilteredDownloads(made->downloads, download_views::FilterState(), {});
    for (int i = 0; i < kDownloadsListBenchRows; ++i) made->strings.append(QStringLiteral("Row %1 of the anchor list").arg(i));
    if (awaitInLoop(db->close()).isFailure()) qFatal("closing the seeded database failed");
    return made;
  }();
  return *data;
}

// Counts the paints of a viewport.
class ViewportPaintCounter final : public QObject {
 public:
  explicit ViewportPaintCounter(QWidget* viewport) { viewport->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace app::bench
