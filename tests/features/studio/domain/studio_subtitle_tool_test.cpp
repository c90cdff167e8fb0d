/*
 * Drives the subtitle tool through whole user actions and checks the state, notices, queue jobs
 * and files they leave behind. The fixture builds a speech service with its own engine and model
 * files, a database, a repository and a conversion queue, then hands the tool pointers to them and
 * records what its signals report. Tests make a clip with espeak-ng and ffmpeg, probe it, give it
 * to the tool and only then transcribe or edit. Some calls are awaited to their end, while others
 * are left running so that an input change or a stop can land in the middle. Environment
 * variables, set before the engine starts, steer how it behaves.
 */
#include "features/studio/domain/studio_subtitle_tool.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/fake_tool.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace app::studio {
namespace {

using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// Used for ffmpeg as well as espeak-ng. A program that cannot start makes waitForFinished return
// false, so a missing tool and a run of over three minutes both give false. The exit status is
// tested before the code because the code means nothing after a crash.
bool runSpeechTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A one-picture PGS (Blu-ray bitmap) subtitle stream: ffmpeg reads these but cannot make one from
// text, so it is written here. The picture shows from `fromMs` to `toMs`.
QByteArray pgsSegment(quint32 ptsMs, quint8 type, const QByteArray& payload) {
  QByteArray segment("PG");
  // PGS time stamps count a 90 kHz clock, so one millisecond is 90 ticks. For 500 ms this gives
  // 45000, or 0x0000AFC8, written high byte first as 00 00 AF C8. The 32-bit product wraps for
  // times beyond about 13 hours.
  const quint32 pts = ptsMs * 90;
  for (int shift : {24, 16, 8, 0}) segment.append(char(pts >> shift & 0xff));
  segment.append(4, '\0');  // decoding time stamp
  segment.append(char(type));
  // The length field has 16 bits, so a payload must stay below 65536 bytes; a longer one would
  // have its size cut and the reader would lose its place.
  segment.append(char(payload.size() >> 8 & 0xff)).append(char(payload.size() & 0xff));
  return segment + payload;
}

QByteArray pgsWord(int value) { return QByteArray{char(value >> 8 & 0xff), char(value & 0xff)}; }

// Builds two groups of segments: one at `fromMs` that carries the window, palette and bitmap, and
// one at `toMs` whose composition holds no object, which takes the picture off the screen. Each
// group ends with an empty 0x80 segment.
QByteArray pgsPicture(int videoWidth, int videoHeight, quint32 fromMs, quint32 toMs) {
  constexpr int kWidth = 64, kHeight = 16;
  // The window lies 8 pixels in from the left and bottom edges: with a height of 90 its top is at
  // 90 - 16 - 8 = 66. The composition below repeats the same position, so the two must change
  // together.
  const QByteArray window = QByteArray(1, '\x01') + QByteArray(1, '\0') + pgsWord(8) + pgsWord(videoHeight - kHeight - 8) +
                            pgsWord(kWidth) + pgsWord(kHeight);
  // The last byte appended here is the object count. It is 1 when shown, and the object's entry
  // must then follow; it is 0 when hidden, and nothing may follow.
  const auto composition = [&](int number, bool shown) {
    QByteArray pcs = pgsWord(videoWidth) + pgsWord(videoHeight) + QByteArray(1, '\x10') + pgsWord(number);
    pcs.append(shown ? '\x80' : '\0').append('\0').append('\0').append(char(shown ? 1 : 0));
    if (shown) pcs += pgsWord(0) + QByteArray(1, '\0') + QByteArray(1, '\0') + pgsWord(8) + pgsWord(videoHeight - kHeight - 8);
    return pcs;
  };
  // Palette 0: entry 1 opaque white (Y, Cr, Cb, alpha).
  const QByteArray palette("\x00\x00\x01\xeb\x80\x80\xff", 7);
  // Each line: one run of colour 1 over the whole width, then the end of the line.
  QByteArray rle;
  // The run length 0x40 is kWidth (64) written out by hand, so a change of kWidth needs new bytes
  // here. The explicit size of 6 is required because the data starts with a zero byte, where a
  // plain C string would end.
  for (int y = 0; y < kHeight; ++y) rle += QByteArray("\x00\xc0\x40\x01\x00\x00", 6);
  // The object's length field also covers the four bytes of width and height that come before the
  // pixels: 16 lines of 6 bytes are 96, so the field holds 100.
  const int length = rle.size() + 4;
  QByteArray object = pgsWord(0) + QByteArray(1, '\0') + QByteArray(1, '\xc0');
  object.append(char(length >> 16 & 0xff)).append(char(length >> 8 & 0xff)).append(char(length & 0xff));
  object += pgsWord(kWidth) + pgsWord(kHeight) + rle;
  return pgsSegment(fromMs, 0x16, composition(0, true)) + pgsSegment(fromMs, 0x17, window) +
         pgsSegment(fromMs, 0x14, palette) + pgsSegment(fromMs, 0x15, object) + pgsSegment(fromMs, 0x80, {}) +
         pgsSegment(toMs, 0x16, composition(1, false)) + pgsSegment(toMs, 0x17, window) + pgsSegment(toMs, 0x80, {});
}

// Runs a task of the tool to its end, then sets `finished`.
QCoro::Task<void> runTaskInto(QCoro::Task<void> task, bool& finished) {
  // The task is a by-value parameter, so this coroutine owns it while it waits. `finished` is only
  // a reference and must outlive the run; it stays false if the task throws.
  co_await std::move(task);
  finished = true;
}

// The subtitle tool over a real speech service (the stand-in engine, a pinned small model), the
// system's ffmpeg, and a real queue and database.
class StudioSubtitleToolTest : public testing::TempDirTest {
 protected:
  // A failed ASSERT leaves this method early and the test body is skipped, but TearDown still
  // runs, so the pointers set further down may be null there.
  void SetUp() override {
    TempDirTest::SetUp();
    // The engine is a child process and inherits this process's environment, so values left over
    // from outside would change its behaviour.
    for (const char* name : {"STT_STAND_IN_EXIT", "STT_STAND_IN_HANG", "STT_STAND_IN_PID_FILE"}) qunsetenv(name);
    conversion::WhisperSettings whisper;
    whisper.root = tempDir().filePath(QStringLiteral("whisper"));
    whisper.systemSearch = core::SystemToolSearch::none();
    whisper.launcherPath = testing::hostExecutable();
    QDir().mkpath(whisper.root + QStringLiteral("/bin"));
    QDir().mkpath(whisper.root + QStringLiteral("/models"));
    const QString engine = whisper.root + QStringLiteral("/bin/whisper-cli");
    ASSERT_TRUE(QFile::copy(testing::testProgram(QStringLiteral("stt_engine_stand_in")), engine));
    QFile(engine).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The hash below is taken from this same buffer after its first four bytes are replaced, so
    // the pinned value matches the file on disk even if the contents here change.
    QByteArray model(21 * 1024 * 1024, 'z');
    model.replace(0, 4, "lmgg");
    QFile file(whisper.root + QStringLiteral("/models/ggml-small-q5_1.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(model);
    file.close();
    whisper.modelSha256.insert(conversion::WhisperQuality::balanced,
                               QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex()));
    whisper_ = std::make_shared<conversion::WhisperService>(whisper);

    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    // One locator serves the repository, the queue and the tool. It captures nothing, so its
    // coroutine does not depend on the lambda object staying alive.
    const auto locate = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/usr/bin/ffmpeg"); };
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(
        conversion::ConversionDatasource::create(locate, QPointer<core::ProcessWorkAdmissionGate>(&gate_)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = locate;
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    options.processorCount = [] { return 1; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate_,
                                                                   [] { return false; }, [] {}, options);
    awaitTask(queue_->waitUntilLoaded());

    SubtitleToolServices services;
    services.whisper = whisper_;
    services.ffmpegPath = locate;
    services.queue = queue_.get();
    const QString out = tempDir().filePath(QStringLiteral("out"));
    // The path is captured by value because the tool calls this long after SetUp has returned.
    services.outputDir = [out]() -> std::optional<QString> { return out; };
    services.scratchParent = tempDir().filePath(QStringLiteral("scratch"));
    QDir().mkpath(services.scratchParent);
    scratch_ = services.scratchParent;
    tool_ = std::make_unique<StudioSubtitleTool>(services);
    QObject::connect(tool_.get(), &StudioSubtitleTool::notice, [this](const SubtitleNotice& n) { notices_.push_back(n); });
    // Progress is recorded on each change signal during a run, so a change to some other part of
    // the state can store the same value again.
    QObject::connect(tool_.get(), &StudioSubtitleTool::changed, [this] {
      if (tool_->state().sttRunning) progress_.push_back(tool_->state().sttProgress);
    });
  }

  void TearDown() override {
    // The environment belongs to the whole process, so a hang or exit code set by one test would
    // otherwise reach the next one.
    for (const char* name : {"STT_STAND_IN_EXIT", "STT_STAND_IN_HANG", "STT_STAND_IN_PID_FILE"}) qunsetenv(name);
    // The tool goes first because it was given a raw pointer to the queue. The event loop then
    // runs briefly so that pending work can settle before the database it uses is closed.
    tool_.reset();
    queue_.reset();
    testing::runFor(50ms);
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Makes a video with two spoken sentences and two seconds of silence between them. Returns an
  // empty string when a program fails, since ASSERT macros cannot be used in a function that
  // returns a value; callers check for it. The colour source has no end, so `-shortest` stops the
  // video with the sound.
  QString speechClip() {
    const QString one = tempDir().filePath(QStringLiteral("one.wav"));
    const QString two = tempDir().filePath(QStringLiteral("two.wav"));
    const QString clip = tempDir().filePath(QStringLiteral("talk.mkv"));
    if (!runSpeechTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), one, QStringLiteral("Good morning to everyone here")}) ||
        !runSpeechTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), two, QStringLiteral("The second sentence ends it")}) ||
        !runSpeechTool(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-i"), one, QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-t"),
                     QStringLiteral("2"), QStringLiteral("-i"), QStringLiteral("anullsrc=r=22050:cl=mono"),
                     QStringLiteral("-i"), two, QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=gray:s=160x90:r=10"), QStringLiteral("-filter_complex"),
                     QStringLiteral("[0:a][1:a][2:a]concat=n=3:v=0:a=1[a]"), QStringLiteral("-map"), QStringLiteral("3:v"),
                     QStringLiteral("-map"), QStringLiteral("[a]"), QStringLiteral("-shortest"), QStringLiteral("-c:v"),
                     QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("flac"), clip}))
      return {};
    return clip;
  }

  // The tool needs the probe result along with the path, and its tracks are built from that input,
  // so setInput comes before ensureTracks. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void choose(const QString& clip) {
    StudioRealProbe prober;
    const auto info = awaitTask(prober.probe()(clip));
    ASSERT_TRUE(info.isSuccess());
    tool_->setInput(clip, info.dataOrThrow());
    tool_->ensureTracks();
  }

  std::shared_ptr<conversion::WhisperService> whisper_;
  // Declared ahead of the repository and queue that are given access to it, so it is destroyed
  // after them.
  core::ProcessWorkAdmissionGate gate_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
  std::unique_ptr<StudioSubtitleTool> tool_;
  // Kept in the order they were sent; tests read the last one or clear the list between steps.
  std::vector<SubtitleNotice> notices_;
  std::vector<double> progress_;
  QString scratch_;
};

