#pragma once

// One pass of live watching: claim the due live item, ask the probe what the stream does, let the
// cadence policy decide, record it and, when the stream may be downloaded now, hand the execution
// to the shell. The shell's scheduler runs one pass per run; nothing here has a timer.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "core/work/work_interfaces.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::executions {

class SourceExecutionRepository;
class YtDlpLiveMetadataProbe;

enum class SourceLiveWatchProcessOutcome { noWork, admitted, scheduled, terminal, stale };

struct SourceLiveWatchProcessResult {
  SourceLiveWatchProcessOutcome outcome = SourceLiveWatchProcessOutcome::noWork;
  std::optional<QString> executionId;

  bool operator==(const SourceLiveWatchProcessResult&) const = default;
};

class SourceLiveWatchProcessor final : public work::SourceLiveWatchProcessor {
 public:
  struct Dependencies {
    std::shared_ptr<SourceExecutionRepository> repository;
    std::shared_ptr<YtDlpLiveMetadataProbe> probe;
    // "app-" and a UUID, once per run of the app.
    QString runtimeOwnerId;
    // Called (not awaited) with an admitted execution's id.
    std::function<void(const QString& executionId)> onAdmitted;
    // Local time; none: the wall clock.
    std::function<QDateTime()> clock;
    // A new attempt id per claim; none: a random UUID.
    std::function<QString()> attemptIds;
    // None: a pool of 2, and of 1 for live probes.
    std::shared_ptr<work::SourcePreparationPermitPool> preparationPermits;
    std::shared_ptr<work::SourcePreparationPermitPool> liveProbePermits;
    // None: no admission check.
    QPointer<core::ProcessWorkAdmissionGate> gate;
  };

  explicit SourceLiveWatchProcessor(Dependencies dependencies);
  ~SourceLiveWatchProcessor() override;

  // Store errors come back as failures, with the permits and the work lease released.
  QCoro::Task<core::Result<SourceLiveWatchProcessResult>> processOne();
  // The shell's form: a store error is logged and answers failed.
  QCoro::Task<work::SourceLiveWatchOutcome> processOneDue() override;

  const Dependencies& dependencies() const { return dependencies_; }

 private:
  QDateTime now() const;
  Dependencies dependencies_;
};

}  // namespace app::executions
