#pragma once

// What ffprobe says of an MPEG-TS file that holds one AAC stream (the audio of an HLS download, its
// segments joined), told from the file's own packets without starting a tool, as the MP4 index
// reader tells an MP4.
//
// Only a plain transport stream is read: 188-byte packets, one program whose one stream is ADTS
// AAC-LC (mono or stereo, one raw block a frame, no descriptor but one language), every payload
// packet in order
// with no error, scrambling or gap, every PES with a time stamp, time stamps increasing. Anything
// else is nothing, and the caller asks ffprobe.

#include <QtCore/QString>

#include <optional>

namespace app::media_output {

struct MediaOutputSource;

inline constexpr qint64 kMpegTsAudioMaxBytes = 1024LL * 1024 * 1024;

std::optional<MediaOutputSource> mpegTsAudioSourceFromPackets(const QString& path);

}  // namespace app::media_output
