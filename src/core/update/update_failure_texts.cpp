/*
 * Chooses the text an update screen shows from the update's state, and formats byte counts for
 * display. The message for a ready update that carries an error looks for the most specific reason
 * first and ends in the general hint per failure kind, so both share one mapping. Nothing here
 * keeps state.
 */
#include "core/update/update_failure_texts.h"

#include "core/files/file_utils.h"
#include "l10n/app_localizations.h"

namespace app::core {

QString updateFailureHint(std::optional<UpdateFailureKind> kind) {
  using l10n::AppLocalizations;
  if (!kind) return AppLocalizations::updatePrepareFailedHint();
  switch (*kind) {
    case UpdateFailureKind::diskFull: return AppLocalizations::updateFailureDiskFullHint();
    case UpdateFailureKind::storage: return AppLocalizations::updateFailureStorageHint();
    case UpdateFailureKind::integrity: return AppLocalizations::updateFailureIntegrityHint();
    case UpdateFailureKind::install: return AppLocalizations::updateFailureInstallHint();
    case UpdateFailureKind::other: return AppLocalizations::updateFailureOtherHint();
    case UpdateFailureKind::network: break;
  }
  return AppLocalizations::updatePrepareFailedHint();
}

std::optional<QString> retainedInstallFailureMessage(const UpdateState& state, const QString& versionText, bool required) {
  using l10n::AppLocalizations;
  if (state.status != UpdateStatus::readyToInstall || state.error.isEmpty()) return std::nullopt;
  // The kind is tested before the error text, so a failed install gets this message whatever its
  // error says.
  if (state.failureKind == UpdateFailureKind::install) {
    return AppLocalizations::updateNotAppliedBody(state.version.isEmpty() ? versionText : state.version);
  }
  if (state.error == QLatin1String(AutoUpdateNotifier::kWaitingForIdleError)) {
    return required ? AppLocalizations::updateInstallWaitingHint() : AppLocalizations::updateInstallWaitingManualHint();
  }
  if (state.error == QLatin1String(AutoUpdateNotifier::kMoveToApplicationsError)) {
    return AppLocalizations::updateNotAppliedMoveToApplications();
  }
  // A ready update without a kind counts as other, because passing none would give the hint for an
  // update that could not be prepared.
  return updateFailureHint(state.failureKind.value_or(UpdateFailureKind::other));
}

QString formatUpdateBytes(qint64 bytes) {
  constexpr qint64 kMiB = 1024 * 1024;
  constexpr qint64 kGiB = kMiB * 1024;
  // A negative count is shown as "0 B".
  if (bytes < 1024) return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" B");
  if (bytes < kGiB) return FileUtils::formatBytes(bytes, 1);
  // 1342177280 bytes divided by 1073741824 give "1.25 GB".
  return QString::number(static_cast<double>(bytes) / static_cast<double>(kGiB), 'f', 2) + QStringLiteral(" GB");
}

}  // namespace app::core
