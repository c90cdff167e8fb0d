/*
 * Starts downloads for the capture popup in the background and reports what became of them. A
 * request waits its turn in a queue, then passes through the analysis, the quality choice, the
 * audio-language choice and the library-root check before the starter gets it. The answer is true
 * when the request was settled here, failures included, and false when the home flow must take
 * over. A started download is registered with the tracker, and later changes of the download list
 * are turned into further popup results. The rest of the application is reached through the ports,
 * which the builder at the end fills from the container.
 */
#include "app/wiring/capture_download_coordinator.h"

#include "app/di/app_container.h"
#include "app/shell/shell_routes.h"
#include "app/wiring/download_starter_ports.h"
#include "app/wiring/library_download_wiring.h"
#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/errors/exception.h"
#include "core/files/file_utils.h"
#include "core/links/validators.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "features/capture/domain/floating_window.h"
#include "features/download_views/public/options/download_start_result.h"
#include "features/download_views/public/options/saved_choice_resolution.h"
#include "features/downloads/public/domain/services/start_format_decisions.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/records/download_error_code.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/intake/public/download_configs.h"
#include "features/intake/download_starter.h"
#include "features/intake/quality_start.h"
#include "features/library/data/library_root_service.h"
#include "features/library/ui/library_providers.h"
#include "features/settings/ui/platform_preferences_notifier.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/public/presets/preset_quality_matcher.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

namespace app::capture {

namespace {

using downloads::Quality;
using downloads::VideoInfo;

// The function and the result are taken by value, so the coroutine's frame owns them after the
// caller has returned. Catching here keeps a popup that cannot be reached from disturbing the
// download itself.
QCoro::Task<void> captureCoordinatorSend(std::function<QCoro::Task<void>(PopupActionResult)> send,
                                         PopupActionResult result) {
  try {
    co_await send(std::move(result));
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Capture] setActionResult from coordinator failed"), core::exceptionFromCurrent());
  }
}

// Keeps an analysis for the next look at the link; a failed write only costs that reuse.
QCoro::Task<void> captureCoordinatorRemember(std::function<QCoro::Task<void>(QString, VideoInfo)> remember, QString url,
                                             VideoInfo info) {
  try {
    co_await remember(std::move(url), std::move(info));
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Capture] keeping the analysis failed"), core::exceptionFromCurrent());
  }
}

// yt-dlp started ahead for a link's analysis, once the engine knows its tools.
QCoro::Task<void> captureCoordinatorPrepareAnalysis(std::weak_ptr<engines::YtDlpDataSource> engine) {
  // The strong reference lives in the coroutine's frame and keeps the source alive across the wait
  // below.
  std::shared_ptr<engines::YtDlpDataSource> source = engine.lock();
  if (!source) co_return;
  co_await source->initialize();
  source->prepareForAnalysis();
}

bool captureCoordinatorIsImage(const Quality& quality) { return quality.mediaType == downloads::MediaType::image; }

// The popup's save folder: the system's folders, and no start where the quality has no room.
class CaptureStartFolders final : public intake::StartFolders {
 public:
  // A returned text refuses the start and none lets it go on.
  QCoro::Task<std::optional<QString>> refuse(QString savePath, Quality quality) override {
    co_return co_await CaptureDownloadCoordinator::roomRefusal(std::move(savePath), std::move(quality));
  }
};

}  // namespace

// The queue is a child of this object and is deleted with it.
CaptureDownloadCoordinator::CaptureDownloadCoordinator(CaptureDownloadCoordinatorPorts ports, QObject* parent)
    : QObject(parent), ports_(std::move(ports)), queue_(new shell::CaptureRequestQueue(this)) {}

CaptureDownloadCoordinator::~CaptureDownloadCoordinator() = default;

const core::BrandConfig& CaptureDownloadCoordinator::brand() const {
  return ports_.brand ? *ports_.brand : core::BrandConfig::current();
}

bool CaptureDownloadCoordinator::opensPlaylistPickerFromCapture(const QString& link) const {
  // The qualified name selects the free function of the namespace. Without it the call would find
  // this method again and recurse without end.
  return capture::opensPlaylistPickerFromCapture(link);
}

