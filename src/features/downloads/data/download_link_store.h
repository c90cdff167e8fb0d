#pragma once

// The links of a download row to what stands outside it: the daemon job that owns its transfer
// and the browser intent that made it. Reached through the download data source; every operation
// takes the caller's scope last.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/app_database.h"
#include "core/database/queries/engine_link_queries.h"
#include "core/errors/result.h"

#include "core/utils/task_forward.h"
#endif

#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {

class DownloadLinkStore final {
public:
  using Scope = database::QueryScope;
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit DownloadLinkStore(database::AppDatabase& db);

  Q_DISABLE_COPY_MOVE(DownloadLinkStore)

  // ---- browser intents ----
  Task<std::optional<database::Download>> getDownloadByBrowserIntentId(QString intentId, Scope scope = {});
  Task<std::optional<database::BrowserIntentJournalEntry>> getBrowserIntentJournalByDownloadId(qint64 downloadId,
                                                                                               Scope scope = {});

  // ---- daemon ownership ----
  Task<std::optional<database::DownloadEngineLink>> getDaemonOwnership(qint64 downloadId, Scope scope = {});
  Task<std::optional<database::DownloadEngineLink>> getDaemonOwnershipByCommandId(QString commandId, Scope scope = {});
  Task<std::optional<database::DownloadEngineLink>> getDaemonOwnershipByJobId(QString jobId, Scope scope = {});
  // The pending link (no job yet); a second one for the download or command fails on its key.
  Task<void> prepareDaemonOwnership(QString commandId, qint64 downloadId, Scope scope = {});
  Task<bool> confirmDaemonOwnership(QString commandId, QString jobId, qint64 revision, Scope scope = {});
  Task<bool> reconcileDaemonOwnership(QString jobId, qint64 revision, qint64 eventSequence, Scope scope = {});
  Task<QSet<qint64>> getDaemonOwnedDownloadIds(Scope scope = {});

private:
  database::AppDatabase& db_;
  database::EngineLinkQueries links_;
};

}  // namespace app::downloads
