/*
 * Makes test media by running ffmpeg on synthetic sources and keeps the results in a cache whose
 * names are hashes of the ffmpeg arguments, so changed arguments lead to new files. The full clip
 * set is built step by step in a private folder, marked complete and renamed into place; single
 * files take the same route without a marker, since their final name appears only through the
 * rename. Process-wide statics keep the shared sets, so later calls do no work. The probing
 * functions run ffprobe and turn its output into values a test can compare.
 */
#include "media_clips.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app::testing {

namespace {

// Goes into the ffmpeg arguments as well as the reported duration, so changing it also changes the
// recipe key and leads to a new folder.
constexpr int kSeconds = 3;
constexpr int kProcessTimeoutMs = 120'000;
// Written as the last act of a build. A folder without it is not taken as a finished set, whatever
// clips it holds.
const char* const kCompleteMarker = ".complete";

// One ffmpeg run. The output is relative to the build folder and is used to check that the file
// appeared and to name the step in errors; ffmpeg itself learns the file name from the arguments,
// so the two must agree.
struct Step {
  QString output;
  QStringList arguments;
};

// The order matters to the callers: the picture becomes input 0 and the tone input 1, which is
// what their "0:v" and "1:a" mappings refer to.
QStringList videoAndTone(const QString& size, int sampleRate) {
  return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("testsrc2=size=%1:rate=15:duration=%2").arg(size).arg(kSeconds),
          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(sampleRate).arg(kSeconds)};
}

