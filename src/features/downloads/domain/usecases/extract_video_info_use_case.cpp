/*
 * Turns a link into a VideoInfo by running yt-dlp, gallery-dl or both, and folds identical
 * concurrent requests into one run. A call joins or opens a flight keyed by its arguments; the run
 * behind it asks the circuit breaker, collects headers and cookie sources, tries media named by
 * the page itself, and then takes the YouTube attempts, the race or the plain cookie chain. A
 * TikTok resolver can rescue a failure, page data fills gaps in a success, and the breaker hears
 * the outcome. The coroutines share one state object by pointer, so it lives as long as they do.
 */
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/process/cancellation_signal.h"
#include "core/process/one_shot.h"
#include "core/reporting/scrubber.h"
#include "features/downloads/public/data/retry_request_context.h"
#include "features/downloads/public/domain/services/start_format_decisions.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <algorithm>
#include <array>
#include <utility>

namespace app::downloads {

using ExtractResult = core::Result<VideoInfo>;

namespace {

// One analysis and the calls that wait for it; it stops once every one of them gave up.
struct ExtractFlight {
  // Completed by the call that opened the flight, once its run has ended; the calls that joined
  // read their answer from here.
  core::OneShot<ExtractResult> result;
  // Kept apart from the callers' own cancellation signals, so that one caller giving up does not
  // stop a run that others still wait for.
  std::shared_ptr<core::CancellationSignal> stop = std::make_shared<core::CancellationSignal>();
  // Counts the call that opened the flight as well as those that joined it. A cancellation that
  // brings it to zero stops the run.
  int waiters = 0;
};

// Cancellation travels as an ordinary failure of type unknown, so a caller that gave up gets a
// result to inspect and no exception.
ExtractResult extractCancelled() {
  return ExtractResult::failure(engines::YtDlpFailure({engines::YtDlpErrorType::unknown, QStringLiteral("Analysis cancelled"), {}}));
}

}  // namespace

// Held through a shared pointer that each coroutine copies, so a run still in progress can go on
// using it after the use case object is destroyed.
struct ExtractVideoInfoUseCase::State {
  Dependencies deps;
  // A flight stays here from its opening until its run ends or is abandoned. Finished results are
  // not kept, so the same request made later runs the analysis again.
  QHash<QString, std::shared_ptr<ExtractFlight>> inFlight;
};

namespace {

using ExtractState = ExtractVideoInfoUseCase::State;

// Absent, empty and blank text all become nullopt and the rest is trimmed, so later code can test
// the optional alone.
std::optional<QString> extractNonEmpty(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text->trimmed();
}

// Every argument of a call, so that only identical requests share an analysis.
QString extractRequestKey(const QString& url, const std::optional<QString>& cookiesFile,
                          const ExtractVideoInfoOptions& options) {
  const QChar none(0x1e);
  // The leading "=" separates an empty value from an absent one: an empty proxy gives "=", a
  // missing one gives the bare 0x1e character.
  const auto part = [&none](const std::optional<QString>& text) { return text ? QString(QLatin1Char('=') + *text) : QString(none); };
  // The link goes in as the caller wrote it, while extractRun trims it later; the same link with a
  // trailing space therefore opens a flight of its own.
  QStringList parts{url,
                    part(cookiesFile),
                    settings::name(options.engine),
                    part(options.cookiesFromBrowser),
                    part(options.cookiesFromBrowserFallback),
                    options.cookiesFromBrowserFallbackChain.join(QChar(0x1d)),
                    part(options.proxyUrl),
                    options.stopOnLoginRequired ? QStringLiteral("1") : QStringLiteral("0"),
                    part(options.sourcePageTitle),
                    part(options.sourcePageThumbnail),
                    part(options.preferredResolvedMediaUrl)};
  // The separator keeps neighbouring parts from running together: "ab" followed by "c" gives
  // another key than "a" followed by "bc".
  return parts.join(QChar(0x1f));
}

// A failure that carries no yt-dlp exception gets the code unknown, which classifyFailure then
// counts as platformBroken.
DownloadErrorCode extractCodeOf(const core::ExceptionPtr& error) {
  if (const engines::YtDlpException* failure = engines::ytDlpFailureOf(error)) return failure->effectiveDownloadErrorCode();
  return DownloadErrorCode::unknown;
}

DownloadErrorCode extractCodeOf(const ExtractResult& result) { return extractCodeOf(result.exceptionOrNull()); }

// These codes make the cookie chain go on to its next browser source; a failure with another code
// ends the chain at once.
bool extractIsLoginWall(DownloadErrorCode code) {
  return code == DownloadErrorCode::loginRequired || code == DownloadErrorCode::ageRestricted ||
         code == DownloadErrorCode::membershipRequired || code == DownloadErrorCode::browserContextRequired;
}

// The user's or the link's failures that still prove the platform answered.
bool extractIsParserOrAuthFailure(DownloadErrorCode code) {
  // Each code listed here is also userInduced in classifyFailure. That has to stay so, because
  // extractAccount tests for platformBroken first and would otherwise record the failure against
  // the site.
  switch (code) {
    case DownloadErrorCode::loginRequired:
    case DownloadErrorCode::membershipRequired:
    case DownloadErrorCode::ageRestricted:
    case DownloadErrorCode::accessDenied:
    case DownloadErrorCode::browserContextRequired:
    case DownloadErrorCode::cookieDbLocked:
    case DownloadErrorCode::videoNotFound:
    case DownloadErrorCode::contentUnavailable:
    case DownloadErrorCode::geoRestricted:
      return true;
    default:
      return false;
  }
}

// A failed result counts as having no image, so callers may pass one without checking it first. A
// single image among the qualities is enough.
bool extractHasImage(const ExtractResult& result) {
  const std::optional<VideoInfo> info = result.dataOrNull();
  if (!info) return false;
  for (const Quality& quality : info->availableQualities) {
    if (quality.mediaType == MediaType::image) return true;
  }
  return false;
}

// Runs a call to a neighbour that must not break the analysis when it throws.
template <typename F>
void extractGuardedCall(const char* what, F&& call) {
  // Catches what is thrown while the call runs here. A coroutine has to be awaited inside a try
  // block of its own, as extractArticle does.
  try {
    call();
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Extract] %1 failed").arg(QLatin1String(what)), core::exceptionFromCurrent());
  }
}

core::VideoPlatform extractPlatformOf(const ExtractState& state, const QString& url) {
  // An injected platformOf replaces the detector completely: when it answers unknown, the detector
  // is not asked for a second opinion.
  if (state.deps.platformOf) return state.deps.platformOf(url);
  return core::PlatformDetector::detectPlatform(url);
}

// Links of one known platform share a breaker key, so failures on one link can hold back the
// others. For an unknown platform the key is derived from the link.
QString extractCircuitKey(const ExtractState& state, const QString& url) {
  const core::VideoPlatform platform = extractPlatformOf(state, url);
  if (platform != core::VideoPlatform::unknown) return core::name(platform);
  return core::PlatformDetector::circuitKey(url);
}

// Looks at the path alone and ignores case: "/live/INDEX.M3U8?x=1" is a manifest,
// "/watch?file=a.m3u8" is not.
bool extractIsAdaptiveManifest(const QString& url) {
  const QString path = QUrl(url).path().toLower();
  return path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".mpd")) ||
         path.endsWith(QLatin1String(".f4m"));
}

