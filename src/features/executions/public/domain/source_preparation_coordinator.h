#pragma once

// Which execution gets the next preparation step: a first-in, first-out queue of execution ids,
// at most two steps at once (each also under a permit of the shared preparation pool), an execution
// that reports more work goes to the back, one notified while its step runs runs once more, and
// when the admission gate stops holding back new work every execution with work left is queued
// again. The step itself is given as a function.

#include "core/utils/task_forward.h"
#include "core/work/work_interfaces.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::executions {

enum class SourcePreparationStepOutcome { blocked, drained, moreWork };

class SourcePreparationCoordinator final : public QObject {
  Q_OBJECT

 public:
  using PrepareStep = std::function<QCoro::Task<SourcePreparationStepOutcome>(QString executionId)>;
  using RecoverExecutionIds = std::function<QCoro::Task<QStringList>()>;
  // A failed step (label: its execution id) or a failed recovery (label "admission-recovery").
  using OnError = std::function<void(const QString& label, const QString& error)>;

  static constexpr int kMaxConcurrentSteps = 2;

  SourcePreparationCoordinator(OnError onError, std::shared_ptr<work::SourcePreparationPermitPool> pool,
                               PrepareStep prepareStep, RecoverExecutionIds recoverExecutionIds,
                               core::ProcessWorkAdmissionGate* gate, QObject* parent = nullptr);
  ~SourcePreparationCoordinator() override;
  Q_DISABLE_COPY_MOVE(SourcePreparationCoordinator)

  void notify(const QString& executionId);
  // Completes once nothing is queued or running (at once when idle).
  QCoro::Task<void> whenIdle();
  bool isIdle() const;
  QCoro::Task<void> recover();
  void dispose();
  bool isDisposed() const;

  int runningCount() const;
  QStringList queued() const;

 private:
  struct State;
  void pump();
  void onGateChanged();
  static QCoro::Task<void> runStep(QPointer<SourcePreparationCoordinator> self, std::shared_ptr<State> state,
                                   QString executionId);

  std::shared_ptr<State> state_;
};

}  // namespace app::executions