// Puts the request in the queue and waits until its turn is over. The job itself returns nothing,
// so its answer travels through a shared bool that both the job and this coroutine own. An
// exception from any step of the start ends here as a failed result for the popup, and the request
// still counts as settled.
QCoro::Task<bool> CaptureDownloadCoordinator::tryStartDirectDownload(work::CaptureDownloadRequest request,
                                                                     core::ProxyRouteSnapshot route) {
  // The preset is fixed before the request waits in the queue, so a preset switched while an
  // earlier start is running does not change this download.
  if (!request.presetSnapshot) {
    // Manual mode stands for "no preset" when nothing is active.
    const std::optional<work::CapturePresetSnapshot> now =
        ports_.choices.activePreset ? ports_.choices.activePreset() : std::nullopt;
    // The manual snapshot also keeps selectDownload from looking up the active preset a second
    // time, which it does for a request without a snapshot.
    request.presetSnapshot = now.value_or(work::CapturePresetSnapshot{nullptr, true});
  }
  QPointer<CaptureDownloadCoordinator> self(this);
  // True from the start: a job that leaves early because the coordinator has gone then counts as
  // settled, and the home flow is not opened for it.
  auto answer = std::make_shared<bool>(true);
  // Direct starts never overlap: the queue runs them in call order.
  co_await queue_->run([self, request, route, answer]() -> QCoro::Task<void> {
    if (!self) co_return;
    try {
      *answer = co_await self->startDirectDownload(request, route);
    } catch (...) {
      const core::ExceptionPtr error = core::exceptionFromCurrent();
      core::appLogger.error(QStringLiteral("[Capture] background direct download failed"), error);
      if (!self) co_return;
      PopupActionResult failed;
      failed.operationId = request.operationId;
      failed.sourceUrl = request.sourceUrl;
      // The popup gets a hint for the classified error, while the exception itself goes to the
      // log.
      const downloads::DownloadErrorCode code =
          downloads::DownloadErrorClassifier::classifyMessage(core::readableMessage(error));
      failed.value = PopupActionFailed{downloads::DownloadErrorCodeX::hint(code), std::nullopt};
      self->emitActionResult(std::move(failed));
      *answer = true;
    }
  });
  co_return *answer;
}

