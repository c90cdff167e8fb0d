/*
 * Takes a download target from the browser through analysis to started downloads.
 * onBrowserDownloadTarget() claims the shared extraction notifier, and analyzeBrowserTarget() then
 * uses a cached result or runs an extraction, whose outcome comes back through the handlers from
 * extractionHandlers(). Errors may lead to a sign-in and one more try; results go to decide(),
 * which starts a download directly or asks for a choice. The work is done in coroutines that can
 * outlast the flow and its screen, so they keep copies and test weak pointers after waiting.
 * Request generations tell this flow's analysis from a newer one.
 */
#include "features/browser/ui/browser_download_flow.h"

#include "features/browser/ui/capture/browser_extraction_listener.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/utils/detached_task.h"
#include "features/browser/domain/services/frame_referer_rule.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/services/download_start_policies.h"
#include "features/downloads/public/domain/services/start_format_decisions.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/records/download_error_code.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QUrl>

#include <utility>

namespace app::browser {
namespace {

using downloads::DownloadConfig;
using downloads::ExtractionOwner;
using downloads::Quality;
using downloads::VideoInfo;
using l10n::AppLocalizations;

constexpr char kTag[] = "[Browser]";

// The return after the switch covers a value outside the enumeration, so the function has a text
// for any input.
QString policyBlockMessage(downloads::B1PolicyBlockReason reason) {
  switch (reason) {
    case downloads::B1PolicyBlockReason::preferredAudio: return AppLocalizations::homePreferredAudioUnavailable();
    case downloads::B1PolicyBlockReason::preferredSubtitle: return AppLocalizations::homePreferredSubtitleUnavailable();
    case downloads::B1PolicyBlockReason::conversion: return AppLocalizations::homeConversionBlocked();
  }
  return AppLocalizations::homeConversionBlocked();
}

// Reads the exception being handled, so it is meant to be called inside a catch block.
QString currentErrorText() {
  const core::ExceptionPtr error = core::exceptionFromCurrent();
  return error ? error->toString() : QStringLiteral("Unexpected error");
}

}  // namespace

BrowserDownloadFlow::BrowserDownloadFlow(BrowserDownloadFlowDependencies dependencies, QObject* screen, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), screen_(screen) {}

// The handlers may be kept longer than the flow. They hold a weak pointer, and a call that comes
// too late does nothing.
BrowserExtractionHandlers BrowserDownloadFlow::extractionHandlers() {
  const QPointer<BrowserDownloadFlow> self(this);
  BrowserExtractionHandlers handlers;
  handlers.onError = [self](const QString& error, const std::optional<QString>& url, const core::ProxyRouteSnapshot& route) {
    if (!self) return;
    // The lambda has no captures: its values are passed as arguments, which the coroutine keeps in
    // its own frame after the lambda is gone.
    core::runDetached([](QPointer<BrowserDownloadFlow> flow, QString text, std::optional<QString> link,
                         core::ProxyRouteSnapshot snapshot) -> QCoro::Task<void> {
      if (flow) (void)co_await flow->handleBrowserExtractionError(std::move(text), std::move(link), std::move(snapshot));
    }(self, error, url, route), QString::fromLatin1(kTag));
  };
  // Holds the history itself rather than the flow, so a finished extraction is recorded even when
  // the flow is gone.
  handlers.addToHistory = [history = deps_.analysis.history](const QString& url, const VideoInfo& info) {
    if (history) core::runDetached(history->addExtraction(url, info), QString::fromLatin1(kTag));
  };
  // The decision is awaited here, not detached, so the caller can wait until it has been made.
  handlers.onDecision = [self](VideoInfo info, core::ProxyRouteSnapshot route) -> QCoro::Task<void> {
    if (self) (void)co_await self->handleDownloadDecision(std::move(info), std::move(route));
  };
  return handlers;
}

BrowserDownloadFlow::~BrowserDownloadFlow() {
  // The screen is closing: its analysis ends now instead of running on for nobody.
  const std::shared_ptr<downloads::ExtractionNotifier>& extraction = deps_.analysis.extraction;
  // Cancels only what this flow started: the generation must still be the one it stored, the owner
  // the browser, and the work unfinished. A newer request has another generation and is left
  // running.
  if (extraction && analysisGeneration_ && extraction->requestGeneration() == *analysisGeneration_ &&
      extraction->state().owner == ExtractionOwner::browser && extraction->state().isBusy()) {
    extraction->cancelExtraction();
  }
}

// Does nothing once the screen is gone, so callers need not test for that just to show a message.
void BrowserDownloadFlow::show(BrowserFlowTone tone, l10n::LiveText text) const {
  if (screenAlive() && deps_.screen.show) deps_.screen.show(tone, std::move(text));
}

// A target that goes through reports accepted, selection and then started or not_started. A failed
// analysis reports analysis_failed, with the error code added.
void BrowserDownloadFlow::trackIntake(const QString& phase, const QString& url, const std::optional<QString>& errorCode) {
  if (!screenAlive() || !deps_.screen.track) return;
  QVariantMap properties{{QStringLiteral("entry_point"), QStringLiteral("browser")},
                         {QStringLiteral("phase"), phase},
                         {QStringLiteral("platform"), core::name(core::PlatformDetector::detectPlatform(url))}};
  if (errorCode) properties.insert(QStringLiteral("error_code"), *errorCode);
  deps_.screen.track(QStringLiteral("browser_download_intake"), properties);
}

void BrowserDownloadFlow::onDownloadTapped() {
  const std::optional<VideoUrlDetection> detection =
      deps_.page.currentDetection ? deps_.page.currentDetection() : std::nullopt;
  // The button acts on content pages only; other detections are ignored without a message.
  if (!detection || !detection->isContentPage) return;
  onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(detection->url));
}

