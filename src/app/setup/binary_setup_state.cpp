/*
 * Derives everything the screen shows from the plain state value without changing it: flags and
 * counts become one visual state, a bar position, a pair of texts and an apt command. Results are
 * computed anew on each call, so they cannot fall out of step with the fields. The package hint
 * branches on visualState(), and the text lookup takes a visual state as its input.
 */
#include "app/setup/binary_setup_state.h"

#include "core/l10n/localization_layer.h"
#include "l10n/app_localizations.h"

#include <algorithm>

namespace app::setup {

using core::BinaryDownloadStatus;
using core::BinaryType;
using core::BinaryUpdateErrorCode;

QString name(BinarySetupVisualState state) {
  switch (state) {
    case BinarySetupVisualState::preparing: return QStringLiteral("preparing");
    case BinarySetupVisualState::complete: return QStringLiteral("complete");
    case BinarySetupVisualState::limited: return QStringLiteral("limited");
    case BinarySetupVisualState::failed: return QStringLiteral("failed");
  }
  return QStringLiteral("preparing");
}

QString toString(BinarySetupVisualState state) { return QStringLiteral("BinarySetupVisualState.") + name(state); }

double binarySetupProgress(int done, int total, double fraction, bool isComplete) {
  if (isComplete) return 1.0;
  if (total < 1) return 0.0;
  return std::clamp((done + fraction) / total, 0.0, 1.0);
}

// The order of the tests is the precedence: an error hides both other flags, and a state that is
// limited and complete at once shows as limited.
BinarySetupVisualState BinarySetupState::visualState() const {
  if (error) return BinarySetupVisualState::failed;
  if (limited) return BinarySetupVisualState::limited;
  if (complete) return BinarySetupVisualState::complete;
  return BinarySetupVisualState::preparing;
}

double BinarySetupState::overallProgress() const {
  // The floor is brought into 0..1 first because std::clamp needs a lower bound no greater than
  // the upper one. With a floor of 0.5, 1 of 4 tools done computes 0.25 but still shows 0.5.
  const double floor = std::clamp(progressFloor, 0.0, 1.0);
  return std::clamp(binarySetupProgress(doneCount, totalCount, currentFraction, complete), floor, 1.0);
}

bool BinarySetupState::indeterminate() const {
  if (complete || error) return false;
  // Before any status is known the bar runs without a position only while it stands at zero; once
  // there is progress to show, it keeps that.
  if (!currentStatus) return overallProgress() <= 0.0;
  switch (*currentStatus) {
    case BinaryDownloadStatus::starting:
    case BinaryDownloadStatus::extracting: return true;
    case BinaryDownloadStatus::downloading: return currentTotalBytes < 1;
    case BinaryDownloadStatus::completed:
    case BinaryDownloadStatus::error: return false;
  }
  return false;
}

std::optional<BinaryUpdateErrorCode> BinarySetupState::errorCode() const {
  if (!error) return std::nullopt;
  return core::BinaryUpdateErrorCodeX::classify(*error);
}

QList<BinaryType> BinarySetupState::packageHintTools() const {
  switch (visualState()) {
    case BinarySetupVisualState::limited: return skipped;
    // The list read after the failure wins even when it is empty; the earlier missing list serves
    // only when there was no second reading.
    case BinarySetupVisualState::failed: return stillMissing.value_or(missing.value_or(QList<BinaryType>{}));
    case BinarySetupVisualState::preparing:
    case BinarySetupVisualState::complete: break;
  }
  return {};
}

QString binarySetupFailureHintKey(std::optional<BinaryUpdateErrorCode> code) {
  if (!code || *code == BinaryUpdateErrorCode::unknown) return QStringLiteral("firstRunSetup.failureHint");
  return core::BinaryUpdateErrorCodeX::hintKey(*code);
}

// The code matters only in the failed state, where it selects the hint; the other states ignore
// it.
BinarySetupTexts binarySetupTexts(BinarySetupVisualState state, std::optional<BinaryUpdateErrorCode> code,
                                  const QString& appName) {
  using l10n::AppLocalizations;
  const l10n::NamedArgs brand{{QStringLiteral("appName"), appName}};
  switch (state) {
    case BinarySetupVisualState::preparing:
      return {l10n::translate(QStringLiteral("firstRunSetup.title"), brand), AppLocalizations::firstRunSetupPreparing()};
    case BinarySetupVisualState::complete:
      return {AppLocalizations::firstRunSetupComplete(), l10n::translate(QStringLiteral("firstRunSetup.opening"), brand)};
    case BinarySetupVisualState::limited:
      return {AppLocalizations::firstRunSetupCompleteWithLimits(), AppLocalizations::firstRunSetupLimitsHint()};
    case BinarySetupVisualState::failed:
      return {AppLocalizations::firstRunSetupFailed(), l10n::translate(binarySetupFailureHintKey(code))};
  }
  return {};
}

QString debianPackageName(BinaryType type) { return core::binaryDebianPackage(type); }

QString aptInstallCommand(const QList<BinaryType>& tools) {
  QStringList packages;
  // Walking the full tool list instead of the argument fixes the order and adds a tool named twice
  // in the argument just once.
  for (const BinaryType type : core::allBinaryTypes()) {
    if (tools.contains(type)) packages.append(debianPackageName(type));
  }
  // Returns an empty string here, so the caller never gets a bare install command without
  // packages.
  if (packages.isEmpty()) return {};
  return QStringLiteral("sudo apt install ") + packages.join(QLatin1Char(' '));
}

}  // namespace app::setup
