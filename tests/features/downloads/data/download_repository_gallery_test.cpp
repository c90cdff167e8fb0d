// The gallery monitor's decisions on a real database file, with a scripted engine standing in
// for the outcomes a real site cannot be made to give on loopback (several files of one post, a
// broken item map, a run held open while it is paused).
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/gallery_download_runs.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"

#include "core/files/files_test_helpers.h"
#include "core/process/one_shot.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/engines/public/gallery/gallery_download_plan.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>

namespace app::downloads {
namespace {

using database::sqlArgs;
using testing::awaitTask;
using testing::failureOf;
using testing::writeBytes;
using namespace std::chrono_literals;

// Answers each run with the events its script makes (the script may write the files first).
class ScriptedGalleryEngine final : public engines::ports::GalleryDlDataSource {
 public:
  using Script = std::function<QList<engines::GalleryDlProgressEvent>(const engines::GalleryDlDownloadRequest&)>;

  // Success comes back whatever happened, also after a cancel or an error event, so a test
  // expresses the outcome of a run through its events and not through this result.
  QCoro::Task<core::Result<void>> downloadWithProgress(engines::GalleryDlDownloadRequest request, EventSink onEvent) override {
    requests << request;
    // Calling an empty std::function throws, so a test that sets no script gets a run without
    // events.
    const QList<engines::GalleryDlProgressEvent> events = script ? script(request) : QList<engines::GalleryDlProgressEvent>{};
    // Each event is awaited before the next is sent, so the receiver has finished with one,
    // database writes it awaits included, when the following one arrives.
    for (const engines::GalleryDlProgressEvent& event : events) co_await onEvent(event);
    if (hold) {
      // Each held run waits for a cancel of its own.
      released = core::OneShot<core::Unit>();
      // The run waits on its own copy of the signal. A later held run replaces released, and
      // waiting on the member itself would tie this run to a cancel meant for the other.
      const core::OneShot<core::Unit> waiting = released;
      co_await waiting.wait();
      co_await onEvent(engines::GalleryDlDownloadCancelled{});
    }
    co_return core::Result<void>::success();
  }
  // Logs the call as "name|range", with nothing after the bar when there is no range, for example
  // "d7_post|2" or "d7_post|". The signal it completes is that of the latest held run, whichever
  // plan the arguments name.
  QCoro::Task<> cancelDownloadForPlan(QString outputFilename, std::optional<QString> range, QString) override {
    cancels << outputFilename + QLatin1Char('|') + range.value_or(QString());
    // With a delay set, this call returns before the run has ended, so a caller that must not
    // overlap the run has to wait for the run itself. The timer keeps a copy of the signal, so a
    // run started meanwhile is not released by it.
    if (lateEnd.count() > 0) {
      // A process reports its end a while after it was told to stop.
      QTimer::singleShot(lateEnd, [waiting = released]() mutable { waiting.complete(core::Unit{}); });
    } else {
      released.complete(core::Unit{});
    }
    co_return;
  }

  Script script;
  // When true, a run stays open after its scripted events until a cancel arrives, and then reports
  // itself as cancelled.
  bool hold = false;
  // Time between a cancel and the end of the held run; zero ends the run within the cancel call.
  std::chrono::milliseconds lateEnd{0};
  // Signal of the latest held run. It is renewed per run, because a signal that has already been
  // completed would let the next run through at once.
  core::OneShot<core::Unit> released;
  QList<engines::GalleryDlDownloadRequest> requests;
  QStringList cancels;
};

// Writes the files of a run into its folder and answers their paths.
QStringList writeGalleryRunFiles(const engines::GalleryDlDownloadRequest& request, const QStringList& suffixes,
                                 const QByteArray& bytes = "img") {
  QStringList paths;
  for (const QString& suffix : suffixes) {
    // The suffix carries both the number and the extension: a request named "d7_post" with
    // "_2.jpg" gives "d7_post_2.jpg". Paths come back in the order of the suffixes, which item
    // lists in the events rely on to pair up by position.
    const QString path = QDir(request.outputDir).filePath(request.outputFilename + suffix);
    writeBytes(path, bytes);
    paths << path;
  }
  return paths;
}

// Runs the whole repository against the scripted engine, so these tests check what ends up in the
// downloads table: the row's status and error, and the rows added for its files.
class GalleryMonitorTest : public testing::DownloadDataTest {
 protected:
  void SetUp() override {
    // The base comes first, since the temporary folder and the data source used below belong to
    // it.
    DownloadDataTest::SetUp();
    save_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(save_);
    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.galleryDlDataSource = engine_;
    deps.playlistContextHolder = contexts_;
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    // Retry waits finish at once, so a run that is tried again costs the test no real time.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_unique<DownloadRepositoryImpl>(std::move(deps));
  }
  void TearDown() override {
    // Monitors work on the repository and the database, so they must have ended before either
    // goes. A test that holds a run open has to cancel or stop it before it returns, or this wait
    // fails.
    EXPECT_TRUE(pumpUntilTrue([&] { return repository_->engineRuns().runningGalleryMonitorCount() == 0; }));
    repository_.reset();
    DownloadDataTest::TearDown();
  }