// Returns whether the target was taken on. While a dialog is open or the notifier declines the
// request, the user gets a notice and the target is dropped, not queued.
bool BrowserDownloadFlow::onBrowserDownloadTarget(const BrowserDownloadTarget& target) {
  downloads::ExtractionClaim claim;
  claim.owner = ExtractionOwner::browser;
  // tryBeginRequest() stands last because it makes the claim; it must not run while a dialog is
  // open.
  if (!showingDialog_ && deps_.analysis.extraction &&
      deps_.analysis.extraction->tryBeginRequest(target.url, target.title, target.thumbnail, std::move(claim))) {
    trackIntake(QStringLiteral("accepted"), target.url);
    // The generation is read right after the claim, so it belongs to this request and can later
    // show whether another one has replaced it.
    core::runDetached(analyzeBrowserTarget(target, deps_.analysis.extraction->requestGeneration()),
                      QString::fromLatin1(kTag));
    return true;
  }
  show(BrowserFlowTone::info, &AppLocalizations::browserDownloading);
  return false;
}

QCoro::Task<void> BrowserDownloadFlow::startExtractionFor(QString url, std::optional<QString> cookiesFile,
                                                          core::ProxyRouteSnapshot route) {
  // The local copy keeps the notifier alive through the wait below, even if the flow is destroyed
  // meanwhile.
  const std::shared_ptr<downloads::ExtractionNotifier> extraction = deps_.analysis.extraction;
  if (!extraction) co_return;
  const settings::SettingsState settings = deps_.settings ? deps_.settings() : settings::SettingsState{};
  downloads::ExtractVideoInfoOptions options;
  options.engine = settings.downloadEngine;
  // The browser's own cookies first; the tools' browser import only without them.
  if (!cookiesFile && deps_.cookies.cookiesFromBrowser) options.cookiesFromBrowser = deps_.cookies.cookiesFromBrowser();
  // Unlike the direct browser import above, the fallbacks are filled in with or without a cookies
  // file.
  if (deps_.cookies.cookiesFromBrowserFallback)
    options.cookiesFromBrowserFallback = deps_.cookies.cookiesFromBrowserFallback();
  if (deps_.cookies.cookiesFromBrowserFallbackChain)
    options.cookiesFromBrowserFallbackChain = deps_.cookies.cookiesFromBrowserFallbackChain();
  options.proxyUrl = route.proxyUrl;
  co_await extraction->startExtraction(std::move(url), std::move(cookiesFile), std::move(options), ExtractionOwner::browser);
}

