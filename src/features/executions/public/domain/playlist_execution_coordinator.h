#pragma once

// Turns an accepted playlist execution into downloads, one bounded step at a time: list the
// source once, make sure the organisation exists, claim the next waiting item, enrich it with a
// preview, have the home screen create its downloads and record the outcome. It keeps no queue
// and no per-execution state: every decision is read from the rows, so the scheduler may call it
// for any id at any time. Downloads, previews, organisation and the user are reached through the
// functions it is built with.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "features/executions/public/domain/playlist_execution_rules.h"
#include "features/executions/public/domain/source_preparation_coordinator.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace app::downloads {
struct VideoPreview;
}

namespace app::executions {

class PlaylistExecutionRepository;
struct PlaylistEnumerationResult;

// How a step lists the source, readies its organisation, previews an item and has its downloads
// made.
struct PlaylistExecutionSteps {
  std::function<QCoro::Task<core::Result<PlaylistEnumerationResult>>(PlaylistExecutionSession)> enumerate;
  std::function<QCoro::Task<core::Result<downloads::VideoPreview>>(QString link)> fetchPreview;
  std::function<QCoro::Task<core::Result<PlaylistMaterializationResult>>(
      PlaylistExecutionSession, PlaylistExecutionItem, downloads::VideoPreview)>
      materializeItem;
  // Started, never awaited.
  std::function<void(QString executionId)> onAwaitingChoice;
  // False when the organisation failed (and was recorded as such).
  std::function<QCoro::Task<bool>(PlaylistExecutionSession)> prepareOrganization;
  // Where the fallback thumbnail of a video platform entry is built.
  QString thumbnailOrigin = QStringLiteral("https://i.ytimg.com");
};

// The downloads an execution's items made: their controls and how many may be live.
struct PlaylistExecutionDownloadControls {
  // Each answers whether the download accepted.
  std::function<QCoro::Task<bool>(qint64 downloadId)> pauseDownload;
  std::function<QCoro::Task<bool>(qint64 downloadId)> resumeDownload;
  std::function<QCoro::Task<bool>(qint64 downloadId)> cancelDownload;
  // How many of an execution's items may have live downloads; clamped to 1..100.
  std::function<int()> maxMaterializedInFlight;
};

struct PlaylistExecutionCoordinatorDependencies {
  std::shared_ptr<PlaylistExecutionRepository> repository;
  // True while no new work may start (install or quit lease, required update); none: never.
  std::function<bool()> refusesNewWork;
  PlaylistExecutionSteps steps;
  PlaylistExecutionDownloadControls downloads;
  // A fresh id for every claim; none: a UUID v4.
  std::function<QString()> newAttemptId;
};

class PlaylistExecutionCoordinator final {
 public:
  explicit PlaylistExecutionCoordinator(PlaylistExecutionCoordinatorDependencies dependencies);
  ~PlaylistExecutionCoordinator();
  PlaylistExecutionCoordinator(const PlaylistExecutionCoordinator&) = delete;
  PlaylistExecutionCoordinator& operator=(const PlaylistExecutionCoordinator&) = delete;

  // One step. Listing and item failures are recorded in the rows; only database failures come back.
  QCoro::Task<core::Result<SourcePreparationStepOutcome>> prepareOne(QString executionId);

  // Applies the session's current intent to downloads just linked to one of its items.
  QCoro::Task<core::Result<void>> reconcileLinkedControl(QString executionId, QList<qint64> downloadIds);
  // True when none refused; refusals reopen a cancelled execution as paused.
  QCoro::Task<core::Result<bool>> cancelDownloads(QString executionId, QList<qint64> downloadIds);

  const QString& runtimeOwnerId() const { return runtimeOwnerId_; }

  // The preview used when fetching one failed.
  static downloads::VideoPreview fallbackPreview(const PlaylistExecutionItem& item, const QString& thumbnailOrigin);

  // What the steps share with the coordinator (the steps may outlive a call's caller).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  QString runtimeOwnerId_;
};

}  // namespace app::executions
