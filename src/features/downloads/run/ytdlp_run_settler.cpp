#include "features/downloads/run/ytdlp_run_settler.h"

#include "core/logging/app_logger.h"
#include "features/downloads/domain/services/ytdlp_settlement_rules.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/downloads/run/delivered_output.h"
#include "features/downloads/run/run_description_checks.h"
#include "features/downloads/run/ytdlp_run_driver.h"
#include "features/downloads/run/ytdlp_run_plan.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>

namespace app::downloads {

using core::appLogger;

YtDlpRunSettler::YtDlpRunSettler(Run run, Row row) : run_(std::move(run)), row_(std::move(row)) {}

YtDlpRunSettler::~YtDlpRunSettler() = default;

QCoro::Task<bool> YtDlpRunSettler::settleCompletion(engines::YtDlpDownloadComplete complete, QString sourceUrl) {
  const qint64 id = run_.downloadId;
  const YtDlpRunPlan plan = run_.plan();
  const bool extractAudio = plan.plan.extractAudio;
  const DeliveredOutput delivered = co_await checkDeliveredOutput(complete, plan, run_.integrity, std::move(sourceUrl));
  if (gone()) co_return false;
  if (delivered.refusal) {
    // A run from the stored plan starts afresh next time; a first start keeps a folder whose file
    // never arrived for its next run to resume.
    if (stored() || delivered.dropsWorkingFolder) co_await row_.clearWorkingFolder();
    co_await failAs(*delivered.refusal, delivered.facts);
    co_return true;
  }
  if (!co_await row_.complete(delivered.size, QFileInfo(delivered.path).fileName()) || gone()) co_return false;

  const std::optional<QString> qualityLabel = row_.qualityLabel ? row_.qualityLabel() : std::nullopt;
  for (const QString& label : DeliveredOutputRules::completionLabels(complete, extractAudio, qualityLabel)) {
    co_await row_.writeLabel(label);
    if (gone()) co_return true;
  }

  if (const std::optional<QString> folder = run_.workingFolder ? run_.workingFolder() : std::nullopt) {
    // The removal runs on a worker; the database may go meanwhile, and the row then keeps its
    // folder for the next start's sweep.
    const bool discarded = co_await row_.discardWorkingFolder(*folder);
    if (gone()) co_return true;
    if (discarded) {
      co_await row_.clearWorkingFolder();
    } else if (run_.vault) {
      appLogger.debug(QStringLiteral("Vault recovery checkpoint retirement failed after commit"));
    } else {
      appLogger.debug(QStringLiteral("[YouTube recovery] checkpoint retirement failed after completion for #%1: %2")
                          .arg(id)
                          .arg(*folder));
    }
  } else {
    co_await row_.clearWorkingFolder();
  }
  if (gone()) co_return true;
  if (!extractAudio) co_await run_.driver->cleanupAdaptiveLeftovers(delivered.path);
  if (row_.afterCompletion && !gone()) co_await row_.afterCompletion();
  co_return true;
}

QCoro::Task<bool> YtDlpRunSettler::settleCancellation(bool alreadyFailed) {
  const qint64 id = run_.downloadId;
  if (co_await run_.driver->pauseOwnsRow()) {
    appLogger.info(QStringLiteral("⏸️ [yt-dlp] Download #%1 paused").arg(id));
    co_return false;
  }
  if (gone()) co_return false;
  // A run from the stored plan drops its folder whatever stopped it; a first start keeps it for
  // the watchdog's failure.
  if (stored()) co_await row_.clearWorkingFolder();
  if (run_.driver->attempt().watchdogFired) {
    co_await failAs(YtDlpRunEnd::postProcessingTimedOut);
    appLogger.error(QStringLiteral("❌ [yt-dlp] Download #%1 timed out in post-processing").arg(id));
    co_return true;
  }
  if (alreadyFailed) {
    appLogger.info(
        QStringLiteral("ℹ️ [yt-dlp] Cancel ignored for #%1 — a terminal failure was already recorded").arg(id));
    co_return false;
  }
  if (!stored()) {
    co_await row_.clearWorkingFolder();
    if (gone()) co_return false;
  }
  if (!co_await row_.cancel()) co_return false;
  // Stopped because the user does not want a second copy: the download never was one, and leaves
  // the list as a row the user deletes does (its file name may be the other copy's: no file goes).
  if (run_.description && run_.description->withdrawn && row_.withdraw && !gone()) {
    if ((co_await row_.withdraw()).isFailure()) {
      appLogger.warning(QStringLiteral("[yt-dlp] Download #%1 stays listed as cancelled").arg(id));
    }
  }
  co_return false;
}

QCoro::Task<> YtDlpRunSettler::settleDeferredLiveStart() {
  co_await row_.clearWorkingFolder();
  if (gone()) co_return;
  // The source execution puts the item back under live watch; a download it does not take back fails.
  const bool requeued = row_.requeueDeferredLiveStart ? co_await row_.requeueDeferredLiveStart() : false;
  if (!requeued) co_await failAs(YtDlpRunEnd::liveStartNeverBegan);
}

QCoro::Task<bool> YtDlpRunSettler::settleFailure(engines::YtDlpException failure, std::optional<engines::YtDlpException> firstFailure) {
  DownloadErrorCode code = YtDlpRunDriver::settledFailureCode(failure);
  QString message = failure.message;
  QVariantMap details = failure.details;
  // An expired session is what the user must mend, whatever the first attempt met.
  if (firstFailure && !DownloadErrorClassifier::isYouTubeSessionExpired(failure.message)) {
    const DownloadErrorCode firstCode = firstFailure->effectiveDownloadErrorCode();
    appLogger.info(QStringLiteral("📌 [yt-dlp] Cookie-drop retry escalated %1 → %2. Surfacing original %1 to avoid "
                                  "login-loop artifact.")
                       .arg(name(firstCode), name(failure.effectiveDownloadErrorCode())));
    code = firstCode;
    if (!firstFailure->message.isEmpty()) message = firstFailure->message;
    if (!firstFailure->details.isEmpty()) details = firstFailure->details;
  }
  if (!run_.vault && row_.report) row_.report(code, message, details);

  bool waits = false;
  if (row_.waitsForNetwork) {
    waits = co_await row_.waitsForNetwork(code);
    if (gone()) co_return false;
  }
  // A pause, cancel or completion that landed while the network was probed wins.
  if (row_.settledDuringProbe) {
    const bool settledMeanwhile = co_await row_.settledDuringProbe(code);
    if (settledMeanwhile || gone()) co_return false;
  }
  // A run that never described its media failed to read the link, as an analysis fails: its row
  // is recorded as a failed analysis of the link (no file behind it), which is no download of it.
  if (run_.description && !run_.description->described && run_.driver->maxDownloaded() <= 0) {
    co_await row_.nameAsFailedRead();
    if (gone()) co_return false;
  }
  YtDlpRunEndFacts facts;
  facts.engineMessage = message;
  facts.engineCode = code;
  co_await failAs(YtDlpRunEnd::engineFailed, std::move(facts),
                  waits ? std::optional<DownloadStatus>(DownloadStatus::waitingForNetwork) : std::nullopt);
  co_return !gone();
}

YtDlpRunSettlement YtDlpRunSettler::settlementOf(YtDlpRunEnd end, YtDlpRunEndFacts facts) const {
  const RetryDownloadPlan plan = run_.plan().plan;
  facts.vault = run_.vault;
  facts.budget = run_.driver->attempt().budget;
  facts.conversionSeen = run_.driver->attempt().conversionSeen;
  facts.extractAudio = plan.extractAudio;
  facts.recodeVideo = plan.recodeVideo;
  facts.videoFormat = plan.videoFormat;
  return YtDlpRunSettlements::of(end, run_.path, facts);
}

QCoro::Task<> YtDlpRunSettler::failAs(YtDlpRunEnd end, YtDlpRunEndFacts facts, std::optional<DownloadStatus> status) {
  const YtDlpRunSettlement settled = settlementOf(end, std::move(facts));
  if (gone()) co_return;
  co_await row_.fail(settled, status);
}

}  // namespace app::downloads