// The page's own title wins over an empty or generic extracted one and for manifests.
QString extractResolveTitle(const QString& url, const QString& extracted, const QString& pageTitle) {
  const QString trimmed = extracted.trimmed();
  static const QStringList generic{QStringLiteral("index"),    QStringLiteral("master"), QStringLiteral("manifest"),
                                   QStringLiteral("playlist"), QStringLiteral("stream"), QStringLiteral("video")};
  // For "/clips/ab12.final.mp4" this is "ab12.final". A title equal to it says no more than the
  // file name does, so the page's title is taken instead.
  const QString lastSegment = QFileInfo(QUrl(url).path()).completeBaseName();
  if (trimmed.isEmpty() || extractIsAdaptiveManifest(url) || generic.contains(trimmed.toLower()) ||
      (!lastSegment.isEmpty() && trimmed == lastSegment)) {
    return pageTitle;
  }
  // The title goes back untrimmed; the trimmed copy serves the comparisons above.
  return extracted;
}

// A server error is often over in a moment; anything else would fail the same way. A time-out is
// not tried again here: it took its whole wait already, and nothing tells this analysis that the
// user has since cancelled it, so a second wait would run on unwanted.
bool extractIsTransient(const ExtractResult& result) { return extractCodeOf(result) == DownloadErrorCode::serverError; }

// The wait before the next try, cut short when the analysis is stopped.
QCoro::Task<void> extractSleep(std::chrono::milliseconds delay, std::shared_ptr<const core::CancellationSignal> stop) {
  QTimer timer;
  timer.setSingleShot(true);
  // Declared after the timer and so destroyed before it: the handler tied to this object captures
  // the timer by reference and must not outlive it.
  QObject context;
  if (stop) stop->onCompleted(&context, [&timer](const core::ExceptionPtr&) { timer.start(0); });
  // The signal is tested again after subscribing, because starting with the full delay here would
  // overwrite the zero wait set by a stop that had already come.
  timer.start(stop && stop->isCompleted() ? std::chrono::milliseconds(0) : delay);
  co_await timer;
}

// yt-dlp gives up on a page that answers 5xx at once (its --retries and --extractor-retries cover
// media and a few extractors, not the page fetch), so the analysis tries again itself.
QCoro::Task<ExtractResult> extractRunYtDlp(std::shared_ptr<ExtractState> state, engines::YtDlpAnalysisRequest request) {
  engines::YtDlpDataSource* ytdlp = state->deps.ytdlp;
  // The cookie chain and the race get here without checking for an engine, so its absence has to
  // end as a failure result at this point.
  if (!ytdlp) {
    co_return ExtractResult::failure(
        engines::YtDlpFailure({engines::YtDlpErrorType::binaryNotFound, QStringLiteral("No yt-dlp engine"), {}}));
  }
  // A setting of zero or less still gives one try.
  const int tries = std::max(1, state->deps.timing.analysisTries);
  for (int attempt = 1;; ++attempt) {
    QCoro::Task<ExtractResult> running = ytdlp->extractInfo(request, state->deps.timing.analysisTimeout);
    ExtractResult result = co_await std::move(running);
    // The sole way out of the loop. With three tries, a link that keeps answering with server
    // errors is asked three times with two waits between, and the third failure is returned; a
    // failure of another kind is returned at once.
    if (result.isSuccess() || attempt >= tries || !extractIsTransient(result)) co_return result;
    const std::chrono::milliseconds delay = ExtractVideoInfoUseCase::retryDelay(
        attempt, result.exceptionOrNull(), state->deps.timing.analysisRetryBase, state->deps.timing.analysisRetryCap);
    core::appLogger.info(QStringLiteral("[Extract] %1 on try %2 of %3; trying again in %4 ms")
                             .arg(name(extractCodeOf(result)), QString::number(attempt), QString::number(tries),
                                  QString::number(delay.count())));
    co_await extractSleep(delay, request.stop);
  }
}

// yt-dlp along the browser cookie sources: the next source only after a login wall.
QCoro::Task<ExtractResult> extractWithCookieChain(std::shared_ptr<ExtractState> state, engines::YtDlpAnalysisRequest base,
                                                  QList<std::optional<QString>> sources) {
  // An empty entry means a run without browser cookies. It also guarantees one pass through the
  // loop, without which there would be no result to return at the end.
  if (sources.isEmpty()) sources.append(std::nullopt);
  std::optional<ExtractResult> last;
  for (qsizetype i = 0; i < sources.size(); ++i) {
    // Each run starts from a fresh copy of the base request, so the runs differ in nothing but
    // their browser source.
    engines::YtDlpAnalysisRequest request = base;
    request.cookiesFromBrowser = sources.at(i);
    QCoro::Task<ExtractResult> running = extractRunYtDlp(state, std::move(request));
    ExtractResult result = co_await std::move(running);
    if (result.isSuccess()) {
      // Remembers a browser source that worked, for the lookup in extractRun. A success without
      // browser cookies leaves what was remembered before as it is. For structured media the
      // address stored is that of the media, not of the page.
      if (sources.at(i) && state->deps.cookieSources) state->deps.cookieSources->remember(base.url, sources.at(i));
      co_return result;
    }
    const DownloadErrorCode code = extractCodeOf(result);
    last = std::move(result);
    // With the sources none, A and B, a login wall on the first run leads to A. If A then ends in
    // videoNotFound, the chain stops, B is not asked and A's failure becomes the answer.
    if (!extractIsLoginWall(code)) break;
    if (i + 1 < sources.size()) {
      core::appLogger.debug(QStringLiteral("[Extract] Login wall; trying the next browser cookie source"));
    }
  }
  co_return *last;
}

