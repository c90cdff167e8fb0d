#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <string>

namespace app::testing {

// Small clips made by ffmpeg from its synthetic sources (a test pattern and a sine tone), a few
// seconds long. They are made once and shared by every test: treat the files as read-only and
// copy one before changing it.
struct MediaClips {
  QString folder;
  QString mp4;   // H.264 + AAC, 256x144
  QString webm;  // VP9 + Opus, 256x144
  QString mp3;
  // HLS ladder: hls/master.m3u8 names one media playlist per height (hls/<height>p/index.m3u8)
  // with BANDWIDTH, RESOLUTION and CODECS; each has one-second MPEG-TS segments.
  QString hlsMaster;
  QList<int> hlsHeights;
  double durationSeconds = 0;
  // Why the clips could not be made; empty when they were.
  std::string error;

  bool ok() const { return error.empty(); }
  QString hlsPlaylist(int height) const;
  // Path of a file relative to `folder` ("hls/144p/index.m3u8"), for serving the folder.
  QString relativePath(const QString& file) const;

  // The clips of this test run, made on first use. Thread-safe. They live under the test
  // executable's folder in a folder named after a hash of the recipe, so test processes share
  // them and a changed recipe makes new ones.
  static const MediaClips& shared();
  // Makes (or finds) the clips under `cacheRoot` using `ffmpegProgram`. Concurrent callers, in
  // this or other processes, each build in a private folder and the first to rename it wins.
  static MediaClips makeIn(const QString& cacheRoot, const QString& ffmpegProgram = QStringLiteral("ffmpeg"));
};

// Clips for conversions, each made once per build like sharedMediaFile (treat them as read-only);
// a member is empty when ffmpeg could not make it.
struct ConversionClips {
  QString hd;       // 10 s, 1280x720 at 30 fps, H.264 + AAC (testsrc2 and a sine tone), keyframe every second
  QString hevc10;   // 3 s, 320x240 at 25 fps, 10-bit HEVC tagged as HDR10 (BT.2020, PQ), no audio
  QString mkvSrt;   // 4 s, H.264 + AAC + one SRT stream tagged "eng" with the title "English"
  QString wav;      // 5 s, stereo PCM at 48 kHz
  QString shaky;    // 4 s, 320x240 at 25 fps: a window that jitters over testsrc2

  bool ok() const { return !hd.isEmpty() && !hevc10.isEmpty() && !mkvSrt.isEmpty() && !wav.isEmpty() && !shaky.isEmpty(); }
  static const ConversionClips& shared();
};

// A playable MP4 (H.264 + AAC) of at least `minimumBytes`, for servers whose bodies must be real
// media of some size: noise compresses badly, so a few seconds are enough. Made once per size and
// process; empty when ffmpeg failed.
QByteArray noisyMp4Bytes(qsizetype minimumBytes);

// The height of a media file's first video stream, as ffprobe reads it; 0 when it cannot.
int probedVideoHeight(const QString& file);

// The container name and the codec of each stream of a media file, as ffprobe reads them
// ({"matroska,webm", "h264", "aac"}); empty when it cannot.
QStringList probedLayout(const QString& file);

// ffmpeg run as "ffmpeg -v error -y <arguments> <path>" (synthetic sources, a copy); false when it
// failed.
bool makeMediaFile(const QString& path, const QStringList& arguments);

// The file "ffmpeg -nostdin -v error -y <arguments> <file>" makes from synthetic sources, made once
// for every test process of this build (beside the shared clips, under a hash of the arguments);
// `suffix` (".mp4") picks the container. Treat it as read-only: copy it before changing it. Empty
// when ffmpeg failed.
QString sharedMediaFile(const QStringList& arguments, const QString& suffix);

}  // namespace app::testing