  // Queues a row whose plan is stored as JSON, the way a start reads it back. The error argument
  // seeds error_message, which lets a test see whether an earlier failure is kept, merged or
  // cleared.
  qint64 galleryRow(const std::optional<QString>& range, int expected,
                    const std::function<void(engines::GalleryDownloadPlan&)>& adjust = {},
                    const std::optional<QString>& error = std::nullopt) {
    engines::GalleryDownloadPlan plan;
    plan.outputFilename = QStringLiteral("post");
    plan.range = range;
    plan.expectedItemCount = expected;
    // Runs after the defaults are set, so a test can override them as well as add receipts. An
    // empty function is skipped.
    if (adjust) adjust(plan);
    return insertRow(DownloadStatus::queued, QStringLiteral("https://site.test/p/1"), [&](NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("gallerydl");
      row.filename = QStringLiteral("post.jpg");
      row.savePath = save_;
      row.title = QStringLiteral("Post");
      row.executionPlanJson = plan.toJsonString();
      row.errorMessage = error;
    });
  }

  // Starts the row and waits for its monitor, because the start returns while the run may still be
  // going. A failed ASSERT leaves this helper but not the calling test, so the checks after it
  // still run.
  void run(qint64 id) {
    const core::Result<void> started = awaitTask(repository_->startDownload(id));
    ASSERT_TRUE(started.isSuccess()) << failureOf(started);
    ASSERT_TRUE(pumpUntilTrue([&] { return repository_->engineRuns().runningGalleryMonitorCount() == 0; }));
  }

  // Gives "title|quality_label" for each completed row other than the given one. Nothing in the
  // query ties the rows to that parent, so a test must not have unrelated completed rows around.
  // The order is that of text, where "(10/" sorts before "(2/".
  QStringList completedChildren(qint64 except) {
    QStringList rows;
    for (const auto& row : select(QStringLiteral("SELECT title, quality_label FROM downloads WHERE status = 'completed' "
                                                 "AND id != ?1 ORDER BY title"),
                                  sqlArgs(except))
                               .rows) {
      rows << row.at(0).toString() + QLatin1Char('|') + row.at(1).toString();
    }
    return rows;
  }