// The YouTube attempts: the policy's first one, then at most one retry in the other mode.
QCoro::Task<ExtractResult> extractYouTubeAttempts(std::shared_ptr<ExtractState> state, engines::YtDlpAnalysisRequest base) {
  // Used below without a null check: extractRun takes this path after it has made sure that the
  // engine exists.
  engines::YtDlpDataSource* ytdlp = state->deps.ytdlp;
  QCoro::Task<engines::YouTubeAttemptPolicy> resolving = ytdlp->resolveYouTubeAttemptPolicy();
  const engines::YouTubeAttemptPolicy policy = co_await std::move(resolving);
  // A browser cookie source does not count here; the flag tells the policy's retry decision about
  // a cookies file alone.
  const bool hasCookiesFile = extractNonEmpty(base.cookiesFile).has_value();
  std::optional<engines::YouTubeAttempt> attempt = policy.initialAttempt(false);
  std::optional<ExtractResult> last;
  for (int index = 0; attempt && index < 2; ++index) {
    engines::YtDlpAnalysisRequest request = base;
    // An anonymous attempt sends none of the user's cookies.
    if (attempt->authMode() == engines::YouTubeAuthMode::anonymous) {
      request.cookiesFile.reset();
      request.cookiesFromBrowser.reset();
    }
    // Several clients go into one comma-separated value such as "a,b". An attempt that names none
    // leaves the base request's setting as it is.
    if (!attempt->clients().isEmpty()) request.extractorClient = attempt->clients().join(QLatin1Char(','));
    QCoro::Task<ExtractResult> running = extractRunYtDlp(state, std::move(request));
    ExtractResult result = co_await std::move(running);

    engines::YtDlpDataSource::YouTubeAttemptOutcome outcome;
    outcome.recoveryReason = index == 0 ? QStringLiteral("analysis_initial") : QStringLiteral("analysis_auth_switch");
    // Counts the attempts of this loop, 0 or 1. Repeated tries after a server error happen inside
    // extractRunYtDlp and do not raise it.
    outcome.processAttemptIndex = index;
    if (result.isSuccess()) {
      ytdlp->emitYouTubeAttemptOutcome(*attempt, true, outcome);
      VideoInfo info = *result.dataOrNull();
      // The receipt describes the attempt that produced this result, so it is attached to the copy
      // handed out for that very attempt.
      info.youtubeExtractionReceipt = std::make_shared<const engines::YouTubeExtractionReceipt>(attempt->receipt());
      co_return ExtractResult::success(std::move(info));
    }
    const DownloadErrorCode code = extractCodeOf(result);
    outcome.errorCode = code;
    ytdlp->emitYouTubeAttemptOutcome(*attempt, false, outcome);
    last = std::move(result);
    if (index == 0) {
      // The policy decides from the error code whether a second attempt is worth making. An empty
      // answer ends the loop, and the first failure is returned.
      attempt = policy.retryAfter(*attempt, code, hasCookiesFile);
    } else {
      attempt.reset();
    }
  }
  co_return *last;
}

// The gallery port must be set; extractRun enters the race after checking that.
QCoro::Task<ExtractResult> extractRunGallery(std::shared_ptr<ExtractState> state, ports::GalleryAnalysisRequest request) {
  QCoro::Task<ExtractResult> running = state->deps.gallery->extractInfo(std::move(request));
  ExtractResult result = co_await std::move(running);
  co_return result;
}

// Runs one racer to its end and reports which one finished.
QCoro::Task<void> extractFeed(std::function<QCoro::Task<ExtractResult>()> start,
                              std::shared_ptr<core::OneShot<ExtractResult>> out,
                              std::shared_ptr<core::OneShot<int>> anyDone, int racer) {
  // An exception has to become a result here, since nobody awaits this coroutine: if one escaped,
  // the racer's outcome would stay open and the race could wait for it without end.
  std::optional<ExtractResult> result;
  try {
    QCoro::Task<ExtractResult> running = start();
    result = co_await std::move(running);
  } catch (...) {
    result = ExtractResult::failure(core::exceptionFromCurrent());
  }
  // Completed before anyDone, because extractRace reads the winner's value without waiting as soon
  // as anyDone fires. In the other order it could find no value there.
  out->complete(*result);
  // The slower racer gets here as well; the race relies on the first value standing.
  anyDone->complete(racer);
}

// Whether the link's path names an image file: yt-dlp takes such a link for a direct video.
bool extractLinkNamesImage(const QString& url) {
  // Judges the path alone, so an image name in the query string does not count.
  const QUrl parsed(url.trimmed());
  return parsed.isValid() && core::FileUtils::isImageFile(parsed.path());
}

