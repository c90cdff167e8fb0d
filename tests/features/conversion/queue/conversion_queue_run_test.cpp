/*
 * Checks the conversion queue from admission to the recorded result, after two tests of plain
 * functions for error texts, progress steps and time estimates. The fixture owns a temporary
 * folder, a database, an admission gate and a repository, and builds the queue over them at the
 * first call of queue(), so rows, tools and options are put in place before that call. Tests then
 * drive the event loop until a job settles and compare three records of it: the queue's job, the
 * database row and the file on disk. What ffmpeg and ffprobe do is steered by swapping links for
 * scripts in the tools folder. The crash tests start this same binary again as a child, kill it,
 * and open its database anew to see what the next start makes of the jobs.
 */
#include "features/conversion/public/queue/conversion_queue_notifier.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/queries/conversion_job_queries.h"
#include "core/database/query_executor.h"
#include "core/desktop/notification_service.h"
#include "core/l10n/localization_layer.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/data/deep_filter_service.h"
#include "app/host/desktop/stand_in_notification_server.h"
#include "features/library/library_display_run.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/child_runs.h"
#include "support/fake_file_manager.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QDirIterator>
#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace app::conversion {
namespace {

using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// The table pins the order of the rules as well as their texts. "Encoder libfoo Not Found" shows
// that letter case is ignored. The words "already exists" do not earn the short text alone: the
// plain sentence comes back unchanged, while the one with the overwrite prompt is shortened. Text
// that no rule matches is cut, so 300 characters become 200 plus "...", 203 in all.
TEST(ConversionErrorTextTest, FailuresGetShortTextsByTheFirstRuleThatMatches) {
  const QString longUnmatched = QString(300, QLatin1Char('x'));
  const QString existsOnly = QStringLiteral("File 'a.mp4' already exists.");
  struct Case {
    QString error;
    QString expected;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("/out/a.mp4: Permission denied"),
       QStringLiteral("Permission denied \u2014 check that the output folder is writable")},
      {QStringLiteral("No such file or directory"),
       QStringLiteral("Input file not found \u2014 it may have been moved or deleted")},
      {QStringLiteral("Invalid data found when processing input"),
       QStringLiteral("Invalid data \u2014 the input file may be corrupt. Try re-downloading it")},
      {QStringLiteral("Encoder libfoo Not Found"),
       QStringLiteral("Codec not available \u2014 try a different output format or codec in Advanced settings")},
      {QStringLiteral("File exists: already exists, overwrite? [y/N]"), QStringLiteral("Output file already exists")},
      {QStringLiteral("Cannot allocate memory"),
       QStringLiteral("Out of memory \u2014 try a lower resolution or close other applications")},
      {QStringLiteral("Process killed"),
       QStringLiteral("Process was terminated \u2014 conversion may have used too much memory")},
      {existsOnly, existsOnly},
      {longUnmatched, QString(200, QLatin1Char('x')) + QStringLiteral("...")},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeConversionError(c.error), c.expected) << c.error.toStdString();
}

// Progress is compared in whole twentieths, so a job has at most about twenty steps worth writing.
// The half rounds up: 0.024 is 0.48 of a twentieth and stays at zero, 0.025 is 0.5 and reaches
// one. A fall from 0.5 to 0.4 changes the twentieth but is not a step, because progress only
// counts forwards.
TEST(ConversionProgressPolicyTest, RowsFollowInFiveStepsAndEtasAreSmoothed) {
  struct Step {
    double before;
    double after;
    bool written;
  };
  // 0.11 and 0.12 are both two twentieths; 0.13 rounds up to three.
  for (const Step& step : {Step{0.11, 0.12, false}, Step{0.12, 0.13, true}, Step{0.0, 0.024, false},
                           Step{0.0, 0.025, true}, Step{0.96, 0.97, false}, Step{0.5, 0.4, false}}) {
    EXPECT_EQ(reachesConversionProgressStep(step.before, step.after), step.written) << step.before << " -> " << step.after;
  }

  // The caller owns the sample list, and the function both reads and extends it. A missing
  // estimate gives none back, and the first two estimates pass through unrounded, which is why
  // 10500 ms returns as it came.
  QList<qint64> samples;
  EXPECT_EQ(smoothConversionEta(samples, std::nullopt), std::nullopt);
  EXPECT_EQ(smoothConversionEta(samples, 10500ms), 10500ms);
  EXPECT_EQ(smoothConversionEta(samples, 20s), 20s);
  // From the third estimate on: the rounded mean of whole seconds (10, 20, 31).
  EXPECT_EQ(smoothConversionEta(samples, 31s), std::chrono::milliseconds(20s));
  // Eleven estimates have gone in by the end of the loop, yet the list holds eight: the oldest are
  // dropped. The next line proves which ones went. Had 10, 20 and 31 stayed beside five samples of
  // 100, the mean would be about 70 s instead of 100 s.
  for (int n = 0; n < 8; ++n) smoothConversionEta(samples, 100s);
  EXPECT_EQ(samples.size(), 8);
  EXPECT_EQ(smoothConversionEta(samples, 100s), std::chrono::milliseconds(100s));
}

// The real queue over a migrated database, the real engine and ffmpeg. The tools folder holds
// links to the system's ffmpeg and ffprobe, or a script in ffmpeg's place, so a test can remove,
// replace or repair the tool the queue finds.
class ConversionQueueRunTest : public testing::TempDirTest {
 protected:
  // The order matters. The tools folder must be known before makeRepository(), which copies the
  // ffmpeg path into its lookup. The queue is not made here, so a test can still insert rows, swap
  // tools or change options first.
  void SetUp() override {
    TempDirTest::SetUp();
    const testing::MediaClips& clips = testing::MediaClips::shared();
    // A failed ASSERT returns from SetUp at once, and the test body is then skipped by GoogleTest,
    // so no test runs without its clip.
    ASSERT_TRUE(clips.ok()) << clips.error;
    clip_ = clips.mp4;
    toolsDir_ = tempDir().filePath(QStringLiteral("tools"));
    QDir().mkpath(toolsDir_);
    linkRealTools();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    makeRepository();
    inputDir_ = tempDir().filePath(QStringLiteral("in"));
    QDir().mkpath(inputDir_);
  }

