/*
 * Carries one link from the field, a background request or the waiting list to a started download.
 * startDownload cleans and classifies the text, then opens a dialog or calls runSingleLink, which
 * claims the notifier's slot and starts from a cached analysis, from the link alone or after a
 * detached analysis. That analysis comes back through onExtractionChanged or
 * checkPendingExtraction, and showPendingResultDialog or reportAnalysisFailure settles it. The
 * road can be destroyed during a co_await, so its coroutines hold shared pointers and check a
 * QPointer to the screen before they touch members again.
 */
#include "features/intake/public/single_link_road.h"

#include "features/intake/public/capture_popup.h"

#include "core/links/url_normalizer.h"
#include "core/links/validators.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/video_preview.h"
#include "features/intake/public/domain/duplicate_link.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/intake/download_starter.h"
#include "features/intake/public/intake_questions.h"
#include "features/intake/public/link_field.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTimer>

#include <exception>
#include <utility>

namespace app::intake {

using downloads::ExtractionNotifier;
using downloads::ExtractionOwner;
using downloads::ExtractionState;
using downloads::VideoInfo;
using l10n::AppLocalizations;

namespace {

// Not awaited: the popup's channel reports its own failures.
void sendToPopup(std::shared_ptr<CapturePopup> popup, PopupActionResult result) {
  if (!popup) return;
  // The lambda captures nothing and takes both values as parameters: parameters are kept in the
  // coroutine's frame, while captures would die with the temporary lambda at the first suspension.
  core::runDetached(
      [](std::shared_ptr<CapturePopup> target, PopupActionResult sent) -> QCoro::Task<void> {
        co_await target->setActionResult(std::move(sent));
      }(std::move(popup), std::move(result)),
      QStringLiteral("[Capture] setActionResult on extraction error failed"));
}

// A state without an owner counts as the home screen's; only one that names another owner is left
// alone by the callers.
bool singleLinkRoadHomeOwned(const ExtractionState& state) {
  return !state.owner || *state.owner == ExtractionOwner::home;
}

// Ended with nothing to show: neither a failure nor a result waits. onExtractionChanged uses it to
// recognise an analysis that stopped without an outcome.
bool singleLinkRoadIdle(const ExtractionState& state) {
  return !state.isBusy() && !state.error && !state.pendingVideoInfo;
}

// Direction marks and zero-width characters copied along with a link would end up inside it and
// make the tool see another address.
QString singleLinkRoadWithoutFormatControls(const QString& text) {
  QString kept;
  kept.reserve(text.size());
  for (const QChar character : text) {
    // Drops the Unicode format category, so a link copied with a trailing U+200E loses that one
    // character and keeps the rest. Ordinary spaces are not in this category; the callers trim
    // them afterwards.
    if (character.category() != QChar::Other_Format) kept.append(character);
  }
  return kept;
}

// The cookies file goes once the analysis has ended, whatever its outcome.
QCoro::Task<void> singleLinkRoadRunAnalysis(std::shared_ptr<ExtractionNotifier> extraction, QString link,
                                            std::optional<QString> cookiesFile,
                                            downloads::ExtractVideoInfoOptions options,
                                            std::function<void(const QString&)> releaseCookiesFile) {
  // A destructor does the release, so it also happens when startExtraction throws. The guard keeps
  // its own copy of the path because cookiesFile is moved into the call below; without a path it
  // does nothing.
  struct Release {
    std::optional<QString> path;
    std::function<void(const QString&)> release;
    ~Release() {
      if (path && release) release(*path);
    }
  } done{cookiesFile, std::move(releaseCookiesFile)};
  co_await extraction->startExtraction(std::move(link), std::move(cookiesFile), std::move(options));
}

// Takes the history by value, so a detached write keeps it alive after the road is gone.
QCoro::Task<void> singleLinkRoadRemember(std::shared_ptr<downloads::ExtractionHistoryNotifier> history, QString link,
                                         VideoInfo info) {
  co_await history->addExtraction(std::move(link), std::move(info));
}

// Once the analysis names the media, another listed link to it asks like the link itself did:
// true to go on with the start. Rows of this very link were asked about before the analysis.
QCoro::Task<bool> singleLinkRoadGoesOnForTheSameMedia(std::shared_ptr<IntakeQuestions> questions,
                                                      std::shared_ptr<DownloadListView> list, QPointer<QObject> screen,
                                                      QString link, std::optional<QString> mediaKey) {
  // Without a media key, a screen, a list or someone to ask there is no question to put, and the
  // start goes on.
  if (!mediaKey || !screen || !list || !canAsk(questions, IntakeQuestions::Question::duplicateLink)) co_return true;
  QList<downloads::DownloadEntity> others;
  for (const downloads::DownloadEntity& row : list->downloads()) {
    // Testing one row at a time against the link filters out the rows the user has already
    // answered for; otherwise "download again" would be followed by the same question a second
    // time.
    if (!findDuplicateDownload({row}, link)) others.append(row);
  }
  // This search goes by the media key alone. With rows A (this link) and B (another link, same
  // key), A was dropped above and B is the one asked about.
  const std::optional<DuplicateDownload> duplicate = findDuplicateDownload(others, QString(), mediaKey);
  if (!duplicate) co_return true;
  const qint64 existing = duplicate->row.id;
  const DuplicateLinkChoice choice = co_await questions->askDuplicateLink(*duplicate);
  if (choice == DuplicateLinkChoice::downloadAgain) co_return true;
  if (choice == DuplicateLinkChoice::showIt && screen) co_await list->revealDownload(existing);
  // Every choice but downloadAgain ends here, a reveal included: the caller must then not start.
  co_return false;
}

}  // namespace

SingleLinkRoad::SingleLinkRoad(SingleLinkRoadDependencies dependencies, LinkField& field, QObject* screen,
                               QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), field_(field), screen_(screen) {
  // Child of this road, so it is destroyed with it, and set here once: the other methods use
  // decision_ without a null check. It is handed the snapshots_ that runSingleLink fills per link.
  decision_ = new DownloadDecision(deps_.decision, snapshots_, screen, this);
}

SingleLinkRoad::~SingleLinkRoad() = default;

void SingleLinkRoad::completeAdmission(const QString& link, bool started) const {
  if (deps_.screen) deps_.screen->completeAdmission(link, started);
}

void SingleLinkRoad::snack(RoadSnackKind kind, l10n::LiveText message) const {
  if (deps_.decision.snack) deps_.decision.snack(RoadSnack{kind, std::move(message), {}, {}});
}

// The text comes from the background request, else from a link whose turn has come, else from the
// field. Cases that return have handled the input; cases that break fall to the refusal at the
// end.
QCoro::Task<void> SingleLinkRoad::startDownload(StartDownloadOptions options) {
  if (!screen_) co_return;
  const bool background = options.backgroundRequestUrl.has_value();
  const bool fromField = !background && !options.nextLink;
  const QString source = background ? *options.backgroundRequestUrl : options.nextLink ? *options.nextLink : field_.text();
  const QString trimmed = singleLinkRoadWithoutFormatControls(source).trimmed();
  const QString link = core::Validators::normalizeDownloadableInput(trimmed);
  // Only text that came from the field is written back in its cleaned form. A background or
  // waiting link must not overwrite what the user is typing.
  if (fromField && link != trimmed) field_.setText(link);

  // Held here: a route may outlive the road (its dialog closes after the screen went).
  const std::shared_ptr<LinkRoutes> routes = deps_.routes;
  switch (classifyInput(link)) {
    case SmartInputType::empty:
      // A background request with no text ends silently; drawing the eye to the field would answer
      // something the user did not do.
      if (!background && deps_.screen) deps_.screen->requestAttention();
      co_return;
    case SmartInputType::multipleUrls:
      if (takesRoute(routes, LinkRoutes::Route::batchImport)) co_await routes->showBatchImport(link);
      co_return;
    case SmartInputType::searchKeyword:
      if (!background && takesRoute(routes, LinkRoutes::Route::searchSheet)) {
        const QPointer<QObject> screen = screen_;
        const std::optional<QString> picked = co_await routes->openSearchSheet(link);
        // field_ is a reference and the road may be gone after the sheet, so the screen is checked
        // before either is used. A sheet closed without a pick ends the request.
        if (!screen || !picked) co_return;
        // The picked video goes on as if its link had been pasted.
        field_.setText(*picked);
        // Empty options make this call read its text from the field, so setText has to come first.
        // The picked text is classified anew and may take a different case than the keyword did.
        co_await startDownload(StartDownloadOptions{});
        co_return;
      }
      break;
    case SmartInputType::playlist:
      if (!background && takesRoute(routes, LinkRoutes::Route::youtubePlaylist) &&
          core::Validators::isDownloadableUrl(link) &&
          UrlClassifierService::instance().classifySource(link).platform == core::VideoPlatform::youtube) {
        // Answered before the sheet opens: the sheet may stay open for long, and a waiting
        // admission would hang on it. Nothing of the road is used after the wait.
        completeAdmission(link, false);
        co_await routes->showYouTubePlaylistSheet(link);
        co_return;
      }
      [[fallthrough]];
    case SmartInputType::channel:
    case SmartInputType::unsupportedUrl:
    case SmartInputType::singleVideo:
      // Only an http(s) link with a host goes on, so nothing the user typed (a text starting
      // with "-" included) can reach a tool as anything but that link. Channels, authors and
      // pages that list several items open the source dialog; the rest is analysed as one item.
      if (core::Validators::isDownloadableUrl(link)) {
        // A playlist that did not take the YouTube sheet arrives here too. Background requests
        // skip the picker, because no one is there to choose, and are read as one item.
        if (!background && takesRoute(routes, LinkRoutes::Route::sourcePicker) &&
            classifyInput(link) != SmartInputType::singleVideo) {
          const QPointer<QObject> screen = screen_;
          const std::shared_ptr<RoadScreen> admit = deps_.screen;
          const bool opened = co_await routes->openSourcePicker(link);
          // The road's members are needed again below when the picker did not open, so a screen
          // that went during the wait ends the request here.
          if (!screen) co_return;
          if (opened) {
            if (admit) admit->completeAdmission(link, false);
            co_return;
          }
        }
        co_await runSingleLink(link, background, std::move(options));
        co_return;
      }
      break;
  }
  // Reached by text that is no startable link, and by a keyword that has no search sheet or came
  // in the background. The admission hears the refusal in each case; the field shows it only for a
  // foreground request.
  completeAdmission(link, false);
  if (!background && deps_.screen) deps_.screen->showFieldError(AppLocalizations::homeUrlInvalid());
}

// The order matters: ask about duplicates, claim the slot, store the snapshot, then take the first
// source that fits: cached analysis, link alone, full analysis. Once the slot is claimed, each way
// out has to give it back through finishRequest.
QCoro::Task<void> SingleLinkRoad::runSingleLink(QString link, bool background, StartDownloadOptions options) {
  // What the flow needs after a wait, held here: the road dies with the screen.
  const std::shared_ptr<ExtractionNotifier> extraction = deps_.analysis.extraction;
  const std::shared_ptr<RoadScreen> admit = deps_.screen;
  const std::shared_ptr<DownloadListView> list = deps_.list;
  const QPointer<QObject> screen = screen_;
  if (!extraction) co_return;
  // Captures the screen's shared pointer and not this, so an admission can still be answered after
  // the road is destroyed.
  const auto answer = [admit](const QString& forLink, bool started) {
    if (admit) admit->completeAdmission(forLink, started);
  };

  // A second full copy of a link the list already has is started only when the user says so.
  if (!background && canAsk(deps_.decision.questions, IntakeQuestions::Question::duplicateLink) && list) {
    if (const std::optional<DuplicateDownload> duplicate = findDuplicateDownload(list->downloads(), link)) {
      const std::shared_ptr<IntakeQuestions> questions = deps_.decision.questions;
      const qint64 existing = duplicate->row.id;
      const DuplicateLinkChoice choice = co_await questions->askDuplicateLink(*duplicate);
      // A screen that closed while the question was open counts as a refusal, whatever was chosen.
      // The admission is answered before the reveal, which may itself wait.
      if (choice != DuplicateLinkChoice::downloadAgain || !screen) {
        answer(link, false);
        if (choice == DuplicateLinkChoice::showIt && screen) co_await list->revealDownload(existing);
        co_return;
      }
    }
  }

  // The radar's preview names the placeholder row at once when it is of this link.
  std::optional<downloads::VideoPreview> preview =
      deps_.previews ? deps_.previews->clipboardPreview() : std::nullopt;
  // The clipboard may hold another link by now; its title and thumbnail would then label the wrong
  // row.
  if (preview && !core::UrlNormalizer::same(preview->rawUrl, link)) preview.reset();
  // The ids listed before the claim. If they are 4 and 7 and the list later holds 4, 7 and 9, row
  // 9 is the one this request added.
  QSet<qint64> baseline;
  if (list) {
    for (const downloads::DownloadEntity& download : list->downloads()) baseline.insert(download.id);
  }
  if (!background) {
    // A user's request goes before a background one. This has to come before tryBeginRequest, and
    // the link that gave way loses its snapshot and has its admission answered, since nothing else
    // will finish it.
    if (const std::optional<QString> yielded = extraction->yieldBackgroundExtraction(link)) {
      snapshots_.discard(*yielded);
      answer(*yielded, false);
    }
  }
  downloads::ExtractionClaim claim;
  claim.background = background;
  claim.baselineDownloadIds = baseline;
  if (preview) claim.provisionalUploader = preview->uploader;
  if (!extraction->tryBeginRequest(link, preview ? preview->title : std::nullopt,
                                   preview ? preview->thumbnailUrl : std::nullopt, std::move(claim))) {
    // A link put in the waiting list gets no answer yet, because startNextLink runs it later and
    // that run answers. When takeAsNext declines, for example because this very link is being
    // read, the user is told that a reading is in progress.
    if (!background && takeAsNext(link)) co_return;
    answer(link, false);
    if (!background) snack(RoadSnackKind::info, &AppLocalizations::homeExtractionInProgress);
    co_return;
  }
  // Link and generation together name this claim. After a wait the link alone would not tell it
  // from a later request for the same link.
  const qint64 generation = extraction->requestGeneration();
  if (!background) {
    if (list) list->revealForRequest();
    // A matching preview has already filled the provisional row, so the extra lookup runs only
    // without one.
    if (!preview) enrichProvisionalMetadata(link);
  }
  if (deps_.analytics) {
    deps_.analytics->track(QStringLiteral("url_pasted"), {{QStringLiteral("platform"), analyticsPlatformOf(link)}});
  }

  const settings::SettingsState settings = deps_.decision.settings ? deps_.decision.settings() : settings::SettingsState{};
  // The proxy route is fixed once here and goes into the snapshot, the decision and the analysis,
  // so that a settings change during a wait cannot send one download over two routes.
  const core::ProxyRouteSnapshot route =
      options.proxyRoute ? *options.proxyRoute : core::captureProxyRoute(deps_.decision.proxyResolver);
  SubmissionSnapshot snapshot;
  // The caller's preset wins, then the active one, then a default-constructed state when no source
  // is set.
  snapshot.presetOverride = options.presetOverride ? *options.presetOverride
                            : deps_.decision.activePreset ? deps_.decision.activePreset()
                                                          : settings::ActivePresetState{};
  snapshot.settings = settings;
  snapshot.proxyRoute = route;
  snapshot.suppressInteractiveFallback = options.suppressInteractiveFallback;
  // Stored under the link before the first wait. It stays there while an analysis runs;
  // release(false) and reportAnalysisFailure discard it.
  snapshots_.capture(link, snapshot);

  // Gone screen or superseded request: give the slot back and tell a waiting admission.
  const auto release = [this, extraction, answer, screen, link, generation](bool started) {
    // The slot is given back in both cases. Only a request that did not start also drops its
    // snapshot, which is a member and so needs the screen check, and answers the admission.
    extraction->finishRequest(link, generation);
    if (started) return;
    if (screen) snapshots_.discard(link);
    answer(link, false);
  };

  // Until the analysis runs, or until a start decided from a cached one lists its row, the road
  // takes a few milliseconds: paint once, when it is there, rather than a half-done frame that
  // keeps it waiting.
  core::FrameHold frames = deps_.screen ? deps_.screen->holdFrames() : core::FrameHold();
  std::optional<VideoInfo> cached;
  if (deps_.analysis.history) {
    // The local pointer keeps the history alive during the lookup even if the road is destroyed
    // meanwhile.
    const std::shared_ptr<downloads::ExtractionHistoryNotifier> history = deps_.analysis.history;
    cached = co_await history->getCachedAsync(link);
  }
  // During the lookup the screen may have closed or another request may have taken the slot; going
  // on would start a download nobody waits for.
  if (!screen || !extraction->isRequestActive(link, generation)) {
    release(false);
    co_return;
  }

  if (cached) {
    // The uploader's name wins; without one the author's username stands in, and with neither the
    // field stays unset.
    const std::optional<QString> uploader =
        cached->uploader ? cached->uploader
                         : (cached->author ? std::optional<QString>(cached->author->username) : std::nullopt);
    extraction->updateProvisionalMetadata(cached->thumbnail, cached->title, uploader, link);
    core::appLogger.info(QStringLiteral("⚡ [Cache] Using cached extraction for: ") + cached->title);
    bool started = false;
    // A throwing decision leaves started false and falls through to the closing steps, so the slot
    // and the admission are still settled.
    try {
      const bool goesOn = background || co_await singleLinkRoadGoesOnForTheSameMedia(deps_.decision.questions, list, screen,
                                                                                     link, cached->mediaKey());
      // The duplicate question may have outlasted the road, and decision_ is a member, so the
      // screen is checked again right before use.
      if (goesOn && screen) started = co_await decision_->handleDownloadDecision(*cached, link, route);
    } catch (const std::exception& error) {
      core::appLogger.warning(QStringLiteral("[Home] Decision for a cached analysis failed: ") +
                              QString::fromUtf8(error.what()));
    }
    // The hand-off is awaited before completeDecision, so the rows read for that call are those
    // listed after it.
    if (started && screen) co_await synchronizeHistory(link, baseline);
    extraction->completeDecision(started, list ? list->downloads() : QList<downloads::DownloadEntity>{}, link);
    answer(link, started);
    // field_ belongs to the screen's side and is touched only while that lives. A start that was
    // declined leaves the link in the field for another try.
    if (screen && started) {
      clearUrlInputForCompletedRequest(field_, link);
      if (!background) {
        snack(RoadSnackKind::success, [title = cached->title] { return AppLocalizations::homeDownloadStarted(title); });
      }
    }
    release(started);
    frames.release();
    co_return;
  }

  // The link, the preset and the settings decide the start alone: no analysis runs first, the
  // download's own run reads the link once and describes the media before its transfer (a queued
  // start too, when the queue runs it from its stored plan).
  if (const std::optional<downloads::Quality> quality =
          deps_.startsFromTheLinkAlone ? decision_->linkOnlyQuality(link, snapshot) : std::nullopt) {
    // There has been no wait since the last screen check, so the road's members can still be used
    // here. These values stand in for an analysis.
    VideoInfo provisional;
    provisional.url = link;
    // The row shows the link (or the radar's title) until the run describes the media.
    provisional.title = preview && preview->title && !preview->title->trimmed().isEmpty() ? *preview->title : link;
    if (preview) {
      provisional.thumbnail = preview->thumbnailUrl;
      provisional.uploader = preview->uploader;
    }
    provisional.downloadMethod = QStringLiteral("ytdlp");
    // The link itself was asked about above; the page the run finds it leads to may be listed too,
    // or the same media under another link.
    auto keepDuplicate = [questions = deps_.decision.questions, list, screen, link,
                          background](qint64 id, VideoInfo info, QString page) -> QCoro::Task<bool> {
      // True keeps the download, false gives it up. The coroutine reads its captures from the
      // closure, so the std::function that holds it must stay alive until the call has finished.
      if (background || !screen || !list || !canAsk(questions, IntakeQuestions::Question::duplicateLink)) co_return true;
      // The page is worth comparing only when it differs from the link. If the run stayed on the
      // same address, otherPage is empty and only the media key is left to match.
      const QString otherPage = page.isEmpty() || core::UrlNormalizer::same(page, link) ? QString() : page;
      const std::optional<QString> key = info.mediaKey();
      if (otherPage.isEmpty() && !key) co_return true;
      QList<downloads::DownloadEntity> others;
      for (const downloads::DownloadEntity& row : list->downloads()) {
        // The running download is itself in the list by now, so its own id is left out; otherwise
        // it would be reported as its own duplicate. Rows of the original link were settled before
        // the start.
        if (row.id != id && !findDuplicateDownload({row}, link)) others.append(row);
      }
      const std::optional<DuplicateDownload> duplicate = findDuplicateDownload(others, otherPage, key);
      if (!duplicate) co_return true;
      const DuplicateLinkChoice choice = co_await questions->askDuplicateLink(*duplicate);
      if (choice == DuplicateLinkChoice::downloadAgain) co_return true;
      // The reveal comes before the refusal is returned, and only while a screen is there to show
      // it.
      if (choice == DuplicateLinkChoice::showIt && screen) co_await list->revealDownload(duplicate->row.id);
      co_return false;
    };
    bool started = false;
    try {
      started = co_await decision_->startFromLink(provisional, *quality, std::move(keepDuplicate));
    } catch (const std::exception& error) {
      core::appLogger.warning(QStringLiteral("[Home] A start from the link failed: ") + QString::fromUtf8(error.what()));
    }
    // The same closing order as for a cached analysis: hand-off, completeDecision, admission,
    // field, and the slot last.
    if (started && screen) co_await synchronizeHistory(link, baseline);
    extraction->completeDecision(started, list ? list->downloads() : QList<downloads::DownloadEntity>{}, link);
    answer(link, started);
    if (screen && started) {
      clearUrlInputForCompletedRequest(field_, link);
      if (!background) {
        snack(RoadSnackKind::success, [title = provisional.title] { return AppLocalizations::homeDownloadStarted(title); });
      }
    }
    release(started);
    frames.release();
    co_return;
  }

  core::appLogger.info(QStringLiteral("[Home] Analysing with ") + settings::displayName(settings.downloadEngine));
  std::optional<QString> cookiesFile;
  // Copied before the wait: the road may be gone by its end.
  const std::shared_ptr<LinkAnalysisHooks> hooks = deps_.analysis.hooks;
  const std::function<void(const QString&)> releaseCookies = [hooks](const QString& path) {
    if (hooks) hooks->releaseCookiesFile(path);
  };
  if (hooks) {
    try {
      cookiesFile = co_await hooks->cookiesFileForUrl(link);
    } catch (const std::exception&) {
      // Cookies are optional: a failed lookup is logged and the analysis goes on without a file.
      core::appLogger.debug(QStringLiteral("🍪 [Cookies] No cookies available for this URL"));
      cookiesFile.reset();
    }
    if (cookiesFile) core::appLogger.info(QStringLiteral("🍪 [Cookies] Found cookies for URL, using: ") + *cookiesFile);
  }
  if (!screen || !extraction->isRequestActive(link, generation)) {
    // singleLinkRoadRunAnalysis normally releases the file, but it has not been called yet on this
    // way out, so the file is released here.
    if (cookiesFile && releaseCookies) releaseCookies(*cookiesFile);
    release(false);
    co_return;
  }
  // Called only when an analysis is really about to run; starts from the cache or from the link
  // alone have returned before this point.
  if (options.onBackgroundExtraction) options.onBackgroundExtraction();
  downloads::ExtractVideoInfoOptions analysis;
  analysis.engine = settings.downloadEngine;
  analysis.proxyUrl = route.proxyUrl;
  // The analysis runs on its own; its result comes back through the extraction state.
  core::runDetached(singleLinkRoadRunAnalysis(extraction, link, cookiesFile, std::move(analysis), releaseCookies),
                    QStringLiteral("[Home] analysis"));
  // Ends the claim without release(), because the outcome is still open: the snapshot has to stay
  // for the decision, and the admission is answered when the result, a failure or an idle state
  // arrives.
  extraction->finishRequest(link, generation);
}

QCoro::Task<void> SingleLinkRoad::showPendingResultDialog(VideoInfo info, std::optional<core::ProxyRouteSnapshot> route,
                                                          std::optional<QString> requestUrl) {
  if (!screen_) co_return;
  if (pendingResultDialogOpen_) {
    // One decision is open at a time. There is a single waiting place, so with A open and B
    // waiting, a result C takes B's place.
    queued_ = QueuedResult{info, requestUrl, route};
    core::appLogger.info(QStringLiteral("📋 Queued extraction result (dialog active): ") + info.title);
    co_return;
  }
  pendingResultDialogOpen_ = true;
  core::appLogger.info(QStringLiteral("📋 Showing pending extraction result: ") + info.title);
  const QString link = requestUrl ? *requestUrl : info.url;
  const std::shared_ptr<ExtractionNotifier> extraction = deps_.analysis.extraction;
  const std::shared_ptr<RoadScreen> admit = deps_.screen;
  const std::shared_ptr<DownloadListView> list = deps_.list;
  const QPointer<QObject> screen = screen_;
  // Read before any wait, since the notifier's state may belong to another link later. Silent
  // drops the duplicate question and the success message; the decision itself still runs.
  const bool silent = extraction && extraction->state().background && extraction->state().url &&
                      core::UrlNormalizer::same(*extraction->state().url, link);
  // The rows listed before this link was claimed: a row beyond them is its new download.
  QSet<qint64> before;
  if (extraction && extraction->state().url && core::UrlNormalizer::same(*extraction->state().url, link)) {
    // The claim's own baseline is preferred, because rows may have been added during the analysis.
    // When the state is already about another link, the current rows have to do.
    before = extraction->state().baselineDownloadIds;
  } else if (list) {
    for (const downloads::DownloadEntity& download : list->downloads()) before.insert(download.id);
  }

  // A decision that starts at once lists its row within a frame; one that asks is painted at the
  // hold's limit.
  core::FrameHold frames = deps_.screen ? deps_.screen->holdFrames() : core::FrameHold();
  bool started = false;
  try {
    const bool goesOn = silent || co_await singleLinkRoadGoesOnForTheSameMedia(deps_.decision.questions, list, screen, link,
                                                                               info.mediaKey());
    if (goesOn && screen) started = co_await decision_->handleDownloadDecision(info, requestUrl, route);
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("[Home] Decision for an analysis failed: ") + QString::fromUtf8(error.what()));
  }
  if (screen && started) {
    clearUrlInputForCompletedRequest(field_, link);
    if (!silent) snack(RoadSnackKind::success, [title = info.title] { return AppLocalizations::homeDownloadStarted(title); });
  }
  // Cleared before the hand-off's wait, so a result that arrives meanwhile is shown and not
  // queued. When the screen is gone the flag is gone with the road and must not be written.
  if (screen) pendingResultDialogOpen_ = false;
  if (screen && started) co_await synchronizeHistory(link, before);
  const QList<downloads::DownloadEntity> rows = list ? list->downloads() : QList<downloads::DownloadEntity>{};
  // The hand-off was another wait. With the road destroyed, only the pointers held in locals may
  // be used, yet the notifier and the admission still get their outcome.
  if (!screen) {
    if (extraction) extraction->completeDecision(started, rows, link);
    if (admit) admit->completeAdmission(link, started);
    co_return;
  }
  if (extraction) extraction->completeDecision(started, rows, link);
  if (queued_) {
    QueuedResult next = std::move(*queued_);
    // Emptied before the timer is set, so the same result cannot be shown twice. The timer has
    // this road as its context and does not fire once the road is destroyed.
    queued_.reset();
    QTimer::singleShot(0, this, [this, next = std::move(next)] {
      core::runDetached(showPendingResultDialog(next.info, next.route, next.requestUrl), QStringLiteral("[Home]"));
    });
  }
  if (admit) admit->completeAdmission(link, started);
}

