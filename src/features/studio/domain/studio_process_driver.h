#pragma once

// The process button of a single-file tool panel: check the input, build the tool's job and hand
// it to the conversion queue, and say what the user is told. Tools whose recipes are still to
// come answer that they are coming soon. The batch of compress and convert has a driver of its own.

#include "conversion/conversion_records.h"
#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"
#include "core/utils/task_forward.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::conversion {
class ConversionQueueNotifier;
struct ConversionJob;
}  // namespace app::conversion

namespace app::studio {

struct StudioProcessOutcome {
  // silent: the press ended without a word (the studio closed, another input chosen).
  enum class Kind { warning, info, error, silent };
  Kind kind = Kind::info;
  // The text key of the toast, and the tool's name where the text names it.
  QString key;
  QString tool;
  // The job's id when one was queued.
  std::optional<QString> jobId;
  bool operator==(const StudioProcessOutcome&) const = default;
};

struct StudioProcessTarget {
  // None: beside the input.
  std::optional<QString> outputDir;
  // The name typed in the workspace; empty for none.
  QString customName;
};

struct LoudnessPlan;

// What the sound tools need before their jobs can be built. Empty slots: no ffmpeg, no model.
struct StudioProcessPorts {
  std::function<QCoro::Task<std::optional<QString>>()> ffmpegPath;
  std::function<QCoro::Task<core::Result<QString>>()> rnnoiseModelPath;
  // Completes when the studio closes; a scan stops and the press ends silently.
  core::CancellationSignal closing;
  // The input selected now, to drop a scan's result when another file was chosen meanwhile.
  std::function<std::optional<QString>()> currentInput;
  // The silence scan of a press, shown by the silence panel.
  std::function<void(bool scanning)> silenceScanning;
  // A normalising job was queued with this plan, made from these measured values.
  std::function<void(const QString& jobId, const LoudnessPlan& plan, const LoudnessValues& input)> normalizeQueued;
};

// The first failed check's warning, the coming-soon notice, or none when the job can be queued.
std::optional<StudioProcessOutcome> studioProcessCheck(const StudioState& state);

// Checks, builds and queues with the state as it is at the call. The queue is asked with the
// tool's id as the preset name, so its rules do not depend on the language.
QCoro::Task<StudioProcessOutcome> processStudioInput(StudioState state, conversion::ConversionQueueNotifier& queue,
                                                     StudioProcessTarget target, StudioProcessPorts ports = {});

}  // namespace app::studio
