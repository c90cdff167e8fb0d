/*
 * Tests how conversion jobs are named, admitted, stored and loaded again. The naming tests call
 * the planning functions directly on made-up paths. The queue tests use a fixture with a real
 * database file, an admission gate and a temporary input; admit passes a request to the queue and
 * waits for its answer, and rows reads what was stored. Tool lookup is held back until teardown,
 * so admitted jobs never start converting. A test that needs history rows or a held gate must set
 * them up before the queue is first made, because loading happens then.
 */
#include "features/conversion/public/queue/conversion_queue_notifier.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/queries/conversion_job_queries.h"
#include "core/database/query_executor.h"
#include "core/errors/process_exceptions.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/queue/conversion_output_targets.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <QtCore/QSet>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace app::conversion {
namespace {

using testing::awaitTask;

// Lets a table entry name just the settings it changes, with the rest left at their defaults.
ConversionConfig configWith(const std::function<void(ConversionConfig&)>& change) {
  ConversionConfig config;
  change(config);
  return config;
}

// When several settings are on, one of them decides the tag: a trim wins over stabilize, and a
// thumbnail wins over a split. Values are made fit for a name: a timestamp of 12.9 gives whole
// seconds, 12s, and the layout 5.1 becomes 5_1. An empty merge list counts as no merge.
TEST(ConversionOutputNamingTest, TagsFollowTheFirstSettingThatApplies) {
  struct Case {
    const char* label;
    std::function<void(ConversionConfig&)> change;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"plain", [](ConversionConfig&) {}, "/in/clip_converted.mp4"},
      {"trim before stabilize", [](ConversionConfig& c) { c.trim = TrimRange{}; c.stabilize = true; },
       "/in/clip_trimmed.mp4"},
      {"thumbnail", [](ConversionConfig& c) { c.extractThumbnail = true; c.thumbnailTimestamp = 12.9; },
       "/in/clip_thumb_12s.jpg"},
      {"png thumbnail", [](ConversionConfig& c) { c.extractThumbnail = true; c.framesImageExt = QStringLiteral("png"); },
       "/in/clip_thumb_0s.png"},
      {"thumbnail of a split config",
       [](ConversionConfig& c) { c.extractThumbnail = true; c.splitInterval = 10; }, "/in/clip_thumb_0s.jpg"},
      {"subtitles", [](ConversionConfig& c) { c.extractSubtitles = true; c.subtitleTrackIndex = 2; },
       "/in/clip_subtitles_2.srt"},
      {"merge", [](ConversionConfig& c) { c.concatFiles = QStringList{QStringLiteral("b.mp4")}; }, "/in/clip_merged.mp4"},
      {"empty merge list", [](ConversionConfig& c) { c.concatFiles = QStringList{}; }, "/in/clip_converted.mp4"},
      {"loop", [](ConversionConfig& c) { c.loopCount = 3; }, "/in/clip_loop3x.mp4"},
      {"layout", [](ConversionConfig& c) { c.channelLayout = QStringLiteral("5.1"); }, "/in/clip_5_1.mp4"},
      {"brightness", [](ConversionConfig& c) { c.brightness = 0.2; }, "/in/clip_adjusted.mp4"},
      {"audio format", [](ConversionConfig& c) { c.outputFormat = OutputFormat::opus; c.negate = true; },
       "/in/clip_inverted.opus"},
      {"split into frames", [](ConversionConfig& c) { c.splitInterval = 5; c.splitAsFrames = true; },
       "/in/clip_frames"},
      {"split into segments", [](ConversionConfig& c) { c.splitInterval = 5; }, "/in/clip_segments"},
  };
  for (const Case& c : cases) {
    // The last three arguments are the custom name, the output folder and the suffix, all left out
    // here so that the tag comes from the config. The paths need not exist.
    const OutputTargetPlan plan =
        planOutputTarget(QStringLiteral("/in/clip.mkv"), configWith(c.change), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(plan.firstCandidate, QString::fromUtf8(c.expected)) << c.label;
  }
}

TEST(ConversionOutputNamingTest, CustomNamesSuffixesAndFolders) {
  const ConversionConfig plain;
  const ConversionConfig split = configWith([](ConversionConfig& c) { c.splitInterval = 5; });
  const auto plan = [](const ConversionConfig& config, std::optional<QString> custom, std::optional<QString> dir,
                       std::optional<QString> suffix) {
    return planOutputTarget(QStringLiteral("/in/a.b.mkv"), config, custom, dir, suffix).firstCandidate;
  };
  // Outer blanks and the trailing dots go, and each forbidden character becomes one underscore, so
  // the colon and quote between z and w give two. The custom name also wins over the suffix "tag",
  // and no tag is added to it.
  EXPECT_EQ(plan(plain, QStringLiteral(R"( x<y>z:"w/v\u|t?s*r... )"), std::nullopt, QStringLiteral("tag")),
            QStringLiteral("/in/x_y_z__w_v_u_t_s_r.mp4"));
  // A name of blanks or dots has nothing left after cleaning and falls back to the automatic one.
  // The input's inner dot is kept: only .mkv is its extension.
  EXPECT_EQ(plan(plain, QStringLiteral("   "), std::nullopt, std::nullopt), QStringLiteral("/in/a.b_converted.mp4"));
  EXPECT_EQ(plan(plain, QStringLiteral("..."), std::nullopt, std::nullopt), QStringLiteral("/in/a.b_converted.mp4"));
  // An empty folder means the input's own folder, and an empty suffix in the next check means the
  // usual tag.
  EXPECT_EQ(plan(plain, std::nullopt, QString(), QStringLiteral("small")), QStringLiteral("/in/a.b_small.mp4"));
  EXPECT_EQ(plan(plain, std::nullopt, QStringLiteral("/out"), QString()), QStringLiteral("/out/a.b_converted.mp4"));
  // A split writes into a folder, so its target has no extension. A custom name is honoured, but a
  // suffix is not, as the next check shows.
  EXPECT_EQ(plan(split, QStringLiteral("parts"), std::nullopt, std::nullopt), QStringLiteral("/in/parts"));
  EXPECT_EQ(plan(split, std::nullopt, std::nullopt, QStringLiteral("small")), QStringLiteral("/in/a.b_segments"));

  // For a file the number goes in front of the last extension. For a folder it goes at the very
  // end, since a dot in a folder's name starts no extension.
  EXPECT_EQ(numberedOutputTarget(QStringLiteral("/o/a.b.mp4"), false, 3), QStringLiteral("/o/a.b_3.mp4"));
  EXPECT_EQ(numberedOutputTarget(QStringLiteral("/o/a.b"), true, 1), QStringLiteral("/o/a.b_1"));
  EXPECT_EQ(normalizeSplitOutputPath(QStringLiteral("/o/clip_segments.mp4")), QStringLiteral("/o/clip_segments"));
  EXPECT_EQ(normalizeSplitOutputPath(QStringLiteral("/o/clip_segments")), QStringLiteral("/o/clip_segments"));
  // The key is for comparing targets, not for opening them: the path is cleaned of ".." and
  // lowered in case, so different spellings of one target meet.
  EXPECT_EQ(outputTargetKey(QStringLiteral("/O/x/../Clip.MP4")), QStringLiteral("/o/clip.mp4"));
}

// Hashes the content as a fingerprint, so a test can show that an existing file was not touched.
QByteArray sha256Of(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result();
}

// Each test gets its own folder, database and gate. The queue is made on first use and not in
// SetUp, which leaves a test room to prepare what the queue will find.
class ConversionQueueAdmissionTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dbPath_ = tempDir().filePath(QStringLiteral("app.db"));
    // The database lives in the temporary folder, and history rows are put into the same file the
    // queue later loads from.
    db_ = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dbPath_, database::holdWalIndexInProcess));
    ConversionDatasourceOptions options;
    options.thumbnailCacheFolder = tempDir().filePath(QStringLiteral("thumbs"));
    // The repository gets a fixed tool path of its own. The jobs of the queue ask heldTools
    // instead, which is the lookup that stays unanswered.
    repository_ = std::make_unique<ConversionRepositoryImpl>(ConversionDatasource::create(
        [](){ return []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/usr/bin/ffmpeg"); }(); },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_), options));
    input_ = tempDir().filePath(QStringLiteral("in/clip.mkv"));
    QDir().mkpath(QFileInfo(input_).path());
    writeFile(input_, "not really a video, but admission only reads its size");
  }

  // The order matters. The queue goes first, as it was given references to the database, the
  // repository and the gate; then the waiting lookups are answered, and the database is closed
  // last, when nothing uses it any more.
  void TearDown() override {
    queue_.reset();
    // The held starts end now, finding their queue gone.
    neverAnswered_.complete(std::nullopt);
    QCoreApplication::processEvents();
    // A coroutine resumed in the first pass may post further events, and this second pass gives
    // those a turn before the database closes.
    QCoreApplication::processEvents();
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Admission alone is tested here: the tool lookup of a started job never answers, so admitted
  // jobs wait at their start and leave their files and rows alone.
  ConversionToolAccess heldTools() {
    ConversionToolAccess tools;
    // The lookup waits on a copy of the member. Copies share one answer, so completing the member
    // in TearDown releases each job that is still waiting.
    core::OneShot<std::optional<QString>> never = neverAnswered_;
    tools.ffmpegPath = [never]() -> QCoro::Task<std::optional<QString>> { co_return co_await never.wait(); };
    tools.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    return tools;
  }

  // Returns void because an ASSERT needs that. The file is closed on return, so its size is final
  // when admission reads it.
  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // Makes the queue on the first call and waits until the stored jobs are loaded; later calls
  // return the same one. Rows inserted after that first call would not be part of the load.
  ConversionQueueNotifier& queue() {
    if (!queue_) {
      queue_ = std::make_unique<ConversionQueueNotifier>(*repository_, *db_, heldTools(), gate_, [] { return false; }, [] {});
      awaitTask(queue_->waitUntilLoaded());
    }
    return *queue_;
  }

  // Runs one admission to its end, so two calls in a row never overlap. Tests of overlap call
  // addToQueue themselves and keep the tasks. Without an input the fixture's own clip is used.
  core::Result<ConversionJob> admit(ConversionConfig config = {}, ConversionQueueRequest request = {},
                                    std::optional<QString> input = std::nullopt) {
    return awaitTask(queue().addToQueue(std::move(config), input.value_or(input_), QStringLiteral("compress"),
                                        std::move(request)));
  }

  // Reads the table through separate queries and not through the queue, so it shows what was
  // really stored.
  std::vector<database::ConversionJobRow> rows() {
    database::ConversionJobQueries queries(*db_);
    return awaitTask(queries.getAllConversionJobs()).dataOrThrow();
  }

  // Puts a history row in place without the queue. Status and settings are plain text and are not
  // checked here, so a test can store values the queue would not write itself.
  void insertRow(const QString& id, const QString& output, const QString& status, const QString& configJson,
                 qint64 createdSecs, double progress = 0.0, std::optional<qint64> durationMs = std::nullopt) {
    database::ConversionJobsCompanion others;
    others.progress = progress;
    others.durationMs = durationMs;
    database::ConversionJobQueries queries(*db_);
    auto inserted = awaitTask(queries.insertConversionJob(database::ConversionJobsCompanion::insert(
        id, input_, output, QStringLiteral("clip.mkv"), QFileInfo(output).fileName(), status, configJson,
        QDateTime::fromSecsSinceEpoch(createdSecs), std::move(others))));
    ASSERT_TRUE(inserted.isSuccess());
  }

  QString outputDir() const { return QFileInfo(input_).path(); }

  QString dbPath_;
  std::unique_ptr<database::AppDatabase> db_;
  // Members are destroyed in reverse order, so the queue and the repository declared below go
  // before the gate and the database they refer to.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<ConversionRepositoryImpl> repository_;
  std::unique_ptr<ConversionQueueNotifier> queue_;
  // Stays unanswered for the whole test and is completed in TearDown.
  core::OneShot<std::optional<QString>> neverAnswered_;
  QString input_;
};

TEST_F(ConversionQueueAdmissionTest, AdmittedJobIsStoredAndListed) {
  MediaInfo info;
  info.duration = std::chrono::milliseconds(2500);
  info.videoPresent = true;
  // A trim with default values is enough to choose the trimmed tag, and it also gives the stored
  // settings something to be recognised by at the end.
  const auto admitted = admit(configWith([](ConversionConfig& c) { c.trim = TrimRange{}; }), {.mediaInfo = info});
  ASSERT_TRUE(admitted.isSuccess()) << admitted.exceptionOrNull()->toString().toStdString();
  const ConversionJob& job = admitted.dataOrThrow();
  EXPECT_EQ(job.outputPath, QDir(outputDir()).filePath(QStringLiteral("clip_trimmed.mp4")));
  EXPECT_EQ(job.outputFilename, QStringLiteral("clip_trimmed.mp4"));
  EXPECT_EQ(job.status, ConversionStatus::queued);
  EXPECT_EQ(job.inputSize, QFileInfo(input_).size());
  // The id is a random UUID, version 4.
  EXPECT_EQ(QUuid::fromString(job.id).version(), QUuid::Random);
  EXPECT_EQ(queue().jobs().size(), 1);
  EXPECT_FALSE(QFileInfo::exists(job.outputPath));
  // The write test leaves nothing behind.
  EXPECT_EQ(QDir(outputDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("clip.mkv")});

  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  // The row is matched to the returned job by id, then its other columns are compared.
  EXPECT_EQ(stored[0].id, job.id);
  // Inserted as queued and picked at once: the start waits for the tool lookup.
  EXPECT_EQ(stored[0].status, QStringLiteral("probing"));
  EXPECT_EQ(stored[0].outputPath, job.outputPath);
  // The duration comes from the media info in the request, 2500 ms, as the input file holds only
  // text.
  EXPECT_EQ(stored[0].durationMs, 2500);
  EXPECT_EQ(stored[0].presetName, QStringLiteral("compress"));
  EXPECT_EQ(stored[0].inputSize, job.inputSize);
  // The stored settings are read back through the JSON form, which shows that the trim survives
  // the way into the database and out again.
  EXPECT_TRUE(ConversionConfig::fromJsonString(stored[0].configJson).dataOrThrow().trim.has_value());
}

// Each case breaks one precondition of admission, and the checks after the loop show that no
// refusal left a trace. They run once at the end because anything left by one case would still be
// there.
TEST_F(ConversionQueueAdmissionTest, RefusalsLeaveNoRowNoJobAndNoReservedName) {
  const QString blocker = tempDir().filePath(QStringLiteral("a-file"));
  // A plain file stands where a folder is needed, so creating a folder below it fails for every
  // user.
  writeFile(blocker, "x");
  MediaInfo audioOnly;
  // Video is marked as absent in the media info, which is enough to refuse formats that need a
  // picture.
  audioOnly.videoPresent = false;
  struct Case {
    const char* label;
    ConversionConfig config;
    ConversionQueueRequest request;
    QString input;
    ConversionAdmissionReason reason;
    QString message;
  };
  const ConversionConfig gif = configWith([](ConversionConfig& c) { c.outputFormat = OutputFormat::gif; });
  const ConversionConfig webp = configWith([](ConversionConfig& c) { c.outputFormat = OutputFormat::webp; });
  const QString missing = tempDir().filePath(QStringLiteral("gone.mkv"));
  const std::vector<Case> cases = {
      {"missing input", {}, {}, missing, ConversionAdmissionReason::inputMissing,
       QStringLiteral("Input file not found: ") + missing},
      {"folder as input", {}, {}, outputDir(), ConversionAdmissionReason::inputMissing,
       QStringLiteral("Input file not found: ") + outputDir()},
      {"gif from audio", gif, {.mediaInfo = audioOnly}, input_, ConversionAdmissionReason::videoRequired,
       QStringLiteral("Cannot create GIF from audio-only file")},
      {"webp from audio", webp, {.mediaInfo = audioOnly}, input_, ConversionAdmissionReason::videoRequired,
       QStringLiteral("Cannot create WEBP from audio-only file")},
      {"folder under a file", {}, {.outputDir = blocker + QStringLiteral("/sub")}, input_,
       ConversionAdmissionReason::outputUnavailable,
       QStringLiteral("Cannot create output directory: ") + blocker + QStringLiteral("/sub")},
      // Not even root may create entries there.
      {"unwritable folder", {}, {.outputDir = QStringLiteral("/proc/self")}, input_,
       ConversionAdmissionReason::outputUnavailable, QStringLiteral("Output directory is not writable: /proc/self")},
  };
  for (const Case& c : cases) {
    const auto refused = admit(c.config, c.request, c.input);
    ASSERT_TRUE(refused.isFailure()) << c.label;
    // The result holds a general exception, and the reason exists only on this type. The null
    // check comes before its use and prints the actual exception when the type is different.
    const auto* exception = dynamic_cast<const ConversionAdmissionException*>(refused.exceptionOrNull().get());
    ASSERT_NE(exception, nullptr) << c.label << ": " << refused.exceptionOrNull()->toString().toStdString();
    EXPECT_EQ(exception->reason(), c.reason) << c.label;
    EXPECT_EQ(exception->message(), c.message) << c.label;
    EXPECT_EQ(exception->toString(), QStringLiteral("Exception: ") + c.message) << c.label;
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(queue().jobs().isEmpty());
  // Nothing the refusals chose stays reserved: the first name is still free.
  const auto admitted = admit();
  ASSERT_TRUE(admitted.isSuccess());
  EXPECT_EQ(admitted.dataOrThrow().outputFilename, QStringLiteral("clip_converted.mp4"));
}

// An install, a quit and a required update each close the gate in turn. Refusal has to come before
// a job, a row or a count of running work is made.
TEST_F(ConversionQueueAdmissionTest, ClosedGateRefusesWithoutCreatingAnything) {
  struct Case {
    const char* label;
    // Gives the lease that keeps the gate closed, or null for the update case, which uses a flag
    // and not a lease.
    std::function<core::ProcessAdmissionLeasePtr()> close;
  };
  const std::vector<Case> cases = {
      {"install", [this] { return gate_.tryAcquireInstall(); }},
      {"quit", [this] { return gate_.tryAcquireQuit(); }},
      {"required update", [this] { gate_.setUpdateRequired(true); return core::ProcessAdmissionLeasePtr(); }},
  };
  // Makes and loads the queue while the gate is still open, so the cases meet only the refusal of
  // the admission itself.
  queue();
  for (const Case& c : cases) {
    core::ProcessAdmissionLeasePtr held = c.close();
    const auto refused = admit();
    ASSERT_TRUE(refused.isFailure()) << c.label;
    EXPECT_NE(dynamic_cast<const core::ProcessWorkAdmissionClosed*>(refused.exceptionOrNull().get()), nullptr) << c.label;
    // Reopens the gate before the next case, so that each way of closing it is tested alone.
    // Clearing the flag changes nothing for the lease cases.
    if (held) held->release();
    gate_.setUpdateRequired(false);
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(queue().jobs().isEmpty());
  EXPECT_EQ(gate_.runningWorkCount(), 0);
  ASSERT_TRUE(admit().isSuccess());
  // The count is back at zero after a successful admission too, although the admitted job is still
  // waiting for its tool.
  EXPECT_EQ(gate_.runningWorkCount(), 0);
}

// The plain name belongs to a file on disk, so two admissions at once must get the numbers 1 and
// 2. Checking the disk alone would not do: neither job has written its file, so both would find
// number 1 free.
TEST_F(ConversionQueueAdmissionTest, SimultaneousAdmissionsNeverShareOrOverwriteATarget) {
  const QString existing = QDir(outputDir()).filePath(QStringLiteral("clip_trimmed.mp4"));
  writeFile(existing, "the user's own file");
  const QByteArray before = sha256Of(existing);
  const ConversionConfig trim = configWith([](ConversionConfig& c) { c.trim = TrimRange{}; });
  queue();
  // Both start in the same turn of the event loop and interleave at the folder check.
  QCoro::Task<core::Result<ConversionJob>> first = queue().addToQueue(trim, input_, std::nullopt);
  // A QCoro task starts running when it is called, so this one begins while the first is suspended
  // and has not finished.
  QCoro::Task<core::Result<ConversionJob>> second = queue().addToQueue(trim, input_, std::nullopt);
  const auto a = awaitTask(std::move(first));
  const auto b = awaitTask(std::move(second));
  ASSERT_TRUE(a.isSuccess() && b.isSuccess());
  // Whichever finishes its folder check first takes the first free number.
  const QSet<QString> names{a.dataOrThrow().outputFilename, b.dataOrThrow().outputFilename};
  EXPECT_EQ(names, (QSet<QString>{QStringLiteral("clip_trimmed_1.mp4"), QStringLiteral("clip_trimmed_2.mp4")}));
  EXPECT_EQ(sha256Of(existing), before);

  // A job's target differing only in letter case is taken too.
  const auto c = admit(trim, {.customName = QStringLiteral("CLIP_TRIMMED_2")});
  ASSERT_TRUE(c.isSuccess());
  EXPECT_EQ(c.dataOrThrow().outputFilename, QStringLiteral("CLIP_TRIMMED_2_1.mp4"));
}

TEST_F(ConversionQueueAdmissionTest, ThousandAdmissionsOfOneNameInOneTurnGetThousandNames) {
  const QString existing = QDir(outputDir()).filePath(QStringLiteral("clip_converted.mp4"));
  writeFile(existing, "kept");
  const QByteArray before = sha256Of(existing);
  queue();
  constexpr int kCount = 1000;
  std::vector<QCoro::Task<core::Result<ConversionJob>>> running;
  running.reserve(kCount);
  // Starts all the admissions before any is awaited, so they compete for the same name. Awaiting
  // inside this loop would run them one after another.
  for (int i = 0; i < kCount; ++i) running.push_back(queue().addToQueue({}, input_, std::nullopt));
  QSet<QString> names;
  for (auto& task : running) {
    const auto admitted = awaitTask(std::move(task));
    ASSERT_TRUE(admitted.isSuccess());
    names.insert(admitted.dataOrThrow().outputFilename);
  }
  QSet<QString> expected;
  // Counting starts at 1 because the name without a number is taken by the file on disk. Equal
  // sets of a thousand names mean no duplicate and no gap, while the order in which the tasks got
  // them is left open.
  for (int n = 1; n <= kCount; ++n) expected.insert(QStringLiteral("clip_converted_%1.mp4").arg(n));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(rows().size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(sha256Of(existing), before);
}

// The only claim on the name is a history row: no such file is on disk. Its path is stored in
// capitals, so the match also has to ignore case.
TEST_F(ConversionQueueAdmissionTest, HistoryJobsClaimTheirTargetsFromTheStart) {
  const QString claimed = QDir(outputDir()).filePath(QStringLiteral("clip_converted.mp4"));
  insertRow(QStringLiteral("old"), claimed.toUpper(), QStringLiteral("completed"), QStringLiteral("{}"), 100);
  // The queue is made and admitted to at once: the admission waits for the load.
  queue_ = std::make_unique<ConversionQueueNotifier>(*repository_, *db_, heldTools(), gate_, [] { return false; }, [] {});
  const auto admitted = awaitTask(queue_->addToQueue({}, input_, std::nullopt));
  ASSERT_TRUE(admitted.isSuccess());
  EXPECT_EQ(admitted.dataOrThrow().outputFilename, QStringLiteral("clip_converted_1.mp4"));
  // The old job and the new one are both listed, so an admission during the load loses neither.
  EXPECT_EQ(queue_->jobs().size(), 2);
}

// Each damaged row is repaired or marked by itself. Broken settings in "b" make it failed with a
// message, the unknown status of "a" becomes queued, its progress of -1 is raised to 0 and its
// duration of -40 is dropped, while the 7.5 of "c" is lowered to 1. Jobs are listed by creation
// time: 100, 100, 200, 300.
TEST_F(ConversionQueueAdmissionTest, DamagedRowsLoadAloneAndTheRestKeepsItsOrder) {
  insertRow(QStringLiteral("b"), QStringLiteral("/o/b.mp4"), QStringLiteral("queued"), QStringLiteral("{\"outputFormat\":"), 200);
  insertRow(QStringLiteral("c"), QStringLiteral("/o/c.mp4"), QStringLiteral("completed"), QStringLiteral("{}"), 300, 7.5);
  insertRow(QStringLiteral("a"), QStringLiteral("/o/a.mp4"), QStringLiteral("sideways"), QStringLiteral("{}"), 100, -1.0,
            -40);
  insertRow(QStringLiteral("a2"), QStringLiteral("/o/a2.mp4"), QStringLiteral("queued"), QStringLiteral("{}"), 100);
  // An install holds the queue, so the loaded jobs are seen as they were read.
  const core::ProcessAdmissionLeasePtr install = gate_.tryAcquireInstall();
  ASSERT_TRUE(install);
  const QList<ConversionJob>& jobs = queue().jobs();
  // Stops here on a wrong count, as the checks below index up to the fourth job.
  ASSERT_EQ(jobs.size(), 4);
  QStringList order;
  for (const ConversionJob& job : jobs) order << job.id;
  // "a" and "a2" have the same creation time, so either may come first. They are compared as a
  // set, and the position of "a" is looked up afterwards.
  EXPECT_EQ(QSet<QString>({order[0], order[1]}), QSet<QString>({QStringLiteral("a"), QStringLiteral("a2")}));
  EXPECT_EQ(order.mid(2), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
  const ConversionJob& a = jobs[order[0] == QStringLiteral("a") ? 0 : 1];
  EXPECT_EQ(a.status, ConversionStatus::queued);
  EXPECT_EQ(a.progress, 0.0);
  EXPECT_FALSE(a.duration.has_value());
  EXPECT_EQ(jobs[2].status, ConversionStatus::failed);
  EXPECT_EQ(jobs[2].errorMessage, QStringLiteral("Unreadable job settings"));
  EXPECT_EQ(jobs[3].progress, 1.0);
}

}  // namespace
}  // namespace app::conversion