// Runs as one job of the queue. The coordinator may be destroyed during any of the waits, so each
// is followed by a check of self before a member is touched, and a vanished coordinator answers
// true. The steps that answer false come before the starter is called, so the home flow never
// repeats a download that was started here.
QCoro::Task<bool> CaptureDownloadCoordinator::startDirectDownload(work::CaptureDownloadRequest request,
                                                                  core::ProxyRouteSnapshot route) {
  QPointer<CaptureDownloadCoordinator> self(this);
  // The link is kept as it came for the results and for releasing it to the popup, while the
  // trimmed copy is validated and analysed. A link copied with a trailing space is therefore
  // analysed without the space but reported with it.
  const QString sourceUrl = request.sourceUrl;
  const QString url = sourceUrl.trimmed();
  if (!core::Validators::isDownloadableUrl(url)) {
    PopupActionResult failed;
    failed.operationId = request.operationId;
    failed.sourceUrl = sourceUrl;
    failed.value = PopupActionFailed{l10n::AppLocalizations::homeUrlInvalid(), std::nullopt};
    emitActionResult(std::move(failed));
    co_return true;
  }
  core::appLogger.info(QStringLiteral("[Capture] background direct download requested: ") + url);

  const core::Result<VideoInfo> analysed = co_await resolveVideoInfo(url, route);
  if (!self) co_return true;
  if (analysed.isFailure()) {
    const core::ExceptionPtr error = analysed.exceptionOrNull();
    // A failure with no error or with an empty text is passed on as none, which emitFailure turns
    // into the generic message. The last argument marks the text as the engine's, so the popup
    // shows a hint instead of the raw words.
    const QString message = error ? core::readableMessage(error) : QString();
    self->emitFailure(message.isEmpty() ? std::nullopt : std::optional<QString>(message), false, request, true);
    co_return true;
  }
  const VideoInfo info = analysed.dataOrThrow();
  // Judged by the address the analysis reports, not by the one the popup sent.
  const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(info.url);
  if (platform == core::VideoPlatform::tiktok) {
    core::appLogger.info(QStringLiteral("[Capture] TikTok download delegated to the profile-aware Home flow"));
    co_return false;
  }
  std::optional<CaptureSelection> selection = self->selectDownload(info, request.presetSnapshot);
  if (!selection) {
    core::appLogger.info(QStringLiteral("[Capture] direct download needs UI fallback: ") + info.url);
    co_return false;
  }
  selection = resolveDirectAudioPolicy(info, std::move(*selection));
  if (!selection) {
    core::appLogger.info(QStringLiteral("[Capture] audio-track fallback policy requires the Home flow"));
    co_return false;
  }
  // A popup download never goes to the vault's marker destination.
  selection->saveLocation = intake::QualityStart::normalizeFolderOverride(selection->saveLocation);

  // The library brand files into a confirmed Library Root; a background start cannot ask.
  if (self->brand().traits().libraryFiling && self->ports_.choices.libraryRootConfirmed) {
    // The function is copied out of the ports before the wait. A coroutine made from a lambda
    // reads its captures through the function object, so that object must outlive the wait even if
    // the coordinator and its ports do not.
    const auto confirmed = self->ports_.choices.libraryRootConfirmed;
    const bool ok = co_await confirmed();
    if (!self) co_return true;
    if (!ok) {
      self->emitFailure(std::nullopt, true, request, false);
      co_return true;
    }
  }

  // The local shared pointer keeps the starter alive during the start, whatever happens to the
  // coordinator.
  const std::shared_ptr<intake::DownloadStarts> starter = self->ports_.downloads.starter;
  if (!starter) {
    self->emitFailure(std::nullopt, false, request, false);
    co_return true;
  }
  const settings::SettingsState settings =
      self->ports_.choices.settings ? self->ports_.choices.settings() : settings::SettingsState{};
  intake::QualityStartOptions options;
  options.basePathOverride = selection->saveLocation;
  // Started now, whatever the automatic-start choice says.
  options.forceStartPaused = false;
  const download_views::DownloadStartResult started =
      co_await starter->startDownloadWithQuality(info, selection->quality, selection->config, route, settings, options);
  if (!self) co_return true;
  // A start without an id counts as failed too, because the tracker could not follow it.
  if (!started.started || !started.downloadId) {
    self->emitFailure(started.failureMessage, false, request, false);
    co_return true;
  }
  if (started.startWarning) core::appLogger.warning(QStringLiteral("[Capture] ") + *started.startWarning);

  // Registered before the started result goes, so a final result can only follow it.
  self->tracker_.registerDownload(*started.downloadId, request.operationId, sourceUrl);
  // The listed row's file name comes first. If the row is missing or has no name yet, the title is
  // used, and with an empty title the address: a nameless row for a video titled "Clip" is
  // reported as "Clip".
  QString filename;
  if (self->ports_.downloads.download) {
    if (const std::optional<downloads::DownloadEntity> row = self->ports_.downloads.download(*started.downloadId)) {
      filename = row->filename;
    }
  }
  if (filename.isEmpty()) filename = info.title.isEmpty() ? info.url : info.title;
  PopupActionResult result;
  result.operationId = request.operationId;
  result.sourceUrl = sourceUrl;
  result.value = PopupActionStarted{filename, started.startWarning};
  self->emitActionResult(std::move(result));
  co_return true;
}

