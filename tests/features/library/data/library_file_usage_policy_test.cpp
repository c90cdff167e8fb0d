/*
 * Checks when the library may move or rename a file that downloads, the player or conversion jobs
 * may still refer to. The first two tests are plain tables over static functions and need no
 * database. The job tests share one fixture that seeds two downloads, puts rows into
 * conversion_jobs and asks the policy for a verdict, read as a message that is empty when the move
 * is allowed. The last test runs the rewrite of stored input paths inside a transaction opened by
 * the caller, once rolled back and once committed.
 */
#include "features/library/data/library_file_usage_policy.h"

#include "core/database/app_database.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "features/library/library_test_support.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace app::library {
namespace {

using downloads::ChapterRange;
using downloads::RetryDownloadPlan;

// Save path and file name join to /library/Clips/clip.mp4, the same path as kFile below, and id 7
// is the row that SetUp inserts. The job tests rely on both matches, so a change here has to be
// repeated there.
database::Download downloadWith(std::optional<QString> plan, const QString& method) {
  database::Download download;
  download.id = 7;
  download.filename = QStringLiteral("clip.mp4");
  download.savePath = QStringLiteral("/library/Clips");
  download.downloadMethod = method;
  download.executionPlanJson = std::move(plan);
  return download;
}

// Starts from a default plan and applies only the change given, so a table row states just the
// setting it is about. The text comes from the plan's own serializer, so these rows hand the
// policy real plan JSON.
QString retryPlan(const std::function<void(RetryDownloadPlan&)>& change) {
  RetryDownloadPlan plan;
  change(plan);
  return plan.toJsonString();
}

// A readable plan decides by its settings, whatever the method says: the gallery plan passes under
// "ytdlp". Without a readable plan the method decides: "native", "native_post_once" and "api"
// pass, while "ytdlp" and "gallerydl" are refused for lack of a manifest.
TEST(LibraryFileUsagePolicyTest, TheSingleOutputRuleReadsThePlanOrElseTheMethod) {
  const QString sidecar = QString::fromUtf8(LibraryFileUsagePolicy::kSidecarMessage);
  const QString noManifest = QString::fromUtf8(LibraryFileUsagePolicy::kNoManifestMessage);
  const ChapterRange first{std::chrono::seconds(0), std::chrono::seconds(10)};
  const ChapterRange second{std::chrono::seconds(20), std::chrono::seconds(30)};
  engines::GalleryDownloadPlan gallery;
  gallery.outputFilename = QStringLiteral("photo");
  struct Case {
    const char* label;
    std::optional<QString> plan;
    const char* method;
    QString problem;
  };
  const Case cases[] = {
      {"plain yt-dlp plan", retryPlan([](RetryDownloadPlan&) {}), "ytdlp", {}},
      {"embedded subtitles and thumbnail, one range",
       retryPlan([&](RetryDownloadPlan& p) {
         // Subtitles and thumbnail are embedded here, so they add no file of their own. The rows
         // below switch on subtitlesEnabled or writeThumbnail without the embed flag, and those
         // are refused.
         p.extras.subtitlesEnabled = p.extras.embedSubtitles = p.extras.writeThumbnail = p.extras.embedThumbnail = true;
         p.selectedChapterRanges = QList<ChapterRange>{first};
       }),
       "ytdlp",
       {}},
      {"two chapter ranges", retryPlan([&](RetryDownloadPlan& p) {
         // One selected range still gives one output, as the row above shows; the second range is
         // what turns the answer into a refusal.
         p.selectedChapterRanges = QList<ChapterRange>{first, second};
       }),
       "ytdlp", sidecar},
      {"subtitle side files", retryPlan([](RetryDownloadPlan& p) { p.extras.subtitlesEnabled = true; }), "ytdlp", sidecar},
      {"thumbnail side file", retryPlan([](RetryDownloadPlan& p) { p.extras.writeThumbnail = true; }), "ytdlp", sidecar},
      {"split chapters", retryPlan([](RetryDownloadPlan& p) { p.splitChapters = true; }), "ytdlp", sidecar},
      {"blank post-processor arguments",
       retryPlan([](RetryDownloadPlan& p) { p.customPostprocessorArgs = QStringLiteral("  "); }),
       "ytdlp",
       {}},
      {"post-processor arguments",
       retryPlan([](RetryDownloadPlan& p) { p.customPostprocessorArgs = QStringLiteral("-x"); }), "ytdlp", sidecar},
      {"gallery plan under any method", gallery.toJsonString(), "ytdlp", {}},
      {"malformed plan, yt-dlp method", QStringLiteral("{\"version\": 1,"), "ytdlp", noManifest},
      {"no plan, yt-dlp method", std::nullopt, "ytdlp", noManifest},
      {"no plan, native", std::nullopt, "native", {}},
      {"malformed plan, native once", QStringLiteral("[]"), "native_post_once", {}},
      {"no plan, api", std::nullopt, "api", {}},
      {"no plan, gallery-dl method", std::nullopt, "gallerydl", noManifest},
  };
  for (const Case& c : cases) {
    const auto problem = LibraryFileUsagePolicy::singleOutputProblem(downloadWith(c.plan, QString::fromUtf8(c.method)));
    // An absent problem becomes an empty string, which equals the {} in the table rows that expect
    // no refusal.
    EXPECT_EQ(problem.value_or(QString()), c.problem) << c.label;
  }
}

// Paths are compared after trimming, cleaning and decoding: "/library//Clips/./clip.mp4" equals
// the plain path and "%20" equals a space, while letter case still counts. Whatever cannot be read
// as a local file gives false, and so do two empty strings, although they are equal as text.
TEST(LibraryFileUsagePolicyTest, SamePathReadsFileAddressesAndFailsClosed) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/library/Clips/clip.mp4", "/library/Clips/clip.mp4", true},
      {"  /library/Clips/clip.mp4 ", "/library//Clips/./clip.mp4", true},
      {"file:///library/Clips/clip%20one.mp4", "/library/Clips/clip one.mp4", true},
      {"/library/Clips/Clip.mp4", "/library/Clips/clip.mp4", false},
      {"file://%zz", "/library/Clips/clip.mp4", false},
      {"file://other-host/library/Clips/clip.mp4", "/library/Clips/clip.mp4", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LibraryFileUsagePolicy::samePath(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same)
        << c.a << " vs " << c.b;
  }
}

