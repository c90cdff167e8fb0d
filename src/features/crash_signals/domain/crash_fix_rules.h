#pragma once

// The rules that turn the backend's crash receipts into fix offers: whether an offered update
// fixes a crash, when a receipt has been open too long, whether to ask the backend at all, and
// when a fixed version has run long enough here to count as held.

#include "features/crash_signals/data/crash_signals_state.h"

#include <QtCore/QStringList>

namespace app::crash_signals {

inline constexpr std::chrono::seconds kReceiptLifetime{7'776'000};  // 90 days
inline constexpr int kStatusBatch = 50;

// Open, fixed out, not yet installed, and the offered version carries the fix.
bool fixOfferedFor(const CrashReceipt& receipt, const QString& runningVersion, const std::optional<QString>& offeredVersion);
bool receiptExpired(const CrashReceipt& receipt, SignalTime now);
// Crash reports on and at least one receipt still open.
bool statusCheckNeeded(const QList<CrashReceipt>& receipts, bool crashReportsEnabled);
// The versions at or after `minimum`, in their order.
QStringList versionsAtLeast(const QStringList& versions, const QString& minimum);
HeldProgress heldProgress(const CrashSignalsState& state, const QString& fixedIn);
// The newest crash date of every group whose fix the offered version brings, newest first.
QList<SignalTime> fixBulletDates(const QList<CrashReceipt>& receipts, const QString& runningVersion,
                                 const std::optional<QString>& offeredVersion);

}  // namespace app::crash_signals
