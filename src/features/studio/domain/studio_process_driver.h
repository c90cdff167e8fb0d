#pragma once

// The process button of a single-file tool panel: check the input, build the tool's job and hand
// it to the conversion queue, and say what the user is told. Tools whose recipes are still to
// come answer that they are coming soon. The batch of compress and convert has a driver of its own.

#include "conversion/conversion_records.h"
#include "core/utils/task_forward.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QString>

#include <optional>

namespace app::conversion {
class ConversionQueueNotifier;
struct ConversionJob;
}  // namespace app::conversion

namespace app::studio {

struct StudioProcessOutcome {
  enum class Kind { warning, info, error };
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

// The first failed check's warning, the coming-soon notice, or none when the job can be queued.
std::optional<StudioProcessOutcome> studioProcessCheck(const StudioState& state);

// Checks, builds and queues with the state as it is at the call. The queue is asked with the
// tool's id as the preset name, so its rules do not depend on the language.
QCoro::Task<StudioProcessOutcome> processStudioInput(StudioState state, conversion::ConversionQueueNotifier& queue,
                                                     StudioProcessTarget target);

}  // namespace app::studio
