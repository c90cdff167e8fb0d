/*
 * Runs the media metadata service against real and scripted probe tools, then checks its parsing
 * functions on literal text. A fixture test puts an ffprobe script into a tools folder, builds a
 * service whose ffmpeg path points into that folder, and reads a file through it. What happened is
 * judged from three places: the returned metadata, the lines the counting script appended to a
 * file, and the rows in library_media_metadata. The parser tests at the end call static functions
 * and need neither fixture nor process.
 */
#include "features/library/data/library_media_metadata_service.h"

#include "core/process/contained_process_runner.h"
#include "features/library/public/domain/library_collection.h"
#include "features/library/library_test_support.h"
#include "core/process/process_test_support.h"
#include "support/build_paths.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <sys/stat.h>
#include <utime.h>

#include <cmath>

namespace app::testing {
namespace {

using library::LibraryMediaMetadata;
using library::LibraryMediaMetadataService;
using namespace std::chrono_literals;

// Used both as the program the counting script hands over to and as the system fallback, so the
// tests that need real probe output depend on ffprobe being at this path.
constexpr char kSystemProbe[] = "/usr/bin/ffprobe";

// True only for a run that ended within two minutes, did not crash and returned 0. A program that
// cannot be started also gives false, because waitForFinished fails then. The exit status is
// checked before the exit code, which has no meaning after a crash.
bool runFfmpeg(const QStringList& arguments) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                                     QStringLiteral("-y")} + arguments);
  return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// A 1920x1080 clip at 30000/1001 fps with a tone, and a short tone alone; made once per run.
struct ProbeClips {
  QString video;
  QString audio;
  bool ok = false;

  static const ProbeClips& shared() {
    // A function-local static is built on the first call only, so a failed attempt is remembered
    // too: later callers see the same ok == false without ffmpeg running again.
    static const ProbeClips clips = [] {
      ProbeClips made;
      // The process id keeps test processes that run side by side from writing to the same clips.
      const QString folder = QDir::temp().filePath(QStringLiteral("library-probe-clips-%1").arg(::getpid()));
      QDir().mkpath(folder);
      made.video = QDir(folder).filePath(QStringLiteral("clip.mp4"));
      made.audio = QDir(folder).filePath(QStringLiteral("tone.mp3"));
      // Both lavfi sources would run without end, so -t sets the length: two seconds for the clip,
      // one for the tone. The tone is made only if the clip succeeded, and ok needs both.
      made.ok = runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30000/1001", "-f", "lavfi", "-i",
                           "sine", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", made.video}) &&
                runFfmpeg({"-f", "lavfi", "-i", "sine", "-t", "1", made.audio});
      return made;
    }();
    return clips;
  }
};

class LibraryMediaMetadataTest : public LibraryDatabaseTest {
 protected:
  // The base class is set up first because the lines below already use its temp folder and
  // database. The tools folder starts empty, so a test has no ffprobe there until it installs one.
  // The two rows are the media items that the tests read under.
  void SetUp() override {
    LibraryDatabaseTest::SetUp();
    tools_ = tempDir().filePath(QStringLiteral("tools"));
    QDir().mkpath(tools_);
    countFile_ = tempDir().filePath(QStringLiteral("probe-runs"));
    exec(QStringLiteral("INSERT INTO media_items (id) VALUES ('media_a'), ('media_b')"));
  }

  core::ContainedProcessSettings processSettings() const {
    core::ContainedProcessSettings settings;
    settings.launcherPath = hostExecutable();
    return settings;
  }

  // The service with ffmpeg registered in the tools folder (whatever lies beside it) and no
  // system fallback unless asked.
  std::unique_ptr<LibraryMediaMetadataService> service(QStringList systemProbes = {},
                                                       std::chrono::milliseconds limit =
                                                           LibraryMediaMetadataService::kProbeLimit) {
    library::LibraryMediaMetadataOptions options;
    const QString ffmpeg = QDir(tools_).filePath(QStringLiteral("ffmpeg"));
    // The path is reported without a file being created there; what matters to these tests is the
    // folder it names. The captured path lives in the lambda object and not in the coroutine
    // frame, so the stored function has to outlive the task it returns.
    options.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    options.systemProbes = std::move(systemProbes);
    options.runner = library::containedMediaProbeRunner(processSettings(), limit);
    return std::make_unique<LibraryMediaMetadataService>(*db_, std::move(options));
  }