  QString save_;
  std::shared_ptr<PlaylistContextHolder> contexts_ = std::make_shared<PlaylistContextHolder>();
  // Shared with the repository, so a test can change the script or the hold after SetUp and the
  // next run follows it.
  std::shared_ptr<ScriptedGalleryEngine> engine_ = std::make_shared<ScriptedGalleryEngine>();
  std::unique_ptr<DownloadRepositoryImpl> repository_;
};

TEST_F(GalleryMonitorTest, APostWithSeveralFilesIsReplacedByOneNumberedRowPerFile) {
  engine_->script = [&](const engines::GalleryDlDownloadRequest& request) {
    // The event carries paths alone, without item numbers, and the rows must still come out
    // numbered 1 to 3 of 3.
    return QList<engines::GalleryDlProgressEvent>{engines::GalleryDlDownloadComplete{writeGalleryRunFiles(request, {"_1.jpg", "_2.jpg", "_3.jpg"})}};
  };
  const qint64 id = galleryRow(std::nullopt, 3);
  run(id);
  EXPECT_EQ(completedChildren(id), (QStringList{"Post (1/3)|1/3", "Post (2/3)|2/3", "Post (3/3)|3/3"}));
  // The original row is not deleted: it stays in the table, hidden from the history, while the
  // three new rows take its place.
  EXPECT_EQ(column(id, QStringLiteral("history_visible")), QStringLiteral("0"));
  ASSERT_EQ(engine_->requests.size(), 1);
  // The plan says "post", but the engine is asked for a name with the row's id in front, "d1_post"
  // for row 1, which keeps two rows with the same plan name from writing the same files.
  EXPECT_EQ(engine_->requests.front().outputFilename, QStringLiteral("d%1_post").arg(id));
}

TEST_F(GalleryMonitorTest, ARetrySkipsFilesAlreadyRecordedAsChildren) {
  const qint64 id = galleryRow(std::nullopt, 3);
  for (int n : {1, 2}) {
    insertRow(DownloadStatus::completed, QStringLiteral("https://site.test/p/1"), [&](NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("gallerydl");
      // The name has to equal what the run will deliver, row id included, for the file to be
      // recognised as already recorded.
      row.filename = QStringLiteral("d%1_post_%2.jpg").arg(id).arg(n);
      row.savePath = save_;
      row.title = QStringLiteral("Post (%1/3)").arg(n);
    });
  }
  engine_->script = [&](const engines::GalleryDlDownloadRequest& request) {
    return QList<engines::GalleryDlProgressEvent>{engines::GalleryDlDownloadComplete{writeGalleryRunFiles(request, {"_1.jpg", "_2.jpg", "_3.jpg"})}};
  };
  run(id);
  // Two seeded rows plus one for the third file. Adding a row for each delivered file again would
  // give five.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE status = 'completed' AND id != ?1"), sqlArgs(id)), 3);
}

TEST_F(GalleryMonitorTest, OutcomesThatFailTheRow) {
  // In this table an empty error means that the row is expected to be replaced, not failed. The
  // events get the request because file names depend on the id of the row made for the case.
  const struct {
    const char* name;
    std::optional<QString> range;
    int expected;
    std::function<QList<engines::GalleryDlProgressEvent>(GalleryMonitorTest&, const engines::GalleryDlDownloadRequest&)> events;
    QString error;
  } cases[] = {
      {"item outside the selection", QStringLiteral("all"), 5,
       [](GalleryMonitorTest&, const engines::GalleryDlDownloadRequest& r) {
         // The arguments are the files, their item numbers, the items still to fetch and the
         // total. Item 6 lies beyond a total of 5, so the map is refused although the file itself
         // exists.
         return QList<engines::GalleryDlProgressEvent>{engines::GalleryDlDownloadComplete{writeGalleryRunFiles(r, {"_6.jpg"}), QList<int>{6},
                                                                        QList<int>{1, 2, 3, 4}, 5}};
       },
       QStringLiteral("Browser collection returned an invalid item map")},
      {"item twice", QStringLiteral("all"), 2,
       [](GalleryMonitorTest&, const engines::GalleryDlDownloadRequest& r) {
         // Two different files both claim item 1. Accepting them would leave item 2 of the
         // selection unaccounted for.
         return QList<engines::GalleryDlProgressEvent>{
             engines::GalleryDlDownloadComplete{writeGalleryRunFiles(r, {"_1.jpg", "_1b.jpg"}), QList<int>{1, 1}, QList<int>{}, 2}};
       },
       QStringLiteral("Browser collection returned an invalid item map")},
      {"empty file", std::nullopt, 1,
       [](GalleryMonitorTest&, const engines::GalleryDlDownloadRequest& r) {
         // The file exists but has zero bytes, which must count as no delivery.
         return QList<engines::GalleryDlProgressEvent>{engines::GalleryDlDownloadComplete{writeGalleryRunFiles(r, {".jpg"}, QByteArray())}};
       },
       QStringLiteral(":Downloaded files missing or empty")},
      {"no file with an error", std::nullopt, 1,
       [](GalleryMonitorTest&, const engines::GalleryDlDownloadRequest&) {
         // This row starts with the error "unknown:first". The final message has to keep that
         // first failure, without its code, beside the new one.
         return QList<engines::GalleryDlProgressEvent>{engines::GalleryDlDownloadError{QStringLiteral("Content not found (404)"), true}};
       },
       QStringLiteral("Original gallery failure: first; latest retry failure: Content not found (404)")},
      {"several files, one missing", std::nullopt, 2,
       [](GalleryMonitorTest&, const engines::GalleryDlDownloadRequest& r) {
         QStringList files = writeGalleryRunFiles(r, {"_1.jpg"});
         // This path is listed but never written, and it stands between two good files, so
         // skipping it must not end the handling of the list.
         files << QDir(r.outputDir).filePath(QStringLiteral("gone.jpg"));
         files << writeGalleryRunFiles(r, {"_3.jpg"});
         return QList<engines::GalleryDlProgressEvent>{engines::GalleryDlDownloadComplete{files}};
       },
       QString()},
  };
  for (const auto& c : cases) {
    // The case is picked by its name, so renaming it in the table means changing this text too.
    const bool withError = QString::fromLatin1(c.name) == QLatin1String("no file with an error");
    const qint64 id = galleryRow(c.range, c.expected, {}, withError ? std::optional<QString>(QStringLiteral("unknown:first"))
                                                                    : std::nullopt);
    // The script refers to the loop's case, which is fine because run() waits for the monitor
    // before the next round begins.
    engine_->script = [&](const engines::GalleryDlDownloadRequest& request) { return c.events(*this, request); };
    run(id);
    if (c.error.isEmpty()) {
      // A missing file of several is simply not kept: the two others replace the row.
      EXPECT_EQ(column(id, QStringLiteral("history_visible")), QStringLiteral("0")) << c.name;
      continue;
    }
    EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("failed")) << c.name;
    // The stored text begins with an error code such as "unknown:", so just the end is compared.
    // The expected text may itself start with the colon, which leaves the code open.
    EXPECT_TRUE(column(id, QStringLiteral("error_message")).endsWith(c.error))
        << c.name << ": " << column(id, QStringLiteral("error_message")).toStdString();
  }
}

TEST_F(GalleryMonitorTest, EarlierDeliveriesAreAdoptedAndOnlyTheRestIsFetched) {
  qint64 id = 0;
  id = galleryRow(QStringLiteral("all"), 5, [&](engines::GalleryDownloadPlan& plan) {
    // Item 1 and 2 were delivered; the receipt of 3 names a file that is gone, 4's a folder outside.
    plan.publishedOutputs = {{QStringLiteral("d1_post_1.jpg"), 1, true},
                             {QStringLiteral("d1_post_2.jpg"), 2, true},
                             {QStringLiteral("d1_post_3.jpg"), 3, true},
                             {QStringLiteral("../d1_post_4.jpg"), 4, true}};
  });
  // The receipts above spell out "d1_", so they match this row only if its id is 1.
  ASSERT_EQ(id, 1);
  writeBytes(QDir(save_).filePath(QStringLiteral("d1_post_1.jpg")), "one");
  writeBytes(QDir(save_).filePath(QStringLiteral("d1_post_2.jpg")), "two");
  // The file of item 4 does exist, one level above the save folder. Its receipt is therefore
  // refused for where it points and not for lack of a file.
  writeBytes(tempDir().filePath(QStringLiteral("d1_post_4.jpg")), "four");
  // The run delivers one of the three items asked for: it announces item 3 as being published,
  // then completes with 4 and 5 still open.
  engine_->script = [&](const engines::GalleryDlDownloadRequest& request) {
    return QList<engines::GalleryDlProgressEvent>{
        engines::GalleryDlOutputPublishing{writeGalleryRunFiles(request, {"_3.jpg"}).front(), 3},
        engines::GalleryDlDownloadComplete{QStringList{QDir(save_).filePath(QStringLiteral("d1_post_3.jpg"))}, QList<int>{3},
                                  QList<int>{4, 5}, 5}};
  };
  run(id);
  ASSERT_EQ(engine_->requests.size(), 1);
  // Of five items, 1 and 2 are adopted from their receipts, while 3 and 4 have receipts that do
  // not hold and 5 has none.
  EXPECT_EQ(engine_->requests.front().range, QStringLiteral("browser-items:3,4,5"));
  // Adopted and newly fetched files end up alike: each gets a completed row numbered by its item
  // out of five.
  EXPECT_EQ(completedChildren(id), (QStringList{"Post (1/5)|1/5", "Post (2/5)|2/5", "Post (3/5)|3/5"}));
  EXPECT_EQ(column(id, QStringLiteral("error_message")),
            QStringLiteral("unknown:Downloaded 3/5 files. Retry downloads only the 2 remaining file(s)."));
  const auto plan = engines::GalleryDownloadPlan::tryFromJsonString(column(id, QStringLiteral("execution_plan_json")));
  ASSERT_TRUE(plan);
  // The stored plan is narrowed to what is still open, so the next start does not ask for items 1
  // to 3 again.
  EXPECT_EQ(plan->range, QStringLiteral("browser-items:4,5"));
  // Receipts of delivered items must not lead the list any more; what may remain at its front is
  // the one for item 4, which is still to be fetched.
  EXPECT_TRUE(plan->publishedOutputs.isEmpty() || plan->publishedOutputs.front().item == 4);
}

TEST_F(GalleryMonitorTest, PostProcessingAndConcurrentPausesShareOneStop) {
  engine_->hold = true;
  engine_->script = [](const engines::GalleryDlDownloadRequest&) {
    // The true flag moves the row to post-processing. The hold then keeps the run open, so the
    // pauses below meet it in that state.
    return QList<engines::GalleryDlProgressEvent>{engines::GalleryDlProgressUpdate{1.0, QStringLiteral("a.mp4"), true}};
  };
  const qint64 id = galleryRow(std::nullopt, 1, {}, QStringLiteral("unknown:earlier"));
  const core::Result<void> started = awaitTask(repository_->startDownload(id));
  ASSERT_TRUE(started.isSuccess()) << failureOf(started);
  ASSERT_TRUE(pumpUntilTrue([&] { return column(id, QStringLiteral("status")) == QLatin1String("postProcessing"); }));
  // The error left from before the start is cleared once the run reaches this state.
  EXPECT_EQ(column(id, QStringLiteral("error_message")), QStringLiteral("null"));
  // A second start while the monitor runs changes nothing.
  EXPECT_TRUE(awaitTask(repository_->startDownload(id)).isSuccess());
  EXPECT_EQ(engine_->requests.size(), 1);

  // The row is post-processing, which a pause cannot commit: both requests share that answer.
  std::optional<core::Result<void>> first;
  std::optional<core::Result<void>> second;
  // The coroutine reads this and id from the lambda object and writes through its reference, so
  // the lambda and both results must outlive the two tasks.
  auto pause = [this, id](std::optional<core::Result<void>>& out) -> QCoro::Task<> {
    out = co_await repository_->lifecycle()->pauseDownload(id);
  };
  // A QCoro task starts running when it is called, so the second pause is asked for while the
  // first is still under way.
  QCoro::Task<> a = pause(first);
  QCoro::Task<> b = pause(second);
  ASSERT_TRUE(pumpUntilTrue([&] { return first.has_value() && second.has_value(); }));
  // Two requests, one cancel: the second joins the stop already in progress.
  EXPECT_EQ(engine_->cancels.size(), 1);
  EXPECT_EQ(testing::messageOf(*first), QStringLiteral("This download can no longer be paused."));
  EXPECT_EQ(testing::messageOf(*second), testing::messageOf(*first));
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("postProcessing"));
}

