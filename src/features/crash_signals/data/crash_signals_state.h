#pragma once

// What the crash signals remember across launches: the backend's receipts of accepted native crash
// reports, how earlier sessions ended, completed downloads and first launches per version, and the
// card about the last abnormal end. One value, capped, stored under "signals.crash.v1".

#include "core/reporting/crash_submission.h"
#include "core/utils/task_forward.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <utility>

namespace app::preferences {
class PreferenceStore;
}

namespace app::crash_signals {

using SignalTime = reporting::CrashTime;

inline constexpr char kCrashSignalsKey[] = "signals.crash.v1";
inline constexpr int kMaxReceipts = 50;
inline constexpr int kMaxSessions = 100;
inline constexpr int kMaxFirstSeen = 30;
inline constexpr std::chrono::seconds kCardLifetime{86400};
// The capped state stays far below this; a larger stored text is not one we wrote.
inline constexpr qsizetype kMaxStoredStateBytes = 1024 * 1024;

// Stored as "replaced", "crashed", "ended_badly", "normal".
enum class SessionOutcome { replaced, crashed, endedBadly, normal };
QString sessionOutcomeWire(SessionOutcome outcome);
std::optional<SessionOutcome> sessionOutcomeFromWire(const QString& text);

// Stored by name: "held", "again", "wontFix", "regressed", "expired".
enum class ReceiptFinal { held, again, wontFix, regressed, expired };
QString receiptFinalName(ReceiptFinal reason);
std::optional<ReceiptFinal> receiptFinalFromName(const QString& name);

struct CrashReceipt {
  QString crashId;  // never empty
  QString groupId;
  SignalTime at{};
  QString version;
  QString build;
  QString state = QStringLiteral("open");  // "open", "fix_out", "regressed", "wont_fix"
  QString fixedIn;
  std::optional<ReceiptFinal> finalReason;
  std::optional<SignalTime> finalAt;

  bool fixOut() const { return state == QLatin1String("fix_out") && !fixedIn.isEmpty(); }
  bool closed() const { return finalReason.has_value(); }
  // The group id, or the crash id when there is none.
  QString groupKey() const { return groupId.isEmpty() ? crashId : groupId; }
  nlohmann::ordered_json toJson() const;
  static std::optional<CrashReceipt> fromJson(const nlohmann::ordered_json& value);
  bool operator==(const CrashReceipt&) const = default;
};

struct SessionHistoryEntry {
  QString version;
  QString build;
  SignalTime at{};  // the session's start
  SessionOutcome outcome = SessionOutcome::normal;
  nlohmann::ordered_json toJson() const;
  static std::optional<SessionHistoryEntry> fromJson(const nlohmann::ordered_json& value);
  bool operator==(const SessionHistoryEntry&) const = default;
};

struct SessionEndCard {
  SignalTime shownAt{};
  std::optional<SignalTime> crashAt;
  bool again = false;
  QList<qint64> interruptedIds;
  bool dismissed = false;
  // The scrubbed crash submission the user may still send, as its JSON text.
  std::optional<QByteArray> unsentReport;
  bool reportSent = false;
  std::optional<QString> lineId;

  static SessionEndCard fresh(SignalTime now) { return SessionEndCard{now}; }
  // Not dismissed, shown less than 24 hours ago, and about a crash or interrupted downloads.
  bool visibleAt(SignalTime now) const;
  nlohmann::ordered_json toJson() const;
  static std::optional<SessionEndCard> fromJson(const nlohmann::ordered_json& value);
  bool operator==(const SessionEndCard&) const = default;
};

// How long the versions at or after a fixed-in version have run.
struct HeldProgress {
  std::optional<SignalTime> firstSeenAt;
  std::optional<QString> firstVersion;
  int sessionCount = 0;
  bool allClean = true;
  int completionCount = 0;
  // Seven days since first seen, five sessions all clean and three completed downloads.
  bool heldAt(SignalTime now) const;
};

struct CrashSignalsState {
  QList<CrashReceipt> receipts;
  QList<SessionHistoryEntry> sessions;
  // Insertion order, one entry a version.
  QList<std::pair<QString, int>> completions;
  QList<std::pair<QString, SignalTime>> firstSeen;
  std::optional<SessionEndCard> card;

  std::optional<SignalTime> firstSeenOf(const QString& version) const;
  // At most 50 receipts (closed and oldest go first), 100 sessions and 30 first-seen versions
  // (the newest; completions keep only theirs).
  CrashSignalsState capped() const;
  nlohmann::ordered_json toJson() const;
  // The empty state for anything but an object; bad elements are skipped alone; an array member
  // of the wrong type refuses the whole value.
  static CrashSignalsState fromJson(const nlohmann::ordered_json& value);
  bool operator==(const CrashSignalsState&) const = default;
};

class CrashSignalsStore {
 public:
  explicit CrashSignalsStore(std::shared_ptr<preferences::PreferenceStore> preferences);
  // Nothing stored, or anything unreadable, is the empty state.
  CrashSignalsState load() const;
  // The capped state's JSON text; true once the store took it.
  QCoro::Task<bool> save(CrashSignalsState state) const;

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

}  // namespace app::crash_signals
