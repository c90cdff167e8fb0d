/*
 * Downloads a pasted list of links as one playlist session: it analyses the links in chunks, plans
 * a quality for each, reserves the vault outputs and then starts the plans one after another.
 * Nothing is started before all links are planned, so the user's questions come first. A link that
 * fails its analysis stays in the list with its message and is counted as failed at its turn. The
 * session in the downloads notifier is the shared state: once it is no longer active or the screen
 * is gone, sessionOk turns false for good and the batch unwinds through cleanUp.
 */
#include "features/home/handoffs/link_list_batch.h"

#include "core/errors/app_exception.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/download_views/public/options/saved_choice_resolution.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/public/domain/usecases/playlist_download_service.h"
#include "features/downloads/public/domain/usecases/quality_fallback_service.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/intake/public/download_configs.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QTimer>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QUuid>

#include <algorithm>
#include <exception>
#include <vector>
#include <utility>

namespace app::home {

using downloads::VideoInfo;
using l10n::AppLocalizations;

namespace {

// What one analysis left behind: either info, or an error text when info is empty.
struct LinkListBatchAnalysis {
  QString url;
  core::ProxyRouteSnapshot proxyRoute;
  std::optional<VideoInfo> info;
  QString error;
};

// One link between planning and starting. Without info or without a plan it is not started and
// counts as failed with errorMessage.
struct LinkListBatchItem {
  QString url;
  core::ProxyRouteSnapshot proxyRoute;
  std::optional<VideoInfo> info;
  std::optional<intake::BatchDownloadPlan> plan;
  std::optional<QString> errorMessage;
  std::optional<QString> fallbackNotice;
};

// `waitForCircuit`: waits until the site's circuit lets an analysis through; false: the batch stops.
QCoro::Task<LinkListBatchAnalysis> linkListBatchAnalyse(const LinkListBatchDependencies& deps, QString url,
                                                        settings::SettingsState settings,
                                                        std::function<QCoro::Task<bool>(QString)> waitForCircuit) {
  LinkListBatchAnalysis out;
  out.url = url;
  // Captured once per link and carried along to the start, so the download gets the same route its
  // analysis used.
  out.proxyRoute = core::captureProxyRoute(deps.analysis.proxyResolver);
  std::optional<QString> cookies;
  if (deps.analysis.cookiesFileForUrl) {
    try {
      cookies = co_await deps.analysis.cookiesFileForUrl(url);
    } catch (const std::exception&) {
      // Missing cookies do not fail the link; the analysis goes on without them.
      core::appLogger.debug(QStringLiteral("🍪 [Batch] No cookies for URL: ") + url);
    }
  }
  downloads::ExtractVideoInfoOptions options;
  options.engine = settings.downloadEngine;
  options.proxyUrl = out.proxyRoute.proxyUrl;
  try {
    // Thrown into the handler below, so a missing analysis function becomes this link's error and
    // the other links go on.
    if (!deps.analysis.analyse) throw std::runtime_error("no analysis");
    core::Result<VideoInfo> result = co_await deps.analysis.analyse(url, cookies, options);
    // Refused by an open circuit (or by another link's half-open probe): the link was never
    // tried, so it waits for the circuit and goes again instead of failing.
    while (result.isFailure() && downloads::ExtractVideoInfoUseCase::isCircuitRefusal(result.exceptionOrNull()) &&
           waitForCircuit) {
      // When the wait is given up, the refusal stays in result and its message becomes the link's
      // error.
      if (!co_await waitForCircuit(url)) break;
      result = co_await deps.analysis.analyse(url, cookies, options);
    }
    if (result.isSuccess()) out.info = std::move(result).dataOrThrow();
    else out.error = core::readableMessage(result.exceptionOrNull());
  } catch (...) {
    core::appLogger.error(QStringLiteral("❌ [Batch] Exception during extraction: ") + url, core::exceptionFromCurrent());
    out.error = core::readableMessage(core::exceptionFromCurrent());
  }
  // Reached after a success, a failure and an exception alike, because the handler above does not
  // rethrow; the exported file is given back in each case.
  if (cookies && deps.analysis.releaseCookiesFile) deps.analysis.releaseCookiesFile(*cookies);
  co_return out;
}

// The summary's line for an item that took a nearby quality: its title (at most 40 characters,
// cut at a character boundary) and what was asked for and what it got.
QString linkListBatchFallbackNotice(const QString& title, const QString& wanted, const QString& resolved) {
  QString shown = title;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
  int clusters = 0;
  qsizetype cut = -1;
  // Counts whole graphemes, so a combined emoji is one character and is not split. The cut is
  // remembered after the 39th: a title of 41 becomes 39 plus the ellipsis, 40 in all, while a
  // title of exactly 40 stays whole.
  while (graphemes.toNextBoundary() != -1) {
    ++clusters;
    if (clusters == 39) cut = graphemes.position();
  }
  if (clusters > 40 && cut > 0) shown = title.left(cut) + QStringLiteral("…");
  return AppLocalizations::qualityFallbackNotificationBody(
      shown, AppLocalizations::configDialogQualityFallbackWarning(wanted, resolved));
}

// The number of videos of an answer that is a page of several videos rather than one item; a
// batch starts one download per link and would keep only the first of them.
std::optional<qsizetype> linkListBatchCollectionSize(const VideoInfo& info) {
  // galleryItems is dereferenced below, so the carousel check has to come first.
  if (!info.isCarousel() || info.downloadMethod != QLatin1String("ytdlp")) return std::nullopt;
  const qsizetype videos =
      std::count_if(info.galleryItems->cbegin(), info.galleryItems->cend(),
                    [](const downloads::GalleryItem& item) { return item.mediaType == downloads::MediaType::video; });
  // Three videos and two images give 3; one video among five images gives none, and the link is
  // handled as a single item.
  if (videos < 2) return std::nullopt;
  return videos;
}

QCoro::Task<void> linkListBatchPause(std::chrono::milliseconds delay) {
  // The timer lives in the coroutine frame and only this coroutine waits; the event loop keeps
  // running.
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(delay);
  co_await timer;
}

// Counts one decision in the session; false: the batch stops.
QCoro::Task<bool> linkListBatchRecord(const LinkListBatchDependencies& deps, const intake::BatchDownloadDecision& decision,
                                      const QString& sessionId, const QString& url) {
  downloads::DownloadsNotifier& notifier = *deps.downloads;
  switch (decision.outcome) {
    case intake::BatchDownloadOutcome::started:
      if (!notifier.ordering().incrementPlaylistCompleted(sessionId)) co_return false;
      // A link that started with some outputs failing counts once as completed and once more as
      // failed, however many outputs failed.
      if (decision.failedOutputCount >= 1) co_return notifier.ordering().incrementPlaylistFailed(sessionId);
      co_return true;
    case intake::BatchDownloadOutcome::skipped: co_return notifier.ordering().incrementPlaylistSkipped(sessionId);
    case intake::BatchDownloadOutcome::cancelled: co_return false;
    case intake::BatchDownloadOutcome::failed:
    case intake::BatchDownloadOutcome::noMatch: break;
  }
  // Failed and noMatch go on here. The text is the decision's own message, else the fixed text for
  // an unavailable format, else the general failed status.
  std::optional<downloads::DownloadEntity> record;
  // Only a link the holder still lists as pending gets a failure record; otherwise the failure is
  // counted without a download id.
  if (deps.holder && deps.holder->hasPendingUrl(url) && deps.recordFailure) {
    const QString text = decision.message ? *decision.message
                         : decision.outcome == intake::BatchDownloadOutcome::noMatch
                             ? QString::fromLatin1(intake::kRequestedFormatUnavailable)
                             : AppLocalizations::statusFailed();
    record = co_await deps.recordFailure(url, text);
  }
  // Recording suspends, so the session may have ended in between and is checked again before
  // counting.
  if (notifier.ordering().isPlaylistSessionActive(sessionId)) {
    co_return notifier.ordering().incrementPlaylistFailed(sessionId,
                                                          record ? std::optional<qint64>(record->id) : std::nullopt);
  }
  // The batch was stopped while the failure was being recorded, so the new record is removed
  // again.
  if (record) co_await notifier.commands().deleteDownload(record->id);
  co_return false;
}

}  // namespace

// Runs the whole batch. The dependencies and links are taken by value because the coroutine
// outlives the call, and the helpers refer to this copy. The screen is a QPointer, and its loss
// counts as a cancellation.
QCoro::Task<void> LinkListBatch::handleBatchDownload(LinkListBatchDependencies deps, QStringList links,
                                                     QPointer<QObject> screen) {
  if (links.isEmpty() || !screen || !deps.downloads) co_return;
  const std::shared_ptr<downloads::DownloadsNotifier> notifier = deps.downloads;
  // Progress, totals and the summary count the links that remain here: five pasted links with one
  // repeated give a total of 4.
  const QStringList urls = downloads::PlaylistDownloadService::deduplicateUrls(links);
  if (urls.size() != links.size()) {
    core::appLogger.warning(QStringLiteral("[Batch] Removed ") + QString::number(links.size() - urls.size()) +
                            QStringLiteral(" duplicate URLs (") + QString::number(links.size()) +
                            QStringLiteral(" -> ") + QString::number(urls.size()) + QStringLiteral(")"));
  }
  const auto warn = [&](const QString& message) {
    if (deps.toasts.warning) deps.toasts.warning(message);
  };
  // Only one session can be active, so a second batch is turned away before anything of it is
  // registered. The start below can still refuse, with the same message.
  if (const auto& active = notifier->state().activePlaylist; active && active->isActive) {
    warn(AppLocalizations::homeBatchInProgress());
    co_return;
  }
  const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString toastKey = QStringLiteral("batch_download_") + sessionId;
  const QString groupId = downloads::batchDownloadGroupId(sessionId);
  const QString title = AppLocalizations::homeBatchDownloadTitle();
  const qint64 total = urls.size();
  if (!notifier->ordering().startPlaylistSession(sessionId, total, groupId, title)) {
    warn(AppLocalizations::homeBatchInProgress());
    co_return;
  }
  // Zero-based positions in the list without duplicates; the holder gets them with the group id
  // and title before any download can start.
  QHash<QString, qint64> indexByUrl;
  for (qsizetype i = 0; i < urls.size(); ++i) indexByUrl.insert(urls[i], i);
  if (deps.holder) deps.holder->stampBatch(urls, groupId, indexByUrl, title);

  bool cancelled = false;
  // Not a plain test: a lost screen or an ended session sets cancelled, and nothing sets it back.
  // A loop that breaks on a false result therefore relies on the cancelled check after it to clean
  // up.
  const auto sessionOk = [&]() {
    if (!screen || !notifier->ordering().isPlaylistSessionActive(sessionId)) cancelled = true;
    return !cancelled;
  };
  const auto progress = [&](const QString& message, double fraction) {
    if (screen && deps.toasts.progress) deps.toasts.progress(toastKey, message, fraction);
  };
  // Every way out ends here: nothing of this batch stays behind to refuse the next one.
  const auto cleanUp = [&](bool endSession) {
    if (deps.holder) deps.holder->clearForUrls(urls, groupId);
    if (endSession && notifier->ordering().isPlaylistSessionActive(sessionId))
      notifier->ordering().endPlaylistSession(sessionId);
    if (deps.toasts.dismiss) deps.toasts.dismiss(toastKey);
  };

  try {
    // Read once, so a change of the settings during the batch does not affect its later links.
    const settings::SettingsState settings = deps.settings ? deps.settings() : settings::SettingsState{};
    core::appLogger.info(QStringLiteral("🎬 [Batch] Starting parallel extraction for ") + QString::number(total) +
                         QStringLiteral(" videos"));
    progress(AppLocalizations::homePreparingBatch(total), 0);

    QList<LinkListBatchAnalysis> results;
    // At least 1, since a chunk of 0 would never advance the loop. Seven links with a chunk of 3
    // run as 3, 3 and 1.
    const int chunk = std::max(1, deps.analysis.chunkSize);
    for (qsizetype start = 0; start < urls.size() && !cancelled; start += chunk) {
      if (!sessionOk()) break;
      const QStringList part = urls.mid(start, chunk);
      bool refused = false;
      for (const QString& url : part) {
        // The analysis fills the first 45 percent of the bar: 4 of 10 links done gives 0.18.
        const double fraction = static_cast<double>(results.size()) / static_cast<double>(total) * 0.45;
        // Each link's site is cleared before any analysis of the chunk starts. A refusal here
        // cancels the whole batch, not just the link.
        const bool allowed = co_await intake::awaitExtractionBreaker(
            deps.analysis.breaker, url, sessionOk, screen, [&](QString platform, int seconds) {
              progress(AppLocalizations::homeBatchCooldownWait(platform, seconds), fraction);
            });
        if (!allowed) {
          refused = true;
          break;
        }
      }
      if (refused) {
        cancelled = true;
        break;
      }
      core::appLogger.info(QStringLiteral("🎬 [Batch] Extracting batch ") + QString::number(start / chunk + 1) +
                           QStringLiteral(": ") + QString::number(part.size()) + QStringLiteral(" videos"));
      // Handed to each analysis for a circuit that opens after the check above. It captures locals
      // by reference, which holds because all analyses of the chunk are awaited below before it
      // goes out of scope.
      const auto waitForCircuit = [&](QString url) -> QCoro::Task<bool> {
        const double fraction = static_cast<double>(results.size()) / static_cast<double>(total) * 0.45;
        co_return co_await intake::awaitExtractionBreaker(
            deps.analysis.breaker, url, sessionOk, screen, [&](QString platform, int seconds) {
              progress(AppLocalizations::homeBatchCooldownWait(platform, seconds), fraction);
            });
      };
      std::vector<QCoro::Task<LinkListBatchAnalysis>> running;
      // A QCoro task runs as soon as it is created, so this loop sets the whole chunk going side
      // by side.
      for (const QString& url : part) running.push_back(linkListBatchAnalyse(deps, url, settings, waitForCircuit));
      // Awaited in list order, so results keeps the order of the links whichever analysis finishes
      // first.
      for (auto& task : running) results.append(co_await std::move(task));
      if (!sessionOk()) break;
      progress(AppLocalizations::homeStartingBatchProgress(results.size(), total),
               static_cast<double>(results.size()) / static_cast<double>(total) * 0.45);
      // The pause falls between chunks only, not after the last one.
      if (start + chunk < urls.size()) {
        co_await linkListBatchPause(deps.analysis.chunkPause);
        if (!sessionOk()) break;
      }
    }
    if (cancelled) {
      cleanUp(true);
      co_return;
    }

    core::appLogger.info(QStringLiteral("✅ [Batch] Extraction complete: ") + QString::number(results.size()) +
                         QStringLiteral(" results"));
    // Read once, so every plan of the batch is fixed to the same base folder even if the setting
    // changes while the user is answering.
    const std::optional<QString> basePath =
        deps.filing.basePath ? std::optional<QString>(deps.filing.basePath()) : std::nullopt;
    notifier->ordering().updatePlaylistPhase(sessionId);
    progress(AppLocalizations::homeStartingBatchProgress(0, results.size()), 0.5);

    QList<LinkListBatchItem> items;
    // The last answer the user gave for all remaining videos; later links try its quality before
    // anything else.
    std::optional<intake::BatchDownloadPlan> remembered;
    const downloads::QualityFallbackService fallback;
    for (qsizetype n = 0; n < results.size() && !cancelled; ++n) {
      const LinkListBatchAnalysis& result = results[n];
      LinkListBatchItem item{result.url, result.proxyRoute, result.info, std::nullopt, std::nullopt};
      if (!result.info) {
        if (!sessionOk()) break;
        item.errorMessage = result.error;
        core::appLogger.warning(QStringLiteral("❌ [Batch] Failed ") + QString::number(n + 1) + QLatin1Char('/') +
                                QString::number(total) + QStringLiteral(": ") + result.error);
        items.append(std::move(item));
      } else if (const std::optional<qsizetype> videos = linkListBatchCollectionSize(*result.info)) {
        // Refused with the way to get it: the link field opens a page's videos to pick from.
        if (!sessionOk()) break;
        // Without info the item takes the failure branch when the plans are started.
        item.info.reset();
        item.errorMessage = AppLocalizations::homeBatchCollectionRefused(*videos);
        core::appLogger.warning(QStringLiteral("[Batch] A collection of ") + QString::number(*videos) +
                                QStringLiteral(" videos is left to the link field: ") + result.url);
        items.append(std::move(item));
      } else {
        core::appLogger.info(QStringLiteral("✅ [Batch] Processing ") + QString::number(n + 1) + QLatin1Char('/') +
                             QString::number(total) + QStringLiteral(": ") + result.info->title);
        if (deps.analysis.rememberAnalysis) deps.analysis.rememberAnalysis(result.url, *result.info);
        std::optional<intake::BatchDownloadPlan> plan;
        if (remembered && remembered->quality) {
          const std::optional<downloads::QualityFallbackResult> match =
              (!deps.qualities.qualityFallbackEnabled || deps.qualities.qualityFallbackEnabled())
                  ? fallback.findBestMatch(*remembered->quality, result.info->availableQualities)
                  : std::nullopt;
          // The same text and media type count as the same quality. This finds it when fallback is
          // switched off or offers no match.
          std::optional<downloads::Quality> exact;
          for (const downloads::Quality& quality : result.info->availableQualities) {
            if (quality.qualityText == remembered->quality->qualityText &&
                quality.mediaType == remembered->quality->mediaType) {
              exact = quality;
              break;
            }
          }
          const std::optional<downloads::Quality> chosen = match ? std::optional(match->quality) : exact;
          if (match && match->isFallback) {
            if (deps.qualities.notifyQualityFallback) {
              deps.qualities.notifyQualityFallback(AppLocalizations::qualityFallbackNotificationTitle(),
                                                   AppLocalizations::qualityFallbackNotificationBody(
                                                       result.info->title, match->warning.value_or(QString())));
            }
            core::appLogger.info(QStringLiteral("[Batch] Quality fallback: ") + match->warning.value_or(QString()));
            // Kept with the item and shown at the end only if its download really started.
            item.fallbackNotice = linkListBatchFallbackNotice(result.info->title, remembered->quality->qualityText,
                                                              match->quality.qualityText);
          }
          if (chosen) {
            // The copy keeps the rest of the remembered choice. Chapter ranges belong to the video
            // they were picked for, and the selected quality must be one that this video offers.
            intake::BatchDownloadPlan reuse = *remembered;
            reuse.quality = chosen;
            if (reuse.config) {
              reuse.config->selectedChapterRanges.reset();
              reuse.config->selectedQualities = {*chosen};
            }
            plan = reuse;
            core::appLogger.info(QStringLiteral("[Batch] Planned quality: ") + chosen->qualityText);
          } else {
            core::appLogger.warning(QStringLiteral("[Batch] Saved quality unavailable; requesting a new choice"));
          }
        }
        // The saved platform preference is considered only while there is no answer for the
        // remaining videos. When such an answer finds no quality here, the user is asked again.
        if (!plan && !remembered && deps.qualities.savedPreference) {
          const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(result.info->url);
          const std::optional<settings::PlatformQualityPreference> saved = deps.qualities.savedPreference(platform);
          if (saved && download_views::SavedChoiceResolution::canApplySavedChoice(*result.info)) {
            const download_views::PlatformPreferenceResolution resolved =
                download_views::SavedChoiceResolution::resolveQualityForPlatformPreference(*saved,
                                                                                      result.info->availableQualities);
            if (resolved.applied && resolved.quality) {
              plan = intake::BatchDownloadPlan::ofQuality(intake::DownloadConfigs::buildConfigFromPreference(*saved, *resolved.quality),
                                                  *resolved.quality);
              core::appLogger.info(QStringLiteral("[Batch] Planned saved ") + core::displayName(platform) +
                                   QStringLiteral(" preference: ") + resolved.quality->qualityText);
              if (resolved.fallbackWarning) {
                core::appLogger.warning(QStringLiteral("[Batch] Saved preference fallback: exactUnavailable"));
              }
            }
          }
        }
        if (!plan) {
          // The count includes the current link: at n = 3 of 10 links, 7 are left.
          const intake::BatchDownloadPlan asked = co_await intake::planBatchDownloadDecision(
              deps.plans, *result.info, sessionOk, static_cast<int>(total - n), screen);
          // The question may stay open for long, so the session is checked again; cancelling one
          // question cancels the whole batch before anything has started.
          if (!sessionOk() || asked.outcome == intake::BatchDownloadPlanOutcome::cancelled) {
            cancelled = true;
            break;
          }
          if (asked.outcome == intake::BatchDownloadPlanOutcome::ready && asked.appliesToRemaining && asked.quality) {
            remembered = asked;
            core::appLogger.info(QStringLiteral("[Batch] Planned quality for remaining videos: ") +
                                 asked.quality->qualityText);
          }
          plan = asked;
        }
        item.plan = basePath ? plan->freezeDestination(*basePath) : *plan;
        items.append(std::move(item));
      }
      if (!sessionOk()) break;
      // Planning moves the bar from 0.5 to 0.7: the second of four links gives 0.6.
      progress(AppLocalizations::homeStartingBatchProgress(n + 1, results.size()),
               static_cast<double>(n + 1) / static_cast<double>(results.size()) * 0.2 + 0.5);
    }
    if (cancelled) {
      cleanUp(true);
      co_return;
    }

    std::shared_ptr<library::LibraryOrganizationScope> organization;
    if (deps.filing.organize) {
      // A list of links has no title of its own to suggest.
      const int alreadyDownloaded = static_cast<int>(
          downloads::PlaylistDownloadService::completedDownloadIdsFor(urls, notifier->state().downloads, groupId).size());
      const std::optional<std::shared_ptr<library::LibraryOrganizationScope>> asked =
          co_await deps.filing.organize(alreadyDownloaded, QString());
      // No answer means the user backed out, and the batch ends. An answer holding a null scope
      // goes on without organization.
      if (!asked || !sessionOk()) {
        cleanUp(true);
        co_return;
      }
      organization = *asked;
    }
    // The vault is opened before the first start, not by whichever start into it comes first.
    QList<intake::BatchDownloadPlan*> plans;
    for (LinkListBatchItem& item : items) {
      // These pointers refer into items, so the list must not grow or shrink while the reservation
      // uses them.
      if (item.plan && item.info) plans.append(&*item.plan);
    }
    const intake::VaultBatchReservation vaultOutputs =
        co_await intake::reserveVaultBatchOutputs(deps.plans.starts, plans, sessionId);
    // Reservation ids are released here too, since no start will follow to take them over.
    if (vaultOutputs.outcome == intake::VaultBatchReservation::Outcome::notOpened || !sessionOk()) {
      co_await intake::releaseVaultBatchOutputs(deps.plans.starts, vaultOutputs.reservationIds);
      if (deps.holder) deps.holder->clearForUrls(urls, groupId);
      if (organization && deps.filing.settleOrganization) co_await deps.filing.settleOrganization(organization);
      cleanUp(true);
      co_return;
    }
    // A refusal does not stop the batch: the items that target the vault fail with the refusal
    // code, and the others still start.
    const bool vaultRefused = vaultOutputs.outcome == intake::VaultBatchReservation::Outcome::refused;
    QStringList notices;
    // C++ allows no co_await inside a catch handler, so the exception is kept, the reservations
    // are released, and it is thrown again afterwards.
    std::exception_ptr thrown;
    try {
      for (qsizetype i = 0; i < items.size(); ++i) {
        if (!sessionOk()) break;
        const LinkListBatchItem& item = items[i];
        intake::BatchDownloadDecision decision;
        if (item.plan && item.info && vaultRefused && item.plan->targetsVault()) {
          decision.outcome = intake::BatchDownloadOutcome::failed;
          decision.message = AppLocalizations::vaultActionFailed(vaultOutputs.refusalCode);
        } else if (item.plan && item.info) {
          // The starts run one after another, each with the proxy route from its own analysis.
          decision = co_await intake::executeBatchDownloadPlan(deps.plans.starts, *item.info, *item.plan, sessionOk,
                                                       item.proxyRoute, settings, screen, organization);
        } else {
          decision.outcome = intake::BatchDownloadOutcome::failed;
          decision.message = item.errorMessage;
        }
        if (!sessionOk()) break;
        // False means that the session no longer takes the count or that the decision was a
        // cancellation; either way the remaining links are not started.
        if (!co_await linkListBatchRecord(deps, decision, sessionId, item.url)) {
          cancelled = true;
          break;
        }
        if (item.fallbackNotice && decision.outcome == intake::BatchDownloadOutcome::started) notices.append(*item.fallbackNotice);
        // Starting fills the last stretch from 0.7 to 1.0: one of two items gives 0.85.
        progress(AppLocalizations::homeStartingBatchProgress(i + 1, items.size()),
                 static_cast<double>(i + 1) / static_cast<double>(items.size()) * 0.3 + 0.7);
      }
    } catch (...) {
      thrown = std::current_exception();
    }
    // What no download bound (a plan that never started) goes back with its inbox folder.
    co_await intake::releaseVaultBatchOutputs(deps.plans.starts, vaultOutputs.reservationIds);
    if (thrown) std::rethrow_exception(thrown);
    if (deps.holder) deps.holder->clearForUrls(urls, groupId);
    if (organization && deps.filing.settleOrganization) co_await deps.filing.settleOrganization(organization);
    if (cancelled) {
      cleanUp(true);
      co_return;
    }
    // Copied before the session is ended, because the summary below needs its counters. If another
    // session has taken its place, the counts fall back to zero rather than showing foreign
    // numbers.
    const std::optional<downloads::PlaylistSession> session = notifier->state().activePlaylist;
    const bool ours = session && session->playlistId == sessionId;
    notifier->ordering().endPlaylistSession(sessionId);
    const qint64 completed = ours ? session->completed : 0;
    const qint64 skipped = ours ? session->skipped : 0;
    const qint64 failed = ours ? session->failed : 0;
    core::appLogger.info(QStringLiteral("[Batch] Completed: ") + QString::number(completed) + QStringLiteral(" started, ") +
                         QString::number(skipped) + QStringLiteral(" skipped, ") + QString::number(failed) +
                         QStringLiteral(" failed"));
    const QString summary =
        AppLocalizations::playlistBatchSummary(ours ? session->total : total, completed, skipped, failed);
    if (screen && !notices.isEmpty()) {
      // The qualities that fell back are named under the summary, as a warning of its own.
      if (deps.toasts.dismiss) deps.toasts.dismiss(toastKey);
      if (deps.toasts.warning) deps.toasts.warning(summary + QLatin1Char('\n') + notices.join(QLatin1Char('\n')));
    } else if (screen && deps.toasts.complete) {
      // The last argument is true only if no link failed; skipped links do not change it.
      deps.toasts.complete(toastKey, summary, failed == 0);
    }
  } catch (...) {
    // Frees the session, the holder's entries and the toast before the exception goes on to the
    // caller.
    cleanUp(true);
    throw;
  }
}

}  // namespace app::home