// Uses the extraction notifier without a null check, so call it only where one is known to exist,
// as runSingleLink does.
void SingleLinkRoad::enrichProvisionalMetadata(const QString& link) {
  if (!deps_.previews) return;
  core::runDetached(
      [](std::shared_ptr<LinkPreviews> previews, std::shared_ptr<ExtractionNotifier> extraction,
         QString url) -> QCoro::Task<void> {
        try {
          const std::optional<downloads::VideoPreview> preview = co_await previews->lightPreview(url);
          // Only fields still missing, and only while this link is the one being read.
          if (preview && preview->hasFetchedMetadata) {
            // The last argument limits the update to missing fields, so a title that is already
            // known is not replaced by the preview's.
            extraction->updateProvisionalMetadata(preview->thumbnailUrl, preview->title, preview->uploader, url, true);
          }
        } catch (const std::exception& error) {
          core::appLogger.debug(QStringLiteral("Failed to enrich provisional metadata for ") + linkForLog(url) +
                                QStringLiteral(": ") + QString::fromUtf8(error.what()));
        }
      }(deps_.previews, deps_.analysis.extraction, link),
      QStringLiteral("[Home] provisional metadata"));
}

// Failures are logged and not passed on: the download has already started, and a list that cannot
// show it does not undo that. Callers must check the screen again afterwards, because this waits.
QCoro::Task<void> SingleLinkRoad::synchronizeHistory(QString link, QSet<qint64> before) {
  if (!deps_.list) co_return;
  const std::shared_ptr<DownloadListView> list = deps_.list;
  try {
    co_await list->handOff(std::move(link), std::move(before));
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("[Home] The download list could not show the new download: ") +
                            QString::fromUtf8(error.what()));
  }
}

