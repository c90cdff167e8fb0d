/*
 * Plans a repeatable media library from a few counts and a clock value, then stores that plan as
 * table rows. Planning touches no database: each item follows from its index by remainder
 * arithmetic, so the same options with a fixed `now` give the same seed and a test can work out
 * the listings it expects. Many of the moduli are different primes, which lets the special cases
 * meet in varied combinations. Writing turns the finished plan into five parameterised inserts and
 * hands them over as one batch.
 */
#include "support/library_seed.h"

#include "core/database/app_database.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

namespace app::testing {

namespace {

constexpr qint64 kDay = 86'400;

}  // namespace

LibrarySeed planLibrarySeed(const LibrarySeedOptions& options) {
  LibrarySeed seed;
  // Read once, so that all offsets below count from the same instant even if planning runs into
  // the next second.
  const qint64 now = options.now.value_or(QDateTime::currentSecsSinceEpoch());
  for (int t = 0; t < options.topCollections; ++t) {
    const QString top = QStringLiteral("col_seed_%1").arg(t);
    // A parent enters the list ahead of its children, and the insert keeps that order. The default
    // options give 6 * (1 + 3) = 24 collections.
    seed.collections.append({top, std::nullopt, QStringLiteral("Top %1").arg(t), t});
    for (int c = 0; c < options.childrenPerCollection; ++c) {
      seed.collections.append(
          {QStringLiteral("col_seed_%1_%2").arg(t).arg(c), top, QStringLiteral("Child %1").arg(c), c});
    }
  }
  static const char* const extensions[] = {".mp4", ".MKV", ".webm", ".mp3", ".flac",
                                           ".png", ".JPG", ".txt",  ".mov", ".opus"};
  static const char* const titles[] = {"50%_off", "50 percent off", "500 off", "back\\slash", "Zebra", "apple", "b"};
  for (int i = 0; i < options.items; ++i) {
    LibrarySeedItem item;
    // Items 5, 16, 27 and so on are imports: they get no download id, title, status or vault flag
    // below.
    const bool imported = i % 11 == 5;
    item.mediaItemId =
        imported ? QStringLiteral("media_import_%1").arg(i) : QStringLiteral("media_download_%1").arg(i + 1);
    if (!imported) item.downloadId = i + 1;
    // 7 and 10 share no factor, so ten items in a row use all ten extensions. Item 1 takes index
    // 7, ".txt".
    const char* extension = extensions[(i * 7) % 10];
    item.fileName = QStringLiteral("file %1%2").arg(i, 6, 10, QLatin1Char('0')).arg(QLatin1String(extension));
    if (i % 97 == 3) item.fileName = QStringLiteral("50%_off %1.mp4").arg(i);
    // Multiples of 5 stay untitled, so there are downloads without a title as well as imports.
    // Item 7 becomes "50%_off 7".
    if (!imported && i % 5 != 0) {
      item.title = QStringLiteral("%1 %2").arg(QString::fromUtf8(titles[i % 7])).arg(i % 13);
    }
    // Repeated sizes and times so that the id decides ties.
    item.sizeBytes = 1000 + (i * 7919) % 4000;
    // One second apart, so creation times are distinct and rise with the index, unlike the change
    // times.
    item.createdAt = now - 90 * kDay + i;
    // Items 60 apart share a change time, because 60 is also a multiple of 3.
    item.updatedAt = now - (i % 60) * kDay - (i % 3) * 3600;
    // Items 1 and 2 are pinned one day to either side of the 30-day edge, replacing the value from
    // the formula.
    if (i == 1) item.updatedAt = now - 29 * kDay;
    if (i == 2) item.updatedAt = now - 31 * kDay;
    item.availability = QStringLiteral("available");
    if (i % 23 == 7) item.availability = QStringLiteral("missing");
    // Later matches win: item 214 fits both rules and ends up detached.
    if (i % 29 == 11) item.availability = QStringLiteral("detached");
    if (!imported) {
      item.status = QStringLiteral("completed");
      // The same holds for these: item 310 is set to paused, then to failed.
      if (i % 17 == 4) item.status = QStringLiteral("paused");
      if (i % 19 == 6) item.status = QStringLiteral("failed");
      if (i % 31 == 9) item.status = QStringLiteral("no such status");
      item.vaulted = i % 37 == 8;
    }
    const int slot = i % 4;
    if (slot != 0 && !seed.collections.isEmpty()) {
      // With 24 collections, items 5 to 7 land in the one at index 1, "col_seed_0_0", while item 4
      // stays unassigned.
      item.collectionId = seed.collections[(i / 4) % seed.collections.size()].id;
    }
    item.folder = options.root + QStringLiteral("/folder");
    seed.items.append(std::move(item));
  }
  return seed;
}

// `seed` is read only before the single co_await; the batch runs on the rows built here.
QCoro::Task<core::Result<void>> writeLibrarySeed(database::AppDatabase& db, const LibrarySeed& seed) {
  using database::SqlValue;
  std::vector<database::SqlValues> collections;
  for (const LibrarySeedCollection& c : seed.collections) {
    collections.push_back(
        {SqlValue(c.id), SqlValue(c.parentId), SqlValue(c.name), SqlValue(c.name.toLower()), SqlValue(c.position)});
  }
  std::vector<database::SqlValues> media;
  std::vector<database::SqlValues> assets;
  std::vector<database::SqlValues> downloads;
  std::vector<database::SqlValues> assignments;
  for (const LibrarySeedItem& item : seed.items) {
    media.push_back({SqlValue(item.mediaItemId), SqlValue(item.createdAt), SqlValue(item.updatedAt)});
    assets.push_back({SqlValue(QStringLiteral("asset_") + item.mediaItemId), SqlValue(item.mediaItemId),
                      SqlValue(item.folder), SqlValue(item.fileName), SqlValue(item.sizeBytes),
                      SqlValue(item.availability), SqlValue(item.createdAt), SqlValue(item.updatedAt)});
    if (item.downloadId) {
      // Values are bound by position, so their order must match the column list of the insert
      // below; its last two columns are literals there.
      downloads.push_back({SqlValue(*item.downloadId), SqlValue(QStringLiteral("https://media.test/v")),
                           SqlValue(item.fileName), SqlValue(item.folder), SqlValue(item.status),
                           SqlValue(item.createdAt), SqlValue(item.updatedAt), SqlValue(item.title),
                           SqlValue(item.vaulted), SqlValue(item.mediaItemId)});
    }
    if (item.collectionId) {
      // An import hands over an empty optional as its download id.
      assignments.push_back({SqlValue(item.mediaItemId), SqlValue(item.downloadId), SqlValue(*item.collectionId)});
    }
  }
  // Collections, media items and downloads are inserted before the rows that name their ids.
  std::vector<database::BatchedStatement> statements;
  statements.emplace_back(QStringLiteral("INSERT INTO library_collections (id, parent_id, name, name_key, "
                                         "sibling_position) VALUES (?, ?, ?, ?, ?)"),
                          std::move(collections));
  statements.emplace_back(QStringLiteral("INSERT INTO media_items (id, created_at, updated_at) VALUES (?, ?, ?)"),
                          std::move(media));
  statements.emplace_back(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, size_bytes, "
                                         "availability, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                          std::move(assets));
  statements.emplace_back(QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, created_at, "
                                         "updated_at, title, is_vaulted, media_item_id, platform, download_method) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'youtube', 'ytdlp')"),
                          std::move(downloads));
  statements.emplace_back(QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, download_id, "
                                         "collection_id) VALUES (?, ?, ?)"),
                          std::move(assignments));
  co_return co_await db.runBatch(std::move(statements), {});
}

}  // namespace app::testing
