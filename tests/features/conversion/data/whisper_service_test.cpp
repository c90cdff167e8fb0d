#include "features/conversion/public/data/whisper_service.h"

#include "core/files/file_status_stamp.h"
#include "features/conversion/public/domain/subtitle_text.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace app::conversion {
namespace {

using namespace std::chrono_literals;

// Typed as qint64 so that sizes built from it, such as 70 * kMiB = 73,400,320, are 64-bit values
// and match Qt's size parameters.
constexpr qint64 kMiB = 1024 * 1024;

// Gives the digest as 64 lowercase hex characters, the text form in which the settings pin models
// and engines.
QString sha256Of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A model-shaped file: the "ggml" word, then filler.
QByteArray modelBytes(qint64 size) {
  // The word is stored least significant byte first, so it reads "lmgg" on disk. `size` must be at
  // least 4, or the four writes below fall outside the array.
  QByteArray bytes(size, '\x5a');
  bytes[0] = 'l';
  bytes[1] = 'm';
  bytes[2] = 'g';
  bytes[3] = 'g';
  return bytes;
}

// A file that cannot be opened gives the same empty result as an empty file, so tests that depend
// on the content assert that it is not empty first.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only for a program that started, ended by itself within 120 s and returned 0. A program
// that is not installed makes waitForFinished() return false, so it counts as a failure like the
// others.
bool runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Lists the work folders of transcriptions under the current temporary folder. QDir::tempPath()
// follows TMPDIR, which SetUp() points at a folder of this test, so comparing the set before and
// after a run shows whether that run left one behind. A set is used so that listing order does not
// matter.
QSet<QString> sttFolders() {
  const QStringList names = QDir(QDir::tempPath()).entryList({QStringLiteral("kvel_stt_*")}, QDir::Dirs | QDir::Hidden);
  return QSet<QString>(names.begin(), names.end());
}

// Where a voiced stretch of a WAV ends: the start of its trailing silence, as ffmpeg measures it.
double speechEnd(const QString& wav) {
  // The null output decodes the file through the filter and writes nothing; what matters is the
  // filter's log.
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-i"), wav, QStringLiteral("-af"),
                                           QStringLiteral("silencedetect=n=-45dB:d=0.1"), QStringLiteral("-f"),
                                           QStringLiteral("null"), QStringLiteral("-")});
  process.waitForFinished(60000);
  // ffmpeg writes its log, with the silencedetect lines, to standard error and not to standard
  // output.
  const QString log = QString::fromUtf8(process.readAllStandardError());
  QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("silence_start: ([0-9.]+)")).globalMatch(log);
  // Pauses inside the speech are reported too, so the last match wins: with starts at 0.9 and 2.4
  // the result is 2.4. With no match, or when ffmpeg did not run, it stays -1, which the caller's
  // check for more than 1.0 catches.
  double last = -1;
  while (it.hasNext()) last = it.next().captured(1).toDouble();
  return last;
}

// The output options strip the section wrapper and the key, which leaves a bare number of seconds
// to parse. Failed or empty output gives 0.
double durationOf(const QString& file) {
  QProcess process;
  process.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("format=duration"), QStringLiteral("-of"),
                                            QStringLiteral("default=nw=1:nk=1"), file});
  process.waitForFinished(60000);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toDouble();
}

// Runs one transcription into `events`, then sets `finished`.
QCoro::Task<void> transcribeInto(WhisperService& service, WhisperRequest request, std::vector<WhisperProgress>& events,
                                 bool& finished) {
  // `request` is taken by value, so it lives in the coroutine's frame. `service`, `events` and
  // `finished` are references, and the last two must outlive the run because they are written up
  // to its very end.
  co_await service.transcribe(std::move(request), [&events](const WhisperProgress& e) { events.push_back(e); });
  // Set only after transcribe() has returned, which is later than its last event. Tests wait for
  // this flag, not for an event, before they check what the run cleaned up.
  finished = true;
}

