/*
 * Answers questions about fixes from the receipts and state passed in, changing neither. Version
 * order comes from core::appVersionAtLeast throughout. fixBulletDates filters through
 * fixOfferedFor, while heldProgress only gathers the figures that HeldProgress::heldAt later
 * judges.
 */
#include "features/crash_signals/domain/crash_fix_rules.h"

#include "core/utils/app_version.h"

#include <QtCore/QHash>

#include <algorithm>

namespace app::crash_signals {

bool fixOfferedFor(const CrashReceipt& receipt, const QString& runningVersion, const std::optional<QString>& offeredVersion) {
  // fixOut() also requires a non-empty fixedIn, so the comparisons below have a version to work
  // with.
  if (receipt.closed() || !receipt.fixOut()) return false;
  // With a fix in 2.4.0, running 2.3.0 and offered 2.5.0 gives true; already running 2.4.0 gives
  // false.
  if (core::appVersionAtLeast(runningVersion, receipt.fixedIn)) return false;
  return offeredVersion && !offeredVersion->isEmpty() && core::appVersionAtLeast(*offeredVersion, receipt.fixedIn);
}

bool receiptExpired(const CrashReceipt& receipt, SignalTime now) { return now - receipt.at >= kReceiptLifetime; }

bool statusCheckNeeded(const QList<CrashReceipt>& receipts, bool crashReportsEnabled) {
  return crashReportsEnabled && std::any_of(receipts.begin(), receipts.end(), [](const CrashReceipt& one) { return !one.closed(); });
}

QStringList versionsAtLeast(const QStringList& versions, const QString& minimum) {
  QStringList kept;
  for (const QString& version : versions) {
    if (core::appVersionAtLeast(version, minimum)) kept.append(version);
  }
  return kept;
}

HeldProgress heldProgress(const CrashSignalsState& state, const QString& fixedIn) {
  HeldProgress progress;
  for (const auto& [version, at] : state.firstSeen) {
    if (!core::appVersionAtLeast(version, fixedIn)) continue;
    // The list is in insertion order, so the earliest time is searched for; on a tie the first
    // entry stays.
    if (!progress.firstSeenAt || at < *progress.firstSeenAt) {
      progress.firstSeenAt = at;
      progress.firstVersion = version;
    }
  }
  for (const SessionHistoryEntry& session : state.sessions) {
    if (!core::appVersionAtLeast(session.version, fixedIn)) continue;
    ++progress.sessionCount;
    // A replaced session counts as clean; one crashed or badly ended session clears the flag for
    // good.
    if (session.outcome != SessionOutcome::normal && session.outcome != SessionOutcome::replaced) progress.allClean = false;
  }
  for (const auto& [version, count] : state.completions) {
    if (core::appVersionAtLeast(version, fixedIn)) progress.completionCount += count;
  }
  return progress;
}

QList<SignalTime> fixBulletDates(const QList<CrashReceipt>& receipts, const QString& runningVersion,
                                 const std::optional<QString>& offeredVersion) {
  QHash<QString, SignalTime> latest;
  for (const CrashReceipt& receipt : receipts) {
    if (!fixOfferedFor(receipt, runningVersion, offeredVersion)) continue;
    const QString key = receipt.groupKey();
    const auto found = latest.constFind(key);
    // Keeps one date per group, the latest, whatever the receipts' order.
    if (found == latest.constEnd() || *found < receipt.at) latest.insert(key, receipt.at);
  }
  QList<SignalTime> dates = latest.values();
  // QHash has no defined order, so the dates must be sorted.
  std::sort(dates.begin(), dates.end(), std::greater<>());
  return dates;
}

}  // namespace app::crash_signals
