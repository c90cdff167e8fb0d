/*
 * Judges the file that a finished yt-dlp run reports and returns either its path and size or a
 * reason to refuse it. The checks go from cheap to costly knowledge of the file: presence and
 * size, then integrity against the source, then the container's extension. The first refusal
 * returns at once, so later checks can rely on a file with at least one byte. No database row is
 * written and nothing is deleted here; the caller acts on the refusal, the facts and
 * dropsWorkingFolder.
 */
#include "features/downloads/run/delivered_output.h"

#include "core/logging/app_logger.h"
#include "features/downloads/domain/services/ytdlp_settlement_rules.h"
#include "features/downloads/run/ytdlp_run_plan.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>

namespace app::downloads {

using core::appLogger;

// The parameters are taken by value because this is a coroutine: it can suspend during the
// integrity check, and references to a caller's temporaries could dangle by then.
QCoro::Task<DeliveredOutput> checkDeliveredOutput(engines::YtDlpDownloadComplete complete, YtDlpRunPlan plan,
                                                  std::shared_ptr<media_output::ports::FileIntegrityService> integrity,
                                                  QString sourceUrl) {
  const qint64 id = plan.downloadId;
  const bool vault = plan.isVault;
  DeliveredOutput delivered;
  delivered.path = complete.outputPath;
  const QFileInfo output(delivered.path);
  bool exists = output.exists() && output.isFile();
  qint64 size = exists ? output.size() : 0;
  if (!exists || size <= 0) {
    // The file may have landed a moment after the engine reported it.
    const QFileInfo recheck(delivered.path);
    // A fresh QFileInfo is needed since the first one may answer from cached file data. A file
    // first seen with 0 bytes also gets this second look: if it now has 10 bytes, size becomes 10
    // and the checks go on.
    if (recheck.exists() && recheck.isFile() && recheck.size() >= 1) {
      appLogger.info(vault ? QStringLiteral("[yt-dlp] Vault payload of #%1 appeared at its exact path").arg(id)
                           : QStringLiteral("🔄 [yt-dlp] The output of #%1 appeared on a second look: %2")
                                 .arg(id)
                                 .arg(delivered.path));
      exists = true;
      size = recheck.size();
    }
  }
  if (!exists || size <= 0) {
    const bool empty = QFileInfo::exists(delivered.path);
    if (vault) {
      appLogger.error(QStringLiteral("[yt-dlp] Vault payload of #%1 is missing or empty").arg(id));
    } else {
      appLogger.error(QStringLiteral("❌ [yt-dlp] yt-dlp reported #%1 complete but its output is %2 at %3")
                          .arg(id)
                          .arg(empty ? QStringLiteral("empty") : QStringLiteral("missing"), delivered.path));
    }
    // dropsWorkingFolder stays false here, unlike in the two refusals further down, which concern
    // a file that does have content.
    delivered.refusal = empty ? YtDlpRunEnd::outputEmpty : YtDlpRunEnd::outputMissing;
    co_return delivered;
  }
  // Set before the remaining checks, so a file refused by them still carries its size in the
  // result.
  delivered.size = size;

  if (!complete.hasVerifiedMediaCheckpoint && !plan.plan.skipDownload) {
    // An empty result means there is no verdict, and the file then goes on to the container check
    // as if it had passed.
    const std::optional<media_output::ports::FileIntegrityResult> check = co_await DeliveredOutputRules::verifyAgainstSource(
        std::move(integrity), delivered.path, plan.requireAudioStream, sourceUrl);
    // Only a definite failure refuses the file. A result that is merely not valid is logged as a
    // warning below, and the run can still complete.
    if (check && check->isDefiniteFailure()) {
      if (vault) {
        appLogger.error(QStringLiteral("[FileIntegrity] Vault payload of #%1 failed integrity validation").arg(id));
      } else {
        appLogger.error(QStringLiteral("❌ [FileIntegrity] The output of #%1 failed its integrity check: %2 (%3 bytes "
                                       "at %4)")
                            .arg(id)
                            .arg(check->message.value_or(QString()))
                            .arg(size)
                            .arg(delivered.path));
      }
      delivered.refusal = YtDlpRunEnd::integrityFailed;
      delivered.facts.integrityMessage = check->message;
      delivered.facts.integrityCode = check->code;
      delivered.dropsWorkingFolder = true;
      co_return delivered;
    }
    if (check && !check->valid) {
      if (vault) {
        appLogger.warning(QStringLiteral("[FileIntegrity] Vault payload of #%1 has a non-fatal integrity warning").arg(id));
      } else {
        appLogger.warning(QStringLiteral("⚠️ [FileIntegrity] The output of #%1 has an integrity warning: %2 — "
                                         "completing anyway (%3 bytes)")
                              .arg(id)
                              .arg(check->message.value_or(QString()))
                              .arg(size));
      }
    }
  }

  // A run must deliver the container its plan promised.
  const RetryDownloadPlan& options = plan.plan;
  const PromisedOutput promised{options.extractAudio, options.audioFormat, options.videoFormat, options.playbackTarget};
  // Two conditions must meet for a refusal: the final extension differs from the planned one, and
  // the acceptance rule does not allow that difference for this completion. With mp4 expected and
  // mkv delivered, the file is refused unless mismatchAccepted says yes.
  if (const std::optional<engines::ExtensionMismatch> mismatch = engines::detectFinalExtensionMismatch(
          options.audioFormat, options.extractAudio, delivered.path, options.videoFormat);
      mismatch && !DeliveredOutputRules::mismatchAccepted(complete, promised)) {
    if (vault) {
      appLogger.error(QStringLiteral("[C3 guard] Vault payload container mismatch for #%1").arg(id));
    } else {
      appLogger.error(QStringLiteral("❌ [C3 guard] expected .%1 but got .%2 at %3 for #%4. Marking the download "
                                     "failed instead of completing with the wrong container.")
                          .arg(mismatch->expected, mismatch->actual, delivered.path)
                          .arg(id));
    }
    delivered.refusal = YtDlpRunEnd::containerMismatch;
    // Both extensions travel with the refusal, so whoever settles the run can name them without
    // looking at the file again.
    delivered.facts.expectedExtension = mismatch->expected;
    delivered.facts.actualExtension = mismatch->actual;
    delivered.dropsWorkingFolder = true;
    co_return delivered;
  }
  appLogger.info(vault ? QStringLiteral("[yt-dlp] Vault payload of #%1 validated").arg(id)
                       : QStringLiteral("✅ [yt-dlp] Output of #%1 validated: %2 (%3 bytes)")
                             .arg(id)
                             .arg(delivered.path)
                             .arg(size));
  co_return delivered;
}

}  // namespace app::downloads
