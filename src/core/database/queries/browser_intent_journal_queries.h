#pragma once

// The rows of the browser intent journal, one per download intent: read by intent id, inserted on
// the first claim, re-claimed by attempt, and moved to "queued" or "failed" only by the attempt
// that owns the row (the attempt number is the guard). Each operation is one statement and runs in
// the scope it is given.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/errors/result.h"
#include "database/generated_app_database.h"

#include "core/utils/task_forward.h"
#endif

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace app::database {

class BrowserIntentJournalQueries final {
 public:
  explicit BrowserIntentJournalQueries(GeneratedAppDatabase& db);

  QCoro::Task<core::Result<std::optional<BrowserIntentJournalEntry>>> getEntry(QString intentId, QueryScope scope = {});
  // Whether any intent's row was first delivered by this hand-off.
  QCoro::Task<core::Result<bool>> hasHandoff(QString handoffId, QueryScope scope = {});
  // A new "processing" row of attempt 1.
  QCoro::Task<core::Result<void>> insertProcessing(QString intentId, QString handoffId, qint64 handoffVersion,
                                                   QString envelopeJson, QDateTime now, QueryScope scope = {});
  // Attempt `attempts` + 1, "processing" again; false when the row no longer holds `attempts`.
  QCoro::Task<core::Result<bool>> reclaim(QString intentId, qint64 attempts, QDateTime now, QueryScope scope = {});
  // "queued" with the download, whatever the row's state or attempt.
  QCoro::Task<core::Result<bool>> markQueued(QString intentId, qint64 downloadId, QDateTime now, QueryScope scope = {});
  // "queued" only while the row is "processing" under this attempt.
  QCoro::Task<core::Result<bool>> markAttemptQueued(QString intentId, qint64 attempt, qint64 downloadId, QDateTime now,
                                                    QueryScope scope = {});
  // "failed" with the error text only while the row is "processing" under this attempt.
  QCoro::Task<core::Result<bool>> markAttemptFailed(QString intentId, qint64 attempt, QString error, QDateTime now,
                                                    QueryScope scope = {});

 private:
  GeneratedAppDatabase& db_;
};

}  // namespace app::database
