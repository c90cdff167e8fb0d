#pragma once

// The home screen's side of handing sources and mixed batches to durable executions: each call
// builds a fresh command service (destination check, one transaction under a work lease, wake-up
// after the commit), and every refusal ends in a toast with the draft or selection kept.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/executions/domain/source_execution_command_service.h"
#include "features/home/batch/source_browse_submissions.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::executions {
class SourceExecutionRepository;
}  // namespace app::executions

namespace app::home {

struct HomeSourceExecutionDependencies {
  std::shared_ptr<executions::SourceExecutionRepository> repository;
  QPointer<core::ProcessWorkAdmissionGate> gate;
  // Starts the run of one accepted execution; not awaited.
  std::function<QCoro::Task<void>(QString executionId)> runExecution;
  std::function<QCoro::Task<bool>(QString directory)> canWriteToDirectory;

  std::function<bool()> mounted;
  // The brand files every download into the library (its root must be confirmed first).
  std::function<bool()> presetNeedsLibraryRoot;
  std::function<QCoro::Task<bool>()> ensureLibraryRootConfirmed;
  std::function<QString()> libraryRoot;
  // The folder of the collection new downloads go to, resolved under the root; none: the root.
  std::function<QCoro::Task<core::Result<std::optional<QString>>>()> downloadCollectionFolder;
  std::function<QString()> downloadPath;
  // Refreshes the launch-at-login status; true when it is off.
  std::function<QCoro::Task<bool>()> refreshLaunchAtLoginDisabled;
  std::function<QString()> appName;

  std::function<void(QString message)> showSuccess;
  std::function<void(QString message)> showError;
  std::function<void(QString message, QString action, std::function<void()> run)> showPrompt;
  std::function<void()> clearUrlInput;
  std::function<void()> openStartupSettings;
  // A fresh id; none: a UUID v4.
  std::function<QString()> newId;
};

class HomeSourceExecutions final {
 public:
  explicit HomeSourceExecutions(HomeSourceExecutionDependencies dependencies);

  QCoro::Task<MixedBatchAcceptanceResult> acceptMixedBatchDraft(MixedBatchDownloadSubmission submission);
  // `clearInputOnAccept` false: the header's auto start, whose single item becomes a "hero-" execution.
  QCoro::Task<bool> acceptSourceBrowseExecution(SourceBrowseDownloadSubmission submission, bool clearInputOnAccept = true);

  QCoro::Task<core::Result<QList<executions::SourceExecutionAcceptanceResult>>> acceptDurableSourceBatch(
      executions::BatchAcceptancePlan plan);
  QCoro::Task<core::Result<executions::SourceExecutionAcceptanceResult>> acceptDurableSourceExecution(
      executions::SourceExecutionAcceptance acceptance);
  executions::SourceExecutionCommandService sourceExecutionCommandService() const;

 private:
  std::shared_ptr<const HomeSourceExecutionDependencies> deps_;
};

}  // namespace app::home
