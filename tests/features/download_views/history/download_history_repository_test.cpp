/*
 * Checks the paged download history against a second calculation done in memory. A test plans
 * rows, writes them to a database file in a temporary directory and keeps the plan in seed_, so
 * referenceHistory can work out the expected entries from the same data that the repository
 * queries with SQL. refOrder and refBoundedHome turn those entries into the expected key order,
 * and walk follows the cursors page by page to get the real one. Tests that change the database
 * must change seed_ alongside it when they compare with the reference afterwards. Later tests
 * cover stale cursors, the kept count, member pages, refreshes and the revision watch.
 */
#include "features/download_views/history/download_history_repository.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/database/migrations/schema_indexes.h"
#include "core/database/sql_functions.h"
#include "support/await_task.h"
#include "support/download_history_seed.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QMap>
#include <QtCore/QMultiHash>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <variant>

namespace app::download_views::history {
namespace {

using testing::awaitTask;
using testing::HistorySeedDownload;
using testing::HistorySeedSession;

// ---- the history computed in memory from what the seed wrote ----

bool refLike(const std::optional<QString>& value, const QString& prefix, int minLength) {
  // In each call minLength is one more than the prefix length, so something must follow the
  // prefix: "yt" alone fails, while "yt_" and "YTx" pass. A missing value is no match.
  return value && value->startsWith(prefix, Qt::CaseInsensitive) && value->size() >= minLength;
}

// The name is lower-cased first, so "P1.JPEG" counts as an image. The extension must end the name:
// "a.png.mp4" does not count.
bool refImage(const QString& filename) {
  const QString lower = filename.toLower();
  for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".avif"}) {
    if (lower.endsWith(QLatin1String(ext))) return true;
  }
  return false;
}

// The tests run in order of precedence and the first hit wins: a playlist id of a known shape,
// then a tiktok post, then a gallery page, then the row's own id. Rows that get the same key
// become one entry, so a row with both a batch id and a tiktok selection is counted under its
// batch only.
QString refKey(const HistorySeedDownload& d) {
  const auto& p = d.playlistId;
  // The last form wants "__sel_" exactly 22 characters before the end, so 16 characters follow it,
  // and the size test wants at least one character ahead of it. For "PL1__sel_" plus 16 characters
  // the size is 25 and mid(3, 6) finds the marker. Unlike the two prefixes, the marker is compared
  // with case.
  if (refLike(p, QStringLiteral("yt"), 3) || refLike(p, QStringLiteral("batch"), 6) ||
      (p && p->size() > 22 && p->mid(p->size() - 22, 6) == QLatin1String("__sel_"))) {
    return QStringLiteral("source:") + *p;
  }
  // Both the kind and the selection id are needed. A tiktok row whose selection id is absent or
  // has another shape goes on to the gallery test and may end up as an entry of its own.
  if (d.sourceKind == QLatin1String("tiktok_post") && refLike(d.sourceSelectionId, QStringLiteral("tiktok_post"), 12)) {
    return QStringLiteral("tiktok:") + *d.sourceSelectionId;
  }
  // The page address is the key, so images fetched from one address share an entry. A video
  // fetched by the same method is not an image and keeps an entry of its own.
  if (d.downloadMethod == QLatin1String("gallerydl") && refImage(d.filename)) return QStringLiteral("gallery:") + d.url;
  return downloadHistoryDownloadKey(d.id);
}

// Lower ranks sort first in the status order. A group takes the lowest rank among its visible
// rows, so one downloading row (0) lifts a group of completed rows (6) to the top. An unlisted
// status gets 8 and sorts after cancelled.
int refStatusRank(const QString& s) {
  static const QMap<QString, int> ranks{{"downloading", 0}, {"postProcessing", 1}, {"merging", 1},  {"remuxing", 1},
                                        {"converting", 1},  {"pending", 2},        {"queued", 2},   {"waitingForNetwork", 3},
                                        {"paused", 4},      {"failed", 5},         {"completed", 6}, {"cancelled", 7}};
  return ranks.value(s, 8);
}

// Uses the same scale as refStatusRank, because executions and downloads are sorted in one list:
// an active execution ties with a downloading row at 0, and completed is 6 in both. Ranks 1, 3 and
// 4 have no execution state.
int refStateRank(const QString& s) {
  static const QMap<QString, int> ranks{{"active", 0},           {"preparing", 2},        {"queueing", 2},
                                        {"enumerating", 2},      {"needs_attention", 5},  {"completed_with_errors", 5},
                                        {"failed", 5},           {"completed", 6},        {"cancelled", 7}};
  return ranks.value(s, 8);
}

// SQL's lower() and LIKE fold ASCII letters only: "É" stays as it is.
QString refFold(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    // The shift is applied only inside A to Z, so "ALPHA" becomes "alpha" while every other
    // character, accented or not, passes through untouched.
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  }
  return out;
}

// One expected history row. For a group, date is the oldest visible member's time, size and
// outputs are sums over the visible members, and status is the lowest rank. The three optional
// texts are the candidates from which name is chosen.
struct RefEntry {
  QString key;
  std::optional<QString> playlistTitle, title, filename;
  qint64 date = 0;
  qint64 size = 0;
  QString name;
  qint64 status = 0;
  bool terminal = false;
  qint64 outputs = 0;
  std::optional<qint64> matched;
};

// An empty set or an empty search places no limit, and when both are filled both must hold. The
// search is compared with folded column text, so it has to arrive in lower case.
struct RefFilter {
  QSet<QString> statuses;
  QString search;  // lower-cased
};

// One row has to meet the status and the search together. A group with a failed row called "a" and
// a completed row called "b" is therefore not found by failed plus "b". Missing texts are searched
// as empty strings.
bool refDownloadMatches(const HistorySeedDownload& d, const RefFilter& f) {
  if (!f.statuses.isEmpty() && !f.statuses.contains(d.status)) return false;
  if (!f.search.isEmpty()) {
    const QStringList fields{d.title.value_or(QString()), d.filename, d.uploader.value_or(QString()), d.url,
                             d.playlistTitle.value_or(QString())};
    return std::any_of(fields.begin(), fields.end(), [&](const QString& v) { return refFold(v).contains(f.search); });
  }
  return true;
}

