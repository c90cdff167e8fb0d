// Organising the library: 200 selected files moved by a drop into a folder on the same volume,
// beside a bare `mv` of the same files in the same run (counter "mv_ms", "budget_ms" = 1.2 x mv +
// 2 ms per file, and "stretch_ms", the longest the UI thread went without turning while the move
// ran); and one drag feedback frame over the library screen: the chip under the pointer, the
// dragged rows faded and the hovered folder of the tree, painted at once.
// The playlist workspace over 5,000 playlists and one of 10,000 items: the overview's first page,
// the detail's first page and one load more through their controllers, each beside the same
// statement in the sqlite3 shell (counter "cli_ms", "ratio" of ours to it); and a reorder of a
// 100-item playlist until its list is read back.
// Targets: the move <= 1.2x mv + 2 ms per file with no UI-thread stretch over 16 ms; a drag frame
// <= 16 ms; each first page <= 50 ms and load more <= 30 ms, each <= 1.2x the shell; the reorder
// <= 30 ms.

#include "downloads/bench_await.h"

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/database/queries/user_playlist_queries.h"
#include "core/preferences/preference_store.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_media_move_service.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/data/library_root_service.h"
#include "features/library/ui/collections_pane.h"
#include "features/library/ui/library_content.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_screen.h"
#include "features/library/ui/playlist_controllers.h"
#include "support/library_seed.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeView>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace app;
using OrganiseClock = std::chrono::steady_clock;

double organiseMsSince(OrganiseClock::time_point start) {
  return std::chrono::duration<double, std::milli>(OrganiseClock::now() - start).count();
}

// The longest gap between turns of the UI thread's loop while it lives, from a timer that asks for
// a turn every millisecond.
class LoopStretch final {
 public:
  // Needs a running event loop on the thread that creates it. `last_` is set just before the timer
  // starts, so the first gap counts from construction.
  LoopStretch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    // While the loop is blocked no timeout is delivered, and the one that follows closes the gap:
    // a block of 20 ms shows as a gap of about 20 ms, where an idle loop gives about 1 ms.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = OrganiseClock::now();
      longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
      last_ = now;
    });
    last_ = OrganiseClock::now();
    timer_.start();
  }
  double longest() const { return longest_; }

 private:
  // The connected lambda holds `this`, so the object must not move; a QTimer member already rules
  // out copying. Its destruction ends the connection.
  QTimer timer_;
  OrganiseClock::time_point last_;
  double longest_ = 0;
};

// The files in `folder`, or with `outside`, every file elsewhere.
QList<library::LibraryMediaItem> itemsBelow(database::AppDatabase& db, const QString& folder, bool outside = false) {
  // Only the operator goes into the text, from two fixed literals; the folder is bound as a value.
  // `path` holds an asset's folder and is compared whole, so files in a subfolder don't match "="
  // and do match "!=".
  auto rows = bench::awaitInLoop(db.customSelect(
      QStringLiteral("SELECT media_item_id, path, filename FROM physical_assets WHERE path %1 ? ORDER BY filename")
          .arg(outside ? QStringLiteral("!=") : QStringLiteral("=")),
      database::sqlArgs(folder)));
  QList<library::LibraryMediaItem> items;
  if (rows.isFailure()) qFatal("cannot read the moved files");
  for (const auto& row : rows.dataOrThrow().rows) {
    library::LibraryMediaItem item;
    // A column without text becomes an empty string instead of failing the row.
    item.id = row.at(0).toText().value_or(QString());
    item.path = row.at(1).toText().value_or(QString());
    item.fileName = row.at(2).toText().value_or(QString());
    // Set here and not read from the row, since the fixture marks all its assets available.
    item.availability = QString::fromLatin1(library::asset_availability::available);
    items.append(item);
  }
  return items;
}