// Records the referer for direct media, then looks for a cached result, and otherwise exports
// cookies and runs the extraction. The closing part at the end is reached from each of these
// paths, and after an exception as well.
QCoro::Task<void> BrowserDownloadFlow::analyzeBrowserTarget(BrowserDownloadTarget target, qint64 generation) {
  // The flow goes with its screen; after a wait only these copies are safe to touch.
  const QPointer<BrowserDownloadFlow> self(this);
  const QPointer<QObject> screen = screen_;
  const std::shared_ptr<downloads::ExtractionNotifier> extraction = deps_.analysis.extraction;
  const QString url = target.url;
  qint64 expected = generation;
  // Tests the claimed generation, so it answers for the time before the extraction starts; it is
  // asked again after each wait that leads up to that point.
  const auto active = [&] { return self && screen && extraction->isRequestActive(url, generation); };
  try {
    // The referer is recorded before the first wait, so it is in place by the time the address is
    // analysed.
    if (target.isDirectMedia && deps_.page.referers) {
      // What the engine sent for this request: the requesting frame's document, not the top page.
      const QList<WebPageRequest> requests =
          deps_.page.pageRequests ? deps_.page.pageRequests() : QList<WebPageRequest>();
      const std::optional<QString> told = deps_.page.frameDocument ? deps_.page.frameDocument(url) : std::nullopt;
      const std::optional<QString> referer =
          FrameRefererRule::refererFor(url, target.pageUrl, requests, deps_.page.frameReferer, told);
      // The path leaves out the query and the comparison ignores case, so /live/index.M3U8?id=1
      // counts as a playlist.
      const bool hls = target.isHlsManifest || QUrl(url).path().toLower().endsWith(QStringLiteral(".m3u8"));
      // The mark is read in decide(), where it can spare the user the choice of format. Playlists
      // get none, since they may offer several real formats.
      if (!hls) directFiles_.insert(url);
      deps_.page.referers->stamp(url, referer.value_or(QString()), target.title, std::nullopt, hls, std::nullopt,
                                 target.thumbnail);
    }
    // The route is taken once per request and passed along, so a proxy change in the middle does
    // not split one download between two routes.
    const core::ProxyRouteSnapshot route = core::captureProxyRoute(deps_.proxyResolver);
    std::optional<VideoInfo> cached;
    // A direct media URL is analysed afresh: its context is this page's.
    if (!target.isDirectMedia && deps_.analysis.history) cached = co_await deps_.analysis.history->getCachedAsync(url);
    // Another request may have taken over while the cache was read; in that case neither branch
    // runs.
    if (active()) {
      if (cached) {
        core::appLogger.info(QStringLiteral("[Browser] Using cached extraction"));
        co_await self->handleDownloadDecision(std::move(*cached), route);
        extraction->finishRequest(url, generation);
      } else {
        self->show(BrowserFlowTone::info, &AppLocalizations::browserDownloading);
        std::optional<QString> cookiesFile;
        // Both functions are copied out of the flow, so the cookies file can still be released
        // when the flow has been destroyed during the extraction.
        const auto exportCookies = self->deps_.cookies.exportCookies;
        const auto releaseCookies = self->deps_.cookies.releaseCookies;
        if (exportCookies) {
          try {
            cookiesFile = co_await exportCookies(url);
          } catch (...) {
            core::appLogger.warning(QStringLiteral("[Browser] Cookie export failed"), core::exceptionFromCurrent());
            // A failed export does not stop the analysis; it goes on without a cookies file.
            cookiesFile.reset();
          }
        }
        if (active()) {
          // Starting the extraction is expected to raise the generation by one: a claim numbered 7
          // becomes 8. The closing part needs the new number to end the right request.
          expected = generation + 1;
          // Stored before the wait, so that the destructor can recognise and cancel this analysis
          // while it runs.
          self->analysisGeneration_ = expected;
          co_await self->startExtractionFor(url, cookiesFile, route);
        }
        // Also reached when the request went stale during the export, so a file that was never
        // used is released too.
        if (cookiesFile && releaseCookies) releaseCookies(*cookiesFile);
      }
    }
  } catch (...) {
    const QString text = currentErrorText();
    core::appLogger.warning(QStringLiteral("Browser download analysis failed"), core::exceptionFromCurrent());
    if (self) ++self->analysisFailures_;
    if (self && screen) {
      // The code is worked out once and captured by value, so the message function does not depend
      // on this coroutine.
      const downloads::DownloadErrorCode code = downloads::DownloadErrorClassifier::classifyMessage(text);
      self->trackIntake(QStringLiteral("analysis_failed"), url, downloads::name(code));
      self->show(BrowserFlowTone::error, [code] { return downloads::DownloadErrorCodeX::hint(code); });
    }
  }
  // Closing, on every way out: a screen that left cancels its analysis unless a newer one took over.
  if (!self || !screen) {
    // If 8 is expected but the notifier already stands at 9, a newer request is running and must
    // not be cancelled.
    if (extraction->requestGeneration() == expected) extraction->cancelExtraction();
  } else {
    extraction->finishRequest(url, expected);
  }
}