// yt-dlp against gallery-dl; the first usable answer wins, except that an answer of yt-dlp
// without images on a platform of images waits a moment for gallery-dl's, and on a link to an
// image file waits for gallery-dl's answer, which knows the image for what it is.
QCoro::Task<ExtractResult> extractRace(std::shared_ptr<ExtractState> state, engines::YtDlpAnalysisRequest base,
                                       QList<std::optional<QString>> sources, core::VideoPlatform platform) {
  // Shared with the racers, because the loser may still be running when this function has returned
  // and needs a place to put its result.
  const auto ytOut = std::make_shared<core::OneShot<ExtractResult>>();
  const auto galleryOut = std::make_shared<core::OneShot<ExtractResult>>();
  const auto anyDone = std::make_shared<core::OneShot<int>>();
  // gallery-dl gets the first cookie source and no more, whereas yt-dlp walks the whole list on
  // login walls.
  ports::GalleryAnalysisRequest galleryRequest{base.url, base.cookiesFile,
                                               sources.isEmpty() ? std::nullopt : sources.first(), base.proxyUrl};
  constexpr int kYtDlp = 0;
  constexpr int kGallery = 1;
  // The starters capture copies, since the racers can outlive this function's parameters and
  // locals.
  QCoro::Task<void> ytRacer = extractFeed([state, base, sources] { return extractWithCookieChain(state, base, sources); },
                                          ytOut, anyDone, kYtDlp);
  QCoro::Task<void> galleryRacer = extractFeed(
      [state, galleryRequest] { return extractRunGallery(state, galleryRequest); }, galleryOut, anyDone, kGallery);
  // A QCoro task starts at once and runs on when its handle is dropped, so the handles are not
  // awaited; the outcomes arrive through the shared one-shots.
  Q_UNUSED(ytRacer);
  Q_UNUSED(galleryRacer);

  QCoro::Task<int> racing = anyDone->wait();
  const int first = co_await std::move(racing);
  if (first == kYtDlp) {
    const ExtractResult yt = ytOut->value();
    if (yt.isSuccess()) {
      // On a link to an image file a yt-dlp success without images is merely the fallback, so this
      // wait has no limit of its own. If gallery-dl brings no image either, yt-dlp's answer is
      // returned below.
      if (!extractHasImage(yt) && extractLinkNamesImage(base.url)) {
        QCoro::Task<ExtractResult> waiting = galleryOut->wait();
        const ExtractResult gallery = co_await std::move(waiting);
        if (extractHasImage(gallery)) co_return gallery;
      } else if (!extractHasImage(yt) && ExtractVideoInfoUseCase::canCarryImages(platform)) {
        // A TikTok address with "/video/" in it gets the short wait. One without it, such as a
        // photo post or a shortened link, does not show that it leads to a video and gets the long
        // one.
        const bool longWait = platform == core::VideoPlatform::tiktok && !base.url.contains(QLatin1String("/video/"));
        const std::chrono::milliseconds wait =
            longWait ? state->deps.timing.longImageWait : state->deps.timing.shortImageWait;
        QCoro::Task<std::optional<ExtractResult>> waiting = galleryOut->waitFor(wait);
        const std::optional<ExtractResult> gallery = co_await std::move(waiting);
        // When the time runs out, or gallery-dl answers without an image, the yt-dlp success
        // already in hand is used.
        if (gallery && extractHasImage(*gallery)) co_return *gallery;
      }
      co_return yt;
    }
    QCoro::Task<ExtractResult> waiting = galleryOut->wait();
    const ExtractResult gallery = co_await std::move(waiting);
    // A gallery-dl success that lists no qualities offers nothing to download and does not count
    // as usable. When neither racer is usable, the caller sees yt-dlp's failure.
    if (gallery.isSuccess() && !gallery.dataOrNull()->availableQualities.isEmpty()) co_return gallery;
    co_return yt;
  }
  const ExtractResult gallery = galleryOut->value();
  // A usable gallery-dl answer that comes first wins without a look at yt-dlp's, whether or not it
  // holds images. Otherwise yt-dlp's answer is final, even if it is a failure.
  if (gallery.isSuccess() && !gallery.dataOrNull()->availableQualities.isEmpty()) co_return gallery;
  QCoro::Task<ExtractResult> waiting = ytOut->wait();
  const ExtractResult yt = co_await std::move(waiting);
  co_return yt;
}

// An exception counts as not available, so a failing check costs the race and not the analysis,
// which goes on with yt-dlp alone.
QCoro::Task<bool> extractGalleryAvailable(std::shared_ptr<ExtractState> state) {
  try {
    QCoro::Task<bool> checking = state->deps.gallery->isAvailable();
    const bool available = co_await std::move(checking);
    co_return available;
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Extract] gallery-dl availability unknown"), core::exceptionFromCurrent());
  }
  co_return false;
}

// The page's own account of its media; empty when it cannot be read.
QCoro::Task<ports::ArticleVisualMetadata> extractArticle(std::shared_ptr<ExtractState> state, QString link,
                                                         std::optional<QString> proxyUrl) {
  // articleMetadata must be set, which extractReadsArticle checks for both callers. The await
  // stands inside the try block so that errors raised while loading are caught too.
  try {
    QCoro::Task<ports::ArticleVisualMetadata> loading = state->deps.articleMetadata(link, proxyUrl);
    ports::ArticleVisualMetadata article = co_await std::move(loading);
    co_return article;
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[Extract] Article metadata unavailable"), core::exceptionFromCurrent());
  }
  co_return ports::ArticleVisualMetadata{};
}

// Whether an analysis of an unknown page asks the page itself first.
bool extractReadsArticle(const ExtractState& state, const QString& link, core::VideoPlatform platform) {
  // A link that passes costs a page request before the engines run, so known platforms, YouTube
  // links and addresses of media files are left out.
  return state.deps.articleMetadata && platform == core::VideoPlatform::unknown &&
         !ExtractVideoInfoUseCase::looksLikeDirectMediaUrl(link) && !(state.deps.ytdlp && state.deps.ytdlp->isYouTubeLink(link));
}

// The first media the page's structured data names that the engine can analyse, titled and
// pictured from the page where the media itself says nothing better.
QCoro::Task<std::optional<ExtractResult>> extractStructuredMedia(std::shared_ptr<ExtractState> state,
                                                                 engines::YtDlpAnalysisRequest base,
                                                                 QList<std::optional<QString>> sources,
                                                                 ports::ArticleVisualMetadata article) {
  // Each try is an engine run: a page listing many clips is not analysed clip by clip.
  constexpr qsizetype kTried = 3;
  // Of five candidates the first three are tried in the page's order; of two, both. The first that
  // succeeds ends the search.
  for (const engines::StructuredArticleMediaCandidate& candidate : article.structuredMedia.mid(0, kTried)) {
    // Headers, proxy and cookies stay those prepared for the page; the address alone changes.
    engines::YtDlpAnalysisRequest direct = base;
    direct.url = candidate.contentUrl;
    QCoro::Task<ExtractResult> running = extractWithCookieChain(state, direct, sources);
    ExtractResult tried = co_await std::move(running);
    // Keeps a stopped analysis from starting a further engine run for each candidate that is left.
    if (base.stop && base.stop->isCompleted()) co_return std::nullopt;
    if (!tried.isSuccess()) continue;
    VideoInfo info = *tried.dataOrNull();
    // A name from the page replaces the engine's title outright, whereas description and thumbnail
    // are filled in where the engine left them empty. In each case the candidate's own value comes
    // before the page's.
    if (const std::optional<QString> title = candidate.name ? candidate.name : article.title) info.title = *title;
    if (!extractNonEmpty(info.description)) {
      info.description = candidate.description ? candidate.description : article.description;
    }
    if (!extractNonEmpty(info.thumbnail)) {
      info.thumbnail = candidate.thumbnailUrl ? candidate.thumbnailUrl : article.imageUrl;
    }
    core::appLogger.info(QStringLiteral("[Extract] Analysed the media the page names in its structured data"));
    co_return ExtractResult::success(std::move(info));
  }
  // An empty answer tells extractRun to go on with the ordinary analysis of the page's link.
  co_return std::nullopt;
}