// Tiny sizes, fast presets and a keyframe every second keep the whole set to about a second of
// work; the HLS segmenter needs those keyframes to cut one-second segments.
QList<Step> recipe() {
  const QStringList common = {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-y")};
  // At 15 frames per second a group of 15 frames lasts exactly one second. The equal minimum and
  // the zero scene-cut threshold keep the encoder from placing extra keyframes between, so a
  // change to the source rate needs the same change here.
  const QStringList keyframes = {QStringLiteral("-g"), QStringLiteral("15"), QStringLiteral("-keyint_min"),
                                 QStringLiteral("15"), QStringLiteral("-sc_threshold"), QStringLiteral("0")};
  QList<Step> steps;
  // With faststart the index is moved ahead of the media data, so a player reading over HTTP can
  // begin before it has the whole file.
  steps.append({QStringLiteral("clip.mp4"),
                common + videoAndTone(QStringLiteral("256x144"), 44100) +
                    QStringList{QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                                QStringLiteral("1:a"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
                                QStringLiteral("yuv420p")} +
                    keyframes +
                    QStringList{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                QStringLiteral("64k"), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
                                QStringLiteral("clip.mp4")}});
  // The tone is generated at 48 kHz here, unlike the 44.1 kHz of the MP4, because libopus does not
  // take 44.1 kHz input.
  steps.append({QStringLiteral("clip.webm"),
                common + videoAndTone(QStringLiteral("256x144"), 48000) +
                    QStringList{QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                                QStringLiteral("1:a"), QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"),
                                QStringLiteral("-deadline"), QStringLiteral("realtime"), QStringLiteral("-cpu-used"),
                                QStringLiteral("8"), QStringLiteral("-b:v"), QStringLiteral("200k")} +
                    keyframes +
                    QStringList{QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"),
                                QStringLiteral("32k"), QStringLiteral("clip.webm")}});
  steps.append({QStringLiteral("clip.mp3"),
                common + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(kSeconds),
                                     QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                     QStringLiteral("64k"), QStringLiteral("clip.mp3")}});
  // One encode feeds all three renditions; ffmpeg writes the master playlist with BANDWIDTH,
  // RESOLUTION and CODECS for each.
  steps.append({QStringLiteral("hls/master.m3u8"),
                common + videoAndTone(QStringLiteral("640x360"), 44100) +
                    QStringList{QStringLiteral("-filter_complex"),
                                QStringLiteral("[0:v]split=3[a][b][c];[a]scale=256:144[v0];"
                                               "[b]scale=426:240[v1];[c]copy[v2]"),
                                QStringLiteral("-map"), QStringLiteral("[v0]"), QStringLiteral("-map"),
                                QStringLiteral("[v1]"), QStringLiteral("-map"), QStringLiteral("[v2]"),
                                QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-map"),
                                QStringLiteral("1:a"), QStringLiteral("-map"), QStringLiteral("1:a"),
                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                QStringLiteral("ultrafast"), QStringLiteral("-profile:v"), QStringLiteral("baseline"),
                                QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")} +
                    keyframes +
                    QStringList{QStringLiteral("-b:v:0"), QStringLiteral("100k"), QStringLiteral("-b:v:1"),
                                QStringLiteral("200k"), QStringLiteral("-b:v:2"), QStringLiteral("400k"),
                                QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                QStringLiteral("64k"), QStringLiteral("-f"), QStringLiteral("hls"),
                                QStringLiteral("-hls_time"), QStringLiteral("1"), QStringLiteral("-hls_playlist_type"),
                                QStringLiteral("vod"), QStringLiteral("-hls_segment_filename"),
                                QStringLiteral("hls/%v/seg_%03d.ts"), QStringLiteral("-master_pl_name"),
                                QStringLiteral("master.m3u8"), QStringLiteral("-var_stream_map"),
                                QStringLiteral("v:0,a:0,name:144p v:1,a:1,name:240p v:2,a:2,name:360p"),
                                QStringLiteral("hls/%v/index.m3u8")}});
  return steps;
}

// Must match the rendition names in the variant map of the recipe, "144p", "240p" and "360p",
// because playlist paths are formed from these numbers. The 360 rendition is the 640x360 source
// unscaled.
const QList<int> kHlsHeights = {144, 240, 360};

// Names the cache folder after everything that shapes its content. The key is the first 16 hex
// digits of a SHA-256, that is 64 bits, which keeps the path short.
QString recipeKey(const QList<Step>& steps) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Changing this text gives every set a new key even when no ffmpeg argument changes, for
  // instance when the folder's arrangement does.
  hash.addData("layout 1");
  for (const Step& step : steps) {
    hash.addData(step.output.toUtf8());
    for (const QString& argument : step.arguments) {
      // The zero byte marks where each argument starts. Without it the lists "ab", "c" and "a",
      // "bc" would feed the same bytes and share a key.
      hash.addData(QByteArray(1, '\0'));
      hash.addData(argument.toUtf8());
    }
  }
  return QString::fromLatin1(hash.result().toHex().left(16));
}

// Only puts paths together and looks at no file, so it is to be called for a folder that has been
// found complete or has just been renamed into place.
MediaClips describe(const QString& folder) {
  MediaClips clips;
  clips.folder = folder;
  const QDir dir(folder);
  clips.mp4 = dir.filePath(QStringLiteral("clip.mp4"));
  clips.webm = dir.filePath(QStringLiteral("clip.webm"));
  clips.mp3 = dir.filePath(QStringLiteral("clip.mp3"));
  clips.hlsMaster = dir.filePath(QStringLiteral("hls/master.m3u8"));
  clips.hlsHeights = kHlsHeights;
  clips.durationSeconds = kSeconds;
  return clips;
}

// The paths stay empty and only the error is set, which is what ok() looks at; an empty text here
// would therefore read as success.
MediaClips failure(std::string error) {
  MediaClips clips;
  clips.error = std::move(error);
  return clips;
}

// Looks for the marker alone and does not check the clips one by one.
bool isComplete(const QString& folder) { return QFileInfo::exists(QDir(folder).filePath(QLatin1String(kCompleteMarker))); }

// Runs every step in `folder`; answers an error text, empty on success.
std::string build(const QString& folder, const QString& ffmpeg, const QList<Step>& steps) {
  // Creates the folder itself too if it is absent. The HLS step writes below "hls", so this comes
  // before any step runs.
  if (!QDir(folder).mkpath(QStringLiteral("hls"))) return "cannot create " + folder.toStdString() + "/hls";
  for (const Step& step : steps) {
    QProcess process;
    process.setProgram(ffmpeg);
    process.setArguments(step.arguments);
    // The recipe names its outputs relative to this folder. That keeps the random build path out
    // of the arguments, and so out of the key, which has to be the same in every process.
    process.setWorkingDirectory(folder);
    // With the null device as input, ffmpeg reads end of file at once instead of waiting for keys.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted()) {
      return "ffmpeg could not be started (" + ffmpeg.toStdString() + ": " + process.errorString().toStdString() +
             "); the media clips need the ffmpeg package";
    }
    if (!process.waitForFinished(kProcessTimeoutMs)) {
      // The second wait lets the killed process be reaped before its QProcess object is destroyed,
      // and before the caller removes the folder it was writing to.
      process.kill();
      process.waitForFinished();
      return "ffmpeg did not finish " + step.output.toStdString() + " in time";
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    // Since the recipe sets the log level to "error", the captured text is short enough to pass on
    // whole.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      return "ffmpeg failed to make " + step.output.toStdString() + " (exit code " +
             std::to_string(process.exitCode()) + "): " + process.readAllStandardError().trimmed().toStdString();
    }
    // A zero exit code alone is not taken as proof; the promised file must be there as well.
    if (!QFileInfo(QDir(folder).filePath(step.output)).isFile()) {
      return "ffmpeg did not write " + step.output.toStdString();
    }
  }
  // Opening for writing is enough to create the marker, which stays empty. It has to come after
  // the last step, as an early return above must leave the folder unmarked.
  QFile marker(QDir(folder).filePath(QLatin1String(kCompleteMarker)));
  if (!marker.open(QIODevice::WriteOnly)) return "cannot write " + marker.fileName().toStdString();
  return {};
}

}  // namespace

