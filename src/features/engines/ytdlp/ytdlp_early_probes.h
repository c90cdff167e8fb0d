#pragma once

// Probes of a transfer's files made while yt-dlp still works: separate formats are fetched one
// after the other, so the video can be probed while the audio is on its way, and a file that
// yt-dlp reports finished just before it exits is probed during its exit. Each answer is kept with
// the file's mark (device, inode, size and modification time) and serves the output step only
// while the file keeps that mark; a file changed since is probed again there. A plain MP4 or M4A,
// or a segmented stream's joined fragments, is described from its own index, with no ffprobe
// started. Each finished file is also flushed to the disk while yt-dlp goes on. An HLS video
// (MPEG-TS holding H.264 alone) is also written into the front of its MP4 while yt-dlp still
// appends its fragments (from the line that names the file; else from its finished report), kept
// hidden beside it until the output step takes it, removed when nobody does; only
// where the run's output may be that remux at all (see `ytdlpRunMayRemuxInProcess`). Where that
// turns on the media (a cover or chapters asked for), the media's description decides it: a
// video that finishes before it arrives waits for it to be written.

#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::downloads {
struct VideoInfo;
}

namespace app::media_output {
struct MediaOutputSource;
class MpegTsVideoHead;
}  // namespace app::media_output

namespace app::engines {

struct YtDlpDownloadRequest;

// What a media's description tells of its output before the transfer: whether it names a
// thumbnail (which yt-dlp writes, and the output embeds as its cover when one is asked for) and
// whether it has chapters.
struct YtDlpMediaExtras {
  bool thumbnail = false;
  bool chapters = false;
};

YtDlpMediaExtras ytdlpMediaExtrasOf(const downloads::VideoInfo& info);
// From yt-dlp's info document; nothing when it is not a readable one. Blocking: the document can
// be large.
std::optional<YtDlpMediaExtras> ytdlpMediaExtrasOf(const QByteArray& infoJson);

// Whether the output step of a run of `request` can be the in-process remux of an HLS download
// (see `mediaOutputRequestMayRemuxMpegTs`): false also where the run cuts, splits or removes
// segments. Told before the transfer, so that no head is written for an output ffmpeg makes.
// Without `media` a cover or chapters asked for rule it out; with it, only a cover the media has
// and chapters it has do.
bool ytdlpRunMayRemuxInProcess(const YtDlpDownloadRequest& request,
                               const std::optional<YtDlpMediaExtras>& media = std::nullopt);

// The description of the file at `path` read from its own index on a worker (a plain MP4 or M4A,
// or the MPEG-TS of an HLS stream's AAC audio or H.264 video, alone or both in one file, as ffprobe would give it),
// when the file kept
// `mark` while it was read; nothing otherwise.
QCoro::Task<std::optional<media_output::MediaOutputSource>> ytdlpSourceFromIndex(QString path, QString mark);

class YtDlpEarlyProbes final {
 public:
  // `writesVideoHeads`: an HLS video's MP4 head is written beside its probe.
  explicit YtDlpEarlyProbes(QString ffprobePath, bool writesVideoHeads = false);
  // The probes of a run of `request`: heads are written where `ytdlpRunMayRemuxInProcess` allows.
  // Where that turns on the media, the info document the request carries decides (read on a
  // worker once a file a head could be written from is there), else the run's own description,
  // told with `mediaDescribed` when `describedByRun`; without either no head is written.
  YtDlpEarlyProbes(QString ffprobePath, const YtDlpDownloadRequest& request, bool describedByRun);
  ~YtDlpEarlyProbes();
  YtDlpEarlyProbes(const YtDlpEarlyProbes&) = delete;
  YtDlpEarlyProbes& operator=(const YtDlpEarlyProbes&) = delete;

  // Starts in the background a probe of every finished media file of `workspace` that has not
  // been probed in its present state. Returns at once.
  void probeFinishedFiles(const QString& workspace);

  // yt-dlp named the file it writes next (`named`, a file of `workspace`): an HLS video is read
  // while it is written (see `MpegTsVideoFollow`), its head and description ready soon after its
  // finished report. A file changed under the follow gets neither. Returns at once.
  void followFile(const QString& workspace, const QString& named);

  // The early answer for the file at `path` when it still has the mark it was probed with; waits
  // for a probe that still runs. Nothing when there is none, it failed or the file changed.
  QCoro::Task<std::optional<media_output::MediaOutputSource>> take(QString path);

  // The MP4 head written from the video file at `path` (see `writeMpegTsVideoHead`), handed over
  // once: waits for one being written. Nothing when there is none.
  QCoro::Task<std::shared_ptr<media_output::MpegTsVideoHead>> takeVideoHead(QString path);

  // The run's description of its media arrived (nothing: none readable will): settles whether
  // heads are written where that waited for it. Later calls change nothing.
  void mediaDescribed(const std::optional<YtDlpMediaExtras>& media);

  // Stops the probes that run and the heads being written; later ones are not started.
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace app::engines