// A cached analysis is returned at once, before any cookies are fetched. Otherwise the cookies are
// gathered, the link is analysed and a successful analysis is stored. A missing port just skips
// its step, except for the analysis itself, whose absence is a failure. Exceptions from the cache
// or the analysis are not caught here but in tryStartDirectDownload.
QCoro::Task<core::Result<VideoInfo>> CaptureDownloadCoordinator::resolveVideoInfo(QString url,
                                                                                  core::ProxyRouteSnapshot route) {
  QPointer<CaptureDownloadCoordinator> self(this);
  // Works on a copy of the ports, so the functions and what they captured stay alive through the
  // waits even if the coordinator is destroyed meanwhile.
  const CaptureDownloadCoordinatorPorts ports = ports_;
  if (ports.analysis.cached) {
    const std::optional<VideoInfo> cached = co_await ports.analysis.cached(url);
    if (cached) {
      core::appLogger.info(QStringLiteral("[Capture] using cached extraction for: ") + cached->title);
      co_return core::Result<VideoInfo>::success(*cached);
    }
  }
  std::optional<QString> cookiesFile;
  if (ports.cookies.fileForUrl) {
    // Cookies are optional: when fetching them fails, the analysis goes on without a file.
    try {
      cookiesFile = co_await ports.cookies.fileForUrl(url);
      if (cookiesFile) core::appLogger.info(QStringLiteral("[Capture] cookies found for background extraction"));
    } catch (...) {
      core::appLogger.debug(QStringLiteral("[Capture] no cookies for background extraction: "), core::exceptionFromCurrent());
      cookiesFile.reset();
    }
  }
  // The cookie file holds sign-in cookies: it goes once the analysis is done, however it ends.
  struct Release {
    std::optional<QString> path;
    std::function<void(const QString&)> release;
    // A destructor covers the early return for a missing analysis and a thrown exception as well
    // as the normal end. It uses its own copies and does nothing when no file was handed out.
    ~Release() {
      if (path && release) release(*path);
    }
  } release{cookiesFile, ports.cookies.releaseFile};

  const settings::SettingsState settings =
      ports.choices.settings ? ports.choices.settings() : settings::SettingsState{};
  downloads::ExtractVideoInfoOptions options;
  options.engine = settings.downloadEngine;
  // The browser is named as the cookie source only when there is no cookie file. The two fallbacks
  // are passed along in either case.
  if (!cookiesFile && ports.cookies.fromBrowser) options.cookiesFromBrowser = ports.cookies.fromBrowser();
  if (ports.cookies.fromBrowserFallback) options.cookiesFromBrowserFallback = ports.cookies.fromBrowserFallback();
  if (ports.cookies.fromBrowserFallbackChain)
    options.cookiesFromBrowserFallbackChain = ports.cookies.fromBrowserFallbackChain();
  options.proxyUrl = route.proxyUrl;
  if (!ports.analysis.analyse) {
    co_return core::Result<VideoInfo>::failure(core::PlainException(QStringLiteral("The analysis is not available.")));
  }
  core::Result<VideoInfo> result = co_await ports.analysis.analyse(url, cookiesFile, std::move(options));
  if (result.isSuccess() && ports.analysis.remember) {
    // The history's write runs beside the start: the download does not wait for it.
    const VideoInfo info = result.dataOrThrow();
    // The task owns copies of the function, the address and the analysis, so it may outlast both
    // this coroutine and the coordinator.
    core::runDetached(captureCoordinatorRemember(ports.analysis.remember, info.url, info), QStringLiteral("[Capture]"));
  }
  co_return result;
}