// Returns false when the error was only shown as a hint, and true when it was treated as a sign-in
// matter, whatever came of it.
QCoro::Task<bool> BrowserDownloadFlow::handleBrowserExtractionError(QString errorText, std::optional<QString> url,
                                                                    core::ProxyRouteSnapshot route) {
  const QPointer<BrowserDownloadFlow> self(this);
  ++analysisFailures_;
  const downloads::DownloadErrorCode code = downloads::DownloadErrorClassifier::classifyMessage(errorText);
  trackIntake(QStringLiteral("analysis_failed"), url.value_or(QString()), downloads::name(code));
  const core::VideoPlatform platform = url ? core::PlatformDetector::detectPlatform(*url) : core::VideoPlatform::unknown;
  const std::optional<QString> signInUrl = core::PlatformDetector::getLoginUrl(platform);
  // The code below dereferences url, so an error without an address has to end here. It also uses
  // signInUrl on the strength of the answer given by shouldOfferLogin().
  if (!url || !downloads::DownloadErrorClassifier::shouldOfferLogin(code, errorText, signInUrl.has_value())) {
    show(BrowserFlowTone::error, [code] { return downloads::DownloadErrorCodeX::hint(code); });
    co_return false;
  }
  // Sign-in is offered once per address. A second failure of the same address skips this block,
  // which prevents an endless round of sign-in and retry.
  if (!loginOffered_.contains(*url)) {
    loginOffered_.insert(*url);
    // While this is set, new targets are turned away and decide() returns false, so no second
    // dialog opens over the sign-in.
    showingDialog_ = true;
    bool signedIn = false;
    const auto signIn = deps_.screen.signIn;
    if (screenAlive() && signIn) {
      try {
        signedIn = co_await signIn(platform, *signInUrl);
      } catch (...) {
        core::appLogger.warning(QStringLiteral("[Browser] Sign-in failed"), core::exceptionFromCurrent());
      }
    }
    // The flow may have been destroyed during the sign-in, so this test must come before any
    // member is touched.
    if (!self) co_return true;
    showingDialog_ = false;
    // A sign-in that was declined or failed ends here without a further message.
    if (!signedIn || !screenAlive()) co_return true;
    std::optional<QString> cookiesFile;
    const auto exportCookies = deps_.cookies.exportCookies;
    const auto releaseCookies = deps_.cookies.releaseCookies;
    if (exportCookies) {
      try {
        cookiesFile = co_await exportCookies(*url);
      } catch (...) {
        core::appLogger.warning(QStringLiteral("Cookie export failed, retrying without auth"), core::exceptionFromCurrent());
        cookiesFile.reset();
      }
    }
    if (self && self->screenAlive()) {
      // The retry runs detached, so this handler returns without waiting for it. The release
      // function travels as an argument and can be called even when the flow is gone.
      core::runDetached([](QPointer<BrowserDownloadFlow> flow, QString link, std::optional<QString> cookies,
                           core::ProxyRouteSnapshot snapshot,
                           std::function<void(const QString&)> release) -> QCoro::Task<void> {
        if (flow) co_await flow->startExtractionFor(link, cookies, snapshot);
        if (cookies && release) release(*cookies);
      }(self, *url, cookiesFile, route, releaseCookies), QString::fromLatin1(kTag));
    } else if (cookiesFile && releaseCookies) {
      // No retry took over the file, because the flow or its screen went away during the export,
      // so it is released here.
      releaseCookies(*cookiesFile);
    }
    co_return true;
  }
  // For this platform a repeated failure opens the media panel, where the page's own media can be
  // picked, instead of ending with a sign-in hint.
  if (platform == core::VideoPlatform::facebook) {
    if (deps_.screen.openMediaPanel) deps_.screen.openMediaPanel();
    show(BrowserFlowTone::error, &AppLocalizations::browserFacebookSniffFallback);
    co_return true;
  }
  show(BrowserFlowTone::error, [] {
    return AppLocalizations::errorFeedbackHint(downloads::name(downloads::DownloadErrorCode::loginRequired));
  });
  co_return true;
}