// The page title, thumbnail and resolved address the caller or the browser's sniffer knew.
QCoro::Task<VideoInfo> extractEnrich(std::shared_ptr<ExtractState> state, QString link, VideoInfo info,
                                     ExtractVideoInfoOptions options, core::VideoPlatform platform,
                                     std::optional<ports::ArticleVisualMetadata> article) {
  // What the caller passed comes first; the sniffed context is asked for whichever of the two is
  // still missing.
  std::optional<QString> pageTitle = extractNonEmpty(options.sourcePageTitle);
  std::optional<QString> pageThumbnail = extractNonEmpty(options.sourcePageThumbnail);
  if (state->deps.sniffedContext) {
    extractGuardedCall("Sniffed context lookup", [&] {
      if (!pageTitle) pageTitle = extractNonEmpty(state->deps.sniffedContext->lookupTitle(link));
      if (!pageThumbnail) pageThumbnail = extractNonEmpty(state->deps.sniffedContext->lookupThumbnail(link));
    });
  }
  // The page title can displace an extracted one, as extractResolveTitle decides. The thumbnail
  // and the resolved address below merely fill gaps.
  if (pageTitle) info.title = extractResolveTitle(link, info.title, *pageTitle);
  if (!extractNonEmpty(info.thumbnail) && pageThumbnail) info.thumbnail = pageThumbnail;
  if (!extractNonEmpty(info.resolvedMediaUrl)) {
    if (const std::optional<QString> preferred = extractNonEmpty(options.preferredResolvedMediaUrl)) {
      info.resolvedMediaUrl = preferred;
    }
  }
  // An article page of no known platform: its own metadata fills what the engine left empty.
  if (!article && extractReadsArticle(*state, link, platform) &&
      (!extractNonEmpty(info.thumbnail) || info.title.trimmed().isEmpty())) {
    QCoro::Task<ports::ArticleVisualMetadata> loading = extractArticle(state, link, options.proxyUrl);
    article = co_await std::move(loading);
  }
  // A page that could not be read arrives as an empty article, and then nothing below changes.
  if (article) {
    std::optional<QString> image = article->imageUrl;
    // The page's image comes first, then the first poster that has a value; later posters do not
    // replace it.
    for (const std::optional<QString>& poster : article->videoPosters) {
      if (!image) image = poster;
    }
    if (!extractNonEmpty(info.thumbnail) && image) info.thumbnail = image;
    if (info.title.trimmed().isEmpty() && article->title) info.title = *article->title;
    if (!extractNonEmpty(info.description) && article->description) info.description = article->description;
  }
  co_return info;
}

// The circuit breaker's verdict, the log line and the backend report of one finished analysis.
void extractAccount(const ExtractState& state, const QString& link, const QString& circuitKey,
                    core::VideoPlatform platform, settings::DownloadEngine engine, const ExtractResult& result) {
  ports::ExtractionCircuitBreaker* breaker = state.deps.circuitBreaker.get();
  if (result.isSuccess()) {
    if (breaker) extractGuardedCall("Circuit breaker", [&] { breaker->recordSuccess(circuitKey); });
    return;
  }
  const DownloadErrorCode code = extractCodeOf(result);
  // A refusal by the breaker says nothing new about the site, so it is neither recorded nor logged
  // here.
  if (code == DownloadErrorCode::circuitBreakerOpen) return;
  const ExtractionFailureSeverity severity = ExtractVideoInfoUseCase::classifyFailure(code);
  if (breaker) {
    extractGuardedCall("Circuit breaker", [&] {
      // A failure leads to one of the three calls: serverError goes to recordFailure,
      // loginRequired to recordParserFailure, and networkOffline to releaseProbe, as it tells
      // nothing about the site.
      if (severity == ExtractionFailureSeverity::platformBroken) {
        breaker->recordFailure(circuitKey);
      } else if (extractIsParserOrAuthFailure(code)) {
        breaker->recordParserFailure(circuitKey, name(code));
      } else {
        breaker->releaseProbe(circuitKey);
      }
    });
  }
  // Scrubbed once, before the text goes into both the log line and the report.
  const QString message = reporting::scrubString(result.exceptionOrNull()->toString());
  core::appLogger.warning(
      QStringLiteral("[Extract] Analysis failed (%1, %2): %3").arg(toString(severity), name(code), message));
  // Failures put down to the user or the link are logged but not reported. The reporter is
  // optional.
  if (severity != ExtractionFailureSeverity::platformBroken || !state.deps.reportFailure) return;
  ports::ExtractionFailureReport report;
  report.errorCode = code;
  report.errorMessage = message;
  report.errorPhase = QStringLiteral("extraction");
  // On an unknown platform the circuit key is derived from the link, so it is scrubbed like the
  // message and the address.
  report.metadata = QVariantMap{{QStringLiteral("severity"), toString(severity)},
                                {QStringLiteral("engine"), settings::name(engine)},
                                {QStringLiteral("circuit_key"), reporting::scrubString(circuitKey)}};
  report.platform = core::name(platform);
  report.url = reporting::scrubHttpUrl(QUrl(link));
  extractGuardedCall("Failure report", [&] { state.deps.reportFailure(report); });
}