// Tries, in this order, the only quality, the choice of all images, the preset in force and the
// site's saved choice. The first two need no preset. The saved choice is reached only when a
// preset is in force that neither matched nor blocked, so manual mode never gets that far.
std::optional<CaptureSelection> CaptureDownloadCoordinator::selectDownload(
    const VideoInfo& info, const std::optional<work::CapturePresetSnapshot>& snapshot) const {
  if (info.availableQualities.isEmpty()) return std::nullopt;
  std::optional<work::CapturePresetSnapshot> inForce = snapshot;
  // Serves callers that pass no snapshot; requests from tryStartDirectDownload already carry one.
  if (!inForce && ports_.choices.activePreset) inForce = ports_.choices.activePreset();
  // Null in manual mode even if the snapshot holds a preset. The raw pointer stays valid until the
  // return because inForce shares ownership of the preset.
  const settings::FormatPresetExtended* preset =
      inForce && !inForce->manualMode && inForce->preset ? inForce->preset.get() : nullptr;

  // Builds the selection from a quality. Both the configuration and the folder come from the
  // preset, so without one they stay empty.
  const auto take = [&](const Quality& quality) {
    CaptureSelection selection;
    selection.quality = quality;
    if (preset) {
      selection.config = intake::DownloadConfigs::buildConfigFromPreset(*preset, quality);
      selection.saveLocation = preset->saveLocation;
    }
    return selection;
  };
  // One quality leaves nothing to ask: it is taken even in manual mode, whereas two qualities in
  // manual mode give none unless the choice of all images applies.
  if (info.availableQualities.size() == 1) return take(info.availableQualities.first());
  if (const std::optional<Quality> images = downloads::GalleryDefaultQualitySelector::allImagesQuality(info)) {
    return take(*images);
  }
  if (!preset || !download_views::SavedChoiceResolution::canApplySavedChoice(info)) return std::nullopt;

  const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(info.url);
  // The matcher is given a function for the height, so that it judges qualities by the same height
  // as the saved choices do.
  const auto outcome = settings::PresetQualityMatcher::match(
      info.availableQualities, *preset, platform,
      [](const Quality& quality) { return download_views::SavedChoiceResolution::heightOf(quality); });
  if (const auto* match = std::get_if<settings::PresetMatched<Quality>>(&outcome)) {
    // An audio preset on a video with sound extracts its audio, as at home.
    const Quality quality = intake::DownloadConfigs::presetStartQuality(*preset, match->quality);
    core::appLogger.info(QStringLiteral("[Capture] background auto-pick via active preset \"") + preset->name +
                         QStringLiteral("\" -> ") + quality.qualityText);
    return take(quality);
  }
  // A preset that blocks ends the search. Going on to the saved choice could start a quality that
  // the preset rules out.
  if (std::holds_alternative<settings::PresetBlocked>(outcome)) return std::nullopt;

  const std::optional<settings::PlatformQualityPreference> preference =
      ports_.choices.savedPreference ? ports_.choices.savedPreference(platform) : std::nullopt;
  if (!preference) return std::nullopt;
  const download_views::PlatformPreferenceResolution resolved =
      download_views::SavedChoiceResolution::resolveQualityForPlatformPreference(*preference, info.availableQualities);
  if (!resolved.applied || !resolved.quality) return std::nullopt;
  // Built here and not through take, because the configuration must come from the site's saved
  // choice. The active preset's folder is not applied on this path.
  CaptureSelection selection;
  selection.quality = *resolved.quality;
  selection.config = intake::DownloadConfigs::buildConfigFromPreference(*preference, *resolved.quality);
  return selection;
}

// Compares without regard to case and outer spaces, and lets a plain language match a regional
// track: a track "en-US" matches a wanted "en", since the part before the first hyphen is "en".
// The reverse fails, so a wanted "en-US" does not match a track "en". An empty wanted language
// matches nothing, not even a track with an empty code.
bool CaptureDownloadCoordinator::languageMatches(const QString& code, const QString& wanted) {
  const QString target = wanted.trimmed().toLower();
  if (target.isEmpty()) return false;
  const QString own = code.trimmed().toLower();
  return own == target || own.section(QLatin1Char('-'), 0, 0) == target;
}

// Owns the selection it gets and returns it with the configuration's audio language settled.
// Images and selections without a configuration or a policy pass through unchanged. As an example,
// take a wanted "de" and the tracks "en", marked as original, and "fr". No track matches, so the
// fallback decides: original gives "en", any leaves the language unset, and block returns none,
// which sends the request to the home flow.
std::optional<CaptureSelection> CaptureDownloadCoordinator::resolveDirectAudioPolicy(const VideoInfo& info,
                                                                                     CaptureSelection selection) {
  if (captureCoordinatorIsImage(selection.quality) || !selection.config || !selection.config->audioLanguagePolicy) {
    return selection;
  }
  downloads::DownloadConfig& config = *selection.config;
  if (*config.audioLanguagePolicy == settings::LanguagePreferencePolicy::sourceDefault) {
    // Drops a language the configuration may already hold, so no particular track is asked for.
    config.audioLanguage.reset();
    return selection;
  }
  // No preferred language becomes an empty text, which matches no track and so leads to the
  // fallback.
  const QString wanted = config.preferredAudioLanguage.value_or(QString());
  // The first match in list order wins, and the track's own code is stored: with "en" wanted and a
  // track "en-US", the configuration gets "en-US".
  for (const downloads::AudioTrack& track : info.availableAudioTracks) {
    if (languageMatches(track.code, wanted)) {
      config.audioLanguage = track.code;
      return selection;
    }
  }
  // An unset fallback is treated as original.
  switch (config.audioTrackFallback.value_or(settings::AudioTrackFallback::original)) {
    case settings::AudioTrackFallback::original: {
      // Cleared before the search, so a link without a track marked as original ends with no
      // language and not with one left over.
      config.audioLanguage.reset();
      for (const downloads::AudioTrack& track : info.availableAudioTracks) {
        if (track.isOriginal) {
          config.audioLanguage = track.code;
          break;
        }
      }
      return selection;
    }
    case settings::AudioTrackFallback::any: config.audioLanguage.reset(); return selection;
    case settings::AudioTrackFallback::block: return std::nullopt;
  }
  // Reached only by a value that none of the cases above names; the selection then goes on as it
  // is.
  return selection;
}

