#include "track_fixtures.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

namespace app::testing {

namespace {

constexpr int kTrackFixtureTimeoutMs = 120'000;

// Cue texts are ours; ffmpeg turns them into WebVTT and muxes them.
const QByteArray kTrackFixtureSrt =
    "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n2\n00:00:01,500 --> 00:00:03,000\nWorld\n";

const QByteArray kTrackFixturePage =
    "<!DOCTYPE html><html><head><title>Two tracks</title></head><body>\n"
    "<video controls src=\"clip.mp4\">\n"
    "<track kind=\"subtitles\" srclang=\"en\" label=\"English\" src=\"en.vtt\">\n"
    "<track kind=\"captions\" srclang=\"de\" label=\"Deutsch\" src=\"de.vtt\">\n"
    "</video></body></html>\n";

std::string trackFixtureRun(const QString& ffmpeg, const QString& folder, const QStringList& arguments) {
  QProcess process;
  process.setProgram(ffmpeg);
  process.setArguments(QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                   QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")} +
                       arguments);
  process.setWorkingDirectory(folder);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start();
  if (!process.waitForStarted()) return "ffmpeg could not be started: " + process.errorString().toStdString();
  if (!process.waitForFinished(kTrackFixtureTimeoutMs)) {
    process.kill();
    process.waitForFinished();
    return "ffmpeg did not finish";
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return "ffmpeg failed: " + process.readAllStandardError().trimmed().toStdString();
  }
  return {};
}

bool trackFixtureWrite(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TrackFixtures trackFixturesMake() {
  TrackFixtures fixtures;
  static QTemporaryDir root;
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (!root.isValid() || ffmpeg.isEmpty()) {
    fixtures.error = "ffmpeg or a temporary folder is missing";
    return fixtures;
  }
  fixtures.folder = root.path();
  const QString tracks = QDir(root.path()).filePath(QStringLiteral("tracks"));
  if (!QDir().mkpath(tracks) ||
      !trackFixtureWrite(QDir(tracks).filePath(QStringLiteral("cues.srt")), kTrackFixtureSrt) ||
      !trackFixtureWrite(QDir(tracks).filePath(QStringLiteral("page.html")), kTrackFixturePage)) {
    fixtures.error = "cannot write under " + tracks.toStdString();
    return fixtures;
  }
  const QStringList keyframes = {QStringLiteral("-g"),
                                 QStringLiteral("15"),
                                 QStringLiteral("-keyint_min"),
                                 QStringLiteral("15"),
                                 QStringLiteral("-sc_threshold"),
                                 QStringLiteral("0")};
  // Two tones stand for the two languages; the subtitle stream rides with the 144p variant and
  // the master names it as its own rendition.
  const QStringList hls = QStringList{QStringLiteral("-f"),
                                      QStringLiteral("lavfi"),
                                      QStringLiteral("-i"),
                                      QStringLiteral("testsrc2=size=426x240:rate=15:duration=3"),
                                      QStringLiteral("-f"),
                                      QStringLiteral("lavfi"),
                                      QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=440:sample_rate=44100:duration=3"),
                                      QStringLiteral("-f"),
                                      QStringLiteral("lavfi"),
                                      QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=660:sample_rate=44100:duration=3"),
                                      QStringLiteral("-i"),
                                      QStringLiteral("cues.srt"),
                                      QStringLiteral("-filter_complex"),
                                      QStringLiteral("[0:v]split=2[a][b];[a]scale=256:144[v0];[b]copy[v1]"),
                                      QStringLiteral("-map"),
                                      QStringLiteral("[v0]"),
                                      QStringLiteral("-map"),
                                      QStringLiteral("[v1]"),
                                      QStringLiteral("-map"),
                                      QStringLiteral("1:a"),
                                      QStringLiteral("-map"),
                                      QStringLiteral("2:a"),
                                      QStringLiteral("-map"),
                                      QStringLiteral("3:s"),
                                      QStringLiteral("-c:v"),
                                      QStringLiteral("libx264"),
                                      QStringLiteral("-preset"),
                                      QStringLiteral("ultrafast"),
                                      QStringLiteral("-pix_fmt"),
                                      QStringLiteral("yuv420p")} +
                          keyframes +
                          QStringList{QStringLiteral("-b:v:0"),
                                      QStringLiteral("100k"),
                                      QStringLiteral("-b:v:1"),
                                      QStringLiteral("200k"),
                                      QStringLiteral("-c:a"),
                                      QStringLiteral("aac"),
                                      QStringLiteral("-b:a"),
                                      QStringLiteral("64k"),
                                      QStringLiteral("-c:s"),
                                      QStringLiteral("webvtt"),
                                      QStringLiteral("-f"),
                                      QStringLiteral("hls"),
                                      QStringLiteral("-hls_time"),
                                      QStringLiteral("1"),
                                      QStringLiteral("-hls_playlist_type"),
                                      QStringLiteral("vod"),
                                      QStringLiteral("-hls_segment_filename"),
                                      QStringLiteral("%v/seg_%03d.ts"),
                                      QStringLiteral("-master_pl_name"),
                                      QStringLiteral("master.m3u8"),
                                      QStringLiteral("-var_stream_map"),
                                      QStringLiteral("a:0,agroup:aud,language:en,name:audio_en,default:yes "
                                                     "a:1,agroup:aud,language:de,name:audio_de "
                                                     "v:0,s:0,agroup:aud,sgroup:subs,language:en,name:144p "
                                                     "v:1,agroup:aud,name:240p"),
                                      QStringLiteral("%v/index.m3u8")};
  const QList<QStringList> steps = {
      hls,
      {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
       QStringLiteral("testsrc2=size=256x144:rate=15:duration=3"), QStringLiteral("-f"), QStringLiteral("lavfi"),
       QStringLiteral("-i"), QStringLiteral("sine=duration=3"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
       QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
       QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), QStringLiteral("clip.mp4")},
      {QStringLiteral("-i"), QStringLiteral("cues.srt"), QStringLiteral("en.vtt")},
      {QStringLiteral("-i"), QStringLiteral("cues.srt"), QStringLiteral("de.vtt")},
  };
  for (const QStringList& step : steps) {
    if (std::string error = trackFixtureRun(ffmpeg, tracks, step); !error.empty()) {
      fixtures.error = std::move(error);
      return fixtures;
    }
  }
  return fixtures;
}

}  // namespace

const TrackFixtures& TrackFixtures::shared() {
  static const TrackFixtures fixtures = trackFixturesMake();
  return fixtures;
}

QByteArray ytDlpDescribe(const QString& url, std::string* error) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  if (program.isEmpty()) {
    if (error) *error = "yt-dlp is not installed (./dev installs it)";
    return {};
  }
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    environment.remove(QString::fromLatin1(name));
  }
  process.setProcessEnvironment(environment);
  process.setProgram(program);
  process.setArguments({QStringLiteral("--ignore-config"), QStringLiteral("--no-cache-dir"), QStringLiteral("--proxy"),
                        QString(), QStringLiteral("--socket-timeout"), QStringLiteral("20"), QStringLiteral("-J"),
                        url});
  process.setStandardInputFile(QProcess::nullDevice());
  process.start();
  if (!process.waitForFinished(kTrackFixtureTimeoutMs)) {
    process.kill();
    process.waitForFinished();
    if (error) *error = "yt-dlp did not finish";
    return {};
  }
  if (process.exitCode() != 0) {
    if (error) *error = "yt-dlp failed: " + process.readAllStandardError().toStdString();
    return {};
  }
  return process.readAllStandardOutput();
}

}  // namespace app::testing