// Shared ground for the transcription tests: a private environment, settings that keep to the
// test's folder, and helpers that make clips and run them.
class WhisperServiceTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* name : {"STT_STAND_IN_EXIT", "STT_STAND_IN_HANG", "STT_STAND_IN_NO_SRT", "STT_STAND_IN_SRT_BYTES",
                             "STT_STAND_IN_PID_FILE"})
      qunsetenv(name);
    // The service's work folders go to the system's temp folder, where other test processes make
    // and remove theirs at the same time: each test here gets a temp folder of its own to count.
    hadTmpDir_ = qEnvironmentVariableIsSet("TMPDIR");
    // Must be read before TMPDIR is overwritten below, or the original value is lost to the tests
    // that run later in this process.
    previousTmpDir_ = qgetenv("TMPDIR");
    const QString tmp = tempDir().filePath(QStringLiteral("tmp"));
    QDir().mkpath(tmp);
    qputenv("TMPDIR", tmp.toLocal8Bit());
  }
  void TearDown() override {
    for (const char* name : {"STT_STAND_IN_EXIT", "STT_STAND_IN_HANG", "STT_STAND_IN_NO_SRT", "STT_STAND_IN_SRT_BYTES",
                             "STT_STAND_IN_PID_FILE"})
      qunsetenv(name);
    // qgetenv() returns an empty array both for an unset variable and for an empty one. The
    // separate flag lets an unset TMPDIR go back to unset and not to an empty value.
    if (hadTmpDir_) {
      qputenv("TMPDIR", previousTmpDir_);
    } else {
      qunsetenv("TMPDIR");
    }
  }

  bool hadTmpDir_ = false;
  QByteArray previousTmpDir_;

  // A base with nothing installed. The system search is turned off so that an engine present on
  // the machine cannot answer for the missing one, and the empty retry list and short timeouts
  // keep failing downloads brief.
  WhisperSettings settings() const {
    WhisperSettings s;
    s.root = tempDir().filePath(QStringLiteral("whisper"));
    s.systemSearch = core::SystemToolSearch::none();
    s.launcherPath = testing::hostExecutable();
    s.download.retryDelays = {};
    s.download.stallTimeout = 2s;
    s.download.responseHeadTimeout = 5s;
    return s;
  }

  // The stand-in engine in the service's own folder (`root`, or one in the test's folder) and a
  // small model with its digest pinned.
  WhisperSettings installedSettings(const QString& root = {}) {
    // Each call needs a root that has no engine yet, because QFile::copy() does not overwrite and
    // the expectation on it would fail.
    WhisperSettings s = settings();
    if (!root.isEmpty()) s.root = root;
    QDir().mkpath(s.root + QStringLiteral("/bin"));
    QDir().mkpath(s.root + QStringLiteral("/models"));
    const QString engine = s.root + QStringLiteral("/bin/whisper-cli");
    EXPECT_TRUE(QFile::copy(testing::testProgram(QStringLiteral("stt_engine_stand_in")), engine));
    // Sets the owner's execute bit explicitly, so that starting the copy does not depend on the
    // mode of the source file.
    QFile(engine).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // 21 MiB is just above the smallest size accepted for a model: BadModelDownloadsAreRefused
    // shows that 20 MiB exactly is turned down.
    const QByteArray model = modelBytes(21 * kMiB);
    QFile file(s.root + QStringLiteral("/models/ggml-small-q5_1.bin"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(model);
    file.close();
    // The digest is taken from the bytes in memory, so the pin matches the file only if the write
    // above was complete.
    s.modelSha256.insert(WhisperQuality::balanced, sha256Of(model));
    return s;
  }

  // Two spoken sentences with 2 s of silence between them, in a Matroska file with a picture.
  QString speechClip(double* firstEnd, double* secondStart, double* secondEnd) {
    // The three out values are written only on success. On failure the returned string is empty,
    // and the caller tests that before it uses the times.
    const QString one = tempDir().filePath(QStringLiteral("one.wav"));
    const QString two = tempDir().filePath(QStringLiteral("two.wav"));
    if (!runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), one, QStringLiteral("The quick brown fox jumps over the lazy dog")}) ||
        !runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), two, QStringLiteral("Subtitles are written by the speech engine")}))
      return {};
    const QString clip = tempDir().filePath(QStringLiteral("speech.mkv"));
    // Inputs are numbered in order: 0 is the first sentence, 1 the silence, 2 the second sentence,
    // 3 the test picture. `-t 2` stands before the silent input and so limits only that one. The
    // picture source has no end of its own, so without `-shortest` the encoding would not stop.
    if (!runTool(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-i"), one, QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-t"),
                  QStringLiteral("2"), QStringLiteral("-i"), QStringLiteral("anullsrc=r=22050:cl=mono"),
                  QStringLiteral("-i"), two, QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=s=160x90:r=10"), QStringLiteral("-filter_complex"),
                  QStringLiteral("[0:a][1:a][2:a]concat=n=3:v=0:a=1[a]"), QStringLiteral("-map"), QStringLiteral("3:v"),
                  QStringLiteral("-map"), QStringLiteral("[a]"), QStringLiteral("-shortest"), QStringLiteral("-c:v"),
                  QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("flac"), clip}))
      return {};
    // The second sentence starts after the whole first file, its trailing silence included, and
    // not after its last sound. If one.wav lasts 3.0 s with speech up to 2.8 s, and the speech in
    // two.wav ends at 2.5 s, the results are 2.8, 5.0 and 7.5.
    const double oneLength = durationOf(one);
    *firstEnd = speechEnd(one);
    *secondStart = oneLength + 2.0;
    *secondEnd = oneLength + 2.0 + speechEnd(two);
    return clip;
  }

  QString silentClip() {
    const QString clip = tempDir().filePath(QStringLiteral("tone.mka"));
    EXPECT_TRUE(runTool(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=f=440:d=3"), clip}));
    return clip;
  }

  // Waits up to 120 s for a whole transcription and returns its events in order; the outcome is in
  // the last one. The path to ffmpeg is fixed here, while the helpers that make clips look it up
  // through PATH.
  static std::vector<WhisperProgress> run(WhisperService& service, const QString& input) {
    std::vector<WhisperProgress> events;
    WhisperRequest request;
    request.ffmpegPath = QStringLiteral("/usr/bin/ffmpeg");
    request.inputPath = input;
    testing::awaitTask(service.transcribe(request, [&events](const WhisperProgress& e) { events.push_back(e); }), 120s);
    return events;
  }
};

TEST_F(WhisperServiceTest, ThreadsAreHalfTheProcessorsWithinTwoToEight) {
  // Half is rounded down and then held within the bounds: 9 gives 4 and 17 gives 8, while 1 is
  // raised to 2 and 24, whose half is 12, is cut to 8.
  const std::vector<std::pair<int, int>> cases{{6, 3}, {2, 2}, {1, 2}, {24, 8}, {17, 8}, {9, 4}};
  for (const auto& [processors, threads] : cases) {
    WhisperSettings s = settings();
    s.processorCount = processors;
    EXPECT_EQ(WhisperService(s).threads(), threads) << processors;
  }
}

TEST_F(WhisperServiceTest, EngineArgumentsPutTranslateRightAfterTheLanguage) {
  WhisperSettings s = settings();
  // Fixes the thread count, so that `-t 3` in the expected text does not depend on the machine
  // that runs the test.
  s.processorCount = 6;
  const WhisperService service(s);
  EXPECT_EQ(service.engineArguments("m.bin", "a.wav", "out", "de", true).join(u' '),
            QStringLiteral("-m m.bin -f a.wav -osrt -of out -l de -tr -t 3 -ml 42 -sow -pp"));
  // Without translation `-tr` is absent altogether and the other arguments keep their order.
  EXPECT_EQ(service.engineArguments("m.bin", "a.wav", "out", "auto", false).join(u' '),
            QStringLiteral("-m m.bin -f a.wav -osrt -of out -l auto -t 3 -ml 42 -sow -pp"));
}

TEST_F(WhisperServiceTest, ProgressLinesMapOntoFivePercentToTheEnd) {
  struct Case {
    QString line;
    std::optional<double> progress;
  };
  // The engine's share runs from 0.05 to 1, so 50 % maps to 0.05 + 0.95 * 0.5 = 0.525. Values
  // above 100 are held at 1.0, and the spacing around the equals sign may vary. A line without
  // that sign is not progress and gives no value, which differs from a progress of 0.
  const std::vector<Case> cases{
      {QStringLiteral("whisper_print_progress_callback: progress =  50%"), 0.525},
      {QStringLiteral("progress=0%"), 0.05},
      {QStringLiteral("progress   =100%"), 1.0},
      {QStringLiteral("progress = 99999999999999999999999%"), 0.05},  // does not parse: 0
      {QStringLiteral("progress = 250%"), 1.0},
      {QStringLiteral("progress: 50%"), std::nullopt},
      {QStringLiteral("loading model"), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = WhisperService::progressOfLine(c.line);
    // Has to be an ASSERT: once both sides agree on having a value, the line below can read both
    // without a further check.
    ASSERT_EQ(got.has_value(), c.progress.has_value()) << c.line.toStdString();
    if (got) EXPECT_NEAR(*got, *c.progress, 1e-9) << c.line.toStdString();
  }
}

TEST_F(WhisperServiceTest, TwoSentencesBecomeTwoCuesAtTheirTimes) {
  double firstEnd = 0, secondStart = 0, secondEnd = 0;
  const QString clip = speechClip(&firstEnd, &secondStart, &secondEnd);
  ASSERT_FALSE(clip.isEmpty()) << "espeak-ng or ffmpeg failed";
  // Rejects the -1 that speechEnd() gives when it finds no silence, which would otherwise surface
  // as a confusing mismatch in cue times.
  ASSERT_GT(firstEnd, 1.0);
  WhisperService service(installedSettings());
  const QSet<QString> foldersBefore = sttFolders();
  const std::vector<WhisperProgress> events = run(service, clip);

  // The shortest good run is one event for preparing, one for listening and the final one. The
  // loop and the back() call below also rely on the list not being empty.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (WhisperProgress{0.02, QStringLiteral("Preparing audio"), std::nullopt, std::nullopt}));
  double last = 0;
  int listening = 0;
  // Leaves out the final event, which is checked by itself below. Progress may stay level but must
  // not fall from one event to the next.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_GE(events[i].progress, last);
    last = events[i].progress;
    if (events[i].status == QStringLiteral("Listening")) ++listening;
  }
  // More than one such event shows that the engine's progress is passed on while it works, and not
  // only its start.
  EXPECT_GE(listening, 2);
  const WhisperProgress& done = events.back();
  ASSERT_FALSE(done.error) << done.error->toStdString();
  EXPECT_EQ(done.status, QStringLiteral("Done"));
  EXPECT_EQ(done.progress, 1.0);
  ASSERT_EQ(done.srtPath, service.lastResultPath());

  // Reads the transcript back through the parser, so the check covers the times in the file and
  // not its exact layout.
  const QList<SubtitleLine> cues = parseSubtitles(QString::fromUtf8(readAll(*done.srtPath)));
  ASSERT_EQ(cues.size(), 2);
  EXPECT_NEAR(cues[0].startMs, 0, 150);
  EXPECT_NEAR(cues[0].endMs, firstEnd * 1000, 150);
  // This start covers the 2 s gap: if both sentences were joined into one cue, or the silence were
  // dropped from the audio, the times would miss by far more than the 150 ms allowed.
  EXPECT_NEAR(cues[1].startMs, secondStart * 1000, 150);
  EXPECT_NEAR(cues[1].endMs, secondEnd * 1000, 150);
  EXPECT_EQ(sttFolders(), foldersBefore);
  EXPECT_FALSE(service.isRunning());
}

TEST_F(WhisperServiceTest, StopDuringASilentEngineLeavesNoEngineAndNoFolder) {
  WhisperService service(installedSettings());
  const QString pidFile = tempDir().filePath(QStringLiteral("engine.pid"));
  qputenv("STT_STAND_IN_HANG", "1");
  qputenv("STT_STAND_IN_PID_FILE", pidFile.toUtf8());
  const QSet<QString> foldersBefore = sttFolders();
  std::vector<WhisperProgress> events;
  bool finished = false;
  WhisperRequest request;
  request.ffmpegPath = QStringLiteral("/usr/bin/ffmpeg");
  request.inputPath = silentClip();
  // Started without waiting for it, so that the test can act in the middle of the run. runUntil()
  // then lets the run move on until its condition holds.
  auto task = transcribeInto(service, request, events, finished);
  ASSERT_TRUE(testing::runUntil(
      [&] { return !events.empty() && events.back().status == QStringLiteral("Listening"); }, 60s));
  const qint64 pid = QString::fromUtf8(readAll(pidFile)).trimmed().toLongLong();
  // A missing or empty file parses as 0, so this guards the checks on the process against a
  // meaningless id.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testing::isProcessAlive(pid));
  service.cancel();
  // The checks on the process, the folder and the running state hold only once the run has ended,
  // not as soon as cancel() returns.
  ASSERT_TRUE(testing::runUntil([&] { return finished; }, 60s));
  EXPECT_EQ(events.back(), WhisperProgress::failure(QStringLiteral("Cancelled")));
  EXPECT_FALSE(testing::isProcessAlive(pid));
  EXPECT_EQ(sttFolders(), foldersBefore);
  EXPECT_FALSE(QFile::exists(service.lastResultPath()));
  EXPECT_FALSE(service.isRunning());
}

// The container goes while the engine still listens: the run ends as stopped, with its engine and
// its folder, and nothing touches the gone service.
TEST_F(WhisperServiceTest, AServiceDestroyedMidRunStopsItsEngineAndEndsTheRunAsStopped) {
  // Held by pointer so that the test can destroy it at a chosen moment while the coroutine is
  // still suspended.
  auto service = std::make_unique<WhisperService>(installedSettings());
  const QString pidFile = tempDir().filePath(QStringLiteral("engine.pid"));
  qputenv("STT_STAND_IN_HANG", "1");
  qputenv("STT_STAND_IN_PID_FILE", pidFile.toUtf8());
  const QSet<QString> foldersBefore = sttFolders();
  std::vector<WhisperProgress> events;
  bool finished = false;
  WhisperRequest request;
  request.ffmpegPath = QStringLiteral("/usr/bin/ffmpeg");
  request.inputPath = silentClip();
  auto task = transcribeInto(*service, request, events, finished);
  ASSERT_TRUE(testing::runUntil(
      [&] { return !events.empty() && events.back().status == QStringLiteral("Listening"); }, 60s));
  const qint64 pid = QString::fromUtf8(readAll(pidFile)).trimmed().toLongLong();
  ASSERT_GT(pid, 0);
  // From here on only `events`, `finished` and the process id may be used. Both of the first two
  // are locals of the test, so the run can still write to them after the service is gone.
  service.reset();
  ASSERT_TRUE(testing::runUntil([&] { return finished; }, 60s));
  EXPECT_EQ(events.back(), WhisperProgress::failure(QStringLiteral("Cancelled")));
  // Polled for up to 10 s, unlike in the cancel test, since the engine's end is not required to
  // come before the end of the run here.
  EXPECT_TRUE(testing::runUntil([&] { return !testing::isProcessAlive(pid); }, 10s));
  EXPECT_EQ(sttFolders(), foldersBefore);
}

TEST_F(WhisperServiceTest, EngineFailuresAreReportedAsSuchUnlessStopped) {
  struct Case {
    const char* variable;
    QByteArray value;
    QString error;
  };
  // An engine that returns 0 without writing a transcript is still a failure, reported with code
  // 0. In the last case 70 * 1024 * 1024 bytes are reported as 70 MB, so the message counts in
  // units of 1024 * 1024.
  const std::vector<Case> cases{
      {"STT_STAND_IN_EXIT", "255", QStringLiteral("Speech recognition failed (code 255)")},
      {"STT_STAND_IN_EXIT", "2", QStringLiteral("Speech recognition failed (code 2)")},
      {"STT_STAND_IN_NO_SRT", "1", QStringLiteral("Speech recognition failed (code 0)")},
      {"STT_STAND_IN_SRT_BYTES", QByteArray::number(70 * kMiB), QStringLiteral("The transcript is too large to read (70 MB)")},
  };
  // One service serves all the cases, which also shows that a failed run leaves it able to start
  // the next one.
  WhisperService service(installedSettings());
  const QString clip = silentClip();
  for (const Case& c : cases) {
    qputenv(c.variable, c.value);
    const std::vector<WhisperProgress> events = run(service, clip);
    // Cleared right after the run, before the checks, so that the next case meets only its own
    // variable.
    qunsetenv(c.variable);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), WhisperProgress::failure(c.error)) << c.variable;
    EXPECT_FALSE(QFile::exists(service.lastResultPath())) << c.variable;
  }
}