TEST_F(StudioSubtitleToolTest, TranscribingAddsAndOpensATrackOfTheSpeech) {
  const QString clip = speechClip();
  ASSERT_FALSE(clip.isEmpty());
  choose(clip);
  // The speech is English but the label asked for is German, which shows that the track's language
  // comes from the argument.
  awaitTask(tool_->transcribe(QStringLiteral("ger")), 120s);
  const SubtitleToolView& view = tool_->state();
  EXPECT_FALSE(view.sttRunning);
  ASSERT_EQ(view.tracks.tracks.size(), 1);
  EXPECT_EQ(view.tracks.tracks[0].language, QStringLiteral("ger"));
  EXPECT_EQ(view.tracks.tracks[0].lines.size(), 2);
  EXPECT_EQ(view.tracks.openTrack, 0);
  EXPECT_EQ(view.tracks.selectedLine, 0);
  ASSERT_FALSE(notices_.empty());
  EXPECT_EQ(notices_.back().key, QStringLiteral("studio.transcribe.done"));
  EXPECT_EQ(notices_.back().arguments.value(QStringLiteral("count")), QStringLiteral("2"));
  // The card moved: several distinct values on the way up.
  std::vector<double> distinct = progress_;
  // std::unique drops only neighbouring repeats, so 0, 0, 0.4, 0.4, 1 counts as three values.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_GE(distinct.size(), 3u);

  // With translation on, the track is English whatever was asked for.
  tool_->setTranslate(true);
  awaitTask(tool_->transcribe(QStringLiteral("ger")), 120s);
  // A second run adds a track after the first instead of replacing it.
  ASSERT_EQ(tool_->state().tracks.tracks.size(), 2);
  EXPECT_EQ(tool_->state().tracks.tracks[1].language, QStringLiteral("eng"));
}

