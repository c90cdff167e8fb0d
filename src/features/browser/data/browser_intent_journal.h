#pragma once

// Makes a browser hand-off idempotent and bounded. The page may send a hand-off again, an inbox
// file may be replayed after a crash, an attempt may die half-way: each intent has one journal row,
// a caller claims it before it starts the download, then marks it queued with the new download or
// failed, and a replay that finds the download already there is answered with it. The attempt
// number a claim gives is the caller's fencing token: once a stale attempt has been superseded, it
// can neither queue nor fail the newer one. Every operation is one transaction, so two hand-offs
// of one intent never both acquire it.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/errors/result.h"

#include "core/utils/task_forward.h"
#endif

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::database {
class GeneratedAppDatabase;
}

namespace app::browser {

// Callers rely on the order: acquired, then inProgress, then alreadyQueued; the rest are refusals.
enum class BrowserIntentClaimStatus { acquired, inProgress, alreadyQueued, conflict, exhausted };

struct BrowserIntentClaim {
  BrowserIntentClaimStatus status = BrowserIntentClaimStatus::conflict;
  // Set for alreadyQueued.
  std::optional<qint64> downloadId;
  // Set for acquired: the token for markQueued and markFailed.
  std::optional<qint64> attempt;

  bool operator==(const BrowserIntentClaim&) const = default;
};

class BrowserIntentJournal final {
 public:
  // A stored failure text is cut to this many code points.
  static constexpr qsizetype kMaxErrorLength = 1024;

  // The current time; replaced in tests.
  using Clock = std::function<QDateTime()>;

  explicit BrowserIntentJournal(database::GeneratedAppDatabase& db, Clock clock = {});

  // `envelopeJson` is the text of the hand-off's intent and recipe; a replay must bring the same
  // text, and a hand-off id names one intent only.
  QCoro::Task<core::Result<BrowserIntentClaim>> claim(QString envelopeJson, QString handoffId, qint64 handoffVersion,
                                                      QString intentId);
  // True when this attempt's row became queued with the intent's own download.
  QCoro::Task<core::Result<bool>> markQueued(QString intentId, qint64 downloadId, qint64 attempt);
  // The intent's download when one exists (the row is then queued with it).
  QCoro::Task<core::Result<std::optional<qint64>>> reconcileQueuedDownload(QString intentId);
  // True when this attempt's row became failed; false when a download for the intent exists or the
  // row belongs to another attempt.
  QCoro::Task<core::Result<bool>> markFailed(QString intentId, QString errorText, qint64 attempt);

 private:
  QDateTime now() const;

  database::GeneratedAppDatabase& db_;
  Clock clock_;
};

}  // namespace app::browser
