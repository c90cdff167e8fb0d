#pragma once

// How executions and downloads meet in a list: which downloads stay ordinary rows, which sessions
// show as a group or as a row of their own, and what one execution row says and offers.

#include "features/download_views/list/filtered_downloads.h"
#include "features/downloads/records/download_error_code.h"
#include "features/executions/public/domain/playlist_execution_records.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace app::download_views {

struct DownloadHistoryExecutionProjection {
  // Downloads shown as ordinary rows, in input order.
  QList<DownloadRef> ordinaryDownloads;
  // Sessions shown as a history group, in input order.
  QList<const executions::PlaylistExecutionSession*> groupSessions;
  // Item sessions that get a row of their own, in input order.
  QList<const executions::PlaylistExecutionSession*> itemSessions;
  // Per execution, its downloads that are not pending deletion, in input order; only executions
  // with at least one such download have a key.
  QHash<QString, QList<DownloadRef>> downloadsByExecutionId;
};

struct DownloadHistoryExecutionProjectionPolicy final {
  DownloadHistoryExecutionProjectionPolicy() = delete;

  // Sessions are matched by their download group id (the later of two with the same id wins).
  // An item execution is its own row until its download exists; from then on its download is an
  // ordinary row, except while the caller marks the execution as owning its row.
  static DownloadHistoryExecutionProjection project(const QList<DownloadRef>& downloads,
                                                    const QList<executions::PlaylistExecutionSession>& sessions,
                                                    const QSet<QString>& executionOwnedItemRowIds = {},
                                                    const QSet<qint64>& pendingDeletionIds = {});
};

// What one execution row shows and offers, computed from the session and its history summary.
class SourceExecutionItemView {
 public:
  SourceExecutionItemView(executions::PlaylistExecutionSession session,
                          std::optional<executions::PlaylistExecutionHistorySummary> summary);

  const executions::PlaylistExecutionSession& session() const { return session_; }
  const std::optional<executions::PlaylistExecutionHistorySummary>& summary() const { return summary_; }

  QString title() const;
  QString platform() const;
  std::optional<QString> thumbnail() const;
  QString sourceUrl() const;
  std::optional<QDateTime> scheduledAt() const;
  QString statusLabel() const;
  bool isFailure() const;
  // The text the failure carries: the first item's failure message, else the session's summary.
  QString failureText() const;
  downloads::DownloadErrorCode errorCode() const;
  bool canRetry() const;
  bool signInResolvesFailure() const;

 private:
  executions::PlaylistExecutionSession session_;
  std::optional<executions::PlaylistExecutionHistorySummary> summary_;
};

enum class SourceExecutionOpenTarget { chooseOptions, rightPanel, executionDialog };

SourceExecutionOpenTarget sourceExecutionOpenTarget(const executions::PlaylistExecutionSession& session);

}  // namespace app::download_views
