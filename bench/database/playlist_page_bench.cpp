// The playlist workspace's pages over 10,000 playlist entries on a real database file with the
// application's schema and indexes: the overview (first page of 50 + 1, a keyset continuation, the
// refresh of one playlist) with entries spread over 200 playlists, and the same over a single
// playlist of 10,000 entries, plus a page of entries deep inside it. Target: under 20 ms a page.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/queries/user_playlist_queries.h"
#include "core/database/query_executor.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

using app::core::Result;
using namespace app::database;

// Times single page queries on files that are filled once per playlist count and then shared, so
// filling stays out of the measurements. Setup opens the matching file into the global `current`,
// the benchmark body borrows its queries, and Teardown closes and clears it. A body therefore
// works only when its registration names both hooks and passes the playlist count as argument. The
// bodies only read, which is what lets several benchmarks use the same file.
constexpr int kEntries = 10'000;
constexpr int kOverviewPage = 51;
constexpr int kEntryPage = 101;

// Blocks synchronous code on a coroutine: a local event loop keeps delivering events until the
// runner has stored the value and called quit(), in that order, so the value is there when exec()
// returns.
template <typename T>
T awaitBenchResult(QCoro::Task<T> task) {
  std::optional<T> value;
  QEventLoop loop;
  auto runner = [&value, &loop](QCoro::Task<T> inner) -> QCoro::Task<> {
    value.emplace(co_await std::move(inner));
    loop.quit();
  };
  auto running = runner(std::move(task));
  // Skipped when the task finished without suspending, because the quit() meant to end the loop
  // has already been spent.
  if (!value) loop.exec();
  return std::move(*value);
}

template <typename T>
void requirePage(const Result<T>& result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
}

// Fills a new file: 10,000 completed downloads with their media items and assets (every tenth
// missing, every fourth without thumbnail), entries spread round-robin over `playlists` playlists
// whose change times repeat every 37 playlists, so that the keyset order meets ties.
void fillFile(const QString& path, int playlists) {
  // Nothing here creates tables or calls ensureOpen: the first statement run below relies on the
  // database object to open the file and set up the schema.
  AppDatabase db(LazyExecutor::forFile(path, holdWalIndexInProcess));
  auto run = [&db](const QString& sql) { requirePage(awaitBenchResult(db.customStatement(sql)), "fill"); };
  const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ");
  // The media items come first because the downloads, assets and playlist items inserted below all
  // name their ids.
  run(numbers.arg(kEntries) +
      QStringLiteral("INSERT INTO media_items (id, created_at, updated_at) "
                     "SELECT 'media_download_' || i, 1600000000, 1600000000 FROM n"));
  // The ids are given explicitly, so download i belongs to media item 'media_download_i' and the
  // playlist items can name both from the same number.
  run(numbers.arg(kEntries) +
      QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, total_bytes, created_at, "
                     "updated_at, title, thumbnail, duration, platform, media_item_id) "
                     "SELECT i, 'https://example.test/v/' || i, 'video ' || i || '.mp4', '/home/u/Videos', "
                     "'completed', 1000, 1600000000 + i, 1600000000 + i, 'Video ' || i, "
                     "CASE WHEN i % 4 = 0 THEN NULL ELSE 'https://example.test/t/' || i || '.jpg' END, i % 600, "
                     "'web', 'media_download_' || i FROM n"));
  run(numbers.arg(kEntries) +
      QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, size_bytes, availability) "
                     "SELECT 'asset_download_' || i, 'media_download_' || i, '/home/u/Videos', "
                     "'video ' || i || '.mp4', 1000, CASE WHEN i % 10 = 0 THEN 'missing' ELSE 'available' END "
                     "FROM n"));
  // With 200 playlists, numbers 1, 38, 75, 112, 149 and 186 share the change time 1700000001. The
  // zero padding makes the ids sort as text in number order.
  run(numbers.arg(playlists) +
      QStringLiteral("INSERT INTO user_playlists (id, title, revision, created_at, updated_at) "
                     "SELECT printf('user_%05d', i), 'Playlist ' || i, i, 1700000000, 1700000000 + i % 37 FROM n"));
  // With 200 playlists, i = 1 goes to user_00001 at position 0 and i = 201 to the same playlist at
  // position 1, giving 50 entries each. With one playlist the positions run from 0 to 9,999. The
  // final arg() applies to this second literal only and replaces the lowest-numbered marker, %1,
  // in both places, so printf's %05d is left as it is.
  run(numbers.arg(kEntries) +
      QStringLiteral("INSERT INTO user_playlist_items (playlist_id, media_item_id, download_id, position, added_at) "
                     "SELECT printf('user_%05d', (i - 1) % %1 + 1), 'media_download_' || i, i, (i - 1) / %1, "
                     "1700000000 FROM n")
          .arg(playlists));
  requirePage(awaitBenchResult(db.close()), "close");
}