QCoro::Task<std::optional<QString>> CaptureDownloadCoordinator::roomRefusal(QString savePath, Quality quality) {
  // An unknown size becomes 0 here and skips the check of the volume, as a size of zero does.
  const qint64 bytes = quality.filesizeBytes.value_or(0);
  if (bytes <= 0) co_return std::nullopt;
  const bool enough = co_await core::FileUtils::hasEnoughSpace(savePath, bytes);
  if (enough) co_return std::nullopt;
  co_return l10n::AppLocalizations::floatingCaptureErrorInsufficientDiskSpace();
}

// Hands both lists to the tracker, which answers with the results that are now due, along with the
// texts for a cancelled and a generically failed download. These results are emitted before home's
// handler hears of the same change.
void CaptureDownloadCoordinator::handleDownloadsStateChange(const downloads::DownloadsState& previous,
                                                            const downloads::DownloadsState& next) {
  // Copied for the lambda below. Without this port no automatic retry is ever reported as pending.
  const auto recovery = ports_.downloads.recoveryPending;
  const QList<PopupActionResult> results = tracker_.update(
      previous.downloads, next.downloads, l10n::AppLocalizations::statusCancelled(),
      l10n::AppLocalizations::downloadsStartFailedGeneric(),
      [recovery](const downloads::DownloadEntity& download) { return recovery && recovery(download); });
  for (const PopupActionResult& result : results) emitActionResult(result);
  if (ports_.downloads.homeDownloadsChanged) ports_.downloads.homeDownloadsChanged(previous.downloads, next.downloads);
}

// All results for the popup leave through here. A failure or a sign-in request first releases its
// link, so that the user can try again; a started result does not. The release does not depend on
// the send port, so it happens even when no popup is connected.
void CaptureDownloadCoordinator::emitActionResult(PopupActionResult result) {
  const bool releases = std::holds_alternative<PopupActionFailed>(result.value) ||
                        std::holds_alternative<PopupActionAuthRequired>(result.value);
  if (releases && result.sourceUrl && ports_.popup.allowRetry) {
    // Copying the link again brings the popup back.
    try {
      // An exception from the release is only logged, so the popup still gets its result.
      ports_.popup.allowRetry(*result.sourceUrl);
    } catch (...) {
      core::appLogger.warning(QStringLiteral("[Capture] failed to release retry suppression for ") + *result.sourceUrl,
                              core::exceptionFromCurrent());
    }
  }
  if (!ports_.popup.sendResult) return;
  core::runDetached(captureCoordinatorSend(ports_.popup.sendResult, std::move(result)), QStringLiteral("[Capture]"));
}