  // An ffprobe beside the registered ffmpeg that counts its runs and hands over to the real one.
  void installCountingProbe() {
    // The run is counted before the handover, so a probe that fails still counts. With exec the
    // real ffprobe takes the place of the shell, and its output and exit code reach the runner
    // unchanged.
    writeBashScript(tools_, QStringLiteral("ffprobe"),
                    "echo run >> " + shellQuoted(countFile_) + "\nexec " + kSystemProbe + " \"$@\"");
  }
  // Uses the same name as the counting probe. The loop over bad probes relies on a later call
  // replacing the earlier script.
  void installProbe(const QByteArray& body) { writeBashScript(tools_, QStringLiteral("ffprobe"), body); }

  // The path is first turned into the bytes the file system uses, so that a name with special
  // characters means the same file in the script.
  static QByteArray shellQuoted(const QString& text) { return shellQuote(QFile::encodeName(text)); }

  // No file means that no probe has run yet, since the script creates it with its first line.
  // Three runs leave three lines of "run", which gives 3.
  int probeRuns() const {
    QFile file(countFile_);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(file.readAll().count('\n'));
  }

  // Separates two kinds of failure. A failed Result marks the test as failed and yields empty
  // metadata so that the test can go on; a probe problem is a successful Result whose probeError
  // is set, and the caller checks that.
  LibraryMediaMetadata read(LibraryMediaMetadataService& metadata, const QString& mediaItemId, const QString& file) {
    auto result = awaitTask(metadata.read(mediaItemId, file));
    EXPECT_TRUE(result.isSuccess()) << result.toString().toStdString();
    return result.isSuccess() ? result.dataOrThrow() : LibraryMediaMetadata();
  }

  // QFile::copy does not overwrite, so an older target is removed first. Tests work on copies
  // because the clips are shared by the whole run and must keep their content and times.
  QString copyOf(const QString& source, const QString& name) {
    const QString target = tempDir().filePath(name);
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(source, target));
    return target;
  }

  // Counts the rows of all media items together, not those of one.
  qint64 cachedRows() { return count(QStringLiteral("SELECT COUNT(*) FROM library_media_metadata")); }

  QString tools_;
  QString countFile_;
};

// Follows one file through a first probe, a read answered without a probe, and a new probe after
// its modification time moved.
TEST_F(LibraryMediaMetadataTest, ReadsAClipOnceUntilItsFileChanges) {
  const ProbeClips& clips = ProbeClips::shared();
  ASSERT_TRUE(clips.ok) << "ffmpeg could not make the clips";
  installCountingProbe();
  const QString clip = copyOf(clips.video, QStringLiteral("clip.mp4"));
  auto metadata = service();

  const LibraryMediaMetadata first = read(*metadata, QStringLiteral("media_a"), clip);
  EXPECT_EQ(first.probeError, std::nullopt);
  EXPECT_EQ(first.mediaType, QStringLiteral("Video"));
  EXPECT_EQ(first.container, QStringLiteral("MP4"));
  EXPECT_EQ(first.resolution(), QStringLiteral("1920 x 1080"));
  ASSERT_TRUE(first.frameRate.has_value());
  // 30000 / 1001 is about 29.97003, well inside the tolerance.
  EXPECT_NEAR(*first.frameRate, 29.97, 0.01);
  EXPECT_EQ(first.videoCodec, QStringLiteral("h264"));
  EXPECT_EQ(first.audioCodec, QStringLiteral("aac"));
  ASSERT_TRUE(first.durationMillis.has_value());
  // The encoded length need not be exactly two seconds, as audio and video are cut in whole
  // frames, so 100 ms either way is allowed.
  EXPECT_NEAR(static_cast<double>(*first.durationMillis), 2000.0, 100.0);
  // A missing bitrate becomes 0 here and fails the check like a zero one.
  EXPECT_GT(first.bitrate.value_or(0), 0);
  EXPECT_EQ(probeRuns(), 1);

  const LibraryMediaMetadata again = read(*metadata, QStringLiteral("media_a"), clip);
  // The count stays at 1, so the values compared below did not come from another run of the tool.
  EXPECT_EQ(probeRuns(), 1);
  EXPECT_EQ(again.resolution(), first.resolution());
  EXPECT_EQ(again.frameRate, first.frameRate);
  EXPECT_EQ(again.container, QStringLiteral("MP4"));
  EXPECT_EQ(again.durationMillis, first.durationMillis);

  // A new modification time probes again and replaces the row.
  struct stat info {};
  // Only the time is changed; the content stays the same. Five seconds is a step that survives the
  // whole-second precision of utime, and it makes the expected value exact: a file time of 1000 s
  // becomes 1005 s and is stored as 1005000 ms.
  ASSERT_EQ(::stat(QFile::encodeName(clip).constData(), &info), 0);
  const struct utimbuf later {info.st_atime, info.st_mtime + 5};
  ASSERT_EQ(::utime(QFile::encodeName(clip).constData(), &later), 0);
  read(*metadata, QStringLiteral("media_a"), clip);
  EXPECT_EQ(probeRuns(), 2);
  // Still one row: the second probe took the place of the first result instead of adding to it.
  EXPECT_EQ(cachedRows(), 1);
  EXPECT_EQ(count(QStringLiteral("SELECT modified_millis FROM library_media_metadata")),
            (static_cast<qint64>(info.st_mtime) + 5) * 1000);

  // Audio has no picture size.
  const LibraryMediaMetadata tone = read(*metadata, QStringLiteral("media_b"), copyOf(clips.audio, "tone.mp3"));
  EXPECT_EQ(tone.mediaType, QStringLiteral("Audio"));
  EXPECT_EQ(tone.container, QStringLiteral("MP3"));
  EXPECT_EQ(tone.resolution(), std::nullopt);
  EXPECT_EQ(tone.width, std::nullopt);
  EXPECT_EQ(tone.videoCodec, std::nullopt);
  EXPECT_EQ(tone.audioCodec, QStringLiteral("mp3"));
}

