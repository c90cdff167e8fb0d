/*
 * Checks how FileIntegrityService judges a downloaded file, using small clips made by ffmpeg and
 * hand-written bytes. The fixture supplies the ffmpeg path and a process runner that counts
 * probes, so a test can also prove that none ran. Results pass through integrityText, which folds
 * validity, severity and message into one string for the case tables. Further tests cover audio
 * headers, the second look at the remote source when sound is missing, and which requests need
 * ffmpeg.
 */
#include "features/media_output/public/run/file_integrity_service.h"

#include "core/process/process_helper.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <vector>

namespace app::media_output {
namespace {

class FileIntegrityServiceTest : public testing::TempDirTest {
 protected:
  // Debian's ffmpeg, with every probe run counted.
  FileIntegrityService service(bool withFfmpeg = true) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return FileIntegrityService(
        [withFfmpeg, ffmpeg]() -> QCoro::Task<std::optional<QString>> {
          // The nullopt branch plays a machine without ffmpeg while the rest of the service stays
          // the same.
          co_return withFfmpeg ? std::optional<QString>(ffmpeg) : std::nullopt;
        },
        [this](QString program, QStringList arguments, std::chrono::milliseconds limit) {
          ++probes_;
          return core::ProcessHelper::runDirectWithTimeout(std::move(program), std::move(arguments), limit);
        });
  }

  // Creates a media file in the test's folder and returns its path. The path goes last, so the
  // extension picks the container unless the arguments name one, as the WAV written to song.mp3
  // does. A failed run is reported but the path is still returned.
  QString clip(const QString& name, const QStringList& arguments) {
    const QString path = tempDir().filePath(name);
    const auto run = testing::awaitTask(core::ProcessHelper::runDirect(
        QStringLiteral("ffmpeg"), QStringList{"-y", "-nostdin", "-v", "error"} + arguments + QStringList{path}));
    EXPECT_TRUE(run.isSuccess() && run.dataOrThrow().exitCode == 0) << run.toString().toStdString();
    return path;
  }

  int probes_ = 0;
};

// Turns a result into "valid", "fatal: ..." or "soft: ...", where fatal means definite. The error
// code is not part of the text and needs its own check.
std::string integrityText(const ports::FileIntegrityResult& result) {
  if (result.valid) return "valid";
  return std::string(result.definite ? "fatal: " : "soft: ") + result.message.value_or(QString()).toStdString();
}

TEST_F(FileIntegrityServiceTest, DeliveredFilesAreJudgedByTheirBytesAndStreams) {
  const QStringList video{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=1"};
  const QStringList audio{"-f", "lavfi", "-i", "sine=d=1"};
  struct Case {
    const char* why;
    QString path;
    bool expectAudio;
    bool requireVideo;
    std::string expected;
  };
  // The length 3 is needed because the tail starts with a zero byte, where a plain C string would
  // end. The file is 60,003 bytes long.
  const QString randomBytes = tempDir().writeFile("random.mp4", QByteArray(60000, '\x5a') + QByteArray("\x00\x01\x02", 3));
  // The whole table is built before the first check, so rows that only name silent.mp4 or tone.mp4
  // find the file another row made. Those pairs judge the same file under different flags:
  // silent.mp4 is valid until audio is expected. The short clip has 12 frames (0.4 s at 30 fps),
  // so it fails for length, not for being unreadable.
  const std::vector<Case> cases{
      {"missing", tempDir().filePath("gone.mp4"), false, true, "fatal: File does not exist"},
      {"empty", tempDir().writeFile("empty.mp4", QByteArray()), false, true, "fatal: File is empty (0 bytes)"},
      {"random bytes", randomBytes, false, true,
       "fatal: Downloaded media is corrupt (FFprobe rejected invalid data). The file has been kept for inspection. Retry "
       "the download."},
      {"0.4 s clip", clip("short.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=0.4", "-c:v", "libx264"}), false, true,
       "fatal: Downloaded video is incomplete (truncated — playable length too short). The source may have been "
       "rate-limited mid-download; retry."},
      {"video only, audio not due", clip("silent.mp4", video + QStringList{"-c:v", "libx264"}), false, true, "valid"},
      {"video only, audio due", tempDir().filePath("silent.mp4"), true, true,
       "fatal: Downloaded video has no audio. This usually happens when the requested container cannot hold the source "
       "audio codec — try switching to MKV in settings, or pick a 1080p quality."},
      {"audio in mp4, video required", clip("tone.mp4", audio + QStringList{"-c:a", "aac"}), false, true,
       "fatal: Downloaded video file has no video stream"},
      {"audio in mp4, video not required", tempDir().filePath("tone.mp4"), false, false, "valid"},
      // A WAV file named .mp3: ffprobe opens it, the header gives it away.
      {"RIFF-headed mp3", clip("song.mp3", audio + QStringList{"-f", "wav"}), false, false,
       "soft: Audio file header invalid (not a valid .mp3 file)"},
      {"real mp3", clip("real.mp3", audio + QStringList{"-c:a", "libmp3lame"}), false, false, "valid"},
      {"other file", tempDir().writeFile("notes.txt", "text"), false, true, "valid"},
  };
  FileIntegrityService checker = service();
  for (const Case& c : cases) {
    EXPECT_EQ(integrityText(testing::awaitTask(checker.check(c.path, c.expectAudio, c.requireVideo))), c.expected) << c.why;
  }
  const ports::FileIntegrityResult missing = testing::awaitTask(checker.check(tempDir().filePath("gone.mp4"), false));
  EXPECT_EQ(missing.code, downloads::DownloadErrorCode::pathNotFound);
  EXPECT_EQ(testing::awaitTask(checker.check(randomBytes, false)).code, downloads::DownloadErrorCode::ffmpegError);

  // Without ffmpeg the container is not judged.
  probes_ = 0;
  FileIntegrityService blind = service(false);
  EXPECT_EQ(integrityText(testing::awaitTask(blind.check(randomBytes, false))), "valid");
  // An empty file is still rejected, since its size can be read without any tool.
  EXPECT_EQ(integrityText(testing::awaitTask(blind.check(tempDir().filePath("empty.mp4"), false))),
            "fatal: File is empty (0 bytes)");
  // The counter was reset after the first checker's runs, so zero shows that the service without
  // ffmpeg started no probe.
  EXPECT_EQ(probes_, 0);
}

TEST_F(FileIntegrityServiceTest, AudioSignatures) {
  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<std::string> failure;
  };
  // A literal without a length ends at its first zero byte, so the M4A rows pass 12 and 7
  // explicitly; they would be empty otherwise. With 7 bytes the ftyp mark is one letter short. The
  // M4A literals are split because the f after \x20 would be read as another hex digit.
  const std::vector<Case> cases{
      {"a.mp3", "\xFF\xFB\x90\x00", std::nullopt},
      {"b.mp3", "RIFF\x24\x00\x00\x00WAVE", "Audio file header invalid (not a valid .mp3 file)"},
      {"c.aac", "\xFF", "Audio file header invalid (not a valid .aac file)"},
      {"d.opus", "\x01", std::nullopt},
      {"e.m4a", QByteArray("\x00\x00\x00\x20" "ftypM4A ", 12), std::nullopt},
      {"f.m4a", QByteArray("\x00\x00\x00\x20" "fty", 7), "Audio file header invalid (not a valid M4A)"},
      {"g.flac", "fLaC\x00", std::nullopt},
      {"h.wav", "", "Audio file header is unreadable"},
  };
  for (const Case& c : cases) {
    const std::optional<ports::FileIntegrityResult> failure =
        FileIntegrityService::audioSignatureFailure(tempDir().writeFile(c.name, c.bytes));
    EXPECT_EQ(failure ? std::optional(failure->message->toStdString()) : std::nullopt, c.failure) << c.name;
    // A bad header alone is a soft failure, in line with the RIFF-headed mp3 case above.
    if (failure) EXPECT_FALSE(failure->definite) << c.name;
  }
}