// The transcript moves from the run's private folder (under the temporary folder) into the service's
// folder, on the same file system or on another one, and takes the place of the last one whole.
TEST_F(WhisperServiceTest, ATranscriptReplacesTheLastOneOnTheSameOrAnotherFileSystem) {
  // /dev/shm is normally held in memory and so is a file system apart from the disk. A plain
  // rename cannot cross between the two, which is what the second root exercises.
  QTemporaryDir memory(QStringLiteral("/dev/shm/whisper-root-XXXXXX"));
  ASSERT_TRUE(memory.isValid());
  struct stat tempStat{}, memoryStat{};
  ASSERT_EQ(::stat(QFile::encodeName(QDir::tempPath()).constData(), &tempStat), 0);
  ASSERT_EQ(::stat(QFile::encodeName(memory.path()).constData(), &memoryStat), 0);
  // Equal device numbers mean both paths are on one file system. The second root would then only
  // repeat the first case, so the test is skipped and does not pass without having proved
  // anything.
  if (tempStat.st_dev == memoryStat.st_dev) GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";
  const QString clip = silentClip();
  for (const QString& root : {tempDir().filePath(QStringLiteral("same")), memory.filePath(QStringLiteral("other"))}) {
    SCOPED_TRACE(root.toStdString());
    WhisperService service(installedSettings(root));
    {
      // The inner scope closes the file, and so writes it out, before the run starts. Its single
      // cue ends at 9 s, so any remainder of it shows up against the new cue, which ends at 3 s.
      QFile earlier(service.lastResultPath());
      ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
      earlier.write("1\n00:00:00,000 --> 00:00:09,000\nan earlier transcript\n");
    }
    const std::vector<WhisperProgress> events = run(service, clip);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().status, QStringLiteral("Done")) << events.back().error.value_or(QString()).toStdString();
    const QList<SubtitleLine> cues = parseSubtitles(QString::fromUtf8(readAll(service.lastResultPath())));
    ASSERT_EQ(cues.size(), 1);
    EXPECT_EQ(cues[0].text, QStringLiteral("speech 1"));
    EXPECT_NEAR(cues[0].endMs, 3000, 150);
    // No partly written file may stay in the root, whichever way the transcript was moved there.
    EXPECT_EQ(QDir(root).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden), QStringList());
  }
}