TEST_F(LibraryMediaMetadataTest, AMissingToolIsNotKeptAndTheSystemProbeStandsIn) {
  const QString clip = tempDir().writeFile(QStringLiteral("clip.mkv"), "not really");
  // The temporary service lives until the end of the full expression, and read waits for the task
  // inside it, so the service outlasts the coroutine that uses it.
  const LibraryMediaMetadata missing = read(*service(), QStringLiteral("media_a"), clip);
  EXPECT_EQ(missing.probeError, QString::fromUtf8(LibraryMediaMetadataService::kToolUnavailable));
  // Nothing was probed and the content is plain text, so the type can only come from the file
  // name.
  EXPECT_EQ(missing.mediaType, QStringLiteral("Video"));
  // No row may be left, or the next read of this unchanged file could be answered with the old
  // error.
  EXPECT_EQ(cachedRows(), 0);

  // Installing the tool makes the unchanged file probe at once.
  installProbe(R"(echo '{"streams":[{"codec_type":"video","codec_name":"vp9","width":640,"height":360,)"
               R"("r_frame_rate":"25"}],"format":{"format_name":"matroska,webm","duration":"1.5"}}')");
  // Same item, same file, same modification time as before; only the tool is new.
  const LibraryMediaMetadata probed = read(*service(), QStringLiteral("media_a"), clip);
  EXPECT_EQ(probed.probeError, std::nullopt);
  // The format list "matroska,webm" together with the .mkv extension gives MKV, and a duration of
  // "1.5" seconds gives 1500 ms.
  EXPECT_EQ(probed.container, QStringLiteral("MKV"));
  EXPECT_EQ(probed.frameRate, 25.0);
  EXPECT_EQ(probed.durationMillis, 1500);

  // With nothing beside ffmpeg the system's ffprobe is used.
  QFile::remove(QDir(tools_).filePath(QStringLiteral("ffprobe")));
  const ProbeClips& clips = ProbeClips::shared();
  ASSERT_TRUE(clips.ok);
  // Read under media_b, so the row kept for media_a plays no part.
  const LibraryMediaMetadata system =
      read(*service({QString::fromLatin1(kSystemProbe)}), QStringLiteral("media_b"), clips.audio);
  EXPECT_EQ(system.probeError, std::nullopt);
  EXPECT_EQ(system.audioCodec, QStringLiteral("mp3"));

  // A file that is no media item yet is probed and nothing is kept.
  const qint64 rowsBefore = cachedRows();
  auto loose = awaitTask(service({QString::fromLatin1(kSystemProbe)})->probeFile(clips.video));
  ASSERT_TRUE(loose.isSuccess()) << loose.toString().toStdString();
  EXPECT_EQ(loose.dataOrThrow().resolution(), QStringLiteral("1920 x 1080"));
  // probeFile is given no media item, so its result carries an empty id.
  EXPECT_EQ(loose.dataOrThrow().mediaItemId, QString());
  // The tool is missing here as well, since ffprobe was removed and no fallback is given. The
  // expected error is still the one about the file, so a missing file takes precedence over a
  // missing tool.
  auto gone = awaitTask(service()->probeFile(tempDir().filePath(QStringLiteral("none.mp4"))));
  ASSERT_TRUE(gone.isSuccess());
  EXPECT_EQ(gone.dataOrThrow().probeError, QString::fromUtf8(LibraryMediaMetadataService::kFileUnavailable));
  // This file does exist, so now the missing tool is what gets reported.
  auto noTool = awaitTask(service()->probeFile(clip));
  ASSERT_TRUE(noTool.isSuccess());
  EXPECT_EQ(noTool.dataOrThrow().probeError, QString::fromUtf8(LibraryMediaMetadataService::kToolUnavailable));
  EXPECT_EQ(cachedRows(), rowsBefore);
}