TEST_F(FileIntegrityServiceTest, AMissingAudioStreamIsForgivenOnlyWhenTheSourceHasNone) {
  const QString silent = clip("silent.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=1", "-c:v", "libx264"});
  // Serves the test's folder, so the same silent.mp4 is both the delivered file and its remote
  // source.
  testing::LoopbackHttpServer server(tempDir().path());
  FileIntegrityService checker = service();
  // The answer has three states: false means the source was probed and has no audio, nullopt means
  // it could not be told. Only false lets the missing sound pass.
  EXPECT_EQ(testing::awaitTask(checker.probeRemoteAudioPresence(server.url("/silent.mp4"))), false);
  EXPECT_EQ(integrityText(testing::awaitTask(checker.verifyFileAgainstSource(silent, true, server.url("/silent.mp4")))),
            "valid");
  // A source that cannot be probed keeps the failure.
  EXPECT_EQ(testing::awaitTask(checker.probeRemoteAudioPresence(server.url("/missing.mp4"))), std::nullopt);
  EXPECT_FALSE(testing::awaitTask(checker.verifyFileAgainstSource(silent, true, server.url("/missing.mp4"))).valid);
  // The file exists and has no audio, yet a file address gives nullopt instead of false: it is not
  // accepted as a remote source.
  EXPECT_EQ(testing::awaitTask(checker.probeRemoteAudioPresence("file://" + silent)), std::nullopt);
}

TEST(YtdlpRequestRequiresFfmpegTest, MergesAndAudioExtractionNeedIt) {
  // Joining separate video and audio needs ffmpeg, while a single ready-made format or no format
  // does not. The last case shows that the first argument is enough by itself.
  EXPECT_TRUE(ytdlpRequestRequiresFfmpeg(false, QStringLiteral("bestvideo+bestaudio")));
  EXPECT_FALSE(ytdlpRequestRequiresFfmpeg(false, QStringLiteral("best")));
  EXPECT_FALSE(ytdlpRequestRequiresFfmpeg(false, std::nullopt));
  EXPECT_TRUE(ytdlpRequestRequiresFfmpeg(true, std::nullopt));
}

}  // namespace
}  // namespace app::media_output
