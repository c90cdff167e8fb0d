#pragma once

// The disk space a requested output of a directly fetched item claims before ffmpeg writes it, and
// which ffprobe goes with an ffmpeg.

#include <QtCore/QString>

#include <optional>

namespace app::media_output {
struct MediaOutputPlan;
}

namespace app::engines {


namespace gallery {

struct OutputSpaceDemand {
  qint64 bytes = 0;
  // The free space kept beyond the claim; only a re-encode has one.
  std::optional<qint64> headroom;

  bool operator==(const OutputSpaceDemand&) const = default;
};

// What `plan` writes for a source of `sourceBytes`: its estimate, raised for a wav or flac output to
// what uncompressed samples of its duration take; nothing for a plan that leaves the source as it is.
OutputSpaceDemand requestedOutputDemand(const media_output::MediaOutputPlan& plan, qint64 sourceBytes);

// "ffprobe" ("ffprobe.exe" beside an ".exe") in the folder of `ffmpegPath`.
QString ffprobeBesideFfmpegPath(const QString& ffmpegPath);

}  // namespace gallery
}  // namespace app::engines