// Works in two passes: first the visible downloads are gathered into groups by refKey, then each
// session decides whether it is a row and, if so, takes the place of the group with its outputs.
// The groups left over are added last. The result is unordered; refOrder sorts it. A null filter
// means the whole history.
QList<RefEntry> referenceHistory(const testing::DownloadHistorySeed& seed, const std::optional<RefFilter>& filter) {
  auto visible = [](const HistorySeedDownload& d) { return !d.vaulted && d.visible; };
  // An item is materialized once it has a download or has reached a state that comes with one.
  // This still holds after the download row itself is gone, which lets a run that lost its outputs
  // be told from a run that never had any.
  auto materialized = [](const testing::HistorySeedItem& i) {
    return i.downloadId.has_value() || i.state == QLatin1String("queued") || i.state == QLatin1String("downloading") ||
           i.state == QLatin1String("post_processing") || i.state == QLatin1String("completed");
  };
  std::map<QString, RefEntry> groups;
  std::map<QString, qint64> matched;
  for (const HistorySeedDownload& d : seed.downloads) {
    // Skipped before a group is made, so a group whose rows are all hidden or vaulted gets no
    // entry at all, and hidden rows add nothing to size, status or names.
    if (!visible(d)) continue;
    const QString key = refKey(d);
    auto [it, fresh] = groups.try_emplace(key);
    RefEntry& e = it->second;
    // The start values matter because the lines below only take minimums: a date left at 0 would
    // beat every real time, and 99 lies above the highest rank, 8, so the first row's rank
    // replaces it.
    if (fresh) {
      e.key = key;
      e.date = d.createdAt;
      e.status = 99;
      e.terminal = true;
    }
    e.date = std::min(e.date, d.createdAt);
    e.size += d.totalBytes;
    e.status = std::min<qint64>(e.status, refStatusRank(d.status));
    e.terminal = e.terminal && (d.status == QLatin1String("completed") || d.status == QLatin1String("failed") ||
                                d.status == QLatin1String("cancelled"));
    ++e.outputs;
    // Candidates are compared as written and folded only after the choice. Of the titles "Beta"
    // and "alpha" the smaller is "Beta", since capital B comes before small a, so the group sorts
    // as "beta". Folding first would give "alpha" and another place in the order.
    if (d.playlistTitle && (!e.playlistTitle || *d.playlistTitle > *e.playlistTitle)) e.playlistTitle = d.playlistTitle;
    if (d.title && (!e.title || *d.title < *e.title)) e.title = d.title;
    if (!e.filename || d.filename < *e.filename) e.filename = d.filename;
    // The largest playlist title, else the smallest title, else the smallest file name.
    e.name = refFold(e.playlistTitle ? *e.playlistTitle : e.title ? *e.title : *e.filename);
    // One matching row keeps the whole group. The sums above have already taken in the rows that
    // do not match, so a filtered group still shows its full size and output count.
    if (filter && refDownloadMatches(d, *filter)) ++matched[key];
  }
  // Holds hidden and vaulted rows too, unlike groups. The session pass needs to know whether a run
  // has any output at all as well as whether one can be seen. The pointers stay valid because seed
  // is not changed during the call.
  QMultiHash<QString, const HistorySeedDownload*> byPlaylist;
  for (const HistorySeedDownload& d : seed.downloads) {
    if (d.playlistId) byPlaylist.insert(*d.playlistId, &d);
  }
  QSet<QString> executionKeys;
  QList<RefEntry> out;
  for (const HistorySeedSession& s : seed.sessions) {
    // The id under which a run's downloads are stored as their playlist id. It links a session
    // both to its rows in byPlaylist and to its "source:" key in groups.
    const QString g = database::executionDownloadGroupId(s.sourceKind, s.id, s.sourcePlaylistId);
    const QList<const HistorySeedDownload*> outputs = byPlaylist.values(g);
    bool anyOutput = !outputs.isEmpty(), anyVisible = false;
    for (const HistorySeedDownload* d : outputs) anyVisible = anyVisible || visible(*d);
    const bool anyMaterialized = std::any_of(s.items.begin(), s.items.end(), materialized);
    // A session with the item projection normally leaves its downloads to stand for themselves. It
    // gets a row only when it ended badly and nothing came of it, neither an item nor a download,
    // since the failure would otherwise show nowhere.
    const bool row = s.historyProjection != QLatin1String("item") ||
                     ((s.state == QLatin1String("failed") || s.state == QLatin1String("completed_with_errors") ||
                       s.state == QLatin1String("needs_attention")) &&
                      !anyMaterialized && !anyOutput);
    if (!row) continue;
    // Recorded before the filter can reject the session. Otherwise a run that the filter drops
    // could come back as a plain source group through its matching downloads.
    executionKeys.insert(QStringLiteral("source:") + g);
    // A run is listed while one of its outputs can be seen, or when it never produced anything. If
    // its outputs were all hidden, vaulted or deleted, the run leaves the history with them.
    const bool admitted = anyVisible || (!anyOutput && !anyMaterialized);
    if (!admitted) continue;
    if (filter) {
      bool keep = true;
      // A status filter is met either by a visible output with that status or by the run's own
      // state. A completed_with_errors run whose outputs all completed is thus found under both
      // "failed" and "completed".
      if (!filter->statuses.isEmpty()) {
        bool member = false;
        for (const HistorySeedDownload* d : outputs) {
          member = member || (visible(*d) && filter->statuses.contains(d->status));
        }
        // The execution states that download statuses stand for (pending and active are not seeded).
        const bool stateMatches =
            (filter->statuses.contains(QStringLiteral("completed")) && s.state == QLatin1String("completed")) ||
            (filter->statuses.contains(QStringLiteral("failed")) &&
             (s.state == QLatin1String("failed") || s.state == QLatin1String("completed_with_errors") ||
              s.state == QLatin1String("needs_attention")));
        keep = member || stateMatches;
      }
      // Tested apart from the status, so a run can meet the status through one output and the
      // search through another, which a plain group cannot. The run's own title and its list
      // address are searched first, then title, file name and uploader of the visible outputs.
      if (keep && !filter->search.isEmpty()) {
        bool member = refFold(s.title).contains(filter->search) ||
                      QStringLiteral("https://media.test/list").contains(filter->search);
        for (const HistorySeedDownload* d : outputs) {
          if (!visible(*d)) continue;
          const QStringList fields{d->title.value_or(QString()), d->filename, d->uploader.value_or(QString())};
          member = member || std::any_of(fields.begin(), fields.end(),
                                         [&](const QString& v) { return refFold(v).contains(filter->search); });
        }
        keep = member;
      }
      if (!keep) continue;
    }
    RefEntry e;
    e.key = QStringLiteral("execution:") + s.id;
    // The run's own creation time is used, not that of its oldest output as in a group, and its
    // name comes from the session title whatever the outputs are called.
    e.date = s.createdAt;
    e.name = refFold(s.title);
    e.status = refStateRank(s.state);
    // States such as needs_attention and completed_with_errors count as finished, so those runs
    // compete for the 100 places of the default view.
    e.terminal = s.state != QLatin1String("active");
    // Size and output count are read from the group built in the first pass, which holds visible
    // rows only. A run without visible outputs has no such group and gets zeros.
    const auto group = groups.find(QStringLiteral("source:") + g);
    e.size = group == groups.end() ? 0 : group->second.size;
    e.outputs = group == groups.end() ? 0 : group->second.outputs;
    out.append(e);
  }
  for (auto& [key, e] : groups) {
    // The run already stands for these downloads, so listing their group as well would show them
    // twice.
    if (executionKeys.contains(key)) continue;
    if (filter) {
      if (!matched.count(key)) continue;
      e.matched = matched[key];
    }
    out.append(e);
  }
  return out;
}

// Takes the column and direction from the repository's own sort specification, while the comparing
// is done here. The entries are taken by value because they are sorted in place.
QStringList refOrder(QList<RefEntry> entries, const QString& sortOption) {
  const DownloadHistorySortSpec spec = downloadHistorySortSpec(sortOption);
  auto less = [&](const RefEntry& a, const RefEntry& b) {
    // Both sides go through the same branch, so the variants hold the same type and are compared
    // by value. A column other than the three named falls back to the date.
    auto pick = [&](const RefEntry& e) -> std::variant<qint64, QString> {
      if (spec.column == QLatin1String("sort_size")) return e.size;
      if (spec.column == QLatin1String("sort_name")) return e.name;
      if (spec.column == QLatin1String("sort_status")) return e.status;
      return e.date;
    };
    const auto va = pick(a), vb = pick(b);
    if (va != vb) return spec.descending() ? vb < va : va < vb;
    // Equal values are settled by key, in the same direction as the column. Keys are unique, so
    // there is exactly one right order; without this, ties would make both the expected list and
    // the page borders arbitrary.
    return spec.descending() ? b.key < a.key : a.key < b.key;
  };
  std::sort(entries.begin(), entries.end(), less);
  QStringList keys;
  for (const RefEntry& e : entries) keys << e.key;
  return keys;
}

// The default view: every unfinished entry and the 100 newest finished ones, newest first.
QStringList refBoundedHome(const QList<RefEntry>& entries) {
  QList<RefEntry> finished, kept;
  for (const RefEntry& e : entries) (e.terminal ? finished : kept).append(e);
  // The hundred are chosen by date over finished entries of every kind. With 160 finished and 12
  // unfinished entries the result has 112, and the last sort mixes the two sets again by date.
  const QStringList finishedOrder = refOrder(finished, QStringLiteral("dateNewest"));
  for (const RefEntry& e : finished) {
    // indexOf gives the place in the sorted list, so places 0 to 99 are kept.
    if (finishedOrder.indexOf(e.key) < 100) kept.append(e);
  }
  return refOrder(kept, QStringLiteral("dateNewest"));
}

// ---- fixture ----