TEST_F(StudioSubtitleToolTest, SpeechThatArrivesAfterAnotherInputWasChosenIsDropped) {
  const QString clip = speechClip();
  ASSERT_FALSE(clip.isEmpty());
  choose(clip);
  bool finished = false;
  // Not awaited, so the test can act while speech recognition is under way; `finished` tells when
  // the task has really ended.
  auto run = runTaskInto(tool_->transcribe(QStringLiteral("eng")), finished);
  ASSERT_TRUE(runUntil([&] { return tool_->state().sttRunning; }, 30s));
  // Another input, just after the start.
  const QString other = tempDir().filePath(QStringLiteral("other.mkv"));
  // A copy has a new path but still probes well, so only the choice of input differs.
  ASSERT_TRUE(QFile::copy(clip, other));
  choose(other);
  // The state is checked after the old task ends, because a late result could only be added by
  // then. An openTrack of -1 means no track is open.
  ASSERT_TRUE(runUntil([&] { return finished; }, 120s));
  EXPECT_TRUE(tool_->state().tracks.tracks.isEmpty());
  EXPECT_EQ(tool_->state().tracks.openTrack, -1);
  EXPECT_FALSE(tool_->state().sttRunning);
}

TEST_F(StudioSubtitleToolTest, StopLeavesNoTrackNoEngineAndNoNotice) {
  const QString clip = speechClip();
  ASSERT_FALSE(clip.isEmpty());
  choose(clip);
  const QString pidFile = tempDir().filePath(QStringLiteral("engine.pid"));
  // Both variables must be set before transcribe starts the engine, as a child gets its
  // environment at launch.
  qputenv("STT_STAND_IN_HANG", "1");
  qputenv("STT_STAND_IN_PID_FILE", pidFile.toUtf8());
  bool finished = false;
  auto run = runTaskInto(tool_->transcribe(QStringLiteral("eng")), finished);
  // A file can exist before anything is written to it, so the wait is for a size above zero and
  // not just for the file.
  ASSERT_TRUE(runUntil([&] { return QFileInfo(pidFile).size() > 0 && whisper_->isRunning(); }, 60s));
  const qint64 pid = [&] {
    QFile f(pidFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
  }();
  ASSERT_TRUE(runUntil([&] { return testing::isProcessAlive(pid); }, 10s));
  tool_->cancelTranscribe();
  // Checked without running the event loop in between: the state must leave the running mode at
  // once, while the process itself may take longer and is waited for below.
  EXPECT_FALSE(tool_->state().sttRunning);
  ASSERT_TRUE(runUntil([&] { return finished; }, 60s));
  EXPECT_FALSE(testing::isProcessAlive(pid));
  EXPECT_FALSE(whisper_->isRunning());
  EXPECT_TRUE(tool_->state().tracks.tracks.isEmpty());
  // A stop asked for by the user is not an error, so it sends no notice, unlike the failed exit in
  // the next test.
  EXPECT_TRUE(notices_.empty());
}

// Counterpart to the stop test: with no cancel call, the exit code must be reported as one error
// notice that shows the code, and no track may be added.
TEST_F(StudioSubtitleToolTest, AnEngineExitOf255WithoutStopIsAFailure) {
  const QString clip = speechClip();
  ASSERT_FALSE(clip.isEmpty());
  choose(clip);
  qputenv("STT_STAND_IN_EXIT", "255");
  awaitTask(tool_->transcribe(QStringLiteral("eng")), 120s);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].kind, SubtitleNotice::Kind::error);
  EXPECT_EQ(notices_[0].plainText, QStringLiteral("Speech recognition failed (code 255)"));
  EXPECT_TRUE(tool_->state().tracks.tracks.isEmpty());
}

