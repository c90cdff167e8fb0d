#pragma once

// Room for an MP4 index written at the front of a stream copy in one go. With +faststart ffmpeg
// writes the whole file and then moves every byte again to put the index first; with room kept
// at the front it writes the file once. The room is sized from the source's own index, read from
// its box headers only.

#include <QtCore/QString>

#include <optional>

namespace app::media_output {

// The size of the top-level "moov" box of a plain (unfragmented) ISO media file; nothing for a
// fragmented file, another format, or a file that cannot be read. Reads a few box headers.
std::optional<qint64> mp4IndexSize(const QString& path);

// The room to keep for the index of a stream copy of that source: its own index with a margin
// for added tags, chapters and captions. Nothing where the source gives no such estimate.
std::optional<qint64> mp4IndexReserve(const QString& sourcePath);

// The words ffmpeg ends a copy with when the kept room was too small; the file then has no index.
inline constexpr char kMp4IndexReserveTooSmall[] = "reserved_moov_size is too small";

}  // namespace app::media_output
