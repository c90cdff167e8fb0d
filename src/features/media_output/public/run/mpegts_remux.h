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

#include <functional>
#include <memory>
#include <optional>

namespace app::media_output {

struct MediaOutputRequest;
struct MediaOutputSource;

// One output track: the input file and the number of its stream (H.264 and AAC streams counted
// in the order its program lists them).
struct MpegTsTrackSource {
  QString path;
  int stream = 0;
};

// Blocking file work: run it off the event loop.
Mp4MergeResult remuxMpegTsToMp4(const QList<MpegTsTrackSource>& tracks, const QString& outputPath, const MediaTags& tags);

// Whether an output asked for with `request` can be the remux above at all, told before the
// transfer: an MP4 of video made by stream copy with nothing the remux does not write (a cover,
// embedded captions, chapters, a playback target, a codec or quality asked for). False tells
// that ffmpeg makes the output whatever the sources turn out to be; true does not promise the
// remux, which the sources decide.
bool mediaOutputRequestMayRemuxMpegTs(const MediaOutputRequest& request);

// The video of a separate-format HLS download written into its MP4 while the sound is still
// fetched: the video file scanned and its samples written at the front of the media box of a new
// file at `headPath`, so that once the sound is there only its samples and the index are left to
// write. The file stays hidden under `headPath` until a remux takes it; dropping the head unused
// removes the file.
class MpegTsVideoHead;

// Whether the program table near the start of the file at `path` lists one H.264 stream alone,
// the only file a head is written from: read from its first packets. Blocking file work.
bool mpegTsHoldsOneVideoStream(const QString& path);

// Blocking file work. The head of the MPEG-TS file at `videoPath` holding one H.264 stream
// alone; nothing when the file is anything else, changed while it was read, `stopped` answered
// true (asked between runs of samples) or a write failed, and then no file is left at `headPath`.
std::shared_ptr<MpegTsVideoHead> writeMpegTsVideoHead(const QString& videoPath, const QString& headPath,
                                                      const std::function<bool()>& stopped = {});

// The remux above, its video taken from `head` where the first track is the head's video file,
// unchanged since the head was written (its size, time and inode): the sound and the index added
// to the head's file and that file moved to `outputPath`. The media and time stamps are those the
// remux without a head writes; only the layout differs (each track's media in one stretch, the
// index after them). A head that does not serve is dropped and the remux made whole.
Mp4MergeResult remuxMpegTsToMp4(const QList<MpegTsTrackSource>& tracks, const QString& outputPath,
                                const MediaTags& tags, std::shared_ptr<MpegTsVideoHead> head);

// The head above and the description below (`mpegTsVideoSourceFromPackets`) of a video file read
// while it is still being appended to, in one read: each step reads what was appended since the
// last, up to its last whole packet, in windows (never mapped: a file cut under a mapping faults).
// The file followed is `path` with ".part" after it where that is there, else `path` itself (the
// first one opened is followed from then on, through its rename to `path`). A file that shrank,
// was replaced by another or rewritten in place gets neither. Blocking file work; one thread at a
// time.
class MpegTsVideoFollow {
 public:
  explicit MpegTsVideoFollow(QString path);
  ~MpegTsVideoFollow();
  MpegTsVideoFollow(const MpegTsVideoFollow&) = delete;
  MpegTsVideoFollow& operator=(const MpegTsVideoFollow&) = delete;

  // Whether the file holds one H.264 stream alone (see `mpegTsHoldsOneVideoStream`): nothing while
  // it is not there or too short to tell.
  std::optional<bool> holdsOneVideoStream();
  // The same, or one H.264 stream listed before one ADTS AAC stream (an HLS variant that carries
  // its sound): the head then holds the video, its sound is added from the finished file by the
  // remux, and the description is `mpegTsVideoAndSoundSourceFromPackets`'s.
  std::optional<bool> holdsVideo();
  // Writes the head into a new file at `headPath` from here on; false when it cannot be created.
  // Without it only the description is read.
  bool writeHead(const QString& headPath);
  // Reads the whole packets appended since the last step. False once neither the head nor the
  // description can come of the file (it changed, or holds what neither is written from); the
  // head's file is gone then.
  bool step();

  // The file is finished under `path`: the rest read and its head (where one is written) and
  // description (set in `source`) made, where the file is still the one followed and kept still
  // while its end was read.
  std::shared_ptr<MpegTsVideoHead> finish(std::optional<MediaOutputSource>& source);

 private:
  std::optional<bool> holds(bool withSound);

  struct State;
  std::unique_ptr<State> state_;
};

// What ffprobe says of an MPEG-TS file that holds one H.264 stream alone (the video of an HLS
// ladder, its segments joined), told from its packets in one read: one program whose one stream
// has no descriptor, every payload packet in order without error, scrambling or gap, every PES
// with a time stamp, the frames a constant step of a common rate apart (as the SPS's timing names
// it) through the seconds a probe analyses and never going back after them, 8-bit 4:2:0
// progressive pictures of limited range in a Baseline, Main, Extended or High profile. Anything
// else is nothing, and the caller asks ffprobe. Blocking file work.
std::optional<MediaOutputSource> mpegTsVideoSourceFromPackets(const QString& path);

// The same of a file whose program holds such an H.264 stream and one ADTS AAC stream (an HLS
// variant that carries its sound, its segments joined), in the program's order. The sound is read
// as `mpegTsAudioSourceFromPackets` reads a file of it alone, its last PES in the tail a probe
// reads for the duration, the probe's analysis (which either stream may end) ending within its
// first 5 MB. Anything else is nothing, and the caller asks ffprobe. Blocking file work.
std::optional<MediaOutputSource> mpegTsVideoAndSoundSourceFromPackets(const QString& path);

}  // namespace app::media_output
