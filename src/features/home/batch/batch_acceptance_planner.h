#pragma once

// Acceptance turns a user's choice into durable work: the factory builds and checks one execution
// from a browsed source and the picked items; the planner splits a whole batch draft into one
// execution for the direct links (first) and one per picked source, all sharing one batch id.

#include "core/errors/result.h"
#include "features/executions/public/domain/source_execution_acceptance_plan.h"
#include "features/home/batch/batch_draft.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <optional>

namespace app::home {

class SourceExecutionAcceptanceFactory final {
 public:
  static core::Result<executions::SourceExecutionAcceptance> build(
      const QString& defaultPresetJson, const QString& executionId,
      const executions::SourceExecutionOrganizationRequest& organization,
      const browse::SourceExplicitSelection& selection, const browse::SourceBrowseResult& browseResult,
      const QString& submissionId, const std::optional<QString>& batchSubmissionId = std::nullopt,
      const SourceItemPresets& requestedPresetByItem = {});

  static core::Result<executions::SourceExecutionAcceptedItem> acceptedItem(
      const browse::SourceSelectedEntry& entry, int position, const std::optional<QString>& requestedPresetJson);
};

// The execution store's kind for a browsed one.
executions::SourceKind executionSourceKind(browse::SourceKind kind);

using BatchExecutionIdentities = QHash<QString, executions::BatchExecutionIdentity>;

class BatchAcceptancePlanner final {
 public:
  // `defaultPresetJson` and `organization` are those of the direct links' execution.
  static core::Result<executions::BatchAcceptancePlan> plan(
      const QString& batchSubmissionId, const QString& defaultPresetJson,
      const executions::SourceExecutionOrganizationRequest& organization, const BatchDraft& draft,
      const BatchExecutionIdentities& identities, const QString& batchTitle);
};

}  // namespace app::home