// Turns a failure into a popup result, and the first case that fits wins. A message classified as
// a missing sign-in becomes a sign-in request, unless the library root is the cause. An
// unconfirmed root gets its own text, a missing or blank message the generic one, engine text the
// hint for its code, and other text stays as it is.
void CaptureDownloadCoordinator::emitFailure(const std::optional<QString>& message, bool libraryRootUnconfirmed,
                                             const work::CaptureDownloadRequest& request, bool engineText) {
  // Classified whatever the source of the message, so a starter's failure over a missing sign-in
  // also becomes a sign-in request.
  const downloads::DownloadErrorCode code = downloads::DownloadErrorClassifier::classifyMessage(message.value_or(QString()));
  PopupActionResult result;
  result.operationId = request.operationId;
  result.sourceUrl = request.sourceUrl;
  if (code == downloads::DownloadErrorCode::loginRequired && !libraryRootUnconfirmed) {
    result.value = PopupActionAuthRequired{};
    emitActionResult(std::move(result));
    return;
  }
  QString text;
  if (libraryRootUnconfirmed) {
    text = l10n::AppLocalizations::floatingCapturePopupConfirmLibraryRoot();
  } else if (!message || message->trimmed().isEmpty()) {
    text = l10n::AppLocalizations::downloadsStartFailedGeneric();
  } else if (engineText) {
    text = downloads::DownloadErrorCodeX::hint(code);
  } else {
    // Messages from the starter arrive here and are shown word for word.
    text = *message;
  }
  result.value = PopupActionFailed{text, std::nullopt};
  emitActionResult(std::move(result));
}

// ---- over the container ----