TEST_F(GalleryMonitorTest, PausingADownloadingRowStopsTheRunWithoutAFailure) {
  engine_->hold = true;
  const qint64 id = galleryRow(QStringLiteral("2"), 3, {}, QStringLiteral("unknown:earlier"));
  const core::Result<void> started = awaitTask(repository_->startDownload(id));
  ASSERT_TRUE(started.isSuccess()) << failureOf(started);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("downloading"));
  // The engine has sent no event yet, so the start alone leaves the earlier error in place; the
  // pause further down is what clears it.
  EXPECT_EQ(column(id, QStringLiteral("error_message")), QStringLiteral("unknown:earlier"));
  const core::Result<void> paused = awaitTask(repository_->lifecycle()->pauseDownload(id));
  ASSERT_TRUE(paused.isSuccess()) << failureOf(paused);
  // The cancel must name the run by the same prefixed name and range it was started with.
  EXPECT_EQ(engine_->cancels, QStringList{QStringLiteral("d%1_post|2").arg(id)});
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("paused"));
  EXPECT_EQ(column(id, QStringLiteral("error_message")), QStringLiteral("null"));
}

// A pause and a cancel both wait for their run's end, even when its process reports it late, so a
// start right after either one runs and keeps its row; and the quit stops the runs and their
// monitors, after which nothing touches the database, which may then close under a repository
// that lives on.
TEST_F(GalleryMonitorTest, MonitorsEndWithTheirRunAndNoneOutlivesTheDatabase) {
  engine_->hold = true;
  engine_->lateEnd = 300ms;
  const qint64 id = galleryRow(std::nullopt, 1);
  // Waits until the engine has received n requests in total, counted from the start of the test.
  const auto runs = [&](int n) { return pumpUntilTrue([&] { return engine_->requests.size() == n; }); };
  ASSERT_TRUE(awaitTask(repository_->startDownload(id)).isSuccess());
  ASSERT_TRUE(runs(1));
  EXPECT_EQ(repository_->engineRuns().runningGalleryMonitorCount(), 1);

  const core::Result<void> paused = awaitTask(repository_->lifecycle()->pauseDownload(id));
  ASSERT_TRUE(paused.isSuccess()) << failureOf(paused);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("paused"));
  // Checked without pumping: the pause itself has to return after the monitor is gone, 300 ms late
  // end included.
  EXPECT_EQ(repository_->engineRuns().runningGalleryMonitorCount(), 0) << "a paused run is still followed";
  ASSERT_TRUE(awaitTask(repository_->startDownload(id)).isSuccess());
  ASSERT_TRUE(runs(2));
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("downloading"));

  const core::Result<void> cancelled = awaitTask(repository_->lifecycle()->cancelDownload(id));
  ASSERT_TRUE(cancelled.isSuccess()) << failureOf(cancelled);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("cancelled"));
  EXPECT_EQ(repository_->engineRuns().runningGalleryMonitorCount(), 0) << "the cancelled run is still followed";
  // Puts the cancelled row back to queued directly in the table, so that it can be started again
  // at once.
  exec(QStringLiteral("UPDATE downloads SET status = 'queued' WHERE id = ?1"), sqlArgs(id));
  ASSERT_TRUE(awaitTask(repository_->startDownload(id)).isSuccess());
  EXPECT_TRUE(runs(3)) << "the start was taken for a second start of the cancelled run";
  // Twice the late end of 300 ms, enough for a leftover signal or monitor of the cancelled run to
  // show itself by changing the row.
  testing::runFor(600ms);
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("downloading"))
      << "the cancelled run's monitor wrote over the new run";
  EXPECT_EQ(repository_->engineRuns().runningGalleryMonitorCount(), 1);

  // The row stays as it is for the next start.
  testing::awaitTask(repository_->engineRuns().stopGalleryMonitors());
  EXPECT_EQ(repository_->engineRuns().runningGalleryMonitorCount(), 0);
  // One cancel each for the pause, the cancel and the stop of the monitors.
  EXPECT_EQ(engine_->cancels.size(), 3);
  // The database stays closed for the wait that follows, so work left behind by a monitor would
  // meet a closed file. It is opened again just to read the row.
  close();
  testing::runFor(600ms);
  open();
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("downloading"));
}

