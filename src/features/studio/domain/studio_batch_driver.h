#pragma once

// The batch of compress and convert: every file of the list in order, probed, built with the
// settings of the moment and queued; the files the queue refuses are kept with their reason and
// the run always goes on to the end. It works on a copy of the state, so the selected file and
// its facts are the same after the run as before it.

#include "core/utils/task_forward.h"
#include "features/studio/domain/studio_media_probe.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::conversion {
class ConversionQueueNotifier;
}

namespace app::studio {

struct StudioBatchFailure {
  QString filename;
  // The text key of the reason.
  QString reason;
  bool operator==(const StudioBatchFailure&) const = default;
};

struct StudioBatchOutcome {
  int queued = 0;
  QList<StudioBatchFailure> failures;
  // The ids of the queued jobs, in the list's order.
  QStringList jobIds;
  // The screen went away during the run: nothing is to be said.
  bool abandoned = false;
};

struct StudioBatchPorts {
  StudioProbe probe;
  conversion::ConversionQueueNotifier* queue = nullptr;
  // None: beside each input.
  std::optional<QString> outputDir;
  // False once the screen is gone: later files are not probed nor queued.
  std::function<bool()> alive = [] { return true; };
};

// Queues `state.batchPaths` with the tool selected in `state` (compress or convert).
QCoro::Task<StudioBatchOutcome> processStudioBatch(StudioState state, StudioBatchPorts ports);

struct StudioBatchSummary {
  enum class Kind { info, warning, error };
  Kind kind = Kind::info;
  QString text;
  bool details = false;
};
// The toast at the end of a run, in the language now in use.
StudioBatchSummary studioBatchSummary(const StudioBatchOutcome& outcome);

}  // namespace app::studio