TEST_F(LibraryMediaMetadataTest, AMissingFileIsAnErrorThatIsNotKept) {
  // A working probe is installed so that a count of 0 proves the tool was never started, rather
  // than that there was none to start.
  installCountingProbe();
  const LibraryMediaMetadata result =
      read(*service(), QStringLiteral("media_a"), tempDir().filePath(QStringLiteral("gone.mp4")));
  EXPECT_EQ(result.probeError, QString::fromUtf8(LibraryMediaMetadataService::kFileUnavailable));
  EXPECT_EQ(result.mediaItemId, QStringLiteral("media_a"));
  EXPECT_EQ(probeRuns(), 0);
  EXPECT_EQ(cachedRows(), 0);
}

// Unlike a missing tool or a missing file, output that cannot be used is stored as a result, so
// each case checks the returned metadata and the row.
TEST_F(LibraryMediaMetadataTest, BadProbeRunsGiveTheKeptErrorResult) {
  struct Case {
    const char* name;
    QByteArray body;
  };
  // The first case prints usable JSON, so the exit code alone condemns it. "[]" is valid JSON but
  // not an object, and the next two hold a member of the wrong type. The last two print
  // well-formed documents of about 6 and 11 megabytes, which leaves their bulk as the difference
  // from readable output.
  const QList<Case> cases{
      {"exits non-zero", R"(echo '{"format":{"format_name":"mp4"}}'; exit 1)"},
      {"prints no JSON", "echo 'Invalid data found when processing input'"},
      {"prints nothing", "true"},
      {"prints a list", "echo '[]'"},
      {"streams not a list", R"(echo '{"streams":{"codec_type":"video"}}')"},
      {"format not an object", R"(echo '{"format":"mp4"}')"},
      {"prints megabytes", R"(printf '{"format":{"format_name":"'; head -c 6000000 /dev/zero | tr '\0' 'a'; echo '"}}')"},
      {"megabytes of lines", R"(echo '{"streams":['; for i in $(seq 1 200000); do echo '{"codec_type":"data","codec_name":"xxxxxxxxxxxxxxxxxxxx"},'; done; echo '{}]}')"},
  };
  auto metadata = service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installProbe(c.body);
    // Every case reads under media_a and the error of the previous one was kept. Without this a
    // file with an equal modification time could be answered from that row, and the new script
    // would not run.
    exec(QStringLiteral("DELETE FROM library_media_metadata"));
    const QString file = tempDir().writeFile(QStringLiteral("clip.mp4"), c.name);
    const LibraryMediaMetadata result = read(*metadata, QStringLiteral("media_a"), file);
    EXPECT_EQ(result.probeError, QString::fromUtf8(LibraryMediaMetadataService::kUnreadable));
    EXPECT_EQ(result.container, std::nullopt);
    EXPECT_EQ(text(QStringLiteral("SELECT probe_error FROM library_media_metadata WHERE media_item_id = 'media_a'")),
              QString::fromUtf8(LibraryMediaMetadataService::kUnreadable));
  }
}