// Each iteration moves the files into Target through the service, times mv on a separate set of
// equal files, and then moves both sets back, so that the next one starts with the same work. Only
// the service's move runs with the benchmark's timer on; mv is timed by hand.
void BM_LibraryMoveByDrop(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  QTemporaryDir dir;
  const QString root = QFileInfo(dir.filePath(QStringLiteral("Library"))).absoluteFilePath();
  const QString bare = dir.filePath(QStringLiteral("bare"));
  for (const QString& folder : {root, bare, bare + QStringLiteral("/into")}) QDir().mkpath(folder);
  // 256 KiB for each file, 50 MiB for 200 of them; the same body is used for mv's files.
  const QByteArray body(256 * 1024, 'x');
  database::AppDatabase db(database::LazyExecutor::forFile(dir.filePath(QStringLiteral("organise.db"))));
  {
    // The files in the root, recorded as a pass would have found them.
    testing::LibrarySeedOptions options;
    options.items = count;
    options.topCollections = 1;
    options.childrenPerCollection = 1;
    options.root = root;
    const testing::LibrarySeed seed = testing::planLibrarySeed(options);
    auto written = bench::awaitInLoop(testing::writeLibrarySeed(db, seed));
    if (written.isFailure()) qFatal("the seed failed: %s", qPrintable(written.exceptionOrNull()->toString()));
    // The seed wrote rows only to the database; this puts a real file where each row says one is,
    // for the service to move.
    for (const testing::LibrarySeedItem& item : seed.items) {
      QDir().mkpath(item.folder);
      QFile file(item.folder + QLatin1Char('/') + item.fileName);
      if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(file.fileName()));
      file.write(body);
    }
    (void)bench::awaitInLoop(db.customStatement(QStringLiteral("UPDATE physical_assets SET availability = 'available'")));
  }
  library::LibraryLocalDatasource datasource(db);
  library::LibraryRepositoryImpl repository(datasource);
  library::LibraryMediaMoveService moves(db, repository);
  // Creates the destination once, before the loop. Its id is what the move takes, while
  // `targetFolder` is the path used to look the files up.
  auto target = bench::awaitInLoop(repository.createCollection(root, QStringLiteral("Target"), std::nullopt));
  if (target.isFailure()) qFatal("no folder to move into: %s", qPrintable(target.exceptionOrNull()->toString()));
  const QString targetFolder = root + QStringLiteral("/Target");
  // The same files for mv, on the same volume.
  QStringList bareFiles;
  for (int i = 0; i < count; ++i) {
    // Pads the number to three digits, so 7 gives "clip 007.mp4".
    const QString path = bare + QStringLiteral("/clip %1.mp4").arg(i, 3, 10, QLatin1Char('0'));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(body);
    bareFiles.append(path);
  }
  double ours = 0;
  double reference = 0;
  double stretch = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Paths are compared as text, so the folder is resolved to its canonical form first.
    // canonicalFilePath returns an empty string for a folder that doesn't exist, so this must come
    // after createCollection. Asking for everything outside Target finds the files wherever the
    // seed put them in the first round, and in the root afterwards.
    QList<library::LibraryMediaItem> items = itemsBelow(db, QFileInfo(targetFolder).canonicalFilePath(), true);
    // Each round must start with all files outside Target, or the service and mv would be timed on
    // different numbers of files. On a mismatch up to three stored paths go into the message to
    // show where the rows point.
    if (items.size() != count) {
      auto all = bench::awaitInLoop(db.customSelect(QStringLiteral("SELECT path, filename FROM physical_assets LIMIT 3")));
      QString seen;
      if (all.isSuccess())
        for (const auto& row : all.dataOrThrow().rows) seen += row.at(0).toText().value_or(QString()) + QLatin1Char(' ');
      qFatal("expected %d files in %s, found %lld (%s)", count, qPrintable(root), static_cast<long long>(items.size()),
             qPrintable(seen));
    }
    state.ResumeTiming();
    {
      // Lives for the service's move alone. The waits for mv below block this thread without
      // turning the loop, and a watch still alive then would record them as stretches.
      LoopStretch watch;
      const auto start = OrganiseClock::now();
      auto moved = bench::awaitInLoop(moves.move(target.dataOrThrow().id, items, root));
      ours += organiseMsSince(start);
      // Read before anything else runs on the thread, and kept as the largest over all iterations.
      stretch = std::max(stretch, watch.longest());
      if (moved.isFailure()) qFatal("the move failed: %s", qPrintable(moved.exceptionOrNull()->toString()));
    }
    state.PauseTiming();
    {
      QProcess mv;
      const auto start = OrganiseClock::now();
      // One process moves the whole list, with the destination folder as its last argument, so the
      // reference includes a single process start and not one for each file.
      mv.start(QStringLiteral("mv"), QStringList(bareFiles) << bare + QStringLiteral("/into"));
      if (!mv.waitForFinished(120'000) || mv.exitCode() != 0) qFatal("mv failed");
      reference += organiseMsSince(start);
      QProcess back;
      QStringList moved;
      // After the first mv the files are under "into", so their paths are built again from the
      // names: bare/clip 007.mp4 is now bare/into/clip 007.mp4. Moving them back isn't part of the
      // reference.
      for (const QString& file : bareFiles) moved << bare + QStringLiteral("/into/") + QFileInfo(file).fileName();
      back.start(QStringLiteral("mv"), moved << bare);
      if (!back.waitForFinished(120'000) || back.exitCode() != 0) qFatal("mv back failed");
    }
    // Back to the root for the next round.
    const QList<library::LibraryMediaItem> placed = itemsBelow(db, QFileInfo(targetFolder).canonicalFilePath());
    auto returned = bench::awaitInLoop(moves.move(std::nullopt, placed, root));
    if (returned.isFailure()) qFatal("the move back failed");
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n;
  state.counters["mv_ms"] = reference / n;
  // The budget follows the mean mv time of this run: with 200 files and an mv of 50 ms it is 1.2 x
  // 50 + 2 x 200 = 460 ms.
  state.counters["budget_ms"] = 1.2 * reference / n + 2.0 * count;
  // The worst of all iterations and not a mean, since one long stall is what the limit on
  // stretches is about.
  state.counters["stretch_ms"] = stretch;
  (void)bench::awaitInLoop(db.close());
}
// Wall time is used because CPU time would leave out the waiting for the disk. Every iteration
// prepares and undoes its move untimed, so the fixed count also bounds the total run.
BENCHMARK(BM_LibraryMoveByDrop)->ArgName("files")->Arg(200)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A drag frame: the chip for 3 files, the three rows faded, the tree's hovered folder, all painted.
void BM_LibraryDragFrame(benchmark::State& state) {
  QTemporaryDir dir;
  const QString root = dir.filePath(QStringLiteral("Library"));
  QDir().mkpath(root + QStringLiteral("/Films"));
  // The files need only exist to become rows, so a single byte each is enough.
  for (int i = 0; i < 200; ++i) {
    QFile file(root + QStringLiteral("/clip %1.mp4").arg(i, 3, 10, QLatin1Char('0')));
    if (file.open(QIODevice::WriteOnly)) file.write("x");
  }
  database::AppDatabase db(database::LazyExecutor::forFile(dir.filePath(QStringLiteral("frames.db")), database::holdWalIndexInProcess));
  preferences::PreferenceStore::Options store;
  store.filePath = dir.filePath(QStringLiteral("preferences.json"));
  auto preferences = bench::awaitInLoop(preferences::PreferenceStore::open(store)).dataOrThrow();
  library::LibraryProviders::Dependencies deps;
  // The providers get a bare pointer to the database, and the screen one to the providers. Each
  // must outlive what points to it, which sets the order of the teardown at the end.
  deps.database = &db;
  deps.preferences = preferences;
  deps.downloadPath = [root] { return root; };
  deps.homeDirectory = dir.filePath(QStringLiteral("home"));
  auto providers = std::make_unique<library::LibraryProviders>(std::move(deps));
  (void)bench::awaitInLoop(providers->rootService().confirm(root));
  library::LibraryScreenState::Dependencies screenDeps;
  screenDeps.providers = providers.get();
  screenDeps.preferences = preferences;
  auto screen = std::make_unique<library::LibraryScreen>(library::LibraryScreenMode::folders, std::move(screenDeps));
  screen->resize(1600, 900);
  screen->show();
  library::LibraryContentModel* model = screen->content()->model();
  // The frames must not compete with a scan of the folder. A count of passes above zero tells a
  // finished pass from one that hasn't begun, and the row count makes sure that the model has
  // received the files. The test is "at least 200" because the Films folder may take a row as
  // well.
  bench::waitInLoopUntil(
      [&] {
        return screen->state().rootSync().passesRun() > 0 && !screen->state().rootSync().passRunning() &&
               model->rowCount() >= 200;
      },
      OrganiseClock::now() + std::chrono::seconds(120));
  QSet<QString> dragged;
  // Takes the ids of the first three rows that aren't folders, to match the chip's count of 3.
  for (int row = 0; row < model->rowCount() && dragged.size() < 3; ++row)
    if (!model->index(row, 0).data(library::LibraryContentModel::isFolderRole).toBool())
      dragged.insert(model->index(row, 0).data(library::LibraryContentModel::idRole).toString());
  QTableView* table = screen->content()->table();
  QTreeView* tree = screen->pane()->tree();
  double worst = 0;
  bool on = false;
  for (auto _ : state) {
    const auto start = OrganiseClock::now();
    const QPixmap chip = library::libraryDragFeedback(3, screen->font(), 2.0);
    // Nothing else uses the chip, so this keeps the compiler from dropping the work of painting
    // it.
    benchmark::DoNotOptimize(chip);
    // Alternates between the three ids and an empty set, so each frame brings the model a real
    // change. Passing the same set every time would leave nothing new to fade or restore after the
    // first frame.
    on = !on;
    model->setDraggingIds(on ? dragged : QSet<QString>());
    // repaint() paints before it returns. update() would only queue the painting, which would then
    // fall outside the measured time.
    table->viewport()->repaint();
    tree->viewport()->repaint();
    worst = std::max(worst, organiseMsSince(start));
  }
  state.counters["worst_ms"] = worst;
  // The order matters: dispose of the state, let a pass that is still running finish while the
  // loop turns, then drop the screen, then the providers it points to, and close the database
  // last.
  screen->state().dispose();
  bench::waitInLoopUntil([&] { return !screen->state().rootSync().passRunning(); },
                         OrganiseClock::now() + std::chrono::seconds(20));
  screen.reset();
  providers.reset();
  (void)bench::awaitInLoop(db.close());
}
// 200 frames give 100 with the rows faded and 100 with them restored.
BENCHMARK(BM_LibraryDragFrame)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statements the controllers run, with their values written in, for the shell.
const char kShellSummaryPage[] =
    "SELECT pg.id AS pid, pg.title AS ptitle, pg.revision AS prev, pg.updated_at AS pupdated, (SELECT COUNT(*) FROM "
    "user_playlist_items c WHERE c.playlist_id = pg.id) AS item_count, (SELECT COALESCE(SUM(COALESCE(d.duration, 0)), "
    "0) FROM user_playlist_items s JOIN downloads d ON d.media_item_id = s.media_item_id WHERE s.playlist_id = pg.id) "
    "AS total_duration, (SELECT d1.thumbnail FROM user_playlist_items i1 JOIN downloads d1 ON d1.media_item_id = "
    "i1.media_item_id WHERE i1.playlist_id = pg.id AND d1.thumbnail IS NOT NULL ORDER BY i1.position, "
    "i1.media_item_id LIMIT 1) AS thumb_primary, (SELECT d2.thumbnail FROM user_playlist_items i2 JOIN downloads d2 "
    "ON d2.media_item_id = i2.media_item_id WHERE i2.playlist_id = pg.id AND d2.thumbnail IS NOT NULL ORDER BY "
    "i2.position, i2.media_item_id LIMIT 1 OFFSET 1) AS thumb_secondary, (SELECT COUNT(*) FROM user_playlist_items u "
    "LEFT JOIN physical_assets a ON a.media_item_id = u.media_item_id WHERE u.playlist_id = pg.id AND a.availability "
    "IS NOT 'available') AS unavailable_count FROM (SELECT p.id, p.title, p.revision, p.updated_at FROM "
    "user_playlists p ORDER BY p.updated_at DESC, p.id ASC LIMIT 51) pg ORDER BY pg.updated_at DESC, pg.id ASC;";
// Stops after the WHERE clause so that the condition for a further page can be added before the
// tail. The subselect picks one asset for each item, an available one first and then the lowest
// id, so an item with several assets still gives one row.
const char kShellDetailHead[] =
    "SELECT i.media_item_id AS mid, i.download_id AS did, i.position AS pos, COALESCE(d.filename, a.filename, '') AS "
    "fname, d.title AS dtitle, d.thumbnail AS thumb, d.platform AS platform, d.duration AS duration, "
    "COALESCE(a.availability, 'missing') AS availability FROM user_playlist_items i LEFT JOIN downloads d ON "
    "d.media_item_id = i.media_item_id LEFT JOIN physical_assets a ON a.id = (SELECT pa.id FROM physical_assets pa "
    "WHERE pa.media_item_id = i.media_item_id ORDER BY CASE WHEN pa.availability = 'available' THEN 0 ELSE 1 END, "
    "pa.id LIMIT 1) WHERE i.playlist_id = 'user_big'";
// One row more than the page of 100 checked below, as the overview's LIMIT 51 is one more than 50;
// the extra row can tell whether anything follows.
const char kShellDetailTail[] = " ORDER BY i.position ASC, i.media_item_id ASC LIMIT 101;";

// One run of `sql` in the shell, in milliseconds: a session of 50 runs less an empty session (its
// start and the file's opening), over 50; the best of three.
double shellMs(const QString& file, const QString& sql) {
  // With `runs` at 0 the session only starts the shell and opens the file, which gives the fixed
  // cost to subtract.
  const auto session = [&](int runs) {
    // The shell still produces and formats each row, but nothing comes back through the pipe to be
    // buffered here.
    QString script = QStringLiteral(".output /dev/null\n");
    for (int i = 0; i < runs; ++i) script += sql + QLatin1Char('\n');
    QProcess shell;
    const auto start = OrganiseClock::now();
    shell.start(QStringLiteral("sqlite3"), {file});
    shell.write(script.toUtf8());
    // Ends the shell's input. Without it sqlite3 would go on waiting for more statements, and the
    // wait below would run into its limit of 120 seconds.
    shell.closeWriteChannel();
    if (!shell.waitForFinished(120'000) || shell.exitCode() != 0) qFatal("sqlite3 failed: %s", shell.readAllStandardError().constData());
    return organiseMsSince(start);
  };
  double best = 1e9;
  // If 50 runs take 520 ms and the empty session 20 ms, one run costs (520 - 20) / 50 = 10 ms. The
  // start value of 1e9 is only there for the first round to replace.
  for (int round = 0; round < 3; ++round) best = std::min(best, (session(50) - session(0)) / 50.0);
  return best;
}

// Fills an empty database with 5,000 playlists without items, and the two playlists "user_big" and
// "user_hundred" with 10,000 and 100 items. A media item's id ends in its five-digit number, from
// which the file name and the position are derived: media_user_big_00042 gets 00042.mp4 and
// position 42.
void seedPlaylists(database::AppDatabase& db) {
  const auto exec = [&](const QString& sql, database::SqlValues args = {}) {
    auto done = bench::awaitInLoop(db.customStatement(sql, std::move(args)));
    if (done.isFailure()) qFatal("seed failed: %s", qPrintable(done.exceptionOrNull()->toString()));
  };
  // The recursion yields 0 to 4999. Adding i to updated_at gives every playlist its own time, so
  // the overview, newest first, starts at "Mix 4999" and has no ties.
  exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 5000) "
                      "INSERT INTO user_playlists (id, title, revision, created_at, updated_at) "
                      "SELECT printf('user_mix_%04d', i), printf('Mix %04d', i), 0, 1700000000, 1700000000 + i FROM n"));
  // Their updated_at is older than that of all the mixes, so both come at the end of the overview.
  for (const auto& [id, count] : {std::pair<QString, int>{QStringLiteral("user_big"), 10000}, {QStringLiteral("user_hundred"), 100}}) {
    exec(QStringLiteral("INSERT INTO user_playlists (id, title, revision, created_at, updated_at) VALUES (?1, ?1, 0, 1600000000, 1600000000)"),
         database::sqlArgs(id));
    // Counts from 0 to ?1 - 1. Five digits with leading zeros make the order of the ids as text
    // the same as the order of the numbers.
    exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                        "INSERT INTO media_items (id) SELECT printf('media_%s_%05d', ?2, i) FROM n"),
         database::sqlArgs(count, id));
    // An underscore in LIKE matches any one character, but the two prefixes differ in their
    // letters as well, so each pattern finds its own items only. No downloads are seeded, so the
    // detail statement takes its file names from these assets.
    exec(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, availability) "
                        "SELECT 'asset_' || id, id, '/lib', substr(id, -5) || '.mp4', 'available' FROM media_items WHERE id LIKE ?1"),
         database::sqlArgs(QStringLiteral("media_") + id + QStringLiteral("_%")));
    // Positions run from 0 without gaps, which the fixed cursor of the "load more" statement
    // relies on.
    exec(QStringLiteral("INSERT INTO user_playlist_items (playlist_id, media_item_id, position) "
                        "SELECT ?1, id, CAST(substr(id, -5) AS INTEGER) FROM media_items WHERE id LIKE ?2"),
         database::sqlArgs(id, QStringLiteral("media_") + id + QStringLiteral("_%")));
  }
}