  // The queue goes first because it was built on references to the repository, the database and
  // the gate. The short run of the event loop lets work that is already posted finish before the
  // database closes. The crash tests may have closed the database themselves, hence the check.
  void TearDown() override {
    queue_.reset();
    testing::runFor(50ms);
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Before the queue is made: the queue keeps the repository it was given.
  void makeRepository(ConversionDatasourceOptions options = {}) {
    options.thumbnailCacheFolder = tempDir().filePath(QStringLiteral("thumbs"));
    // Copied into the lambda by value: the lookup keeps this path whatever happens to the
    // fixture's strings. The path stays the same while the file behind it is swapped, so the
    // repository needs no rebuilding when a tool is replaced.
    const QString ffmpeg = ffmpegPath();
    repository_ = std::make_unique<ConversionRepositoryImpl>(ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_), options));
  }

  QString ffmpegPath() const { return QDir(toolsDir_).filePath(QStringLiteral("ffmpeg")); }

  // Puts a bash script in the place of a tool.
  void replaceToolWithScript(const QString& tool, const QByteArray& body) {
    const QString path = QDir(toolsDir_).filePath(tool);
    // The entry is usually a link to the system's tool. Opening it for writing would follow the
    // link to the real program, so the link itself is removed first and a new plain file takes its
    // name.
    QFile::remove(path);
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/bash\n" + body);
    // Closing flushes the buffered text, so the script is complete on disk before something runs
    // it. The owner's execute bit is set as well, since a file created by QFile is not executable.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // Serves as first setup and as the repair. QFile::link does not replace an existing entry, so
  // old links or scripts are removed first; removing a link leaves its target alone. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void linkRealTools() {
    QFile::remove(ffmpegPath());
    QFile::remove(QDir(toolsDir_).filePath(QStringLiteral("ffprobe")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/ffmpeg"), ffmpegPath()));
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/ffprobe"), QDir(toolsDir_).filePath(QStringLiteral("ffprobe"))));
  }

  // An ffmpeg that copies `source` to the output (its last argument) and exits 0.
  void replaceFfmpegWithCopyOf(const QString& source) {
    replaceToolWithScript(QStringLiteral("ffmpeg"),
                          "for a; do last=\"$a\"; done\n/bin/cp '" + source.toUtf8() + "' \"$last\"\n");
  }

  // Builds the two callbacks through which the queue finds and repairs ffmpeg. Both read the
  // fixture's fields when they are called, not when they are made, so a test can change
  // lookupHold_ or repairWorks_ while the queue is running.
  ConversionToolAccess tools() {
    ConversionToolAccess access;
    const QString path = ffmpegPath();
    access.ffmpegPath = [path, this]() -> QCoro::Task<std::optional<QString>> {
      // A lambda's captures live in the lambda, not in the coroutine frame. The copy puts the path
      // into the frame, so it is still there after the wait. The hold is copied in the same way,
      // which lets a test clear lookupHold_ while a lookup is suspended on it.
      const QString found = path;
      if (const std::optional<core::OneShot<core::Unit>> hold = lookupHold_) co_await hold->wait();
      // Asked of the disk after the wait, so the answer reflects the tool as it is when the lookup
      // goes on. A dangling link counts as missing, since QFileInfo follows it to its target.
      if (!QFileInfo(found).isFile()) co_return std::nullopt;
      co_return found;
    };
    access.repairFfmpeg = [this]() -> QCoro::Task<bool> {
      // Counted on entry, so a repair that fails counts too. The pause keeps the repair open long
      // enough for other jobs to find ffmpeg missing and join it; with an instant answer they
      // could each ask for one of their own.
      ++repairs_;
      co_await QCoro::sleepFor(100ms);
      if (repairWorks_) linkRealTools();
      co_return repairWorks_;
    };
    return access;
  }

  // Makes the queue at the first call and hands back the same one afterwards, so the processor
  // count matters only in that first call. The worker timeout and the notification service are
  // read here once and must be set before. Whether notices are on is asked through a lambda and
  // can change later. After queue_.reset() the next call builds a new queue on the same database,
  // which is how tests imitate a restart.
  ConversionQueueNotifier& queue(int processors = 4) {
    if (!queue_) {
      ConversionQueueOptions options;
      options.processorCount = [processors] { return processors; };
      options.workerExitTimeout = workerExitTimeout_;
      options.notifications = notifications_;
      queue_ = std::make_unique<ConversionQueueNotifier>(
          *repository_, *db_, tools(), gate_, [this] { return notificationsOn_; }, [this] { ++studioOpened_; }, options);
      // Connected before the load is awaited, so changes signalled while stored rows are being
      // settled or started are recorded too.
      QObject::connect(queue_.get(), &ConversionQueueNotifier::jobChanged, [this](const QString& id) {
        const std::optional<ConversionJob> job = queue_->job(id);
        // A change can be signalled for a job that is no longer in the list; there is nothing to
        // record then.
        if (!job) return;
        QList<ConversionStatus>& seen = statuses_[id];
        // Progress changes arrive through the same signal. Repeats of the last status are dropped,
        // so the list holds transitions: probing, converting and completed stay three entries
        // however many progress reports lie between them.
        if (seen.isEmpty() || seen.last() != job->status) seen.append(job->status);
        maxActive_ = std::max(maxActive_, queue_->activeCount());
        // Jobs are picked (made probing) in order; two picked together may reach ffmpeg in either order.
        if (job->status == ConversionStatus::probing && !startOrder_.contains(id)) startOrder_.append(id);
      });
      // Without this wait a test could look at jobs before the rows are read. Tests that insert
      // interrupted rows rely on it and check the outcome directly after queue().
      awaitTask(queue_->waitUntilLoaded());
    }
    return *queue_;
  }

  // Copies the given clip, or the shared one, into the input folder under a new name, so that a
  // test can delete or move an input without touching the shared clip. An old file of that name is
  // removed first because QFile::copy does not overwrite.
  QString input(const QString& name, const QString& source = {}) {
    const QString path = QDir(inputDir_).filePath(name);
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(source.isEmpty() ? clip_ : source, path));
    return path;
  }

  // Waits for the admission only, not for the job: on return it may be queued, probing or further
  // on. If the admission fails, the test is marked failed and a default job comes back, so the
  // caller's later checks fail as well.
  ConversionJob admit(const QString& inputPath, ConversionConfig config = {},
                      std::optional<QString> preset = std::nullopt) {
    auto admitted = awaitTask(queue().addToQueue(std::move(config), inputPath, std::move(preset)));
    // The streamed text is evaluated only when the expectation fails, so the exception is not
    // touched after a success.
    EXPECT_TRUE(admitted.isSuccess()) << admitted.exceptionOrNull()->toString().toStdString();
    return admitted.isSuccess() ? admitted.dataOrThrow() : ConversionJob{};
  }

  // Runs the event loop until the job has reached one of the three final statuses, or returns
  // false at the limit. True does not mean success, so callers check the status afterwards. A job
  // that is already final returns at once.
  bool settles(const QString& id, std::chrono::milliseconds limit = 60s) {
    return runUntil(
        [&] {
          const std::optional<ConversionJob> job = queue().job(id);
          return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed ||
                         job->status == ConversionStatus::cancelled);
        },
        limit);
  }

  // An unknown id gives a default job, not an error. Where it matters that a job is gone, the
  // tests ask queue().job(id) for a value instead.
  ConversionJob jobOf(const QString& id) { return queue().job(id).value_or(ConversionJob{}); }

  // Reads the table itself, past the queue's own list, so a status that was changed in memory but
  // not stored shows up as a difference. A missing row is reported as a failure, and the empty row
  // returned keeps the test going.
  database::ConversionJobRow rowOf(const QString& id) {
    database::ConversionJobQueries queries(*db_);
    for (database::ConversionJobRow& row : awaitTask(queries.getAllConversionJobs()).dataOrThrow()) {
      if (row.id == id) return row;
    }
    ADD_FAILURE() << "no row " << id.toStdString();
    return {};
  }

  // Writes a row as an earlier run of the application would have left it, with progress at 0.3 and
  // no start time. The queue reads rows when it loads, so this must come before the queue() call
  // that is meant to see the row. The creation seconds decide its place among the other jobs.
  void insertRow(const QString& id, const QString& inputPath, const QString& output, const QString& status,
                 qint64 createdSecs, const QString& configJson = QStringLiteral("{}")) {
    database::ConversionJobsCompanion others;
    others.progress = 0.3;
    database::ConversionJobQueries queries(*db_);
    ASSERT_TRUE(awaitTask(queries.insertConversionJob(database::ConversionJobsCompanion::insert(
                              id, inputPath, output, QFileInfo(inputPath).fileName(), QFileInfo(output).fileName(),
                              status, configJson, QDateTime::fromSecsSinceEpoch(createdSecs), std::move(others))))
                    .isSuccess());
  }

  QString clip_;
  QString toolsDir_;
  QString inputDir_;
  // The database, the gate and the repository are declared ahead of the queue. Members are
  // destroyed in reverse order, so the queue goes before the things it refers to even if TearDown
  // did not reset it.
  std::unique_ptr<database::AppDatabase> db_;
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<ConversionRepositoryImpl> repository_;
  std::unique_ptr<ConversionQueueNotifier> queue_;
  QHash<QString, QList<ConversionStatus>> statuses_;
  // Holds an id once, at its first start: a retry that makes the job probing again adds nothing.
  QStringList startOrder_;
  // The highest number of active jobs seen at a change signal, so it is a sample taken at those
  // moments. The test with twelve jobs also counts the processes themselves.
  int maxActive_ = 0;
  int repairs_ = 0;
  bool repairWorks_ = false;
  // While set, the queue's ffmpeg lookup waits for it: jobs stay probing.
  std::optional<core::OneShot<core::Unit>> lookupHold_;
  std::chrono::milliseconds workerExitTimeout_ = 5s;
  // Not owned. The service is a local of the test that sets it, and that test must drop the queue
  // before the local goes away.
  desktop::NotificationService* notifications_ = nullptr;
  bool notificationsOn_ = false;
  int studioOpened_ = 0;
};