TEST_F(StudioSubtitleToolTest, AJobsPrivateFolderGoesWhenTheJobEnds) {
  const QString clip = speechClip();
  ASSERT_FALSE(clip.isEmpty());
  choose(clip);
  awaitTask(tool_->addTrack(QStringLiteral("fre")));
  tool_->setPlayhead(200);
  // Neither addLine nor setLineText takes a position or an index; they work on the playhead and
  // the current line, so this order of calls matters.
  tool_->addLine();
  tool_->setLineText(QStringLiteral("Bonjour"));
  awaitTask(tool_->applyTracks());
  ASSERT_FALSE(notices_.empty());
  EXPECT_EQ(notices_.back().key, QStringLiteral("studio.queued"));
  // applyTracks returns once the job is queued, not when it is done. The wait also accepts a
  // failed job, so a failure shows up at the check below and not as a timeout.
  ASSERT_TRUE(runUntil(
      [&] {
        const QList<conversion::ConversionJob> jobs = queue_->jobs();
        return !jobs.isEmpty() && (jobs.first().status == conversion::ConversionStatus::completed ||
                                   jobs.first().status == conversion::ConversionStatus::failed);
      },
      120s));
  EXPECT_EQ(queue_->jobs().first().status, conversion::ConversionStatus::completed);
  // The folder may be removed slightly after the job's status changes, so this is polled.
  ASSERT_TRUE(runUntil([&] { return QDir(scratch_).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 10s));

  // Export names count up in the output folder.
  awaitTask(tool_->exportTrack(0));
  // The first export has taken talk.fr.srt, so the second must pick a free name, talk.fr.1.srt,
  // and leave the first file alone. The track's `fre` becomes `fr` in the name.
  awaitTask(tool_->exportTrack(0));
  ASSERT_GE(notices_.size(), 2u);
  EXPECT_EQ(notices_[notices_.size() - 2].arguments.value(QStringLiteral("filename")), QStringLiteral("talk.fr.srt"));
  EXPECT_EQ(notices_.back().arguments.value(QStringLiteral("filename")), QStringLiteral("talk.fr.1.srt"));
  EXPECT_TRUE(QFileInfo::exists(tempDir().filePath(QStringLiteral("out/talk.fr.1.srt"))));
}

// A bitmap track is listed with its language like any other, but is never read as text: opening,
// shifting, exporting or burning it says it is image-based and changes nothing, while saving the
// video copies it by its stream index beside a new text track.
TEST_F(StudioSubtitleToolTest, ABitmapTrackIsListedNotReadAsTextAndCopiedAsItIs) {
  const QString sup = tempDir().filePath(QStringLiteral("picture.sup"));
  {
    // The inner block closes the file, which flushes it to disk before ffmpeg reads it.
    QFile file(sup);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pgsPicture(160, 90, 500, 2500));
  }
  const QString clip = tempDir().filePath(QStringLiteral("film.mkv"));
  ASSERT_TRUE(runSpeechTool(
      QStringLiteral("ffmpeg"),
      {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
       QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=gray:s=160x90:r=10:d=3"), QStringLiteral("-f"),
       QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=f=440:d=3"), QStringLiteral("-i"), sup,
       QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-map"),
       QStringLiteral("2:s"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("flac"),
       QStringLiteral("-c:s"), QStringLiteral("copy"), QStringLiteral("-metadata:s:s:0"), QStringLiteral("language=ger"), clip}));
  // Gives one "codec,language" line for each subtitle stream, in stream order. If the probe fails
  // the list is empty, so the comparisons fail too.
  const auto subtitleCodecs = [](const QString& file) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            QStringLiteral("s"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=codec_name:stream_tags=language"), QStringLiteral("-of"),
                                            QStringLiteral("csv=p=0"), file});
    probe.waitForFinished(30000);
    return QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  };
  ASSERT_EQ(subtitleCodecs(clip), QStringList{QStringLiteral("hdmv_pgs_subtitle,ger")});

  choose(clip);
  ASSERT_EQ(tool_->state().tracks.tracks.size(), 1);
  EXPECT_EQ(tool_->state().tracks.tracks[0].language, normaliseSubLang(QStringLiteral("ger")));
  // The index counts subtitle streams only: in the file this is the third stream, after video and
  // audio, yet its value is 0.
  EXPECT_EQ(tool_->state().tracks.tracks[0].sourceIndex, std::optional<int>(0));

  const auto lastKeyIsImageBased = [&] { return !notices_.empty() && notices_.back().key == QStringLiteral("studio.subtitles.imageBasedTrack"); };
  awaitTask(tool_->openTrack(0));
  EXPECT_TRUE(lastKeyIsImageBased());
  EXPECT_EQ(tool_->state().tracks.openTrack, -1);
  // Cleared before each further action so that a notice from the previous one cannot satisfy the
  // next check.
  notices_.clear();
  awaitTask(tool_->shiftTrack(0, 500));
  EXPECT_TRUE(lastKeyIsImageBased());
  notices_.clear();
  awaitTask(tool_->exportTrack(0));
  EXPECT_TRUE(lastKeyIsImageBased());
  notices_.clear();
  awaitTask(tool_->burnTrack(0));
  EXPECT_TRUE(lastKeyIsImageBased());
  // A refused burn must not leave a job behind. This also means that the first job found further
  // down is the one applyTracks makes.
  EXPECT_TRUE(queue_->jobs().isEmpty());
  EXPECT_FALSE(tool_->state().tracks.tracks[0].loaded);
  EXPECT_FALSE(tool_->state().tracks.tracks[0].edited);
  EXPECT_TRUE(QDir(tempDir().filePath(QStringLiteral("out"))).entryList({QStringLiteral("*.srt")}, QDir::Files).isEmpty());

  // Saved beside a new text track: the picture stream is copied as it was.
  awaitTask(tool_->addTrack(QStringLiteral("eng")));
  tool_->setPlayhead(200);
  tool_->addLine();
  tool_->setLineText(QStringLiteral("Hello"));
  awaitTask(tool_->applyTracks());
  ASSERT_TRUE(runUntil(
      [&] {
        const QList<conversion::ConversionJob> jobs = queue_->jobs();
        return !jobs.isEmpty() && (jobs.first().status == conversion::ConversionStatus::completed ||
                                   jobs.first().status == conversion::ConversionStatus::failed);
      },
      120s));
  const conversion::ConversionJob job = queue_->jobs().first();
  ASSERT_EQ(job.status, conversion::ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  // The order matters as well as the content: the copied picture stream keeps its place and its
  // language tag, and the new text track follows it.
  EXPECT_EQ(subtitleCodecs(job.outputPath),
            (QStringList{QStringLiteral("hdmv_pgs_subtitle,ger"), QStringLiteral("subrip,eng")}));
}

}  // namespace
}  // namespace app::studio
