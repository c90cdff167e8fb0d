/*
 * Turns a submitted link into a started download, or into a question when nothing stored can
 * settle the choice. Analysed links go through handleDownloadDecision, which takes the link's
 * snapshot and tries its rules in order: TikTok posts, a lone quality or an image gallery, the
 * active preset, the saved platform preference, then the user. A direct media link can skip
 * analysis: linkOnlyQuality offers a quality and startFromLink starts it. Starts go through the
 * DownloadStarts dependency, and starts that came from the popup are reported back to it. The
 * screen acts as the lifetime guard and is tested again after a suspension.
 */
#include "features/intake/public/download_decision.h"

#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/options/download_start_result.h"
#include "features/download_views/public/options/saved_choice_resolution.h"
#include "features/downloads/public/domain/services/start_format_decisions.h"
#include "features/intake/public/capture_popup.h"
#include "features/intake/public/download_configs.h"
#include "features/intake/public/download_starts.h"
#include "features/intake/public/intake_questions.h"
#include "features/intake/public/submission_snapshots.h"
#include "features/settings/public/presets/preset_quality_matcher.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <chrono>
#include <utility>
#include <variant>

namespace app::intake {

using downloads::DownloadConfig;
using downloads::Quality;
using download_views::SavedChoiceResolution;
using downloads::VideoInfo;
using l10n::AppLocalizations;

// The parent is the QObject parent of this object, while the screen is kept apart from it: methods
// return early when there is no screen and hold it in a QPointer so that they can notice its
// destruction after a co_await.
DownloadDecision::DownloadDecision(DownloadDecisionDependencies dependencies, SubmissionSnapshots& snapshots,
                                   QObject* screen, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), snapshots_(snapshots), screen_(screen) {}

// Lets the user pick again and stores the answer as the platform's preference. It starts no
// download and changes none that is already running; it is the Edit action offered by the saved
// preference road in handleDownloadDecision.
QCoro::Task<void> DownloadDecision::editSavedPreference(downloads::VideoInfo info, core::VideoPlatform platform) {
  QPointer<QObject> screen = screen_;
  if (!screen || !canAsk(deps_.questions, IntakeQuestions::Question::quality) || !deps_.savePreference) co_return;
  // The callbacks and the questions object are copied into the coroutine before it suspends, so
  // the later steps read nothing from this object, which may be gone by the time the user answers.
  auto save = deps_.savePreference;
  auto snack = deps_.snack;
  const std::shared_ptr<IntakeQuestions> questions = deps_.questions;
  const std::optional<downloads::DownloadConfig> chosen = co_await questions->chooseQuality(info, platform);
  if (!screen || !chosen) co_return;
  const std::optional<settings::PlatformQualityPreference> preference =
      DownloadConfigs::buildPreferenceFromConfig(*chosen, platform);
  // Not every chosen configuration yields a preference; without one nothing is saved and no
  // success message appears.
  if (!preference) co_return;
  co_await save(*preference);
  // The screen is tested again because the save suspended too. If it closed meanwhile, the save
  // has still been awaited and only the message is dropped.
  if (screen && snack) {
    snack(RoadSnack{RoadSnackKind::success,
                    [site = core::displayName(platform), quality = preference->qualityText] {
                      return AppLocalizations::homePreferenceSaved(site, quality);
                    },
                    {}, {}});
  }
}

// Common road for starts with one settled quality. It returns whether the download started, and
// false without a DownloadStarts object. With a popup token, both success and failure are reported
// to the popup once the start has returned.
QCoro::Task<bool> DownloadDecision::startWithQuality(VideoInfo info, Quality quality, DownloadConfig config,
                                                     core::ProxyRouteSnapshot route, settings::SettingsState settings,
                                                     std::optional<QString> basePath,
                                                     const std::optional<CaptureDirectToken>& popupStart,
                                                     QualityStartOptions options) {
  // Overwrites any base path already in the options, as the line below does for canContinue, so
  // callers must pass the folder through basePath.
  options.basePathOverride = std::move(basePath);
  QPointer<QObject> screen = screen_;
  // A start that outlives the screen stops before its next step.
  options.canContinue = [screen] { return !screen.isNull(); };
  std::shared_ptr<DownloadStarts> starts = deps_.starts;
  if (!starts) co_return false;
  // popupStart is a reference parameter and a coroutine does not extend the life of what it refers
  // to. The token is therefore copied before the co_await, and the copy is the one read
  // afterwards.
  const std::optional<CaptureDirectToken> popup = popupStart;
  // info is moved into the start call below, so a copy is kept for the title and URL in the popup
  // report.
  const VideoInfo shown = info;
  QPointer<DownloadDecision> self(this);
  const download_views::DownloadStartResult result =
      co_await starts->startDownloadWithQuality(std::move(info), std::move(quality), std::move(config),
                                                std::move(route), std::move(settings), std::move(options));
  // The report reads this object's members, and the object may have been destroyed during the
  // start; the QPointer is then null and the report is skipped, but the result is still returned.
  if (popup && self) self->reportPopupStart(*popup, shown, result);
  co_return result.started;
}

// Builds one result for the popup from the token's operation id and link, so that the answer is
// tied to the popup's own request and not to the URL of the analysed info. Does nothing when there
// is no popup.
void DownloadDecision::reportPopupStart(const CaptureDirectToken& popupStart, const VideoInfo& info,
                                        const download_views::DownloadStartResult& result) const {
  const std::shared_ptr<CapturePopup> popup = deps_.popup;
  if (!popup) return;
  PopupActionResult report;
  report.operationId = popupStart.operationId;
  report.sourceUrl = popupStart.link;
  if (result.started) {
    // Tracking needs a download id. A start that reports success without one is still announced as
    // started, only without tracking.
    if (result.downloadId) popup->trackDownload(*result.downloadId, popupStart.operationId, popupStart.link);
    report.kind = PopupActionResult::Kind::started;
    report.fileName = info.title.isEmpty() ? info.url : info.title;
  } else {
    report.kind = PopupActionResult::Kind::failed;
    report.message = result.failureMessage.value_or(AppLocalizations::downloadsStartFailedGeneric());
    // The popup may offer the link again.
    popup->allowDownloadRetry(popupStart.link);
  }
  // Sent without waiting, so the caller's result is not held up. The popup and the report are
  // passed as parameters rather than captured, because a coroutine keeps its parameters in its
  // frame while the temporary lambda, with its captures, is destroyed after the call.
  core::runDetached(
      [](std::shared_ptr<CapturePopup> target, PopupActionResult sent) -> QCoro::Task<void> {
        co_await target->setActionResult(std::move(sent));
      }(popup, std::move(report)),
      QStringLiteral("[Capture] setActionResult after direct download failed"));
}

// Returns the quality for a link that can start without analysis, or nothing when the link needs
// the full decision. Each test can only refuse, so a link must pass all of them. It changes no
// state.
std::optional<Quality> DownloadDecision::linkOnlyQuality(const QString& link, const SubmissionSnapshot& snapshot) const {
  // A pending options request or popup token is consumed by handleDownloadDecision, so while
  // either is waiting the link must go that way; starting here would leave it to affect a later
  // link.
  if (!screen_ || forcedOptionsUrl_ || captureDirect_) return std::nullopt;
  const settings::SettingsState& settings = snapshot.settings;
  const settings::FormatPresetExtended& preset = snapshot.presetOverride.currentConfig;
  // What only an analysis or the user can settle: a hand-picked quality, an automatic admission's
  // library checks, a queued start (it would start later from its stored plan), gallery-dl's
  // race, a preset for one site or one that may block, and what the preset asks of the tracks.
  if (snapshot.presetOverride.useManualMode || snapshot.suppressInteractiveFallback) return std::nullopt;
  if (!settings.autoStartDownloads) return std::nullopt;
  if (settings.downloadEngine != settings::DownloadEngine::auto_ && settings.downloadEngine != settings::DownloadEngine::ytdlpOnly)
    return std::nullopt;
  // A scope of blanks only counts as no scope, as it is trimmed before the test.
  if (preset.platformScope && !preset.platformScope->trimmed().isEmpty()) return std::nullopt;
  if (preset.fallbackBehavior == settings::FormatPresetFallback::block || preset.saveToVault) return std::nullopt;
  if (preset.subtitlesEnabled.value_or(false) || preset.playbackTarget) return std::nullopt;
  if (preset.audioLanguagePolicy != settings::LanguagePreferencePolicy::sourceDefault) return std::nullopt;
  // Known sites keep their own roads (YouTube's attempts, TikTok's profile, the image sites'
  // gallery-dl); a link to an image file is gallery-dl's to read.
  if (core::PlatformDetector::detectPlatform(link) != core::VideoPlatform::unknown) return std::nullopt;
  // Only a link to one media file, whose one quality the analysis could only confirm: a page may
  // hold several items or none (and fails in its own words), a manifest offers a ladder.
  static const QSet<QString> videoFiles{QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"),
                                        QStringLiteral("webm"), QStringLiteral("mkv")};
  // A sound file has no video for a video preset's format to pick: the analysis settles it as audio.
  static const QSet<QString> audioFiles{QStringLiteral("m4a"), QStringLiteral("mp3"), QStringLiteral("ogg"),
                                        QStringLiteral("opus"), QStringLiteral("flac"), QStringLiteral("wav")};
  // Only the path is examined, so a query does not matter, and case is folded: a path ending in
  // Clip.MP4 followed by ?t=5 gives "mp4". A path with no extension gives an empty suffix, which
  // is in neither set, and the link is refused.
  const QString suffix = QFileInfo(QUrl(link).path()).suffix().toLower();
  if (!videoFiles.contains(suffix) && !(preset.audioOnly && audioFiles.contains(suffix))) return std::nullopt;

  Quality best;
  best.qualityText = QStringLiteral("Best Available");
  // The container comes from the configuration, as for the analysed "Best Available".
  best.encryptedUrl = QStringLiteral("ytdlp:best:mp4");
  best.mediaType = downloads::MediaType::video;
  // The limit changes only the label: 720 gives "720p", while 0 keeps "Best Available". The format
  // string set above stays the same in both cases.
  if (preset.maxResolution > 0) best.qualityText = QString::number(preset.maxResolution) + QLatin1Char('p');
  // An audio preset extracts the audio, as it does from an analysed video.
  return DownloadConfigs::presetStartQuality(preset, best);
}

// Starts a link that has not been analysed, from provisional info and a quality settled
// beforehand. Unlike handleDownloadDecision it has no fallback to the current settings: without a
// stored snapshot it returns false.
QCoro::Task<bool> DownloadDecision::startFromLink(
    VideoInfo provisional, Quality quality,
    std::function<QCoro::Task<bool>(qint64, downloads::VideoInfo, QString)> keepDuplicate) {
  if (!screen_) co_return false;
  std::optional<SubmissionSnapshot> taken = snapshots_.take(provisional, provisional.url);
  if (!taken) co_return false;
  // The preset comes from the snapshot, as do the proxy route and the settings below, so that a
  // change made after submission does not mix into this start.
  const settings::FormatPresetExtended preset = taken->presetOverride.currentConfig;
  core::appLogger.info(QStringLiteral("Auto-downloading from the link: ") + quality.qualityText);
  // No popup token is passed, so this road never reports to the popup. The preset supplies both
  // the configuration and the base folder.
  co_return co_await startWithQuality(provisional, quality, DownloadConfigs::buildConfigFromPreset(preset, quality),
                                      taken->proxyRoute, taken->settings, preset.saveLocation, std::nullopt,
                                      [&keepDuplicate] {
                                        // The lambda is called on the spot, before the coroutine
                                        // suspends, which is why it may capture keepDuplicate by
                                        // reference and move from it.
                                        QualityStartOptions options;
                                        options.describedByRun = true;
                                        options.keepDuplicate = std::move(keepDuplicate);
                                        return options;
                                      }());
}

// Runs the rules in a fixed order, and the first one that can settle the link ends the decision.
// The result is true only when a start reports success; a cancelled question, a closed screen or a
// missing dependency gives false.
QCoro::Task<bool> DownloadDecision::handleDownloadDecision(VideoInfo rawInfo, std::optional<QString> requestUrl,
                                                           std::optional<core::ProxyRouteSnapshot> proxyRoute) {
  if (!screen_) co_return false;
  // The rules below use this bound info and not rawInfo, so platform detection, the popup token
  // check and the start itself all see the same URL.
  const VideoInfo info = bindVideoInfoToDownloadRequest(rawInfo, requestUrl);
  const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(info.url);
  std::optional<SubmissionSnapshot> taken = snapshots_.take(info, requestUrl);
  SubmissionSnapshot snapshot;
  if (taken) {
    snapshot = std::move(*taken);
  } else {
    // Without a stored snapshot the present state is read instead, with defaults where a callback
    // is absent. The proxyRoute argument counts only here: a snapshot's own route takes precedence
    // over it, and without either a route is captured now.
    snapshot.presetOverride = deps_.activePreset ? deps_.activePreset() : settings::ActivePresetState{};
    snapshot.settings = deps_.settings ? deps_.settings() : settings::SettingsState{};
    snapshot.proxyRoute = proxyRoute ? *proxyRoute : core::captureProxyRoute(deps_.proxyResolver);
  }
  const settings::FormatPresetExtended preset = snapshot.presetOverride.currentConfig;

  bool manual = snapshot.presetOverride.useManualMode;
  if (forcedOptionsUrl_) {
    // Cleared as it is read, so one request opens the options for one decision only. Manual mode
    // skips the automatic rules below, even if the preset itself is not in manual mode.
    const QString forced = *std::exchange(forcedOptionsUrl_, std::nullopt);
    core::appLogger.info(QStringLiteral("[Home] Options requested for ") + linkForLog(forced) +
                         QStringLiteral("; opening the quick download sheet"));
    manual = true;
  }
  // The popup's request to download at once belongs to this decision only when it names this link.
  std::optional<CaptureDirectToken> popupStart;
  // The token is taken out whether or not it matches. A token for another link is logged and
  // dropped, so it cannot attach itself to a later decision.
  if (const std::optional<CaptureDirectToken> token = std::exchange(captureDirect_, std::nullopt)) {
    if (core::UrlNormalizer::same(token->link, info.url)) {
      core::appLogger.info(QStringLiteral("[Capture] popup-originated download for ") + linkForLog(token->link) +
                           QStringLiteral(" (manualMode preference still applies)"));
      popupStart = token;
    } else {
      core::appLogger.info(QStringLiteral("[Capture] direct download token URL mismatch (token=") +
                           linkForLog(token->link) + QStringLiteral(", current=") + linkForLog(info.url) +
                           QStringLiteral("); falling through"));
    }
  }
  const settings::SettingsState settings = downloadStartSettingsForOrigin(snapshot.settings, popupStart.has_value());
  const core::ProxyRouteSnapshot route = snapshot.proxyRoute;
  const QPointer<QObject> screen = screen_;

  // TikTok leaves before the general rules, because a post can yield several outputs chosen by the
  // profile; manual is passed along since that road asks its own question. Without a profile
  // callback, TikTok links follow the general rules below.
  if (platform == core::VideoPlatform::tiktok && deps_.tiktokProfile) {
    co_return co_await startTikTokPost(info, manual, preset, route, settings, popupStart);
  }
  if (!manual) {
    // With one quality there is nothing to choose, so the preset is not matched at all: its
    // blocking and its platform scope have no effect here. It still shapes the configuration and
    // the folder.
    if (info.availableQualities.size() == 1) {
      core::appLogger.info(QStringLiteral("Single item detected -> auto-downloading"));
      const Quality only = info.availableQualities.first();
      co_return co_await startWithQuality(info, only, DownloadConfigs::buildConfigFromPreset(preset, only), route, settings, preset.saveLocation, popupStart);
    }
    if (const std::optional<Quality> images = downloads::GalleryDefaultQualitySelector::allImagesQuality(info)) {
      core::appLogger.info(QStringLiteral("Pure image gallery detected -> auto-downloading all images"));
      co_return co_await startWithQuality(info, *images, DownloadConfigs::buildConfigFromPreset(preset, *images), route, settings,
                                          preset.saveLocation, popupStart);
    }
  }

  // Remembers that the preset refused to pick. The saved preference must then be skipped as well,
  // or it would choose automatically what the preset wanted left to the user.
  bool presetBlocked = false;
  const bool savedChoiceFits = SavedChoiceResolution::canApplySavedChoice(info);
  if (!manual && savedChoiceFits) {
    // A match starts the download and returns. A block goes past the saved preference to the
    // question, and a scope mismatch goes on to the saved preference. For example, a preset scoped
    // to YouTube with a link from another site ends in the last case.
    const auto outcome = settings::PresetQualityMatcher::match(
        info.availableQualities, preset, platform,
        [](const Quality& quality) { return SavedChoiceResolution::heightOf(quality); });
    if (const auto* match = std::get_if<settings::PresetMatched<Quality>>(&outcome)) {
      // An audio preset on a video with sound extracts its audio.
      const Quality quality = DownloadConfigs::presetStartQuality(preset, match->quality);
      const QString description = DownloadConfigs::activePresetDownloadDescription(snapshot.presetOverride);
      core::appLogger.info(QStringLiteral("Auto-downloading via active preset \"") + description +
                           QStringLiteral("\": ") + quality.qualityText);
      if (deps_.snack) {
        // The message is a function with its own copies of the values, so the text is built when
        // the function is called and does not depend on this coroutine's locals.
        RoadSnack snack{RoadSnackKind::success,
                        [description, qualityText = quality.qualityText] {
                          return AppLocalizations::homeAutoDownloadingByPreset(description, qualityText);
                        },
                        {}, {}};
        if (canAsk(deps_.questions, IntakeQuestions::Question::quality)) {
          // The automatic download already runs; the sheet only lets the user look again.
          snack.actionLabel = &AppLocalizations::commonEdit;
          // The action may run long after this decision has ended, so it owns what it needs and
          // first checks that the screen still exists. The answer is discarded: nothing is saved
          // and no second download starts.
          snack.action = [questions = deps_.questions, info, platform, screen] {
            if (!screen) return;
            core::runDetached(
                [](std::shared_ptr<IntakeQuestions> asked, VideoInfo shown,
                   core::VideoPlatform where) -> QCoro::Task<void> {
                  (void)co_await asked->chooseQuality(std::move(shown), where);
                }(questions, info, platform),
                QStringLiteral("[Home]"));
          };
        }
        deps_.snack(snack);
      }
      co_return co_await startWithQuality(info, quality, DownloadConfigs::buildConfigFromPreset(preset, quality), route,
                                          settings, preset.saveLocation, popupStart);
    }
    if (std::holds_alternative<settings::PresetBlocked>(outcome)) {
      core::appLogger.info(QStringLiteral("Preset \"") + preset.name +
                           QStringLiteral("\" blocked auto-pick (fallbackBehavior=block, no exact match); "
                                          "showing the quick download sheet"));
      presetBlocked = true;
    } else if (std::holds_alternative<settings::PresetScopeMismatch>(outcome)) {
      core::appLogger.info(QStringLiteral("Preset \"") + preset.name + QStringLiteral("\" is scoped to ") +
                           preset.platformScope.value_or(QString()) + QStringLiteral(", link is ") +
                           core::toString(platform) + QStringLiteral("; falling through to Rule 2"));
    }
  }

  // Reached when the preset neither matched nor blocked. Manual mode and info that does not fit a
  // saved choice skip this rule too.
  if (!manual && !presetBlocked && savedChoiceFits && deps_.savedPreference) {
    if (const std::optional<settings::PlatformQualityPreference> preference = deps_.savedPreference(platform)) {
      const QString platformName = core::displayName(platform);
      const download_views::PlatformPreferenceResolution resolved =
          SavedChoiceResolution::resolveQualityForPlatformPreference(*preference, info.availableQualities);
      // Both the flag and a quality are required. Otherwise the preference is logged as
      // unavailable and the decision goes on to the question instead of starting something the
      // user did not save.
      if (resolved.applied && resolved.quality) {
        const Quality quality = *resolved.quality;
        // An inexact resolution does not stop the start. If the saved quality is missing and
        // another is resolved with a warning, that one is downloaded and the difference is only
        // logged.
        if (resolved.fallbackWarning) {
          core::appLogger.warning(QStringLiteral("Saved ") + platformName + QStringLiteral(" preference resolved to ") +
                                  quality.qualityText + QStringLiteral(": exactUnavailable"));
        }
        // A choice that carries nothing beyond its quality starts with the quality alone.
        DownloadConfig config;
        config.selectedQualities = {quality};
        if (std::optional<DownloadConfig> built = DownloadConfigs::buildConfigFromPreference(*preference, quality)) {
          config = std::move(*built);
        }
        core::appLogger.info(QStringLiteral("Using saved preference for ") + platformName + QStringLiteral(": ") +
                             quality.qualityText);
        if (deps_.snack) {
          RoadSnack snack{RoadSnackKind::success,
                          [title = info.title, platformName] {
                            return AppLocalizations::homeAutoDownloading(title, platformName);
                          },
                          {}, {}};
          // Edit is offered only when editSavedPreference could do its work; without the question
          // or the save callback it would return at once and the button would do nothing.
          if (canAsk(deps_.questions, IntakeQuestions::Question::quality) && deps_.savePreference) {
            snack.actionLabel = &AppLocalizations::commonEdit;
            QPointer<DownloadDecision> self(this);
            snack.action = [self, screen, info, platform] {
              if (!self || !screen) return;
              core::runDetached(self->editSavedPreference(info, platform), QStringLiteral("[Home]"));
            };
          }
          deps_.snack(snack);
        }
        // No base path is passed here, unlike on the preset road: the preset did not make this
        // choice, so its folder is not applied.
        co_return co_await startWithQuality(info, quality, std::move(config), route, settings, std::nullopt, popupStart);
      }
      core::appLogger.warning(QStringLiteral("Saved ") + platformName +
                              QStringLiteral(" preference is unavailable; requesting an explicit quality choice"));
    }
  }

  // The rules above have failed or were skipped, and only the user could settle the link now. A
  // submission that must not interrupt the user ends here with false, before the quality question.
  if (snapshot.suppressInteractiveFallback) {
    core::appLogger.warning(QStringLiteral("Automatic admission could not resolve the saved preset without input"));
    co_return false;
  }
  if (!canAsk(deps_.questions, IntakeQuestions::Question::quality)) co_return false;
  const std::shared_ptr<IntakeQuestions> questions = deps_.questions;
  const std::optional<DownloadConfig> chosen = co_await questions->chooseQuality(info, platform);
  // After the wait, a closed screen, a cancelled question and an empty selection all mean that
  // nothing starts.
  if (!screen || !chosen || chosen->selectedQualities.isEmpty()) co_return false;
  std::shared_ptr<DownloadStarts> starts = deps_.starts;
  if (!starts) co_return false;
  ConfigStartOptions options;
  options.canContinue = [screen] { return !screen.isNull(); };
  if (popupStart) {
    // A download asked for in the popup is marked to start at once; other starts leave this option
    // at its default.
    options.forceStartNow = true;
    QPointer<DownloadDecision> self(this);
    // Only a started output is told to the popup; a failed one counts in its operation.
    options.onResult = [self, token = *popupStart, info](const download_views::DownloadStartResult& result) {
      if (self && result.started) self->reportPopupStart(token, info, result);
    };
  }
  co_return co_await starts->startDownloadWithConfig(info, *chosen, route, settings, std::move(options));
}

// Starts the outputs of a TikTok post as one configuration. Manual mode asks which outputs to
// take; otherwise the stored profile decides and no question is put. The caller must have checked
// that the tiktokProfile callback is set, since it is called here without a test.
QCoro::Task<bool> DownloadDecision::startTikTokPost(VideoInfo info, bool manual, settings::FormatPresetExtended preset,
                                                   core::ProxyRouteSnapshot route, settings::SettingsState settings,
                                                   std::optional<CaptureDirectToken> popupStart) {
  const QPointer<QObject> screen = screen_;
  executions::TikTokDownloadOptions options = deps_.tiktokProfile();
  const auto warn = [this](QString (*text)()) {
    if (deps_.snack) deps_.snack(RoadSnack{RoadSnackKind::warning, [text] { return text(); }, {}, {}});
  };
  QList<Quality> outputs;
  if (manual) {
    if (!canAsk(deps_.questions, IntakeQuestions::Question::tiktokOutputs)) co_return false;
    const std::shared_ptr<IntakeQuestions> questions = deps_.questions;
    const std::optional<executions::TikTokDownloadOptions> chosen = co_await questions->chooseTikTokOutputs(info.url, options);
    if (!chosen || !screen) co_return false;
    // The user's answer replaces the whole profile for this start, including its save location;
    // nothing here writes it back to the profile.
    options = *chosen;
    outputs = executions::selectTikTokProfileQualities(info, options);
    if (outputs.isEmpty()) {
      warn(&AppLocalizations::tiktokOutputsUnavailableChooseAgain);
      co_return false;
    }
  } else {
    // The destination callback takes precedence over the folder in the profile. If it fails, the
    // failure is logged and the download goes on with the profile's folder, if it has one.
    if (deps_.tiktokDestination) {
      const core::Result<QString> destination = co_await deps_.tiktokDestination();
      if (!screen) co_return false;
      if (destination.isSuccess()) {
        options.saveLocation = destination.dataOrThrow();
      } else {
        core::appLogger.warning(QStringLiteral("[Home] TikTok download destination unavailable"), destination.exceptionOrNull());
      }
    }
    outputs = executions::selectTikTokProfileQualities(info, options);
    if (outputs.isEmpty()) {
      if (screen) warn(&AppLocalizations::tiktokOutputsUnavailable);
      co_return false;
    }
  }
  std::shared_ptr<DownloadStarts> starts = deps_.starts;
  if (!starts) co_return false;
  // The first output only serves as the base for building the configuration; the next line
  // replaces the selection with the full list, so three selected outputs give one configuration
  // with three qualities. Both branches above return on an empty list, so first() has an element
  // to read.
  DownloadConfig config = DownloadConfigs::buildConfigFromPreset(preset, outputs.first());
  config.selectedQualities = outputs;
  ConfigStartOptions start;
  start.canContinue = [screen] { return !screen.isNull(); };
  // The folder from the options wins, and the preset's folder is used only when they name none. If
  // neither is set, the override stays empty.
  start.basePathOverride = options.saveLocation ? options.saveLocation : preset.saveLocation;
  start.tiktokOptions = options;
  if (popupStart) {
    start.forceStartNow = true;
    QPointer<DownloadDecision> self(this);
    // The callback can run after this object is gone, so it holds a QPointer and its own copies of
    // the token and the info. A result that did not start is not reported from here.
    start.onResult = [self, token = *popupStart, info](const download_views::DownloadStartResult& result) {
      if (self && result.started) self->reportPopupStart(token, info, result);
    };
  }
  co_return co_await starts->startDownloadWithConfig(info, config, route, settings, std::move(start));
}

}  // namespace app::intake
