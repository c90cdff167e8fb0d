/*
 * Tests the queries on conversion jobs against a real database: insertion and listing, partial
 * updates, deletion and the count of linked jobs. Jobs are written and read back through the query
 * class under test, so a fault in its insert or list method shows up in most tests here. Writes
 * that leave out an optional value are followed by checks that the stored value survived.
 */
#include "core/database/queries/conversion_job_queries.h"

#include "core/database/database_errors.h"
#include "core/database/queries/download_queries_test_support.h"
#include "core/database/schema/invalid_data_exception.h"

#include <gtest/gtest.h>

namespace app::database {
namespace {

using testing::awaitTask;
using testing::failureOf;

class ConversionJobQueriesTest : public testing::QueryTest {
protected:
  void SetUp() override {
    QueryTest::SetUp();
    // The base SetUp must run first, because it provides the database that the queries refer to.
    jobs_ = std::make_unique<ConversionJobQueries>(*db_);
  }

  void insertJob(const QString& id, qint64 createdAt, const QString& input = QStringLiteral("/in/a.mkv"),
                 const QString& output = QStringLiteral("/out/a.mp4"), std::optional<qint64> downloadId = {}) {
    ConversionJobsCompanion job = ConversionJobsCompanion::insert(
        id, input, output, QStringLiteral("a.mkv"), QStringLiteral("a.mp4"), QStringLiteral("queued"),
        QStringLiteral("{\"format\":\"mp4\"}"), QDateTime::fromSecsSinceEpoch(createdAt));
    job.downloadId = downloadId;
    auto inserted = awaitTask(jobs_->insertConversionJob(std::move(job)));
    ASSERT_TRUE(inserted.isSuccess()) << failureOf(inserted);
  }

  // Finds the row in the full list. A missing id records a failure and returns an empty row, so
  // the test goes on and its later comparisons are likely to fail as well.
  ConversionJobRow job(const QString& id) {
    for (const ConversionJobRow& row : awaitTask(jobs_->getAllConversionJobs()).dataOrThrow()) {
      if (row.id == id) return row;
    }
    ADD_FAILURE() << "no job " << id.toStdString();
    return {};
  }

