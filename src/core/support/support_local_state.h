#pragma once

// The device's own memory for the support features, one small document in the preference store:
// the facts of recent failed downloads, the tell-me flags, the device's own timeline lines, the
// incident notes seen, the failures marked as different from a known problem, and whether a team
// conversation was started here. Collections keep insertion order; every change is capped.

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <optional>

namespace app::support {

using SupportTime = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr char kSupportLocalKey[] = "messages.local.v1";
inline constexpr int kMaxFacts = 300;
inline constexpr int kMaxFlags = 100;
inline constexpr int kMaxLines = 200;
inline constexpr int kMaxSeen = 100;
inline constexpr int kMaxMineDifferent = 300;
// The capped document stays far below this; a larger one is not one we wrote and is discarded.
inline constexpr qsizetype kMaxSupportDocumentBytes = 2 * 1024 * 1024;

// The facts of one failed download.
struct FailureFacts {
  QString id;  // the download's id in decimal
  QString site;
  QString code;
  std::optional<QString> phase;  // "extraction" for a failed link analysis
  SupportTime at{};
  std::optional<QString> engine;  // the installed yt-dlp version then
  bool proxy = false;
  bool reported = false;
  bool operator==(const FailureFacts&) const = default;
};

// A request to be told when a failing site and error code work again.
struct TellMeFlag {
  QString site;
  QString code;
  SupportTime at{};
  std::optional<QString> incidentId;
  std::optional<SupportTime> notifiedAt;
  std::optional<SupportTime> expiredAt;
  std::optional<SupportTime> failedHereAt;

  // "<site>|<code>"
  QString key() const { return site + QLatin1Char('|') + code; }
  struct Changes {
    std::optional<QString> incidentId;
    std::optional<SupportTime> notifiedAt;
    std::optional<SupportTime> expiredAt;
    std::optional<SupportTime> failedHereAt;
    // Empties both the notified and the failed-here times, whatever is given for them.
    bool clearNotified = false;
  };
  TellMeFlag copyWith(const Changes& changes) const;
  bool operator==(const TellMeFlag&) const = default;
};

// Stored by these value names; the order is fixed.
enum class LocalLineKind {
  askedToBeTold,
  engineUpdated,
  retryOutcome,
  stuckApology,
  fixFailedHere,
  flagExpired,
  correctionSeen,
  fixReady,
  pythonTooOld,
  crashSeen,
  downloadsInterrupted,
  crashFixOffered,
  crashFixHeld,
  crashAgain,
};

QString localLineKindName(LocalLineKind kind);
std::optional<LocalLineKind> localLineKindFromName(const QString& name);

struct LocalLine {
  QString id;
  LocalLineKind kind = LocalLineKind::askedToBeTold;
  SupportTime at{};
  QMap<QString, QString> args;
  bool operator==(const LocalLine&) const = default;
};

// The revision of an incident note the user has seen.
struct IncidentSeen {
  QString id;
  int rev = 0;
  QString cause;
  QString advice;
  bool signIn = false;
  SupportTime at{};
  bool operator==(const IncidentSeen&) const = default;
};

struct SupportLocalState {
  // Keyed by `id`, `key()` and `id` in turn; insertion order.
  QList<FailureFacts> facts;
  QList<TellMeFlag> flags;
  // Oldest first after every change.
  QList<LocalLine> lines;
  QList<IncidentSeen> seen;
  // Failure ids, insertion order, no duplicates.
  QStringList mineDifferent;
  bool hasConversation = false;

  bool hasLine(const QString& id) const;
  // The caps: the newest 300 facts, 100 flags and 100 seen records (then newest first), the 300
  // ids marked last, the lines by time and the newest 200 of them.
  SupportLocalState capped() const;
  nlohmann::ordered_json toJson() const;
  bool operator==(const SupportLocalState&) const = default;
};

// What a stored document gives: its state, or none when it must be discarded (not JSON, or a
// member of the wrong type anywhere). A top level that is not an object is the empty state, kept.
struct SupportLocalDecoding {
  std::optional<SupportLocalState> state;
};
SupportLocalDecoding decodeSupportLocalState(const QByteArray& text);

// UTC with milliseconds, microseconds when they are not zero, and "Z".
QString supportTimeText(SupportTime time);

}  // namespace app::support