// The order of steps matters: the breaker is asked before any page or engine request, a stop is
// noticed before the outcome is used, and the accounting comes last.
QCoro::Task<ExtractResult> extractRun(std::shared_ptr<ExtractState> state, QString url,
                                      std::optional<QString> cookiesFile, ExtractVideoInfoOptions options,
                                      std::shared_ptr<const core::CancellationSignal> stop) {
  const QString link = url.trimmed();
  if (link.isEmpty()) co_return ExtractResult::failure(core::AppException::validation(QStringLiteral("No link to analyse")));
  const core::VideoPlatform platform = extractPlatformOf(*state, link);
  const QString circuitKey = extractCircuitKey(*state, link);

  if (ports::ExtractionCircuitBreaker* breaker = state->deps.circuitBreaker.get()) {
    // Starts as true, so a breaker that throws does not block the analysis.
    bool allowed = true;
    QVariantMap details;
    extractGuardedCall("Circuit breaker", [&] {
      allowed = breaker->isRequestAllowed(circuitKey);
      if (!allowed) {
        details.insert(QStringLiteral("circuit_state"), breaker->stateName(circuitKey));
        details.insert(QStringLiteral("cooldown_seconds"), breaker->remainingCooldownSeconds(circuitKey));
      }
    });
    if (!allowed) {
      core::appLogger.warning(QStringLiteral("[Extract] %1 is failing; analysis refused for now").arg(circuitKey));
      // Returns without going through extractAccount, so the refusal is not counted as another
      // failure. The details carry the breaker's state and the remaining wait to the caller.
      co_return ExtractResult::failure(engines::YtDlpFailure(
          {engines::YtDlpErrorType::circuitBreakerOpen,
           QStringLiteral("The site keeps failing; try again in a minute (%1)").arg(circuitKey), details}));
    }
  }

  engines::YtDlpAnalysisRequest base;
  base.url = link;
  base.stop = stop;
  // A blank path counts as no cookies file, which matters below: a cookies file rules out the
  // remembered browser source and the fallbacks.
  base.cookiesFile = extractNonEmpty(cookiesFile);
  base.proxyUrl = extractNonEmpty(options.proxyUrl);
  if (state->deps.sniffedContext) {
    // If a lookup throws midway, the headers added so far stay in the request and the analysis
    // goes on with them.
    extractGuardedCall("Sniffed context lookup", [&] {
      const std::optional<QString> referer = extractNonEmpty(state->deps.sniffedContext->lookup(link));
      if (referer) base.httpHeaders.append({QStringLiteral("Referer"), *referer});
      const QList<QPair<QString, QString>> headers = state->deps.sniffedContext->lookupHeaders(link);
      for (const auto& header : headers) {
        // Referer has its own lookup above and would be sent twice if it were copied from here as
        // well. Skipped headers are still in the list handed to relayHeaderScopesFor.
        if (engines::isSensitiveHeaderName(header.first) || header.first.compare(QLatin1String("Referer"), Qt::CaseInsensitive) == 0) continue;
        base.httpHeaders.append(header);
      }
      // Headers the browser kept to one origin send the analysis through the relay, as the download.
      base.requestHeaderScopes = relayHeaderScopesFor(link, referer.value_or(QString()), headers,
                                                      state->deps.sniffedContext->lookupRequestHeadersByOrigin(link));
    });
  }

  // The browser cookie sources in the order they are tried.
  std::optional<QString> browser = extractNonEmpty(options.cookiesFromBrowser);
  // The remembered source steps in when the caller named neither a browser nor a cookies file.
  if (!browser && !base.cookiesFile && state->deps.cookieSources) browser = state->deps.cookieSources->lookup(link);
  // The first entry stays even when it is empty, and then stands for a first run without browser
  // cookies.
  QList<std::optional<QString>> sources{browser};
  // With stopOnLoginRequired or a cookies file the list keeps its single entry, so a login wall on
  // it is the final answer.
  if (!options.stopOnLoginRequired && !base.cookiesFile) {
    QList<std::optional<QString>> fallbacks{options.cookiesFromBrowserFallback};
    for (const QString& name : options.cookiesFromBrowserFallbackChain) fallbacks.append(name);
    for (const std::optional<QString>& fallback : fallbacks) {
      const std::optional<QString> name = extractNonEmpty(fallback);
      // Blanks and repeats are dropped: no browser, the fallback "a" and the chain "b", "a" give
      // none, a, b. A repeat would run the engine again with the same cookies.
      if (name && !sources.contains(name)) sources.append(name);
    }
  }

  std::optional<ExtractResult> result;
  std::optional<ports::ArticleVisualMetadata> article;
  if (extractReadsArticle(*state, link, platform)) {
    QCoro::Task<ports::ArticleVisualMetadata> loading = extractArticle(state, link, base.proxyUrl);
    article = co_await std::move(loading);
    // An article without structured media is kept all the same, since extractEnrich uses it to
    // fill gaps.
    if (!article->structuredMedia.isEmpty()) {
      QCoro::Task<std::optional<ExtractResult>> trying = extractStructuredMedia(state, base, sources, *article);
      result = co_await std::move(trying);
    }
  }
  if (result) {
    // The page's structured media answered.
  } else if (state->deps.ytdlp && state->deps.ytdlp->isYouTubeLink(link)) {
    // YouTube gets the first browser source alone. Its second attempt follows the policy and does
    // not walk the fallback list.
    base.cookiesFromBrowser = browser;
    QCoro::Task<ExtractResult> running = extractYouTubeAttempts(state, base);
    result = co_await std::move(running);
  } else {
    // A link to an image file asks gallery-dl whatever the engine setting: yt-dlp reads it as a
    // video without streams, which nothing can download.
    bool race = (options.engine == settings::DownloadEngine::auto_ || extractLinkNamesImage(link)) &&
                state->deps.gallery && !ExtractVideoInfoUseCase::looksLikeDirectMediaUrl(link);
    // Availability is asked just for links that would race; without gallery-dl they take the plain
    // cookie chain.
    if (race) {
      QCoro::Task<bool> checking = extractGalleryAvailable(state);
      race = co_await std::move(checking);
    }
    if (race) {
      QCoro::Task<ExtractResult> running = extractRace(state, base, sources, platform);
      result = co_await std::move(running);
    } else {
      QCoro::Task<ExtractResult> running = extractWithCookieChain(state, base, sources);
      result = co_await std::move(running);
    }
  }

  // Nobody waits for a stopped analysis, and its end says nothing about the site.
  if (stop && stop->isCompleted()) {
    // A stopped run records neither success nor failure, so a probe the breaker may have let
    // through is given back here.
    if (ports::ExtractionCircuitBreaker* breaker = state->deps.circuitBreaker.get()) {
      extractGuardedCall("Circuit breaker", [&] { breaker->releaseProbe(circuitKey); });
    }
    co_return extractCancelled();
  }

  // The last resort once the engines have failed. An exception or an empty answer leaves their
  // failure as the result; a resolved video is enriched below like an engine's own.
  if (result->isFailure() && platform == core::VideoPlatform::tiktok && state->deps.tiktokResolver &&
      extractCodeOf(*result) != DownloadErrorCode::circuitBreakerOpen) {
    std::optional<VideoInfo> resolved;
    try {
      QCoro::Task<std::optional<VideoInfo>> resolving = state->deps.tiktokResolver(link);
      resolved = co_await std::move(resolving);
    } catch (...) {
      core::appLogger.warning(QStringLiteral("[Extract] TikTok resolver failed"), core::exceptionFromCurrent());
    }
    if (resolved) result = ExtractResult::success(std::move(*resolved));
  }

  if (result->isSuccess()) {
    QCoro::Task<VideoInfo> enriching = extractEnrich(state, link, *result->dataOrNull(), options, platform, article);
    VideoInfo info = co_await std::move(enriching);
    result = ExtractResult::success(std::move(info));
  }
  // Comes after the resolver, so a failure it rescued counts as a success for the breaker and is
  // not reported.
  extractAccount(*state, link, circuitKey, platform, options.engine, *result);
  co_return *result;
}