// Height 240 gives "hls/240p/index.m3u8" under the folder. The number is not checked against
// hlsHeights, so another height yields a path to no file.
QString MediaClips::hlsPlaylist(int height) const {
  return QDir(folder).filePath(QStringLiteral("hls/%1p/index.m3u8").arg(height));
}

QString MediaClips::relativePath(const QString& file) const { return QDir(folder).relativeFilePath(file); }

// The csv writer with "p=0" leaves out the section name, so the output is a bare number such as
// "144" and a line end, which is trimmed. Text that is no number, or no output at all, converts to
// 0 like a timeout does.
int probedVideoHeight(const QString& file) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                          QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                          QStringLiteral("stream=height"), QStringLiteral("-of"),
                                          QStringLiteral("csv=p=0"), file});
  if (!probe.waitForFinished(30000)) return 0;
  return QString::fromLatin1(probe.readAllStandardOutput()).trimmed().toInt();
}

// The container name comes first and the codecs follow in ffprobe's stream order, so a test can
// compare the whole list at once. A missing ffprobe or a run over 30 seconds gives an empty list.
QStringList probedLayout(const QString& file) {
  QProcess ffprobe;
  ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                            QStringLiteral("json"), QStringLiteral("-show_format"),
                                            QStringLiteral("-show_streams"), file});
  if (!ffprobe.waitForFinished(30000)) return {};
  const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
  QStringList layout{root.value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")).toString()};
  for (const QJsonValue& stream : root.value(QStringLiteral("streams")).toArray()) {
    layout << stream.toObject().value(QStringLiteral("codec_name")).toString();
  }
  return layout;
}

// Writes straight to the given path, replacing a file already there and without any lock or
// rename. Callers therefore need a path of their own; files shared between processes go through
// sharedMediaFile.
bool makeMediaFile(const QString& path, const QStringList& arguments) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                                             arguments + QStringList{path});
  return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// The lock is held for the whole ffmpeg run. A second thread asking for the same file waits and
// then finds it, and two threads never write to the same private name, which differs only by
// process and key.
QString sharedMediaFile(const QStringList& arguments, const QString& suffix) {
  static QMutex guard;
  const QMutexLocker locked(&guard);
  // The executable's folder is known only once an application object exists; without one the files
  // go under the system's temporary folder, so a process that calls both before and after creating
  // it uses two caches.
  const QString root = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() + QStringLiteral("/test-media")
                                                    : QDir::tempPath() + QStringLiteral("/app-test-media");
  // The unit separator keeps neighbouring arguments apart in the hash. The suffix is part of it,
  // so equal arguments with ".mp4" and ".mkv" have different keys. 24 hex digits keep 96 bits.
  const QByteArray key =
      QCryptographicHash::hash((arguments.join(QChar(0x1f)) + QChar(0x1f) + suffix).toUtf8(), QCryptographicHash::Sha256)
          .toHex()
          .left(24);
  const QString file = QDir(root).filePath(QStringLiteral("made-") + QString::fromLatin1(key) + suffix);
  // Being there is proof enough of a whole file, because this name is given only by the rename
  // below, after ffmpeg has succeeded.
  if (QFileInfo(file).isFile()) return file;
  if (!QDir().mkpath(root)) return {};
  // Made under a private name beside it, then renamed into place in one step, so that a reader in
  // another process never sees half a file.
  const QString making = QDir(root).filePath(QStringLiteral(".making-%1-").arg(QCoreApplication::applicationPid()) +
                                             QString::fromLatin1(key) + suffix);
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                   arguments + QStringList{making});
  const bool made =
      ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
  // On POSIX this replaces an existing target, whereas QFile::rename would refuse. If two
  // processes make the same file, both renames succeed and the later one simply takes over the
  // name.
  if (made && std::rename(QFile::encodeName(making).constData(), QFile::encodeName(file).constData()) == 0) return file;
  // Reached when ffmpeg or the rename failed. The leftover is removed, and a file that another
  // process has finished in the meantime is still accepted.
  QFile::remove(making);
  return QFileInfo(file).isFile() ? file : QString();
}