// The filled file of a layout, made on first use; the folder goes when the process ends.
QString layoutFile(int playlists) {
  static QTemporaryDir dir;
  static std::map<int, QString> files;
  // Setup can run several times for one benchmark while the library settles its iteration count,
  // so without this lookup the 10,000 entries would be inserted again each time.
  auto found = files.find(playlists);
  if (found != files.end()) return found->second;
  const QString path = dir.filePath(QStringLiteral("playlists_%1.db").arg(playlists));
  fillFile(path, playlists);
  // The path is recorded only after fillFile has returned, so a file found in the map is complete
  // and closed.
  return files.emplace(playlists, path).first->second;
}

// The database open for the benchmark that runs now (its argument is the number of playlists).
struct OpenLayout {
  explicit OpenLayout(const QString& path) : db(LazyExecutor::forFile(path, holdWalIndexInProcess)), queries(db) {}
  // Must stay declared before queries, which is built from it: members are constructed in
  // declaration order and destroyed in reverse.
  AppDatabase db;
  UserPlaylistQueries queries;
};
// Null between benchmarks. References taken from it in a body are valid only until closeLayout
// resets it.
std::unique_ptr<OpenLayout> current;

void openLayout(const benchmark::State& state) {
  current = std::make_unique<OpenLayout>(layoutFile(static_cast<int>(state.range(0))));
  // Opening here keeps its cost out of the first timed query.
  requirePage(awaitBenchResult(current->db.ensureOpen()), "open");
}

void closeLayout(const benchmark::State&) {
  // The close is awaited while the object still exists; only then is it destroyed.
  requirePage(awaitBenchResult(current->db.close()), "close");
  current.reset();
}

// Leaving both `after` values empty asks for the first page; a continuation passes the time and id
// of the last row seen. The two belong together, because several playlists share a change time and
// the time alone would not mark one row.
std::vector<UserPlaylistSummaryRow> overview(UserPlaylistQueries& queries, std::optional<QString> playlistId,
                                             std::optional<QDateTime> afterUpdatedAt,
                                             std::optional<QString> afterPlaylistId, int limit = kOverviewPage) {
  auto page = awaitBenchResult(queries.getUserPlaylistSummaryPage(limit, std::move(playlistId), std::nullopt,
                                                             std::move(afterUpdatedAt), std::move(afterPlaylistId)));
  requirePage(page, "overview page");
  return std::move(page).dataOrThrow();
}

void BM_PlaylistOverviewFirstPage(benchmark::State& state) {
  UserPlaylistQueries& queries = current->queries;
  for (auto _ : state) {
    auto rows = overview(queries, std::nullopt, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PlaylistOverviewFirstPage)
    ->ArgName("playlists")->Arg(200)->Arg(1)->Setup(openLayout)->Teardown(closeLayout)->Unit(benchmark::kMillisecond);

void BM_PlaylistOverviewContinuationPage(benchmark::State& state) {
  UserPlaylistQueries& queries = current->queries;
  // Two untimed pages of 51 lead up to the timed one, which starts after row 102 of 200 and still
  // has 98 rows left, enough to be full. Only the 200-playlist layout is registered: with a single
  // playlist the second page would be empty, and back() needs a row.
  const auto first = overview(queries, std::nullopt, std::nullopt, std::nullopt);
  const auto second = overview(queries, std::nullopt, first.back().updatedAt, first.back().playlistId);
  for (auto _ : state) {
    auto rows = overview(queries, std::nullopt, second.back().updatedAt, second.back().playlistId);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PlaylistOverviewContinuationPage)
    ->ArgName("playlists")->Arg(200)->Setup(openLayout)->Teardown(closeLayout)->Unit(benchmark::kMillisecond);

void BM_PlaylistOverviewRefreshOnePlaylist(benchmark::State& state) {
  UserPlaylistQueries& queries = current->queries;
  for (auto _ : state) {
    // user_00001 exists in both layouts, with 50 entries in one and all 10,000 in the other, so
    // the two arguments show how the cost of a single summary grows with its entries.
    auto rows = overview(queries, QStringLiteral("user_00001"), std::nullopt, std::nullopt, 1);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PlaylistOverviewRefreshOnePlaylist)
    ->ArgName("playlists")->Arg(200)->Arg(1)->Setup(openLayout)->Teardown(closeLayout)->Unit(benchmark::kMillisecond);

void BM_PlaylistEntryPageDeepInTenThousand(benchmark::State& state) {
  UserPlaylistQueries& queries = current->queries;
  for (auto _ : state) {
    // Both cursor values name the same row: in the single-playlist layout entry i sits at position
    // i - 1, so position 9,000 holds media_download_9001. Another 999 entries follow it, enough
    // for a full page of 101. With 200 playlists this position would not exist.
    auto page = awaitBenchResult(queries.getUserPlaylistDetailPage(QStringLiteral("user_00001"), kEntryPage, qint64{9'000},
                                                              QStringLiteral("media_download_9001")));
    requirePage(page, "entry page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PlaylistEntryPageDeepInTenThousand)
    ->ArgName("playlists")->Arg(1)->Setup(openLayout)->Teardown(closeLayout)->Unit(benchmark::kMillisecond);

}  // namespace