TEST_F(LibraryMediaMetadataTest, AProbePastItsLimitIsStopped) {
  const QString pidFile = tempDir().filePath(QStringLiteral("probe.pid"));
  // The shell writes its own process id and then becomes sleep, which keeps that id, so the file
  // names the very process that has to be stopped.
  installProbe("echo $$ > " + shellQuoted(pidFile) + "\nexec /bin/sleep 60");
  const QString file = tempDir().writeFile(QStringLiteral("clip.mp4"), "slow");
  // The limit is 1.5 seconds against a sleep of 60, so the probe cannot end by itself first.
  const LibraryMediaMetadata result = read(*service({}, 1500ms), QStringLiteral("media_a"), file);
  EXPECT_EQ(result.probeError, QString::fromUtf8(LibraryMediaMetadataService::kUnreadable));
  QFile pid(pidFile);
  ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
  const qint64 probePid = pid.readAll().trimmed().toLongLong();
  // Text that is no number converts to 0, which would make the check below meaningless.
  ASSERT_GT(probePid, 0);
  // The process may disappear slightly after the result arrives, so this waits for it. Ten seconds
  // is far below the 60 of the sleep, so a probe that merely ran to its end could not pass.
  EXPECT_TRUE(runUntil([probePid] { return !isProcessAlive(probePid); }, 10s));
}

TEST_F(LibraryMediaMetadataTest, APlaylistPosingAsAClipReachesNoServer) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning());
  // Twenty packets of 188 bytes, the packet size of an MPEG transport stream, filled with its sync
  // byte 0x47.
  server.addBody(QStringLiteral("/segment.ts"), QByteArray(188 * 20, '\x47'), "video/mp2t");
  server.addBody(QStringLiteral("/inner.m3u8"),
                 "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + server.url("/segment.ts").toUtf8() +
                     "\n#EXT-X-ENDLIST\n");
  // An HLS playlist under an .mp4 name. It names a segment directly and another playlist that
  // leads to the same segment, so following either entry would show up as a request.
  const QString playlist = tempDir().writeFile(
      QStringLiteral("trap.mp4"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + server.url("/segment.ts").toUtf8() +
                                      "\n#EXTINF:1,\n" + server.url("/inner.m3u8").toUtf8() + "\n#EXT-X-ENDLIST\n");
  installCountingProbe();
  const LibraryMediaMetadata result = read(*service(), QStringLiteral("media_a"), playlist);
  // Shows that the real ffprobe did get the file; otherwise the silence of the server would prove
  // nothing.
  EXPECT_EQ(probeRuns(), 1);
  EXPECT_TRUE(server.requests().isEmpty()) << server.requests().size() << " requests reached the server";
  EXPECT_EQ(result.width, std::nullopt);
}