TEST_F(WhisperServiceTest, ASecondTranscriptionWhileOneRunsIsRefused) {
  WhisperService service(installedSettings());
  qputenv("STT_STAND_IN_HANG", "1");
  const QString clip = silentClip();
  std::vector<WhisperProgress> first;
  bool finished = false;
  WhisperRequest request;
  request.ffmpegPath = QStringLiteral("/usr/bin/ffmpeg");
  request.inputPath = clip;
  auto task = transcribeInto(service, request, first, finished);
  ASSERT_TRUE(testing::runUntil([&] { return !first.empty() && first.back().status == QStringLiteral("Listening"); }, 60s));
  const std::vector<WhisperProgress> second = run(service, clip);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second.front(), WhisperProgress::failure(QStringLiteral("A transcription is already running")));
  // The refused call must not clear the running state that belongs to the first one.
  EXPECT_TRUE(service.isRunning());
  service.cancel();
  ASSERT_TRUE(testing::runUntil([&] { return finished; }, 60s));
  EXPECT_EQ(first.back().error, QStringLiteral("Cancelled"));
}

TEST_F(WhisperServiceTest, AModelThatIsNotThePinnedOneIsNotUsed) {
  WhisperSettings s = installedSettings();
  const QString clip = silentClip();
  struct Case {
    const char* name;
    std::function<void(WhisperSettings&)> change;
  };
  // The first two cases change only their copy of the settings, but the last deletes the engine
  // from the root that all of them share. It must stay last, or the cases after it would be
  // refused for lack of an engine and prove nothing about digests.
  const std::vector<Case> cases{
      {"other digest", [](WhisperSettings& w) { w.modelSha256[WhisperQuality::balanced] = QString(64, u'0'); }},
      {"no digest", [](WhisperSettings& w) { w.modelSha256.remove(WhisperQuality::balanced); }},
      {"no engine", [](WhisperSettings& w) { QFile::remove(w.root + QStringLiteral("/bin/whisper-cli")); }},
  };
  for (const Case& c : cases) {
    WhisperSettings changed = s;
    c.change(changed);
    WhisperService service(changed);
    const std::vector<WhisperProgress> events = run(service, clip);
    // Exactly one event: the refusal comes before the "Preparing audio" step, so no audio work is
    // started.
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events.front(), WhisperProgress::failure(QStringLiteral("The speech engine is not installed yet"))) << c.name;
  }
}

