#pragma once

// What the download queue needs of subsystems that stand beside it, each as a small interface
// whose defaults are the answers of a machine without that subsystem: every circuit closed, no
// vault inbox, no daemon, no browser cookies. The wiring hands in the real ones as they exist.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::downloads {

// The per-site failure circuits, keyed by PlatformDetector::circuitKey.
class DownloadCircuitBreaker {
public:
  virtual ~DownloadCircuitBreaker() = default;
  virtual CircuitState state(const QString& /*circuitKey*/) const { return CircuitState::closed; }
  // Whole seconds left of an open circuit's cooldown; 0 when not open.
  virtual int remainingCooldownSeconds(const QString& /*circuitKey*/) const { return 0; }
  virtual bool hasHalfOpenProbeInFlight(const QString& /*circuitKey*/) const { return false; }
};

// The private vault as far as starting downloads into its inbox goes.
class VaultDispatchAccess {
public:
  virtual ~VaultDispatchAccess() = default;
  // The vault's download inbox folder; none without a vault.
  virtual std::optional<QString> inboxDirectory() const { return std::nullopt; }
  virtual bool isUnlocked() const { return false; }
  // Re-arms the vault's idle lock.
  virtual void touch() {}

  // Moves a completed inbox download into the vault while it is unlocked; logs, never fails.
  virtual QCoro::Task<void> ingestCompletedDownload(DownloadEntity download);
  // Gives back the inbox, temporary folder and space reservation of a download that stopped for
  // good; false when something is left that needs attention.
  virtual QCoro::Task<bool> releaseAfterFinalStop(qint64 downloadId);
  // Before a retry of an inbox download: its space reservation again. Empty: go ahead; otherwise
  // the code that refuses the retry ("vault_reservation_not_retryable", ...).
  virtual QCoro::Task<std::optional<QString>> reacquireForRetry(qint64 downloadId, bool manual);
};

// Whether the vault is unlocked now; a vault whose state cannot be read counts as locked (logged),
// so that its rows wait rather than an exception stopping the queue.
bool vaultIsUnlocked(const VaultDispatchAccess& vault);

// Two consecutive path segments "vault" then "inbox", in any case; no disk access.
bool looksLikeVaultInboxPath(const QString& path);
// `path` equals or lies inside `folder`, both made absolute and normalised.
bool isPathInsideFolder(const QString& path, const QString& folder);

// The browser's cookies for a download link as Netscape cookie-file text; none when the browser
// holds none (or there is no browser).
class DownloadCookieTextSource {
public:
  virtual ~DownloadCookieTextSource() = default;
  virtual QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString url);
  // The same, but a browser that did not answer within its read budget gives a failure holding
  // WebViewCookieSnapshotTimeoutException (a link without cookies is a success holding none).
  // By default: netscapeForDownloadUrl, which never times out.
  virtual QCoro::Task<core::Result<std::optional<QString>>> netscapeForDownloadUrlOrThrow(QString url);
  // The cookies of the hosts of the requests a page made for a media link; none without a host or
  // a cookie (or when the browser did not answer in time); a failure holding a format error when
  // the request names too many hosts or cookies. By default: none.
  virtual QCoro::Task<core::Result<std::optional<QString>>> netscapeForRequestUrls(QStringList urls);
};

// Starts a stored yt-dlp row at once with `plan` (none: the repository's own), as a retry that
// neither waits nor consumes an attempt and is not manual; `skipped` when the row was no longer
// there to start. The repository's retry does this; the wiring binds it.
using QueuedRetryStart =
    std::function<QCoro::Task<core::Result<RetryStart>>(qint64 downloadId, std::optional<RetryDownloadPlan> plan)>;

// Re-resolves the link of a failed download, stores it and runs `retry` with its id; answers
// whether the retry was accepted. `disposed` is asked after every wait.
using CdnLinkRefresh = std::function<QCoro::Task<bool>(DownloadEntity row, std::function<QCoro::Task<bool>(qint64 id)> retry,
                                                       std::function<bool()> disposed)>;

}  // namespace app::downloads
