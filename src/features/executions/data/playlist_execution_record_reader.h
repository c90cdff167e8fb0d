#pragma once

// Reads the execution records from the two execution tables: sessions, their items and the
// per-execution summaries the history and the download list show. Read-only; the rows are decoded
// with the lenient rules of the records, so rows written by either execution writer read.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/executions/domain/playlist_execution_records.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <vector>

namespace app::database {
class AppDatabase;
struct PlaylistExecutionItemRow;
}  // namespace app::database

namespace app::executions {

// The aggregate of one execution's item rows (the failure message is a column the item record
// leaves out, hence rows).
PlaylistExecutionHistorySummary summarizeExecutionItems(const std::vector<database::PlaylistExecutionItemRow>& items);

class PlaylistExecutionRecordReader final {
public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit PlaylistExecutionRecordReader(database::AppDatabase& db) : db_(db) {}

  // Newest first (creation time, then id).
  Task<QList<PlaylistExecutionSession>> loadSessions();
  // Sessions that are not terminal, newest first.
  Task<QList<PlaylistExecutionSession>> loadPendingSessions();
  // By position.
  Task<QList<PlaylistExecutionItem>> loadItems(QString executionId);
  // Session id -> summary, for every session with at least one item.
  Task<QHash<QString, PlaylistExecutionHistorySummary>> loadHistorySummaries();

private:
  database::AppDatabase& db_;
};

}  // namespace app::executions
