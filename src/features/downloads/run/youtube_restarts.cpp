/*
 * Restarts a failed YouTube attempt in a new engine process when the rules allow it. `decide` is
 * called from the run's own failure handling: it weighs the bytes moved, asks YouTubeRestartRules
 * and logs the answer. `loop` then drives the chain: an attempt ends, the run carries the restart
 * into its next inputs, `begin` clears what must go and claims the row, and the next attempt runs.
 * The object keeps no state between calls beyond its id, vault flag and seams, so separate
 * instances can serve the same run.
 */
#include "features/downloads/run/youtube_restarts.h"

#include "core/logging/app_logger.h"
#include "features/downloads/run/ytdlp_run_driver.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>

#include <algorithm>

namespace app::downloads {

using core::appLogger;

YouTubeRestarts::YouTubeRestarts(qint64 downloadId, bool vault, Seams seams)
    : downloadId_(downloadId), vault_(vault), seams_(std::move(seams)) {}

// `carry` is asked before `begin`, so a run that cannot take the restart ends before partial files
// are dropped or the row is claimed.
QCoro::Task<> YouTubeRestarts::loop(Turns turns) {
  for (;;) {
    const Ended ended = co_await turns.attempt();
    if (ended.restart.kind == YouTubeRestartKind::none || !ended.driver) co_return;
    if (turns.carry && !turns.carry(ended)) co_return;
    if (!co_await begin(ended.restart, ended.workingFolder, *ended.driver)) {
      if (turns.refused) co_await turns.refused(ended);
      co_return;
    }
  }
}

QCoro::Task<YouTubeRestartDecision> YouTubeRestarts::decide(FailedAttempt attempt) {
  const engines::YtDlpException& failure = attempt.failure;
  // The largest of three counts wins. With 0 bytes seen by the run, 500 in the failure's details
  // and 2000 on disk, the rules get 2000, so a transfer that had begun is not taken for one that
  // failed before its first byte.
  qint64 moved = std::max(attempt.highestDownloaded,
                          ytDlpDetailNumber(failure.details, engines::kYtDlpDetailPartialBytes).value_or(0));
  if (attempt.workingFolder && seams_.partialBytesIn) {
    moved = std::max(moved, co_await seams_.partialBytesIn(*attempt.workingFolder));
    if (gone()) co_return YouTubeRestartDecision{};
  }

  YouTubeRestartInputs inputs;
  inputs.failure.code = failure.effectiveDownloadErrorCode();
  inputs.failure.details = failure.details;
  inputs.failure.partialBytes = moved;
  inputs.chain = attempt.chain;
  inputs.run = attempt.run;
  inputs.run.hasTempFolder = attempt.workingFolder.has_value();
  const YouTubeRestartDecision decision = YouTubeRestartRules::decide(inputs);

  const qint64 id = downloadId_;
  switch (decision.kind) {
    case YouTubeRestartKind::none: break;
    case YouTubeRestartKind::locatorRefresh:
      appLogger.warning(QStringLiteral("[yt-dlp] YouTube transfer of #%1 received HTTP 403 after %2 bytes; "
                                       "re-extracting the same route (locator refresh %3/%4) and resuming the "
                                       "advanced partial.")
                            .arg(id)
                            .arg(moved)
                            .arg(decision.refreshesUsed + 1)
                            .arg(kMaxYouTubeLocatorRefreshes));
      break;
    case YouTubeRestartKind::hlsFallback:
      appLogger.warning(QStringLiteral("[yt-dlp] YouTube locator refresh failed for #%1; advancing once to isolated "
                                       "HLS while retaining the DASH checkpoint.")
                            .arg(id));
      break;
    case YouTubeRestartKind::authSwitch: {
      const QString from = name(attempt.run.attempt->authMode());
      const QString to = name(decision.nextAttempt->authMode());
      if (decision.phase == engines::YouTubeHttp403Phase::beforeTransfer) {
        appLogger.warning(QStringLiteral("[yt-dlp] YouTube HTTP 403 before transfer (0 bytes) for #%1; switching "
                                         "auth route: %2->%3")
                              .arg(id)
                              .arg(from, to));
      } else {
        appLogger.warning(QStringLiteral("[yt-dlp] YouTube auth-mode retry for #%1: %2->%3 error=%4")
                              .arg(id)
                              .arg(from, to, name(inputs.failure.code)));
      }
      break;
    }
  }
  co_return decision;
}

// The decision and the folder are taken by value, so they live in the coroutine through its waits.
// The driver is a reference: the caller must keep it alive until the task ends, as `loop` does
// through `ended`.
QCoro::Task<bool> YouTubeRestarts::begin(YouTubeRestartDecision decision, std::optional<QString> workingFolder,
                                         YtDlpRunDriver& driver) {
  if (decision.kind == YouTubeRestartKind::none || gone()) co_return false;
  if (decision.kind == YouTubeRestartKind::authSwitch) {
    // The other authentication mode starts afresh: the partial files are the failed mode's.
    driver.resetWorkingFolder();
    if (workingFolder && !workingFolder->isEmpty()) {
      const bool removed = co_await seams_.discardWorkingFolder(*workingFolder);
      if (gone()) co_return false;
      // A false result for a folder that no longer exists needs no log line. A folder that stays
      // does not stop the switch either: the row forgets it below and the driver has already reset
      // its own.
      if (!removed && QFileInfo::exists(*workingFolder)) {
        appLogger.debug(vault_ ? QStringLiteral("[yt-dlp] Vault auth-mode partial cleanup failed for #%1").arg(downloadId_)
                               : QStringLiteral("[yt-dlp] Could not clear partial files of #%1 before the YouTube "
                                                "auth-mode retry: %2")
                                     .arg(downloadId_)
                                     .arg(*workingFolder));
      }
    }
    co_await seams_.clearWorkingFolder();
    if (gone()) co_return false;
  }
  // A pause or cancel that won meanwhile keeps the row; nothing restarts behind its back.
  co_return co_await driver.claimForRestart();
}

}  // namespace app::downloads
