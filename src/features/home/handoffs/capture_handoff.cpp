/*
 * Turns a capture request into a yes or no answer that may arrive well after the start call has
 * returned. Each request stores a one-shot under its normalized link in admissions_, passes its
 * options to startDownload and, if an analysis goes on in the background, waits until complete()
 * is called for the same link. Afterwards it removes only the entry and decision tokens that are
 * still its own.
 */
#include "features/home/handoffs/capture_handoff.h"

#include "core/errors/exception.h"
#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/work/capture_request.h"
#include "features/intake/public/capture_popup.h"
#include "features/intake/public/download_decision.h"
#include "features/intake/public/single_link_road.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

#include <utility>

namespace app::home {

CaptureHandoff::CaptureHandoff(CaptureHandoffDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

CaptureHandoff::~CaptureHandoff() {
  // The map is emptied before answering, so a waiter that resumes at once cannot change the
  // collection being walked.
  const auto open = std::exchange(admissions_, {});
  for (const auto& admission : open) admission->complete(false);
}

void CaptureHandoff::complete(const QString& link, bool admitted) {
  // take() also removes the entry, so a second answer for the link finds nothing, and an unknown
  // link yields null and is ignored.
  const std::shared_ptr<core::OneShot<bool>> admission = admissions_.take(core::UrlNormalizer::normalize(link));
  if (admission) admission->complete(admitted);
}

QCoro::Task<bool> CaptureHandoff::handleCaptureDownloadRequest(work::CaptureDownloadRequest request,
                                                               core::ProxyRouteSnapshot route) {
  // The object can be destroyed at any co_await below, so it is checked before members are used
  // again.
  QPointer<CaptureHandoff> self(this);
  intake::DownloadDecision* decision = deps_.decision ? deps_.decision() : nullptr;
  if (!decision) co_return false;
  const QString link = request.sourceUrl;
  const QString operationId = request.operationId;
  const bool direct = request.directDownload;
  if (deps_.setFieldText) deps_.setFieldText(link);
  // The two choices exclude each other: each branch also clears what an earlier request may have
  // left for the other.
  if (direct) {
    decision->setCaptureDirect(intake::CaptureDirectToken{link, operationId});
    decision->clearForcedOptions();
  } else {
    decision->clearCaptureDirect();
    decision->forceOptionsFor(link);
  }

  const QString key = core::UrlNormalizer::normalize(link);
  auto admission = std::make_shared<core::OneShot<bool>>();
  // A later request for the same page takes the place; this one then ends with its own step.
  admissions_.insert(key, admission);
  // Shared with the callback, which may be kept longer than this coroutine's frame.
  auto waiting = std::make_shared<bool>(false);

  intake::StartDownloadOptions options;
  if (request.presetSnapshot && request.presetSnapshot->preset) {
    settings::ActivePresetState state;
    state.activePresetId = request.presetSnapshot->preset->id;
    state.initialConfig = *request.presetSnapshot->preset;
    state.currentConfig = *request.presetSnapshot->preset;
    state.useManualMode = request.presetSnapshot->manualMode;
    options.presetOverride = std::move(state);
  }
  options.proxyRoute = route;
  // A live analysis runs: its answer comes later, from the start flow.
  options.onBackgroundExtraction = [waiting] { *waiting = true; };

  bool admitted = false;
  try {
    if (deps_.startDownload) co_await deps_.startDownload(std::move(options));
    // The answer may already be there when the start call returns. With neither an answer nor a
    // background analysis, waiting could hang, so the request counts as not admitted.
    if (admission->isCompleted()) {
      admitted = admission->value();
    } else if (*waiting) {
      admitted = co_await admission->wait();
    }
  } catch (...) {
    // The exception stops here so that the clean-up and the popup's notice below still run.
    core::appLogger.warning(QStringLiteral("[Capture] Home admission failed"), core::exceptionFromCurrent());
    admitted = false;
  }
  if (!self) co_return admitted;
  // A newer request may hold this key by now; comparing the pointers leaves its entry alone.
  if (admissions_.value(key) == admission) admissions_.remove(key);
  // Asked for again because the earlier pointer may be stale after the wait. The tokens are
  // cleared only while they still carry this request's id or link.
  if (intake::DownloadDecision* now = deps_.decision ? deps_.decision() : nullptr) {
    if (now->captureDirect() && now->captureDirect()->operationId == operationId) now->clearCaptureDirect();
    if (now->forcedOptionsUrl() == link) now->clearForcedOptions();
  }
  if (!admitted && direct) {
    // The local copy keeps the popup alive through the co_await, even if this object goes away.
    if (const std::shared_ptr<intake::CapturePopup> popup = deps_.popup) {
      popup->allowDownloadRetry(link);
      intake::PopupActionResult result;
      result.kind = intake::PopupActionResult::Kind::failed;
      result.operationId = operationId;
      result.sourceUrl = link;
      result.message = l10n::AppLocalizations::downloadsStartFailedGeneric();
      co_await popup->setActionResult(std::move(result));
    }
  }
  co_return admitted;
}

}  // namespace app::home