class DownloadHistoryRepositoryTest : public testing::TempDirTest {
protected:
  // The base class is set up first because the database file is placed in its temporary directory.
  // The repository is not made here; seed and seedPlan make it once there is data.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("history.db")), database::holdWalIndexInProcess));
  }

  void TearDown() override {
    // The repository refers to the database, so it goes before the database is closed.
    repository_.reset();
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Keeps the plan in seed_ so that the reference can be computed from exactly what was written.
  // The function returns void because ASSERT_TRUE leaves by a plain return.
  void seed(testing::DownloadHistorySeedOptions options) {
    seed_ = testing::planDownloadHistorySeed(options);
    auto written = awaitTask(testing::writeDownloadHistorySeed(*db_, seed_));
    ASSERT_TRUE(written.isSuccess()) << written.toString().toStdString();
    repository_ = std::make_unique<DownloadHistoryRepository>(*db_);
  }

  struct Walk {
    QStringList keys;
    QList<DownloadHistoryEntry> entries;
    // Taken from the first page only and compared there with a count asked for separately.
    std::optional<qint64> count;
    int pages = 0;
  };

  // Follows the cursors from the first page to the last and checks on the way what must hold for
  // every page. The query is a copy because each round writes the next cursor into it. A failed
  // page is reported and ends the walk with the entries gathered so far.
  Walk walk(DownloadHistoryQuery query) {
    Walk out;
    for (;;) {
      // The second argument is true for the first page only, the one whose matchingCount is read
      // below.
      auto page = awaitTask(repository_->loadPage(query, out.pages == 0));
      EXPECT_TRUE(page.isSuccess()) << page.toString().toStdString();
      if (page.isFailure()) return out;
      const DownloadHistoryPage& p = page.dataOrThrow();
      if (out.pages == 0) {
        out.count = p.matchingCount;
        // The count a list asks for after its first page, with nothing kept from that page.
        DownloadHistoryRepository fresh(*db_);
        auto counted = awaitTask(fresh.countMatching(query));
        EXPECT_TRUE(counted.isSuccess()) << counted.toString().toStdString();
        if (p.matchingCount && counted.isSuccess()) EXPECT_EQ(counted.dataOrThrow(), *p.matchingCount);
      }
      ++out.pages;
      EXPECT_LE(p.entries.size(), DownloadHistoryQuery::pageSize);
      // The loop depends on the two agreeing: hasMore decides whether to go on and nextCursor says
      // where. A true hasMore without a cursor would load the first page again and again.
      EXPECT_EQ(p.hasMore, p.nextCursor.has_value());
      for (const DownloadHistoryEntry& e : p.entries) {
        out.keys << e.entryKey;
        out.entries << e;
      }
      if (!p.hasMore) return out;
      query.cursor = p.nextCursor;
    }
  }

  // A plan written to a database file of its own, replacing the fixture's.
  void seedPlan(testing::DownloadHistorySeed plan, const QString& file) {
    // The order is fixed: first the repository that refers to the old database, then the close,
    // then the replacement. Each plan gets a new file, so ids may start from 1 again without
    // meeting older rows.
    repository_.reset();
    if (db_) ASSERT_TRUE(awaitTask(db_->close()).isSuccess());
    db_ = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(tempDir().filePath(file), database::holdWalIndexInProcess));
    seed_ = std::move(plan);
    auto written = awaitTask(testing::writeDownloadHistorySeed(*db_, seed_));
    ASSERT_TRUE(written.isSuccess()) << written.toString().toStdString();
    repository_ = std::make_unique<DownloadHistoryRepository>(*db_);
  }

  // Adds one row behind the plan's back: seed_ is not changed, so a test that compares with the
  // reference afterwards must add the same row there. File name, address and times all derive from
  // the new id, which is returned so that the caller can rebuild them. For id 901 the file is
  // new_901.mp4 and the time 1900000901.
  qint64 insertDownload(const QString& playlistId, const QString& status, bool vaulted = false) {
    auto id = awaitTask(db_->customSelect(QStringLiteral("SELECT COALESCE(MAX(id), 0) + 1 FROM downloads")));
    // One above the highest id in use, or 1 in an empty table, where MAX gives null and COALESCE
    // turns it into 0.
    const qint64 next = *id.dataOrThrow().rows.front().at(0).toInteger();
    auto done = awaitTask(db_->customStatement(
        QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, created_at, updated_at, "
                       "playlist_id, is_vaulted) VALUES (?, ?, ?, '/tmp', ?, ?, ?, ?, ?)"),
        {next, QStringLiteral("https://media.test/new/%1").arg(next), QStringLiteral("new_%1.mp4").arg(next), status,
         qint64{1900000000} + next, qint64{1900000000} + next, playlistId, vaulted},
        database::tableUpdates(database::TableUpdate::inserted(QStringLiteral("downloads")))));
    EXPECT_TRUE(done.isSuccess()) << done.toString().toStdString();
    return next;
  }

  // Declared ahead of repository_, since members are destroyed in reverse order and the repository
  // must not outlive the database it refers to.
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<DownloadHistoryRepository> repository_;
  testing::DownloadHistorySeed seed_;
};

// 5,000 downloads and 60 executions: every sort and filter walked page by page equals the history
// computed in memory, without a gap or a repeat, and the count matches.
TEST_F(DownloadHistoryRepositoryTest, PagesMatchTheReferenceForEverySortAndFilter) {
  testing::DownloadHistorySeedOptions options;
  options.downloads = 5000;
  options.executions = 60;
  seed(options);
  // Computed once, as the unfiltered cases differ only in order. Filtered cases need a calculation
  // of their own because the filter also decides which groups and runs remain.
  const QList<RefEntry> all = referenceHistory(seed_, std::nullopt);

  struct Case {
    const char* sort;
    std::optional<RefFilter> filter;
  };
  // "100%" and "clip_" hold characters that LIKE reads as wildcards, and "back\slash" holds a
  // common escape character. The reference uses plain substring search, so a wildcard left active
  // in the SQL would bring in extra rows. "media" is part of the list address given to each run,
  // which makes every listed run match.
  const Case cases[] = {
      {"dateNewest", std::nullopt},
      {"dateOldest", std::nullopt},
      {"sizeLargest", std::nullopt},
      {"nameAZ", std::nullopt},
      {"status", std::nullopt},
      {"dateNewest", RefFilter{{QStringLiteral("completed")}, {}}},
      {"sizeSmallest", RefFilter{{QStringLiteral("failed"), QStringLiteral("paused")}, {}}},
      {"dateOldest", RefFilter{{}, QStringLiteral("100%")}},
      {"nameZA", RefFilter{{}, QStringLiteral("clip_")}},
      {"dateNewest", RefFilter{{}, QStringLiteral("back\\slash")}},
      {"nameZA", std::nullopt},
      // Nearly every row and every execution holds it.
      {"dateNewest", RefFilter{{}, QStringLiteral("media")}},
      {"dateOldest", RefFilter{{QStringLiteral("completed"), QStringLiteral("queued")}, QStringLiteral("media")}},
  };
  for (const Case& c : cases) {
    DownloadHistoryQuery query;
    query.sortOption = QString::fromLatin1(c.sort);
    QStringList expected;
    // The filter is looked at first because a filtered list is expected in full. The limit of 100
    // finished entries is applied only where the query itself says it uses the bounded view.
    if (c.filter) {
      query.statuses = c.filter->statuses;
      query.searchText = c.filter->search;
      expected = refOrder(referenceHistory(seed_, c.filter), query.sortOption);
    } else if (query.usesBoundedHomeProjection()) {
      expected = refBoundedHome(all);
    } else {
      expected = refOrder(all, query.sortOption);
    }
    const std::string label = std::string(c.sort) + (c.filter ? " filtered " + c.filter->search.toStdString() : "");
    const Walk got = walk(query);
    // A repeat would also fail the comparison below; checked apart, it tells a page border that
    // returns a row twice from one that merely puts rows in the wrong order.
    EXPECT_EQ(got.keys.size(), QSet<QString>(got.keys.begin(), got.keys.end()).size()) << label;
    EXPECT_EQ(got.keys, expected) << label;
    EXPECT_EQ(got.count, expected.size()) << label;
    // Two empty lists are equal, so a case that matches nothing in the seed would pass without
    // testing anything.
    ASSERT_GT(expected.size(), 0) << label;
  }
}

