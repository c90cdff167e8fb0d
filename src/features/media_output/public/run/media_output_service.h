#pragma once

// The post-processing engine of one download operation: probes the downloaded files, plans the
// output, runs ffmpeg and hands out only a file it has checked against its plan. A service runs
// one operation; `cancel` stops it and waits for its clean-up. Every tool runs directly (no shell)
// bound to the service's cancellation signal.
//
// ffmpeg runs per output: a source that already is the output needs none (an MP4 source that only
// takes tags has them written in place); a stream copy (a remux
// or a merge) writes its media and its optional content (tags, chapters, captions, a cover) in one
// run. Two runs remain where the second needs the first's output: an encode (the encode, then the
// optional content added to its verified result), a Matroska output whose cover is first
// extracted as an attachment, and a stream copy whose one run failed for its optional content
// (the plain copy follows, without it).

#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"
#include "core/utils/task_forward.h"
#include "features/media_output/plan/media_checkpoint_outcome.h"
#include "features/media_output/public/plan/media_output_plan.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
struct ProcessResult;
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::media_output {

class MediaProbe;

// What the service needs of the checkpoint of the download's workspace.
class MediaOutputCheckpointPort {
 public:
  virtual ~MediaOutputCheckpointPort() = default;
  virtual std::optional<qint64> downloadId() const = 0;
  virtual QString workspacePath() const = 0;
  // A folder the run is about to write into.
  virtual QCoro::Task<core::Result<void>> registerScratch(QString directory) = 0;
  virtual QCoro::Task<core::Result<void>> confirmWritersStopped() = 0;
  // The bundle a finished content edit made; processing then starts from it.
  virtual QCoro::Task<core::Result<void>> recordEditedBundle(MediaSourceBundle bundle) = 0;
  virtual QCoro::Task<core::Result<void>> beginProcessing() = 0;
  // A verified output while embedding writers may still run.
  virtual QCoro::Task<core::Result<void>> recordVerifiedBase(QStringList outputNames, MediaCheckpointOutcome outcome) = 0;
  // A verified output whose writers have stopped; by default the base record, then the writers'
  // stop.
  virtual QCoro::Task<core::Result<void>> recordVerifiedOutputs(QStringList outputNames, MediaCheckpointOutcome outcome);
  // Whether a source may become the output by an edit of the file itself, which that record then
  // accepts.
  virtual bool acceptsSourcesEditedInPlace() const { return false; }
};

class MediaOutputCheckpoint;
// The service's view of a leased checkpoint handle. With `editsInPlace` (a whole bundle, not an
// item of a collection) a source of a journal that marks its files by identity may be made the
// output in place.
std::shared_ptr<MediaOutputCheckpointPort> mediaOutputCheckpointPort(const MediaOutputCheckpoint& checkpoint,
                                                                     bool editsInPlace = false);

using MediaOutputUpdateListener = std::function<void(const MediaOutputUpdate& update)>;

struct FfmpegRunOptions {
  bool lowPriority = false;
  // The service's own signal unless given.
  std::optional<core::CancellationSignal> cancellation;
  // Standard output line by line; ffmpeg then writes its progress blocks there.
  std::function<void(const QString& line)> onStdoutLine;
  std::function<void(qint64 pid)> onStarted;
};

// A probe of a run's source made before the run (when the transfer was described), kept with the
// file's mark so that it serves only while the file is unchanged.
struct MediaKnownSource {
  QString mark;
  MediaOutputSource source;
};
using MediaKnownSources = QHash<QString, MediaKnownSource>;
// The mark of the file at `path` (device, inode, size and modification time); empty when there is none.
QString mediaSourceMark(const QString& path);

// Reserves disk space for what a plan will write; the answer releases it (nothing when no
// reservation was made).
using MediaOutputSpaceReserver = std::function<QCoro::Task<std::function<void()>>(MediaOutputPlan plan)>;

class MpegTsVideoHead;

struct MediaOutputServiceOptions {
  core::ProcessWorkAdmissionGate* admissionGate = nullptr;
  MediaOutputSpaceReserver reserveOutputSpace;
  MediaOutputSpaceReserver reserveEditSpace;
  std::shared_ptr<MediaOutputCheckpointPort> checkpoint;
  std::chrono::milliseconds processTimeout = std::chrono::hours(4);
  std::optional<QString> ytdlp;
  // A new, empty folder beside the first input, already registered in the checkpoint, that the
  // output is written into (the service makes and registers one otherwise).
  std::optional<QString> outputFolder;
  // Probes of the sources made already; a source found here with its mark unchanged is not probed again.
  std::shared_ptr<const MediaKnownSources> knownSources;
  // A hardware encode without progress for longer than the limit is given up; checked every tick.
  std::chrono::milliseconds stallLimit = std::chrono::seconds(90);
  std::chrono::milliseconds stallTick = std::chrono::seconds(5);
  // The MP4 head written early from the MPEG-TS video file at a path (see `writeMpegTsVideoHead`),
  // asked for when the output is remuxed in process; nothing where there is none.
  std::function<QCoro::Task<std::shared_ptr<MpegTsVideoHead>>(QString)> mpegTsVideoHead;
};

// The files an output run reads.
struct MediaOutputRunSources {
  QStringList inputPaths;  // the first names the output and holds the scratch folders beside it
  std::optional<QHash<QString, QList<MediaSelectedTrack>>> selectedTracks;
};

// The output a run is asked for.
struct MediaOutputRunFormat {
  std::optional<int> audioBitrateKbps;
  bool audioOnly = false;
  QString container = QStringLiteral("auto");
  std::optional<QString> requestedAudioCodec;
  std::optional<QString> requestedVideoCodec;
  bool playbackProfile = false;
  std::optional<settings::PlaybackPlatformTarget> playbackTarget;
  bool requiresAudio = false;
  bool allowSourceFallback = false;
  std::optional<int> audioSampleRate;
  // See MediaOutputPlan::fillsTimelineGaps.
  bool fillsTimelineGaps = false;
};

// The optional content the output carries.
struct MediaOutputRunPackaging {
  // Covers and caption files to embed, in order.
  QList<std::pair<QString, MediaAssetRole>> packagingAssets;
  std::optional<MediaSubtitleWindow> subtitleWindow;
  MediaTags outputTags;
  QList<MediaOutputChapter> outputChapters;
};

// What the run tells its caller on the way.
struct MediaOutputRunEvents {
  std::function<void(const MediaOutputPlan&)> onPlan;
  std::function<void(MediaSourceFallbackReason)> onSourcePreserved;
  std::function<void()> onVerify;
  // Called with each verified output (the plain one, then the embedded one) before the run goes on.
  std::function<QCoro::Task<core::Result<void>>(QString outputPath, MediaOutputPlan plan)> onVerifiedOutput;
  // Called in place of `onVerifiedOutput` when the first verified output is also the run's last:
  // its writers have stopped, so one record can say both.
  std::function<QCoro::Task<core::Result<void>>(QString outputPath, MediaOutputPlan plan)> onSettledOutput;
};

// The inputs of one output run.
struct MediaOutputRunInputs {
  MediaOutputRunSources sources;
  MediaOutputRunFormat format;
  MediaOutputRunPackaging packaging;
  MediaOutputRunEvents events;
};

// Whether a failure of the service is its disk-full failure (or another error that says so).
bool isMediaOutputDiskFull(const core::ExceptionPtr& error);

// Releases the output kept under `writerKey` once process `pid` has exited (checked every `poll`).
void releaseSettledOutputWhenExited(core::ProcessWorkAdmissionGate* gate, const QString& writerKey, qint64 pid,
                                    std::chrono::milliseconds poll = std::chrono::seconds(1));

// The tools a service runs, bound to its cancellation signal: ffprobe's probes, ffmpeg's runs and
// the packaging of a plan's output with its checks.
class MediaOutputTools {
 public:
  static constexpr std::chrono::seconds kFrameDecodeTimeLimit{300};

  MediaOutputTools(const MediaOutputTools&) = delete;
  MediaOutputTools& operator=(const MediaOutputTools&) = delete;

  bool isCancelled() const { return cancellation_.isCompleted(); }

  QCoro::Task<core::Result<MediaOutputSource>> probe(QString path);
  QCoro::Task<core::Result<core::ProcessResult>> runFfmpeg(QStringList arguments, FfmpegRunOptions options = {});

  // The plan's check, with a suspected frame loss confirmed by decoding both streams first.
  QCoro::Task<core::Result<void>> verifyOutput(MediaOutputPlan plan, MediaOutputSource output);
  // Frames of one stream counted by decoding; nothing when the decode timed out or said too much.
  QCoro::Task<core::Result<std::optional<qint64>>> decodedFrameCount(QString path, int streamIndex);
  // StateError "Source structure is insufficient for preservation" unless the file may be delivered
  // unchanged.
  static core::Result<void> validatePreservedSource(const MediaOutputSource& source, bool audioOnly,
                                                    bool requiresAudio);
  // The audio bit rate measured from the packets where the container's rate includes a cover.
  QCoro::Task<core::Result<std::optional<qint64>>> audioBitrateKbps(QString path);
  // Cut boundaries of a stream in microseconds: keyframes of a video stream, packets of others.
  QCoro::Task<core::Result<QList<std::int64_t>>> editBoundaries(MediaOutputSource source, MediaOutputStream stream);

  // The verified output of a plan: a hardware H.264 encode first when one is available, then once
  // libx264. Returns the probe of the output.
  QCoro::Task<core::Result<MediaOutputSource>> packageOutput(MediaOutputPlan plan, QString outputPath,
                                                             std::function<void()> onVerify, QStringList inputPaths);

 protected:
  MediaOutputTools(QString ffmpegPath, QString ffprobePath, MediaOutputServiceOptions options);
  ~MediaOutputTools();

  struct OutputRun;
  QCoro::Task<core::Result<OutputRun>> runOutput(QStringList arguments, MediaOutputPlan plan,
                                                 std::optional<QString> encoder);
  core::Result<void> checkCancellation() const;
  std::optional<qint64> downloadId() const;

  QString ffmpegPath_;
  QString ffprobePath_;
  MediaOutputServiceOptions options_;
  core::CancellationSignal cancellation_;
  std::unique_ptr<MediaProbe> prober_;
  // The last tool process an output pass started; watched when it outlives its kill.
  qint64 lastWriterPid_ = 0;
};

// One operation over the tools: an output run, a content edit, or the run of a handoff document.
class MediaOutputService final : public MediaOutputTools {
 public:
  MediaOutputService(QString ffmpegPath, QString ffprobePath, MediaOutputServiceOptions options = {});
  ~MediaOutputService();
  MediaOutputService(const MediaOutputService&) = delete;
  MediaOutputService& operator=(const MediaOutputService&) = delete;

  // One output run: the final file's path, or the input itself when it already is the output.
  QCoro::Task<core::Result<QString>> process(MediaOutputRunInputs inputs);
  // The run as updates: the plan, a notice when an output pass is verified, then the result. A
  // failure of the run is the answer; the service is cancelled (and spent) once the run ends.
  QCoro::Task<core::Result<void>> processWithProgress(MediaOutputRunInputs inputs, MediaOutputUpdateListener listener);
  // The run of a handoff document in its workspace: a content edit first when it asks for one,
  // then the output run, each verified output recorded in the checkpoint.
  QCoro::Task<core::Result<void>> processBundleWithProgress(MediaSourceBundle bundle, QString workspace,
                                                            MediaOutputUpdateListener listener);
  // Fires the cancellation signal and returns once the running operation has cleaned up.
  QCoro::Task<void> cancel();

  // A bundle that keeps only part of its media becomes a bundle of one stream-copied file with its
  // captions and chapters moved to the new timeline, recorded in the checkpoint. Needs a checkpoint.
  QCoro::Task<core::Result<MediaSourceBundle>> editContent(MediaSourceBundle bundle, QString workspace);
  // The content edit of a bundle that asks for one file per chapter: the independent collection of
  // the edited whole and its chapter files. StateError "No post-edit chapter split was requested"
  // for any other bundle.
  QCoro::Task<core::Result<MediaSourceBundle>> prepareEditedCollection(MediaSourceBundle bundle, QString workspace);

 private:
  struct RunState;
  struct EditState;
  QCoro::Task<core::Result<MediaSourceBundle>> runEdit(MediaSourceBundle bundle, QString workspace, EditState& state);
  QCoro::Task<core::Result<MediaSourceBundle>> splitEditedCollection(MediaSourceBundle edited, QString workspace,
                                                                     QString scratch, MediaSubtitleWindow window,
                                                                     QList<MediaOutputStream> editedStreams, double origin);
  QCoro::Task<core::Result<QString>> runSteps(MediaOutputRunInputs inputs, RunState& state);
  QCoro::Task<core::Result<MediaOutputPlan>> planOutput(const QList<MediaOutputSource>& sources,
                                                        const MediaOutputRunInputs& inputs, RunState& state);
  QCoro::Task<core::Result<QList<MediaOutputSource>>> stageAssets(const MediaOutputRunInputs& inputs, RunState& state);
  QCoro::Task<core::Result<QString>> embedOptionalContent(const MediaOutputPlan& plan, const MediaOutputPlan& packagingPlan,
                                                          const QString& outputPath, const MediaOutputSource& produced,
                                                          const MediaOutputRunInputs& inputs, RunState& state);
  // The stream-copy output with its optional content in one run: true once it is verified (and
  // recorded), false when the optional content made it fail and a plain pass must follow.
  QCoro::Task<core::Result<bool>> packageCopyInOnePass(const MediaOutputPlan& plan, const MediaOutputPlan& packagingPlan,
                                                      const QString& outputPath, const MediaOutputRunInputs& inputs,
                                                      RunState& state);
  // Separate one-track MP4 sources stream-copied into one MP4 with nothing but tags to add: the
  // file written in process and verified and recorded. False when the sources or the plan are not
  // ones the in-process merge takes and ffmpeg must make the file.
  QCoro::Task<core::Result<bool>> mergeInProcess(const MediaOutputPlan& plan, const MediaOutputPlan& packagingPlan,
                                                 const QString& outputPath, const MediaOutputRunInputs& inputs,
                                                 RunState& state);
  // The in-process merge made in the video source itself (the sound appended after its media, a
  // new index after that), verified and recorded. False, with the source as it was, when the
  // journal, the file system or the files do not allow it and the copy merge or ffmpeg must make
  // the file; a failure that cannot be undone ends the run.
  QCoro::Task<core::Result<bool>> mergeInPlace(const MediaOutputPlan& plan, const MediaOutputPlan& packagingPlan,
                                               const QString& outputPath, const MediaOutputRunInputs& inputs,
                                               RunState& state);
  // A source that already is the output and only takes tags: the tags written into it in place and
  // the result verified and recorded. False when the file or the journal does not allow it and a
  // full pass must follow; a failure once the file was touched (undone where it can be) ends the run.
  QCoro::Task<core::Result<bool>> packageTagsInPlace(const MediaOutputPlan& plan, const MediaOutputPlan& packagingPlan,
                                                     const QString& outputPath, const MediaOutputRunInputs& inputs,
                                                     RunState& state);
  QCoro::Task<core::Result<void>> recordOutput(const MediaOutputRunInputs& inputs, RunState& state, QString outputPath,
                                               MediaOutputPlan plan, bool last);
  QCoro::Task<void> finishRun(RunState& state);

  // Set once an operation started; completes when it has cleaned up.
  std::shared_ptr<core::CancellationSignal> inFlight_;
};

}  // namespace app::media_output
