#pragma once

// The ADTS AAC stream of an MPEG-TS file that holds a video beside it (a muxed HLS variant), read
// from its own packets while another scan reads the file's tables and video: the same checks and
// the same description as `mpegTsAudioSourceFromPackets`, with the bit rate told for an analysis
// that a packet of the other stream may end.

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace app::media_output {

struct MediaOutputStream;

class MpegTsSoundScan {
 public:
  MpegTsSoundScan(int pid, std::optional<QString> language);
  ~MpegTsSoundScan();
  MpegTsSoundScan(const MpegTsSoundScan&) = delete;
  MpegTsSoundScan& operator=(const MpegTsSoundScan&) = delete;

  // A packet of the stream's pid at file offset `at`; false: the file is not described.
  bool packet(const unsigned char* p, qint64 at);
  // The file ended at `size` bytes: the last PES closed and checked.
  bool finish(qint64 size);

  // In 90 kHz ticks: the first time stamp and the end ffprobe estimates (the last PES a frame on).
  qint64 firstPts() const;
  qint64 endPts() const;
  // The file offset of the last PES's first packet.
  qint64 lastPesAt() const;
  // The parser's bit rate when a probe's analysis ends: at the first of the packet at which the
  // sound's own analysed seconds end it (see the reader) and `videoStop`, with the frames of every
  // PES delivered by then. Nothing where the ways it may count them disagree, for any of the
  // `videoStops` the video may end it at.
  std::optional<qint64> bitRate(const std::vector<qint64>& videoStops) const;
  // The stream as ffprobe lists it, numbered `index`.
  MediaOutputStream stream(int index, qint64 bitRate) const;

  // Whether a program table's descriptors (`length` bytes at `d`) of an ADTS stream tell nothing
  // but its language, set in `language` ("und" for none).
  static bool plainDescriptors(const unsigned char* d, int length, std::optional<QString>& language);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace app::media_output
