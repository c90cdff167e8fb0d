#pragma once

// The model behind the mixed batch import: it owns one draft at a time, routes pasted lines into
// it, probes new entries two at a time, loads a source's playlist when the user picks from it,
// keeps the user's selection and destination per source, and hands a frozen copy to acceptance.
// Every probe completion is checked against the draft generation, the entry's probe generation
// and the draft's membership before it touches anything, so a late answer after close(), a newer
// probe or a removal leaves no trace.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/browse/public/domain/source_probe_coordinator.h"
#include "features/executions/public/domain/source_execution_acceptance_plan.h"
#include "features/home/batch/batch_acceptance_planner.h"
#include "features/home/batch/batch_draft.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {
struct VideoPreview;
}  // namespace app::downloads

namespace app::home {

enum class BatchDraftEntryStatus { pending, probing, directReady, requiresSelection, selected, unsupported, failed };

struct BatchDraftEntryState {
  BatchDraftEntryStatus status = BatchDraftEntryStatus::pending;
  // Only with failed.
  core::ExceptionPtr error;

  bool operator==(const BatchDraftEntryState& other) const {
    return status == other.status && error == other.error;
  }
};

enum class BatchDraftProbeApplyState { directResolved, sourceProbed, stale, failed, unsupported };

struct BatchDraftProbeApplyResult {
  BatchDraftProbeApplyState state = BatchDraftProbeApplyState::stale;
  core::ExceptionPtr error;
};

struct BatchDraftSessionSnapshot {
  QList<BatchDraftEntry> entries;
  QHash<QString, BatchDraftEntryState> states;
  int duplicateCount = 0;
  bool isDirty = false;
  bool canAccept = false;
  int selectedItemCount = 0;
};

class BatchDraftProbeService final {
 public:
  // One media item becomes a described direct entry; anything else a source with its first page.
  static core::Result<BatchDraftProbeApplyResult> apply(BatchDraft& draft, const QString& entryId,
                                                        const browse::SourceProbeOutcome& outcome);
};

// YouTube video links cost one lightweight preview instead of a full probe, and a video inside a
// playlist does not load the playlist until the user opens it.
class YouTubeBatchPreview final {
 public:
  using FetchPreview = std::function<QCoro::Task<core::Result<downloads::VideoPreview>>(QString url)>;

  YouTubeBatchPreview(FetchPreview fetchPreview, QString watchOrigin = QStringLiteral("https://www.youtube.com"),
                      QString imageOrigin = QStringLiteral("https://i.ytimg.com"));

  static std::optional<QString> videoIdForUrl(const QString& url);
  // Nothing when the input names no YouTube video: the controller probes normally.
  QCoro::Task<std::optional<BatchDraftEntry>> prepare(BatchDraftEntry entry) const;

  QString watchUrl(const QString& videoId) const;
  QString thumbnailUrl(const QString& videoId) const;

 private:
  FetchPreview fetchPreview_;
  QString watchOrigin_;
  QString imageOrigin_;
};

struct BatchDraftSessionState;

class BatchDraftSessionController final {
 public:
  using PreviewEntry = std::function<QCoro::Task<std::optional<BatchDraftEntry>>(BatchDraftEntry entry)>;
  using Snapshot = BatchDraftSessionSnapshot;

  static constexpr int kMaxConcurrentProbes = 2;

  BatchDraftSessionController(std::shared_ptr<const browse::SourceProbeCoordinatorFactory> probeFactory,
                              BatchDraftRoutingService routingService, PreviewEntry previewEntry = {});
  ~BatchDraftSessionController();
  BatchDraftSessionController(const BatchDraftSessionController&) = delete;
  BatchDraftSessionController& operator=(const BatchDraftSessionController&) = delete;

  core::Result<Snapshot> open(const QStringList& rawInputs);
  // Unchanged draft, counts and states when routing refuses a line.
  core::Result<Snapshot> addInputs(const QStringList& rawInputs);
  QCoro::Task<core::Result<Snapshot>> probeAll(std::function<void(const Snapshot&)> onProgress = {});
  QCoro::Task<core::Result<Snapshot>> probeEntry(QString entryId);
  core::Result<bool> remove(const QString& entryId);
  void close();
  Snapshot snapshot() const;
  bool isOpen() const;
  // The draft itself while open (for the acceptance checks of the home screen).
  const BatchDraft* draft() const;

  QCoro::Task<core::Result<BatchSourceEntry>> loadPlaylistForSelection(QString entryId);
  core::Result<void> resolveSourceSelection(const QString& entryId, const browse::SourceBrowseResult& browseResult,
                                            const browse::SourceExplicitSelection& selection,
                                            const QString& defaultPresetJson,
                                            const executions::SourceExecutionOrganizationRequest& organization,
                                            browse::SourceInputScope scope,
                                            const SourceItemPresets& requestedPresetByItem = {});
  core::Result<void> updateSourceOrganization(const QString& entryId,
                                              const executions::SourceExecutionOrganizationRequest& organization);
  // A copy over a new, clean draft with the same entries and states and no fast path.
  core::Result<std::unique_ptr<BatchDraftSessionController>> captureForAcceptance() const;
  core::Result<executions::BatchAcceptancePlan> buildAcceptancePlan(
      const QString& batchSubmissionId, const QString& defaultPresetJson,
      const executions::SourceExecutionOrganizationRequest& organization, const BatchExecutionIdentities& identities,
      const QString& batchTitle) const;

 private:
  std::shared_ptr<BatchDraftSessionState> state_;
};

}  // namespace app::home