// The default view's finished pool when finished groups compete with finished downloads for the
// 100 places (the seeded files above hold no finished group): with more and with fewer than 100
// finished downloads, without any, and with fewer than 100 finished entries in all. Every page
// and the count follow the reference.
TEST_F(DownloadHistoryRepositoryTest, FinishedGroupsTakeTheirPlaceAmongTheHundredNewestFinished) {
  struct Case {
    const char* file;
    int finishedDownloads;
    int finishedGroups;
  };
  // The finished entries in the four cases number 160, 130, 130 and 80. The first three must be
  // cut to 100, the last is kept whole, and with the 12 unfinished ones the lists have 112, 112,
  // 112 and 92 entries.
  const Case cases[] = {{"straddle.db", 120, 40},
                        {"few-downloads.db", 40, 90},
                        {"groups-only.db", 0, 130},
                        {"under-a-hundred.db", 30, 50}};
  for (const Case& c : cases) {
    testing::DownloadHistorySeed plan;
    qint64 id = 0;
    // Ids run on across downloads and groups within one case and start again with the next, which
    // has a file of its own.
    auto add = [&](qint64 createdAt, const QString& status, std::optional<QString> playlist, bool visible = true) {
      HistorySeedDownload d;
      d.id = ++id;
      d.url = QStringLiteral("https://media.test/f/%1").arg(d.id);
      d.filename = QStringLiteral("f_%1.mp4").arg(d.id);
      d.status = status;
      d.createdAt = createdAt;
      d.playlistId = std::move(playlist);
      d.visible = visible;
      plan.downloads << d;
    };
    const qint64 base = 1700000000;
    // Downloads every 10 seconds; groups every 7, their members 0 and 3 seconds apart, so that
    // the two kinds interleave and sometimes share a second.
    for (int i = 0; i < c.finishedDownloads; ++i) {
      // Odd rows are completed and even ones failed, since both count as finished and must share
      // the 100 places.
      add(base + 10 * i, i % 2 ? QStringLiteral("completed") : QStringLiteral("failed"), std::nullopt);
    }
    for (int g = 0; g < c.finishedGroups; ++g) {
      const QString playlist = QStringLiteral("batch_f%1").arg(g);
      // The group is dated by its older member. Group 1 has members at 7 and 10 seconds and
      // belongs at 7, though its newer member shares a second with download 1. Group 10 and
      // download 7 do tie, both at 70 seconds, and are settled by key.
      add(base + 7 * g, QStringLiteral("completed"), playlist);
      add(base + 7 * g + 3, QStringLiteral("cancelled"), playlist);
      // A hidden unfinished member leaves the group finished.
      if (g % 5 == 0) add(base + 7 * g + 1, QStringLiteral("downloading"), playlist, false);
    }
    // Each of the six groups has a finished and an unfinished member. The single unfinished one
    // keeps the whole group out of the finished pool, so it is listed however old it is.
    for (int u = 0; u < 6; ++u) {
      const QString playlist = QStringLiteral("batch_u%1").arg(u);
      add(base + 100 * u + 4, QStringLiteral("completed"), playlist);
      add(base + 100 * u + 9, QStringLiteral("downloading"), playlist);
      add(base + 150 * u + 2, QStringLiteral("queued"), std::nullopt);
    }
    seedPlan(plan, QString::fromLatin1(c.file));
    const QStringList expected = refBoundedHome(referenceHistory(seed_, std::nullopt));
    // A query left as constructed is the default view, which is why the expectation comes from
    // refBoundedHome.
    const Walk got = walk(DownloadHistoryQuery());
    EXPECT_EQ(got.keys, expected) << c.file;
    EXPECT_EQ(got.count, expected.size()) << c.file;
    // Every unfinished entry (6 groups, 6 downloads) and at most 100 finished ones.
    EXPECT_EQ(expected.size(), std::min(100, c.finishedDownloads + c.finishedGroups) + 12) << c.file;
  }
}

// Names that tie once lower-cased, that differ only in case or only in an accent (which SQL
// does not fold), spread over ordinary rows, groups and executions and over page borders: every
// page in name order and every search walks as the history computed in memory does, and the
// count matches.
TEST_F(DownloadHistoryRepositoryTest, NameOrderAndSearchesKeepTiesCaseAndAccents) {
  const QStringList names{QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("ALPHA"),
                          QStringLiteral("\u00c9mile"), QStringLiteral("\u00e9mile"), QStringLiteral("emile"),
                          QStringLiteral("Zo\u00eb"), QStringLiteral("zoe"), QStringLiteral("\u00c4rger"),
                          QStringLiteral("arger")};
  testing::DownloadHistorySeed plan;
  const qint64 base = 1750000000;
  qint64 id = 0;
  // The remainders of i spread names, statuses and kinds independently: names repeat every 10
  // rows, statuses every 4, kinds every 8. The same name thus turns up in untitled rows, titled
  // rows and groups.
  for (int i = 0; i < 260; ++i) {
    HistorySeedDownload d;
    d.id = ++id;
    d.url = QStringLiteral("https://media.test/n/%1").arg(d.id);
    d.filename = QStringLiteral("%1_%2.mp4").arg(names.at(i % names.size())).arg(i % 3);
    d.status = i % 4 ? QStringLiteral("completed") : QStringLiteral("queued");
    // Equal times in threes, so dates tie as well.
    d.createdAt = base - 60 * (i / 3);
    switch (i % 8) {
      case 0: break;  // no title: named by its file
      // Rows 1 and 9 both fall in batch_n0, as i / 16 is 0 for each, but get different titles:
      // index 0, "Alpha", and index 3. The group's name therefore depends on which title is the
      // smaller.
      case 1: d.playlistId = QStringLiteral("batch_n%1").arg(i / 16); d.title = names.at((i / 3) % names.size()); break;
      case 2:
        // Rows 2, 10 and 18 make up yt_N0 and share one playlist title. The member title "zzz"
        // must not show in the order, as a playlist title goes before it.
        d.playlistId = QStringLiteral("yt_N%1").arg(i / 24);
        d.playlistTitle = names.at((i / 24) % names.size());
        d.title = QStringLiteral("zzz");
        break;
      default: d.title = names.at(i % names.size()); break;
    }
    plan.downloads << d;
  }
  for (int j = 0; j < 12; ++j) {
    HistorySeedSession session;
    session.id = QStringLiteral("run-n%1").arg(j);
    session.sourcePlaylistId = QStringLiteral("PLn%1").arg(j);
    // Steps of 3 through 10 names reach each name once in the first ten runs, and the last two
    // repeat the first two, so runs tie with one another as well as with groups and downloads.
    session.title = names.at((j * 3) % names.size());
    session.state = QStringLiteral("completed");
    session.createdAt = base - 600 * j - 30;
    // Worked out by the same function that referenceHistory calls, so the downloads below are
    // found as the run's outputs and not listed as a separate group.
    const QString group = database::executionDownloadGroupId(session.sourceKind, session.id, session.sourcePlaylistId);
    for (int k = 0; k < 2; ++k) {
      HistorySeedDownload d;
      d.id = ++id;
      d.url = QStringLiteral("https://media.test/e/%1").arg(d.id);
      d.filename = QStringLiteral("run_%1_%2.mp3").arg(j).arg(k);
      d.title = names.at((j + k) % names.size());
      d.status = QStringLiteral("completed");
      d.playlistId = group;
      d.playlistIndex = k;
      d.createdAt = session.createdAt + k;
      plan.downloads << d;
      // The item names its download by id and repeats its index and title, so that the session's
      // items and the download rows describe the same outputs.
      session.items.append({QStringLiteral("v%1_%2").arg(j).arg(k), k, QStringLiteral("completed"), d.id, d.title});
    }
    plan.sessions << session;
  }
  seedPlan(plan, QStringLiteral("names.db"));

  struct Case {
    const char* sort;
    std::optional<RefFilter> filter;
  };
  const Case cases[] = {
      {"nameAZ", std::nullopt},
      {"nameZA", std::nullopt},
      // The search text is lower-cased in full, the columns in ASCII only.
      {"dateNewest", RefFilter{{}, QStringLiteral("\u00e9mile")}},
      {"dateOldest", RefFilter{{}, QStringLiteral("alpha")}},
      {"nameAZ", RefFilter{{}, QStringLiteral("zo")}},
      {"dateNewest", RefFilter{{QStringLiteral("queued")}, QStringLiteral("mile")}},
  };
  for (const Case& c : cases) {
    DownloadHistoryQuery query;
    query.sortOption = QString::fromLatin1(c.sort);
    QStringList expected;
    if (c.filter) {
      query.statuses = c.filter->statuses;
      // Sent in upper case to show that the query lowers it. "ÉMILE" becomes "émile", which finds
      // a stored "émile" but not "Émile", because the column keeps its capital É.
      query.searchText = c.filter->search.toUpper();
      expected = refOrder(referenceHistory(seed_, c.filter), query.sortOption);
    } else {
      expected = refOrder(referenceHistory(seed_, std::nullopt), query.sortOption);
    }
    const std::string label = std::string(c.sort) + (c.filter ? " " + c.filter->search.toStdString() : "");
    const Walk got = walk(query);
    EXPECT_EQ(got.keys, expected) << label;
    EXPECT_EQ(got.count, expected.size()) << label;
    // Without a filter at least three pages are wanted, so that tied names really fall across page
    // borders. A filtered list may fit on one.
    EXPECT_GT(got.pages, c.filter ? 0 : 2) << label;
  }
}