std::shared_ptr<CaptureDownloadCoordinator> buildCaptureDownloadCoordinator(
    core::AppContainer& container, QPointer<FloatingWindow> window, std::function<void(const QString&)> allowRetry,
    std::function<void(const QList<downloads::DownloadEntity>&, const QList<downloads::DownloadEntity>&)>
        homeDownloadsChanged,
    std::function<void(intake::FrontDoorStarts&)> adjustDoor) {
  // Used while building only. The functions below keep guarded or weak pointers to the container's
  // services, so a call after a service has gone gives an empty or default answer.
  downloads::DownloadsQueueServices* road = &container.downloads().road();
  QPointer<settings::SettingsNotifier> settingsNotifier = &container.settings().notifier();
  QPointer<settings::ActivePresetProvider> presets = &container.settings().activePreset();
  QPointer<settings::PlatformPreferencesNotifier> choices = &container.settings().platformPreferences();
  QPointer<library::LibraryProviders> library = &container.library().providers();
  const std::weak_ptr<downloads::DownloadsNotifier> notifier = road->notifier();

  intake::FrontDoorStarts door;
  door.screen.entryPoint = QStringLiteral("capture");
  // The popup files no TikTok post into a collection of its own.
  door.organizesTikTokPosts = false;
  // Serves both the starter's questions and the coordinator's own check before the start. A
  // library that has gone or a lookup that fails counts as not confirmed.
  const auto confirmed = [library]() -> QCoro::Task<bool> {
    if (!library) co_return false;
    const core::Result<bool> answer = co_await library->rootService().isConfirmed(library->libraryRoot());
    co_return answer.isSuccess() && answer.dataOrThrow();
  };
  door.questions = intake::libraryRootQuestions(confirmed);
  door.folders = std::make_shared<CaptureStartFolders>();

  CaptureDownloadCoordinatorPorts ports;
  ports.choices.activePreset = [presets]() -> std::optional<work::CapturePresetSnapshot> {
    if (!presets) return std::nullopt;
    const settings::ActivePresetState& state = presets->controller().state();
    // The configuration is copied, so later edits of the preset do not reach a request already
    // made. It is included in manual mode too, where the flag beside it keeps it from being
    // applied.
    return work::CapturePresetSnapshot{std::make_shared<const settings::FormatPresetExtended>(state.currentConfig),
                                        state.useManualMode};
  };
  const std::weak_ptr<downloads::ExtractionHistoryNotifier> history = road->analyses().extractionHistoryProvider();
  ports.analysis.cached = [history](QString url) -> QCoro::Task<std::optional<VideoInfo>> {
    const std::shared_ptr<downloads::ExtractionHistoryNotifier> held = history.lock();
    // A history that has gone is a cache miss, and the link is analysed afresh.
    if (!held) co_return std::nullopt;
    co_return co_await held->getCachedAsync(std::move(url));
  };
  ports.analysis.remember = [history](QString url, VideoInfo info) -> QCoro::Task<void> {
    const std::shared_ptr<downloads::ExtractionHistoryNotifier> held = history.lock();
    if (held) co_await held->addExtraction(std::move(url), std::move(info));
  };
  const std::weak_ptr<downloads::ExtractVideoInfoUseCase> analysis = road->analysisUseCase();
  ports.analysis.analyse = [analysis](
                               QString url, std::optional<QString> cookiesFile,
                               downloads::ExtractVideoInfoOptions options) -> QCoro::Task<core::Result<VideoInfo>> {
    // Held for the whole call, so the use case cannot disappear in the middle of an analysis.
    const std::shared_ptr<downloads::ExtractVideoInfoUseCase> held = analysis.lock();
    if (!held) {
      co_return core::Result<VideoInfo>::failure(core::PlainException(QStringLiteral("The analysis is not available.")));
    }
    co_return co_await held->call(std::move(url), std::move(cookiesFile), std::move(options));
  };
  // Held by shared pointer in each of the cookie functions below, so a file can still be given
  // back after this builder has returned.
  const std::shared_ptr<intake::StartCookies> cookies = intake::starterCookiesFor(container);
  ports.cookies.fileForUrl = [cookies](QString url) { return cookies->fileForUrl(std::move(url)); };
  ports.cookies.releaseFile = [cookies](const QString& path) { cookies->release(path, std::nullopt); };
  ports.cookies.fromBrowser = [cookies] { return cookies->fromBrowser(); };
  ports.cookies.fromBrowserFallbackChain = [cookies] { return cookies->fromBrowserFallbackChain(); };
  ports.choices.settings = [settingsNotifier] {
    return settingsNotifier ? settingsNotifier->state() : settings::SettingsState{};
  };
  ports.choices.savedPreference = [choices](core::VideoPlatform platform) {
    return choices ? choices->getPreference(platform) : std::nullopt;
  };
  ports.choices.libraryRootConfirmed = confirmed;
  // Runs after the popup's defaults are set, so it can replace any of them, and before the door is
  // moved into the starter, after which changes would have no effect. The coordinator's own
  // library-root check is already in the ports and is not changed by it.
  if (adjustDoor) adjustDoor(door);
  ports.downloads.starter = intake::downloadStarterFor(container, std::move(door));
  // Searches the list as it is at the time of the call. A row not found gives none, and the
  // started result then falls back to the title.
  ports.downloads.download = [notifier](qint64 id) -> std::optional<downloads::DownloadEntity> {
    const std::shared_ptr<downloads::DownloadsNotifier> live = notifier.lock();
    if (!live) return std::nullopt;
    for (const downloads::DownloadEntity& row : live->state().downloads) {
      if (row.id == id) return row;
    }
    return std::nullopt;
  };
  ports.downloads.recoveryPending = [notifier](const downloads::DownloadEntity& download) {
    const std::shared_ptr<downloads::DownloadsNotifier> live = notifier.lock();
    // Without a notifier no retry can be pending.
    return live && live->retries().hasPendingAutomaticFailureRecovery(download.id);
  };
  ports.popup.allowRetry = std::move(allowRetry);
  ports.popup.sendResult = [window](PopupActionResult result) -> QCoro::Task<void> {
    const QPointer<FloatingWindow> target = window;
    // With the window gone the result is dropped, and the download itself goes on.
    if (target) co_await target->setActionResult(std::move(result));
  };
  ports.downloads.homeDownloadsChanged = std::move(homeDownloadsChanged);
  auto coordinator = std::make_shared<CaptureDownloadCoordinator>(std::move(ports));
  // A link the popup puts before the user has yt-dlp started for its analysis, as a link typed
  // at home does: "Download now" then finds it past its start-up. Queued: the popup's own call
  // goes first.
  if (window) {
    // The coordinator is the context object, so the connection ends when it is destroyed. The
    // lambda holds the engine weakly and does not prolong its life.
    QObject::connect(
        window.data(), &FloatingWindow::linkOffered, coordinator.get(),
        [engine = std::weak_ptr<engines::YtDlpDataSource>(road->ytDlpDataSource())](const QString& link) {
          // Text that is not a downloadable link starts no process.
          if (!core::Validators::isDownloadableUrl(link.trimmed())) return;
          core::runDetached(captureCoordinatorPrepareAnalysis(engine), QStringLiteral("[Capture]"));
        },
        Qt::QueuedConnection);
  }
  return coordinator;
}

}  // namespace app::capture
