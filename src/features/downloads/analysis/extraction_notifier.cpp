/*
 * Runs the analysis of one link at a time as a small state machine: a claim, the extraction, a
 * hand-off to the owner, then idle. Every change goes through setState(), which signals real
 * differences. A generation number marks the current request, so an analysis that ends after a
 * cancel, a yield or a newer start drops its result. The hand-off ends when the awaited download
 * shows up in the list, either passed in by the caller or followed through the downloads notifier.
 * Browser-owned requests also release their stored HLS page context when they are abandoned.
 */
#include "features/downloads/public/analysis/extraction_notifier.h"

#include "core/errors/app_exception.h"
#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "core/process/cancellation_signal.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/records/download_entity.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

#include <exception>
#include <stdexcept>

namespace app::downloads {

namespace {

// An absent link matches nothing, so an idle state is not taken for the request at hand.
bool extractionSameLink(const std::optional<QString>& a, const QString& b) {
  return a && core::UrlNormalizer::same(*a, b);
}

// Blank texts count as absent.
std::optional<QString> extractionTrimmedText(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

QString toString(ExtractionOwner owner) {
  return owner == ExtractionOwner::browser ? QStringLiteral("ExtractionOwner.browser")
                                           : QStringLiteral("ExtractionOwner.home");
}

const ExtractionState& ExtractionState::idle() {
  static const ExtractionState state;
  return state;
}

// The order matters when several flags are set: hand-off outranks extracting. Any other state,
// idle included, reads as "resolving".
QString ExtractionState::phase() const {
  if (isAwaitingHandoff) return QStringLiteral("handoff");
  if (isExtracting) return QStringLiteral("extracting");
  return QStringLiteral("resolving");
}

// An absent change keeps the old value, so it cannot express removal. The pending result and the
// error therefore have clear flags, and a clear flag wins over a value given with it. The
// provisional texts can be replaced here but not removed.
ExtractionState ExtractionState::copyWith(const ExtractionStateChanges& changes) const {
  ExtractionState next = *this;
  if (changes.isExtracting) next.isExtracting = *changes.isExtracting;
  if (changes.isResolvingRequest) next.isResolvingRequest = *changes.isResolvingRequest;
  if (changes.clearPendingVideoInfo) {
    next.pendingVideoInfo.reset();
  } else if (changes.pendingVideoInfo) {
    next.pendingVideoInfo = changes.pendingVideoInfo;
  }
  if (changes.clearError) {
    next.error.reset();
  } else if (changes.error) {
    next.error = changes.error;
  }
  if (changes.provisionalTitle) next.provisionalTitle = changes.provisionalTitle;
  if (changes.provisionalThumbnail) next.provisionalThumbnail = changes.provisionalThumbnail;
  if (changes.provisionalUploader) next.provisionalUploader = changes.provisionalUploader;
  if (changes.isAwaitingHandoff) next.isAwaitingHandoff = *changes.isAwaitingHandoff;
  if (changes.expectedDownloadId) next.expectedDownloadId = changes.expectedDownloadId;
  return next;
}

bool ExtractionState::hasMaterializedDownload(const QList<DownloadEntity>& downloads) const {
  if (!isAwaitingHandoff || !url) return false;
  for (const DownloadEntity& download : downloads) {
    // The expected id is tested before the baseline. With baseline {7} and expected id 7, row 7
    // still counts, as happens when an existing row is the one awaited.
    if (expectedDownloadId && download.id == *expectedDownloadId) return true;
    // Rows that were there before the request are skipped; otherwise an older download of the same
    // link would end the hand-off at once.
    if (baselineDownloadIds.contains(download.id)) continue;
    if (core::UrlNormalizer::same(download.url, *url)) return true;
    if (!download.sourceUrl.isEmpty() && core::UrlNormalizer::same(download.sourceUrl, *url)) return true;
  }
  return false;
}

ExtractionNotifier::ExtractionNotifier(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

ExtractionNotifier::~ExtractionNotifier() { stopRunningAnalysis(); }

void ExtractionNotifier::stopRunningAnalysis() {
  // `running_` is emptied before the signal is raised, so a repeated call finds nothing left to
  // cancel.
  if (const std::shared_ptr<core::CancellationSignal> stop = std::exchange(running_, nullptr)) stop->cancel();
}

ExtractionNotifier::Analyse ExtractionNotifier::over(std::shared_ptr<ExtractVideoInfoUseCase> useCase) {
  // The returned function shares ownership of the use case, which therefore lives at least as long
  // as the function does.
  return [useCase = std::move(useCase)](QString url, std::optional<QString> cookiesFile,
                                        ExtractVideoInfoOptions options) {
    return useCase->call(std::move(url), std::move(cookiesFile), std::move(options));
  };
}

void ExtractionNotifier::followDownloads(const std::shared_ptr<DownloadsNotifier>& downloads) {
  // The first list given is the one followed; later calls have no effect, which prevents duplicate
  // connections.
  if (!downloads || following_) return;
  following_ = true;
  // The list can gain the awaited row after the owner's decision was reported; without this the
  // notifier would stay in its hand-off (busy, refusing claims) until cancelled.
  DownloadsNotifier* source = downloads.get();
  // The lambda holds a plain pointer on purpose: a shared one stored in the source's own
  // connection would keep the source alive through itself. With `this` as context, the connection
  // ends when either object is destroyed.
  connect(source, &DownloadsNotifier::changed, this,
          [this, source] { completeHandoffIfMaterialized(source->state().downloads); });
  // The awaited row may already be listed, in which case no further change signal need come for
  // it.
  completeHandoffIfMaterialized(source->state().downloads);
}

QDateTime ExtractionNotifier::now() const { return deps_.clock ? deps_.clock() : QDateTime::currentDateTime(); }

void ExtractionNotifier::setState(ExtractionState next) {
  // Equal states are not announced, so callers may set a state without checking first whether it
  // differs.
  if (next == state_) return;
  state_ = std::move(next);
  Q_EMIT changed();
}

bool ExtractionNotifier::tryBeginRequest(const QString& url, const std::optional<QString>& provisionalTitle,
                                         const std::optional<QString>& provisionalThumbnail, ExtractionClaim claim) {
  if (state_.isBusy()) return false;
  // A new number makes older requests stale. The next state is built from defaults, so no error,
  // result or expected id carries over from the previous request.
  ++requestGeneration_;
  ExtractionState next;
  next.isResolvingRequest = true;
  next.url = url;
  next.startedAt = now();
  next.owner = claim.owner;
  next.background = claim.background;
  next.provisionalTitle = provisionalTitle;
  next.provisionalThumbnail = provisionalThumbnail;
  next.provisionalUploader = claim.provisionalUploader;
  next.baselineDownloadIds = std::move(claim.baselineDownloadIds);
  setState(std::move(next));
  return true;
}

QCoro::Task<bool> ExtractionNotifier::startExtraction(QString url, std::optional<QString> cookiesFile,
                                                      ExtractVideoInfoOptions options, ExtractionOwner owner) {
  // A claim by tryBeginRequest() makes the state busy, and the extraction it was made for must
  // still get through. Any other busy state, including a claim on a different link, refuses the
  // start.
  const bool claimedHere = state_.isResolvingRequest && extractionSameLink(state_.url, url);
  if (state_.isBusy() && !claimedHere) {
    core::appLogger.warning(QStringLiteral("Extraction already in progress, ignoring new request"));
    co_return false;
  }
  // The claim's own number becomes outdated here, so a late finishRequest() from the claiming side
  // cannot reset the running extraction.
  const qint64 generation = ++requestGeneration_;
  ExtractionState next;
  // What the claim knew about this link survives into the extraction. The baseline ids matter
  // most: without them, older rows of the same link would look like the new download.
  if (extractionSameLink(state_.url, url)) {
    next.background = state_.background;
    next.provisionalTitle = state_.provisionalTitle;
    next.provisionalThumbnail = state_.provisionalThumbnail;
    next.provisionalUploader = state_.provisionalUploader;
    next.baselineDownloadIds = state_.baselineDownloadIds;
  }
  next.isExtracting = true;
  next.url = url;
  next.cookiesFile = cookiesFile;
  next.startedAt = now();
  next.owner = owner;
  next.proxyRoute.proxyUrl = options.proxyUrl;
  setState(std::move(next));
  core::appLogger.info(QStringLiteral("🚀 [Extraction] Starting background extraction: ") + url);

  options.stopOnLoginRequired = false;
  // An analysis still winding down is stopped before its signal is replaced, since `running_`
  // holds a single one.
  stopRunningAnalysis();
  const auto stop = std::make_shared<core::CancellationSignal>();
  running_ = stop;
  options.cancellation = stop;
  // After a failure, a request not owned by the browser stays in the hand-off along with its
  // error. A browser request leaves the hand-off flag off.
  const bool handOff = owner != ExtractionOwner::browser;
  QPointer<ExtractionNotifier> self(this);
  std::shared_ptr<DownloadRefererHolder> sniffer = deps_.refererHolder;
  std::optional<core::Result<VideoInfo>> result;
  QString thrown;
  try {
    // Thrown inside the try block so that a missing analysis function ends in the same failure
    // path as an analysis that throws.
    if (!deps_.analyse) throw std::runtime_error("no analysis");
    result.emplace(co_await deps_.analyse(url, cookiesFile, std::move(options)));
  } catch (const std::exception& error) {
    thrown = QString::fromUtf8(error.what());
    // An empty `thrown` means below that no exception occurred, so an exception without text needs
    // a substitute.
    if (thrown.isEmpty()) thrown = QStringLiteral("Unexpected error");
  } catch (...) {
    thrown = QStringLiteral("Unexpected error");
  }
  // A cancel, a yield or a newer claim superseded this analysis (or the notifier was replaced).
  if (!self || requestGeneration_ != generation) co_return false;
  // Clears the signal if it is still this run's own, so a signal that belongs to another run stays
  // in place.
  if (running_ == stop) running_.reset();

  if (!thrown.isEmpty()) {
    releaseAbandonedBrowserHlsContext(url);
    core::appLogger.error(QStringLiteral("❌ [Extraction] Unexpected error"), thrown);
    ExtractionStateChanges changes;
    changes.isExtracting = false;
    changes.isAwaitingHandoff = handOff;
    changes.error = thrown;
    setState(state_.copyWith(changes));
    co_return false;
  }
  if (result->isFailure()) {
    releaseAbandonedBrowserHlsContext(url);
    const core::ExceptionPtr failure = result->exceptionOrNull();
    const auto* appError = dynamic_cast<const core::AppException*>(failure.get());
    // An application exception supplies its own message; other failures fall back to their general
    // text.
    const QString message = appError ? appError->message() : (failure ? failure->toString() : QString());
    core::appLogger.error(QStringLiteral("❌ [Extraction] Failed: ") + message);
    ExtractionStateChanges changes;
    changes.isExtracting = false;
    changes.isAwaitingHandoff = handOff;
    changes.error = message;
    setState(state_.copyWith(changes));
    co_return false;
  }

  VideoInfo info = std::move(*result).dataOrThrow();
  if (sniffer) {
    const std::optional<QString> pageTitle = sniffer->lookupTitle(url);
    // A title seen on the page takes part in choosing the final title, whereas the page's
    // thumbnail merely fills a gap left by the analysis.
    if (pageTitle && !pageTitle->trimmed().isEmpty()) info.title = sniffer->resolveExtractedTitle(url, info.title);
    const std::optional<QString> thumbnail = sniffer->lookupThumbnail(url);
    if (thumbnail && !thumbnail->isEmpty() && (!info.thumbnail || info.thumbnail->isEmpty())) {
      info.thumbnail = thumbnail;
    }
  }
  core::appLogger.info(QStringLiteral("✅ [Extraction] Completed: ") + info.title);
  ExtractionStateChanges changes;
  changes.isExtracting = false;
  changes.isAwaitingHandoff = true;
  changes.provisionalTitle = info.title;
  changes.provisionalThumbnail = info.thumbnail;
  changes.provisionalUploader = info.uploader ? info.uploader
                                              : (info.author ? std::optional<QString>(info.author->username)
                                                             : std::nullopt);
  // Moved last, because the provisional title, thumbnail and uploader above are still read from
  // `info`.
  changes.pendingVideoInfo = std::move(info);
  changes.clearError = true;
  setState(state_.copyWith(changes));
  co_return true;
}

bool ExtractionNotifier::isRequestActive(const QString& url, std::optional<qint64> generation) const {
  if (!state_.isResolvingRequest || !extractionSameLink(state_.url, url)) return false;
  // Without a generation the link alone decides; with one, a newer request for the same link is
  // told apart from the caller's.
  return !generation || *generation == requestGeneration_;
}

void ExtractionNotifier::finishRequest(const QString& url, std::optional<qint64> generation) {
  if (isRequestActive(url, generation)) setState(ExtractionState::idle());
}

std::optional<QString> ExtractionNotifier::yieldBackgroundExtraction(const QString& url) {
  // Yields just a running background extraction, and not to a request for the same link, which
  // that extraction already serves. The yielded link is returned to the caller.
  if (!state_.background || !state_.isExtracting || !state_.url || extractionSameLink(state_.url, url)) {
    return std::nullopt;
  }
  core::appLogger.info(QStringLiteral("[Extraction] Background request yields to a manual one"));
  // Copied before the reset to idle below, which discards the link.
  const QString yielded = *state_.url;
  ++requestGeneration_;
  stopRunningAnalysis();
  setState(ExtractionState::idle());
  return yielded;
}

void ExtractionNotifier::updateProvisionalMetadata(const std::optional<QString>& thumbnail,
                                                   const std::optional<QString>& title,
                                                   const std::optional<QString>& uploader, const QString& url,
                                                   bool onlyIfMissing) {
  if (!state_.isBusy() || !extractionSameLink(state_.url, url)) return;
  // An empty answer leaves the field as it is, so blank input cannot erase a known text. With
  // `onlyIfMissing`, a field that already has a value is left alone as well.
  auto pick = [onlyIfMissing](const std::optional<QString>& current, const std::optional<QString>& given) {
    std::optional<QString> trimmed = extractionTrimmedText(given);
    if (onlyIfMissing && current) return std::optional<QString>();
    return trimmed;
  };
  ExtractionStateChanges changes;
  changes.provisionalThumbnail = pick(state_.provisionalThumbnail, thumbnail);
  changes.provisionalTitle = pick(state_.provisionalTitle, title);
  changes.provisionalUploader = pick(state_.provisionalUploader, uploader);
  setState(state_.copyWith(changes));
}

// The result can be taken once: a second call finds none. The hand-off flag is untouched, so the
// state goes on waiting for the owner's decision.
std::optional<VideoInfo> ExtractionNotifier::consumePendingResult() {
  if (!state_.pendingVideoInfo) return std::nullopt;
  std::optional<VideoInfo> result = state_.pendingVideoInfo;
  ExtractionStateChanges changes;
  changes.clearPendingVideoInfo = true;
  changes.clearError = true;
  setState(state_.copyWith(changes));
  return result;
}

void ExtractionNotifier::completeDecision(bool started, const QList<DownloadEntity>& downloads,
                                          const std::optional<QString>& link) {
  // A decision for another link comes from an earlier request and must not end the current one.
  // Without a link this test is skipped.
  if (link && state_.url && !extractionSameLink(state_.url, *link)) {
    core::appLogger.info(QStringLiteral("[Extraction] A decision ended after the next request began; that request stays"));
    return;
  }
  if (!started) {
    // The release reads the owner from the state, so it has to come before the reset to idle.
    releaseAbandonedBrowserHlsContext(state_.url);
    setState(ExtractionState::idle());
    return;
  }
  // The start's row may have ended the hand-off already (a quick transfer lists it before the
  // owner reports back); a new hand-off then would wait for a row that has come and gone.
  if (!state_.isBusy()) return;
  awaitHandoff(std::nullopt, downloads);
}

void ExtractionNotifier::completeRecordedFailure(std::optional<qint64> downloadId,
                                                 const QList<DownloadEntity>& downloads) {
  // Without a row id there is nothing to wait for, so the request ends directly.
  if (!downloadId) {
    setState(ExtractionState::idle());
    return;
  }
  awaitHandoff(downloadId, downloads);
}

void ExtractionNotifier::awaitHandoff(std::optional<qint64> expectedDownloadId, const QList<DownloadEntity>& downloads) {
  ExtractionStateChanges changes;
  changes.isResolvingRequest = false;
  changes.isExtracting = false;
  changes.isAwaitingHandoff = true;
  if (expectedDownloadId) changes.expectedDownloadId = expectedDownloadId;
  changes.clearPendingVideoInfo = true;
  changes.clearError = true;
  setState(state_.copyWith(changes));
  // Checked immediately with the caller's list, since the row may have been added before the
  // hand-off began.
  completeHandoffIfMaterialized(downloads);
}

void ExtractionNotifier::completeHandoffIfMaterialized(const QList<DownloadEntity>& downloads) {
  if (state_.hasMaterializedDownload(downloads)) setState(ExtractionState::idle());
}

void ExtractionNotifier::clearError() {
  // During a hand-off the link and baseline are still needed to recognise the download, so just
  // the error goes. Otherwise the whole state is reset.
  if (state_.isAwaitingHandoff) {
    ExtractionStateChanges changes;
    changes.clearError = true;
    setState(state_.copyWith(changes));
  } else {
    setState(ExtractionState::idle());
  }
}

void ExtractionNotifier::cancelExtraction() {
  if (!state_.isBusy()) return;
  core::appLogger.info(QStringLiteral("🛑 [Extraction] Cancelled by user"));
  // The number is raised before the signal, so an analysis that resumes in response to the cancel
  // already finds itself outdated.
  ++requestGeneration_;
  stopRunningAnalysis();
  releaseAbandonedBrowserHlsContext(state_.url);
  setState(ExtractionState::idle());
}

void ExtractionNotifier::clearPendingResult() { setState(ExtractionState::idle()); }

void ExtractionNotifier::releaseAbandonedBrowserHlsContext(const std::optional<QString>& url) {
  // A later unrelated download of the same manifest must not inherit an abandoned page context.
  if (state_.owner != ExtractionOwner::browser || !url || !deps_.refererHolder) return;
  // Limited to links the holder recognises as HLS manifests; entries for other links stay.
  if (deps_.refererHolder->isHlsManifest(*url)) deps_.refererHolder->remove(*url);
}

}  // namespace app::downloads