// A model checked once is taken on its kept digest only while its file is the one hashed: a
// rewrite or a replacement of the same size, with its modification time put back, is hashed again.
TEST_F(WhisperServiceTest, AModelRewrittenWithItsSizeAndTimeKeptIsCheckedAgain) {
  const WhisperSettings s = installedSettings();
  WhisperService service(s);
  const QString path = service.modelPath(WhisperQuality::balanced);
  const QByteArray model = readAll(path);
  ASSERT_FALSE(model.isEmpty());
  QByteArray other = model;
  // Only the last filler byte differs, so the size and the opening word stay valid and just the
  // digest can tell the two apart.
  other[other.size() - 1] = '\x01';
  // The digest is kept once the file's last change is old enough to vouch for what was hashed.
  const auto settle = [&] {
    // Waits up to 10 s for the file's stamp to count as settled. Without this the service might
    // not have kept the digest, and the later check would hash the file anyway and pass without
    // testing the kept one.
    return testing::runUntil([&] {
      const std::optional<core::FileStatusStamp> stamp = core::fileStatusStampOf(QFile::encodeName(path).toStdString(), true);
      return stamp && stamp->settled();
    }, 10s);
  };
  struct Case {
    const char* name;
    std::function<bool(const QByteArray&)> write;
  };
  const std::vector<Case> cases{
      {"rewritten in place",
       [&](const QByteArray& bytes) {
         // ReadWrite opens the file without emptying it, so the same file is overwritten in place
         // at an unchanged length. WriteOnly would truncate it first.
         QFile file(path);
         return file.open(QIODevice::ReadWrite) && file.write(bytes) == bytes.size() && file.flush();
       }},
      {"replaced by a file renamed over it",
       [&](const QByteArray& bytes) {
         // Here the path ends up naming a different file. The C function is used for the last step
         // because it replaces an existing target, which QFile::rename() refuses to do.
         const QString next = path + QStringLiteral(".next");
         QFile file(next);
         if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
         file.close();
         return ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) == 0;
       }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(settle()) << c.name;
    // This first check hashes the good model and lets the service keep its digest, which is what
    // the change below then has to invalidate.
    ASSERT_TRUE(testing::awaitTask(service.hasModel(WhisperQuality::balanced))) << c.name;
    // Has to be read before the write, which moves the modification time.
    const QDateTime modified = QFileInfo(path).lastModified();
    ASSERT_TRUE(c.write(other)) << c.name;
    {
      // The time is put back after the write, through a newly opened file since setFileTime()
      // needs one. Size and modification time now equal those of the accepted model, so a check on
      // these two alone would take the changed file.
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << c.name;
      ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime)) << c.name;
    }
    ASSERT_EQ(QFileInfo(path).size(), model.size()) << c.name;
    EXPECT_FALSE(testing::awaitTask(service.hasModel(WhisperQuality::balanced))) << c.name;
    // A transcription refuses it as well.
    const std::vector<WhisperProgress> events = run(service, tempDir().writeFile(QStringLiteral("x.wav"), "RIFF"));
    ASSERT_FALSE(events.empty()) << c.name;
    // The input is no valid audio either, yet the error is about the engine: the model is checked
    // before the audio is read.
    EXPECT_EQ(events.back(), WhisperProgress::failure(QStringLiteral("The speech engine is not installed yet"))) << c.name;
    // The pinned model put back is taken again.
    ASSERT_TRUE(c.write(model)) << c.name;
    // A refusal is not kept for good. This also leaves the pinned model in place, which the next
    // case needs as its start.
    EXPECT_TRUE(testing::awaitTask(service.hasModel(WhisperQuality::balanced))) << c.name;
  }
}