// Settles a failed analysis: clears the error, tells the popup or asks for a sign-in, drops forced
// options, then ends the admission and the snapshot. Without a link only the first steps and the
// field's message apply.
void SingleLinkRoad::reportAnalysisFailure(const std::optional<QString>& link, const QString& error) {
  const downloads::DownloadErrorCode code = downloads::DownloadErrorClassifier::classifyMessage(error);
  const QString hint = downloads::DownloadErrorCodeX::hint(code);
  if (deps_.analysis.extraction) deps_.analysis.extraction->clearError();
  const bool signInWall = code == downloads::DownloadErrorCode::loginRequired;
  std::optional<SignInWall> wall;
  // Set only for a sign-in failure with a known link; the popup's operation id is added below if
  // the popup asked for that link.
  if (signInWall && link) wall = SignInWall{*link, QString()};
  // The popup that asked to download this link at once hears why it could not; a sign-in wall is
  // the front door's question, which the popup's sign-in row answers.
  if (const std::optional<CaptureDirectToken> direct = decision_->captureDirect();
      direct && link && core::UrlNormalizer::same(direct->link, *link)) {
    // The token is cleared once its link has failed, so a later failure is not reported to the
    // same popup request.
    decision_->clearCaptureDirect();
    if (const std::shared_ptr<CapturePopup> popup = deps_.decision.popup) {
      popup->allowDownloadRetry(*link);
      if (signInWall) {
        // wall holds a value here: this branch needs signInWall, and the enclosing condition has
        // already required the link. The popup gets no failed result in this case, as the sign-in
        // question replaces it.
        wall->popupOperationId = direct->operationId;
      } else {
        PopupActionResult result;
        result.kind = PopupActionResult::Kind::failed;
        result.operationId = direct->operationId;
        result.sourceUrl = *link;
        result.message = hint;
        sendToPopup(popup, std::move(result));
      }
    }
  }
  if (wall) {
    if (canAsk(deps_.decision.questions, IntakeQuestions::Question::signIn)) {
      core::runDetached(deps_.decision.questions->askSignIn(*wall), QStringLiteral("[Home] sign-in question"));
    } else if (!wall->popupOperationId.isEmpty()) {
      // Nobody at the front door to ask: the popup that asked for the link shows its sign-in row.
      sendToPopup(deps_.decision.popup, PopupActionResult::signInWall(*wall));
    }
  }
  // Forced options for another link are kept. A failure without a link cannot be matched to one,
  // so it clears them as well.
  if (const std::optional<QString> forced = decision_->forcedOptionsUrl();
      forced && (!link || core::UrlNormalizer::same(*forced, *link))) {
    decision_->clearForcedOptions();
  }
  // With no link there is no snapshot, admission or record to settle, so the hint goes under the
  // field and the rest is skipped.
  if (!link) {
    if (deps_.screen) deps_.screen->showFieldError(hint);
    return;
  }
  core::appLogger.warning(QStringLiteral("[Home] Analysis failed for ") + linkForLog(*link));
  snapshots_.discard(*link);
  completeAdmission(*link, false);
  const std::shared_ptr<LinkAnalysisHooks> hooks = deps_.analysis.hooks;
  if (hooks) hooks->analysisFailed(code);
  // The record gets the raw error text, while the user sees the hint chosen from its error code.
  if (hooks && hooks->recordsFailures()) {
    core::runDetached(hooks->recordFailure(*link, error), QStringLiteral("[Home] failure record"));
  } else if (deps_.analysis.extraction) {
    // Nothing records the failure: the hint is the whole report, and the slot is free again.
    deps_.analysis.extraction->completeRecordedFailure(
        std::nullopt, deps_.list ? deps_.list->downloads() : QList<downloads::DownloadEntity>{});
  }
  snack(RoadSnackKind::error, l10n::fixedText(hint));
}