QCoro::Task<bool> BrowserDownloadFlow::handleDownloadDecision(VideoInfo info, core::ProxyRouteSnapshot route) {
  const QPointer<BrowserDownloadFlow> self(this);
  // Copied before info is moved into the call, as the address is needed for the report afterwards.
  const QString url = info.url;
  const bool started = co_await decide(std::move(info), std::move(route));
  if (self) self->trackIntake(started ? QStringLiteral("started") : QStringLiteral("not_started"), url);
  co_return started;
}

// Starts one quality and reports whether it began. An exception counts as not started, and the
// success message appears only if the flow still exists after the wait.
QCoro::Task<bool> BrowserDownloadFlow::startOne(VideoInfo info, Quality quality, std::optional<DownloadConfig> config,
                                                core::ProxyRouteSnapshot route) {
  const QPointer<BrowserDownloadFlow> self(this);
  const auto start = deps_.starts.startQuality;
  if (!start) co_return false;
  // The title is copied because info is moved into the start below; the message function keeps its
  // own copy.
  const QString title = info.title;
  BrowserStartOutcome outcome;
  try {
    outcome = co_await start(std::move(info), std::move(quality), std::move(config), std::move(route));
  } catch (...) {
    core::appLogger.error(QStringLiteral("Failed to start download"), core::exceptionFromCurrent());
    co_return false;
  }
  if (outcome.started && self) self->show(BrowserFlowTone::success, [title] { return AppLocalizations::homeDownloadStarted(title); });
  co_return outcome.started;
}

// Returns the configuration to start with, or nothing when the download must not start. A
// configuration without language policies or a conversion fallback is returned unchanged, without
// probing for FFmpeg.
QCoro::Task<std::optional<DownloadConfig>> BrowserDownloadFlow::resolvePolicy(VideoInfo info, DownloadConfig config) {
  if (!config.audioLanguagePolicy && !config.subtitleLanguagePolicy && !config.conversionFallback) co_return config;
  const QPointer<BrowserDownloadFlow> self(this);
  bool ffmpeg = false;
  const auto probe = deps_.starts.ffmpegAvailable;
  try {
    if (probe) ffmpeg = co_await probe();
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Browser FFmpeg availability probe failed"), core::exceptionFromCurrent());
    // A probe that fails is taken as FFmpeg being absent, and the policy is resolved on that
    // basis.
    ffmpeg = false;
  }
  if (!self) co_return std::nullopt;
  const settings::SettingsState settings = deps_.settings ? deps_.settings() : settings::SettingsState{};
  const downloads::B1PolicyResolution resolution = downloads::B1PolicyResolver::resolve(info, config, settings, ffmpeg);
  if (resolution.isBlocked()) {
    // The reason is copied out so that the message function does not refer to the local
    // resolution.
    const downloads::B1PolicyBlockReason reason = *resolution.blockReason;
    show(BrowserFlowTone::warning, [reason] { return policyBlockMessage(reason); });
    co_return std::nullopt;
  }
  co_return resolution.config;
}

