#include "features/conversion/data/deep_filter_service.h"

#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

namespace app::conversion {
// Named, so that its helpers stay apart from the other files of the same unity build.
namespace deep_filter_test {

using namespace std::chrono_literals;

// 3 MiB less one byte, 3145727. A body of this length is refused even when its digest matches, so
// a test engine has to be at least one byte longer.
constexpr qint64 kFloor = 3LL * 1024 * 1024 - 1;  // the largest refused length
const QString kAsset = QStringLiteral("deep-filter-0.5.6-x86_64-unknown-linux-musl");

QString sha256Of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file that can't be opened reads as empty, so callers compare with non-empty bytes or check the
// parsed result.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stand-in engine, grown past the size floor: bytes after an ELF program's last section are
// never loaded, so it still runs.
QByteArray standInEngine(qint64 size = kFloor + 4097) {
  // The default size comes to 3149824 bytes. Padding is only added, never cut, so two sizes give
  // two different digests only while the built program is shorter than both; the "another digest"
  // case relies on that with a single extra zero byte.
  QByteArray bytes = readAll(testing::testProgram(QStringLiteral("df_engine_stand_in")));
  if (bytes.size() < size) bytes.append(QByteArray(size - bytes.size(), '\0'));
  return bytes;
}

// True only for a normal exit with code 0 within two minutes. The exit status is tested before the
// code, because the code means nothing after a crash.
bool runTool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("/usr/bin/ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                                               QStringLiteral("error"), QStringLiteral("-y")} + arguments);
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// ffmpeg's mean volume of a file's sound, in dB.
double meanVolume(const QString& file) {
  // volumedetect prints its result to stderr as information, so this call leaves out the "-v
  // error" that runTool passes; with it there would be nothing to match. Without a match the
  // result is 0.0, which looks the same as a real reading of 0 dB.
  QProcess process;
  process.start(QStringLiteral("/usr/bin/ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-i"), file, QStringLiteral("-af"),
                                                    QStringLiteral("volumedetect"), QStringLiteral("-f"), QStringLiteral("null"),
                                                    QStringLiteral("-")});
  process.waitForFinished(60000);
  const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("mean_volume: (-?[0-9.]+) dB"))
                                            .match(QString::fromUtf8(process.readAllStandardError()));
  return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

QStringList streamTypes(const QString& file) {
  QProcess process;
  process.start(QStringLiteral("/usr/bin/ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                     QStringLiteral("stream=codec_type"), QStringLiteral("-of"),
                                                     QStringLiteral("csv=p=0"), file});
  process.waitForFinished(30000);
  // ffprobe prints one bare type per line. Sorting makes the comparison independent of the order
  // in which the muxer placed the streams.
  QStringList types = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  types.sort();
  return types;
}

// Takes the generator by value so that it lives in this coroutine's frame until the last event has
// been read.
QCoro::Task<std::vector<ConversionProgress>> collectEvents(QCoro::AsyncGenerator<ConversionProgress> events) {
  std::vector<ConversionProgress> all;
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) all.push_back(*it);
  co_return all;
}

// Lets a test act while the job is still running. Both references are written after suspension, so
// the caller's variables have to outlive the task. The flag is set after the vector, so whoever
// sees it true also sees the full list.
QCoro::Task<void> collectInto(QCoro::AsyncGenerator<ConversionProgress> events, std::vector<ConversionProgress>& into,
                              bool& finished) {
  into = co_await collectEvents(std::move(events));
  finished = true;
}

// Holds the service and the folders for one test. Call installedEngine() before source(), which
// takes the raw pointer out of service_ when it is called.
class DeepFilterServiceTest : public testing::TempDirTest {
 protected:
  // Clears the engine's switches first, so that values inherited from the shell or left by another
  // test can't steer it. TMPDIR is then pointed at a folder that already exists, and child
  // processes inherit it too.
  void SetUp() override {
    TempDirTest::SetUp();
    qunsetenv("DF_STAND_IN_EXIT");
    qunsetenv("DF_STAND_IN_HANG");
    qunsetenv("DF_STAND_IN_PID_FILE");
    // Work folders are counted in a temp folder of this test's own.
    previousTmp_ = qgetenv("TMPDIR");
    QDir().mkpath(tmp());
    qputenv("TMPDIR", tmp().toLocal8Bit());
  }
  // Clears the switches again because a failed ASSERT leaves a test before its own qunsetenv
  // calls. A TMPDIR that was set but empty is restored as unset, since qgetenv returns the same
  // for both.
  void TearDown() override {
    qunsetenv("DF_STAND_IN_EXIT");
    qunsetenv("DF_STAND_IN_HANG");
    qunsetenv("DF_STAND_IN_PID_FILE");
    if (previousTmp_.isEmpty()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", previousTmp_);
  }
  QString tmp() const { return tempDir().filePath(QStringLiteral("tmp")); }
  QString bin() const { return tempDir().filePath(QStringLiteral("bin")); }

  // The release on `server`, mirrored (when given) by `mirror`; the digest pinned is that of `pinnedFor`.
  DeepFilterSettings served(testing::LoopbackHttpServer& server, const QByteArray& pinnedFor,
                            testing::LoopbackHttpServer* mirror = nullptr) const {
    // The digest comes from pinnedFor and not from what the server sends, which is how a test sets
    // up a mismatch. The 2 s stall limit is far below the 30 s stall used later, so a stuck
    // download gives way well within the test's 90 s wait.
    DeepFilterSettings s;
    s.binFolder = bin();
    s.releaseUrl = QStringLiteral("/releases/download/v0.5.6");
    s.sha256 = sha256Of(pinnedFor);
    s.download.sources.codeHostingRoot = server.baseUrl();
    s.download.sources.mirrorBases = mirror ? QStringList{mirror->baseUrl() + u'/'} : QStringList{};
    s.download.retryDelays = {};
    s.download.stallTimeout = 2s;
    s.download.responseHeadTimeout = 5s;
    return s;
  }
  static QString assetPath() { return QStringLiteral("/releases/download/v0.5.6/") + kAsset; }

  // What a job gets: an installed stand-in engine vouched for by its service.
  QString installedEngine(DeepFilterService*& service, testing::LoopbackHttpServer& server) {
    // Goes through a real download, so the service has hashed the file itself. A failure yields an
    // empty string, because ASSERT can't be used in a function that returns a value; callers have
    // to check for it. The pointer handed out stays owned by service_.
    const QByteArray engine = standInEngine();
    server.addBody(assetPath(), engine);
    service_ = std::make_unique<DeepFilterService>(served(server, engine));
    service = service_.get();
    const std::optional<QString> path = testing::awaitTask(service_->ensure(), 60s);
    EXPECT_TRUE(path.has_value());
    return path.value_or(QString());
  }

  // The engine check keeps a plain pointer to the service, so service_ must not be replaced while
  // the datasource is in use. The gate isn't owned either: a caller passing one keeps it alive.
  std::shared_ptr<ConversionDatasource> source(core::ProcessWorkAdmissionGate* gate = nullptr) {
    ConversionDatasourceOptions options;
    options.thumbnailCacheFolder = tempDir().filePath(QStringLiteral("thumbs"));
    options.launcherPath = testing::hostExecutable();
    DeepFilterService* service = service_.get();
    options.engineCheck = [service](QString path) -> QCoro::Task<bool> { co_return co_await service->vouchFor(path); };
    return ConversionDatasource::create([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/usr/bin/ffmpeg"); },
                                        QPointer<core::ProcessWorkAdmissionGate>(gate), std::move(options));
  }

  // Three seconds of a tone at -20 dBFS under a small moving picture.
  QString toneClip() {
    // FLAC is lossless, so the level measured on this clip is that of the generated tone, and
    // later differences come from the job.
    const QString clip = tempDir().filePath(QStringLiteral("tone.mkv"));
    EXPECT_TRUE(runTool({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=f=440:d=3:sample_rate=48000,volume=0.2,aformat=channel_layouts=stereo"),
                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc2=s=160x90:r=10:d=3"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                         QStringLiteral("-c:a"), QStringLiteral("flac"), clip}));
    return clip;
  }

  QStringList workFolders() const { return QDir(tmp()).entryList({QStringLiteral("kvel_df_*")}, QDir::Dirs | QDir::Hidden); }

  std::unique_ptr<DeepFilterService> service_;
  // TMPDIR as it was before the test, put back by TearDown.
  QByteArray previousTmp_;
};

// Walks one installed file through its states: absent, downloaded, reused, altered with its time
// hidden, restored, altered again. A refusal isn't final: vouchFor accepts the path again once the
// right bytes are back.
TEST_F(DeepFilterServiceTest, AMatchingDigestInstallsAndTheKeptDigestServesUntilTheFileChanges) {
  testing::LoopbackHttpServer server;
  const QByteArray engine = standInEngine();
  server.addBody(assetPath(), engine);
  DeepFilterService service(served(server, engine));
  EXPECT_EQ(service.urlFor(kAsset), server.url(assetPath()));

  EXPECT_FALSE(testing::awaitTask(service.existingPath()).has_value());
  std::vector<double> fractions;
  const std::optional<QString> path = testing::awaitTask(service.ensure([&](double f) { fractions.push_back(f); }), 60s);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, service.installPath());
  EXPECT_EQ(readAll(*path), engine);
  EXPECT_TRUE(QFileInfo(*path).isExecutable());
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  // Forgets the download's own requests, so that an empty list below proves both lookups were
  // answered from disk.
  server.clearRequests();
  EXPECT_EQ(testing::awaitTask(service.existingPath()), path);
  EXPECT_EQ(testing::awaitTask(service.ensure()), path);
  EXPECT_TRUE(server.requests().isEmpty());
  // A later run of the app hashes the file once more and takes it.
  EXPECT_EQ(testing::awaitTask(DeepFilterService(served(server, engine)).existingPath()), path);

  // Rewritten in place with the same length and its modification time put back: only the status
  // change time tells, and the kept digest no longer covers it.
  {
    // Read before the write below, which would move it.
    const QDateTime modified = QFileInfo(*path).lastModified();
    QByteArray swapped = engine;
    // This byte lies in the zero padding, so the content and digest change while the length and
    // the program's code stay as they were.
    swapped[swapped.size() - 2] = '\x02';
    QFile file(*path);
    // ReadWrite keeps the existing content and length; WriteOnly would truncate the file first.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(swapped);
    // The flush has to come before the time is set. Bytes still buffered would be written on close
    // and move the modification time again.
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
  }
  EXPECT_FALSE(testing::awaitTask(service.vouchFor(*path)));
  {
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(engine);
  }
  EXPECT_TRUE(testing::awaitTask(service.vouchFor(*path)));

  // Rewritten in place, same length: the kept digest no longer covers it.
  QByteArray changed = engine;
  changed[changed.size() - 1] = '\x01';
  {
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(changed);
  }
  QFile(*path).setFileTime(QFileInfo(*path).lastModified().addSecs(5), QFileDevice::FileModificationTime);
  EXPECT_FALSE(testing::awaitTask(service.vouchFor(*path)));
  EXPECT_FALSE(testing::awaitTask(service.existingPath()).has_value());
}

// Runs each bad primary with and without a mirror. Success is expected only where a mirror exists
// and its copy passes; otherwise there must be no path and no file left behind.
TEST_F(DeepFilterServiceTest, ABadDownloadFallsToTheMirrorAndWithoutOneLeavesNothing) {
  const QByteArray good = standInEngine();
  QByteArray script = "#!/bin/sh\nexit 0\n";
  // Padded to 3145737 bytes, ten past the floor, and served with its own digest pinned. Size and
  // digest therefore both pass, and only the file kind is left to refuse it. The filler is a shell
  // comment, so the script stays valid.
  script.append(QByteArray(kFloor + 10 - script.size(), '#'));
  struct Case {
    const char* name;
    QByteArray body;       // what the primary sends
    QByteArray pinnedFor;  // the digest pinned is that of these bytes, which the mirror serves
    bool mirrorInstalls;   // the mirror's copy is a sound engine
    // Optional change to the primary's behaviour, applied after its body is registered; an empty
    // function means it serves normally.
    std::function<void(testing::LoopbackHttpServer&)> behave;
  };
  // Each row breaks one thing. In the two rows where the mirror can't help, it serves the same
  // unacceptable bytes, so falling back must fail too.
  const std::vector<Case> cases{
      {"another digest", standInEngine(kFloor + 4098), good, true, {}},
      {"at the floor", standInEngine(kFloor), standInEngine(kFloor), false, {}},
      {"not an ELF program", script, script, false, {}},
      {"stalls and is killed", good, good, true,
       [](testing::LoopbackHttpServer& s) { s.setStall(assetPath(), 1024 * 1024, 30s); }},
      {"redirects to http", good, good, true,
       [](testing::LoopbackHttpServer& s) { s.setRedirect(assetPath(), QStringLiteral("http://engine.example.invalid/deep-filter")); }},
  };
  for (const Case& c : cases) {
    for (const bool mirrored : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (mirrored ? " with a mirror" : " alone"));
      // Without this, an engine installed by the previous round would satisfy ensure() and no
      // request would be made.
      QDir(bin()).removeRecursively();
      testing::LoopbackHttpServer server;
      testing::LoopbackHttpServer mirror;
      server.addBody(assetPath(), c.body);
      if (c.behave) c.behave(server);
      // A mirror address is the mirror's base, which ends in a slash, followed by the primary's
      // whole URL. The path on the mirror is therefore a slash and then that full URL, scheme
      // included.
      const QString mirrorPath = u'/' + server.url(assetPath());
      mirror.addBody(mirrorPath, c.pinnedFor);
      DeepFilterService service(served(server, c.pinnedFor, mirrored ? &mirror : nullptr));
      const std::optional<QString> path = testing::awaitTask(service.ensure(), 90s);
      EXPECT_GE(server.requestCount(assetPath()), 1);
      if (mirrored && c.mirrorInstalls) {
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(readAll(*path), c.pinnedFor);
        EXPECT_GE(mirror.requestCount(mirrorPath), 1);
        continue;
      }
      EXPECT_FALSE(path.has_value());
      EXPECT_FALSE(QFileInfo::exists(service.installPath()));
      // Hidden files are listed as well, so a partial download left under a dotted name would show
      // up here.
      EXPECT_EQ(QDir(bin()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
  }
}

TEST_F(DeepFilterServiceTest, AJobMixesTheCleanedSoundAtItsShareAndKeepsThePicture) {
  testing::LoopbackHttpServer server;
  DeepFilterService* service = nullptr;
  const QString engine = installedEngine(service, server);
  ASSERT_FALSE(engine.isEmpty());
  const QString input = toneClip();
  const double before = meanVolume(input);
  // Declared before the datasource so that it is destroyed after it.
  core::ProcessWorkAdmissionGate gate;
  auto ds = source(&gate);
  struct Case {
    std::optional<double> mix;
    double expectedDb;  // the change of level: the engine halves the sound
    QString suffix;
  };
  // At a mix of 0.5, half the sound is cleaned and half is original: 0.5 * 0.5 + 0.5 = 0.75, about
  // -2.5 dB. With no mix set the cleaned sound is used alone: 0.5, about -6 dB.
  const std::vector<Case> cases{{0.5, 20 * std::log10(0.5 * 0.5 + 0.5), QStringLiteral("mp4")},
                                {std::nullopt, 20 * std::log10(0.5), QStringLiteral("mkv")}};
  for (const Case& c : cases) {
    ConversionConfig config(c.suffix == QStringLiteral("mp4") ? OutputFormat::mp4 : OutputFormat::mkv);
    config.deepFilterPath = engine;
    config.deepFilterMix = c.mix;
    const QString output = tempDir().filePath(QStringLiteral("clean.") + c.suffix);
    const std::vector<ConversionProgress> events = testing::awaitTask(
        collectEvents(ds->denoiseWithDeepFilter(config, std::nullopt, input, QStringLiteral("job-df"), output)), 120s);
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(events.back().isComplete) << events.back().error.value_or(QString()).toStdString();
    // Starts below zero so that a first event at 0 passes the check that progress never goes back.
    double last = -1;
    bool engineStart = false, engineDone = false;
    for (const ConversionProgress& e : events) {
      EXPECT_GE(e.progress, last);
      last = e.progress;
      // An exact comparison, so the job has to report precisely 0.32 and 0.65; changing those
      // steps there means changing them here.
      engineStart |= e.progress == 0.32;
      engineDone |= e.progress == 0.65;
    }
    EXPECT_TRUE(engineStart && engineDone);
    // The 0.3 dB allowance absorbs encoding loss and stays far below the 3.5 dB between the two
    // cases, so a wrong mix can't pass.
    EXPECT_NEAR(meanVolume(output) - before, c.expectedDb, 0.3) << c.suffix.toStdString();
    EXPECT_EQ(streamTypes(output), (QStringList{QStringLiteral("audio"), QStringLiteral("video")}));
    const QString log = ds->getJobLog(QStringLiteral("job-df")).value_or(QString());
    EXPECT_TRUE(log.contains(QStringLiteral("[DeepFilter] enhancing audio\u2026")));
    EXPECT_TRUE(log.contains(QStringLiteral("stand-in: enhanced in.wav")));
  }
  EXPECT_TRUE(workFolders().isEmpty());
}

// Takes one installed engine through three endings in turn. The file is altered last, because the
// first two need it to be accepted.
TEST_F(DeepFilterServiceTest, AnEngineChangedOrFailingOrStoppedEndsTheJobCleanly) {
  testing::LoopbackHttpServer server;
  DeepFilterService* service = nullptr;
  const QString engine = installedEngine(service, server);
  ASSERT_FALSE(engine.isEmpty());
  const QString input = toneClip();
  auto ds = source();
  ConversionConfig config(OutputFormat::mkv);
  config.deepFilterPath = engine;
  const QString output = tempDir().filePath(QStringLiteral("clean.mkv"));
  const auto run = [&] {
    return testing::awaitTask(collectEvents(ds->denoiseWithDeepFilter(config, std::nullopt, input, QStringLiteral("job"), output)),
                              120s);
  };

  qputenv("DF_STAND_IN_EXIT", "7");
  std::vector<ConversionProgress> events = run();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().error, QStringLiteral("AI denoise failed (engine exit 7)"));
  EXPECT_TRUE(ds->getJobLog(QStringLiteral("job")).value_or(QString()).contains(QStringLiteral("exiting with 7")));
  // Has to be cleared before the next run, or the engine would inherit it again.
  qunsetenv("DF_STAND_IN_EXIT");

  // Stopped while it runs: the engine's group goes, and so does the work folder.
  const QString pidFile = tempDir().filePath(QStringLiteral("engine.pid"));
  qputenv("DF_STAND_IN_HANG", "1");
  qputenv("DF_STAND_IN_PID_FILE", pidFile.toLocal8Bit());
  bool finished = false;
  std::vector<ConversionProgress> stopped;
  // Not awaited, so the test can cancel while the engine is running; qWaitFor turns the event loop
  // that moves the job on.
  QCoro::Task<void> task = collectInto(ds->denoiseWithDeepFilter(config, std::nullopt, input, QStringLiteral("job"), output),
                                       stopped, finished);
  // A non-empty file shows that the engine itself has started, so the cancel hits a live process
  // and not an earlier step.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(pidFile).size() > 0; }, 60000));
  const qint64 pid = readAll(pidFile).trimmed().toLongLong();
  // Unreadable text parses as 0, and signalling pid 0 would address the test's own process group,
  // which exists and would spoil the check below.
  ASSERT_GT(pid, 0);
  ds->cancelConversion(QStringLiteral("job"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 60000));
  ASSERT_FALSE(stopped.empty());
  EXPECT_TRUE(stopped.back().isFailure());
  // Signal 0 delivers nothing and only asks whether the process exists. An exited but unreaped
  // child still counts as existing, so this also requires it to have been collected.
  EXPECT_NE(::kill(pid_t(pid), 0), 0);
  EXPECT_TRUE(workFolders().isEmpty());
  qunsetenv("DF_STAND_IN_HANG");
  qunsetenv("DF_STAND_IN_PID_FILE");

  // Changed after it was installed: refused before it runs.
  {
    QFile file(engine);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("tampered");
  }
  // Removes the earlier pid so that a file found afterwards could only come from this run. Setting
  // the variable again gives the engine a place to write if it does start.
  QFile::remove(pidFile);
  qputenv("DF_STAND_IN_PID_FILE", pidFile.toLocal8Bit());
  events = run();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().error, QStringLiteral("The AI engine changed since it was installed. Download it again."));
  EXPECT_FALSE(QFileInfo::exists(pidFile));
  // All three runs name this output, so its absence shows that none of them left a result.
  EXPECT_FALSE(QFileInfo::exists(output));
}

}  // namespace deep_filter_test
}  // namespace app::conversion
