#pragma once

// The decisions of the tool setup screen: runs install attempts through the tool installer, keeps
// the screen's state, retries skipped optional tools, decides when setup is over and builds the
// support report. It has no widgets; the screen shows its state and forwards the user's intents.

#include "app/setup/binary_setup_state.h"
#include "app/setup/support_report.h"
#include "core/utils/task_forward.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>

namespace app::core {
struct BinaryManagerProgress;
}  // namespace app::core

namespace app::setup {

struct BinarySetupEnvironment;

class BinarySetupController final : public QObject {
  Q_OBJECT

 public:
  // `onComplete` is called at most once, and never after the controller is gone.
  BinarySetupController(BinarySetupEnvironment environment, std::function<void()> onComplete,
                        QObject* parent = nullptr);
  ~BinarySetupController() override;
  Q_DISABLE_COPY_MOVE(BinarySetupController)

  const BinarySetupState& state() const { return state_; }

  // The attempt procedure; nothing while an attempt or a retry of skipped tools runs. The returned
  // task may be dropped.
  QCoro::Task<void> runAttempt();
  // Clears the skip marks of the optional tools and runs the attempt again.
  QCoro::Task<void> retrySkipped();
  // Leaves the optional tools missing and ends setup; only in the limited state.
  void continueWithLimits();
  // Opens the support dialog unless it is open already.
  QCoro::Task<void> contactSupport();
  // The report the support dialog gets, after a fresh look at the missing tools when they are known.
  QCoro::Task<SupportReport> buildSupportReport();

  // Fills the support dialog when the environment brings none (the screen's placeholder).
  void setDefaultSupportDialog(ContactSupportDialog dialog);
  // Fills the window-visibility query when the environment brings none.
  void setDefaultWindowVisible(std::function<bool()> query);

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<void> installStep();
  void applyProgress(const core::BinaryManagerProgress& progress);
  void scheduleCompletion();
  void finish();
  void logFailure(const QString& text) const;
  QString proxySummary() const;
  bool windowVisible() const;
  template <typename F>
  void update(F&& change);

  std::unique_ptr<BinarySetupEnvironment> environment_;
  std::function<void()> onComplete_;
  BinarySetupState state_;
  bool finished_ = false;
  struct Listening;
  std::unique_ptr<Listening> listening_;
};

}  // namespace app::setup
