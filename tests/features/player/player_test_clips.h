#pragma once

// Clips that ffmpeg makes for the player tests, once per test process, in a folder of its own:
// a test pattern with a tone, with three chapters; a Matroska file with an SRT subtitle stream;
// a 40 s clip; and the kinds of bad input a player meets (truncated, empty, text, FIFO).

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

namespace app::player::fixtures {

// One ffmpeg run; its error output lands in `error` when it fails.
inline bool runFfmpeg(const QStringList& args, QString* error) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
  if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
    *error = QString::fromUtf8(ffmpeg.readAllStandardError());
    return false;
  }
  return true;
}

struct PlayerClips {
  QString folder;
  QString mp4;        // 2 s, 320x240 test pattern, 440 Hz tone, chapters at 0, 0.7 and 1.4 s
  QString mkv;        // 2 s with an English SRT stream
  QString longMp4;    // 40 s, 160x120
  QString bigMp4;     // 2 s, 3840x2160
  QString truncated;  // the first 4 KiB of the mp4
  QString empty;      // zero bytes, ".mp4"
  QString text;       // text named ".mkv"
  QString fifo;       // a FIFO named ".mp4"
  QString error;

  static const PlayerClips& shared() {
    static PlayerClips clips = make();
    return clips;
  }

 private:
  static bool run(const QStringList& args, QString* error) { return runFfmpeg(args, error); }

  static void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  }

  static PlayerClips make() {
    static QTemporaryDir dir;
    PlayerClips clips;
    clips.folder = dir.path();
    auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    write(at("chapters.txt"),
          ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=700\ntitle=Intro\n"
          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=700\nEND=1400\ntitle=Middle\n"
          "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1400\nEND=2000\ntitle=End\n");
    write(at("subs.srt"), "1\n00:00:00,000 --> 00:00:02,000\nHello there\n");
    clips.mp4 = at("pattern.mp4");
    clips.mkv = at("subtitled.mkv");
    clips.longMp4 = at("long.mp4");
    clips.bigMp4 = at("big.mp4");
    const QStringList source = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=2"};
    const QStringList encode = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    if (!run(source + QStringList{"-i", at("chapters.txt"), "-map", "0", "-map", "1", "-map_metadata", "2",
                                  "-map_chapters", "2"} +
                 encode + QStringList{clips.mp4},
             &clips.error) ||
        !run(source + QStringList{"-i", at("subs.srt"), "-map", "0", "-map", "1", "-map", "2", "-metadata:s:s:0",
                                  "language=eng"} +
                 encode + QStringList{"-c:s", "srt", clips.mkv},
             &clips.error) ||
        !run({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=40", "-f", "lavfi", "-i",
              "sine=duration=40", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
              clips.longMp4},
             &clips.error) ||
        !run({"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=5:duration=2", "-c:v", "libx264", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p", clips.bigMp4},
             &clips.error)) {
      return clips;
    }
    QFile whole(clips.mp4);
    whole.open(QIODevice::ReadOnly);
    clips.truncated = at("truncated.mp4");
    write(clips.truncated, whole.read(4096));
    clips.empty = at("empty.mp4");
    write(clips.empty, {});
    clips.text = at("notes.mkv");
    write(clips.text, "these are just some words, not a film\n");
    clips.fifo = at("pipe.mp4");
    ::mkfifo(QFile::encodeName(clips.fifo).constData(), 0600);
    return clips;
  }
};

}  // namespace app::player::fixtures