TEST_F(ConversionQueueRunTest, JobsRunInCreationOrderWithinTheLimitAndComplete) {
  queue(2);
  EXPECT_EQ(queue().parallelLimit(), 2);
  QStringList ids;
  // Admitted in one turn, so all of them wait while the first two run.
  std::vector<QCoro::Task<core::Result<ConversionJob>>> pending;
  for (int n = 0; n < 8; ++n) {
    pending.push_back(queue().addToQueue({}, input(QStringLiteral("clip%1.mp4").arg(n)), std::nullopt));
  }
  for (auto& task : pending) {
    const auto admitted = awaitTask(std::move(task));
    ASSERT_TRUE(admitted.isSuccess());
    ids.append(admitted.dataOrThrow().id);
  }
  for (const QString& id : ids) ASSERT_TRUE(settles(id)) << id.toStdString();

  EXPECT_LE(maxActive_, 2);
  // The admissions finish their folder checks in any order; the list holds them in creation order.
  QStringList created;
  for (const ConversionJob& job : queue().jobs()) created.append(job.id);
  EXPECT_EQ(startOrder_, created);
  for (const QString& id : ids) {
    const ConversionJob job = jobOf(id);
    EXPECT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
    // Only the first two entries and the last are fixed, so a status passed through between
    // converting and completed would not break the test.
    EXPECT_EQ((statuses_[id].mid(0, 2)), (QList<ConversionStatus>{ConversionStatus::probing, ConversionStatus::converting}));
    EXPECT_EQ(statuses_[id].last(), ConversionStatus::completed);
    // QList::value gives an empty string where the index does not exist. An output that cannot be
    // probed therefore fails the comparison and does not abort the run.
    EXPECT_EQ(testing::probedLayout(job.outputPath).value(1), QStringLiteral("h264"));
    const database::ConversionJobRow row = rowOf(id);
    EXPECT_EQ(row.status, QStringLiteral("completed"));
    EXPECT_EQ(row.progress, 1.0);
    EXPECT_EQ(row.outputSize, QFileInfo(job.outputPath).size());
    EXPECT_TRUE(row.startedAt.has_value());
  }
}

// Processes whose command line names `needle`.
int processesNaming(const QString& needle);

// Measures the limit from outside, by counting encoder processes, and the row writes from inside
// the database. Neither depends on what the queue reports of itself.
TEST_F(ConversionQueueRunTest, TwelveJobsNeverRunMoreEncodersThanTheLimitAndWriteTheirRowsInSteps) {
  const QString shaky = testing::ConversionClips::shared().shaky;
  ASSERT_FALSE(shaky.isEmpty());
  // Every row change of the table is logged by the database itself.
  for (const char* sql : {"CREATE TABLE row_writes (job_id TEXT, status TEXT, progress REAL)",
                          "CREATE TRIGGER log_row_writes AFTER UPDATE ON conversion_jobs BEGIN "
                          "INSERT INTO row_writes VALUES (NEW.id, NEW.status, NEW.progress); END"}) {
    ASSERT_TRUE(awaitTask(db_->customStatement(QString::fromLatin1(sql))).isSuccess()) << sql;
  }
  queue(2);
  int mostEncoders = 0;
  const QString encoder = ffmpegPath();
  QTimer sampler;
  // Runs on the test's own event loop, so it samples while the test awaits tasks. A process that
  // ends during the scan cannot be opened or reads as empty, and is passed over.
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    int running = 0;
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
      entries.next();
      QFile cmdline(entries.filePath() + QStringLiteral("/cmdline"));
      if (!cmdline.open(QIODevice::ReadOnly)) continue;
      const QByteArray line = cmdline.readAll();
      // Arguments in /proc are separated by zero bytes. Asking for the tool's path plus a zero
      // byte at the very start counts a process only if ffmpeg is its own first argument, so a
      // launcher that names ffmpeg further along is left out. The input folder limits the count to
      // this test's jobs.
      if (line.startsWith(encoder.toUtf8() + '\0') && line.contains(inputDir_.toUtf8())) ++running;
    }
    mostEncoders = std::max(mostEncoders, running);
  });
  sampler.start(5);
  std::vector<QCoro::Task<core::Result<ConversionJob>>> pending;
  for (int n = 0; n < 12; ++n) pending.push_back(queue().addToQueue({}, input(QStringLiteral("s%1.mp4").arg(n), shaky), std::nullopt));
  QStringList ids;
  for (auto& task : pending) ids.append(awaitTask(std::move(task)).dataOrThrow().id);
  for (const QString& id : ids) ASSERT_TRUE(settles(id)) << id.toStdString();
  sampler.stop();

  // An exact match says two things: the limit was never seen exceeded, and two encoders did run
  // side by side. A queue that ran its jobs one at a time would fail here though it passes the
  // check below.
  EXPECT_EQ(mostEncoders, 2);
  EXPECT_LE(maxActive_, 2);
  QStringList created;
  for (const ConversionJob& job : queue().jobs()) created.append(job.id);
  EXPECT_EQ(startOrder_, created);
  // The row id grows with each insert, so this order is the order of the writes.
  const auto written = awaitTask(db_->customSelect(QStringLiteral("SELECT job_id, status, progress FROM row_writes ORDER BY rowid")));
  ASSERT_TRUE(written.isSuccess());
  QHash<QString, QStringList> statusesOf;
  QHash<QString, QList<double>> progressOf;
  for (const auto& row : written.dataOrThrow().rows) {
    const QString id = row.at(0).toText().value_or(QString());
    const QString status = row.at(1).toText().value_or(QString());
    if (statusesOf[id].isEmpty() || statusesOf[id].last() != status) statusesOf[id].append(status);
    // Progress is collected for the converting rows alone. A value that is not a number becomes
    // -1, which fails the checks below because it is neither the starting 0 nor a step forward.
    if (status == QLatin1String("converting")) progressOf[id].append(row.at(2).toReal().value_or(-1));
  }
  for (const QString& id : ids) {
    EXPECT_EQ(jobOf(id).status, ConversionStatus::completed) << jobOf(id).errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(statusesOf.value(id),
              (QStringList{QStringLiteral("probing"), QStringLiteral("converting"), QStringLiteral("completed")}));
    // The start writes 0; each later write reaches a new twentieth.
    const QList<double> steps = progressOf.value(id);
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.front(), 0.0);
    // Neighbouring writes must lie in different twentieths. From 0.05 to 0.10 passes, one to two;
    // from 0.05 to 0.06 would fail, since 1.2 twentieths still round to one.
    for (qsizetype n = 1; n < steps.size(); ++n) {
      EXPECT_TRUE(reachesConversionProgressStep(steps[n - 1], steps[n])) << steps[n - 1] << " -> " << steps[n];
    }
  }
}

TEST_F(ConversionQueueRunTest, AnOutputThatDoesNotReadIsFailedAndDeleted) {
  const QString garbage = tempDir().filePath(QStringLiteral("garbage.bin"));
  {
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'z'));
  }
  replaceFfmpegWithCopyOf(garbage);
  const ConversionJob job = admit(input(QStringLiteral("a.mp4")));
  ASSERT_TRUE(settles(job.id));
  const ConversionJob failed = jobOf(job.id);
  EXPECT_EQ(failed.status, ConversionStatus::failed);
  EXPECT_EQ(failed.errorMessage, QStringLiteral("The converted file is not a valid media file. Retry the conversion."));
  EXPECT_FALSE(QFileInfo::exists(failed.outputPath));
  EXPECT_EQ(rowOf(job.id).status, QStringLiteral("failed"));
}

// Both jobs get the same larger but valid clip as their output, so the validity check passes for
// each. The compress job fails on size alone, and the convert job completes with the very same
// bytes, which shows that the size rule depends on the tool id.
TEST_F(ConversionQueueRunTest, ACompressionThatGrewIsDiscardedAndTheNextJobRuns) {
  const QString small = input(QStringLiteral("small.mp4"));
  const QString bigger = testing::ConversionClips::shared().hd;
  ASSERT_FALSE(bigger.isEmpty());
  ASSERT_GT(QFileInfo(bigger).size(), QFileInfo(small).size());
  replaceFfmpegWithCopyOf(bigger);
  queue(1);
  // Any letter case of the tool id counts.
  const ConversionJob compress = admit(small, {}, QStringLiteral("Compress"));
  const ConversionJob next = admit(input(QStringLiteral("next.mp4")), {}, QStringLiteral("convert"));
  ASSERT_TRUE(settles(compress.id));
  const ConversionJob discarded = jobOf(compress.id);
  EXPECT_EQ(discarded.status, ConversionStatus::failed);
  EXPECT_TRUE(discarded.errorMessage.value_or(QString()).startsWith(
      QStringLiteral("Already smaller than compressing can make it \u2014 the result was ")));
  EXPECT_FALSE(QFileInfo::exists(discarded.outputPath));
  EXPECT_EQ(rowOf(compress.id).errorMessage, discarded.errorMessage);
  ASSERT_TRUE(settles(next.id));
  EXPECT_EQ(jobOf(next.id).status, ConversionStatus::completed);
}