void SingleLinkRoad::checkPendingExtraction() {
  if (!screen_ || !deps_.analysis.extraction) return;
  // A copy, because reportAnalysisFailure takes references into it and calls clearError on the
  // notifier while still using them.
  const ExtractionState state = deps_.analysis.extraction->state();
  // Results and errors that belong to another owner are left untouched for that owner to take.
  if (!singleLinkRoadHomeOwned(state)) return;
  if (state.error) {
    reportAnalysisFailure(state.url, *state.error);
    return;
  }
  // While a decision is open the result stays with the notifier and is not consumed; consuming it
  // takes it away from any other reader.
  if (state.pendingVideoInfo && !pendingResultDialogOpen_) {
    std::optional<VideoInfo> result = deps_.analysis.extraction->consumePendingResult();
    if (!result) return;
    // Remembered under the link that was requested, because runSingleLink looks the cache up by
    // that link; the result's own address is used only when the state has none.
    if (deps_.analysis.history)
      core::runDetached(singleLinkRoadRemember(deps_.analysis.history, state.url.value_or(result->url), *result),
                        QStringLiteral("[Home]"));
    core::runDetached(showPendingResultDialog(*result, state.proxyRoute, state.url), QStringLiteral("[Home]"));
  }
}

// True means the link is in the waiting list, also when it was there already. False means the
// caller has to answer: the text is not one startable link, or it is the link being read now.
bool SingleLinkRoad::takeAsNext(const QString& text) {
  // Cleaned in the same way as in startDownload, so that the comparisons below see the form that
  // would be started.
  const QString link = core::Validators::normalizeDownloadableInput(singleLinkRoadWithoutFormatControls(text).trimmed());
  if (!core::Validators::isDownloadableUrl(link) || classifyInput(link) == SmartInputType::multipleUrls) return false;
  const std::optional<QString> current =
      deps_.analysis.extraction ? deps_.analysis.extraction->state().url : std::nullopt;
  if (current && core::UrlNormalizer::same(*current, link)) return false;
  for (const QString& waiting : std::as_const(nextLinks_)) {
    if (core::UrlNormalizer::same(waiting, link)) return true;
  }
  nextLinks_.append(link);
  core::appLogger.info(QStringLiteral("[Home] Another link is being read; this one goes next"));
  // The slot may have come free meanwhile, with no change left to start it.
  QTimer::singleShot(0, this, &SingleLinkRoad::startNextLink);
  return true;
}

