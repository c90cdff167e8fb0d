#pragma once

// What to download for one analysed link of a batch (a plan, decided before anything starts) and
// what happened when the plan was started (a decision). Plans are made for the whole list first,
// so a choice made once in the quick sheet can serve the rest and every plan gets its folder
// before the first start.

#include "core/network/proxy_rotation_service.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/records/video_info.h"
#include "features/executions/public/domain/tiktok_download_options.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::download_views {
struct DownloadStartResult;
}

namespace app::library {
class LibraryOrganizationScope;
}  // namespace app::library

namespace app::downloads::ports {
class ExtractionCircuitBreaker;
}  // namespace app::downloads::ports

namespace app::intake {

class DownloadStarts;
class IntakeQuestions;

enum class BatchDownloadPlanOutcome { ready, skipped, cancelled, noMatch };

struct BatchDownloadPlan {
  std::optional<downloads::Quality> quality;
  std::optional<downloads::DownloadConfig> config;
  BatchDownloadPlanOutcome outcome = BatchDownloadPlanOutcome::ready;
  bool appliesToRemaining = false;
  std::optional<QString> basePathOverride;
  bool isConfigPlan = false;
  // The outputs of a TikTok post come with the options they were chosen by.
  std::optional<executions::TikTokDownloadOptions> tiktokOptions;
  // Into the vault: the outputs reserved for the plan before the batch started, one per output in
  // the order of its qualities; none: each start reserves its own.
  QStringList vaultReservationIds;

  bool operator==(const BatchDownloadPlan&) const = default;

  static BatchDownloadPlan ofQuality(std::optional<downloads::DownloadConfig> config, downloads::Quality quality,
                                     std::optional<QString> basePathOverride = std::nullopt);
  static BatchDownloadPlan ofConfig(downloads::DownloadConfig config,
                                    std::optional<executions::TikTokDownloadOptions> tiktokOptions = std::nullopt);
  static BatchDownloadPlan skipped();
  static BatchDownloadPlan cancelled();
  static BatchDownloadPlan noMatch();

  int outputCount() const;
  // The configuration's folder, else the plan's; the vault marker counts as none.
  std::optional<QString> effectiveBasePath() const;
  // Whether the outputs of a ready plan go to the vault: the configuration's folder is the vault
  // marker, or it names none and the plan's folder is the marker.
  bool targetsVault() const;
  // A ready plan without a folder takes the batch's; any other plan (one into the vault among
  // them) stays as it is.
  BatchDownloadPlan freezeDestination(const QString& basePath) const;
};

enum class BatchDownloadOutcome { started, skipped, failed, cancelled, noMatch };

struct BatchDownloadDecision {
  BatchDownloadOutcome outcome = BatchDownloadOutcome::cancelled;
  std::optional<downloads::Quality> quality;
  std::optional<downloads::DownloadConfig> config;
  std::optional<QString> message;
  std::optional<qint64> downloadId;
  QList<qint64> downloadIds;
  std::optional<QString> basePath;
  int failedOutputCount = 0;

  bool operator==(const BatchDownloadDecision&) const = default;

  QList<qint64> linkedDownloadIds() const;

  static BatchDownloadDecision skipped();
  static BatchDownloadDecision cancelled();
  // Failed with "Requested format is not available".
  static BatchDownloadDecision noMatch();
  static BatchDownloadDecision fromStartResult(const download_views::DownloadStartResult& result,
                                               std::optional<QString> basePath,
                                               std::optional<downloads::DownloadConfig> config,
                                               std::optional<downloads::Quality> quality);
};

inline constexpr const char* kRequestedFormatUnavailable = "Requested format is not available";

struct BatchPlanDependencies {
  std::function<settings::ActivePresetState()> activePreset;
  // The quick download sheet (with the preset, none in manual mode, and how many links remain)
  // and the TikTok post dialog; none: nobody is asked.
  std::shared_ptr<IntakeQuestions> questions;
  std::shared_ptr<DownloadStarts> starts;
  // TikTok posts: the saved download profile. Without it TikTok posts take the common road.
  std::function<executions::TikTokDownloadOptions()> tiktokProfile;
};

// The vault's outputs of a batch, reserved before its first start, so the vault is opened (its
// set-up or unlock asked) once and up front rather than by whichever start comes first.
struct VaultBatchReservation {
  enum class Outcome {
    // No ready plan goes into the vault, or the starts have no vault (they refuse such starts).
    nothingToReserve,
    reserved,
    // The user did not open the vault: the batch starts nothing.
    notOpened,
    // The vault refused the outputs for `refusalCode`: the plans into it fail with it.
    refused,
  };
  Outcome outcome = Outcome::nothingToReserve;
  QString refusalCode;
  // Every reservation taken; given back with releaseVaultBatchOutputs once the starts are done.
  QStringList reservationIds;
};

// Reserves `count` outputs of the vault in one request under `leaseId` (opening the vault first);
// a partial grant is given back whole and answered as refused.
QCoro::Task<VaultBatchReservation> reserveVaultOutputs(std::shared_ptr<DownloadStarts> starts, int count,
                                                       QString leaseId);
// Reserves, in one request under `leaseId`, one output for every output of every ready plan into
// the vault and hands each such plan its own (`vaultReservationIds`).
QCoro::Task<VaultBatchReservation> reserveVaultBatchOutputs(std::shared_ptr<DownloadStarts> starts,
                                                            QList<BatchDownloadPlan*> plans, QString leaseId);
// Gives back every reservation of the batch that no download bound (one that never started).
QCoro::Task<void> releaseVaultBatchOutputs(std::shared_ptr<DownloadStarts> starts, QStringList reservationIds);

// Plans one link; asks only when nothing else decides and `allowInteractive` is on.
QCoro::Task<BatchDownloadPlan> planBatchDownloadDecision(BatchPlanDependencies deps, downloads::VideoInfo info,
                                                         std::function<bool()> canContinue, int remainingCount,
                                                         QPointer<QObject> screen, bool allowInteractive = true,
                                                         std::optional<settings::ActivePresetState> presetOverride = {});
QCoro::Task<BatchDownloadDecision> executeBatchDownloadPlan(std::shared_ptr<DownloadStarts> starts,
                                                            downloads::VideoInfo info, BatchDownloadPlan plan,
                                                            std::function<bool()> canContinue,
                                                            core::ProxyRouteSnapshot proxyRoute,
                                                            settings::SettingsState settings, QPointer<QObject> screen,
                                                            std::shared_ptr<library::LibraryOrganizationScope> organization = {});
// A playlist item with the preset picked for it: all images of a gallery, the preset's match, or
// the audio format an audio-only preset names; noMatch when the preset cannot decide.
BatchDownloadPlan planPlaylistPresetDownload(const std::function<bool()>& stillWanted,
                                             const settings::FormatPresetExtended& preset,
                                             const downloads::VideoInfo& info);

// Waits while the platform's circuit is open (or a half-open probe runs), a second at a time;
// false when the screen went or the run is no longer wanted.
QCoro::Task<bool> awaitExtractionBreaker(std::shared_ptr<downloads::ports::ExtractionCircuitBreaker> breaker, QString link,
                                         std::function<bool()> stillWanted, QPointer<QObject> screen,
                                         std::function<void(QString platform, int seconds)> onWaiting = {},
                                         std::chrono::milliseconds maxSleep = std::chrono::seconds(1));

}  // namespace app::intake
