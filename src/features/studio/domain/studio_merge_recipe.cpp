/*
 * Turns the merge list into one queued job. processStudioMerge probes the parts with a few workers
 * that run side by side, take their indexes from a shared round and store each answer at its
 * part's position. It then refuses lists that can't be joined and passes the answers to
 * buildMergeConfig, which chooses between stream copy and re-encoding. The first path becomes the
 * job's input and the others travel in concatFiles, so the list's order is the order of joining.
 * The waits give the user time to edit the list, so it is compared with the current one before
 * queueing.
 */
#include "features/studio/domain/studio_merge_recipe.h"

#include "core/logging/app_logger.h"
#include "core/process/cancellation_signal.h"
#include "features/conversion/public/domain/output_format.h"
#include "features/conversion/public/domain/studio_tools.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_library_rules.h"
#include "features/studio/domain/studio_process_rules.h"

#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <memory>
#include <vector>

namespace app::studio {

using conversion::AudioCodecOption;
using conversion::ConversionConfig;
using conversion::MediaInfo;
using conversion::OutputFormat;
using conversion::OutputFormatCategory;
using conversion::VideoCodecOption;

namespace {

using Kind = StudioProcessOutcome::Kind;

// The extension lower-cased without its dots; empty without one.
QString extensionOf(const QString& path) {
  // Working on the file name alone keeps a dot in a folder's name from counting: "/a.b/clip" has
  // no extension, and "/a.b/Clip.MP4" gives "mp4".
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {};
  return name.mid(dot + 1).toLower().remove(QLatin1Char('.'));
}

std::optional<OutputFormat> formatOf(const QString& path) {
  const QString ext = extensionOf(path);
  if (ext.isEmpty()) return std::nullopt;
  return conversion::outputFormatFromExtension(ext);
}

// H.264 with the usual 4:2:0 colour needs even sides, so 1079 becomes 1080 while 1080 stays.
qint64 evenUp(qint64 value) { return value % 2 != 0 ? value + 1 : value; }

// Each probe is an ffprobe of its own, so a few run at once: the processors, at most four.
int mergeProbeWidth(qsizetype parts) {
  const int processors = std::clamp(QThread::idealThreadCount(), 1, 4);
  // With eight processors and three parts, three workers run; with two processors and ten parts,
  // two do.
  return int(std::clamp<qsizetype>(parts, 1, processors));
}

// What the probe workers share: the next part no worker took yet, and each part's answer in the
// list's order (none for a part whose probe failed).
struct MergeProbeRound {
  QStringList paths;
  qsizetype next = 0;
  // Sized to the number of paths before the workers start, as they write by index and never
  // append.
  QList<std::optional<MediaInfo>> infos;
};

// One worker: probes the next part not taken until none is left or the studio closes.
QCoro::Task<void> mergeProbeWorker(StudioProbe probe, std::shared_ptr<MergeProbeRound> round, core::CancellationSignal closing) {
  // No wait lies between this check and the increment below, so workers resumed on one thread
  // can't take the same part. The closing signal stops new probes from starting.
  while (round->next < round->paths.size() && !closing.isCompleted()) {
    const qsizetype at = round->next++;
    const core::Result<MediaInfo> probed = co_await probe(round->paths[at]);
    if (probed.isSuccess()) round->infos[at] = probed.dataOrThrow();
  }
}

}  // namespace

// Judged by extensions alone, without opening the files. One part with no extension, or with one
// that is unknown or not audio, makes the whole list not audio.
bool mergeIsAudio(const QStringList& paths) {
  if (paths.isEmpty()) return false;
  return std::all_of(paths.begin(), paths.end(), [](const QString& path) {
    const std::optional<OutputFormat> format = formatOf(path);
    return format && conversion::category(*format) == OutputFormatCategory::audio;
  });
}

ConversionConfig buildMergeConfig(const StudioState& state, const QList<std::optional<MediaInfo>>& infos) {
  const QStringList& paths = state.mergePaths;
  ConversionConfig config;
  config.concatFiles = paths.mid(1);
  // Guards the comparisons below, which read every entry without checking it. A single failed
  // probe therefore rules out stream copy.
  const bool allPresent = infos.size() >= 2 && std::all_of(infos.begin(), infos.end(), [](const auto& i) { return i.has_value(); });
  const std::optional<OutputFormat> first = paths.isEmpty() ? std::nullopt : formatOf(paths.first());

  if (mergeIsAudio(paths)) {
    const OutputFormat fmt = first.value_or(OutputFormat::m4a);
    const bool match = allPresent && std::all_of(infos.begin(), infos.end(), [&](const auto& i) {
      // Stream copy keeps one set of decoder settings for the whole output, so a part with another
      // codec or sample rate would not play properly after the first.
      return i->audioCodec == infos.first()->audioCodec && i->sampleRate == infos.first()->sampleRate;
    });
    config.outputFormat = fmt;
    if (match) {
      config.videoCodec = VideoCodecOption::copy;
      config.audioCodec = AudioCodecOption::copy;
      return config;
    }
    config.outputFormat = conversion::category(fmt) == OutputFormatCategory::audio ? fmt : OutputFormat::m4a;
    config.audioCodec = audioCodecFor(config.outputFormat);
    config.audioBitrate = 192;
    config.removeVideo = true;
    return config;
  }

  // Width and height are maximised separately, so the frame can be larger than any single part:
  // 1920x1080 joined with 1080x1920 gives 1920x1920. Parts whose probe failed are passed over.
  qint64 W = 0, H = 0;
  for (const auto& info : infos) {
    if (!info) continue;
    W = std::max<qint64>(W, info->width.value_or(0));
    H = std::max<qint64>(H, info->height.value_or(0));
  }
  // If either side is unknown for all parts, both are replaced, so a lone known width is not
  // paired with a made-up height.
  if (W < 1 || H < 1) {
    W = 1280;
    H = 720;
  }
  W = evenUp(W);
  H = evenUp(H);
  // One part without sound, or one failed probe, makes a re-encoded merge silent.
  const bool withSound = allPresent && std::all_of(infos.begin(), infos.end(), [](const auto& i) { return i->audioPresent; });
  const auto reencode = [&] {
    config.outputFormat = OutputFormat::mp4;
    config.videoCodec = VideoCodecOption::h264;
    config.crf = 20;
    config.encoderPreset = QStringLiteral("medium");
    config.customWidth = W;
    config.customHeight = H;
    config.audioCodec = AudioCodecOption::aac;
    config.audioBitrate = 192;
    config.removeAudio = !withSound;
  };
  // Comes before the match test because a cross-fade blends decoded frames, which stream copy
  // can't do, even for identical parts. Audio lists have already returned above, so the setting
  // has no effect on them.
  if (state.mergeCrossfade) {
    reencode();
    config.concatWithTransition = true;
    config.transitionDuration = state.mergeTransitionSec;
    return config;
  }
  const bool match = allPresent && std::all_of(infos.begin(), infos.end(), [&](const auto& i) {
    const MediaInfo& a = *infos.first();
    // Frame and sample rates too: the concat demuxer copies the parts' timestamps as they are, so
    // a part of another rate comes out of step and short.
    return i->videoCodec == a.videoCodec && i->width == a.width && i->height == a.height && i->audioCodec == a.audioCodec &&
           i->audioPresent == a.audioPresent && i->frameRate == a.frameRate && i->sampleRate == a.sampleRate;
  });
  if (match) {
    // Copied streams stay in the first part's container; MP4 is used when its extension names no
    // known format.
    config.outputFormat = first.value_or(OutputFormat::mp4);
    config.videoCodec = VideoCodecOption::copy;
    config.audioCodec = AudioCodecOption::copy;
    return config;
  }
  reencode();
  return config;
}

// The state, target and ports are copies held by the coroutine, so later edits on the screen don't
// reach it. The queue is held by reference and must outlive the task.
QCoro::Task<StudioProcessOutcome> processStudioMerge(StudioState state, conversion::ConversionQueueNotifier& queue,
                                                     StudioProcessTarget target, StudioMergePorts ports) {
  if (state.mergePaths.size() < 2) co_return StudioProcessOutcome{Kind::info, QStringLiteral("studio.merge.needTwo"), {}, {}};
  const QStringList paths = state.mergePaths;
  if (ports.probing) ports.probing(true);
  auto round = std::make_shared<MergeProbeRound>();
  round->paths = paths;
  // Starts with no answer for any part. Without a probe port it stays so: an audio list is then
  // re-encoded, and any other list is refused below.
  round->infos = QList<std::optional<MediaInfo>>(paths.size());
  if (ports.probe) {
    // The workers start at once (tasks run until their first wait); all are awaited before the
    // round is read.
    std::vector<QCoro::Task<void>> workers;
    const int width = mergeProbeWidth(paths.size());
    workers.reserve(std::size_t(width));
    for (int i = 0; i < width; ++i) workers.push_back(mergeProbeWorker(ports.probe, round, ports.closing));
    // Waiting in order doesn't make the probes run in order; all workers are already under way.
    for (QCoro::Task<void>& worker : workers) co_await std::move(worker);
    if (ports.closing.isCompleted()) co_return StudioProcessOutcome{Kind::silent, {}, {}, {}};
  }
  const QList<std::optional<MediaInfo>> infos = round->infos;
  if (ports.probing) ports.probing(false);
  // A job built from the old list would join files the user has since removed or reordered.
  if (ports.currentPaths && ports.currentPaths() != paths) co_return StudioProcessOutcome{Kind::silent, {}, {}, {}};
  // Audio lists pass on their extensions, even with failed probes. In any other list each part
  // must have been probed and hold video, so one unreadable file refuses the merge.
  const bool joinable = mergeIsAudio(paths) || std::all_of(infos.begin(), infos.end(), [](const auto& i) { return i && i->videoPresent; });
  if (!joinable) co_return StudioProcessOutcome{Kind::info, QStringLiteral("studio.merge.mixedTypes"), {}, {}};

  conversion::ConversionQueueRequest request;
  request.outputDir = target.outputDir;
  request.suffix = QStringLiteral("merged");
  // The parts' lengths give the job its own, so that its run need not probe every part again.
  qint64 totalMs = 0;
  const bool lengthsKnown = std::all_of(infos.begin(), infos.end(), [](const auto& i) { return i && i->duration; });
  if (lengthsKnown) {
    // Parts of 60000 and 90000 ms give 150000 ms. A negative length counts as zero, and one
    // unknown length leaves mediaInfo unset, as a partial sum would be too short.
    for (const std::optional<MediaInfo>& info : infos) totalMs += std::max<qint64>(0, info->duration->count());
    MediaInfo whole = *infos.first();
    whole.duration = std::chrono::milliseconds(totalMs);
    request.mediaInfo = whole;
  }
  // A name of blanks only counts as no name.
  if (!target.customName.trimmed().isEmpty()) request.customName = target.customName;
  const conversion::StudioToolId tool = conversion::StudioToolId::merge;
  const core::Result<conversion::ConversionJob> queued =
      co_await queue.addToQueue(buildMergeConfig(state, infos), paths.first(), studioJobPresetName(tool), request);
  if (queued.isFailure()) {
    const core::ExceptionPtr error = queued.exceptionOrNull();
    core::appLogger.warning(QStringLiteral("[Studio] Could not queue ") + conversion::studioToolDebugText(tool) +
                            QStringLiteral(": ") + (error ? error->toString() : QString()));
    co_return StudioProcessOutcome{Kind::error, queueFailureKey(error), {}, {}};
  }
  co_return StudioProcessOutcome{Kind::info, QStringLiteral("studio.queued"), {}, queued.dataOrThrow().id};
}

}  // namespace app::studio