TEST_F(GalleryMonitorTest, AnInstagramCollectionDeliveredInFullFormsOneBatchGroup) {
  const qint64 id = galleryRow(QStringLiteral("all"), 3);
  // The spaces and the capital letter are deliberate test input: the platform must be recognised
  // in spite of them. It is set by SQL because galleryRow has no parameter for it.
  exec(QStringLiteral("UPDATE downloads SET platform = ' Instagram ' WHERE id = ?1"), sqlArgs(id));
  engine_->script = [&](const engines::GalleryDlDownloadRequest& request) {
    return QList<engines::GalleryDlProgressEvent>{engines::GalleryDlDownloadComplete{
        writeGalleryRunFiles(request, {"_1.jpg", "_2.jpg", "_3.jpg"}), QList<int>{1, 2, 3}, QList<int>{}, 3}};
  };
  run(id);
  const auto rows = select(QStringLiteral("SELECT playlist_id, playlist_index, playlist_title, url FROM downloads "
                                          "WHERE id != ?1 ORDER BY playlist_index"),
                           sqlArgs(id));
  // Stops the test here if the count is wrong, since the loop below indexes three rows.
  ASSERT_EQ(rows.rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The group is named after the original row's id, so row 1 gives "batch_instagram_1" to its
    // three children.
    EXPECT_EQ(rows.rows[i].at(0).toString(), QStringLiteral("batch_instagram_%1").arg(id));
    // Playlist positions count from 0, unlike the item numbers 1 to 3 in the event.
    EXPECT_EQ(rows.rows[i].at(1).toString(), QString::number(i));
    EXPECT_EQ(rows.rows[i].at(2).toString(), QStringLiteral("Post"));
  }
  // Each child took its stamp over.
  for (const auto& row : rows.rows) EXPECT_FALSE(contexts_->hasPendingUrl(row.at(3).toString()));
}