TEST(LibraryMediaMetadataParse, ReadsEachValueOnItsOwn) {
  const auto parse = [](const QByteArray& json, const QString& file = QStringLiteral("/m/clip.mp4")) {
    return LibraryMediaMetadataService::parseProbeOutput(QString::fromUtf8(json), QStringLiteral("media_a"), file,
                                                         QDateTime::fromSecsSinceEpoch(1000));
  };
  // videoStream and format are JSON fragments that the loop splices into a fixed document. An
  // empty optional means that this value must be left out while the others are still read.
  struct Case {
    const char* name;
    QByteArray videoStream;
    QByteArray format;
    std::optional<qint64> width;
    std::optional<double> frameRate;
    std::optional<qint64> durationMillis;
    std::optional<qint64> bitrate;
  };
  // Halves of a millisecond round away from zero: "2.0005" gives 2001 and "-0.0005" gives -1.
  // Numbers may be text with spaces around them, as " 640 " shows. A fractional width, a rate with
  // a zero divisor or two slashes, and amounts too large for 64 bits, such as 1e300 seconds, give
  // no value instead of a wrong one.
  const QList<Case> cases{
      {"plain", R"("width":1280,"r_frame_rate":"30000/1001")", R"("duration":"2.0005","bit_rate":"900")", 1280,
       30000.0 / 1001.0, 2001, 900},
      {"width as text", R"("width":" 640 ","r_frame_rate":"25")", R"("duration":" 3 ")", 640, 25.0, 3000, {}},
      {"width not a number", R"("width":"abc","r_frame_rate":"0/0")", R"("duration":"nan","bit_rate":"x")", {}, {},
       {}, {}},
      {"fractional width, odd rate", R"("width":1920.5,"r_frame_rate":"1/2/3")", R"("duration":"inf")", {}, {}, {},
       {}},
      {"rate over zero", R"("width":null,"r_frame_rate":"24/0")", R"("duration":"-0.0005")", {}, {}, -1, {}},
      {"huge duration", R"("r_frame_rate":"abc/2")", R"("duration":"1e300","bit_rate":99999999999999999999)", {}, {},
       {}, {}},
      {"no duration", R"("width":2)", R"("format_name":"mov")", 2, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Audio comes before video with a bare 42 between them, so streams must be picked by
    // codec_type and an entry that is no object must be skipped. The spaces in " aac " have to be
    // trimmed.
    const auto parsed = parse(R"({"streams":[{"codec_type":"audio","codec_name":" aac "},42,{"codec_type":"video",)" +
                              c.videoStream + R"(,"codec_name":"h264"}],"format":{)" + c.format + "}}");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->width, c.width);
    // A rate is the result of a division, so it is compared with a tolerance; an absent one is
    // checked separately because it cannot be dereferenced.
    if (c.frameRate) {
      ASSERT_TRUE(parsed->frameRate.has_value());
      EXPECT_NEAR(*parsed->frameRate, *c.frameRate, 1e-9);
    } else {
      EXPECT_EQ(parsed->frameRate, std::nullopt);
    }
    EXPECT_EQ(parsed->durationMillis, c.durationMillis);
    EXPECT_EQ(parsed->bitrate, c.bitrate);
    EXPECT_EQ(parsed->videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(parsed->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(parsed->probeError, std::nullopt);
  }

  // An empty object is valid output, not an unreadable one. The media type then rests on the
  // extension, whose case does not matter (.JPG is an image), and a name without one counts as
  // Video.
  const auto empty = parse("{}", QStringLiteral("/m/song.flac"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->mediaType, QStringLiteral("Audio"));
  EXPECT_EQ(empty->container, std::nullopt);
  EXPECT_EQ(parse("{}", QStringLiteral("/m/photo.JPG"))->mediaType, QStringLiteral("Image"));
  EXPECT_EQ(parse("{}", QStringLiteral("/m/noextension"))->mediaType, QStringLiteral("Video"));
}

TEST(LibraryMediaMetadataParse, LabelsContainers) {
  // One format name covers the whole family, so only the extension can tell MOV from M4V or MP4.
  const QString mp4Family = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
  struct Case {
    std::optional<QString> formatName;
    const char* extension;
    std::optional<QString> label;
  };
  // An extension decides only if it fits the family: .mkv with the MP4 list gives MP4, and .avi
  // with the Matroska list gives MKV. For images the extension gives the label, so png_pipe with
  // .webp gives WEBP. Blank entries in the list are skipped, so " , MP3 ," gives MP3. A list with
  // nothing but blanks gives no label, even when the file ends in .mp4.
  const QList<Case> cases{
      {mp4Family, ".mov", QStringLiteral("MOV")},
      {mp4Family, ".m4v", QStringLiteral("M4V")},
      {mp4Family, ".mkv", QStringLiteral("MP4")},
      {mp4Family, ".MP4", QStringLiteral("MP4")},
      {mp4Family, "", QStringLiteral("MP4")},
      {QStringLiteral("matroska,webm"), ".mkv", QStringLiteral("MKV")},
      {QStringLiteral("matroska,webm"), ".webm", QStringLiteral("WebM")},
      {QStringLiteral("matroska,webm"), ".avi", QStringLiteral("MKV")},
      {QStringLiteral("mpegts"), ".ts", QStringLiteral("TS")},
      {QStringLiteral("image2"), ".jpg", QStringLiteral("JPG")},
      {QStringLiteral("png_pipe"), ".webp", QStringLiteral("WEBP")},
      {QStringLiteral(" , MP3 ,"), ".bin", QStringLiteral("MP3")},
      {QStringLiteral(" , "), ".mp4", std::nullopt},
      {QStringLiteral("   "), ".mp4", std::nullopt},
      {std::nullopt, ".mp4", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formatName.value_or(QStringLiteral("<none>")).toStdString() + " " + c.extension);
    EXPECT_EQ(LibraryMediaMetadataService::containerLabel(c.formatName, QString::fromUtf8(c.extension)), c.label);
  }
}

}  // namespace
}  // namespace app::testing