// The static is initialised once, with other threads waiting for it. A member that could not be
// made stays empty for the rest of the process, as nothing here tries again.
const ConversionClips& ConversionClips::shared() {
  static const ConversionClips clips = [] {
    ConversionClips made;
    const QStringList sine48k{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:sample_rate=48000:duration=10")};
    // A group of 30 frames at 30 frames per second puts a keyframe at each full second, which
    // gives conversions known places to cut.
    made.hd = sharedMediaFile(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("testsrc2=s=1280x720:r=30:d=10")} +
                                  sine48k +
                                  QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                              QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                              QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-c:a"),
                                              QStringLiteral("aac"), QStringLiteral("-shortest")},
                              QStringLiteral(".mp4"));
    // The colour tags are given twice: the x265 parameters write them into the video stream, and
    // the ffmpeg options set them on the encoder's output for the container.
    made.hevc10 = sharedMediaFile({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("testsrc2=s=320x240:r=25:d=3"), QStringLiteral("-c:v"), QStringLiteral("libx265"),
                                   QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p10le"), QStringLiteral("-x265-params"),
                                   QStringLiteral("log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"),
                                   QStringLiteral("-color_primaries"), QStringLiteral("bt2020"), QStringLiteral("-color_trc"),
                                   QStringLiteral("smpte2084"), QStringLiteral("-colorspace"), QStringLiteral("bt2020nc")},
                                  QStringLiteral(".mkv"));
    made.wav = sharedMediaFile({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("sine=frequency=440:sample_rate=48000:duration=5"), QStringLiteral("-ac"),
                                QStringLiteral("2")},
                               QStringLiteral(".wav"));
    // The 320x240 window moves over a 480x360 picture. Its left edge runs from 40 to 120 of a
    // possible 160 and its top edge from 30 to 90 of a possible 120, so it never leaves the frame.
    // The offsets depend on the frame number n alone, which makes the jitter the same in each
    // build.
    made.shaky = sharedMediaFile({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc2=s=480x360:r=25:d=4"), QStringLiteral("-vf"),
                                  QStringLiteral("crop=320:240:80+40*sin(n*1.7):60+30*cos(n*2.3)"), QStringLiteral("-c:v"),
                                  QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
                                 QStringLiteral(".mp4"));
    // The subtitle text the MKV carries is written beside the made files first.
    const QString root = QFileInfo(made.wav).absolutePath();
    // The path is one of the arguments hashed for the MKV, but the cue text is not. New text under
    // the same file name would leave both the old cues and the old MKV in use, so a change of text
    // needs a new name.
    const QString srt = QDir(root).filePath(QStringLiteral("conversion-cues.srt"));
    if (!made.wav.isEmpty() && !QFileInfo(srt).isFile()) {
      // QSaveFile puts the text under the final name only at commit, so another test process
      // cannot read half of it.
      QSaveFile file(srt);
      if (file.open(QIODevice::WriteOnly)) {
        file.write("1\n00:00:00,500 --> 00:00:01,500\nFirst cue\n\n2\n00:00:02,000 --> 00:00:03,000\nSecond cue\n");
        file.commit();
      }
    }
    // The three inputs are mapped by position: picture 0, tone 1, subtitles 2. The language and
    // title are set on the first subtitle stream of the output.
    made.mkvSrt = sharedMediaFile({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("testsrc2=s=320x240:r=25:d=4"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                   QStringLiteral("-i"), QStringLiteral("sine=frequency=330:sample_rate=48000:duration=4"),
                                   QStringLiteral("-i"), srt, QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                                   QStringLiteral("1:a"), QStringLiteral("-map"), QStringLiteral("2:s"), QStringLiteral("-c:v"),
                                   QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                   QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                                   QStringLiteral("-c:s"), QStringLiteral("srt"), QStringLiteral("-metadata:s:s:0"),
                                   QStringLiteral("language=eng"), QStringLiteral("-metadata:s:s:0"), QStringLiteral("title=English")},
                                  QStringLiteral(".mkv"));
    return made;
  }();
  return clips;
}

// Looks for a finished set before it looks for ffmpeg, so a filled cache serves machines where
// ffmpeg is not installed.
MediaClips MediaClips::makeIn(const QString& cacheRoot, const QString& ffmpegProgram) {
  const QList<Step> steps = recipe();
  const QString finalFolder = QDir(cacheRoot).filePath(QStringLiteral("clips-") + recipeKey(steps));
  if (isComplete(finalFolder)) return describe(finalFolder);

  // An absolute path is used as given. Any other value is searched for on PATH, and an empty
  // result means it was not found.
  const QString ffmpeg = QFileInfo(ffmpegProgram).isAbsolute() ? ffmpegProgram
                                                               : QStandardPaths::findExecutable(ffmpegProgram);
  if (ffmpeg.isEmpty()) {
    return failure("ffmpeg (" + ffmpegProgram.toStdString() +
                   ") was not found on PATH; the media clips need the ffmpeg package");
  }
  if (!QDir().mkpath(cacheRoot)) return failure("cannot create " + cacheRoot.toStdString());

  // Built under a private name next to the final folder, then renamed into place in one step, so
  // a reader never sees half a set and concurrent builders do not disturb each other.
  QTemporaryDir building(QDir(cacheRoot).filePath(QStringLiteral(".building-XXXXXX")));
  if (!building.isValid()) return failure("cannot create a folder under " + cacheRoot.toStdString());
  // On this and the later error returns the QTemporaryDir deletes the partial set as it goes out
  // of scope.
  if (std::string error = build(building.path(), ffmpeg, steps); !error.empty()) return failure(std::move(error));

  const QByteArray from = QFile::encodeName(building.path());
  const QByteArray to = QFile::encodeName(finalFolder);
  // Both names lie under the same cache root, as a rename needs to stay on one file system. A
  // directory cannot be renamed onto one that holds files, so when another builder has finished
  // first this fails and its set is left untouched.
  if (std::rename(from.constData(), to.constData()) == 0) {
    // The folder now belongs to the cache and must outlive this object.
    building.setAutoRemove(false);
    return describe(finalFolder);
  }
  // Saved at once, because the file check that follows may overwrite errno before the message is
  // formed.
  const int renameError = errno;
  // Another builder got there first; its set is as good as ours, which is removed.
  if (isComplete(finalFolder)) return describe(finalFolder);
  return failure("cannot move the clips to " + finalFolder.toStdString() + ": " + std::strerror(renameError));
}

// The outcome is kept for the whole process, a failure included: once ffmpeg was missing, later
// calls return the same error without trying again.
const MediaClips& MediaClips::shared() {
  static const MediaClips clips = [] {
    const QString root = QCoreApplication::instance()
                             ? QCoreApplication::applicationDirPath() + QStringLiteral("/test-media")
                             : QDir::tempPath() + QStringLiteral("/app-test-media");
    return makeIn(root);
  }();
  return clips;
}

// Results are kept by the exact size asked for, and the lock covers the encoding, so threads
// wanting the same size do the work once. Failed runs are not stored, and the next call tries
// again.
QByteArray noisyMp4Bytes(qsizetype minimumBytes) {
  static QHash<qsizetype, QByteArray> made;
  static QMutex guard;
  const QMutexLocker locked(&guard);
  if (const auto it = made.constFind(minimumBytes); it != made.cend()) return *it;
  // Lives as long as the process and is deleted at its end; the cached bytes do not depend on it.
  static QTemporaryDir folder;
  QByteArray bytes;
  // The length doubles until the file is big enough: if 1 second gives too few bytes, 2 seconds
  // are encoded afresh, then 4, up to 64. Each try replaces the bytes of the one before.
  for (int seconds = 1; seconds <= 64 && bytes.size() < minimumBytes; seconds *= 2) {
    const QString path = folder.filePath(QStringLiteral("noise-%1-%2.mp4").arg(minimumBytes).arg(seconds));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("testsrc2=s=320x240:r=25:d=%1").arg(seconds), "-f",
                  "lavfi", "-i", QStringLiteral("sine=d=%1").arg(seconds), "-vf", "noise=alls=100:allf=t+u", "-c:v", "libx264",
                  "-preset", "ultrafast", "-crf", "8", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", path});
    if (!ffmpeg.waitForFinished(120'000) || ffmpeg.exitCode() != 0) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    bytes = file.readAll();
  }
  made.insert(minimumBytes, bytes);
  return bytes;
}

}  // namespace app::testing