// The gallery runs alone: the engine scripted, the row on a real database file, and the steps
// the repository would take (completion, failure, pause) recorded instead of taken.
class GalleryRunsAloneTest : public testing::DownloadDataTest {
 protected:
  void SetUp() override {
    DownloadDataTest::SetUp();
    save_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(save_);
    GalleryDownloadRuns::Dependencies deps;
    deps.localDataSource = source_;
    deps.galleryDlDataSource = engine_;
    deps.playlistContextHolder = std::make_shared<PlaylistContextHolder>();
    // The callbacks hold their own share of the data source, so it lives as long as they do.
    std::shared_ptr<DownloadLocalDataSource> source = source_;
    deps.requireDownload = [source](qint64 id) -> QCoro::Task<DownloadEntity> {
      co_return DownloadMapper::toDomain(*(co_await source->getDownloadById(id)).dataOrThrow());
    };
    // Records the call and reports success without touching the row, which therefore still reads
    // "downloading" after a completed run in these tests.
    deps.completeDownload = [this](qint64 id, qint64 downloaded, qint64 total,
                                   std::optional<QString> filename) -> QCoro::Task<core::Result<void>> {
      steps_ << QStringLiteral("complete %1 %2/%3 %4").arg(id).arg(downloaded).arg(total).arg(filename.value_or(QString()));
      co_return core::Result<void>::success();
    };
    deps.failDownload = [this](qint64 id, QString message, std::optional<DownloadErrorCode>,
                               std::optional<QString>) -> QCoro::Task<core::Result<void>> {
      steps_ << QStringLiteral("fail %1 %2").arg(id).arg(message);
      co_return core::Result<void>::success();
    };
    // Unlike the other two steps, this one does write the status, so a test can see that the
    // paused state came from here. The answer true tells the runs that the pause was committed.
    deps.commitPause = [this, source](qint64 id) -> QCoro::Task<bool> {
      steps_ << QStringLiteral("pause %1").arg(id);
      (co_await source->updateDownloadStatus(id, DownloadStatus::paused)).dataOrThrow();
      co_return true;
    };
    runs_ = std::make_unique<GalleryDownloadRuns>(std::move(deps));
  }
  void TearDown() override {
    // The callbacks write to steps_ of this fixture, so the monitors must be done and the runs
    // destroyed before the fixture goes.
    EXPECT_TRUE(pumpUntilTrue([&] { return runs_->runningMonitorCount() == 0; }));
    runs_.reset();
    DownloadDataTest::TearDown();
  }