TEST_F(WhisperServiceTest, AnUnreadableInputReportsTheAudioTrack) {
  WhisperService service(installedSettings());
  const std::vector<WhisperProgress> events = run(service, tempDir().writeFile(QStringLiteral("x.mp4"), "not media"));
  ASSERT_FALSE(events.empty());
  // The engine and the model are both in order here, so the failure can come only from the input,
  // and it has a message of its own.
  EXPECT_EQ(events.back(), WhisperProgress::failure(QStringLiteral("Could not read the audio track")));
}

// For the tests that begin with an empty root and fetch what they need. The tests of the parent
// fixture are not run again for this one.
class WhisperSetupTest : public WhisperServiceTest {
 protected:
  // Points both downloads at the loopback server and pins the digests of the given bytes. Those
  // need not be the bytes served, and the tests of refused downloads use that to create a
  // mismatch. `server` must stay alive as long as the settings are used for downloading.
  WhisperSettings served(testing::LoopbackHttpServer& server, const QByteArray& engine, const QByteArray& model) {
    WhisperSettings s = settings();
    s.modelHost = server.baseUrl();
    s.modelRepositoryPath = QStringLiteral("/models/main");
    s.modelSha256.insert(WhisperQuality::fast, sha256Of(model));
    core::PinnedToolRelease release;
    release.version = QStringLiteral("1.0");
    release.url = server.url(QStringLiteral("/releases/whisper-cli"));
    release.sha256 = sha256Of(engine);
    s.engine = release;
    // With no mirrors configured, a failed download is not tried again at another host.
    s.download.sources.mirrorBases = {};
    return s;
  }
};