// With ffmpeg gone, the lookups of three jobs find nothing at nearly the same time. The count of
// one shows that they wait for a shared repair, and the common message that its failure reaches
// them all.
TEST_F(ConversionQueueRunTest, OneRepairServesEveryJobThatFoundFfmpegMissing) {
  QFile::remove(ffmpegPath());
  queue(4);
  std::vector<QCoro::Task<core::Result<ConversionJob>>> pending;
  for (int n = 0; n < 3; ++n) pending.push_back(queue().addToQueue({}, input(QStringLiteral("m%1.mp4").arg(n)), std::nullopt));
  QStringList ids;
  for (auto& task : pending) ids.append(awaitTask(std::move(task)).dataOrThrow().id);
  for (const QString& id : ids) ASSERT_TRUE(settles(id));
  EXPECT_EQ(repairs_, 1);
  for (const QString& id : ids) {
    EXPECT_EQ(jobOf(id).errorMessage,
              QStringLiteral("FFmpeg is unavailable and automatic repair failed. Retry the conversion to try again."));
  }
  // A retry asks for a new repair, which now works.
  repairWorks_ = true;
  ASSERT_TRUE(awaitTask(queue().retryJob(ids[0])).isSuccess());
  // Waits for completed and not for any final status, because the job was already failed before
  // the retry.
  ASSERT_TRUE(runUntil([&] { return jobOf(ids[0]).status == ConversionStatus::completed; }, 60s));
  EXPECT_EQ(repairs_, 2);
}

// The row names an input that never existed and is put in as queued, as if left over from an
// earlier run. Nothing is called after queue(1): loading alone must start the job, and the start
// must notice the missing file. The message carries the file's name without its folder.
TEST_F(ConversionQueueRunTest, AnInputDeletedBeforeItsStartFailsTheJob) {
  const QString gone = QDir(inputDir_).filePath(QStringLiteral("gone.mp4"));
  insertRow(QStringLiteral("q"), gone, QDir(inputDir_).filePath(QStringLiteral("gone_converted.mp4")),
            QStringLiteral("queued"), 100);
  queue(1);
  ASSERT_TRUE(settles(QStringLiteral("q")));
  EXPECT_EQ(jobOf(QStringLiteral("q")).errorMessage, QStringLiteral("Input file no longer exists: gone.mp4"));
  EXPECT_EQ(rowOf(QStringLiteral("q")).status, QStringLiteral("failed"));
}

TEST_F(ConversionQueueRunTest, CancelMidEncodeStopsTheProcessAndRetryCompletes) {
  const QString hd = testing::ConversionClips::shared().hd;
  ASSERT_FALSE(hd.isEmpty());
  queue(1);
  ConversionConfig slow;
  const ConversionJob running = admit(input(QStringLiteral("long.mp4"), hd), slow);
  const ConversionJob waiting = admit(input(QStringLiteral("wait.mp4")));
  // Progress above zero shows that the encoder is at work, so the cancellation has a real process
  // to stop and a partial output to delete.
  ASSERT_TRUE(runUntil([&] { return jobOf(running.id).progress > 0.0; }, 60s));
  const QString output = jobOf(running.id).outputPath;

  // Two quick calls share one cancellation; the queued job is cancelled at once.
  auto first = queue().cancelJob(running.id);
  auto second = queue().cancelJob(running.id);
  awaitTask(std::move(first));
  awaitTask(std::move(second));
  awaitTask(queue().cancelJob(waiting.id));
  EXPECT_EQ(jobOf(running.id).status, ConversionStatus::cancelled);
  EXPECT_EQ(jobOf(waiting.id).status, ConversionStatus::cancelled);
  // Checked without a wait: when cancelJob returns, the encoder is gone, its partial file deleted
  // and the row stored.
  EXPECT_FALSE(QFileInfo::exists(output));
  EXPECT_EQ(rowOf(running.id).status, QStringLiteral("cancelled"));
  EXPECT_EQ(queue().activeCount(), 0);

  ASSERT_TRUE(awaitTask(queue().retryJob(waiting.id)).isSuccess());
  ASSERT_TRUE(runUntil([&] { return jobOf(waiting.id).status == ConversionStatus::completed; }, 60s));
  EXPECT_EQ(testing::probedLayout(jobOf(waiting.id).outputPath).value(1), QStringLiteral("h264"));
}

// The retry call itself succeeds, and the missing input shows only in the job, which is failed by
// the time the call returns. The message stored here is a translation key, unlike the ready
// sentence that a start writes when it finds its input gone.
TEST_F(ConversionQueueRunTest, RetryOfAJobWhoseInputIsGoneLeavesItFailed) {
  const QString path = input(QStringLiteral("moved.mp4"));
  queue(1);
  const ConversionJob job = admit(path);
  awaitTask(queue().cancelJob(job.id));
  ASSERT_EQ(jobOf(job.id).status, ConversionStatus::cancelled);
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(awaitTask(queue().retryJob(job.id)).isSuccess());
  EXPECT_EQ(jobOf(job.id).status, ConversionStatus::failed);
  EXPECT_EQ(jobOf(job.id).errorMessage, QStringLiteral("converter.errors.inputMissing"));
  EXPECT_EQ(rowOf(job.id).errorMessage, QStringLiteral("converter.errors.inputMissing"));
}

// Three rows left in the middle of their work are judged by what lies at their output path. A
// readable clip makes the job completed, an empty file is deleted and the job failed, and with no
// file at all the job is failed too. The recovered size must be written to the row, since the
// interrupted run never stored one.
TEST_F(ConversionQueueRunTest, InterruptedJobsAreSettledAtTheNextStart) {
  const QString in = input(QStringLiteral("src.mp4"));
  const QString valid = QDir(inputDir_).filePath(QStringLiteral("valid.mp4"));
  ASSERT_TRUE(QFile::copy(clip_, valid));
  const QString empty = QDir(inputDir_).filePath(QStringLiteral("empty.mp4"));
  // Opening for writing creates the file with zero bytes; the temporary QFile closes it again at
  // the end of the statement.
  QFile(empty).open(QIODevice::WriteOnly);
  const QString missing = QDir(inputDir_).filePath(QStringLiteral("missing.mp4"));
  insertRow(QStringLiteral("valid"), in, valid, QStringLiteral("converting"), 100);
  insertRow(QStringLiteral("empty"), in, empty, QStringLiteral("converting"), 200);
  insertRow(QStringLiteral("missing"), in, missing, QStringLiteral("probing"), 300);
  // Started-at is what lets the settling delete a partial file.
  database::ConversionJobQueries queries(*db_);
  ASSERT_TRUE(awaitTask(queries.updateConversionJobProgress(QStringLiteral("empty"), QStringLiteral("converting"), 0.3,
                                                             {.startedAt = QDateTime::currentDateTime()}))
                  .isSuccess());
  const core::ProcessAdmissionLeasePtr install = gate_.tryAcquireInstall();
  queue();

  EXPECT_EQ(jobOf(QStringLiteral("valid")).status, ConversionStatus::completed);
  EXPECT_EQ(rowOf(QStringLiteral("valid")).status, QStringLiteral("completed"));
  EXPECT_EQ(rowOf(QStringLiteral("valid")).outputSize, QFileInfo(valid).size());
  EXPECT_EQ(jobOf(QStringLiteral("empty")).errorMessage, QStringLiteral("Interrupted \u2014 app was closed during conversion"));
  EXPECT_FALSE(QFileInfo::exists(empty));
  EXPECT_EQ(jobOf(QStringLiteral("missing")).errorMessage,
            QStringLiteral("Interrupted \u2014 app was closed during conversion"));
  EXPECT_EQ(rowOf(QStringLiteral("missing")).status, QStringLiteral("failed"));

  // Without ffprobe the output cannot be verified, and it is kept.
  queue_.reset();
  QFile::remove(QDir(toolsDir_).filePath(QStringLiteral("ffprobe")));
  insertRow(QStringLiteral("unverified"), in, valid, QStringLiteral("converting"), 400);
  queue();
  EXPECT_EQ(jobOf(QStringLiteral("unverified")).errorMessage,
            QStringLiteral("Interrupted \u2014 output was kept because completion could not be verified"));
  EXPECT_TRUE(QFileInfo::exists(valid));
}

