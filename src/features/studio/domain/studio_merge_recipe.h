#pragma once

// Joining files of one kind, in the list's order: the job's settings from every part's probe, and
// the merge panel's process press (probe every part, refuse mixed kinds, queue one job).

#include "conversion/conversion_records.h"
#include "core/utils/task_forward.h"
#include "features/conversion/public/domain/media_info.h"
#include "features/studio/domain/studio_media_probe.h"
#include "features/studio/domain/studio_process_driver.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::studio {

// Every extension names an audio container (and the list is not empty).
bool mergeIsAudio(const QStringList& paths);

// `infos` holds the probe of each listed path in order; none for one that failed. Parts that match
// the first in codecs, size and sound are joined by stream copy; others are re-encoded to the
// largest size made even, with cross-fades when asked for a video merge.
conversion::ConversionConfig buildMergeConfig(const StudioState& state, const QList<std::optional<conversion::MediaInfo>>& infos);

struct StudioMergePorts {
  StudioProbe probe;
  // The list as it is now; the press ends silently when it changed during the probes.
  std::function<QStringList()> currentPaths;
  // The probes began (true) or ended (false).
  std::function<void(bool probing)> probing;
  // Completes when the studio closes; the press ends silently.
  core::CancellationSignal closing;
};

// The merge panel's press with the state as it is at the call.
QCoro::Task<StudioProcessOutcome> processStudioMerge(StudioState state, conversion::ConversionQueueNotifier& queue,
                                                     StudioProcessTarget target, StudioMergePorts ports);

}  // namespace app::studio