class LibraryFileUsagePolicyJobsTest : public testing::LibraryDatabaseTest {
 protected:
  void SetUp() override {
    LibraryDatabaseTest::SetUp();
    // Download 7 is the file under test and download 8 a bystander in another folder. Both use
    // "native" without a plan, which the table above shows to be no single-output problem, so a
    // refusal in these tests comes from the job rows.
    exec(QStringLiteral(
        "INSERT INTO downloads (id, url, filename, save_path, status, platform, download_method) "
        "VALUES (7, 'https://media.test/v', 'clip.mp4', '/library/Clips', 'completed', 'generic', "
        "'native'), (8, 'https://media.test/w', 'other.mp4', '/library', 'completed', 'generic', 'native')"));
  }

  // The stored file names are fixed to 'in' and 'out', whatever the paths are. That lets the
  // rewrite test see whether input_filename was updated together with input_path. Without a
  // downloadId the job can be tied to a file only through its paths.
  void job(const QString& id, const QString& input, const QString& output, const QString& status,
           std::optional<qint64> downloadId = std::nullopt) {
    exec(QStringLiteral("INSERT INTO conversion_jobs (id, input_path, input_filename, output_path, output_filename, "
                        "status, config_json, created_at, download_id) VALUES (?, ?, 'in', ?, 'out', ?, '{}', 0, ?)"),
         database::sqlArgs(id, input, output, status, database::SqlValue(downloadId)));
  }

  // Asks through one of two entry points: with no id, by path alone, otherwise by download. For an
  // id other than 7 the file name is changed too, so the path matches no job and only the download
  // id can cause a refusal.
  QString allowed(LibraryFileUsagePolicy& policy, std::optional<qint64> downloadId = 7) {
    if (!downloadId) return testing::messageOf(testing::awaitTask(policy.ensurePathMoveAllowed(kFile, {})));
    database::Download download = downloadWith(std::nullopt, QStringLiteral("native"));
    download.id = *downloadId;
    if (*downloadId != 7) download.filename = QStringLiteral("elsewhere.mp4");
    return testing::messageOf(testing::awaitTask(policy.ensureMoveAllowed(download, true, {})));
  }

  static inline const QString kFile = QStringLiteral("/library/Clips/clip.mp4");
};