// Each row stands for one rule about what removal may touch. "same" has its input as its output,
// "gone" has no output left, "split" owns a folder in which another job's input lies, "user"
// failed with a file still on disk, and "live" has not run yet.
TEST_F(ConversionQueueRunTest, HistoryRemovalKeepsInputsAndOtherJobsFiles) {
  const QString in = input(QStringLiteral("h.mp4"));
  const QString kept = QDir(inputDir_).filePath(QStringLiteral("kept.mp4"));
  ASSERT_TRUE(QFile::copy(clip_, kept));
  const QString splitDir = QDir(inputDir_).filePath(QStringLiteral("parts"));
  QDir().mkpath(splitDir);
  const QString otherInput = QDir(splitDir).filePath(QStringLiteral("other.mp4"));
  ASSERT_TRUE(QFile::copy(clip_, otherInput));
  insertRow(QStringLiteral("same"), in, in, QStringLiteral("completed"), 100);
  insertRow(QStringLiteral("gone"), in, QDir(inputDir_).filePath(QStringLiteral("deleted.mp4")),
            QStringLiteral("completed"), 200);
  insertRow(QStringLiteral("split"), in, splitDir, QStringLiteral("completed"), 300, QStringLiteral("{\"splitInterval\":5}"));
  insertRow(QStringLiteral("user"), otherInput, kept, QStringLiteral("failed"), 400);
  insertRow(QStringLiteral("live"), in, QDir(inputDir_).filePath(QStringLiteral("live.mp4")), QStringLiteral("queued"), 500);
  const core::ProcessAdmissionLeasePtr install = gate_.tryAcquireInstall();
  queue();

  // False means that nothing was deleted. Deleting the output here would delete the user's source,
  // as both paths are the same file.
  EXPECT_FALSE(awaitTask(queue().deleteJobFile(QStringLiteral("same"))));
  EXPECT_TRUE(QFileInfo::exists(in));
  // The user deleted it already: the job leaves the history.
  EXPECT_TRUE(awaitTask(queue().deleteJobFile(QStringLiteral("gone"))));
  // Another job's input lies in the split folder.
  EXPECT_FALSE(awaitTask(queue().deleteJobFile(QStringLiteral("split"))));
  EXPECT_TRUE(QFileInfo::exists(otherInput));
  // Returns the ids that were really removed. The queued job stays in the list, and the removed
  // one loses its history entry but not its file: only deleteJobFile deletes from disk.
  const QStringList removed = awaitTask(queue().removeJobs({QStringLiteral("user"), QStringLiteral("live")}));
  EXPECT_EQ(removed, QStringList{QStringLiteral("user")});
  EXPECT_TRUE(QFileInfo::exists(kept));
  EXPECT_TRUE(queue().job(QStringLiteral("live")).has_value());
  EXPECT_FALSE(queue().job(QStringLiteral("gone")).has_value());
  EXPECT_TRUE(queue().revealOutputFile(QStringLiteral("nobody")).isFailure());
}

// Carries the parent's temporary folder to the child and doubles as the switch: without it the
// child test skips itself in an ordinary run.
constexpr char kCrashChildFolderEnv[] = "CONVERSION_QUEUE_CRASH_FOLDER";

// Processes whose command line names `needle`.
int processesNaming(const QString& needle) {
  int count = 0;
  QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
  while (entries.hasNext()) {
    entries.next();
    bool number = false;
    entries.fileName().toLongLong(&number);
    // Only the numbered folders are processes. This also leaves out /proc/self, which would count
    // the test's own process a second time.
    if (!number) continue;
    QFile cmdline(entries.filePath() + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    if (QString::fromUtf8(cmdline.readAll()).contains(needle)) ++count;
  }
  return count;
}

// Where the crash child stops: unset, mid-encode; "verification", once ffmpeg has exited and the
// finished output is being checked.
constexpr char kCrashPointEnv[] = "CONVERSION_QUEUE_CRASH_POINT";

// The application side, run only as the child of the crash tests: the real queue, one job at a
// time. Mid-encode it runs three jobs and says "marker" once the first is 30 % through; at the
// verification it runs one job whose ffprobe leaves its pid and the probed path in "probing" and
// never ends. Either way it runs until it is killed.
TEST_F(ConversionQueueRunTest, CrashChildRunsTheQueue) {
  const QString folder = qEnvironmentVariable(kCrashChildFolderEnv);
  if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of the crash test";
  const bool atVerification = qEnvironmentVariable(kCrashPointEnv) == QLatin1String("verification");
  queue_.reset();
  // SetUp has built a database in the child's own temporary folder. It is replaced by the parent's
  // file, so that what the child writes is there for the parent after the kill. The tools folder
  // stays the child's own, and swapping ffprobe there does not affect the parent's.
  db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
      QDir(folder).filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
  inputDir_ = QDir(folder).filePath(QStringLiteral("in"));
  if (atVerification) {
    const QByteArray probing = QDir(folder).filePath(QStringLiteral("probing")).toUtf8();
    // The line is written to a side file and then renamed. A rename happens in one step, so a
    // parent that sees the file can read a full line. The final exec keeps the process id, so the
    // id in the file belongs to the process that goes on sleeping.
    replaceToolWithScript(QStringLiteral("ffprobe"), "for a; do last=\"$a\"; done\necho \"$$ $last\" > '" + probing +
                                                         ".tmp'\nmv '" + probing + ".tmp' '" + probing + "'\nexec sleep 600\n");
  }
  queue(1);
  bool said = false;
  QObject::connect(queue_.get(), &ConversionQueueNotifier::jobChanged, [&](const QString& id) {
    const std::optional<ConversionJob> job = queue_->job(id);
    // Progress changes keep coming after 30 %, so the flag makes sure the parent is told once. The
    // path is sent along because the parent needs it to find the partial file and the encoder.
    if (!atVerification && !said && job && job->progress >= 0.3) {
      said = true;
      testing::sayToParent("marker " + job->outputPath.toUtf8());
    }
  });
  const QStringList names = atVerification ? QStringList{QStringLiteral("second.mp4")}
                                           : QStringList{QStringLiteral("long.mp4"), QStringLiteral("second.mp4"),
                                                         QStringLiteral("third.mp4")};
  // Admitted one after another, each awaited, so the creation order is the order of the names. The
  // parent relies on it when it takes the first job for the interrupted one.
  for (const QString& name : names) admit(QDir(inputDir_).filePath(name));
  // The condition is never true: this just keeps the event loop running for the queue. The limit
  // ends a child whose parent did not kill it.
  runUntil([] { return false; }, 300s);
}

// A kill in the middle of an encode must leave one job failed and the two queued ones ready to
// run. The interrupted job is not started again by itself; the user's retry does that, and it must
// work with the same row.
TEST_F(ConversionQueueRunTest, AKilledAppLeavesAClearOutcomeForEveryJob) {
  const QString hd = testing::ConversionClips::shared().hd;
  ASSERT_FALSE(hd.isEmpty());
  input(QStringLiteral("long.mp4"), hd);
  input(QStringLiteral("second.mp4"));
  input(QStringLiteral("third.mp4"));
  // The child holds the database file alone.
  ASSERT_TRUE(awaitTask(db_->close()).isSuccess());

  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kCrashChildFolderEnv), tempDir().path());
  // The child inherits the environment, so a crash point set from outside is taken out; otherwise
  // the child could stop at the verification instead.
  environment.remove(QString::fromLatin1(kCrashPointEnv));
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=ConversionQueueRunTest.CrashChildRunsTheQueue")});
  ASSERT_TRUE(child.waitForStarted(10000));
  QByteArray said;
  const auto marked = [&said] {
    const qsizetype at = said.indexOf("marker ");
    // The marker counts only once its line is complete. Output arrives in pieces, and without the
    // newline a path that is cut short would be taken for the whole.
    return at >= 0 && said.indexOf('\n', at) > at;
  };
  // Also ends when the child exits early. The assertion that follows then prints what it said, so
  // the test does not wait for a marker that cannot come.
  while (!marked() && child.state() == QProcess::Running) {
    child.waitForReadyRead(100);
    said += child.readAllStandardOutput();
  }
  const qsizetype at = said.indexOf("marker ");
  ASSERT_GE(at, 0) << said.toStdString() << child.readAllStandardError().toStdString();
  // Seven is the length of "marker " with its space. With the marker at 10 and the newline at 30,
  // the path is the 13 characters from 17 on.
  const QString partial = QString::fromUtf8(said.mid(at + 7, said.indexOf('\n', at) - at - 7));
  // On Linux this is SIGKILL, which the child cannot catch: it gets no chance to update the row or
  // delete the partial file. Waiting for its end below frees the database file before it is opened
  // here.
  child.kill();
  ASSERT_TRUE(child.waitForFinished(10000));
  ASSERT_TRUE(QFileInfo(partial).size() > 0) << partial.toStdString();
  // The encoder dies with its app.
  EXPECT_TRUE(runUntil([&] { return processesNaming(partial) == 0; }, 10s));

  db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
      tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
  queue(1);
  const QList<ConversionJob> jobs = queue().jobs();
  ASSERT_EQ(jobs.size(), 3);
  const ConversionJob interrupted = jobs[0];
  EXPECT_EQ(interrupted.status, ConversionStatus::failed);
  EXPECT_EQ(interrupted.errorMessage, QStringLiteral("Interrupted \u2014 app was closed during conversion"));
  EXPECT_FALSE(QFileInfo::exists(partial));
  ASSERT_TRUE(settles(jobs[1].id));
  ASSERT_TRUE(settles(jobs[2].id));
  // The list holds starts only, so the interrupted job's absence proves that loading settled it
  // and did not run it again.
  EXPECT_EQ(startOrder_, (QStringList{jobs[1].id, jobs[2].id}));
  for (int index : {1, 2}) {
    EXPECT_EQ(jobOf(jobs[index].id).status, ConversionStatus::completed);
    EXPECT_EQ(testing::probedLayout(jobOf(jobs[index].id).outputPath).value(1), QStringLiteral("h264"));
  }
  ASSERT_TRUE(awaitTask(queue().retryJob(interrupted.id)).isSuccess());
  ASSERT_TRUE(settles(interrupted.id, 120s));
  EXPECT_EQ(jobOf(interrupted.id).status, ConversionStatus::completed);
  EXPECT_EQ(testing::probedLayout(jobOf(interrupted.id).outputPath).value(1), QStringLiteral("h264"));
}


