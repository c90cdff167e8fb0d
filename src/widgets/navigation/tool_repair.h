#pragma once

// The one-click repair behind the missing-tools banner: the registry's install-missing run
// (app-installed tools come from their release sources, system ones are found again), one run at
// a time. A run fails when a required tool failed, an optional one was skipped, or a tool is still
// missing afterwards; skipped optional tools lose their skip marks so the banner keeps offering the
// repair.

#include "core/tools/binary_type.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

namespace app::core {
class BinaryManager;
}

namespace app::navigation {

class ToolRepair final : public QObject {
  Q_OBJECT

 public:
  // `tools` is the application's registry and outlives this object.
  explicit ToolRepair(core::BinaryManager* tools, QObject* parent = nullptr);
  ~ToolRepair() override;
  Q_DISABLE_COPY_MOVE(ToolRepair)

  bool isRunning() const { return running_; }

  // Runs the repair for the tools the banner names (`names`, used in the toast text); does nothing
  // while a run is in progress. Returns when done. Never throws.
  QCoro::Task<void> repairMissingBinaries(QString names);

 Q_SIGNALS:
  void runningChanged(bool running);
  // After the run: whether it succeeded, the names it was started for, and the tools still
  // missing (read again after the run).
  void finished(bool succeeded, const QString& names, const QList<core::BinaryType>& stillMissing);

 private:
  QPointer<core::BinaryManager> tools_;
  bool running_ = false;
};

}  // namespace app::navigation