  std::unique_ptr<ConversionJobQueries> jobs_;
};

// The times go in as 100, 300, 200, so neither insertion order nor its reverse gives the expected
// list. Only sorting by creation time does.
TEST_F(ConversionJobQueriesTest, InsertAndListNewestFirst) {
  insertJob(QStringLiteral("old"), 100);
  insertJob(QStringLiteral("new"), 300);
  insertJob(QStringLiteral("mid"), 200);
  QStringList order;
  for (const ConversionJobRow& row : awaitTask(jobs_->getAllConversionJobs()).dataOrThrow()) order.append(row.id);
  EXPECT_EQ(order, (QStringList{QStringLiteral("new"), QStringLiteral("mid"), QStringLiteral("old")}));
  const ConversionJobRow stored = job(QStringLiteral("old"));
  // The insert names neither progress nor input size, so these zeros are the defaults.
  EXPECT_EQ(stored.progress, 0.0);
  EXPECT_EQ(stored.inputSize, 0);
  EXPECT_EQ(stored.createdAt.toSecsSinceEpoch(), 100);

  // A taken id fails on the key; a job without created_at is refused before SQLite.
  ConversionJobsCompanion again = ConversionJobsCompanion::insert(
      QStringLiteral("old"), QStringLiteral("i"), QStringLiteral("o"), QStringLiteral("i"), QStringLiteral("o"),
      QStringLiteral("queued"), QStringLiteral("{}"), QDateTime::fromSecsSinceEpoch(1));
  auto duplicate = awaitTask(jobs_->insertConversionJob(std::move(again)));
  EXPECT_TRUE(hasSqliteCode(duplicate.exceptionOrNull(), sqlite_code::constraint)) << failureOf(duplicate);
  ConversionJobsCompanion undated = ConversionJobsCompanion::insert(
      QStringLiteral("x"), QStringLiteral("i"), QStringLiteral("o"), QStringLiteral("i"), QStringLiteral("o"),
      QStringLiteral("queued"), QStringLiteral("{}"), QDateTime());
  // The factory demands a date, so the value has to be taken out afterwards. Absent means that the
  // insert does not mention the column at all.
  undated.createdAt = Value<QDateTime>::absent();
  auto refused = awaitTask(jobs_->insertConversionJob(std::move(undated)));
  EXPECT_NE(dynamic_cast<const InvalidDataException*>(refused.exceptionOrNull().get()), nullptr) << failureOf(refused);
  // Still the three jobs from the start: neither refused insert left a row.
  EXPECT_EQ(awaitTask(jobs_->getAllConversionJobs()).dataOrThrow().size(), 3u);
}

TEST_F(ConversionJobQueriesTest, ProgressWritesOnlyTheGivenOptionalValues) {
  insertJob(QStringLiteral("j"), 100);
  const QDateTime started = QDateTime::fromSecsSinceEpoch(1'000);
  ConversionJobProgressValues first;
  first.startedAt = started;
  first.errorMessage = QStringLiteral("warning");
  ASSERT_TRUE(awaitTask(jobs_->updateConversionJobProgress(QStringLiteral("j"), QStringLiteral("converting"), 0.25,
                                                           first))
                  .isSuccess());

  // No optional values this time. Status and progress change, while the start time and the message
  // of the first call must stay.
  ASSERT_TRUE(awaitTask(jobs_->updateConversionJobProgress(QStringLiteral("j"), QStringLiteral("converting"), 0.5))
                  .isSuccess());
  ConversionJobRow row = job(QStringLiteral("j"));
  EXPECT_EQ(row.status, QStringLiteral("converting"));
  EXPECT_DOUBLE_EQ(row.progress, 0.5);
  EXPECT_EQ(row.startedAt, started);
  EXPECT_EQ(row.errorMessage, QStringLiteral("warning"));
  EXPECT_EQ(row.outputSize, std::nullopt);
  EXPECT_EQ(row.completedAt, std::nullopt);

  // Each call adds only what it carries: after this one the row holds the start time and message
  // of the first call together with the end time and size of the last.
  ConversionJobProgressValues last;
  last.completedAt = QDateTime::fromSecsSinceEpoch(2'000);
  last.outputSize = 5'000;
  ASSERT_TRUE(awaitTask(jobs_->updateConversionJobProgress(QStringLiteral("j"), QStringLiteral("completed"), 1.0, last))
                  .isSuccess());
  row = job(QStringLiteral("j"));
  EXPECT_EQ(row.outputSize, 5'000);
  EXPECT_EQ(row.completedAt->toSecsSinceEpoch(), 2'000);
  EXPECT_EQ(row.startedAt, started);
  EXPECT_EQ(row.errorMessage, QStringLiteral("warning"));

  // An unknown job changes nothing and is no failure.
  EXPECT_TRUE(awaitTask(jobs_->updateConversionJobProgress(QStringLiteral("none"), QStringLiteral("x"), 0.1)).isSuccess());
}

TEST_F(ConversionJobQueriesTest, StatusAndOutputTargetWrites) {
  insertJob(QStringLiteral("j"), 100);
  ASSERT_TRUE(awaitTask(jobs_->updateConversionJobStatus(QStringLiteral("j"), QStringLiteral("failed"),
                                                         QStringLiteral("ffmpeg exited")))
                  .isSuccess());
  // Without a message the old one stays, even though the job is queued again. The download queries
  // differ here: there a status write without a message clears the column.
  ASSERT_TRUE(awaitTask(jobs_->updateConversionJobStatus(QStringLiteral("j"), QStringLiteral("queued"))).isSuccess());
  ConversionJobRow row = job(QStringLiteral("j"));
  EXPECT_EQ(row.status, QStringLiteral("queued"));
  EXPECT_EQ(row.errorMessage, QStringLiteral("ffmpeg exited"));

  // Name and path of the output change together. The input path and the status are checked to show
  // that nothing else was written.
  ASSERT_TRUE(awaitTask(jobs_->updateConversionJobOutputTarget(QStringLiteral("j"), QStringLiteral("b (1).mp4"),
                                                               QStringLiteral("/out/b (1).mp4")))
                  .isSuccess());
  row = job(QStringLiteral("j"));
  EXPECT_EQ(row.outputFilename, QStringLiteral("b (1).mp4"));
  EXPECT_EQ(row.outputPath, QStringLiteral("/out/b (1).mp4"));
  EXPECT_EQ(row.inputPath, QStringLiteral("/in/a.mkv"));
  EXPECT_EQ(row.status, QStringLiteral("queued"));
}

TEST_F(ConversionJobQueriesTest, DeleteAnswersTheNumberDeleted) {
  insertJob(QStringLiteral("j"), 100);
  EXPECT_EQ(awaitTask(jobs_->deleteConversionJob(QStringLiteral("j"))).dataOrThrow(), 1);
  // Deleting a job that is already gone is a success with the count 0, not a failure.
  EXPECT_EQ(awaitTask(jobs_->deleteConversionJob(QStringLiteral("j"))).dataOrThrow(), 0);
}

TEST_F(ConversionJobQueriesTest, LinkCountMatchesDownloadOrExactPathOnce) {
  insertJob(QStringLiteral("by-download"), 1, QStringLiteral("/a"), QStringLiteral("/b"), 7);
  insertJob(QStringLiteral("by-input"), 2, QStringLiteral("/shared"), QStringLiteral("/c"));
  insertJob(QStringLiteral("by-output"), 3, QStringLiteral("/d"), QStringLiteral("/shared"));
  insertJob(QStringLiteral("both"), 4, QStringLiteral("/same"), QStringLiteral("/same"), 7);
  struct Case {
    qint64 downloadId;
    const char* path;
    qint64 expected;
  };
  // No job has download 99, so those cases test the path alone. "/shared" is the input of one job
  // and the output of another, which makes 2, and "/SHARED" finds none because case matters. The
  // job "both" fits 7 and "/same" in three ways but counts once, so that case gives 2 together
  // with "by-download". For 7 and "/shared" two jobs match by download and two others by path,
  // which makes 4.
  for (const Case& c : {Case{99, "/nowhere", 0}, Case{7, "/nowhere", 2}, Case{99, "/shared", 2},
                        Case{99, "/SHARED", 0}, Case{99, "/same", 1}, Case{7, "/same", 2}, Case{7, "/shared", 4}}) {
    SCOPED_TRACE(std::to_string(c.downloadId) + " " + c.path);
    EXPECT_EQ(awaitTask(jobs_->countConversionJobsLinkedTo(c.downloadId, QString::fromLatin1(c.path))).dataOrThrow(),
              c.expected);
  }
}

}  // namespace
}  // namespace app::database
