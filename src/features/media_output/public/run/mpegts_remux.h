#pragma once

// MPEG-TS files (an HLS download's segments joined: H.264 and ADTS AAC) copied into one MP4
// without running a tool, as ffmpeg's stream copy into MP4 makes it: each access unit a sample of
// length-prefixed NAL units, the AAC frames without their ADTS headers, the time stamps of the
// PES headers with each input starting at zero, the index in front.
//
// Anything else (other stream types, scrambled or damaged packets, gaps in a stream's continuity,
// time stamps that wrap or go back, parameter sets that change, an access unit split over PES)
// is `unsupported`, and the caller makes the file with ffmpeg. The output is only ever created
// new; a failed remux removes what it wrote.

#include "features/media_output/public/run/mp4_merge.h"

#include <QtCore/QList>

namespace app::media_output {

// One output track: the input file and the number of its stream (H.264 and AAC streams counted
// in the order its program lists them).
struct MpegTsTrackSource {
  QString path;
  int stream = 0;
};

// Blocking file work: run it off the event loop.
Mp4MergeResult remuxMpegTsToMp4(const QList<MpegTsTrackSource>& tracks, const QString& outputPath, const MediaTags& tags);

}  // namespace app::media_output
