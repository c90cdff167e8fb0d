/*
 * Carries recipe configs through to finished files and measures what comes out: size, height,
 * duration, container and codecs. The fixture wires a database, a repository and a queue around
 * one admission gate, and probes its input once into state_, which the tests copy and adjust. Jobs
 * enter the queue either directly through addToQueue or through processStudioInput, and are then
 * polled by id until they are completed or failed; after that the output path is read. The last
 * test needs none of this and checks the answers given before anything is queued.
 */
#include "features/studio/domain/studio_compress_recipe.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/domain/studio_tools.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_library_rules.h"
#include "features/studio/domain/studio_process_driver.h"
#include "features/studio/domain/studio_process_rules.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// The compress recipe's jobs through the real queue, database and Debian's ffmpeg, on a 10 s 720p
// clip; every output is probed.
class StudioCompressRunTest : public testing::TempDirTest {
 protected:
  // The steps build on each other: the temporary folder comes first, then the input copy, the
  // database and repository, the queue that refers to both, and last the probe that fills state_.
  // A failed ASSERT leaves this method early; the test body is then skipped, but TearDown still
  // runs.
  void SetUp() override {
    TempDirTest::SetUp();
    clip_ = testing::ConversionClips::shared().hd;
    ASSERT_FALSE(clip_.isEmpty());
    // Spaces, a colon, an apostrophe and a percent sign can each mean something to a shell, a
    // filter string or a file name pattern. Using them in the input's name makes each job that
    // reads it also check that the path arrives unchanged.
    input_ = tempDir().filePath(QStringLiteral("my clip: it's 100%.mp4"));
    ASSERT_TRUE(QFile::copy(clip_, input_));
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(ffmpeg.isEmpty());
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    // The data source and the queue below get the same gate_, so both see one admission state.
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    // Repair reports failure, so the tests depend on the ffmpeg found on the search path above.
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    // A fixed count keeps the queue's view of the machine the same on every host.
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    // The queue has to finish loading before the tests add jobs to it.
    awaitTask(queue_->waitUntilLoaded());
    const auto probed = awaitTask(probe_.probe()(input_));
    ASSERT_TRUE(probed.isSuccess());
    state_.toolId = QStringLiteral("compress");
    state_.filePath = input_;
    state_.fileBytes = QFileInfo(input_).size();
    state_.info = probed.dataOrThrow();
  }
  // The order matters. The queue goes first, so it is gone before its database closes, and the
  // short wait gives work still under way a moment to end. db_ is tested because SetUp may have
  // stopped before creating it.
  void TearDown() override {
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Queues one job for the state and waits for its end. A refused job is recorded as a test
  // failure and comes back as an empty ConversionJob; after a time-out the job comes back as it
  // stands. Callers therefore check the status before they use the output path.
  ConversionJob run(const StudioState& state) {
    conversion::ConversionQueueRequest request;
    request.mediaInfo = state.info;
    request.suffix = suffixForTool(state);
    request.outputDir = tempDir().filePath(QStringLiteral("out"));
    QDir().mkpath(*request.outputDir);
    auto admitted = awaitTask(queue_->addToQueue(buildCompressConfig(state), *state.filePath,
                                                 studioJobPresetName(conversion::StudioToolId::compress), request));
    // ASSERT macros work only in functions that return void, so the check is an EXPECT followed by
    // an early return.
    EXPECT_TRUE(admitted.isSuccess());
    if (!admitted.isSuccess()) return {};
    const QString id = admitted.dataOrThrow().id;
    // A failed job ends the wait too, so its error message is reported at once instead of after
    // 240 s. A job the queue does not yet show counts as unfinished.
    EXPECT_TRUE(runUntil(
        [&] {
          const std::optional<ConversionJob> job = queue_->job(id);
          return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
        },
        240s));
    return queue_->job(id).value_or(ConversionJob{});
  }

  // This clip is shared, so the jobs work on the copy at input_ instead.
  QString clip_;
  QString input_;
  StudioRealProbe probe_;
  StudioState state_;
  // Declared ahead of the database, repository and queue: members are destroyed in reverse order,
  // so the gate outlives those that were given its address or a reference to it.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
};

TEST_F(StudioCompressRunTest, EachQualityLevelMakesASmallerFileAndTheCapScalesDown) {
  // Starting from the input's size makes the light level beat the input, and each later level beat
  // the one before. The loop must therefore go from light to strong.
  qint64 previous = state_.fileBytes;
  for (const CompressLevel level : {CompressLevel::light, CompressLevel::balanced, CompressLevel::strong}) {
    StudioState state = state_;
    state.compressLevel = level;
    const ConversionJob job = run(state);
    ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
    EXPECT_TRUE(QFileInfo(job.outputPath).fileName().contains(QStringLiteral("_compressed"))) << job.outputPath.toStdString();
    EXPECT_EQ(job.presetName, QStringLiteral("compress"));
    // The size is read before the next run, because all levels write into the same folder from the
    // same input.
    const qint64 size = QFileInfo(job.outputPath).size();
    EXPECT_LT(size, previous) << static_cast<int>(level);
    previous = size;
    EXPECT_EQ(testing::probedVideoHeight(job.outputPath), 720);
  }
  StudioState capped = state_;
  capped.compressRes = conversion::ResolutionOption::p480;
  const ConversionJob small = run(capped);
  ASSERT_EQ(small.status, ConversionStatus::completed);
  EXPECT_EQ(testing::probedVideoHeight(small.outputPath), 480);
  // A cap above the input's height leaves it as it is.
  StudioState above = state_;
  above.compressRes = conversion::ResolutionOption::p1080;
  const ConversionJob same = run(above);
  ASSERT_EQ(same.status, ConversionStatus::completed);
  EXPECT_EQ(testing::probedVideoHeight(same.outputPath), 720);
}

TEST_F(StudioCompressRunTest, TwoPassesReachTheTargetSize) {
  StudioState state = state_;
  // The mode is set before the target because the switch may replace targetMB with a value of its
  // own.
  setCompressMode(state, CompressMode::targetSize);
  // Keeps the target clearly below the input. A 3 MB clip gets 1 MB, since 60 percent of it is
  // 1.8; a 1.2 MB clip gets 0.72 MB.
  state.targetMB = std::min(1.0, static_cast<double>(state.fileBytes) / (1024.0 * 1024.0) * 0.6);
  // Taken from the recipe's own limiting function, so the output is measured against the target
  // after limits, not the one typed.
  const double target = effectiveTargetMB(state) * 1024 * 1024;
  const ConversionJob job = run(state);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  const double size = static_cast<double>(QFileInfo(job.outputPath).size());
  // Rate control aims at an average and the container adds its own bytes, so the size may be off
  // by a tenth either way.
  EXPECT_NEAR(size, target, target * 0.1) << size << " for " << target;
  // The first entry is ffmpeg's name for the whole MP4 family of containers; the stream codecs
  // follow it.
  EXPECT_EQ(testing::probedLayout(job.outputPath), (QStringList{"mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"}));
}

TEST_F(StudioCompressRunTest, TheProcessButtonQueuesTheToolsJobUnderItsIdWithTheTypedName) {
  // The accented letters are written as escapes, so the name does not depend on the encoding of
  // the source file.
  const StudioProcessTarget target{tempDir().filePath(QStringLiteral("out")), QStringLiteral("holiday \u00e9t\u00e9")};
  QDir().mkpath(*target.outputDir);
  const StudioProcessOutcome outcome = awaitTask(processStudioInput(state_, *queue_, target));
  EXPECT_EQ(outcome.kind, StudioProcessOutcome::Kind::info);
  EXPECT_EQ(outcome.key, QStringLiteral("studio.queued"));
  // This must be an ASSERT: the id is dereferenced in the lines that follow.
  ASSERT_TRUE(outcome.jobId.has_value());
  ASSERT_TRUE(runUntil([&] {
    const auto job = queue_->job(*outcome.jobId);
    return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
  }, 240s));
  const ConversionJob job = *queue_->job(*outcome.jobId);
  EXPECT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(job.presetName, QStringLiteral("compress"));
  EXPECT_EQ(QFileInfo(job.outputPath).dir().absolutePath(), QDir(*target.outputDir).absolutePath());
  // Checks just the beginning, which leaves room for an extension or other text after the typed
  // name.
  EXPECT_TRUE(QFileInfo(job.outputPath).fileName().startsWith(target.customName)) << job.outputPath.toStdString();

  // The input went after it was chosen: the queue refuses, the user reads why.
  StudioState gone = state_;
  // Just the path changes. Size and probe result still describe the real clip, so the state alone
  // does not show that the file is missing.
  gone.filePath = tempDir().filePath(QStringLiteral("gone.mp4"));
  const StudioProcessOutcome refused = awaitTask(processStudioInput(gone, *queue_, {}));
  EXPECT_EQ(refused.kind, StudioProcessOutcome::Kind::error);
  EXPECT_EQ(refused.key, QStringLiteral("converter.errors.batchInputMissing"));
  EXPECT_FALSE(refused.jobId.has_value());
}

// A minute of 720p video and a minute of sound, compressed by quality and to a size, with H.265 and
// audio-only; the jobs run side by side in the queue and every output is probed.
TEST_F(StudioCompressRunTest, AMinuteOfVideoAndOfSoundReachTheirCodecsAndSizes) {
  // The ultrafast preset trades compression for speed, which leaves the encoder room to make a
  // smaller file. The input has to stay above 5 MB, or the target of the second row would be held
  // to the input's size.
  const QString video = testing::sharedMediaFile(
      {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24:duration=60", "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
       "-c:v", "libx264", "-preset", "ultrafast", "-crf", "22", "-g", "48", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
       "-shortest"},
      QStringLiteral(".mp4"));
  // 60 s of 16-bit stereo at 48 kHz is 11,520,000 bytes, about 11 MB, so a 1 MB target is well
  // within the input.
  const QString sound = testing::sharedMediaFile(
      {"-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-ac", "2", "-ar", "48000", "-c:a", "pcm_s16le"},
      QStringLiteral(".wav"));
  ASSERT_FALSE(video.isEmpty());
  ASSERT_FALSE(sound.isEmpty());
  constexpr double kMB = 1024.0 * 1024.0;
  // hevc is ffmpeg's name for H.265. Both lists begin with the same container name, so it is the
  // codec entries that tell video output from sound output.
  const QStringList mp4Hevc{"mov,mp4,m4a,3gp,3g2,mj2", "hevc", "aac"};
  const QStringList m4aAac{"mov,mp4,m4a,3gp,3g2,mj2", "aac"};
  struct Row {
    const char* name;
    QString input;
    CompressMode mode;
    double targetMB;  // target-size rows
    bool h265;
    QStringList layout;
    double expectedMB;  // 0: only smaller than the input
  };
  // The 5 MB row works out at 5 x 8192 / 60 = 682.7 kbit/s in all, or 555 for the picture once 128
  // is taken off for sound. The sound row at 128 kbit/s should come to 0.9375 MB.
  const Row rows[] = {
      {"quality with H.265", video, CompressMode::quality, 0, true, mp4Hevc, 0},
      {"5 MB with H.265", video, CompressMode::targetSize, 5, true, mp4Hevc, 5},
      // 128 kbit/s for a minute at the balanced level.
      {"sound by quality", sound, CompressMode::quality, 0, false, m4aAac, 128.0 * 60 / 8192},
      // A 1 MB budget for a minute: 137 kbit/s.
      {"sound to 1 MB", sound, CompressMode::targetSize, 1, false, m4aAac, 1},
  };
  QStringList ids;
  // All jobs are queued before the first wait, which is what lets them overlap. Each pass adds one
  // id or ends the test, so ids and rows keep the same order.
  for (const Row& row : rows) {
    StudioState state;
    state.toolId = QStringLiteral("compress");
    state.filePath = row.input;
    state.fileBytes = QFileInfo(row.input).size();
    const auto probed = awaitTask(probe_.probe()(row.input));
    ASSERT_TRUE(probed.isSuccess()) << row.name;
    state.info = probed.dataOrThrow();
    state.compressH265 = row.h265;
    setCompressMode(state, row.mode);
    // Set after the mode switch, which could otherwise overwrite the row's target.
    if (row.mode == CompressMode::targetSize) state.targetMB = row.targetMB;
    conversion::ConversionQueueRequest request;
    request.mediaInfo = state.info;
    request.suffix = suffixForTool(state);
    // Two rows share each input and all four share this folder, so the checks below count on every
    // job having an output path of its own.
    request.outputDir = tempDir().filePath(QStringLiteral("minute"));
    QDir().mkpath(*request.outputDir);
    const auto admitted = awaitTask(queue_->addToQueue(buildCompressConfig(state), row.input,
                                                       studioJobPresetName(conversion::StudioToolId::compress), request));
    ASSERT_TRUE(admitted.isSuccess()) << row.name;
    ids.append(admitted.dataOrThrow().id);
  }
  for (qsizetype i = 0; i < ids.size(); ++i) {
    const Row& row = rows[i];
    // The limit applies to each wait, not to the whole batch; a job that ended during an earlier
    // wait passes straight away.
    ASSERT_TRUE(runUntil(
        [&] {
          const std::optional<ConversionJob> job = queue_->job(ids[i]);
          return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
        },
        600s))
        << row.name;
    const ConversionJob job = *queue_->job(ids[i]);
    ASSERT_EQ(job.status, ConversionStatus::completed) << row.name << ": " << job.errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(testing::probedLayout(job.outputPath), row.layout) << row.name;
    const auto out = awaitTask(probe_.probe()(job.outputPath));
    ASSERT_TRUE(out.isSuccess()) << row.name;
    ASSERT_TRUE(out.dataOrThrow().duration.has_value()) << row.name;
    // A video frame lasts 41.7 ms at 24 frames per second and an AAC frame 21.3 ms at 48 kHz. 100
    // ms allows for ends that fall on frame boundaries but still catches a shortened output.
    EXPECT_NEAR(static_cast<double>(out.dataOrThrow().duration->count()), 60000.0, 100.0) << row.name;
    if (row.input == video) EXPECT_EQ(out.dataOrThrow().height, 720) << row.name;
    else EXPECT_FALSE(out.dataOrThrow().videoPresent) << row.name;
    const double size = static_cast<double>(QFileInfo(job.outputPath).size());
    // Zero cannot go through the first branch: the tolerance is a tenth of the expected size and
    // would be zero as well. For 5 MB the accepted range is 4.5 to 5.5 MB.
    if (row.expectedMB > 0) {
      EXPECT_NEAR(size, row.expectedMB * kMB, row.expectedMB * kMB * 0.1) << row.name << ": " << size;
    } else {
      EXPECT_LT(size, static_cast<double>(QFileInfo(row.input).size())) << row.name;
    }
  }
}

// An outcome from studioProcessCheck is a reason to stop; nullopt means the press may go ahead.
TEST(StudioProcessCheckTest, NoFileWarnsAndToolsStillToComeSayWhich) {
  StudioState state;
  state.toolId = QStringLiteral("compress");
  const auto none = studioProcessCheck(state);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->kind, StudioProcessOutcome::Kind::warning);
  EXPECT_EQ(none->key, QStringLiteral("studio.error.needFile"));
  state.filePath = QStringLiteral("/media/clip.mp4");
  // A path in the state is enough here, and no file is created for it. A file that has gone
  // missing is refused later, when the job is queued.
  EXPECT_EQ(studioProcessCheck(state), std::nullopt);
  // Tools whose jobs are queued by presses of their own, not by this one.
  for (const char* tool : {"merge", "subtitles"}) {
    state.toolId = QString::fromLatin1(tool);
    const auto soon = studioProcessCheck(state);
    ASSERT_TRUE(soon.has_value()) << tool;
    EXPECT_EQ(soon->key, QStringLiteral("studio.toolComingSoon")) << tool;
    // The expected name comes from the tool table, so the outcome must carry the tool's registered
    // name. Both names in the loop have to be known tools, because the lookup result is
    // dereferenced.
    EXPECT_EQ(soon->tool, conversion::studioTool(*conversion::studioToolFromName(state.toolId)).name()) << tool;
  }
  // A name no tool has is the first tool.
  state.toolId = QStringLiteral("no such tool");
  EXPECT_EQ(studioProcessCheck(state), std::nullopt);
}

}  // namespace
}  // namespace app::studio
