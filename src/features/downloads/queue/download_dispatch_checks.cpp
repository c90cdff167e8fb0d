// The checks a start asks before it takes a slot.

#include "features/downloads/queue/download_dispatch_checks.h"

#include "core/errors/app_exception.h"
#include "core/l10n/app_localizations_base.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/public/queue/queue_ports.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace app::downloads {

namespace {

// Built on first use and kept for the life of the process, so the returned reference stays valid.
const QString& dispatcherWifiOnlyText() {
  static const QString text = QStringLiteral("Wi-Fi-only mode requires a Wi-Fi connection.");
  return text;
}

}  // namespace

DownloadDispatchChecks::DownloadDispatchChecks(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// Goes through the same state and publish functions as other changes: the next state is derived
// from the current one at the moment of the call, not from a copy taken before an await.
void DownloadDispatchChecks::showError(const QString& message) {
  DownloadsState::Changes changes;
  changes.error = message;
  deps_.publish(deps_.state().copyWith(std::move(changes)));
}

bool DownloadDispatchChecks::gateClosed() const {
  return deps_.workAdmissionGate && deps_.workAdmissionGate->isWorkBlocked();
}

// For a gate that is blocked but neither held for an install nor quitting, a recovery scope
// containing 7 lets download 7 pass and still stops download 8.
bool DownloadDispatchChecks::gateClosedFor(qint64 id, const core::ProcessRecoveryScope& recovery) const {
  if (!gateClosed()) return false;
  const core::ProcessWorkAdmissionGate& gate = *deps_.workAdmissionGate;
  // These two states come before the recovery scope because they admit no download, not even one
  // the scope contains.
  if (gate.isInstallHeld() || gate.isQuitting()) return true;
  return !recovery.contains(id);
}

QCoro::Task<std::optional<DownloadEntity>> DownloadDispatchChecks::readRow(qint64 id) {
  co_return co_await readDownloadRow(deps_.repository->rows(), id);
}

// `reason` goes to the log only; the user sees the fixed Wi-Fi sentence, and only when
// `exposeError` is set.
QCoro::Task<bool> DownloadDispatchChecks::networkAllowsDispatch(QString reason, bool exposeError) {
  if (!deps_.dispatchGuard) co_return true;
  const bool allowed = co_await deps_.dispatchGuard->allowsDispatch();
  if (allowed) co_return true;
  core::appLogger.info(QStringLiteral("[WiFi-only] Dispatch blocked: %1").arg(reason));
  // Disposal is checked after the await, since the owner may have been disposed while the guard
  // was answering.
  if (exposeError && !disposed()) showError(dispatcherWifiOnlyText());
  co_return false;
}

// Returns true for a path outside the vault's inbox, whatever the vault's state. The test of the
// path's form comes first, so ordinary downloads do not ask the vault for its directory.
QCoro::Task<bool> DownloadDispatchChecks::vaultAllowsDispatch(DownloadEntity download, bool daemonOwned) {
  if (!looksLikeVaultInboxPath(download.savePath)) co_return true;
  const std::optional<QString> inbox = deps_.vault ? deps_.vault->inboxDirectory() : std::nullopt;
  // Past this line `deps_.vault` is not null, because an inbox can only have come from it; the
  // dereference below relies on that.
  if (!inbox || !isPathInsideFolder(download.savePath, *inbox)) co_return true;
  // Asked before the lock state: a daemon-owned vault download is refused even while the vault is
  // unlocked.
  if (daemonOwned) {
    core::appLogger.warning(QStringLiteral("Vault download %1 cannot run while daemon-owned.").arg(download.id));
    co_return false;
  }
  if (vaultIsUnlocked(*deps_.vault)) {
    deps_.vault->touch();
    co_return true;
  }
  core::appLogger.warning(QStringLiteral("Vault download %1 remains queued until Vault is unlocked.").arg(download.id));
  co_return false;
}

// Tells three cases apart: a row that was read gives its status, a row known to be gone gives the
// true flag without a status, and any other failure gives a default target, so that a read error
// is not taken for a deletion.
QCoro::Task<CommandTarget> DownloadDispatchChecks::commandTarget(qint64 id) {
  // A placeholder that is not read: the await either replaces it or throws, and the throwing path
  // returns.
  core::Result<DownloadEntity> row = core::Result<DownloadEntity>::failure(core::AppException::download(QString()));
  try {
    row = co_await deps_.repository->rows()->getDownloadById(id);
  } catch (...) {
    co_return CommandTarget{};
  }
  if (row.isSuccess()) co_return CommandTarget{false, row.dataOrThrow().status};
  const auto* app = dynamic_cast<const core::AppException*>(row.exceptionOrNull().get());
  // A missing row is recognised by the exact message text. If the repository's wording changes,
  // this comparison must change with it, or deleted rows fall into the default answer.
  if (app && app->message() == QLatin1String("Download not found")) co_return CommandTarget{true, std::nullopt};
  co_return CommandTarget{};
}

QCoro::Task<> DownloadDispatchChecks::rejectIncompatibleSavedPlan(DownloadEntity download, bool exposeError) {
  static const QString sentence =
      QStringLiteral("This download's saved settings can't be read by this app version. Create the download again.");
  core::appLogger.warning(QStringLiteral("[Retry] Refusing incompatible saved plan for download %1").arg(download.id));
  // A thrown exception and a returned failure both end up in this result, so one branch below
  // handles the two.
  core::Result<void> failed = core::Result<void>::success();
  try {
    failed = co_await deps_.repository->lifecycle()->failDownload(download.id, sentence);
  } catch (...) {
    failed = core::Result<void>::failure(core::exceptionFromCurrent());
  }
  if (failed.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to record incompatible plan for download %1").arg(download.id),
                    failed.exceptionOrNull());
    // Shown even when `exposeError` is false, because the row could not be marked as failed.
    showError(core::readableMessage(failed.exceptionOrNull()));
  } else if (exposeError) {
    // The row stores the fixed English sentence, while the text shown goes through the
    // localisation lookup with that sentence as its fallback.
    showError(l10n::AppLocalizationsBase::_trOr(QStringLiteral("downloads.savedPlanIncompatible"), sentence));
  }
}

}  // namespace app::downloads