// Whatever goes wrong inside becomes a failure result.
QCoro::Task<ExtractResult> extractGuarded(std::shared_ptr<ExtractState> state, QString url,
                                          std::optional<QString> cookiesFile, ExtractVideoInfoOptions options,
                                          std::shared_ptr<const core::CancellationSignal> stop) {
  // call() has no try block of its own: an exception passing through it would leave the flight in
  // the map and its result open, with the joined calls still waiting.
  try {
    QCoro::Task<ExtractResult> running =
        extractRun(state, std::move(url), std::move(cookiesFile), std::move(options), std::move(stop));
    ExtractResult result = co_await std::move(running);
    co_return result;
  } catch (...) {
    const core::ExceptionPtr error = core::exceptionFromCurrent();
    core::appLogger.warning(QStringLiteral("[Extract] Analysis stopped by an error"), error);
    co_return ExtractResult::failure(error);
  }
}

}  // namespace

// These exact strings go into the log line and the metadata of failure reports, so changing them
// changes both.
QString toString(ExtractionFailureSeverity severity) {
  return severity == ExtractionFailureSeverity::platformBroken
             ? QStringLiteral("_ExtractionFailureSeverity.platformBroken")
             : QStringLiteral("_ExtractionFailureSeverity.userInduced");
}

ExtractVideoInfoUseCase::ExtractVideoInfoUseCase(Dependencies dependencies) : state_(std::make_shared<State>()) {
  state_->deps = std::move(dependencies);
}

ExtractVideoInfoUseCase::~ExtractVideoInfoUseCase() = default;

QCoro::Task<core::Result<VideoInfo>> ExtractVideoInfoUseCase::call(QString url, std::optional<QString> cookiesFile,
                                                                   ExtractVideoInfoOptions options) {
  // The members are not touched after this line, so the call can finish even if the use case
  // object is destroyed while it is suspended.
  const std::shared_ptr<State> state = state_;
  // Taken out of the options so that the run does not see this caller's signal; it listens to the
  // flight's own stop.
  const std::shared_ptr<const core::CancellationSignal> cancellation = std::exchange(options.cancellation, nullptr);
  if (cancellation && cancellation->isCompleted()) co_return extractCancelled();
  const QString key = extractRequestKey(url, cookiesFile, options);
  // Stops the flight's run once neither its starter nor any later caller waits for it.
  // A later identical request starts afresh instead of joining the stopping one.
  const auto stopIfAbandoned = [state, key](const std::shared_ptr<ExtractFlight>& flight) {
    // Does nothing while somebody still waits or once the stop has been sent, so it may be called
    // more than once for a flight.
    if (flight->waiters > 0 || flight->stop->isCompleted()) return;
    core::appLogger.info(QStringLiteral("[Extract] Analysis cancelled; its run stops"));
    // Taken out of the map before the signal fires, so a request made in reaction to the stop
    // finds no flight to join.
    if (const auto it = state->inFlight.constFind(key); it != state->inFlight.constEnd() && *it == flight) {
      state->inFlight.remove(key);
    }
    flight->stop->cancel();
  };
  // Ties the handlers below to this call, so that a signal firing later does not lower the count
  // for a call that has already returned.
  QObject context;
  if (const std::shared_ptr<ExtractFlight> flight = state->inFlight.value(key)) {
    ++flight->waiters;
    // The shared result, or this caller's cancellation, whichever comes first.
    core::OneShot<bool> done;
    // Both handlers work on copies of the one-shot, which share one completion; whichever fires
    // first decides the value awaited below.
    flight->result.onCompleted(&context, [done](const ExtractResult&) mutable { done.complete(true); });
    if (cancellation) cancellation->onCompleted(&context, [done](const core::ExceptionPtr&) mutable { done.complete(false); });
    QCoro::Task<bool> either = done.wait();
    const bool finished = co_await std::move(either);
    // Lowered before stopIfAbandoned looks at it. With a starter and one joined call the count is
    // 2: when the joined call cancels, 1 remains and the run goes on; when the starter cancels
    // too, it reaches 0 and the run stops.
    --flight->waiters;
    // A result that is already there wins over this caller's cancellation.
    if (finished || flight->result.isCompleted()) co_return flight->result.value();
    stopIfAbandoned(flight);
    co_return extractCancelled();
  }
  const auto flight = std::make_shared<ExtractFlight>();
  flight->waiters = 1;
  // Inserted before the run begins, because the coroutine starts at once and an identical call
  // made in the meantime must find the flight.
  state->inFlight.insert(key, flight);
  if (cancellation) {
    // The starter cannot leave early, as its own coroutine carries the run and delivers the result
    // to the joined calls. Its cancellation lowers the count, and it goes on waiting for the run
    // to end.
    cancellation->onCompleted(&context, [flight, stopIfAbandoned](const core::ExceptionPtr&) {
      --flight->waiters;
      stopIfAbandoned(flight);
    });
  }
  QCoro::Task<ExtractResult> running =
      extractGuarded(state, std::move(url), std::move(cookiesFile), std::move(options), flight->stop);
  ExtractResult result = co_await std::move(running);
  // Compared by identity: once this flight was abandoned, a newer one may stand under the same key
  // and must stay.
  if (const auto it = state->inFlight.constFind(key); it != state->inFlight.constEnd() && *it == flight) {
    state->inFlight.remove(key);
  }
  // Done after the removal, so a caller that reacts to this result by asking again gets a new
  // analysis.
  flight->result.complete(result);
  // The run may have gone on for the joined calls after the starter cancelled; they get the
  // result, while the starter still gets its cancellation.
  if (cancellation && cancellation->isCompleted()) co_return extractCancelled();
  co_return result;
}

