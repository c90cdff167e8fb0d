/*
 * Checks the library's listing SQL against a second answer worked out in plain C++ from the same
 * seed data. expectedIds filters and sorts the seed in memory, and the seeded tests compare its
 * ids, or full listings of their own, with what the datasource reads from a real SQLite file. That
 * file is written once for the suite and copied for each test, so a test may change rows without
 * disturbing the next. The later fixtures insert a few rows by hand instead, to pin the name order
 * and the collection writes. In every fixture the datasource is built over db_, so it is created
 * after the database and released before it.
 */
#include "features/library/data/library_local_datasource.h"

#include "core/database/watched_query.h"
#include "features/library/library_test_support.h"
#include "support/library_seed.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>

#include <algorithm>

namespace app::library {
namespace {

using testing::LibrarySeed;
using testing::LibrarySeedItem;

// One way of narrowing the listing. When several members are set, collectionIds beats
// collectionId, which beats unsorted, while recent combines with whichever of them applies.
struct Scope {
  const char* label;
  std::optional<QString> collectionId;
  std::optional<QStringList> collectionIds;
  bool recent = false;
  bool unsorted = false;
};

// The dot belongs to the compared ending, so "clip.mp4" matches mp4 and "clipmp4" does not. Only
// the name is lowered, so the extensions passed in must be lower case.
bool hasExtension(const QString& name, std::initializer_list<const char*> list) {
  for (const char* extension : list) {
    if (name.toLower().endsWith(QLatin1Char('.') + QLatin1String(extension))) return true;
  }
  return false;
}

// The listing worked out from the seed, independently of the SQL.
QStringList expectedIds(const LibrarySeed& seed, const Scope& scope, LibraryMediaFilter filter, LibrarySort sort,
                        const QString& search, qint64 now) {
  // Holds pointers into seed.items, which stay valid because the seed is not changed while this
  // runs.
  std::vector<const LibrarySeedItem*> kept;
  // A search of blanks trims to nothing and then counts as no search at all.
  const QString needle = search.trimmed();
  for (const LibrarySeedItem& item : seed.items) {
    if (item.availability == QLatin1String("detached")) continue;
    // The status and vault checks apply only to items with a download; an item without one is
    // listed whatever those two fields hold.
    if (item.downloadId && (item.vaulted || item.status != QLatin1String("completed"))) continue;
    if (scope.collectionIds) {
      // An empty list contains no id, so it drops every item. That differs from an absent list,
      // which falls through to the next branch.
      if (!item.collectionId || !scope.collectionIds->contains(*item.collectionId)) continue;
    } else if (scope.collectionId) {
      // Both sides are optionals, so an item outside every collection is unequal to a requested id
      // and is dropped.
      if (item.collectionId != scope.collectionId) continue;
    } else if (scope.unsorted && item.collectionId) {
      continue;
    }
    // The limit itself is included: an item exactly kRecentSeconds old is kept, and one a second
    // older is not.
    if (scope.recent && item.updatedAt < now - LibraryLocalDatasource::kRecentSeconds) continue;
    // A match in either the title or the file name is enough, and untitled items are judged by
    // file name alone. To contains, % and _ are ordinary characters, which is the literal matching
    // the SQL has to reproduce.
    if (!needle.isEmpty() && !(item.title && item.title->contains(needle, Qt::CaseInsensitive)) &&
        !item.fileName.contains(needle, Qt::CaseInsensitive)) {
      continue;
    }
    bool passes = true;
    switch (filter) {
      case LibraryMediaFilter::all: break;
      case LibraryMediaFilter::video: passes = hasExtension(item.fileName, {"avi", "mkv", "mov", "mp4", "webm"}); break;
      case LibraryMediaFilter::audio:
        passes = hasExtension(item.fileName, {"aac", "flac", "m4a", "mp3", "ogg", "opus", "wav", "wma"});
        break;
      case LibraryMediaFilter::image:
        passes = hasExtension(item.fileName, {"bmp", "gif", "jpeg", "jpg", "png", "webp"});
        break;
      case LibraryMediaFilter::available: passes = item.availability == QLatin1String("available"); break;
      case LibraryMediaFilter::missing: passes = item.availability == QLatin1String("missing"); break;
    }
    if (passes) kept.push_back(&item);
  }
  // An empty title is still a title, so it gives the key "" and sorts first instead of falling
  // back to the file name.
  auto nameOf = [](const LibrarySeedItem* item) { return (item->title ? *item->title : item->fileName).toLower(); };
  // Each order ends on the item id, descending for newest and largest, ascending for names.
  // std::sort does not keep equal elements in place, so without that tie-break two equal items
  // could land either way and the exact comparison of lists would be unreliable.
  std::sort(kept.begin(), kept.end(), [&](const LibrarySeedItem* a, const LibrarySeedItem* b) {
    switch (sort) {
      case LibrarySort::modifiedNewest:
        if (a->updatedAt != b->updatedAt) return a->updatedAt > b->updatedAt;
        return a->mediaItemId > b->mediaItemId;
      case LibrarySort::nameAscending: {
        const int order = QString::compare(nameOf(a), nameOf(b));
        if (order != 0) return order < 0;
        return a->mediaItemId < b->mediaItemId;
      }
      case LibrarySort::sizeLargest:
        if (a->sizeBytes != b->sizeBytes) return a->sizeBytes > b->sizeBytes;
        return a->mediaItemId > b->mediaItemId;
    }
    return false;
  });
  QStringList ids;
  for (const LibrarySeedItem* item : kept) ids << item->mediaItemId;
  return ids;
}

// Tests share the seed through static pointers and must only read it; what they change is their
// own copy of the database file.
class LibraryListingTest : public testing::LibraryDatabaseTest {
 protected:
  // One seeded file for the suite, copied for each test.
  static void SetUpTestSuite() {
    seed_ = new LibrarySeed(testing::planLibrarySeed({}));
    seedDir_ = new testing::TempDir();
    database::AppDatabase db(database::LazyExecutor::forFile(seedDir_->filePath(QStringLiteral("seed.db"))));
    auto written = testing::awaitTask(testing::writeLibrarySeed(db, *seed_));
    ASSERT_TRUE(written.isSuccess()) << written.toString().toStdString();
    // In WAL mode fresh rows can still sit in a side file next to seed.db. SetUp copies only the
    // main file, so the log has to be folded into it first or the copies could lack rows.
    auto checkpoint = testing::awaitTask(db.customStatement(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    ASSERT_TRUE(checkpoint.isSuccess());
    ASSERT_TRUE(testing::awaitTask(db.close()).isSuccess());
  }
  static void TearDownTestSuite() {
    delete seed_;
    seed_ = nullptr;
    delete seedDir_;
    seedDir_ = nullptr;
  }

  void SetUp() override {
    // Calls TempDirTest's SetUp rather than that of the direct base, because db_ is opened below
    // on the copied seed.
    TempDirTest::SetUp();
    dbPath_ = tempDir().filePath(QStringLiteral("tarnu.db"));
    // The copy must be in place before the database is opened. If copying fails, the assertion
    // ends the setup here.
    ASSERT_TRUE(QFile::copy(seedDir_->filePath(QStringLiteral("seed.db")), dbPath_));
    db_ = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dbPath_, database::holdWalIndexInProcess));
    source_ = std::make_unique<LibraryLocalDatasource>(*db_);
  }