// Tries the ways that need no choice first: a TikTok post, a single quality, a direct file, a set
// of images and a remembered choice. Only then does it ask for a configuration. The order matters,
// since the first match returns.
QCoro::Task<bool> BrowserDownloadFlow::decide(VideoInfo info, core::ProxyRouteSnapshot route) {
  if (!screenAlive() || showingDialog_) co_return false;
  const QPointer<BrowserDownloadFlow> self(this);
  trackIntake(QStringLiteral("selection"), info.url);
  showingDialog_ = true;
  // Cleared on every way out, errors included, while the flow is there.
  struct DialogFlag {
    // The object lives in the coroutine's frame and may be destroyed after the flow, hence the
    // weak pointer.
    QPointer<BrowserDownloadFlow> flow;
    ~DialogFlag() {
      if (flow) flow->showingDialog_ = false;
    }
  } flag{self};

  const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(info.url);
  if (platform == core::VideoPlatform::tiktok && deps_.starts.decideTikTokPost) {
    // A copy of the function, so that it stays valid through the wait even if the flow and its
    // dependencies go away.
    const auto decideTikTok = deps_.starts.decideTikTokPost;
    const QString title = info.title;
    bool started = false;
    try {
      started = co_await decideTikTok(std::move(info), std::move(route), [self](l10n::LiveText text) {
        if (self) self->show(BrowserFlowTone::warning, std::move(text));
      });
    } catch (...) {
      core::appLogger.error(QStringLiteral("Failed to start the TikTok post's downloads"),
                            core::exceptionFromCurrent());
      started = false;
    }
    if (!started || !self || !self->screenAlive()) co_return false;
    self->show(BrowserFlowTone::success, [title] { return AppLocalizations::homeDownloadStarted(title); });
    co_return true;
  }
  if (info.availableQualities.size() == 1) {
    // Copied out of the list, because info itself is moved into the same call.
    const Quality only = info.availableQualities.first();
    co_return co_await startOne(std::move(info), only, std::nullopt, std::move(route));
  }
  // A direct file is the file itself: its one format as it stands starts without the sheet ("best"
  // beside it names the same file).
  if (directFiles_.remove(info.url)) {
    // The remove() above both tests and clears the mark, so it serves one decision; a later one
    // for the same address needs a new mark.
    QList<Quality> files;
    for (const Quality& quality : info.availableQualities) {
      if (quality.encryptedUrl.startsWith(QLatin1String("ytdlp:raw:"))) files.append(quality);
    }
    // One raw format beside a "best" entry gives a single file and starts at once. With none or
    // several, the decision carries on below.
    if (files.size() == 1) co_return co_await startOne(std::move(info), files.first(), std::nullopt, std::move(route));
  }
  if (const std::optional<Quality> images = downloads::GalleryDefaultQualitySelector::allImagesQuality(info)) {
    co_return co_await startOne(std::move(info), *images, std::nullopt, std::move(route));
  }
  // A carousel is not started from a remembered choice; it goes on to the question below.
  if (!info.isCarousel() && deps_.choices.savedChoice) {
    if (std::optional<BrowserSavedChoice> choice = deps_.choices.savedChoice(info, platform)) {
      // A remembered choice starts without the sheet, also when the start then fails.
      co_return co_await startOne(std::move(info), choice->quality, std::move(choice->config), std::move(route));
    }
  }
  const auto choose = deps_.choices.chooseConfig;
  if (!choose) co_return false;
  const std::optional<DownloadConfig> chosen = co_await choose(info, platform);
  // No answer or an empty selection ends the decision without a message, as does a screen that
  // closed while the question was open.
  if (!self || !self->screenAlive() || !chosen || chosen->selectedQualities.isEmpty()) co_return false;
  // A chosen configuration has to pass the language and conversion policies before anything
  // starts; resolvePolicy() has already told the user when it is blocked.
  const std::optional<DownloadConfig> config = co_await self->resolvePolicy(info, *chosen);
  if (!self || !self->screenAlive() || !config) co_return false;

  // Browser downloads reserve no vault capacity: the vault's marker folder is no folder of its
  // own, and the start's folder order applies.
  const auto start = deps_.starts.startQuality;
  const auto persist = deps_.starts.persistChoice;
  int started = 0;
  // Each start gets copies, so info and config stay whole for the next round. One failure does not
  // stop the rest: of three qualities with the second throwing, two can still start.
  for (const Quality& quality : config->selectedQualities) {
    BrowserStartOutcome outcome;
    try {
      if (start) outcome = co_await start(info, quality, config, route);
    } catch (...) {
      core::appLogger.error(QStringLiteral("Failed to start download for ") + quality.qualityText,
                            core::exceptionFromCurrent());
      // With the screen gone the loop ends, and the remaining qualities are not started.
      if (!self || !self->screenAlive()) co_return false;
      continue;
    }
    if (!self || !self->screenAlive()) co_return false;
    if (outcome.started) ++started;
  }
  const QString title = info.title;
  // An error is shown only when nothing started; one start out of several is enough for the
  // success message.
  if (started == 0) {
    self->show(BrowserFlowTone::error, [title] { return AppLocalizations::homeDownloadFailedTitle(title); });
    co_return false;
  }
  // The choice is saved only after at least one download has started, with the first selected
  // quality standing for the selection.
  if (persist) co_await persist(*config, platform, config->selectedQualities.first());
  // Saving was another wait, so the flow is tested once more; the downloads count as started
  // either way.
  if (self) self->show(BrowserFlowTone::success, [title] { return AppLocalizations::homeDownloadStarted(title); });
  co_return true;
}

}  // namespace app::browser