  qint64 galleryRow() {
    engines::GalleryDownloadPlan plan;
    plan.outputFilename = QStringLiteral("post");
    plan.expectedItemCount = 1;
    return insertRow(DownloadStatus::queued, QStringLiteral("https://site.test/p/1"), [&](NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("gallerydl");
      row.filename = QStringLiteral("post.jpg");
      row.savePath = save_;
      row.executionPlanJson = plan.toJsonString();
    });
  }
  // Reads the row as it is now, giving start a fresh copy. The row has to exist, since the result
  // is dereferenced unchecked.
  DownloadEntity entity(qint64 id) { return DownloadMapper::toDomain(*awaitTask(source_->getDownloadById(id)).dataOrThrow()); }

  QString save_;
  std::shared_ptr<ScriptedGalleryEngine> engine_ = std::make_shared<ScriptedGalleryEngine>();
  std::unique_ptr<GalleryDownloadRuns> runs_;
  // One text per repository step, in the order the steps were called, for example "fail 2 Content
  // not found (404)".
  QStringList steps_;
};

TEST_F(GalleryRunsAloneTest, ARunClaimsItsRowAndHandsItsOutcomeToTheRepositorysSteps) {
  const struct {
    const char* name;
    ScriptedGalleryEngine::Script script;
    QString step;
  } cases[] = {
      {"one file completes the row with it",
       [](const engines::GalleryDlDownloadRequest& r) {
         return QList<engines::GalleryDlProgressEvent>{engines::GalleryDlDownloadComplete{writeGalleryRunFiles(r, {".jpg"})}};
       },
       QStringLiteral("complete %1 3/3 d%1_post.jpg")},
      {"nothing delivered fails the row with the engine's words",
       [](const engines::GalleryDlDownloadRequest&) {
         return QList<engines::GalleryDlProgressEvent>{engines::GalleryDlDownloadError{QStringLiteral("Content not found (404)"), true}};
       },
       QStringLiteral("fail %1 Content not found (404)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the steps of the previous case would otherwise count towards
    // this one.
    steps_.clear();
    engine_->script = c.script;
    const qint64 id = galleryRow();
    awaitTask(runs_->start(entity(id), std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    // The row is claimed by the time start returns. This holds even if the run has already ended,
    // because the recorded steps leave the status alone.
    EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("downloading"));
    ASSERT_TRUE(pumpUntilTrue([&] { return runs_->runningMonitorCount() == 0; }));
    // Comparing the whole list proves that exactly one step was taken. For row 1 the first case
    // gives "complete 1 3/3 d1_post.jpg", where 3 is the size in bytes of the written "img".
    EXPECT_EQ(steps_, QStringList{c.step.arg(id)});
    EXPECT_FALSE(runs_->isRunning(id));
  }
}

TEST_F(GalleryRunsAloneTest, APauseStopsTheRunWaitsForItsMonitorAndLeavesTheRowToThePause) {
  engine_->hold = true;
  const qint64 id = galleryRow();
  awaitTask(runs_->start(entity(id), std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // Waits until the engine holds the run open, so the pause has a real run to stop.
  ASSERT_TRUE(pumpUntilTrue([&] { return engine_->requests.size() == 1; }));
  EXPECT_TRUE(runs_->isRunning(id));
  // A second start of a followed row starts nothing.
  awaitTask(runs_->start(entity(id), std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  awaitTask(runs_->pause(id));
  // No pumping between the pause and this check: returning while the monitor still ran would let a
  // following start collide with it.
  EXPECT_EQ(runs_->runningMonitorCount(), 0);
  // The pausing mark has to be gone as well once the pause is over.
  EXPECT_FALSE(runs_->isPausing(id));
  EXPECT_EQ(engine_->requests.size(), 1);
  // One cancel, and nothing after the bar because this plan has no range.
  EXPECT_EQ(engine_->cancels, QStringList{QStringLiteral("d%1_post|").arg(id)});
  // The monitor saw the pause and settled nothing itself.
  EXPECT_EQ(steps_, QStringList{QStringLiteral("pause %1").arg(id)});
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("paused"));
}

}  // namespace
}  // namespace app::downloads
