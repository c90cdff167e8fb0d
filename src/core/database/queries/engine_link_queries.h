#pragma once

// The binding of a download to its job in the native download daemon (one download_engine_links
// row: prepared with the command id, bound to the job id, then advanced only by newer revisions
// and event sequences), and the lookups that tie a download to the browser intent it came from,
// with the sweep of the browser intent journal. Each operation is one statement (the sweep one
// transaction) and runs in the scope it is given.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/errors/result.h"
#include "database/generated_app_database.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::database {

// What one journal sweep did.
struct BrowserIntentJournalSweep {
  // Rows left "processing" after their last attempt and past the claim window, now "failed".
  qint64 settled = 0;
  // Finished rows older than the retention, deleted.
  qint64 deleted = 0;

  bool operator==(const BrowserIntentJournalSweep&) const = default;
};

// Reads the local clock; replaced in tests.
using QueryClock = std::function<QDateTime()>;

class EngineLinkQueries final {
public:
  // A claim is tried at most this often.
  static constexpr qint64 kMaxIntentAttempts = 3;
  // A "processing" row younger than this is still being worked on.
  static constexpr qint64 kIntentClaimWindowSeconds = 900;
  // Finished rows are kept this long after their last write.
  static constexpr qint64 kIntentRetentionSeconds = 604800;
  // The failure text of an intent whose last attempt was abandoned.
  static constexpr QLatin1String kAbandonedError{"abandoned_after_last_attempt"};

  explicit EngineLinkQueries(GeneratedAppDatabase& db, QueryClock clock = {});

  QCoro::Task<core::Result<std::optional<DownloadEngineLink>>> getDownloadEngineLink(qint64 downloadId,
                                                                                     QueryScope scope = {});
  QCoro::Task<core::Result<std::optional<DownloadEngineLink>>> getDownloadEngineLinkByCommandId(
      QString commandId, QueryScope scope = {});
  QCoro::Task<core::Result<std::optional<DownloadEngineLink>>> getDownloadEngineLinkByJobId(QString engineJobId,
                                                                                            QueryScope scope = {});
  // A new, unbound link; a second link for the download or a reused command id fails on its key.
  QCoro::Task<core::Result<void>> prepareDownloadDaemonOwnership(QString commandId, qint64 downloadId,
                                                                 QueryScope scope = {});
  // Binds (or re-confirms) the link of the command to the job; false when the link is bound to
  // another job, already holds a newer revision, or does not exist.
  QCoro::Task<core::Result<bool>> confirmDownloadDaemonOwnership(QString commandId, QString engineJobId,
                                                                 qint64 revision, QueryScope scope = {});
  // Accepts a daemon receipt not older than the stored revision and sequence; false when stale or
  // when no link holds the job.
  QCoro::Task<core::Result<bool>> reconcileDownloadEngineLink(QString engineJobId, qint64 revision,
                                                              qint64 eventSequence, QueryScope scope = {});

  QCoro::Task<core::Result<std::optional<Download>>> getDownloadByBrowserIntentId(QString intentId,
                                                                                  QueryScope scope = {});
  // The newest journal entry naming the download (download_id is not unique).
  QCoro::Task<core::Result<std::optional<BrowserIntentJournalEntry>>> getBrowserIntentJournalByDownloadId(
      qint64 downloadId, QueryScope scope = {});
  // Run before each claim, in one transaction: settles the exhausted "processing" rows whose
  // window has passed as "failed" (their process is gone and no claim may take them again), then
  // deletes "queued" rows and exhausted "failed" rows (or rows of an unknown state) not written for 7 days.
  QCoro::Task<core::Result<BrowserIntentJournalSweep>> sweepBrowserIntentJournal(QueryScope scope = {});

private:
  QDateTime now() const;

  GeneratedAppDatabase& db_;
  QueryClock clock_;
};

}  // namespace app::database
