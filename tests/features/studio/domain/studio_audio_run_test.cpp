/*
 * Runs the studio's sound tools for real: speech clips are made with espeak-ng and ffmpeg, sent
 * through the same driver as the process button into a live conversion queue, and the finished
 * files are measured with ffmpeg and ffprobe. The fixture holds a database, a repository and a
 * queue in a temporary folder, and its helpers probe an input and wait for its job to end. The
 * clips are made once and shared, so tests work on copies or read them only. Some tests stop
 * earlier, at the scans themselves or at the screen state that keeps their results.
 */
#include "features/studio/domain/studio_audio_analysis.h"
#include "features/studio/domain/studio_audio_recipes.h"
#include "features/studio/domain/studio_loudness_report.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/files/private_files.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_process_driver.h"
#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- measuring with ffmpeg

QString run(const QString& program, const QStringList& arguments) {
  // ffmpeg writes its measurements to the error stream, so both streams are merged to catch them.
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  // A run that takes over four minutes returns no text. The readings taken from it become NAN or 0
  // and the checks on them fail.
  if (!process.waitForFinished(240000)) return {};
  return QString::fromUtf8(process.readAll());
}

bool make(const QStringList& arguments) {
  QProcess process;
  // "-nostdin" stops ffmpeg from reading the terminal, and "-y" lets it overwrite without asking,
  // which would otherwise block the test.
  process.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
  return process.waitForFinished(240000) && process.exitCode() == 0;
}

// Takes the last match, since ffmpeg may print running values before the final one. Without a
// match the result is NAN, and a comparison with NAN fails, so a missing reading cannot pass a
// check.
double lastNumber(const QString& text, const QString& pattern) {
  const QRegularExpression re(pattern);
  double value = NAN;
  for (auto it = re.globalMatch(text); it.hasNext();) value = it.next().captured(1).toDouble();
  return value;
}

// RMS level of the audio between two instants (of its left channel alone), in dB.
double rmsDb(const QString& file, double from = 0, double to = -1, bool left = false) {
  // Taking one channel keeps the two from being averaged, which would hide a difference between
  // left and right.
  QString filter = left ? QStringLiteral("pan=mono|c0=c0,") : QString();
  // With no end given the whole file is measured, and a start given alone has no effect.
  if (to > 0) filter += QStringLiteral("atrim=start=%1:end=%2,").arg(from, 0, 'f', 3).arg(to, 0, 'f', 3);
  const QString out = run(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostats", "-i", file, "-vn", "-af",
                                                     filter + QStringLiteral("volumedetect"), "-f", "null", "-"});
  return lastNumber(out, QStringLiteral("mean_volume: (-?[0-9.]+|-inf) dB"));
}

// In LUFS, LU and dBFS. The fields stay NAN when the reading fails, so comparisons with them fail
// too.
struct Loudness {
  double i = NAN;
  double lra = NAN;
  double tp = NAN;
};
Loudness loudnessOf(const QString& file) {
  const QString out =
      run(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostats", "-i", file, "-vn", "-af", "ebur128=peak=true", "-f", "null", "-"});
  // The filter prints lines with the same labels while it runs, so only the text after the last
  // "Summary:" is searched. Without a summary all three values are NAN.
  const qsizetype summary = out.lastIndexOf(QStringLiteral("Summary:"));
  const QString tail = summary < 0 ? QString() : out.mid(summary);
  return {lastNumber(tail, QStringLiteral("I:\\s+(-?[0-9.]+) LUFS")), lastNumber(tail, QStringLiteral("LRA:\\s+(-?[0-9.]+) LU\\b")),
          lastNumber(tail, QStringLiteral("Peak:\\s+(-?[0-9.]+) dBFS"))};
}

// Without a stream the container's length is read, with one that stream's own length. The two can
// differ, which is how a test tells whether picture and sound end together. Output that is not a
// number reads as 0.
double durationSec(const QString& file, const char* stream = nullptr) {
  QStringList args{"-v", "error"};
  if (stream) args << "-select_streams" << QString::fromLatin1(stream) << "-show_entries" << "stream=duration";
  else args << "-show_entries" << "format=duration";
  args << "-of" << "csv=p=0" << file;
  return run(QStringLiteral("ffprobe"), args).trimmed().toDouble();
}

QStringList streamKinds(const QString& file) {
  return run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file})
      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// ---------------------------------------------------------------- clips made here

// Two sentences spoken at 48 kHz with a 2 s pause between them: clean, with pink noise under
// them, quietened to -30 LUFS, and under a 1080p picture.
struct SpeechClips {
  QString clean;
  QString noisy;
  QString quiet;
  QString film;
  // The pause in seconds from the start of the clip, the same in all four files because they
  // derive from one recording.
  double pauseStart = 0;
  double pauseEnd = 0;
  // Empty when every clip was made. The fixture checks it before each test.
  std::string error;
};

