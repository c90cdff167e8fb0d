#pragma once

// What an MP4's own index says of its tracks, read from its `moov` without running a tool: the
// check of a stream copy's result, whose streams are its sources' and whose index is what the
// muxer wrote about them.
//
// Only a plain file is read: top-level boxes up to one `moov` below kMp4IndexMaxBytes, no
// fragments. Anything else is nothing, and the caller asks ffprobe.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::media_output {

struct MediaOutputPlan;
struct MediaOutputSource;

struct Mp4IndexTrack {
  QByteArray handler;      // "vide", "soun", "text", ...
  QByteArray sampleEntry;  // the first sample description's type: "avc1", "mp4a", ...
  qint64 samples = 0;
  double duration = 0;  // seconds, from the media header
  double width = 0;     // the track header's display size
  double height = 0;
  bool identityMatrix = true;  // no turn or mirror in the track header
};

struct Mp4Index {
  std::optional<QByteArray> majorBrand;
  double duration = 0;  // seconds, from the movie header
  QList<Mp4IndexTrack> tracks;
};

inline constexpr qint64 kMp4IndexMaxBytes = 64LL * 1024 * 1024;

std::optional<Mp4Index> readMp4Index(const QString& path);

// The result of `plan` (a stream copy into MP4 or M4A that adds no stream) as its index describes
// it: each track taken for the stream the plan copied into it, with the index's own sample count
// and duration. Nothing when the plan is not such a copy, or the index does not read back as one
// track per copied stream with the same kind, codec and picture size; the result is then probed.
std::optional<MediaOutputSource> mp4CopyReadBack(const MediaOutputPlan& plan, const QString& outputPath);

// What ffprobe says of a plain MP4 or M4A (`-show_streams -show_format -show_chapters`, as
// `decodeMediaProbe` reads it), told from the file's own index without starting a tool: one
// H.264 video track (Baseline, Main or High, 8-bit 4:2:0, limited range) and/or AAC-LC audio
// tracks (mono or stereo), each with one edit at most, no chapters, no cover, no tags beyond the
// text ones the app writes. A fragmented file of one such track is read too when it is a
// segmented stream's segments joined in order (an initial segment, then segment index, fragment
// and media for each), from its fragments' own tables. Anything the index alone cannot settle is
// nothing, and the caller asks ffprobe.
std::optional<MediaOutputSource> mp4SourceFromIndex(const QString& path);

}  // namespace app::media_output