// Covers the gap in which the output is finished but the row still says converting. The next start
// must recognise the good file and record it as completed, where a partial one would be deleted.
TEST_F(ConversionQueueRunTest, AKillBetweenTheEncodesExitAndItsCompletionRecoversTheOutput) {
  input(QStringLiteral("second.mp4"));
  ASSERT_TRUE(awaitTask(db_->close()).isSuccess());

  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kCrashChildFolderEnv), tempDir().path());
  environment.insert(QString::fromLatin1(kCrashPointEnv), QStringLiteral("verification"));
  child.setProcessEnvironment(environment);
  // Both streams are joined, so that the single readAll() in the assertion below shows the child's
  // errors along with its output.
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=ConversionQueueRunTest.CrashChildRunsTheQueue")});
  ASSERT_TRUE(child.waitForStarted(10000));
  const QString probing = tempDir().filePath(QStringLiteral("probing"));
  ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(probing) || child.state() != QProcess::Running; }, 120s));
  ASSERT_TRUE(QFileInfo::exists(probing)) << child.readAll().toStdString();
  QFile said(probing);
  ASSERT_TRUE(said.open(QIODevice::ReadOnly));
  const QString line = QString::fromUtf8(said.readAll()).trimmed();
  const QString probePid = line.section(QLatin1Char(' '), 0, 0);
  // Everything after the first space, so that a path with spaces stays whole: "4321 /tmp/x/my
  // clip.mp4" gives the id 4321 and the full path.
  const QString output = line.section(QLatin1Char(' '), 1);
  child.kill();
  ASSERT_TRUE(child.waitForFinished(10000));
  // The output checker dies with its app.
  EXPECT_TRUE(runUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + probePid); }, 10s));
  ASSERT_GT(QFileInfo(output).size(), 0) << output.toStdString();

  db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
      tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
  database::ConversionJobQueries queries(*db_);
  // Read before the queue is made, since its load would settle the row. This confirms that the
  // kill fell into the intended gap, without which the recovery below would prove nothing.
  const std::vector<database::ConversionJobRow> rows = awaitTask(queries.getAllConversionJobs()).dataOrThrow();
  ASSERT_EQ(rows.size(), 1u);
  // Killed with the encode done and the completion not yet written.
  EXPECT_EQ(rows[0].status, QStringLiteral("converting"));
  EXPECT_EQ(rows[0].outputPath, output);

  queue(1);
  // No wait is needed: queue() returns after the load, and the load has already checked the output
  // with the real ffprobe of this process's tools folder.
  const ConversionJob recovered = jobOf(rows[0].id);
  EXPECT_EQ(recovered.status, ConversionStatus::completed);
  EXPECT_EQ(recovered.progress, 1.0);
  const database::ConversionJobRow row = rowOf(rows[0].id);
  EXPECT_EQ(row.status, QStringLiteral("completed"));
  EXPECT_EQ(row.outputSize, QFileInfo(output).size());
  EXPECT_EQ(testing::probedLayout(output).value(1), QStringLiteral("h264"));
}

// Set for the run of this binary on a session bus of its own.
constexpr char kOwnBusEnv[] = "CONVERSION_QUEUE_OWN_BUS";

TEST_F(ConversionQueueRunTest, NoticesReachTheNotificationServerAndRevealReachesTheFileManager) {
  // In an ordinary run the variable is not set, so the test runs itself again on its own bus and
  // returns. The part below runs only in that inner process, away from the desktop's real
  // notification server.
  if (!qEnvironmentVariableIsSet(kOwnBusEnv)) {
    testing::expectPassesOnOwnDisplay(kOwnBusEnv, QStringLiteral("ConversionQueueRunTest.NoticesReach*"));
    return;
  }
  desktop::NotificationService notifications;
  // Registered before the service initialises, so that the service finds a server on the bus. The
  // queue is made after both, because it takes the service pointer only when it is built.
  testing::StandInNotificationServer server;
  ASSERT_TRUE(server.registered());
  awaitTask(notifications.initialize(nullptr));
  ASSERT_TRUE(notifications.initialized());
  notifications_ = &notifications;
  queue(1);

  // Turned off, a completion shows nothing: the first notice that arrives is the later job's.
  const ConversionJob quiet = admit(input(QStringLiteral("quiet.mp4")));
  ASSERT_TRUE(settles(quiet.id));
  // Takes effect on the queue that already exists, since the setting is asked through a callback.
  // Had the quiet job sent a notice, it would stand first in the list and fail the comparison
  // below.
  notificationsOn_ = true;
  const ConversionJob shown = admit(input(QStringLiteral("shown.mp4")));
  ASSERT_TRUE(settles(shown.id));
  const ConversionJob done = jobOf(shown.id);
  ASSERT_EQ(done.status, ConversionStatus::completed);
  ASSERT_TRUE(runUntil([&] { return !server.notices().isEmpty(); }, 10s));
  // The file's name only, never its folder.
  EXPECT_EQ(server.notices().front(),
            qMakePair(l10n::translate(QStringLiteral("notification.conversionCompleted")), done.outputFilename));
  EXPECT_EQ(studioOpened_, 0);
  ASSERT_TRUE(server.invoke(1));
  // Answering the notice goes over the bus and comes back through the event loop, so the callback
  // is awaited. The count shows that it ran once, and only after the action was invoked.
  EXPECT_TRUE(runUntil([&] { return studioOpened_ == 1; }, 60s));

  const QString garbage = tempDir().filePath(QStringLiteral("garbage.bin"));
  {
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'z'));
  }
  replaceFfmpegWithCopyOf(garbage);
  const ConversionJob broken = admit(input(QStringLiteral("broken.mp4")));
  ASSERT_TRUE(settles(broken.id));
  ASSERT_TRUE(runUntil([&] { return server.notices().size() == 2; }, 10s));
  // A failed job has no output worth naming, so its notice carries the name of the input.
  EXPECT_EQ(server.notices().at(1),
            qMakePair(l10n::translate(QStringLiteral("notification.conversionFailed")), QStringLiteral("broken.mp4")));

  testing::FakeFileManager files;
  ASSERT_TRUE(files.start());
  ASSERT_TRUE(queue().revealOutputFile(shown.id).isSuccess());
  ASSERT_TRUE(runUntil([&] { return !files.shownItems.isEmpty(); }, 10s));
  EXPECT_EQ(files.shownItems.front(), QStringList{QUrl::fromLocalFile(done.outputPath).toString(QUrl::FullyEncoded)});
  files.stop();
  // The queue still points to the notification service, a local that ends with this function. It
  // has to go here because TearDown runs only after the locals are gone.
  queue_.reset();
}