TEST_F(WhisperSetupTest, MatchingDigestsInstallTheEngineAndTheModel) {
  testing::LoopbackHttpServer server;
  // The engine served has to be a real program, because a script is refused even when its digest
  // matches.
  const QByteArray engine = readAll(testing::testProgram(QStringLiteral("stt_engine_stand_in")));
  ASSERT_FALSE(engine.isEmpty());
  const QByteArray model = modelBytes(21 * kMiB);
  server.addBody(QStringLiteral("/releases/whisper-cli"), engine);
  server.addBody(QStringLiteral("/models/main/ggml-base-q5_1.bin"), model);
  WhisperService service(served(server, engine, model));

  EXPECT_FALSE(testing::awaitTask(service.hasEngine()));
  EXPECT_TRUE(testing::awaitTask(service.ensureEngine()));
  // With the system search off, the engine in use can only be the one just installed.
  EXPECT_EQ(service.enginePath(), service.managedEnginePath());
  EXPECT_EQ(readAll(service.managedEnginePath()), engine);
  EXPECT_TRUE(QFileInfo(service.managedEnginePath()).isExecutable());

  std::vector<double> fractions;
  EXPECT_FALSE(testing::awaitTask(service.hasModel(WhisperQuality::fast)));
  EXPECT_TRUE(testing::awaitTask(service.ensureModel(WhisperQuality::fast, [&](double f) { fractions.push_back(f); })));
  EXPECT_TRUE(testing::awaitTask(service.hasModel(WhisperQuality::fast)));
  EXPECT_EQ(readAll(service.modelPath(WhisperQuality::fast)), model);
  // Only the engine is given execute permission; the model is plain data.
  EXPECT_FALSE(QFileInfo(service.modelPath(WhisperQuality::fast)).isExecutable());
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  // Present now: nothing is fetched again.
  server.clearRequests();
  EXPECT_TRUE(testing::awaitTask(service.ensureModel(WhisperQuality::fast)));
  EXPECT_TRUE(testing::awaitTask(service.ensureEngine()));
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(WhisperSetupTest, BadModelDownloadsAreRefused) {
  const QByteArray good = modelBytes(21 * kMiB);
  struct Case {
    const char* name;
    QByteArray body;       // what the server sends
    QByteArray pinnedFor;  // the digest pinned is that of these bytes
    std::function<void(testing::LoopbackHttpServer&, const QString&)> behave;
  };
  const QString path = QStringLiteral("/models/main/ggml-base-q5_1.bin");
  // Each of the first three cases breaks one rule and keeps the others: a wrong digest on a good
  // file, a size that only reaches 20 MiB with a matching digest, and a missing opening word with
  // both size and digest right. The stall of 30 s far exceeds the 2 s allowed by settings(), and
  // the redirect points to a name under a reserved domain that does not resolve.
  const std::vector<Case> cases{
      {"another digest", good, modelBytes(21 * kMiB + 1), {}},
      {"20 MiB exactly", modelBytes(20 * kMiB), modelBytes(20 * kMiB), {}},
      {"no ggml word", QByteArray(21 * kMiB, 'x'), QByteArray(21 * kMiB, 'x'), {}},
      {"stalls", good, good,
       [](testing::LoopbackHttpServer& server, const QString& p) { server.setStall(p, 4 * kMiB, 30s); }},
      {"redirect to http", good, good,
       [](testing::LoopbackHttpServer& server, const QString& p) {
         server.setRedirect(p, QStringLiteral("http://models.example.invalid/ggml-base-q5_1.bin"));
       }},
  };
  for (const Case& c : cases) {
    testing::LoopbackHttpServer server;
    server.addBody(path, c.body);
    // The cases that need no special behaviour leave this function empty, and calling an empty
    // std::function would throw.
    if (c.behave) c.behave(server, path);
    WhisperSettings s = served(server, {}, c.pinnedFor);
    // Each case gets a root of its own, such as root-no-ggml-word, so that nothing left by one can
    // affect the next.
    s.root = tempDir().filePath(QStringLiteral("root-") + QString::fromLatin1(c.name).replace(u' ', u'-'));
    WhisperService service(s);
    EXPECT_FALSE(testing::awaitTask(service.ensureModel(WhisperQuality::fast), 90s)) << c.name;
    EXPECT_FALSE(testing::awaitTask(service.hasModel(WhisperQuality::fast))) << c.name;
    EXPECT_FALSE(QFile::exists(service.modelPath(WhisperQuality::fast))) << c.name;
    // Shows that the model was really asked for. Without this, a service that refused before
    // contacting the server would pass as well.
    EXPECT_GE(server.requestCount(path), 1) << c.name;
  }
}

TEST_F(WhisperSetupTest, AnEngineThatIsNotAnX8664ProgramOrNotThePinnedOneIsRefused) {
  const QByteArray script = "#!/bin/sh\nexit 0\n";
  const QByteArray engine = readAll(testing::testProgram(QStringLiteral("stt_engine_stand_in")));
  struct Case {
    const char* name;
    QByteArray body;
    QByteArray pinnedFor;
  };
  // The script matches its pinned digest and so fails only for what it is, while the real program
  // fails only because it is pinned to the script's digest.
  const std::vector<Case> cases{{"a script", script, script}, {"another digest", engine, script}};
  for (const Case& c : cases) {
    testing::LoopbackHttpServer server;
    server.addBody(QStringLiteral("/releases/whisper-cli"), c.body);
    WhisperSettings s = served(server, c.pinnedFor, {});
    s.root = tempDir().filePath(QStringLiteral("root-") + QString::fromLatin1(c.name).replace(u' ', u'-'));
    WhisperService service(s);
    EXPECT_FALSE(testing::awaitTask(service.ensureEngine())) << c.name;
    EXPECT_FALSE(QFile::exists(service.managedEnginePath())) << c.name;
  }
}

TEST_F(WhisperSetupTest, ASystemEngineServesAndIsLeftUntouched) {
  const QString folder = tempDir().filePath(QStringLiteral("usr-bin"));
  QDir().mkpath(folder);
  const QString system = folder + QStringLiteral("/whisper-cli");
  ASSERT_TRUE(QFile::copy(testing::testProgram(QStringLiteral("stt_engine_stand_in")), system));
  // Read and execute only, like a program the user may run but not change.
  QFile(system).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const QByteArray before = readAll(system);
  const QDateTime changed = QFileInfo(system).lastModified();

  WhisperSettings s = installedSettings();
  // Leaves the model in place but takes away the service's own engine, so that only the one in
  // `folder` can serve.
  QFile::remove(s.root + QStringLiteral("/bin/whisper-cli"));
  s.systemSearch = core::SystemToolSearch{{folder}, false};
  // With no release pinned there is nothing to download, so ensureEngine() can succeed only
  // through the system engine.
  s.engine.reset();
  WhisperService service(s);
  EXPECT_TRUE(testing::awaitTask(service.ensureEngine()));
  EXPECT_EQ(service.enginePath(), system);
  const std::vector<WhisperProgress> events = run(service, silentClip());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().status, QStringLiteral("Done"));
  // Compared after a full run, not just after the lookup, so that starting the engine is covered
  // too. The last check adds that no copy was made in the service's own folder.
  EXPECT_EQ(readAll(system), before);
  EXPECT_EQ(QFileInfo(system).lastModified(), changed);
  EXPECT_FALSE(QFile::exists(service.managedEnginePath()));
}

}  // namespace
}  // namespace app::conversion