// May be called more often than needed: with two timers pending for one link, the first takes it
// and the second finds the list empty and returns. One link is taken per call.
void SingleLinkRoad::startNextLink() {
  if (!screen_ || nextLinks_.isEmpty() || !deps_.analysis.extraction || deps_.analysis.extraction->state().isBusy())
    return;
  StartDownloadOptions options;
  // Marks the text as coming from the waiting list, so the field is neither read nor rewritten. It
  // is not a background request, so questions and messages appear as usual.
  options.nextLink = nextLinks_.takeFirst();
  core::runDetached(startDownload(std::move(options)), QStringLiteral("[Home]"));
}

void SingleLinkRoad::onExtractionChanged(const ExtractionState& previous, const ExtractionState& next) {
  if (!screen_) return;
  // Started outside the notifier's own signal, like a decision.
  if (!nextLinks_.isEmpty() && !next.isBusy()) QTimer::singleShot(0, this, &SingleLinkRoad::startNextLink);
  // An analysis that went from running to idle with neither error nor result has no other place
  // that would answer its admission.
  if (singleLinkRoadHomeOwned(previous) && previous.isExtracting && previous.url && singleLinkRoadIdle(next)) {
    completeAdmission(*previous.url, false);
  }
  // Compared with the previous state so that one error is reported once, although the notifier may
  // signal other changes while it is still set.
  if (singleLinkRoadHomeOwned(next) && next.error && next.error != previous.error) {
    reportAnalysisFailure(next.url, *next.error);
    return;
  }
  if (!singleLinkRoadHomeOwned(next)) return;
  if (!next.pendingVideoInfo || next.pendingVideoInfo == previous.pendingVideoInfo) return;
  // Route and link are copied out before consumePendingResult changes the notifier's state, and
  // the timer below needs them after this call has returned.
  const core::ProxyRouteSnapshot route = next.proxyRoute;
  const std::optional<QString> link = next.url;
  std::optional<VideoInfo> result = deps_.analysis.extraction->consumePendingResult();
  if (!result) return;
  if (deps_.analysis.history)
    core::runDetached(singleLinkRoadRemember(deps_.analysis.history, link.value_or(result->url), *result),
                      QStringLiteral("[Home]"));
  // Never decide (and open a sheet) inside the notifier's own signal.
  QTimer::singleShot(0, this, [this, info = std::move(*result), route, link] {
    core::runDetached(showPendingResultDialog(info, route, link), QStringLiteral("[Home]"));
  });
}

}  // namespace app::intake