// A job is shown as converting while it still waits for the gate's permit. A cancellation in that
// state must withdraw the request without an encoder having run.
TEST_F(ConversionQueueRunTest, AJobWaitingForAnOutputPermitIsCancelledBeforeItsEncoderStarts) {
  // Every ffmpeg run leaves its output path in a list, then runs the real tool.
  const QString runs = tempDir().filePath(QStringLiteral("runs.txt"));
  // Each run appends a line, so the file is a full record of which outputs were asked for. The
  // exec hands the same process on to the real ffmpeg, so signals and the exit code pass through
  // unchanged.
  replaceToolWithScript(QStringLiteral("ffmpeg"), "for a; do last=\"$a\"; done\necho \"$last\" >> '" + runs.toUtf8() +
                                                      "'\nexec /usr/bin/ffmpeg \"$@\"\n");
  queue(1);
  // The test depends on this number: with a second permit to give, the job would start its encoder
  // at once and never wait.
  ASSERT_EQ(gate_.outputCapacity(), 1);
  // A download's post-processing holds the one permit.
  auto held = awaitTask(gate_.acquireOutputPermit(core::CancellationSignal{}, true));
  ASSERT_TRUE(held.isSuccess());
  core::ProcessAdmissionLeasePtr permit = held.dataOrThrow();

  const ConversionJob waiting = admit(input(QStringLiteral("waiting.mp4")));
  ASSERT_TRUE(runUntil([&] { return jobOf(waiting.id).status == ConversionStatus::converting; }, 10s));
  awaitTask(queue().cancelJob(waiting.id));
  EXPECT_EQ(jobOf(waiting.id).status, ConversionStatus::cancelled);
  EXPECT_EQ(rowOf(waiting.id).status, QStringLiteral("cancelled"));
  EXPECT_EQ(queue().activeCount(), 0);

  // The withdrawn request took nothing: once the permit is back the next job gets it.
  permit->release();
  const ConversionJob next = admit(input(QStringLiteral("next.mp4")));
  ASSERT_TRUE(settles(next.id));
  EXPECT_EQ(jobOf(next.id).status, ConversionStatus::completed);
  QFile ran(runs);
  ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
  // One line, and it is the second job's. The cancelled job therefore never reached ffmpeg, which
  // its missing output alone would not prove, since a cancellation also deletes a partial file.
  EXPECT_EQ(QString::fromUtf8(ran.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            QStringList{jobOf(next.id).outputPath});
  EXPECT_FALSE(QFileInfo::exists(jobOf(waiting.id).outputPath));
  EXPECT_TRUE(runUntil([&] { return gate_.runningWorkCount() == 0; }, 10s));
}

// The hold keeps the first job suspended in its ffmpeg lookup. The cancellation must be committed
// and the place passed on while that lookup is still waiting, and the late result must not bring
// the job back to life.
TEST_F(ConversionQueueRunTest, AProbingJobIsCancelledAtOnceAndItsStartStops) {
  core::OneShot<core::Unit> hold;
  lookupHold_ = hold;
  queue(1);
  const ConversionJob probing = admit(input(QStringLiteral("probing.mp4")));
  const ConversionJob after = admit(input(QStringLiteral("after.mp4")));
  ASSERT_EQ(jobOf(probing.id).status, ConversionStatus::probing);
  ASSERT_EQ(jobOf(after.id).status, ConversionStatus::queued);

  awaitTask(queue().cancelJob(probing.id));
  EXPECT_EQ(jobOf(probing.id).status, ConversionStatus::cancelled);
  EXPECT_EQ(rowOf(probing.id).status, QStringLiteral("cancelled"));
  // Its place goes to the next job.
  EXPECT_EQ(jobOf(after.id).status, ConversionStatus::probing);

  // Cleared first so that later lookups do not wait. The suspended ones hold their own copies,
  // which the next line completes together, for the cancelled job and for the one that took its
  // place.
  lookupHold_.reset();
  hold.complete(core::Unit{});
  ASSERT_TRUE(settles(after.id));
  EXPECT_EQ(jobOf(after.id).status, ConversionStatus::completed);
  // The held start found the job cancelled and stopped there.
  EXPECT_EQ(statuses_[probing.id], (QList<ConversionStatus>{ConversionStatus::probing, ConversionStatus::cancelled}));
  EXPECT_EQ(rowOf(probing.id).status, QStringLiteral("cancelled"));
  EXPECT_FALSE(QFileInfo::exists(jobOf(probing.id).outputPath));
}

// The two limits are set the wrong way round on purpose. After about 0.3 s cancelJob stops waiting
// and returns, while the engine forces the kill only at 3 s. In between, the job must stay
// converting, because its process can still write to the output.
TEST_F(ConversionQueueRunTest, ACancelWhoseWorkerOutlivesTheWaitIsCommittedWhenTheWorkerEnds) {
  // The engine forces the kill 3 s after its SIGTERM; the queue waits 300 ms for the worker.
  ConversionDatasourceOptions slowStop;
  slowStop.timing.termWait = 3s;
  // Replaces the repository from SetUp. This works only because no queue exists yet, as does the
  // change of the exit timeout below.
  makeRepository(slowStop);
  workerExitTimeout_ = 300ms;
  // An ffmpeg that notes SIGTERM and goes on, after writing part of its output.
  const QString started = tempDir().filePath(QStringLiteral("started"));
  const QString term = tempDir().filePath(QStringLiteral("term"));
  // The partial output is written before the process id, so once "started" has content the output
  // exists. Bash runs the trap after the current sleep ends, so the note can come up to 0.2 s
  // after the signal.
  replaceToolWithScript(QStringLiteral("ffmpeg"), "trap \"echo term >> '" + term.toUtf8() +
                                                      "'\" TERM\nfor a; do last=\"$a\"; done\nprintf partial > \"$last\"\n"
                                                      "echo $$ > '" + started.toUtf8() +
                                                      "'\nwhile :; do sleep 0.2; done\n");
  queue(1);
  const ConversionJob stuck = admit(input(QStringLiteral("stuck.mp4")));
  // The size is checked and not just the existence: the shell creates the file before echo has
  // written to it.
  ASSERT_TRUE(runUntil([&] { return QFileInfo(started).size() > 0; }, 20s));
  const QString output = jobOf(stuck.id).outputPath;
  ASSERT_TRUE(QFileInfo::exists(output));

  awaitTask(queue().cancelJob(stuck.id));
  // Not committed while the worker runs.
  EXPECT_EQ(jobOf(stuck.id).status, ConversionStatus::converting);
  EXPECT_EQ(rowOf(stuck.id).status, QStringLiteral("converting"));
  EXPECT_TRUE(QFileInfo::exists(output));
  EXPECT_TRUE(runUntil([&] { return QFileInfo::exists(term); }, 10s));

  // The forced kill ends it, and the cancellation is committed then.
  ASSERT_TRUE(runUntil([&] { return jobOf(stuck.id).status == ConversionStatus::cancelled; }, 20s));
  EXPECT_TRUE(runUntil([&] { return rowOf(stuck.id).status == QLatin1String("cancelled"); }, 10s));
  EXPECT_TRUE(runUntil([&] { return !QFileInfo::exists(output); }, 10s));
  EXPECT_EQ(queue().activeCount(), 0);
}

// The counterpart of the split job in the history test: here the folder holds nothing but the
// job's own segments, so it is deleted with them. The source, the other side of the job, must
// survive, and the row must leave the table.
TEST_F(ConversionQueueRunTest, DeletingASplitJobsFileRemovesItsFolderOfSegments) {
  const QString source = input(QStringLiteral("parts.mp4"));
  // Filled in by hand and handed over with the admission. The duration goes from seconds to whole
  // milliseconds, so 2.5 s would become 2500.
  MediaInfo info;
  info.path = source;
  info.filename = QFileInfo(source).fileName();
  info.size = QFileInfo(source).size();
  info.duration = std::chrono::milliseconds(std::llround(testing::MediaClips::shared().durationSeconds * 1000));
  info.videoPresent = true;
  info.audioPresent = true;
  ConversionConfig split;
  split.splitInterval = 1;
  queue(1);
  const auto admitted = awaitTask(queue().addToQueue(split, source, std::nullopt, {.mediaInfo = info}));
  ASSERT_TRUE(admitted.isSuccess()) << admitted.exceptionOrNull()->toString().toStdString();
  const QString id = admitted.dataOrThrow().id;
  ASSERT_TRUE(settles(id));
  const ConversionJob job = jobOf(id);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  ASSERT_TRUE(QFileInfo(job.outputPath).isDir());
  // At least two files show that the output was really cut; a single file would make the deletion
  // below no test of a folder of segments.
  EXPECT_GE(QDir(job.outputPath).entryList(QDir::Files).size(), 2);

  EXPECT_TRUE(awaitTask(queue().deleteJobFile(id)));
  EXPECT_FALSE(QFileInfo::exists(job.outputPath));
  EXPECT_FALSE(queue().job(id).has_value());
  EXPECT_TRUE(QFileInfo(source).isFile());
  database::ConversionJobQueries queries(*db_);
  EXPECT_TRUE(awaitTask(queries.getAllConversionJobs()).dataOrThrow().empty());
}

// ffmpeg's mean volume of a file's sound, in dB (none when it has none).
std::optional<double> queueMeanVolume(const QString& file) {
  QProcess process;
  process.start(QStringLiteral("/usr/bin/ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-i"), file, QStringLiteral("-af"),
                                                    QStringLiteral("volumedetect"), QStringLiteral("-f"), QStringLiteral("null"),
                                                    QStringLiteral("-")});
  process.waitForFinished(60000);
  const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("mean_volume: (-?[0-9.]+) dB"))
                                            .match(QString::fromUtf8(process.readAllStandardError()));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toDouble();
}