// 0: the overview's first page; 1: the detail's first page; 2: one load more.
void BM_PlaylistPages(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("playlists.db"));
  {
    // Seeded through a connection of its own and closed before the shell opens the file, so that
    // the shell and the controllers read the same finished data.
    database::AppDatabase seed(database::LazyExecutor::forFile(file));
    seedPlaylists(seed);
    (void)bench::awaitInLoop(seed.close());
  }
  const QString detail = QLatin1String(kShellDetailHead);
  // The shell is measured before the controllers' database object exists. For a load more, the
  // first page holds positions 0 to 99 and ends at media_user_big_00099, so the added condition
  // continues at position 100.
  const double cli = which == 0   ? shellMs(file, QLatin1String(kShellSummaryPage))
                     : which == 1 ? shellMs(file, detail + QLatin1String(kShellDetailTail))
                                  : shellMs(file, detail + QStringLiteral(" AND (i.position > 99 OR (i.position = 99 AND "
                                                                          "i.media_item_id > 'media_user_big_00099'))") +
                                                      QLatin1String(kShellDetailTail));
  database::AppDatabase db(database::LazyExecutor::forFile(file));
  library::PlaylistOverviewController overview(db);
  library::PlaylistDetailController items(db, QStringLiteral("user_big"));
  // A first read opens the connection, outside the figures.
  bench::awaitInLoop(overview.loadFirst());
  double ours = 0;
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Puts the list back to its first page, untimed. Without it each loadMore would go one page
    // deeper and the list would keep growing; with it every iteration fetches items 100 to 199.
    if (which == 2) bench::awaitInLoop(items.reload());
    state.ResumeTiming();
    const auto start = OrganiseClock::now();
    if (which == 0) bench::awaitInLoop(overview.loadFirst());
    else if (which == 1) bench::awaitInLoop(items.reload());
    else bench::awaitInLoop(items.loadMore());
    const double ms = organiseMsSince(start);
    ours += ms;
    worst = std::max(worst, ms);
  }
  const qsizetype shown = which == 0 ? overview.state().items.size() : items.state().items.size();
  // The check that the loads delivered what was measured: 50 playlists, 100 items, or 100 + 100 =
  // 200 after one load more. An empty or failed load would otherwise look like a very fast one.
  if (shown != (which == 0 ? 50 : which == 1 ? 100 : 200)) qFatal("unexpected page size %lld", static_cast<long long>(shown));
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n;
  state.counters["worst_ms"] = worst;
  state.counters["cli_ms"] = cli;
  // `cli` is already the time of one run, so our total is divided by the iterations before the two
  // are compared.
  state.counters["ratio"] = ours / n / cli;
  (void)bench::awaitInLoop(db.close());
}
// Runs the benchmark three times, with 0, 1 and 2, and seeds a new database each time.
BENCHMARK(BM_PlaylistPages)->ArgName("overview0_detail1_more2")->DenseRange(0, 2)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reorder of a 100-item playlist at its revision, then its list and summary read back, as the
// workspace does after a drop.
void BM_PlaylistReorder(benchmark::State& state) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("reorder.db"));
  database::AppDatabase db(database::LazyExecutor::forFile(file));
  seedPlaylists(db);
  database::UserPlaylistQueries queries(db);
  library::PlaylistDetailController items(db, QStringLiteral("user_hundred"));
  // Fills the list before the loop, because the first iteration builds its new order from it.
  bench::awaitInLoop(items.reload());
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Asks for this one playlist to learn its revision. It is read again in every iteration,
    // untimed, so the write always names the revision the playlist has at that moment.
    auto summary = bench::awaitInLoop(queries.getUserPlaylistSummaryPage(1, QStringLiteral("user_hundred")));
    if (summary.isFailure() || summary.dataOrThrow().empty()) qFatal("no playlist");
    const qint64 revision = summary.dataOrThrow().front().revision;
    QStringList order;
    for (const library::PlaylistDetailItem& item : items.state().items) order.append(item.mediaItemId);
    // Sends the first item to the end: 0, 1, ... 99 becomes 1, ... 99, 0. The list was reloaded
    // after the previous write, so each iteration turns it one step further and never writes an
    // order that is already stored.
    order.move(0, order.size() - 1);
    state.ResumeTiming();
    const auto start = OrganiseClock::now();
    auto written = bench::awaitInLoop(queries.reorderUserPlaylistByMediaAtRevision(revision, order, QStringLiteral("user_hundred")));
    bench::awaitInLoop(items.reload());
    auto back = bench::awaitInLoop(queries.getUserPlaylistSummaryPage(1, QStringLiteral("user_hundred")));
    // Taken before the results are checked, so the time covers the write and both reads and
    // nothing else.
    worst = std::max(worst, organiseMsSince(start));
    // The list must come back whole; a failed write or a short list would make the time
    // meaningless.
    if (written.isFailure() || back.isFailure() || items.state().items.size() != 100) qFatal("the reorder failed");
  }
  state.counters["worst_ms"] = worst;
  (void)bench::awaitInLoop(db.close());
}
BENCHMARK(BM_PlaylistReorder)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
