/*
 * Settles what one link of a batch should download, then starts it. A planner turns the link's
 * video info into a BatchDownloadPlan, and executeBatchDownloadPlan hands a ready plan to
 * DownloadStarts and folds the results into one BatchDownloadDecision. Plans that are skipped,
 * cancelled or without a match go through the same call but come back as decisions with nothing
 * started. Outputs bound for the vault can be reserved in between; this has to happen before
 * execution, because the reservation ids reach the starts inside the plan. Coroutines can resume
 * after a screen has closed, so they check for that after waiting on the user or a timer.
 */
#include "features/intake/public/batch_download_plan.h"

#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/download_views/public/options/download_start_result.h"
#include "features/download_views/public/options/saved_choice_resolution.h"
#include "features/downloads/public/domain/services/start_format_decisions.h"
#include "features/downloads/public/domain/usecases/extraction_ports.h"
#include "features/intake/public/download_configs.h"
#include "features/intake/download_starter.h"
#include "features/intake/public/download_starts.h"
#include "features/intake/public/intake_questions.h"
#include "features/settings/public/presets/preset_quality_matcher.h"
#include "features/intake/quality_start.h"
#include "features/vault/public/domain/vault_download_destination.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QTimer>

#include <algorithm>
#include <utility>

namespace app::intake {

using downloads::DownloadConfig;
using downloads::Quality;
using downloads::VideoInfo;

namespace {

// Blank paths and the vault marker both count as no folder, so callers can fall back to the next
// candidate. A real folder comes back exactly as given; the trimming is for the test alone.
std::optional<QString> batchPlanFolder(const std::optional<QString>& path) {
  if (!path || path->trimmed().isEmpty() || vault::VaultDownloadDestination::isMarker(path->trimmed())) return std::nullopt;
  return path;
}

}  // namespace

// A plan for exactly one output. The config may be absent, as in manual mode, and isConfigPlan is
// left unset, which sends execution down the single-quality start.
BatchDownloadPlan BatchDownloadPlan::ofQuality(std::optional<DownloadConfig> config, Quality quality,
                                               std::optional<QString> basePathOverride) {
  BatchDownloadPlan plan;
  plan.quality = std::move(quality);
  plan.config = std::move(config);
  plan.basePathOverride = std::move(basePathOverride);
  return plan;
}

// A plan whose outputs are the config's selected qualities, however many there are. The first one
// also becomes the plan's quality, so the decision has one to report; an empty selection leaves it
// unset.
BatchDownloadPlan BatchDownloadPlan::ofConfig(DownloadConfig config,
                                              std::optional<executions::TikTokDownloadOptions> tiktokOptions) {
  BatchDownloadPlan plan;
  plan.tiktokOptions = std::move(tiktokOptions);
  if (!config.selectedQualities.isEmpty()) plan.quality = config.selectedQualities.first();
  plan.appliesToRemaining = config.applyToRemaining;
  plan.basePathOverride = config.savePathOverride;
  plan.isConfigPlan = true;
  // Moved last, because the lines above still read the selection, the flag and the path from
  // config.
  plan.config = std::move(config);
  return plan;
}

BatchDownloadPlan BatchDownloadPlan::skipped() {
  BatchDownloadPlan plan;
  plan.outcome = BatchDownloadPlanOutcome::skipped;
  return plan;
}

BatchDownloadPlan BatchDownloadPlan::cancelled() {
  BatchDownloadPlan plan;
  plan.outcome = BatchDownloadPlanOutcome::cancelled;
  return plan;
}

BatchDownloadPlan BatchDownloadPlan::noMatch() {
  BatchDownloadPlan plan;
  plan.outcome = BatchDownloadPlanOutcome::noMatch;
  return plan;
}

// Vault reservation asks for this many ids, and execution derives the number of failed outputs
// from it, so it has to agree with what the start really produces. A config plan with three
// selected qualities counts 3, a quality plan counts 1, and a plan that isn't ready counts 0.
int BatchDownloadPlan::outputCount() const {
  if (outcome != BatchDownloadPlanOutcome::ready) return 0;
  if (!isConfigPlan) return 1;
  return config ? static_cast<int>(config->selectedQualities.size()) : 0;
}

// The config's folder wins over the plan's override. If the config holds a blank path or the vault
// marker, the override is tried instead, and an empty answer means that neither names a real
// folder.
std::optional<QString> BatchDownloadPlan::effectiveBasePath() const {
  if (config) {
    if (std::optional<QString> folder = batchPlanFolder(config->savePathOverride)) return folder;
  }
  return batchPlanFolder(basePathOverride);
}

bool BatchDownloadPlan::targetsVault() const {
  return outcome == BatchDownloadPlanOutcome::ready &&
         QualityStart::targetsVault(config ? config->savePathOverride : std::nullopt, basePathOverride);
}

// Fills in a destination only where the plan is ready and names neither a folder nor the vault.
// Writing to basePathOverride is enough even when the config carries a blank path, since
// effectiveBasePath passes over that one.
BatchDownloadPlan BatchDownloadPlan::freezeDestination(const QString& basePath) const {
  if (outcome != BatchDownloadPlanOutcome::ready || effectiveBasePath() || targetsVault()) return *this;
  BatchDownloadPlan frozen = *this;
  frozen.basePathOverride = basePath;
  return frozen;
}

// Config starts fill the list, while quality starts fill just the single id. Reading through here
// gives callers one shape for both.
QList<qint64> BatchDownloadDecision::linkedDownloadIds() const {
  if (!downloadIds.isEmpty()) return downloadIds;
  if (downloadId) return {*downloadId};
  return {};
}

BatchDownloadDecision BatchDownloadDecision::skipped() {
  BatchDownloadDecision decision;
  decision.outcome = BatchDownloadOutcome::skipped;
  return decision;
}

// A default-constructed decision already means cancelled, so a decision with another meaning has
// to set its outcome explicitly.
BatchDownloadDecision BatchDownloadDecision::cancelled() { return {}; }

BatchDownloadDecision BatchDownloadDecision::noMatch() {
  BatchDownloadDecision decision;
  decision.outcome = BatchDownloadOutcome::failed;
  decision.message = QString::fromLatin1(kRequestedFormatUnavailable);
  return decision;
}

// The started flag is tested first and wins over the others. A start that neither began nor gave a
// reason counts as cancelled: a message of "  " ends as cancelled, while "disk full" ends as
// failed unless the result says it was cancelled.
BatchDownloadDecision BatchDownloadDecision::fromStartResult(const download_views::DownloadStartResult& result,
                                                             std::optional<QString> basePath,
                                                             std::optional<DownloadConfig> config,
                                                             std::optional<Quality> quality) {
  BatchDownloadDecision decision;
  const bool hasError = result.failureMessage && !result.failureMessage->trimmed().isEmpty();
  if (result.started) decision.outcome = BatchDownloadOutcome::started;
  else if (result.cancelled || !hasError) decision.outcome = BatchDownloadOutcome::cancelled;
  else decision.outcome = BatchDownloadOutcome::failed;
  decision.message = result.failureMessage;
  decision.downloadId = result.downloadId;
  decision.basePath = std::move(basePath);
  decision.config = std::move(config);
  decision.quality = std::move(quality);
  return decision;
}

// Tries the choices that need no question first: the TikTok profile, a lone quality, an all-images
// gallery, then the active preset. The first that fits returns, and the user is asked about
// quality only when none did. The order matters, as a lone quality is taken without testing it
// against the preset.
QCoro::Task<BatchDownloadPlan> planBatchDownloadDecision(BatchPlanDependencies deps, VideoInfo info,
                                                         std::function<bool()> canContinue, int remainingCount,
                                                         QPointer<QObject> screen, bool allowInteractive,
                                                         std::optional<settings::ActivePresetState> presetOverride) {
  // The QPointer turns null once the screen is destroyed, so this has to be called again after
  // each wait on a question. A missing canContinue counts as consent.
  const auto goOn = [&] { return screen && (!canContinue || canContinue()); };
  if (!goOn()) co_return BatchDownloadPlan::cancelled();
  const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(info.url);
  // A preset passed in by the caller beats the active one; with neither, a default state is used.
  const settings::ActivePresetState state =
      presetOverride ? *presetOverride : (deps.activePreset ? deps.activePreset() : settings::ActivePresetState{});
  // Manual mode leaves this empty, which also skips the preset match below and makes readyWith
  // build a plan without a config.
  const std::optional<settings::FormatPresetExtended> preset =
      state.useManualMode ? std::nullopt : std::optional(state.currentConfig);
  const auto readyWith = [&](const Quality& quality) {
    return BatchDownloadPlan::ofQuality(preset ? std::optional(DownloadConfigs::buildConfigFromPreset(*preset, quality))
                                               : std::nullopt,
                                        quality, preset ? preset->saveLocation : std::nullopt);
  };
  // Without a profile supplier, TikTok links go through the general steps below like those of
  // other platforms.
  if (platform == core::VideoPlatform::tiktok && deps.tiktokProfile) {
    executions::TikTokDownloadOptions options = deps.tiktokProfile();
    if (state.useManualMode) {
      if (!canAsk(deps.questions, IntakeQuestions::Question::tiktokOutputs)) co_return BatchDownloadPlan::cancelled();
      const std::optional<executions::TikTokDownloadOptions> chosen =
          co_await deps.questions->chooseTikTokOutputs(info.url, options);
      // A dismissed dialog cancels here, unlike the quality question at the end, where it skips
      // the link.
      if (!chosen || !goOn()) co_return BatchDownloadPlan::cancelled();
      options = *chosen;
    }
    const QList<Quality> outputs = executions::selectTikTokProfileQualities(info, options);
    if (outputs.isEmpty()) co_return BatchDownloadPlan::noMatch();
    // The working preset's settings also in manual mode; the outputs are the options' own.
    DownloadConfig config = DownloadConfigs::buildConfigFromPreset(state.currentConfig, outputs.first());
    // buildConfigFromPreset was given only the first output, so the full list has to replace its
    // selection. The folder is replaced too: the one in the TikTok options wins, and the preset's
    // is the fallback.
    config.selectedQualities = outputs;
    config.savePathOverride = options.saveLocation ? options.saveLocation : state.currentConfig.saveLocation;
    co_return BatchDownloadPlan::ofConfig(std::move(config), std::move(options));
  }
  // With one quality there is nothing to choose, so this holds in manual mode too.
  if (info.availableQualities.size() == 1) {
    core::appLogger.info(QStringLiteral("Single item detected -> auto-downloading"));
    co_return readyWith(info.availableQualities.first());
  }
  if (const std::optional<Quality> images = downloads::GalleryDefaultQualitySelector::allImagesQuality(info)) {
    core::appLogger.info(QStringLiteral("Batch pure image gallery detected -> auto-downloading all images"));
    co_return readyWith(*images);
  }
  // A preset that finds no match doesn't end the planning; control falls through to the question.
  if (preset && download_views::SavedChoiceResolution::canApplySavedChoice(info)) {
    const auto outcome = settings::PresetQualityMatcher::match(
        info.availableQualities, *preset, platform,
        [](const Quality& quality) { return download_views::SavedChoiceResolution::heightOf(quality); });
    if (const auto* matched = std::get_if<settings::PresetMatched<Quality>>(&outcome)) {
      // An audio preset on a video with sound extracts its audio.
      const Quality quality = DownloadConfigs::presetStartQuality(*preset, matched->quality);
      core::appLogger.info(QStringLiteral("Batch auto-downloading via active preset \"") +
                           DownloadConfigs::activePresetDownloadDescription(state) + QStringLiteral("\" → ") +
                           quality.qualityText);
      co_return BatchDownloadPlan::ofQuality(DownloadConfigs::buildConfigFromPreset(*preset, quality), quality,
                                             preset->saveLocation);
    }
  }
  // When nobody may be asked, the link ends as noMatch, which execution reports as a failure with
  // the message that the requested format is unavailable.
  if (!allowInteractive || !canAsk(deps.questions, IntakeQuestions::Question::quality)) {
    co_return BatchDownloadPlan::noMatch();
  }
  const std::optional<DownloadConfig> chosen = co_await deps.questions->chooseBatchQuality(info, preset, remainingCount);
  // Checked before the answer is looked at, so a choice made while the batch was being stopped is
  // dropped. After that, a dismissed dialog or an empty selection means skipped, not cancelled.
  if (!goOn()) co_return BatchDownloadPlan::cancelled();
  if (chosen && !chosen->selectedQualities.isEmpty()) co_return BatchDownloadPlan::ofConfig(*chosen);
  co_return BatchDownloadPlan::skipped();
}

// Quality plans make one start and translate its result directly. Config plans may start several
// outputs, whose results arrive one by one through onResult and are summed up once the start call
// has finished.
QCoro::Task<BatchDownloadDecision> executeBatchDownloadPlan(std::shared_ptr<DownloadStarts> starts, VideoInfo info,
                                                            BatchDownloadPlan plan, std::function<bool()> canContinue,
                                                            core::ProxyRouteSnapshot proxyRoute,
                                                            settings::SettingsState settings, QPointer<QObject> screen,
                                                            std::shared_ptr<library::LibraryOrganizationScope> organization) {
  switch (plan.outcome) {
    case BatchDownloadPlanOutcome::skipped: co_return BatchDownloadDecision::skipped();
    case BatchDownloadPlanOutcome::cancelled: co_return BatchDownloadDecision::cancelled();
    case BatchDownloadPlanOutcome::noMatch: co_return BatchDownloadDecision::noMatch();
    case BatchDownloadPlanOutcome::ready: break;
  }
  // The last check before anything starts. A null starts object is treated as a cancellation, not
  // as a failure.
  if ((canContinue && !canContinue()) || !starts) co_return BatchDownloadDecision::cancelled();
  // Kept apart from startFolder because the decision reports a real folder. For a plan whose only
  // path is the vault marker this stays unset, while the starts still receive the marker.
  const std::optional<QString> basePath = plan.effectiveBasePath();
  // Into the vault, the starts get the marker itself: they open the vault and reserve the outputs.
  const std::optional<QString> startFolder =
      plan.targetsVault() ? std::optional<QString>(QString::fromLatin1(vault::VaultDownloadDestination::kMarker)) : basePath;
  if (!plan.isConfigPlan) {
    if (!plan.quality) co_return BatchDownloadDecision::noMatch();
    QualityStartOptions options;
    options.basePathOverride = startFolder;
    options.canContinue = canContinue;
    options.organization = organization;
    // This kind of plan has a single output, so one reservation is all it can use.
    if (!plan.vaultReservationIds.isEmpty()) options.vaultReservationId = plan.vaultReservationIds.first();
    const download_views::DownloadStartResult result = co_await starts->startDownloadWithQuality(
        info, *plan.quality, plan.config, proxyRoute, settings, std::move(options));
    // The plan's config and quality are read again after the wait, which is why they were passed
    // on above without being moved.
    co_return BatchDownloadDecision::fromStartResult(result, basePath, plan.config, plan.quality);
  }
  if (!plan.config) co_return BatchDownloadDecision::noMatch();
  // The counters and the id list are shared with the callback, so they stay valid for as long as
  // either side holds them.
  auto started = std::make_shared<int>(0);
  auto aborted = std::make_shared<int>(0);
  auto ids = std::make_shared<QList<qint64>>();
  ConfigStartOptions options;
  options.basePathOverride = startFolder;
  options.canContinue = canContinue;
  options.organization = organization;
  options.tiktokOptions = plan.tiktokOptions;
  options.vaultReservationIds = plan.vaultReservationIds;
  // Sorts results by the same rule as fromStartResult. A result that neither started nor was
  // aborted is a real failure; it isn't counted here but shows up as the remainder in the missing
  // count below.
  options.onResult = [started, aborted, ids](const download_views::DownloadStartResult& result) {
    if (result.started) {
      ++*started;
      if (result.downloadId) ids->append(*result.downloadId);
    } else if (result.cancelled || !result.failureMessage || result.failureMessage->trimmed().isEmpty()) {
      ++*aborted;
    }
  };
  const bool any = co_await starts->startDownloadWithConfig(info, *plan.config, proxyRoute, settings, std::move(options));
  // Stopping the batch gives a cancelled decision only if no download id has come back. Once there
  // are ids, those downloads exist, and a plain cancelled answer would lose the link to them.
  if (!((screen && (!canContinue || canContinue())) || !ids->isEmpty())) co_return BatchDownloadDecision::cancelled();
  BatchDownloadDecision decision;
  decision.outcome = any || !ids->isEmpty() ? BatchDownloadOutcome::started : BatchDownloadOutcome::failed;
  if (!any) decision.message = l10n::AppLocalizations::statusFailed();
  decision.quality = plan.quality;
  decision.config = plan.config;
  if (!ids->isEmpty()) decision.downloadId = ids->first();
  decision.downloadIds = *ids;
  decision.basePath = basePath;
  // With five selected outputs, three started and one aborted, 5 - 3 - 1 leaves one failed output.
  // The number is reported only when the outcome is started; a decision that failed as a whole
  // says 0 here, and a negative remainder becomes 0 as well.
  const int missing = plan.outputCount() - *started - *aborted;
  decision.failedOutputCount = decision.outcome == BatchDownloadOutcome::started && missing >= 1 ? missing : 0;
  co_return decision;
}

// All or nothing: the answer holds either exactly count ids or none. Without a vault, or with a
// count below one, the default answer returns and the vault isn't contacted.
QCoro::Task<VaultBatchReservation> reserveVaultOutputs(std::shared_ptr<DownloadStarts> starts, int count,
                                                       QString leaseId) {
  VaultBatchReservation answer;
  const std::shared_ptr<StartVault> vault = starts ? starts->vault() : nullptr;
  if (!vault || count < 1) co_return answer;
  const StartVault::Reserved reserved = co_await vault->reserveOutputs(std::move(leaseId), count);
  answer.reservationIds = reserved.reservationIds;
  if (reserved.reservationIds.size() != count) {
    // Partly granted is not granted: what came is given back.
    for (const QString& id : reserved.reservationIds) co_await vault->releaseUnused(id);
    answer.reservationIds.clear();
    answer.refusalCode = reserved.refusalCode;
    // Looks at what the vault granted, since the answer's own list has just been cleared. No ids
    // and no code means the vault wasn't opened; anything else is a refusal. Asking for four and
    // getting two without a code gives both back and ends as refused, with the code filled in
    // below.
    answer.outcome = reserved.reservationIds.isEmpty() && reserved.refusalCode.isEmpty()
                         ? VaultBatchReservation::Outcome::notOpened
                         : VaultBatchReservation::Outcome::refused;
    if (answer.outcome == VaultBatchReservation::Outcome::refused && answer.refusalCode.isEmpty()) {
      answer.refusalCode = QStringLiteral("vault_reservation_incomplete");
    }
    co_return answer;
  }
  answer.outcome = VaultBatchReservation::Outcome::reserved;
  co_return answer;
}

// Makes one reservation for the whole batch and writes the ids into the plans through the
// pointers, so the plans must stay alive and unchanged until this finishes. Plans that already
// hold ids are passed over, so a repeated call doesn't reserve for them twice.
QCoro::Task<VaultBatchReservation> reserveVaultBatchOutputs(std::shared_ptr<DownloadStarts> starts,
                                                            QList<BatchDownloadPlan*> plans, QString leaseId) {
  QList<BatchDownloadPlan*> intoVault;
  int count = 0;
  for (BatchDownloadPlan* plan : plans) {
    if (!plan || !plan->targetsVault() || !plan->vaultReservationIds.isEmpty()) continue;
    const int outputs = plan->outputCount();
    if (outputs < 1) continue;
    intoVault.append(plan);
    count += outputs;
  }
  VaultBatchReservation answer = co_await reserveVaultOutputs(std::move(starts), count, std::move(leaseId));
  if (answer.outcome != VaultBatchReservation::Outcome::reserved) co_return answer;
  // The ids are dealt out in the order in which the outputs were counted. Plans with 1, 3 and 2
  // outputs share six ids as mid(0, 1), mid(1, 3) and mid(4, 2), so no id goes to two plans.
  qsizetype next = 0;
  for (BatchDownloadPlan* plan : intoVault) {
    const int outputs = plan->outputCount();
    plan->vaultReservationIds = answer.reservationIds.mid(next, outputs);
    next += outputs;
  }
  co_return answer;
}

// Gives ids back one after another. The list is held by value, so it outlives the caller's copy
// while the releases are awaited.
QCoro::Task<void> releaseVaultBatchOutputs(std::shared_ptr<DownloadStarts> starts, QStringList reservationIds) {
  const std::shared_ptr<StartVault> vault = starts ? starts->vault() : nullptr;
  if (!vault) co_return;
  for (const QString& id : reservationIds) co_await vault->releaseUnused(id);
}

// Plans a playlist entry from a fixed preset without asking anything. Where the preset can't
// decide, the answer is noMatch, and choosing another way is left to the caller.
BatchDownloadPlan planPlaylistPresetDownload(const std::function<bool()>& stillWanted,
                                             const settings::FormatPresetExtended& preset, const VideoInfo& info) {
  if (stillWanted && !stillWanted()) return BatchDownloadPlan::cancelled();
  // Comes before the audio branch, so an image gallery keeps its images even under an audio-only
  // preset.
  std::optional<Quality> quality = downloads::GalleryDefaultQualitySelector::allImagesQuality(info);
  if (!quality && !download_views::SavedChoiceResolution::canApplySavedChoice(info)) return BatchDownloadPlan::noMatch();
  // Audio-only presets skip the matcher and leave quality empty, which leads to the audio quality
  // built below.
  if (!quality && !preset.audioOnly) {
    const auto outcome = settings::PresetQualityMatcher::match(
        info.availableQualities, preset, core::PlatformDetector::detectPlatform(info.url),
        [](const Quality& candidate) { return download_views::SavedChoiceResolution::heightOf(candidate); });
    const auto* matched = std::get_if<settings::PresetMatched<Quality>>(&outcome);
    if (!matched) {
      core::appLogger.info(QStringLiteral("[Playlist] Preset \"") + preset.name + QStringLiteral("\" could not auto-match ") +
                           info.title + QStringLiteral("; falling back to picker"));
      return BatchDownloadPlan::noMatch();
    }
    quality = matched->quality;
  }
  if (!quality) {
    // Builds the audio quality from the preset itself, not from the listed ones. A container of "
    // M4A " with bitrate 192 gives the text "M4A · 192kbps", the source "ytdlp:audio:m4a" and a
    // tbr of 192.0. A blank or "auto" container becomes mp3, and without a bitrate the text is
    // just the format.
    QString format = preset.containerFormat.trimmed().toLower();
    if (format.isEmpty() || format == QLatin1String("auto")) format = QStringLiteral("mp3");
    Quality audio;
    audio.qualityText = format.toUpper();
    if (preset.audioBitrate) audio.qualityText += QStringLiteral(" · ") + QString::number(*preset.audioBitrate) + QStringLiteral("kbps");
    audio.encryptedUrl = QStringLiteral("ytdlp:audio:") + format;
    audio.mediaType = downloads::MediaType::audio;
    audio.isAudioOnly = true;
    audio.isVideoOnly = false;
    if (preset.audioBitrate) audio.tbr = static_cast<double>(*preset.audioBitrate);
    quality = audio;
  }
  DownloadConfig config = DownloadConfigs::buildConfigFromPreset(preset, *quality);
  config.requireProcessTreeContainment = true;
  return BatchDownloadPlan::ofQuality(std::move(config), *quality, preset.saveLocation);
}

// Holds a link back while the circuit breaker for its key is blocking. True means the extraction
// may go ahead, also when there is no breaker at all; false means the screen is gone or the link
// is no longer wanted.
QCoro::Task<bool> awaitExtractionBreaker(std::shared_ptr<downloads::ports::ExtractionCircuitBreaker> breaker, QString link,
                                         std::function<bool()> stillWanted, QPointer<QObject> screen,
                                         std::function<void(QString platform, int seconds)> onWaiting,
                                         std::chrono::milliseconds maxSleep) {
  if (!breaker) co_return true;
  const QString key = core::PlatformDetector::circuitKey(link);
  while (true) {
    // Read afresh on each pass, since the state can change during the sleep and a finished wait
    // doesn't prove that the breaker has closed.
    const QString state = breaker->stateName(key);
    int wait = 0;
    if (state == QLatin1String("open")) {
      const int remaining = breaker->remainingCooldownSeconds(key);
      // Waits one second beyond the reported cooldown, so 7 left gives 8. With nothing left but
      // the state still open, it waits 2, which keeps the loop from spinning.
      wait = remaining < 1 ? 2 : remaining + 1;
    } else if (state == QLatin1String("halfOpen") && breaker->hasHalfOpenProbeInFlight(key)) {
      wait = 5;
    }
    if (wait == 0) co_return true;
    // Called on each pass that waits, with the whole wait and not the capped sleep.
    if (onWaiting) onWaiting(core::displayName(core::PlatformDetector::detectPlatform(link)), wait);
    QTimer timer;
    timer.setSingleShot(true);
    // The cap decides how soon a stop is noticed: with 60 seconds to wait and a maxSleep of 10, it
    // sleeps 10, checks the caller and asks the breaker again. The timer is started before
    // co_await because QCoro doesn't suspend on an inactive one.
    timer.start(std::min<std::chrono::milliseconds>(std::chrono::seconds(wait), maxSleep));
    co_await timer;
    if (!screen) co_return false;
    if (stillWanted && !stillWanted()) co_return false;
  }
}

}  // namespace app::intake
