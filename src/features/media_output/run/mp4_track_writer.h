#pragma once

// The tracks of an MP4 file being written by the in-process merge and remux, and the writer that
// lays them out: the index in front, then the media in runs of about a second of each track.

#include "core/files/unique_fd.h"
#include "features/media_output/public/plan/media_source_bundle.h"
#include "features/media_output/public/run/mp4_merge.h"
#include "features/media_output/public/run/mp4_tag_edit.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace app::media_output {

struct MmSample {
  quint64 offset = 0;
  quint32 size = 0;
  quint32 duration = 0;
  qint32 composition = 0;
  bool sync = true;
};

struct MmEdit {
  quint64 duration = 0;  // in the input's movie timescale
  qint64 mediaTime = 0;
  quint32 rate = 0x10000;
};

// One input's track as the output copies it.
struct MmTrack {
  core::UniqueFd fd;
  qint64 fileSize = 0;
  quint32 trackId = 0;
  quint32 movieTimescale = 0;
  quint32 timescale = 0;
  quint16 language = 0x55c4;  // "und"
  QByteArray handler;
  QByteArray sampleEntry;
  QByteArray tkhd, hdlr, mediaHeader, dinf, stsd, groups;  // whole boxes, as the input has them
  std::optional<std::vector<MmEdit>> edits;
  std::vector<MmSample> samples;
  quint32 trexDuration = 0, trexSize = 0, trexFlags = 0;
  bool trex = false;
  quint64 decodeEnd = 0;  // the decode time after the last sample read so far
  bool fragmented = false;
  quint32 lastDefaultDuration = 0;  // the duration the last fragment gives a sample by default
  // The top-level boxes that index the file's samples (moov, moof, mfra, sidx), in file order.
  QList<Mp4FreedBox> indexBoxes;
  qint64 moovAt = 0, moovSize = 0;
  bool runsToEnd = false;  // a box of size 0, which anything appended would extend
  // The track's length in the headers (movie timescale) where it is not the sum of its edits.
  std::optional<quint64> headerDuration;
};

// A chunk of the output: `count` samples of one track from `first`, at `offset` in the file.
struct MmChunk {
  int track = 0;
  qsizetype first = 0;
  qsizetype count = 0;
  quint64 offset = 0;
};

// Writes `chunk`'s samples at `chunk.offset` of `out`: 0 or the errno.
using MmChunkWriter = std::function<int(int out, const MmChunk& chunk)>;

// The file of `tracks` written new at `outputPath`, with `tags` in its index; `writeChunk` puts
// each run of media in place. A failed write removes the output.
Mp4MergeResult mmWriteMovieFile(const std::vector<MmTrack>& tracks, const QString& outputPath, const MediaTags& tags,
                                const MmChunkWriter& writeChunk);

// Runs of about a second of each track in turn, in decode order (the writer's own layout).
std::vector<MmChunk> mmInterleavedChunks(const std::vector<MmTrack>& tracks);

// The file type box the writer puts in front of `tracks`.
QByteArray mmFileTypeBox(const std::vector<MmTrack>& tracks);

// The index of `tracks` whose media lie in `chunks` at their offsets, with `tags`; nothing when
// the tags do not fit.
std::optional<QByteArray> mmIndexFor(const std::vector<MmTrack>& tracks, std::vector<MmChunk> chunks, bool wideOffsets,
                                     const MediaTags& tags);

// The full box `type` of `version` and `flags` with `body`.
QByteArray mmFullBox(const char* type, quint8 version, quint32 flags, const QByteArray& body);

}  // namespace app::media_output
