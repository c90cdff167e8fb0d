/*
 * Translates the way a run ended into a status, an optional error code and a message. The switch
 * in `of` does the choosing; post-processing timeouts go on to timedOut, and cancelled is the one
 * end that does not settle as failed. Path and vault flag mostly change the wording, and some
 * vault texts are already replaced here while others are only marked for storedText to replace
 * later. Nothing here touches a row: the caller applies the result, and for an abandoned row
 * settlesAbandoned tells whether it may.
 */
#include "features/downloads/data/ytdlp_run_settlement.h"

#include "features/downloads/domain/services/post_processing_budgets.h"
#include "features/downloads/records/download_error_classifier.h"

namespace app::downloads {

namespace {

// "45s", "1 minute", "30 minutes": the retry's own wording of a budget.
QString retryBudgetText(qint64 seconds) {
  // The division drops the rest, so only whole minutes show: 45 gives "45s", 90 gives "1 minute"
  // and 1800 gives "30 minutes".
  if (seconds < 60) return QStringLiteral("%1s").arg(seconds);
  const qint64 minutes = seconds / 60;
  return minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
}

YtDlpRunSettlement failed(std::optional<DownloadErrorCode> code, QString message, bool hiddenFromVault) {
  return YtDlpRunSettlement{DownloadStatus::failed, code, std::move(message), hiddenFromVault};
}

// The retry is tested first, so its text is the same for extraction, merge and conversion. All
// results stay visible in a vault, since they name only a duration and at most a format.
YtDlpRunSettlement timedOut(YtDlpRunPath path, const YtDlpRunEndFacts& facts) {
  if (path == YtDlpRunPath::retry) {
    // A retry names the recode target before the video format, a new download the other way round.
    // With recode mp4 and format mkv the retry says MP4 and the new download MKV; with neither
    // set, both say VIDEO.
    const QString target = facts.recodeVideo.value_or(facts.videoFormat.value_or(QStringLiteral("video")));
    return failed(DownloadErrorCode::ffmpegError,
                  QStringLiteral("FFmpeg post-processing exceeded %1 while converting to %2 (retry).")
                      .arg(retryBudgetText(facts.budget.count()), target.toUpper()),
                  false);
  }
  if (facts.extractAudio) {
    return failed(DownloadErrorCode::ffmpegError,
                  QStringLiteral("FFmpeg post-processing exceeded %1 during audio extraction.")
                      .arg(PostProcessingBudgets::formatDurationForLog(facts.budget)),
                  false);
  }
  const QString budget = PostProcessingBudgets::formatDurationForLog(facts.budget);
  // Neither a planned recode nor a conversion seen during the run: only then is the time put down
  // to the merge.
  if (!facts.recodeVideo && !facts.conversionSeen) {
    return failed(DownloadErrorCode::ffmpegError, QStringLiteral("FFmpeg merge exceeded ") + budget, false);
  }
  const QString target = facts.videoFormat.value_or(facts.recodeVideo.value_or(QStringLiteral("video")));
  return failed(DownloadErrorCode::ffmpegError,
                QStringLiteral("FFmpeg post-processing exceeded %1 while converting to %2. Try MKV/WebM for "
                               "high-resolution YouTube videos to avoid a slow full conversion.")
                    .arg(budget, target.toUpper()),
                false);
}

}  // namespace

QString YtDlpRunSettlement::storedText(bool vault) const {
  // Without a code the message is returned as it is, before the vault flag is looked at. With a
  // code, the generic text replaces the message only if the row is in the vault and the settlement
  // is marked hidden.
  if (!code) return message;
  return DownloadErrorCodeX::toStoredMessage(
      *code, vault && hiddenFromVault ? QStringLiteral("vault_download_failed") : message);
}

YtDlpRunSettlement YtDlpRunSettlements::of(YtDlpRunEnd end, YtDlpRunPath path, const YtDlpRunEndFacts& facts) {
  const bool retry = path == YtDlpRunPath::retry;
  switch (end) {
    // Only a retry checks the folder in its run; a new download's start has checked it already.
    case YtDlpRunEnd::saveFolderMissing:
      return failed(DownloadErrorCode::pathNotFound,
                    QStringLiteral("Cannot save the download — the destination folder is missing and could not be "
                                   "recreated. Choose a new download folder and try again."),
                    true);
    case YtDlpRunEnd::saveFolderNotWritable:
      return failed(DownloadErrorCode::permissionDenied,
                    QStringLiteral("Cannot save the download — no write permission to the destination folder. "
                                   "Choose a new download folder and try again."),
                    true);
    // Here and for a missing file, both paths share the code and the hidden mark; only the wording
    // differs.
    case YtDlpRunEnd::outputEmpty:
      return retry ? failed(DownloadErrorCode::ffmpegError,
                            QStringLiteral("Download could not be finalized — the saved file is empty. Please try "
                                           "again."),
                            true)
                   : failed(DownloadErrorCode::ffmpegError,
                            QStringLiteral("Download produced an empty file (merge may have failed)"), true);
    case YtDlpRunEnd::outputMissing:
      return retry ? failed(DownloadErrorCode::pathNotFound,
                            QStringLiteral("Download could not be finalized — the saved file is missing. It may have "
                                           "been moved or deleted during the download. Please try again."),
                            true)
                   : failed(DownloadErrorCode::pathNotFound,
                            QStringLiteral("Output file not found after download (merge may have failed)"), true);
    case YtDlpRunEnd::integrityFailed: {
      const DownloadErrorCode code = facts.integrityCode.value_or(DownloadErrorCode::ffmpegError);
      // A new download's message does not pass through storedText, so its vault text has to be put
      // in here. A retry keeps the real message and relies on the hidden mark.
      if (!retry && facts.vault) return failed(code, QStringLiteral("vault_download_integrity_failed"), true);
      return failed(code, facts.integrityMessage.value_or(QStringLiteral("Downloaded file failed integrity check")),
                    true);
    }
    case YtDlpRunEnd::containerMismatch:
      return retry ? failed(std::nullopt,
                            QStringLiteral("Container mismatch on retry — expected .%1 but output is .%2.")
                                .arg(facts.expectedExtension, facts.actualExtension),
                            false)
                   : failed(std::nullopt,
                            QStringLiteral("Container mismatch — expected .%1 but output is .%2. The source may not "
                                           "provide a %1-native stream.")
                                .arg(facts.expectedExtension, facts.actualExtension),
                            false);
    case YtDlpRunEnd::postProcessingTimedOut: return timedOut(path, facts);
    case YtDlpRunEnd::liveStartNeverBegan:
      return failed(std::nullopt,
                    QStringLiteral("Live stream did not begin within the startup grace. Try again when the stream is "
                                   "available."),
                    false);
    case YtDlpRunEnd::engineFailed:
      // The engine's text may name the file: a vault row keeps only the code.
      if (!facts.vault) return failed(facts.engineCode, facts.engineMessage, false);
      // These texts are already free of the engine's message, so they need no hidden mark. The
      // code is kept on both paths.
      return failed(facts.engineCode,
                    retry ? QStringLiteral("vault_retry_engine_error")
                          : QStringLiteral("vault_download_engine_error_") + name(facts.engineCode),
                    false);
    case YtDlpRunEnd::endedUnexpectedly: {
      // A run that stopped on an error outside its guarded steps names it, on either path.
      if (!retry && facts.abandonReason.isEmpty()) {
        return failed(std::nullopt, QStringLiteral("Download ended unexpectedly"), true);
      }
      // A vault row's reason is already reduced to its code; the failure classifies the text.
      if (!retry && facts.vault) {
        return failed(std::nullopt, QStringLiteral("vault_download_failed_") + facts.abandonReason, true);
      }
      const QString message = facts.abandonReason.isEmpty()
                                  ? QStringLiteral("Download ended unexpectedly")
                                  : QStringLiteral("yt-dlp download failed: ") + facts.abandonReason;
      // The classifier sees the whole message with its "yt-dlp download failed: " prefix, so a
      // change of wording above can change the code. A vault retry also gets here, with its reason
      // covered by the hidden mark.
      return failed(DownloadErrorClassifier::classifyMessage(message), message, true);
    }
    case YtDlpRunEnd::cancelled: return YtDlpRunSettlement{DownloadStatus::cancelled, std::nullopt, QString(), false};
  }
  return failed(std::nullopt, QStringLiteral("Download ended unexpectedly"), true);
}

const QList<DownloadStatus>& YtDlpRunSettlements::runningStatuses() {
  // Built once on first use, so the returned reference stays valid. A status added for a new phase
  // of a run must be listed here, or settlesAbandoned leaves rows stuck in it.
  static const QList<DownloadStatus> statuses{DownloadStatus::downloading, DownloadStatus::postProcessing,
                                              DownloadStatus::merging, DownloadStatus::remuxing,
                                              DownloadStatus::converting};
  return statuses;
}

bool YtDlpRunSettlements::settlesAbandoned(const YtDlpAbandonedRow& row) {
  // A missing row is ruled out before the status is read. A merging row with both flags false is
  // settled; the same row held by the engine is not.
  if (!row.status || !runningStatuses().contains(*row.status)) return false;
  return !row.leftToPauseOrShutdown && !row.heldByEngine;
}

}  // namespace app::downloads