  void TearDown() override {
    // The datasource works on db_, so it goes before the base class tears down.
    source_.reset();
    LibraryDatabaseTest::TearDown();
  }

  static inline testing::TempDir* seedDir_ = nullptr;

  // The ids of the listing statement's rows (the mapping of whole rows has a test of its own).
  QStringList listed(const LibraryMediaQuery& query) {
    database::SqlStatement statement = source_->mediaStatement(query);
    auto rows = testing::awaitTask(db_->customSelect(statement.sql, statement.args));
    // An EXPECT, because ASSERT can only be used in functions returning void. A failed query is
    // recorded here and then yields an empty list.
    EXPECT_TRUE(rows.isSuccess()) << rows.toString().toStdString();
    QStringList ids;
    if (rows.isSuccess()) {
      for (const database::SqlRow& row : rows.dataOrThrow().rows) {
        // The column is looked up by the exact name "m.id", so renaming it in the statement's
        // select list would break this helper.
        ids << row.value(QStringLiteral("m.id")).toText().value_or(QString());
      }
    }
    return ids;
  }

  qint64 counted(const LibraryMediaQuery& query) {
    auto rows = testing::awaitTask(db_->customSelect(LibraryLocalDatasource::mediaCountStatement(query).sql,
                                                     LibraryLocalDatasource::mediaCountStatement(query).args));
    // No real count is negative, so a failed query shows up as a mismatch and cannot pass for an
    // empty listing.
    return LibraryLocalDatasource::countOf(rows).dataOrNull().value_or(-1);
  }