// An abandoned run is no longer counted, even while it is still winding down.
int ExtractVideoInfoUseCase::inFlightCount() const { return int(state_->inFlight.size()); }

bool ExtractVideoInfoUseCase::looksLikeDirectMediaUrl(const QString& url) {
  // Strict parsing rejects addresses with raw spaces or other invalid characters, which then count
  // as not direct. A direct link skips both the article lookup and the race.
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString path = parsed.path().toLower();
  // The stated size must match the number of entries, as spare places would hold null pointers for
  // the loop below. Image extensions are absent, which leaves image links free to race.
  static const std::array<const char*, 13> extensions{".m3u8", ".mpd", ".f4m",  ".mp4", ".m4v", ".webm", ".mov",
                                                      ".mkv",  ".mp3", ".m4a", ".aac", ".ogg", ".opus"};
  for (const char* extension : extensions) {
    if (path.endsWith(QLatin1String(extension))) return true;
  }
  return false;
}

ExtractionFailureSeverity ExtractVideoInfoUseCase::classifyFailure(DownloadErrorCode code) {
  // A code that is not listed, such as unknown or serverError, counts against the site and is
  // reported. A new code about the user's own setup therefore has to be added here.
  switch (code) {
    case DownloadErrorCode::networkOffline:
    case DownloadErrorCode::videoNotFound:
    case DownloadErrorCode::geoRestricted:
    case DownloadErrorCode::loginRequired:
    case DownloadErrorCode::membershipRequired:
    case DownloadErrorCode::ageRestricted:
    case DownloadErrorCode::accessDenied:
    case DownloadErrorCode::contentUnavailable:
    case DownloadErrorCode::ytdlpBinaryMissing:
    case DownloadErrorCode::binaryNotAvailable:
    case DownloadErrorCode::browserContextRequired:
    case DownloadErrorCode::cookieDbLocked:
    case DownloadErrorCode::diskFull:
    case DownloadErrorCode::permissionDenied:
    case DownloadErrorCode::pathNotFound:
    case DownloadErrorCode::circuitBreakerOpen:
      return ExtractionFailureSeverity::userInduced;
    default:
      return ExtractionFailureSeverity::platformBroken;
  }
}

// Tells a refusal by the breaker from an analysis that ran and failed. An exception that is not
// yt-dlp's gives false.
bool ExtractVideoInfoUseCase::isCircuitRefusal(const core::ExceptionPtr& failure) {
  const engines::YtDlpException* ytdlp = engines::ytDlpFailureOf(failure);
  return ytdlp && ytdlp->type == engines::YtDlpErrorType::circuitBreakerOpen;
}

std::chrono::milliseconds ExtractVideoInfoUseCase::retryDelay(int attempt, const core::ExceptionPtr& failure,
                                                              std::chrono::milliseconds base,
                                                              std::chrono::milliseconds cap) {
  using std::chrono::milliseconds;
  // Doubles with each try: a base of 500 ms gives 500, 1000 and 2000 ms for the attempts 1, 2 and
  // 3. The limits on the shift make attempt 0 count as 1 and keep a large number from overflowing
  // it.
  milliseconds delay = base * (1LL << std::clamp(attempt - 1, 0, 16));
  // What the site asked for, when the failure carries it, wins over the back-off.
  if (const engines::YtDlpException* ytdlp = engines::ytDlpFailureOf(failure)) {
    bool ok = false;
    const double seconds = ytdlp->details.value(QString::fromLatin1(engines::kYtDlpDetailRetryAfterSeconds)).toDouble(&ok);
    // Rounds to the nearest millisecond: 0.0126 s gives 12.6 + 0.5 = 13.1 and so 13 ms. A missing
    // value, zero, a negative one, or a day and more leave the back-off in place.
    if (ok && seconds > 0 && seconds < 86400.0) delay = milliseconds(static_cast<qint64>(seconds * 1000.0 + 0.5));
  }
  // The cap binds the site's wish too: with a cap of 10 s, a requested 120 s becomes 10 s. It must
  // not be negative, since std::clamp needs its lower bound to be no greater than the upper.
  return std::clamp(delay, milliseconds(0), cap);
}

bool ExtractVideoInfoUseCase::canCarryImages(core::VideoPlatform platform) {
  // On these platforms a yt-dlp success without images waits briefly for gallery-dl in
  // extractRace. Elsewhere it is taken at once, unless the link names an image file.
  switch (platform) {
    case core::VideoPlatform::tiktok:
    case core::VideoPlatform::instagram:
    case core::VideoPlatform::facebook:
    case core::VideoPlatform::twitter:
    case core::VideoPlatform::reddit:
    case core::VideoPlatform::pinterest:
    case core::VideoPlatform::linkedin:
    case core::VideoPlatform::douyin:
    case core::VideoPlatform::threads:
      return true;
    default:
      return false;
  }
}

}  // namespace app::downloads