// Built on the first call and kept for the whole process, as speaking and encoding are slow.
// Failure is passed on as text because the ASSERT macros cannot be used in a function that returns
// a value.
const SpeechClips& speechClips() {
  static const SpeechClips clips = [] {
    SpeechClips c;
    // Static as well, or the folder and its clips would be gone as soon as the lambda returned.
    static testing::TempDir dir;
    const auto at = [](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    // Removes silence at the start, reverses, removes it again and reverses back, so both ends are
    // trimmed. Without this the quiet tail of the first sentence would lengthen the pause and
    // pauseStart would be wrong. The mono voice is then copied to both channels.
    const QString trim = QStringLiteral(
        "silenceremove=start_periods=1:start_threshold=-50dB,areverse,silenceremove=start_periods=1:start_threshold=-50dB,"
        "areverse,aresample=48000,pan=stereo|c0=c0|c1=c0");
    const char* sentences[] = {"The quick brown fox jumps over the lazy dog.", "Every good idea deserves a careful second look."};
    QStringList parts;
    for (int n = 0; n < 2; ++n) {
      const QString raw = at(n == 0 ? "a.wav" : "b.wav");
      const QString part = at(n == 0 ? "a48.wav" : "b48.wav");
      QProcess speak;
      speak.start(QStringLiteral("espeak-ng"), {"-w", raw, QString::fromLatin1(sentences[n])});
      if (!speak.waitForFinished(60000) || speak.exitCode() != 0 || !make({"-i", raw, "-af", trim, part})) {
        c.error = "espeak-ng or ffmpeg could not make the speech";
        return c;
      }
      parts << part;
    }
    // The first sentence comes first in the joined clip, so its length is the moment at which the
    // pause begins.
    c.pauseStart = durationSec(parts[0]);
    // Has to match the two seconds of generated silence joined in below.
    c.pauseEnd = c.pauseStart + 2.0;
    c.clean = at("speech.wav");
    c.noisy = at("noisy.wav");
    c.quiet = at("quiet.wav");
    c.film = at("speech 1080p.mp4");
    // The chain stops at the first command that fails; the later ones read the clean clip made by
    // the first. The noise has a fixed seed, so it is the same in every run, and it ends with the
    // speech through duration=first. normalize=0 keeps the mixer from turning the speech down,
    // which would spoil comparisons of level.
    const bool ok =
        make({"-i", parts[0], "-f", "lavfi", "-t", "2", "-i", "anullsrc=r=48000:cl=stereo", "-i", parts[1], "-filter_complex",
              "[0:a][1:a][2:a]concat=n=3:v=0:a=1[s]", "-map", "[s]", "-c:a", "pcm_s16le", c.clean}) &&
        make({"-i", c.clean, "-f", "lavfi", "-i", "anoisesrc=c=pink:r=48000:a=0.02:seed=7", "-filter_complex",
              "[1:a]pan=stereo|c0=c0|c1=c0[n];[0:a][n]amix=inputs=2:duration=first:normalize=0[s]", "-map", "[s]", "-c:a",
              "pcm_s16le", c.noisy}) &&
        make({"-i", c.clean, "-af", "volume=-13.2dB", "-c:a", "pcm_s16le", c.quiet}) &&
        make({"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=1920x1080:r=25:d=%1").arg(c.pauseEnd + durationSec(parts[1]), 0, 'f', 2),
              "-i", c.clean, "-c:v", "libx264", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", c.film});
    if (!ok) c.error = "ffmpeg could not mix the clips";
    return c;
  }();
  return clips;
}

// An rnnoise model in the text format ffmpeg reads whose weights are all zero: its gains are 0,
// so it mutes what it is given and the mix alone sets the level.
void writeZeroModel(const QString& path) {
  QString text = QStringLiteral("rnnoise-nu model file version 1\n");
  // Gives n zeros on one line with single spaces between them and none at the end.
  const auto zeros = [](int n) { return QStringLiteral("0 ").repeated(n).trimmed() + QLatin1Char('\n'); };
  const auto dense = [&](int in, int out, int act) {
    // A layer is its sizes and activation, then in times out weights, then one bias for each
    // output.
    return QStringLiteral("%1 %2 %3\n").arg(in).arg(out).arg(act) + zeros(in * out) + zeros(out);
  };
  const auto gru = [&](int in, int out) {
    // A recurrent layer holds three sets of everything: for 44 inputs and 1 output that is 132
    // input weights, 3 recurrent weights and 3 biases.
    return QStringLiteral("%1 %2 1\n").arg(in).arg(out) + zeros(in * out * 3) + zeros(out * out * 3) + zeros(out * 3);
  };
  // The sizes have to fit together. 42 features enter, and the layers with 44 inputs take those
  // features plus one value from each of two earlier layers. The last two layers give 22 band
  // gains and one voice flag.
  text += dense(42, 1, 0) + gru(1, 1) + gru(44, 1) + gru(44, 1) + dense(1, 22, 0) + dense(1, 1, 1);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file is flushed and closed when the function returns, so it must not be read before that.
  file.write(text.toUtf8());
}

// ---------------------------------------------------------------- the queue

class StudioAudioRunTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Comes first so that missing tools stop the test with a clear message before a queue is
    // built.
    ASSERT_EQ(speechClips().error, "");
    ffmpeg_ = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(ffmpeg_.isEmpty());
    // A local copy that the lambdas capture by value, so the callbacks they become do not reach
    // back into the fixture.
    const QString ffmpeg = ffmpeg_;
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    // Repair always reports failure, so a test cannot start a replacement of the tool.
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    // A fixed count keeps the queue from depending on the machine that runs the test.
    options.processorCount = [] { return 4; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    // The queue reads its saved jobs in the background; waiting here keeps that from overlapping
    // with the first job a test adds.
    awaitTask(queue_->waitUntilLoaded());
    ports_.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
  }
  void TearDown() override {
    // The queue goes first because it was built on the repository, the database and the gate. The
    // event loop then runs briefly so that pending work can finish before the database is closed.
    queue_.reset();
    testing::runFor(50ms);
    // The database is missing if SetUp stopped early, and TearDown still runs then.
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  StudioState stateOf(const QString& file, const char* tool) {
    // The input is a copy in this test's folder, so the shared clips are never touched. A second
    // call for the same name reuses the copy.
    const QString input = tempDir().filePath(QFileInfo(file).fileName());
    if (!QFileInfo::exists(input)) EXPECT_TRUE(QFile::copy(file, input));
    StudioState state;
    state.toolId = QString::fromLatin1(tool);
    state.filePath = input;
    state.fileBytes = QFileInfo(input).size();
    const auto probed = awaitTask(probe_.probe()(input));
    EXPECT_TRUE(probed.isSuccess());
    // A failed probe is recorded as a failure but does not end the test; the state then simply has
    // no probe facts.
    if (probed.isSuccess()) state.info = probed.dataOrThrow();
    return state;
  }

  // Through the process button's driver, to the job's end.
  ConversionJob process(const StudioState& state, StudioProcessOutcome* outcomeOut = nullptr) {
    const QString out = tempDir().filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    const StudioProcessOutcome outcome = awaitTask(processStudioInput(state, *queue_, {out, {}}, ports_));
    if (outcomeOut) *outcomeOut = outcome;
    // Not queueing is a failure unless the caller asked for the outcome, which is how tests
    // expecting a refusal call this. They get an empty job back.
    if (!outcome.jobId) {
      if (!outcomeOut) ADD_FAILURE() << "not queued: " << outcome.key.toStdString();
      return {};
    }
    // Waits for failure as well as success, so a broken job ends at once with its message and not
    // after four minutes.
    EXPECT_TRUE(runUntil([&] {
      const auto job = queue_->job(*outcome.jobId);
      return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
    }, 240s));
    return queue_->job(*outcome.jobId).value_or(ConversionJob{});
  }

  QString ffmpeg_;
  StudioProcessPorts ports_;
  StudioRealProbe probe_;
  // The gate, database, repository and queue are declared in the order they depend on each other,
  // so destruction in reverse takes the queue down first.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
};

// Ends the test if the job did not complete, because the lines after it read the output file. It
// holds an ASSERT, so it works only in functions that return void.
#define EXPECT_COMPLETED(job) \
  ASSERT_EQ((job).status, ConversionStatus::completed) << (job).errorMessage.value_or(QString()).toStdString()

TEST_F(StudioAudioRunTest, BalancedLowersTheNoiseInThePauseAndKeepsTheSpeech) {
  const SpeechClips& clips = speechClips();
  StudioState state = stateOf(clips.noisy, "denoise");
  state.noiseStrength = NoiseStrength::medium;
  const ConversionJob job = process(state);
  EXPECT_COMPLETED(job);
  EXPECT_TRUE(job.outputPath.endsWith(QStringLiteral("noisy_denoised.wav"))) << job.outputPath.toStdString();
  // 0.4 s is left out at both ends of the pause, so that the edges of the speech do not count.
  // That leaves 1.2 s of plain noise to measure.
  const double pauseBefore = rmsDb(clips.noisy, clips.pauseStart + 0.4, clips.pauseEnd - 0.4);
  const double pauseAfter = rmsDb(job.outputPath, clips.pauseStart + 0.4, clips.pauseEnd - 0.4);
  // Medium asks for 12 dB of reduction, and at least half of that has to be measurable.
  EXPECT_LE(pauseAfter, pauseBefore - 6.0) << pauseBefore << " -> " << pauseAfter;
  const double speechBefore = rmsDb(clips.noisy, 0.1, clips.pauseStart - 0.1);
  const double speechAfter = rmsDb(job.outputPath, 0.1, clips.pauseStart - 0.1);
  EXPECT_NEAR(speechAfter, speechBefore, 2.0);
}

TEST_F(StudioAudioRunTest, VoiceTakesItsModelAndMixAndABrokenModelFallsBackToBalanced) {
  const SpeechClips& clips = speechClips();
  // The name has a colon, spaces and a quote, all of which need care inside an ffmpeg filter. A
  // slip in escaping would keep the model from loading.
  const QString folder = tempDir().filePath(QStringLiteral("models: it's here"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString model = folder + QStringLiteral("/zero model.rnnn");
  writeZeroModel(model);
  ports_.rnnoiseModelPath = [model]() -> QCoro::Task<core::Result<QString>> { co_return core::Result<QString>::success(model); };
  StudioState state = stateOf(clips.clean, "denoise");
  state.noiseMethod = NoiseMethod::voice;
  // Light gives a mix of 0.6, so with a muting model 0.4 of the input is left, a drop of about
  // 7.96 dB.
  state.noiseStrength = NoiseStrength::light;
  const ConversionJob job = process(state);
  EXPECT_COMPLETED(job);
  // The model mutes, so only the dry share (1 - 0.6) is left.
  EXPECT_NEAR(rmsDb(job.outputPath) - rmsDb(clips.clean), 20 * std::log10(0.4), 0.2);
  // Voice adds padding at the end, and this shows that it was cut off again.
  EXPECT_NEAR(durationSec(job.outputPath), durationSec(clips.clean), 0.05);

  const QString broken = folder + QStringLiteral("/broken.rnnn");
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // A valid first line, then a layer that announces 900 outputs with no weights after it, so the
  // model cannot be loaded.
  file.write("rnnoise-nu model file version 1\n42 900 0\n");
  file.close();
  ports_.rnnoiseModelPath = [broken]() -> QCoro::Task<core::Result<QString>> { co_return core::Result<QString>::success(broken); };
  // The same state serves again; only the model path supplied by the ports has changed.
  const ConversionJob retried = process(state);
  EXPECT_COMPLETED(retried);
  // A completed job alone would not prove the fallback, so the log has to mention the second
  // attempt.
  EXPECT_TRUE(repository_->getJobLog(retried.id).value_or(QString()).contains(QStringLiteral("Retrying with the Balanced engine")));
}

TEST_F(StudioAudioRunTest, NormalisingStaysLinearWhereItCanAndLimitsPeaksWhereItCannot) {
  const SpeechClips& clips = speechClips();
  const Loudness input = loudnessOf(clips.quiet);
  // The expected routes below depend on this level, so a clip that is too loud or too quiet stops
  // the test here.
  ASSERT_NEAR(input.i, -30.0, 1.0);
  const StudioState base = stateOf(clips.quiet, "volume");
  const std::optional<LoudnessValues> measured = [&]() -> std::optional<LoudnessValues> {
    // Measured once with -16 and then used to plan for both targets, as the input's own figures do
    // not depend on the target.
    auto result = awaitTask(measureLoudness(ffmpeg_, *base.filePath, -16, studioDurationMs(base), {}));
    if (result.isFailure()) return std::nullopt;
    return result.dataOrThrow();
  }();
  ASSERT_TRUE(measured);
  EXPECT_TRUE(loudnessIsFresh(*measured, *base.filePath));

  // The reports the studio keeps: the route and the figures before and after, in the log too.
  StudioLoudnessReports reports(queue_.get(), {ports_.ffmpegPath, [this](const QString& id, const QString& line) {
                                                 repository_->appendJobLog(id, line);
                                               }, {}});
  // Called when a normalising job is queued, so the reports know the route and the first figures
  // before the job ends. The lambda refers to a local object, so it must not be called after this
  // test.
  ports_.normalizeQueued = [&reports](const QString& id, const LoudnessPlan& plan, const LoudnessValues& values) {
    reports.planned(id, plan, values);
  };
  struct Case {
    int target;
    LoudnessRoute route;
    const char* logged;
  };
  // The clip is near -30 LUFS. Reaching -16 takes about 14 dB, which drives its peaks over -1.5,
  // so the limiter is needed; reaching -23 takes about 7 dB and stays linear.
  for (const Case c : {Case{-16, LoudnessRoute::gainLimiter, "[kvel] Loudness route: gain and limiter (+"},
                       Case{-23, LoudnessRoute::linear, "[kvel] Loudness route: linear"}}) {
    // A fresh copy without loudness values, so both jobs start from the same unmeasured input.
    StudioState state = base;
    state.normTarget = c.target;
    EXPECT_EQ(planLoudness(*measured, c.target).route, c.route) << c.target;
    const ConversionJob job = process(state);
    EXPECT_COMPLETED(job);
    const Loudness out = loudnessOf(job.outputPath);
    EXPECT_NEAR(out.i, c.target, 0.5) << c.target;
    // Allows 0.1 dB above the ceiling of -1.5 for the measurement.
    EXPECT_LE(out.tp, -1.4) << c.target;
    // The range has to survive. A dynamic run could reach the target as well but would even out
    // loud and soft passages.
    EXPECT_NEAR(out.lra, input.lra, 0.5) << c.target;
    EXPECT_NEAR(durationSec(job.outputPath), durationSec(clips.quiet), 0.05) << c.target;

    // The figures for the output are measured after the job has completed, so they have to be
    // waited for separately.
    ASSERT_TRUE(runUntil([&] { return reports.find(job.id) && reports.find(job.id)->after; }, 60s)) << c.target;
    const StudioLoudnessReport& report = *reports.find(job.id);
    EXPECT_EQ(report.route, c.route);
    EXPECT_NEAR(report.before.integrated, input.i, 0.05);
    EXPECT_NEAR(report.before.range, input.lra, 0.05);
    EXPECT_NEAR(report.before.truePeak, input.tp, 0.05);
    // The report's figures are compared with the test's own measurement of the same file, so a
    // mix-up of input and output would show.
    EXPECT_NEAR(report.after->integrated, out.i, 0.05);
    EXPECT_NEAR(report.after->range, out.lra, 0.05);
    EXPECT_NEAR(report.after->truePeak, out.tp, 0.05);
    const QString log = repository_->getJobLog(job.id).value_or(QString());
    EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.right(600).toStdString();
    for (const QString& line : loudnessReportLogLines(report)) EXPECT_TRUE(log.contains(line)) << line.toStdString();
  }

  // A steady tone has no range: loudnorm would go dynamic, so the gain path runs.
  const QString tone = tempDir().filePath(QStringLiteral("tone.wav"));
  // Six seconds of an unchanging tone, which is why 6000 is passed as the length in the
  // measurement below.
  ASSERT_TRUE(make({"-f", "lavfi", "-i", "sine=f=440:r=48000:d=6", "-af", "volume=-20dB", tone}));
  StudioState steady = stateOf(tone, "volume");
  const auto toneValues = awaitTask(measureLoudness(ffmpeg_, *steady.filePath, -16, 6000, {}));
  ASSERT_TRUE(toneValues.isSuccess());
  EXPECT_EQ(planLoudness(toneValues.dataOrThrow(), -16).route, LoudnessRoute::gainLimiter);
  // Here the reading is put into the state before the press, unlike in the two cases above.
  steady.loudness = toneValues.dataOrThrow();
  const ConversionJob toneJob = process(steady);
  EXPECT_COMPLETED(toneJob);
  EXPECT_NEAR(loudnessOf(toneJob.outputPath).i, -16, 0.5);
}

TEST_F(StudioAudioRunTest, AdjustMovesTheLevelAndMuteLeavesNoSound) {
  const SpeechClips& clips = speechClips();
  StudioState state = stateOf(clips.clean, "volume");
  state.volumeMode = VolumeMode::adjust;
  state.volumeDb = -3.5;
  const ConversionJob job = process(state);
  EXPECT_COMPLETED(job);
  EXPECT_TRUE(job.outputPath.endsWith(QStringLiteral("speech_volume.wav")));
  // The difference is compared and not the level itself, so the result does not depend on how loud
  // the voice came out.
  EXPECT_NEAR(rmsDb(job.outputPath) - rmsDb(clips.clean), -3.5, 0.1);

  StudioState film = stateOf(clips.film, "volume");
  film.volumeMode = VolumeMode::mute;
  const ConversionJob muted = process(film);
  EXPECT_COMPLETED(muted);
  // The sound stream must be gone entirely; a silent one left in the file would show up as a
  // second entry.
  EXPECT_EQ(streamKinds(muted.outputPath), QStringList{QStringLiteral("video")});
}

TEST_F(StudioAudioRunTest, ASilentInputHasNoLoudnessToNormaliseAndNothingIsQueued) {
  const QString silent = tempDir().filePath(QStringLiteral("silent.wav"));
  ASSERT_TRUE(make({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "3", silent}));
  StudioProcessOutcome outcome;
  // The outcome is asked for because no job is expected, and the empty job returned is of no
  // interest.
  process(stateOf(silent, "volume"), &outcome);
  // Silence measures as minus infinity, which the report parser refuses, so no gain can be planned
  // and the press ends before the queue.
  EXPECT_EQ(outcome.key, QStringLiteral("studio.loudness.readFailed"));
  EXPECT_FALSE(outcome.jobId);
  EXPECT_TRUE(queue_->jobs().isEmpty());
}

TEST_F(StudioAudioRunTest, VocalsCancelTheCentreAndKeepTheSidesAndTheBass) {
  struct Case {
    const char* name;
    const char* source;
    bool keepBass;
    double change;  // expected level change in dB; NAN: at least 20 dB down
  };
  // A tone equal on both sides cancels. Keeping the bass does not bring it back, because 1000 Hz
  // lies above the part that is kept. A tone on the left alone has nothing to cancel against, and
  // 100 Hz on both sides survives through the bass branch.
  const Case cases[] = {
      {"centre.wav", "sine=f=1000:r=48000:d=4,pan=stereo|c0=c0|c1=c0", false, NAN},
      {"centre kept bass.wav", "sine=f=1000:r=48000:d=4,pan=stereo|c0=c0|c1=c0", true, NAN},
      {"left.wav", "sine=f=1000:r=48000:d=4,pan=stereo|c0=c0|c1=0*c0", false, 0.0},
      {"bass.wav", "sine=f=100:r=48000:d=4,pan=stereo|c0=c0|c1=c0", true, 0.0},
  };
  for (const Case& c : cases) {
    const QString source = tempDir().filePath(QString::fromLatin1(c.name));
    // Lowered by 10 dB to leave headroom, so that adding channels does not clip and change the
    // level.
    ASSERT_TRUE(make({"-f", "lavfi", "-i", QString::fromLatin1(c.source), "-af", "volume=-10dB", source}));
    StudioState state = stateOf(source, "vocals");
    state.keepBass = c.keepBass;
    const ConversionJob job = process(state);
    EXPECT_COMPLETED(job);
    // Per channel: the left-only tone comes out on the left as it went in.
    const double change = rmsDb(job.outputPath, 0.5, 3.5, true) - rmsDb(source, 0.5, 3.5, true);
    // NAN marks the rows that must nearly vanish; it never equals itself, so isnan has to test for
    // it. These rows get only an upper limit, as the level left over is not predictable.
    if (std::isnan(c.change))
      EXPECT_LE(change, -20.0) << c.name;
    else
      EXPECT_NEAR(change, c.change, 0.5) << c.name;
  }
}

TEST_F(StudioAudioRunTest, MusicLastsAsLongAsTheVideoReplacesItsSoundAndFadesIn) {
  const SpeechClips& clips = speechClips();
  const QString tune = tempDir().filePath(QStringLiteral("tune.m4a"));
  // Two seconds, shorter than the film, so a result as long as the picture shows that the job did
  // not end with the tune. Its single pitch makes it easy to tell from speech.
  ASSERT_TRUE(make({"-f", "lavfi", "-i", "sine=f=1500:r=48000:d=2", "-ac", "2", "-c:a", "aac", tune}));
  // The picture's own length is the measure here, not the container's, which also depends on the
  // sound.
  const double videoLength = durationSec(clips.film, "v:0");
  StudioState state = stateOf(clips.film, "music");
  state.musicPath = tune;
  state.musicVolume = 1.0;
  state.musicFadeSeconds = 1.0;
  const ConversionJob mixed = process(state);
  EXPECT_COMPLETED(mixed);
  EXPECT_NEAR(durationSec(mixed.outputPath), videoLength, 0.1);
  // Keeps a narrow band around one frequency, so the tune and the speech can be measured apart in
  // a mix. The file name carries the frequency and the source, so results do not overwrite each
  // other.
  const auto band = [this](const QString& file, int hz) {
    const QString filtered = tempDir().filePath(QStringLiteral("band_%1_%2.wav").arg(hz).arg(QFileInfo(file).baseName()));
    EXPECT_TRUE(make({"-i", file, "-vn", "-af", QStringLiteral("bandpass=f=%1:width_type=q:w=8").arg(hz), filtered}));
    return filtered;
  };
  // The tune rises over its fade, and the speech is still there under it.
  const QString tuneBand = band(mixed.outputPath, 1500);
  // The first half second lies inside the fade of 1 s and the second window after it, so the tune
  // must be clearly quieter at first.
  EXPECT_LT(rmsDb(tuneBand, 0.0, 0.5), rmsDb(tuneBand, 1.5, 2.0) - 3.0);
  state.musicReplace = true;
  const ConversionJob replaced = process(state);
  EXPECT_COMPLETED(replaced);
  EXPECT_NEAR(durationSec(replaced.outputPath), videoLength, 0.1);
  // Replaced: nothing of the speech remains, only the tune's tone.
  EXPECT_LT(rmsDb(replaced.outputPath, 0.1, clips.pauseStart) - rmsDb(tuneBand, 1.5, 2.0), 1.0);
  // 300 Hz is a band where speech is strong and the tune at 1500 Hz is not. A fall of 20 dB there
  // shows that the film's own sound is gone.
  EXPECT_LT(rmsDb(band(replaced.outputPath, 300), 1.5, clips.pauseStart), rmsDb(band(mixed.outputPath, 300), 1.5, clips.pauseStart) - 20);
}

TEST_F(StudioAudioRunTest, ThePauseIsFoundAndCutWithPictureAndSoundInStep) {
  const SpeechClips& clips = speechClips();
  StudioState state = stateOf(clips.film, "desilence");
  const auto found = awaitTask(detectSilence(ffmpeg_, *state.filePath, SilenceLevel::balanced, studioDurationMs(state), {}));
  ASSERT_TRUE(found.isSuccess());
  // Has to hold before first is called, which is not allowed on an empty list.
  ASSERT_EQ(found.dataOrThrow().size(), 1);
  const MsRange pause = found.dataOrThrow().first();
  EXPECT_NEAR(pause.first / 1000.0, clips.pauseStart, 0.05);
  EXPECT_NEAR(pause.second / 1000.0, clips.pauseEnd, 0.05);

  // The press scans by itself when no scan was shown, and says so while it runs.
  QList<bool> scanning;
  ports_.silenceScanning = [&scanning](bool on) { scanning.append(on); };
  // Lets the driver compare the input now chosen with the one it scanned; here it stays the same
  // throughout.
  ports_.currentInput = [&state] { return state.filePath; };
  const ConversionJob job = process(state);
  EXPECT_COMPLETED(job);
  // One start and one end: the card's busy mark must be cleared once the scan is over.
  EXPECT_EQ(scanning, (QList<bool>{true, false}));
  EXPECT_TRUE(job.outputPath.endsWith(QStringLiteral("speech 1080p_nosilence.mp4"))) << job.outputPath.toStdString();
  const double removed = durationSec(clips.film) - durationSec(job.outputPath);
  // The pause is 2 s, but 60 ms is kept on each side, so 1.88 s is removed.
  EXPECT_NEAR(removed, 2.0 - 0.12, 0.05);
  // Both streams are cut at the same times, and a difference of more than 0.06 s would mean that
  // they drift apart.
  EXPECT_NEAR(durationSec(job.outputPath, "v:0"), durationSec(job.outputPath, "a:0"), 0.06);
}

TEST_F(StudioAudioRunTest, ThousandsOfSilencesMakeAGraphLongerThanOneArgumentMayBeAndTheCutStillRuns) {
  // Bursts of 0.1 s with 0.4 s of silence after each, for 16 minutes: 1,900 silences and more. A
  // low rate keeps ffmpeg's work small: the graph's length is what this is about.
  const QString bursts = tempDir().filePath(QStringLiteral("bursts.wav"));
  // One burst every half second for 960 s gives 1920 bursts, each followed by its own silence.
  ASSERT_TRUE(make({"-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t,0.5),0.1),0.5*sin(2*PI*440*t),0)':s=1000:d=960", "-c:a",
                    "pcm_s16le", bursts}));
  StudioState state = stateOf(bursts, "desilence");
  state.silenceLevel = SilenceLevel::aggressive;
  const auto found = awaitTask(detectSilence(ffmpeg_, *state.filePath, state.silenceLevel, studioDurationMs(state), {}));
  ASSERT_TRUE(found.isSuccess());
  const QList<MsRange> silences = found.dataOrThrow();
  // A little below 1920, so that a pause missed here or there does not matter.
  ASSERT_GE(silences.size(), 1900);
  const QList<MsRange> kept = keptFromSilences(silences, studioDurationMs(state));
  const conversion::ConversionConfig config = buildDesilenceConfig(state, kept);
  // Without extra arguments the index is -1, and the check below stops the test before the list is
  // read.
  const qsizetype graphAt = config.extraArgs ? config.extraArgs->indexOf(QStringLiteral("-filter_complex")) : -1;
  ASSERT_GE(graphAt, 0);
  // 128 KiB is the most that Linux accepts for one argument. A graph above it cannot go on the
  // command line, so the run has to hand it to ffmpeg in another way.
  ASSERT_GT(config.extraArgs->at(graphAt + 1).toUtf8().size(), 128 * 1024);

  // The press gets the very list that kept was computed from, so the expected length and the job
  // rest on the same silences.
  state.silences = silences;
  const ConversionJob job = process(state);
  EXPECT_COMPLETED(job);
  // The output must last as long as all the kept ranges together; a graph cut short would give a
  // shorter file.
  qint64 keptMs = 0;
  for (const MsRange& range : kept) keptMs += range.second - range.first;
  EXPECT_NEAR(durationSec(job.outputPath), keptMs / 1000.0, 0.1);
  // The graph's file goes with the run.
  EXPECT_TRUE(QDir(core::privateTempRootPath()).entryList({QStringLiteral("kvel_graph_*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(StudioAudioRunTest, TheCardsScansKeepTheirResultForTheInputTheyWereMadeOn) {
  const SpeechClips& clips = speechClips();
  QStringList notices;
  StudioIntakePorts ports;
  ports.probe = probe_.probe();
  ports.ffmpegPath = ports_.ffmpegPath;
  // Keys are collected so that the test can see both that a notice came and that none did.
  ports.notify = [&notices](StudioNotice, QString key) { notices.append(key); };
  StudioScreenState screen(nullptr, ports);
  awaitTask(screen.setFile(clips.clean));
  // The scans need the probe facts, and the test has no use going on without them.
  ASSERT_TRUE(screen.state().info);
  awaitTask(screen.analyzeSilencePreview());
  ASSERT_TRUE(screen.state().silences);
  ASSERT_EQ(screen.state().silences->size(), 1);
  EXPECT_NEAR(screen.state().silences->first().first / 1000.0, clips.pauseStart, 0.05);
  awaitTask(screen.analyzeLoudness());
  ASSERT_TRUE(screen.state().measuredLufs);
  // Compared with a different filter's reading of the same file, which is why 0.3 is allowed
  // between them.
  EXPECT_NEAR(*screen.state().measuredLufs, loudnessOf(clips.clean).i, 0.3);
  EXPECT_TRUE(screen.state().loudness && loudnessIsFresh(*screen.state().loudness, clips.clean));
  EXPECT_TRUE(notices.isEmpty());

  // Another file chosen while a scan runs: the scan stops, its result is dropped, the flag clears.
  auto scan = screen.analyzeSilencePreview();
  // The scan has only been started, yet the flag is already set, so the card shows it as running
  // at once.
  EXPECT_TRUE(screen.state().analyzingSilence);
  awaitTask(screen.setFile(clips.noisy));
  // The first scan is awaited after the change of file, to prove that it ends and that its late
  // result does not land on the new input.
  awaitTask(std::move(scan));
  EXPECT_FALSE(screen.state().analyzingSilence);
  EXPECT_FALSE(screen.state().silences);
  // The loudness read earlier belonged to the old file, so it must go as well.
  EXPECT_FALSE(screen.state().measuredLufs);

  // A silent file has no loudness to read; the card says so.
  const QString silent = tempDir().filePath(QStringLiteral("silent.wav"));
  ASSERT_TRUE(make({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "3", silent}));
  awaitTask(screen.setFile(silent));
  awaitTask(screen.analyzeLoudness());
  EXPECT_FALSE(screen.state().measuredLufs);
  // Exactly one key: the scan that was dropped halfway must not have raised a notice.
  EXPECT_EQ(notices, QStringList{QStringLiteral("studio.loudness.readFailed")});
}

// A stand-in for ffmpeg that never answers: closing the studio ends the scan and the press.
TEST_F(StudioAudioRunTest, AHungScanStopsWhenTheStudioClosesAndThePressEndsSilently) {
  const QString hung = tempDir().filePath(QStringLiteral("hung-ffmpeg"));
  QFile script(hung);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // exec turns the shell into the sleeping process, so ending that one process ends everything.
  // Without it the sleep could outlive the shell.
  script.write("#!/bin/sh\nexec sleep 600\n");
  script.close();
  // The script has to be executable, or it would fail to start and the test would not see a
  // hanging scan.
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  ports_.ffmpegPath = [hung]() -> QCoro::Task<std::optional<QString>> { co_return hung; };
  QList<bool> scanning;
  ports_.silenceScanning = [&](bool on) {
    scanning.append(on);
    // The cancel is put off until the event loop runs again, so it arrives while the scan is being
    // waited for and not inside this callback. The lambda cancels through its own copy of the
    // signal.
    if (on) QTimer::singleShot(0, [signal = ports_.closing]() mutable { signal.cancel(); });
  };
  StudioState state = stateOf(speechClips().clean, "desilence");
  StudioProcessOutcome outcome;
  process(state, &outcome);
  EXPECT_EQ(outcome.kind, StudioProcessOutcome::Kind::silent);
  // Only the start is reported. After closing there is no card left to tell about the end.
  EXPECT_EQ(scanning, QList<bool>{true});
  EXPECT_TRUE(queue_->jobs().isEmpty());

  // A FIFO in the input's place is not read at all.
  const QString fifo = tempDir().filePath(QStringLiteral("fifo.wav"));
  ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);
  // Opening a FIFO for reading waits until somebody writes to it, so a scan that tried would hang.
  // The real ffmpeg is used here, and the failure has to come from the kind of file.
  EXPECT_TRUE(awaitTask(detectSilence(ffmpeg_, fifo, SilenceLevel::balanced, 1000, {})).isFailure());
  EXPECT_TRUE(awaitTask(measureLoudness(ffmpeg_, fifo, -16, 1000, {})).isFailure());
}

}  // namespace
}  // namespace app::studio