// Each write that renames an entry, moves a row between entries or takes one out of the history
// (a delete, hiding, the vault) or back in: afterwards both name orders walk as the history
// computed in memory does, and the names kept for the name order equal names computed afresh.
TEST_F(DownloadHistoryRepositoryTest, NameOrderFollowsRenamesRegroupingsAndRemovals) {
  testing::DownloadHistorySeedOptions options;
  options.downloads = 900;
  options.executions = 12;
  seed(options);

  // Finds the first row that is in the history and matches. The result is a reference into
  // seed_.downloads, so it must not be used after a row has been added or erased. When nothing
  // matches, the failure is recorded and the first row stands in, so that there is still a row to
  // return.
  auto rowOf = [this](const std::function<bool(const HistorySeedDownload&)>& match) -> HistorySeedDownload& {
    const auto it = std::find_if(seed_.downloads.begin(), seed_.downloads.end(), [&](const HistorySeedDownload& d) {
      return !d.vaulted && d.visible && match(d);
    });
    EXPECT_NE(it, seed_.downloads.end());
    return it == seed_.downloads.end() ? seed_.downloads.front() : *it;
  };
  auto inPlaylist = [](const char* prefix) {
    return [prefix](const HistorySeedDownload& d) {
      return d.playlistId && d.playlistId->startsWith(QLatin1String(prefix)) && d.playlistId->size() > 3;
    };
  };
  auto tiktok = [](const HistorySeedDownload& d) {
    return d.sourceSelectionId && d.sourceSelectionId->startsWith(QLatin1String("tiktok_post_"));
  };
  auto gallery = [](const HistorySeedDownload& d) {
    return d.downloadMethod == QLatin1String("gallerydl") && d.filename.endsWith(QLatin1String(".png"));
  };
  // A row with no playlist, source kind or gallery method is keyed by its own id, so giving it a
  // playlist id moves it from a single entry into a group.
  auto ordinary = [](const HistorySeedDownload& d) {
    return !d.playlistId && !d.sourceKind && d.downloadMethod != QLatin1String("gallerydl");
  };
  // Names the downloads table as changed for each statement, deletes included, since raw SQL does
  // not say by itself which tables it touches.
  auto write = [this](const QString& sql, database::SqlValues args) {
    auto done = awaitTask(db_->customStatement(sql, std::move(args),
                                               database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads")))));
    ASSERT_TRUE(done.isSuccess()) << done.toString().toStdString() << " for " << sql.toStdString();
  };
  // Changes the database and the plan in one step. The new value is passed twice, once for SQL and
  // once inside apply, and the two must agree. The column name goes into the text because a name
  // cannot be bound as a parameter; the value and the id are bound.
  auto set = [&](HistorySeedDownload& d, const char* column, const database::SqlValue& value,
                 const std::function<void(HistorySeedDownload&)>& apply) {
    write(QStringLiteral("UPDATE downloads SET %1 = ? WHERE id = ?").arg(QLatin1String(column)), {value, d.id});
    apply(d);
  };
  // Takes the row out of both sides. Later elements move up, so references and iterators into the
  // plan are no longer valid after it.
  auto erase = [&](qint64 id) {
    write(QStringLiteral("DELETE FROM downloads WHERE id = ?"), {id});
    seed_.downloads.erase(std::remove_if(seed_.downloads.begin(), seed_.downloads.end(),
                                         [id](const HistorySeedDownload& d) { return d.id == id; }),
                          seed_.downloads.end());
  };

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // The changes pile up: each starts from what the ones before it left, so their order matters.
  // Rows are looked up when a change runs, not when the table is built, and therefore reflect the
  // earlier changes.
  const Change changes[] = {
      {"a member's playlist title sorts its playlist first",
       [&] { set(rowOf(inPlaylist("yt_PL")), "playlist_title", QStringLiteral("~~ last"), [](auto& d) { d.playlistTitle = QStringLiteral("~~ last"); }); }},
      {"a playlist title removed falls back to the titles",
       [&] {
         HistorySeedDownload& d = rowOf(inPlaylist("yt_PL"));
         const QString group = *d.playlistId;
         // Clears the title on every row of the playlist, hidden and vaulted ones included, just
         // as the loop below does in the plan. One title left behind would go on naming the group.
         write(QStringLiteral("UPDATE downloads SET playlist_title = NULL WHERE playlist_id = ?"), {group});
         for (HistorySeedDownload& m : seed_.downloads) {
           if (m.playlistId == group) m.playlistTitle.reset();
         }
       }},
      {"a batch member's title",
       [&] { set(rowOf(inPlaylist("batch_")), "title", QStringLiteral("AAA first"), [](auto& d) { d.title = QStringLiteral("AAA first"); }); }},
      {"a tiktok post's title removed falls back to its file names",
       [&] { set(rowOf(tiktok), "title", database::SqlValue::null(), [](auto& d) { d.title.reset(); }); }},
      {"a gallery image's file name",
       [&] { set(rowOf(gallery), "filename", QStringLiteral("0000.png"), [](auto& d) { d.filename = QStringLiteral("0000.png"); }); }},
      {"a member moved to another playlist",
       [&] {
         // Copied out as a string before the second lookup. The row found there sits in a
         // different playlist, so the move can rename two groups: the one that loses the row and
         // the one that gains it.
         const QString other = *rowOf(inPlaylist("yt_PL")).playlistId;
         set(rowOf([&](const HistorySeedDownload& d) { return inPlaylist("yt_PL")(d) && d.playlistId != other; }),
             "playlist_id", other, [&](auto& d) { d.playlistId = other; });
       }},
      {"a member leaves its playlist",
       [&] { set(rowOf(inPlaylist("yt_PL")), "playlist_id", database::SqlValue::null(), [](auto& d) { d.playlistId.reset(); }); }},
      {"an ordinary download joins a batch",
       [&] {
         const QString batch = *rowOf(inPlaylist("batch_")).playlistId;
         set(rowOf(ordinary), "playlist_id", batch, [&](auto& d) { d.playlistId = batch; });
       }},
      {"a gallery image renamed to a clip leaves its gallery",
       [&] { set(rowOf(gallery), "filename", QStringLiteral("a.mp4"), [](auto& d) { d.filename = QStringLiteral("a.mp4"); }); }},
      {"a member deleted", [&] { erase(rowOf(inPlaylist("batch_")).id); }},
      {"every member of a tiktok post deleted",
       [&] {
         const QString post = *rowOf(tiktok).sourceSelectionId;
         // The ids are collected before anything is erased, because erase moves the elements that
         // this loop is reading. Once the last member is gone, the stored name of the post must be
         // gone too.
         QList<qint64> ids;
         for (const HistorySeedDownload& d : seed_.downloads) {
           if (d.sourceSelectionId == post) ids << d.id;
         }
         for (qint64 id : ids) erase(id);
       }},
      {"a member hidden", [&] { set(rowOf(inPlaylist("yt_PL")), "history_visible", false, [](auto& d) { d.visible = false; }); }},
      {"every member of a batch vaulted",
       [&] {
         const QString batch = *rowOf(inPlaylist("batch_")).playlistId;
         write(QStringLiteral("UPDATE downloads SET is_vaulted = 1 WHERE playlist_id = ?"), {batch});
         for (HistorySeedDownload& d : seed_.downloads) {
           if (d.playlistId == batch) d.vaulted = true;
         }
       }},
      {"a hidden member shown again",
       [&] {
         // The earlier change that hid a yt_PL member guarantees that such a row exists, so this
         // one has to come after it.
         const auto it = std::find_if(seed_.downloads.begin(), seed_.downloads.end(), [&](const HistorySeedDownload& d) {
           return !d.visible && !d.vaulted && d.playlistId && d.playlistId->startsWith(QLatin1String("yt_PL"));
         });
         ASSERT_NE(it, seed_.downloads.end());
         set(*it, "history_visible", true, [](auto& d) { d.visible = true; });
       }},
      {"a new member with a playlist title",
       [&] {
         HistorySeedDownload& member = rowOf(inPlaylist("batch_"));
         // The row goes in without a title and gets its playlist title by a second write, so the
         // batch must be renamed by the update as well as take in the new member.
         const qint64 id = insertDownload(*member.playlistId, QStringLiteral("queued"));
         write(QStringLiteral("UPDATE downloads SET playlist_title = 'Inserted' WHERE id = ?"), {id});
         HistorySeedDownload d;
         d.id = id;
         d.url = QStringLiteral("https://media.test/new/%1").arg(id);
         d.filename = QStringLiteral("new_%1.mp4").arg(id);
         d.status = QStringLiteral("queued");
         d.createdAt = qint64{1900000000} + id;
         d.playlistId = member.playlistId;
         d.playlistTitle = QStringLiteral("Inserted");
         // Must be the last step: appending can move the list's storage, after which member would
         // point to freed memory.
         seed_.downloads << d;
       }},
  };
  // Groups the visible rows from scratch with the same SQL expressions for key and name. The three
  // pieces are filled in by one call to arg, so a percent sign with a digit inside a piece is not
  // taken for a marker.
  const QString freshNames =
      QStringLiteral("SELECT (%1), %2 FROM downloads WHERE is_vaulted = 0 AND history_visible = 1 AND %3 = 1 GROUP BY 1 "
                     "ORDER BY 1")
          .arg(database::downloadHistoryKeySql(), database::downloadHistoryGroupNameSql(),
               database::downloadHistoryGroupedSql());
  auto rowsOf = [this](const QString& sql) {
    auto rows = awaitTask(db_->customSelect(sql));
    EXPECT_TRUE(rows.isSuccess()) << rows.toString().toStdString();
    QStringList out;
    if (rows.isFailure()) return out;
    for (const auto& row : rows.dataOrThrow().rows) {
      // Key and name are joined into one text for comparing. A null name is written as <null> so
      // that it does not pass for an empty one.
      out << row.at(0).toText().value_or(QString()) + QLatin1Char('|') + row.at(1).toText().value_or(QStringLiteral("<null>"));
    }
    return out;
  };
  for (const Change& change : changes) {
    change.apply();
    // Checks the stored names themselves before the walks, so a failure shows whether the kept
    // table or the paging is at fault. A leftover row for an emptied group shows up here even if
    // no page lists it.
    EXPECT_EQ(rowsOf(QStringLiteral("SELECT entry_key, sort_name FROM download_history_group_names ORDER BY 1")),
              rowsOf(freshNames))
        << change.what;
    for (const char* sort : {"nameAZ", "nameZA"}) {
      DownloadHistoryQuery query;
      query.sortOption = QString::fromLatin1(sort);
      EXPECT_EQ(walk(query).keys, refOrder(referenceHistory(seed_, std::nullopt), query.sortOption))
          << change.what << ", " << sort;
    }
  }
}

TEST_F(DownloadHistoryRepositoryTest, SummariesCountVisibleMembersOnly) {
  testing::DownloadHistorySeedOptions options;
  options.downloads = 400;
  options.executions = 12;
  seed(options);
  DownloadHistoryQuery query;
  // Any order but the default will do here; the default view would leave out finished entries
  // beyond the newest 100.
  query.sortOption = QStringLiteral("dateOldest");
  const Walk got = walk(query);
  QMap<QString, RefEntry> reference;
  for (const RefEntry& e : referenceHistory(seed_, std::nullopt)) reference.insert(e.key, e);
  bool sawExecution = false, sawFailedRow = false;
  for (const DownloadHistoryEntry& e : got.entries) {
    ASSERT_TRUE(reference.contains(e.entryKey)) << e.entryKey.toStdString();
    EXPECT_EQ(e.summary.outputCount, reference[e.entryKey].outputs) << e.entryKey.toStdString();
    EXPECT_EQ(e.summary.totalBytes, reference[e.entryKey].size) << e.entryKey.toStdString();
    if (e.kind == DownloadHistoryEntryKind::execution) {
      sawExecution = true;
      ASSERT_TRUE(e.session);
      // A run is never given a matched count, whereas without a filter a group or single download
      // matches with all its outputs, as the other branch expects.
      EXPECT_FALSE(e.summary.matchedCount);
      if (e.session->historyProjection == QLatin1String("item")) {
        // A failed item-projection run without outputs: one row, its lost item as the first item.
        sawFailedRow = true;
        EXPECT_FALSE(e.representative);
        ASSERT_TRUE(e.executionSummary);
        EXPECT_EQ(e.executionSummary->failedCount, 1);
        EXPECT_EQ(e.title, e.session->title);
      } else if (e.summary.outputCount > 0) {
        ASSERT_TRUE(e.representative);
        // A run is represented by its first output in playlist order. Its member count comes from
        // the run's items, which may be more than the downloads that can be seen.
        EXPECT_EQ(e.representative->playlistIndex, 0);
        EXPECT_EQ(e.summary.memberCount, e.executionSummary->itemCount);
      }
    } else {
      ASSERT_TRUE(e.representative) << e.entryKey.toStdString();
      EXPECT_EQ(e.summary.matchedCount, e.summary.outputCount);
    }
  }
  // The checks above sit in branches, so without these two flags a seed holding no such runs would
  // let the test pass without having run them.
  EXPECT_TRUE(sawExecution);
  EXPECT_TRUE(sawFailedRow);
}

TEST_F(DownloadHistoryRepositoryTest, ExtensionCountsIgnoreCaseAndKeepTheirOrder) {
  testing::DownloadHistorySeed plan;
  for (int i = 0; i < 3; ++i) {
    HistorySeedDownload d;
    d.id = i + 1;
    d.url = QStringLiteral("https://media.test/%1").arg(i);
    d.filename = i == 2 ? QStringLiteral("c.mp4") : QStringLiteral("p%1.JPEG").arg(i);
    d.status = QStringLiteral("completed");
    d.createdAt = 1700000000 + i;
    d.playlistId = QStringLiteral("batch_ext");
    plan.downloads << d;
  }
  ASSERT_TRUE(awaitTask(testing::writeDownloadHistorySeed(*db_, plan)).isSuccess());
  // This test writes its plan directly instead of calling seed, so the fixture's repository_ is
  // still null and a local one is used.
  DownloadHistoryRepository repository(*db_);
  auto page = awaitTask(repository.loadPage(DownloadHistoryQuery()));
  ASSERT_TRUE(page.isSuccess()) << page.toString().toStdString();
  ASSERT_EQ(page.dataOrThrow().entries.size(), 1);
  const auto& counts = page.dataOrThrow().entries.front().summary.extensionCounts;
  // "JPEG" is counted as "jpg", and both images fall under one extension. The expected order is
  // neither by count, which would put 2 before 1, nor alphabetical, which would put jpg before
  // mp4.
  EXPECT_EQ(counts, (std::vector<std::pair<QString, qint64>>{{QStringLiteral("mp4"), 1}, {QStringLiteral("jpg"), 2}}));
}

TEST_F(DownloadHistoryRepositoryTest, CursorsOfAnotherQueryOrAChangedHistoryAreStale) {
  testing::DownloadHistorySeedOptions options;
  options.downloads = 300;
  options.executions = 6;
  seed(options);
  DownloadHistoryQuery query;
  auto first = awaitTask(repository_->loadPage(query));
  ASSERT_TRUE(first.isSuccess());
  ASSERT_TRUE(first.dataOrThrow().nextCursor);
  const DownloadHistoryCursor cursor = *first.dataOrThrow().nextCursor;

  DownloadHistoryQuery other = query;
  other.searchText = QStringLiteral("clip");
  // The cursor was made for a query without a search. Its position means nothing in another list,
  // so the load must fail instead of giving a page from some arbitrary place.
  auto foreign = awaitTask(repository_->loadPage(other.withCursor(cursor)));
  ASSERT_TRUE(foreign.isFailure());
  EXPECT_TRUE(StaleDownloadHistoryCursorException::matches(foreign.exceptionOrNull()));

  // A new row between two pages: the default view's order depends on it.
  insertDownload(QString(), QStringLiteral("downloading"));
  auto next = awaitTask(repository_->loadPage(query.withCursor(cursor), false));
  ASSERT_TRUE(next.isFailure());
  EXPECT_TRUE(StaleDownloadHistoryCursorException::matches(next.exceptionOrNull()));

  // Without a revision in the cursor the check is skipped and the page loads.
  DownloadHistoryCursor bare = cursor;
  // Only the revision is removed. The cursor still belongs to this query, so the other check goes
  // on holding.
  bare.revision.reset();
  EXPECT_TRUE(awaitTask(repository_->loadPage(query.withCursor(bare), false)).isSuccess());
}

TEST_F(DownloadHistoryRepositoryTest, CountIsReusedUntilARevisionInvalidatesIt) {
  testing::DownloadHistorySeedOptions options;
  options.downloads = 300;
  options.executions = 6;
  seed(options);
  DownloadHistoryQuery query;
  // In this order a new finished download adds an entry. In the default view it could push out the
  // oldest of the 100 finished ones and leave the count as it was.
  query.sortOption = QStringLiteral("dateOldest");
  auto first = awaitTask(repository_->loadPage(query));
  ASSERT_TRUE(first.isSuccess());
  const qint64 count = *first.dataOrThrow().matchingCount;
  ASSERT_TRUE(repository_->cachedCount());
  EXPECT_EQ(repository_->cachedCount()->count, count);

  auto second = awaitTask(repository_->loadPage(query.withCursor(first.dataOrThrow().nextCursor)));
  ASSERT_TRUE(second.isSuccess());
  EXPECT_EQ(second.dataOrThrow().matchingCount, count);
  // The count asked for on its own reads the kept one while it holds, and a fresh one after.
  EXPECT_EQ(awaitTask(repository_->countMatching(query)).dataOrNull(), count);

  // The insert moves the revision on, so the kept count no longer applies. The next request must
  // count again, and the fresh value then replaces the old one in the cache.
  insertDownload(QString(), QStringLiteral("completed"));
  EXPECT_EQ(awaitTask(repository_->countMatching(query)).dataOrNull(), count + 1);
  EXPECT_EQ(repository_->cachedCount()->count, count + 1);
  auto again = awaitTask(repository_->loadPage(query));
  ASSERT_TRUE(again.isSuccess());
  EXPECT_EQ(again.dataOrThrow().matchingCount, count + 1);
}

TEST_F(DownloadHistoryRepositoryTest, SearchTextIsMatchedLiterallyWhateverItHolds) {
  testing::DownloadHistorySeedOptions options;
  options.downloads = 200;
  options.executions = 0;
  seed(options);
  // The wildcards, the backslash and the quotes would change the meaning of a pattern or a
  // statement if they were not escaped or bound. The last two are a very long text and half of a
  // surrogate pair, which is no character by itself.
  const QString texts[] = {QStringLiteral("%"), QStringLiteral("_"), QStringLiteral("\\"), QStringLiteral("'\""),
                           QString(10000, QLatin1Char('x')), QString(QChar(0xD800))};
  for (const QString& text : texts) {
    DownloadHistoryQuery query;
    query.searchText = text;
    const Walk got = walk(query);
    // The text is trimmed and lower-cased as the query is expected to do it. The last two texts
    // are not compared with the reference: they must load without error, which walk checks, and
    // find nothing.
    const QList<RefEntry> expected = referenceHistory(seed_, RefFilter{{}, text.trimmed().toLower()});
    if (text.size() < 100 && text.at(0).isHighSurrogate() == false) {
      EXPECT_EQ(got.keys, refOrder(expected, query.sortOption)) << text.toStdString();
    } else {
      EXPECT_TRUE(got.keys.isEmpty());
    }
  }
}

TEST_F(DownloadHistoryRepositoryTest, MemberPagesHoldTwoHundredVisibleMembers) {
  // Either side of the page limit: 200 members fill one page exactly and 201 need a second page
  // for a single row.
  for (int members : {200, 201}) {
    testing::DownloadHistorySeed plan;
    // Both rounds write to the same database, so their ids are kept apart: the first uses 200000
    // to 200202 and the second starts at 201000.
    const qint64 base = members * 1000;
    for (int i = 0; i < members + 3; ++i) {
      HistorySeedDownload d;
      d.id = base + i;
      d.url = QStringLiteral("https://media.test/%1").arg(d.id);
      d.filename = QStringLiteral("m%1.mp4").arg(i);
      d.status = QStringLiteral("completed");
      // Only seven different times for some 200 rows, so among rows with equal or missing indexes
      // the time often ties too and the id has to decide.
      d.createdAt = 1700000000 + i % 7;
      d.playlistId = QStringLiteral("batch_members%1").arg(members);
      // Every tenth without an index; three vaulted rows on top of the members.
      if (i % 10 != 3) d.playlistIndex = (members - i) / 2;
      // Most of the vaulted rows get an index of 0 or below, so if they were let in they would
      // land near the front of the first page and not go unnoticed at the end.
      d.vaulted = i >= members;
      plan.downloads << d;
    }
    ASSERT_TRUE(awaitTask(testing::writeDownloadHistorySeed(*db_, plan)).isSuccess());
    DownloadHistoryRepository repository(*db_);
    // Built by hand with the key, kind and group id alone, which is all a member page is given to
    // find its rows.
    DownloadHistoryEntry entry;
    entry.entryKey = QStringLiteral("source:batch_members%1").arg(members);
    entry.kind = DownloadHistoryEntryKind::sourceGroup;
    entry.groupId = QStringLiteral("batch_members%1").arg(members);
    QList<downloads::DownloadEntity> all;
    std::optional<DownloadHistoryMemberCursor> cursor;
    int pages = 0;
    do {
      auto page = awaitTask(repository.loadMemberPage(entry, cursor));
      ASSERT_TRUE(page.isSuccess()) << page.toString().toStdString();
      all << page.dataOrThrow().downloads;
      cursor = page.dataOrThrow().nextCursor;
      ++pages;
    } while (cursor);
    // With exactly 200 members the first page must not hand out a cursor, as it would lead to an
    // empty page.
    EXPECT_EQ(pages, members == 200 ? 1 : 2);
    ASSERT_EQ(all.size(), members);
    QSet<qint64> ids;
    for (int i = 0; i < all.size(); ++i) {
      ids.insert(all[i].id);
      EXPECT_LT(all[i].id, base + members);  // the vaulted rows come after the members
      if (i == 0) continue;
      const downloads::DownloadEntity& a = all[i - 1];
      const downloads::DownloadEntity& b = all[i];
      // False sorts before true, so rows with an index come before those without. Then index,
      // creation time and id follow. The id is unique, which allows the strict comparison below
      // and rules out repeats.
      const auto rank = [](const downloads::DownloadEntity& d) {
        return std::make_tuple(!d.playlistIndex.has_value(), d.playlistIndex.value_or(0), d.createdAt, d.id);
      };
      EXPECT_LT(rank(a), rank(b));
    }
    EXPECT_EQ(ids.size(), members);
  }
}

TEST_F(DownloadHistoryRepositoryTest, RefreshKeepsOrderDropsDeletedRunsAndRefusesTooMany) {
  testing::DownloadHistorySeedOptions options;
  options.downloads = 300;
  options.executions = 6;
  seed(options);
  DownloadHistoryQuery query;
  query.sortOption = QStringLiteral("nameAZ");
  auto page = awaitTask(repository_->loadPage(query));
  ASSERT_TRUE(page.isSuccess());
  // What a long scroll shows: 150 entries of several pages, an execution among them.
  QList<DownloadHistoryEntry> shown = walk(query).entries.mid(0, 150);
  // If the first 150 names hold no run, the last entry is swapped for one found further on. That
  // breaks the name order, which does no harm: a refresh has to keep the order it is given,
  // whatever it is.
  if (std::none_of(shown.begin(), shown.end(),
                   [](const DownloadHistoryEntry& e) { return e.kind == DownloadHistoryEntryKind::execution; })) {
    for (const DownloadHistoryEntry& e : walk(query).entries) {
      if (e.kind == DownloadHistoryEntryKind::execution) {
        shown.back() = e;
        break;
      }
    }
  }

  // Nothing to refresh is not an error: the answer has no entries but still carries the current
  // revision.
  auto empty = awaitTask(repository_->refreshVisibleEntries({}));
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_TRUE(empty.dataOrThrow().entries.isEmpty());
  EXPECT_EQ(empty.dataOrThrow().revision, page.dataOrThrow().revision);

  QList<DownloadHistoryEntry> tooMany;
  // One more than 200 entries is refused as a whole, not cut short, while the 150 of a long scroll
  // are accepted.
  for (int i = 0; i < 201; ++i) tooMany << shown.front();
  EXPECT_TRUE(awaitTask(repository_->refreshVisibleEntries(tooMany)).isFailure());

  // Find an execution and an ordinary download; change the download's status and drop the run.
  const auto execution = std::find_if(shown.begin(), shown.end(), [](const DownloadHistoryEntry& e) {
    return e.kind == DownloadHistoryEntryKind::execution;
  });
  const auto single = std::find_if(shown.begin(), shown.end(), [](const DownloadHistoryEntry& e) {
    return e.kind == DownloadHistoryEntryKind::download;
  });
  ASSERT_NE(execution, shown.end());
  ASSERT_NE(single, shown.end());
  ASSERT_TRUE(awaitTask(db_->customStatement(
                            QStringLiteral("UPDATE downloads SET status = 'failed' WHERE id = ?"),
                            {single->representative->id},
                            database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads")))))
                  .isSuccess());
  // Only the session row is deleted. Its entry can then no longer be loaded and must vanish from
  // the answer, without the refresh failing for the others.
  ASSERT_TRUE(awaitTask(db_->customStatement(
                            QStringLiteral("DELETE FROM playlist_execution_sessions WHERE id = ?"),
                            {execution->session->id},
                            database::tableUpdates(
                                database::TableUpdate::deleted(QStringLiteral("playlist_execution_sessions")))))
                  .isSuccess());
  auto patch = awaitTask(repository_->refreshVisibleEntries(shown));
  ASSERT_TRUE(patch.isSuccess()) << patch.toString().toStdString();
  const auto& refreshed = patch.dataOrThrow().entries;
  EXPECT_EQ(refreshed.size(), shown.size() - 1);
  QStringList expectedKeys;
  // The expected list is the shown one minus the deleted run, in the same order. The failed
  // download keeps its place as well, with only its counts changed.
  for (const DownloadHistoryEntry& e : shown) {
    if (e.entryKey != execution->entryKey) expectedKeys << e.entryKey;
  }
  QStringList keys;
  for (const DownloadHistoryEntry& e : refreshed) {
    keys << e.entryKey;
    if (e.entryKey == single->entryKey) EXPECT_EQ(e.summary.failedCount, 1);
  }
  EXPECT_EQ(keys, expectedKeys);
  EXPECT_NE(patch.dataOrThrow().revision, page.dataOrThrow().revision);
}

TEST_F(DownloadHistoryRepositoryTest, GroupWhoseMembersWereAllVaultedRefreshesToZeroCounts) {
  testing::DownloadHistorySeedOptions options;
  options.downloads = 120;
  options.executions = 0;
  seed(options);
  auto page = awaitTask(repository_->loadPage(DownloadHistoryQuery()));
  ASSERT_TRUE(page.isSuccess());
  const auto group = std::find_if(page.dataOrThrow().entries.begin(), page.dataOrThrow().entries.end(),
                                  [](const DownloadHistoryEntry& e) { return e.kind == DownloadHistoryEntryKind::sourceGroup; });
  ASSERT_NE(group, page.dataOrThrow().entries.end());
  ASSERT_TRUE(awaitTask(db_->customStatement(
                            QStringLiteral("UPDATE downloads SET is_vaulted = 1 WHERE playlist_id = ?"), {*group->groupId},
                            database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads")))))
                  .isSuccess());
  // An emptied group differs from a deleted run: its entry stays in the answer with zero counts
  // and without representative or title, so the caller can see that nothing is left in it.
  auto patch = awaitTask(repository_->refreshVisibleEntries({*group}));
  ASSERT_TRUE(patch.isSuccess());
  ASSERT_EQ(patch.dataOrThrow().entries.size(), 1);
  const DownloadHistoryEntry& e = patch.dataOrThrow().entries.front();
  EXPECT_EQ(e.summary.outputCount, 0);
  EXPECT_FALSE(e.representative);
  EXPECT_FALSE(e.title);
}

TEST_F(DownloadHistoryRepositoryTest, FailedLoadKeepsTheCachedCount) {
  testing::DownloadHistorySeedOptions options;
  options.downloads = 100;
  options.executions = 3;
  seed(options);
  DownloadHistoryQuery query;
  query.sortOption = QStringLiteral("dateOldest");
  ASSERT_TRUE(awaitTask(repository_->loadPage(query)).isSuccess());
  // A copy taken before the failure, to be compared with what the repository holds afterwards.
  const auto before = repository_->cachedCount();
  // The revision row gone: the page's transaction fails after its candidates were read.
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("DELETE FROM download_history_revisions"))).isSuccess());
  auto failed = awaitTask(repository_->loadPage(query.withCursor(std::nullopt)));
  EXPECT_TRUE(failed.isFailure());
  ASSERT_TRUE(repository_->cachedCount());
  EXPECT_EQ(repository_->cachedCount()->count, before->count);
  // A missing revision row is reported as an error and not taken for a first or empty revision.
  EXPECT_TRUE(awaitTask(repository_->readRevision()).isFailure());
}

// ---- revision stream ----

bool historyTestPump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, [&loop] { loop.quit(); });
  loop.exec();
  return true;
}

TEST_F(DownloadHistoryRepositoryTest, RevisionStreamCoalescesBurstsAndSkipsUnchangedCounters) {
  testing::DownloadHistorySeedOptions options;
  options.downloads = 50;
  options.executions = 0;
  seed(options);
  // The listener is connected before the loop runs, so the first revision, which arrives from the
  // loop, is not missed.
  auto watch = repository_->watchRevision();
  QList<DownloadHistoryRevision> seen;
  QObject::connect(watch.get(), &DownloadHistoryRevisionWatch::revisionChanged,
                   [&seen](const DownloadHistoryRevision& r) { seen << r; });
  historyTestPump(600);
  ASSERT_EQ(seen.size(), 1);  // the current revision, once
  EXPECT_EQ(watch->probeCount(), 1);

  // A hundred change notices in one turn of the loop: one probe.
  for (int i = 0; i < 100; ++i) Q_EMIT db_->tablesChanged({QStringLiteral("downloads")});
  historyTestPump(600);
  EXPECT_EQ(watch->probeCount(), 2);
  EXPECT_EQ(seen.size(), 1);  // nothing changed

  // Progress alone raises no counter: probed, not emitted.
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("UPDATE downloads SET downloaded_bytes = downloaded_bytes + 1"),
                                             {}, database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads")))))
                  .isSuccess());
  historyTestPump(600);
  EXPECT_EQ(watch->probeCount(), 3);
  EXPECT_EQ(seen.size(), 1);

  // A hundred real writes in one transaction: one probe, one new revision.
  auto body = [this](database::QueryScope tx) -> QCoro::Task<core::Result<void>> {
    // The ids run through 1 to 50 twice: i = 1 writes id 2, i = 50 writes id 1 and i = 51 writes
    // id 2 again. The title holds i, so the second round also changes every row.
    for (int i = 1; i <= 100; ++i) {
      auto done = co_await db_->customStatement(
          QStringLiteral("UPDATE downloads SET title = ? WHERE id = ?"), {QStringLiteral("renamed %1").arg(i), qint64{i % 50 + 1}},
          database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads"))), tx);
      // The failure is handed on to the transaction, so the assertion on its result reports it.
      if (done.isFailure()) co_return done;
    }
    co_return core::Result<void>::success();
  };
  ASSERT_TRUE(awaitTask(db_->transaction(body)).isSuccess());
  historyTestPump(600);
  EXPECT_EQ(watch->probeCount(), 4);
  ASSERT_EQ(seen.size(), 2);
  // Renaming raises the metadata counter only. Membership stays the same because no row entered or
  // left the history.
  EXPECT_GT(seen.back().metadata, seen.front().metadata);
  EXPECT_EQ(seen.back().membership, seen.front().membership);
}

}  // namespace
}  // namespace app::download_views::history