  static inline LibrarySeed* seed_ = nullptr;
  std::unique_ptr<LibraryLocalDatasource> source_;
};

TEST_F(LibraryListingTest, EveryFilterSortScopeAndSearchListsWhatTheSeedSays) {
  const QString top = QStringLiteral("col_seed_1");
  const QStringList subtree = {top, QStringLiteral("col_seed_1_0"), QStringLiteral("col_seed_1_1"),
                               QStringLiteral("col_seed_1_2")};
  // The last scope sets a collection and unsorted next to an empty id list, and must still list
  // nothing.
  const std::vector<Scope> scopes = {
      {"all", {}, {}},
      {"recent", {}, {}, true},
      {"unsorted", {}, {}, false, true},
      {"recent unsorted", {}, {}, true, true},
      {"one collection", top, {}},
      {"subtree", {}, subtree},
      {"empty id list wins over the others", top, QStringList(), false, true},
  };
  // No search, one made of LIKE wildcards, and one in capitals that needs matching without regard
  // to case.
  const QStringList searches = {QString(), QStringLiteral("50%_off"), QStringLiteral("ZEBRA 1")};
  // Read once, so that all rounds expect the same recent limit.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  int nonEmpty = 0;
  for (const Scope& scope : scopes) {
    // The loops cast integers to the enums, so they rely on values running without gaps from 0 to
    // the enumerator named as the end. One added after it would go untested.
    for (int f = 0; f <= static_cast<int>(LibraryMediaFilter::missing); ++f) {
      for (int s = 0; s <= static_cast<int>(LibrarySort::sizeLargest); ++s) {
        for (const QString& search : searches) {
          LibraryMediaQuery query;
          query.collectionId = scope.collectionId;
          query.collectionIds = scope.collectionIds;
          query.recent = scope.recent;
          query.unsorted = scope.unsorted;
          query.filter = static_cast<LibraryMediaFilter>(f);
          query.sort = static_cast<LibrarySort>(s);
          query.search = search;
          const QStringList expected = expectedIds(*seed_, scope, query.filter, query.sort, search, now);
          const QStringList actual = listed(query);
          // Stops at the first wrong listing, so one broken clause does not report hundreds of
          // rounds.
          ASSERT_EQ(actual, expected) << scope.label << " filter " << f << " sort " << s << " search '"
                                      << search.toStdString() << "'";
          // The count comes from a statement of its own, so its conditions could drift from the
          // listing's; this ties the two together.
          EXPECT_EQ(counted(query), expected.size()) << scope.label << " filter " << f;
          if (!expected.isEmpty()) ++nonEmpty;
        }
      }
    }
  }
  // A lone backslash and a blank search, over everything.
  for (const QString& search : {QStringLiteral("\\"), QStringLiteral("   ")}) {
    // No scope is set, which matches scopes[0]. The default filter and sort are handed to both
    // sides.
    LibraryMediaQuery query;
    query.search = search;
    EXPECT_EQ(listed(query), expectedIds(*seed_, scopes[0], query.filter, query.sort, search, now))
        << search.toStdString();
  }
  // The table is only worth something when most combinations list something.
  EXPECT_GT(nonEmpty, 180);
}

TEST_F(LibraryListingTest, SearchMatchesItsSpecialCharactersLiterally) {
  LibraryMediaQuery query;
  query.search = QStringLiteral("50%_off");
  // Read as a LIKE pattern, 50%_off would also match "50 percent off": % takes " percent" and _
  // takes the space. Each hit must therefore contain the text as typed.
  for (const QString& id : listed(query)) {
    const auto item = std::find_if(seed_->items.begin(), seed_->items.end(),
                                   [&](const LibrarySeedItem& i) { return i.mediaItemId == id; });
    // Guards the dereference below, which would be invalid on the end iterator.
    ASSERT_NE(item, seed_->items.end());
    EXPECT_TRUE(item->fileName.contains(QStringLiteral("50%_off")) ||
                (item->title && item->title->contains(QStringLiteral("50%_off"))))
        << id.toStdString();
  }
  // Without a hit the loop above would pass without checking anything.
  EXPECT_FALSE(listed(query).isEmpty());
  // A search cut off at the embedded null character would become 50%_off and list the rows found
  // above, so an empty result shows that it is not.
  query.search = QStringLiteral("50%_off") + QChar(0) + QStringLiteral("x");
  EXPECT_TRUE(listed(query).isEmpty());
  // Over the budget the text is cut: a 1,000-letter prefix of a longer search still runs.
  query.search = QString(1500, QLatin1Char('%'));
  EXPECT_TRUE(listed(query).isEmpty());
}

TEST_F(LibraryListingTest, RecentReachesBackThirtyDays) {
  LibraryMediaQuery query;
  query.recent = true;
  const QStringList ids = listed(query);
  // These two positions in the planned seed have to lie on either side of the limit, so reordering
  // the seed can break this test.
  EXPECT_TRUE(ids.contains(seed_->items[1].mediaItemId));
  EXPECT_FALSE(ids.contains(seed_->items[2].mediaItemId));
}

TEST_F(LibraryListingTest, PagesFollowTheOrderAndCountsWatchChanges) {
  LibraryMediaQuery all;
  all.sort = LibrarySort::sizeLargest;
  // Read without setting a limit. The first watched count is compared with its size below, so a
  // listing cut short would be noticed.
  const QStringList everything = listed(all);
  LibraryMediaQuery page = all;
  page.limit = 200;
  // The offset counts rows, not pages: 400 with a limit of 200 is the third page.
  page.offset = 400;
  EXPECT_EQ(listed(page), everything.mid(400, 200));
  // Only ten rows remain from here, so the page comes back short although its limit is still 200.
  page.offset = everything.size() - 10;
  EXPECT_EQ(listed(page), everything.mid(everything.size() - 10));

  std::unique_ptr<database::WatchedQuery> watch = source_->watchMediaCount(LibraryMediaQuery{});
  std::vector<qint64> counts;
  // Connected before start() so that the first result cannot be missed.
  QObject::connect(watch.get(), &database::WatchedQuery::emitted, [&](const core::Result<database::QueryResult>& r) {
    counts.push_back(LibraryLocalDatasource::countOf(r).dataOrNull().value_or(-1));
  });
  watch->start();
  ASSERT_TRUE(testing::runUntil([&] { return counts.size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(counts[0], everything.size());
  // A change that reaches the table through the bus wakes the watch.
  auto done = testing::awaitTask(db_->customStatement(
      QStringLiteral("UPDATE physical_assets SET availability = 'detached' WHERE media_item_id = ?"),
      database::sqlArgs(everything.front()),
      database::tableUpdates(database::TableUpdate::updated(QStringLiteral("physical_assets")))));
  ASSERT_TRUE(done.isSuccess());
  ASSERT_TRUE(testing::runUntil([&] { return counts.size() == 2; }, std::chrono::seconds(10)));
  // The update detached an item known to be in the listing, and detached items are not counted, so
  // exactly one is gone.
  EXPECT_EQ(counts[1], everything.size() - 1);
}

TEST_F(LibraryListingTest, RowsCarryTheirDownloadOrNone) {
  LibraryMediaQuery query;
  query.limit = 5000;
  auto rows = testing::awaitTask(source_->getMedia(query));
  ASSERT_TRUE(rows.isSuccess());
  int imported = 0;
  for (const LibraryMediaRow& row : rows.dataOrThrow()) {
    const bool isImport = row.mediaItemId.startsWith(QStringLiteral("media_import_"));
    // Checks both directions: an import must have no download, and every other row must have one.
    EXPECT_EQ(row.download == nullptr, isImport) << row.mediaItemId.toStdString();
    if (isImport) ++imported;
    if (row.download) EXPECT_EQ(row.download->filename, row.fileName);
  }
  // Without imports in the seed, half of the check above would never run.
  EXPECT_GT(imported, 0);
}

TEST_F(LibraryListingTest, PagesInEverySortJoinUpToTheWholeListing) {
  struct Case {
    const char* label;
    std::optional<QString> collectionId;
    QString search;
    int pageSize;
  };
  const std::vector<Case> cases = {
      {"everything", {}, {}, 200},
      {"one collection", QStringLiteral("col_seed_2"), {}, 97},
      {"a search", {}, QStringLiteral("apple"), 333},
  };
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (const Case& c : cases) {
    for (int s = 0; s <= static_cast<int>(LibrarySort::sizeLargest); ++s) {
      LibraryMediaQuery query;
      query.sort = static_cast<LibrarySort>(s);
      query.collectionId = c.collectionId;
      query.search = c.search;
      query.limit = c.pageSize;
      // Has to mirror the query's collection, as the expected ids are worked out from this scope
      // and not from the query.
      const Scope scope{c.label, c.collectionId, {}};
      const QStringList expected = expectedIds(*seed_, scope, query.filter, query.sort, c.search, now);
      ASSERT_FALSE(expected.isEmpty()) << c.label;
      // The walk ends with a page past the end, which is empty.
      QStringList paged;
      // With 400 ids and pages of 200 the offsets are 0, 200 and 400, and the last page adds
      // nothing.
      for (query.offset = 0; query.offset <= expected.size(); query.offset += c.pageSize) paged += listed(query);
      // Comparing the joined pages catches a row repeated or lost at a page edge, which is what an
      // undecided order between equal items would cause.
      EXPECT_EQ(paged, expected) << c.label << " sort " << s;
    }
  }
}

TEST_F(LibraryListingTest, PagesSoughtFromTheirNeighbourAreThePagesSkippedTo) {
  struct Case {
    const char* label;
    std::optional<QString> collectionId;
    bool unsorted;
    QString search;
    int pageSize;
  };
  const std::vector<Case> cases = {
      {"everything", {}, false, {}, 200},
      {"outside every collection", {}, true, {}, 150},
      {"one collection", QStringLiteral("col_seed_2"), false, {}, 40},
      {"a search with ties in the names", {}, false, QStringLiteral("50%_off"), 7},
  };
  for (const Case& c : cases) {
    for (int s = 0; s <= static_cast<int>(LibrarySort::sizeLargest); ++s) {
      LibraryMediaQuery query;
      query.sort = static_cast<LibrarySort>(s);
      query.collectionId = c.collectionId;
      query.unsorted = c.unsorted;
      query.search = c.search;
      query.limit = c.pageSize;
      std::vector<QStringList> pages;
      // Pages are collected by offset alone until one is empty, so the last entry is an empty page
      // and all before it have rows.
      for (query.offset = 0;; query.offset += c.pageSize) {
        pages.push_back(listed(query));
        if (pages.back().isEmpty()) break;
      }
      // Two filled pages and the empty one are the least that gives both loops below something to
      // do.
      ASSERT_GE(pages.size(), 3u) << c.label;
      LibraryMediaQuery seeking = query;
      for (std::size_t p = 1; p < pages.size(); ++p) {
        seeking.offset = qint64(p) * c.pageSize;
        // Going forward, the anchor is the last id of the page before. That page is never the
        // empty one, so back() is valid, and the final round seeks past the end and expects
        // nothing.
        seeking.anchor = LibraryPageAnchor{pages[p - 1].back(), true};
        EXPECT_EQ(listed(seeking), pages[p]) << c.label << " sort " << s << " forward to page " << p;
      }
      // Stops two short because the anchor comes from page p + 1, which must have a row. With
      // three filled pages and the empty one, p takes 0 and 1. Adding to p also avoids subtracting
      // from an unsigned size.
      for (std::size_t p = 0; p + 2 < pages.size(); ++p) {
        seeking.offset = qint64(p) * c.pageSize;
        // Going back, the anchor is the first id of the page after, yet the rows must still come
        // out in normal listing order.
        seeking.anchor = LibraryPageAnchor{pages[p + 1].front(), false};
        EXPECT_EQ(listed(seeking), pages[p]) << c.label << " sort " << s << " back to page " << p;
      }
    }
  }
}

TEST_F(LibraryListingTest, FirstPagesReadTheirOrderFromIndexes) {
  auto plan = [&](const LibraryMediaQuery& query) {
    database::SqlStatement statement = source_->mediaStatement(query);
    auto rows = testing::awaitTask(
        db_->customSelect(QStringLiteral("EXPLAIN QUERY PLAN ") + statement.sql, std::move(statement.args)));
    EXPECT_TRUE(rows.isSuccess()) << rows.toString().toStdString();
    QStringList details;
    if (rows.isSuccess()) {
      // The fourth column of EXPLAIN QUERY PLAN holds the readable description of a step.
      for (const database::SqlRow& row : rows.dataOrThrow().rows) details << row.at(3).toText().value_or(QString());
    }
    return details;
  };
  for (int s = 0; s <= static_cast<int>(LibrarySort::sizeLargest); ++s) {
    LibraryMediaQuery query;
    query.sort = static_cast<LibrarySort>(s);
    query.limit = 200;
    const QStringList details = plan(query);
    // Only the page's own 200 rows are sorted; the items are walked in index order.
    EXPECT_EQ(details.filter(QStringLiteral("TEMP B-TREE")).size(), 1) << "sort " << s << ": "
                                                                       << details.join(QStringLiteral("; ")).toStdString();
    // SQLite reports MERGE for a compound select whose ordered parts are interleaved as they are
    // read, so the name order is expected to come from such a merge and not from a sort of all
    // items.
    if (query.sort == LibrarySort::nameAscending) {
      EXPECT_EQ(details.filter(QStringLiteral("MERGE")).size(), 1) << details.join(QStringLiteral("; ")).toStdString();
    }
  }
}

// The name order over a few crafted items: a title wins over the file name even when empty, no
// title falls back to the file name, and equal names are ordered by id across titled and untitled
// items.
class LibraryNameOrderTest : public testing::LibraryDatabaseTest {
 protected:
  void SetUp() override {
    LibraryDatabaseTest::SetUp();
    source_ = std::make_unique<LibraryLocalDatasource>(*db_);
    // The defaults describe an item that gets listed, so a row spells out a later field only where
    // it departs from that. Without a download, title and status are never written.
    struct Item {
      const char* id;
      bool download;
      std::optional<const char*> title;
      const char* fileName;
      const char* status = "completed";
      bool vaulted = false;
      const char* availability = "available";
    };
    // The sort keys are "" for m3, alpha for m4 and m8, and beta for m0, m1 and m2. The paused m5,
    // the vaulted m6 and the detached m7 must stay out of every listing.
    const std::vector<Item> items = {
        {"m0", true, std::nullopt, "Beta"},
        {"m1", true, "BETA", "zzz.mp4"},
        {"m2", false, std::nullopt, "beta"},
        {"m3", true, "", "aaa.mp4"},
        {"m4", true, "Alpha", "omega.mp4"},
        {"m5", true, std::nullopt, "alpha", "paused"},
        {"m6", true, "Aardvark", "aardvark.mp4", "completed", true},
        {"m7", false, std::nullopt, "Alpha", "completed", false, "detached"},
        {"m8", true, std::nullopt, "alpha"},
    };
    exec(QStringLiteral("INSERT INTO library_collections (id, name, name_key) VALUES ('col_n', 'N', 'n')"));
    qint64 downloadId = 0;
    for (const Item& item : items) {
      const QString id = QString::fromLatin1(item.id);
      exec(QStringLiteral("INSERT INTO media_items (id) VALUES (?)"), database::sqlArgs(id));
      exec(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, availability) VALUES (?, ?, "
                          "'/n', ?, ?)"),
           database::sqlArgs(QStringLiteral("asset_") + id, id, QString::fromUtf8(item.fileName),
                             QString::fromLatin1(item.availability)));
      // An import ends here, with a media item and an asset but no row in downloads.
      if (!item.download) continue;
      // A missing title is bound as NULL while m3 gets an empty string. The two must stay
      // distinct, since only NULL falls back to the file name.
      exec(QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, title, is_vaulted, "
                          "media_item_id) VALUES (?, 'u', ?, '/n', ?, ?, ?, ?)"),
           database::sqlArgs(++downloadId, QString::fromUtf8(item.fileName), QString::fromLatin1(item.status),
                             item.title ? database::SqlValue(QString::fromUtf8(*item.title)) : database::SqlValue::null(),
                             item.vaulted, id));
    }
    // One titled and one untitled item, so the collection case covers both sources of the name.
    for (const char* id : {"m1", "m8"}) {
      exec(QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, collection_id) VALUES (?, "
                          "'col_n')"),
           database::sqlArgs(QString::fromLatin1(id)));
    }
  }
  void TearDown() override {
    source_.reset();
    LibraryDatabaseTest::TearDown();
  }

  // Goes through getMedia, so the mapping of rows is exercised along with their order, unlike in
  // the seeded suite.
  QStringList listed(const LibraryMediaQuery& query) {
    auto rows = testing::awaitTask(source_->getMedia(query));
    EXPECT_TRUE(rows.isSuccess()) << rows.toString().toStdString();
    QStringList ids;
    if (rows.isSuccess()) {
      for (const LibraryMediaRow& row : rows.dataOrThrow()) ids << row.mediaItemId;
    }
    return ids;
  }

  std::unique_ptr<LibraryLocalDatasource> source_;
};

TEST_F(LibraryNameOrderTest, TitlesAndFileNamesShareOneOrderWithTheIdBreakingTies) {
  struct Case {
    const char* label;
    std::optional<QString> collectionId;
    QString search;
    QStringList expected;
  };
  // In the last case both names contain an "a", and m8 comes before m1 because alpha precedes
  // beta, although its id is the larger.
  const std::vector<Case> cases = {
      {"everything", {}, {}, {"m3", "m4", "m8", "m0", "m1", "m2"}},
      {"a search matching titles and names", {}, QStringLiteral("BET"), {"m0", "m1", "m2"}},
      {"a search matching the name of a titled item", {}, QStringLiteral("zzz"), {"m1"}},
      {"one collection and a search", QStringLiteral("col_n"), QStringLiteral("a"), {"m8", "m1"}},
  };
  for (const Case& c : cases) {
    LibraryMediaQuery query;
    query.sort = LibrarySort::nameAscending;
    query.collectionId = c.collectionId;
    query.search = c.search;
    EXPECT_EQ(listed(query), c.expected) << c.label;
    // Pages of one split every tie. Pages of four cut the six items after m0, inside the run of
    // equal beta names, so paging has to carry on by id.
    for (int size : {1, 2, 4}) {
      query.limit = size;
      QStringList paged;
      for (query.offset = 0; query.offset <= c.expected.size(); query.offset += size) paged += listed(query);
      EXPECT_EQ(paged, c.expected) << c.label << " in pages of " << size;
    }
  }
}

// Starts without the seed, so the positions and counts below come from the rows the test inserts
// itself.
class LibraryCollectionRowsTest : public testing::LibraryDatabaseTest {
 protected:
  void SetUp() override {
    LibraryDatabaseTest::SetUp();
    source_ = std::make_unique<LibraryLocalDatasource>(*db_);
  }
  void TearDown() override {
    source_.reset();
    LibraryDatabaseTest::TearDown();
  }
  std::unique_ptr<LibraryLocalDatasource> source_;
};

TEST_F(LibraryCollectionRowsTest, SiblingPositionsAssignmentsAndCounts) {
  EXPECT_EQ(testing::awaitTask(source_->nextSiblingPosition(std::nullopt, {})).dataOrNull(), 0);
  for (const auto& [id, position] : std::vector<std::pair<QString, qint64>>{
           {QStringLiteral("col_a"), 0}, {QStringLiteral("col_b"), 1}, {QStringLiteral("col_c"), 5}}) {
    // The id also serves as name and name key, which is what the clash further down collides with.
    LibraryCollection c{id, std::nullopt, id, id, position, {}, {}};
    ASSERT_TRUE(testing::awaitTask(source_->insertCollection(c, 100, 100, {})).isSuccess());
  }
  // The positions 0, 1 and 5 leave a gap on purpose: the answer is the highest plus one, 6, where
  // counting the siblings would give 3.
  EXPECT_EQ(testing::awaitTask(source_->nextSiblingPosition(std::nullopt, {})).dataOrNull(), 6);
  // Positions are worked out per parent, and col_a has no children yet.
  EXPECT_EQ(testing::awaitTask(source_->nextSiblingPosition(QStringLiteral("col_a"), {})).dataOrNull(), 0);
  // A case-only clash among siblings is refused by the unique index.
  LibraryCollection clash{
      QStringLiteral("col_d"), std::nullopt, QStringLiteral("COL_A"), QStringLiteral("col_a"), 7, {}, {}};
  EXPECT_TRUE(testing::awaitTask(source_->insertCollection(clash, 100, 100, {})).isFailure());
  // The refused insert must leave no row behind.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections")), 3);

  exec(
      QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status) VALUES (7, 'u', 'a.mp4', '/x', "
                     "'completed')"));
  ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(QStringLiteral("col_a"), 7, {})).isSuccess());
  // Assigning the same download again moves it, so col_b replaces col_a.
  ASSERT_TRUE(testing::awaitTask(source_->upsertAssignment(QStringLiteral("col_b"), 7, {})).isSuccess());
  EXPECT_EQ(text(QStringLiteral("SELECT collection_id FROM library_collection_assignments")), QStringLiteral("col_b"));
  EXPECT_EQ(testing::awaitTask(source_->countAssignments(QStringLiteral("col_b"), {})).dataOrNull(), 1);
  // There is no download 99, so the assignment must fail with this message.
  EXPECT_EQ(testing::messageOf(testing::awaitTask(source_->upsertAssignment(QStringLiteral("col_a"), 99, {}))),
            QStringLiteral("Bad state: download_media_identity_missing"));
  // Takes the download's id, not the collection's, and must leave the table empty.
  ASSERT_TRUE(testing::awaitTask(source_->deleteAssignment(7, {})).isSuccess());
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collection_assignments")), 0);
}

}  // namespace
}  // namespace app::library