// A neural noise-removal job goes the whole way through the queue: admitted, its engine vouched
// for by the installer's kept digest, the sound taken out, cleaned by the stand-in engine (which
// halves it) and mixed back at the job's share, the output verified and recorded. An engine
// changed after it was installed fails its job before anything runs, and leaves no output.
TEST_F(ConversionQueueRunTest, ANeuralNoiseJobRunsItsEngineBetweenTwoFfmpegStepsAndIsVerified) {
  const QString tmp = tempDir().filePath(QStringLiteral("tmp"));
  QDir().mkpath(tmp);
  const QByteArray previousTmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", tmp.toLocal8Bit());
  // Puts the variable back in its destructor, so that it happens on every way out, including the
  // early return of a failed ASSERT. Later tests in the same process then see the old folder.
  struct RestoreTmp {
    QByteArray value;
    ~RestoreTmp() {
      if (value.isEmpty()) qunsetenv("TMPDIR");
      else qputenv("TMPDIR", value);
    }
  } restoreTmp{previousTmp};

  // The stand-in, grown past the installer's size floor (bytes after an ELF program's sections are
  // never loaded), placed where the installer keeps the engine, with its digest pinned.
  QFile program(testing::testProgram(QStringLiteral("df_engine_stand_in")));
  ASSERT_TRUE(program.open(QIODevice::ReadOnly));
  QByteArray engineBytes = program.readAll();
  engineBytes.append(QByteArray(3 * 1024 * 1024 + 4096, '\0'));
  DeepFilterSettings settings;
  settings.binFolder = tempDir().filePath(QStringLiteral("engines"));
  // Taken from the bytes after they were extended, as these are what is written to the install
  // path. The digest has to be in the settings before the service is made from them.
  settings.sha256 = QString::fromLatin1(QCryptographicHash::hash(engineBytes, QCryptographicHash::Sha256).toHex());
  auto service = std::make_shared<DeepFilterService>(settings);
  QDir().mkpath(settings.binFolder);
  {
    QFile file(service->installPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(engineBytes);
  }
  QFile(service->installPath()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const std::optional<QString> engine = awaitTask(service->existingPath());
  ASSERT_TRUE(engine.has_value());

  ConversionDatasourceOptions options;
  options.launcherPath = testing::hostExecutable();
  int checks = 0;
  // Shares ownership of the service, so it lives as long as the repository that asks it. The
  // counter is a local caught by reference, so the jobs must have settled before the test returns.
  options.engineCheck = [service, &checks](QString path) -> QCoro::Task<bool> {
    ++checks;
    co_return co_await service->vouchFor(path);
  };
  makeRepository(options);
  queue(2);

  // A mono recording: its level is kept on both sides of the stereo result.
  const QString source = input(QStringLiteral("noisy.mp4"));
  {
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                                     QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                                     QStringLiteral("stream=channels"), QStringLiteral("-of"),
                                                     QStringLiteral("csv=p=0"), source});
    probe.waitForFinished(30000);
    ASSERT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), QStringLiteral("1"));
  }
  const std::optional<double> before = queueMeanVolume(source);
  ASSERT_TRUE(before.has_value());
  ConversionConfig config(OutputFormat::mp4);
  config.videoCodec.reset();
  config.audioCodec.reset();
  config.deepFilterPath = *engine;
  config.deepFilterMix = 0.5;
  const ConversionJob job = admit(source, config, QStringLiteral("denoise"));
  ASSERT_FALSE(job.id.isEmpty());
  ASSERT_TRUE(settles(job.id, 120s));
  const ConversionJob done = jobOf(job.id);
  ASSERT_EQ(done.status, ConversionStatus::completed) << done.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(statuses_[job.id].front(), ConversionStatus::probing);
  EXPECT_EQ(statuses_[job.id].last(), ConversionStatus::completed);
  EXPECT_EQ(checks, 1);
  // Half the cleaned (halved) sound and half the original: three quarters of the level.
  const std::optional<double> after = queueMeanVolume(done.outputPath);
  ASSERT_TRUE(after.has_value());
  // Three quarters of the level is about -2.5 dB. The tolerance of 0.3 dB tells this apart from an
  // untouched sound, at 0 dB, and from the halved one without the mix, at about -6 dB.
  EXPECT_NEAR(*after - *before, 20 * std::log10(0.75), 0.3);
  // The picture is copied as it was, the sound encoded again.
  QStringList layout = testing::probedLayout(done.outputPath).mid(1);
  QStringList sourceLayout = testing::probedLayout(source).mid(1);
  layout.sort();
  sourceLayout.sort();
  EXPECT_EQ(layout, sourceLayout);
  const database::ConversionJobRow row = rowOf(job.id);
  EXPECT_EQ(row.status, QStringLiteral("completed"));
  EXPECT_EQ(row.progress, 1.0);
  EXPECT_EQ(row.outputSize, QFileInfo(done.outputPath).size());
  const QString log = repository_->getJobLog(job.id).value_or(QString());
  EXPECT_TRUE(log.contains(QStringLiteral("stand-in: enhanced in.wav"))) << log.toStdString();
  // The reason for the separate TMPDIR: a work folder left behind by the job would be found here,
  // with no entries from other programs to confuse the search. Hidden ones are included.
  EXPECT_TRUE(QDir(tmp).entryList({QStringLiteral("kvel_df_*")}, QDir::Dirs | QDir::Hidden).isEmpty());

  // Rewritten after it was vouched for: refused before it runs.
  {
    // Opened for reading and writing because writing alone would empty the file. Only the last
    // byte changes, which lies in the added padding: the size stays the same and the program would
    // still run, so just its digest gives the change away.
    QFile file(*engine);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(file.size() - 1);
    file.write("\x01");
  }
  QFile(*engine).setFileTime(QFileInfo(*engine).lastModified().addSecs(5), QFileDevice::FileModificationTime);
  // The same configuration and engine path on a new input, so the changed engine is the only
  // reason to refuse. The job is admitted as usual and fails when it is run.
  const ConversionJob changed = admit(input(QStringLiteral("noisy2.mp4")), config, QStringLiteral("denoise"));
  ASSERT_TRUE(settles(changed.id, 120s));
  const ConversionJob refused = jobOf(changed.id);
  EXPECT_EQ(refused.status, ConversionStatus::failed);
  EXPECT_EQ(refused.errorMessage, QStringLiteral("The AI engine changed since it was installed. Download it again."));
  EXPECT_FALSE(QFileInfo::exists(refused.outputPath));
  EXPECT_EQ(rowOf(changed.id).status, QStringLiteral("failed"));
}

}  // namespace
}  // namespace app::conversion