TEST_F(LibraryFileUsagePolicyJobsTest, OnlyFinishedJobsLetTheFileMove) {
  const QString active = QString::fromUtf8(LibraryFileUsagePolicy::kActiveJobMessage);
  LibraryFileUsagePolicy policy(*db_);
  for (const char* status : {"completed", "failed", "cancelled"}) {
    // Leaves only the row of this round in the table, so a status from an earlier round cannot
    // decide the answer.
    exec(QStringLiteral("DELETE FROM conversion_jobs"));
    job(QStringLiteral("j"), kFile, QStringLiteral("/out/x.mkv"), QString::fromUtf8(status));
    EXPECT_EQ(allowed(policy), QString()) << status;
    EXPECT_EQ(allowed(policy, std::nullopt), QString()) << status;
  }
  // A status the policy does not know counts as active, so an unexpected value blocks the move
  // instead of letting it through.
  for (const char* status : {"queued", "probing", "converting", "paused", "no such status"}) {
    exec(QStringLiteral("DELETE FROM conversion_jobs"));
    job(QStringLiteral("j"), QStringLiteral("file://") + kFile, QStringLiteral("/out/x.mkv"),
        QString::fromUtf8(status));
    EXPECT_EQ(allowed(policy), active) << status;
    EXPECT_EQ(allowed(policy, std::nullopt), active) << status;
  }

  // Linked through the download id alone, or through the output path.
  exec(QStringLiteral("DELETE FROM conversion_jobs"));
  job(QStringLiteral("by-id"), QStringLiteral("/elsewhere/in.mp4"), QStringLiteral("/out/x.mkv"),
      QStringLiteral("queued"), 8);
  EXPECT_EQ(allowed(policy, 8), active);
  // The same queued job belongs to download 8 and touches neither path of download 7, so it must
  // not hold that one back.
  EXPECT_EQ(allowed(policy), QString());
  exec(QStringLiteral("DELETE FROM conversion_jobs"));
  job(QStringLiteral("by-output"), QStringLiteral("/elsewhere/in.mp4"), kFile, QStringLiteral("converting"));
  EXPECT_EQ(allowed(policy), active);
  // A malformed address names no file.
  exec(QStringLiteral("DELETE FROM conversion_jobs"));
  job(QStringLiteral("malformed"), QStringLiteral("file://%zz/library/Clips/clip.mp4"), QStringLiteral("/out/x.mkv"),
      QStringLiteral("queued"));
  EXPECT_EQ(allowed(policy), QString());
}

// Five rows cover the ways a job can relate to the moved file. Only a finished job whose input is
// that file is rewritten: "done" and "failed-url". The paused job, the one linked by id alone and
// the one that has the file as its output keep their paths.
TEST_F(LibraryFileUsagePolicyJobsTest, FinishedInputsFollowTheFileInsideTheCallersTransaction) {
  const QString moved = QStringLiteral("/library/Other/clip (1).mp4");
  job(QStringLiteral("done"), kFile, QStringLiteral("/out/done.mkv"), QStringLiteral("completed"));
  job(QStringLiteral("failed-url"), QStringLiteral("file://") + kFile, QStringLiteral("/out/f.mkv"),
      QStringLiteral("failed"));
  job(QStringLiteral("paused"), kFile, QStringLiteral("/out/p.mkv"), QStringLiteral("paused"));
  job(QStringLiteral("by-id"), QStringLiteral("/elsewhere/in.mp4"), QStringLiteral("/out/i.mkv"),
      QStringLiteral("completed"), 7);
  job(QStringLiteral("output"), QStringLiteral("/elsewhere/in2.mp4"), kFile, QStringLiteral("completed"));
  LibraryFileUsagePolicy policy(*db_);
  // Takes a snapshot of the table as one text per job. Sorting by id makes the lists comparable
  // whatever order the rows were inserted or updated in.
  auto inputs = [&] {
    QStringList rows;
    for (const database::SqlRow& row :
         select(QStringLiteral("SELECT id, input_path, input_filename, output_path FROM conversion_jobs ORDER BY id"))
             .rows) {
      QStringList cells;
      for (const database::SqlValue& value : row.values()) cells << value.toText().value_or(QString());
      rows << cells.join(QLatin1Char('|'));
    }
    return rows;
  };
  const QStringList before = inputs();

  // A transaction that fails after the rewrite takes the rewrite back with it.
  auto rolledBack =
      testing::awaitTask(db_->transaction([&](database::QueryScope tx) -> QCoro::Task<core::Result<void>> {
        // The new path comes before the old one. Both are strings, so swapping them would still
        // compile. Passing tx makes the rewrite part of the caller's transaction.
        auto done = co_await policy.rewriteInactiveConversionInputs(7, moved, kFile, tx);
        if (done.isFailure()) co_return done;
        co_return core::Result<void>::failure(core::AppException::storage(QStringLiteral("later step failed")));
      }));
  EXPECT_TRUE(rolledBack.isFailure());
  EXPECT_EQ(inputs(), before);

  auto committed = testing::awaitTask(db_->transaction([&](database::QueryScope tx) -> QCoro::Task<core::Result<void>> {
    co_return co_await policy.rewriteInactiveConversionInputs(7, moved, kFile, tx);
  }));
  ASSERT_TRUE(committed.isSuccess()) << committed.toString().toStdString();
  // A rewritten row gets the plain new path, even where a file URL was stored before, and its
  // input_filename changes from "in" to "clip (1).mp4".
  EXPECT_EQ(inputs(), (QStringList{
                          QStringLiteral("by-id|/elsewhere/in.mp4|in|/out/i.mkv"),
                          QStringLiteral("done|/library/Other/clip (1).mp4|clip (1).mp4|/out/done.mkv"),
                          QStringLiteral("failed-url|/library/Other/clip (1).mp4|clip (1).mp4|/out/f.mkv"),
                          QStringLiteral("output|/elsewhere/in2.mp4|in|/library/Clips/clip.mp4"),
                          QStringLiteral("paused|/library/Clips/clip.mp4|in|/out/p.mkv"),
                      }));
}

}  // namespace
}  // namespace app::library
