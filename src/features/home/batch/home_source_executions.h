#pragma once

// The home screen's side of handing sources and mixed batches to durable executions: each call
// builds a fresh command service (destination check, one transaction under a work lease, wake-up
// after the commit), and every refusal ends in a toast with the draft or selection kept.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/domain/source_execution_command_service.h"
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

// What each acceptance's command service is built over.
struct HomeSourceExecutionCommands {
  std::shared_ptr<executions::SourceExecutionRepository> repository;
  QPointer<core::ProcessWorkAdmissionGate> gate;
  // Starts the run of one accepted execution; not awaited.
  std::function<QCoro::Task<void>(QString executionId)> runExecution;
  std::function<QCoro::Task<bool>(QString directory)> canWriteToDirectory;
  // A fresh id; none: a UUID v4.
  std::function<QString()> newId;
};

// Where accepted downloads go.
struct HomeSourceExecutionDestination {
  // The brand files every download into the library (its root must be confirmed first).
  std::function<bool()> presetNeedsLibraryRoot;
  std::function<QCoro::Task<bool>()> ensureLibraryRootConfirmed;
  std::function<QString()> libraryRoot;
  // The folder of the collection new downloads go to, resolved under the root; none: the root.
  std::function<QCoro::Task<core::Result<std::optional<QString>>>()> downloadCollectionFolder;
  std::function<QString()> downloadPath;
};

// A live watch runs only while the app does: the launch-at-login status and the way to it.
struct HomeSourceExecutionLiveWatch {
  // Refreshes the launch-at-login status; true when it is off.
  std::function<QCoro::Task<bool>()> refreshLaunchAtLoginDisabled;
  std::function<QString()> appName;
  std::function<void()> openStartupSettings;
};

// The home screen the acceptance answers on.
struct HomeSourceExecutionScreen {
  std::function<bool()> mounted;
  std::function<void(QString message)> showSuccess;
  std::function<void(QString message)> showError;
  std::function<void(QString message, QString action, std::function<void()> run)> showPrompt;
  std::function<void()> clearUrlInput;
};

struct HomeSourceExecutionDependencies {
  HomeSourceExecutionCommands commands;
  HomeSourceExecutionDestination destination;
  HomeSourceExecutionLiveWatch liveWatch;
  HomeSourceExecutionScreen screen;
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
