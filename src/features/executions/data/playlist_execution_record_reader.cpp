/*
 * Reads playlist execution sessions and items from the database and turns the rows into domain
 * objects. Each load runs one select and passes a database failure on to the caller unchanged.
 * Pending sessions are filtered from the full session list, and history summaries are computed in
 * memory from the item rows grouped by execution. The summary function itself touches no database,
 * so it works on whatever rows it is given.
 */
#include "features/executions/data/playlist_execution_record_reader.h"

#include "core/database/app_database.h"
#include "core/database/schema/typed_statements.h"
#include "database/playlist_execution_items_table.h"
#include "database/playlist_execution_sessions_table.h"

#include <QCoro/QCoroTask>

#include <map>

namespace app::executions {

namespace {

// The id settles ties, so sessions created at the same time keep the same order from one read to
// the next.
const QString kExecutionReaderNewestFirst = QStringLiteral("\"created_at\" DESC, \"id\" ASC");

QList<PlaylistExecutionSession> executionReaderSessions(const std::vector<database::PlaylistExecutionSessionRow>& rows) {
  QList<PlaylistExecutionSession> out;
  out.reserve(static_cast<qsizetype>(rows.size()));
  for (const auto& row : rows) out.append(PlaylistExecutionSession::fromRow(row));
  return out;
}

}  // namespace

// Expects the rows of a single execution and does not check that. One pass fills all the counters;
// an empty list gives an item count of 0 and leaves the other fields at their defaults.
PlaylistExecutionHistorySummary summarizeExecutionItems(const std::vector<database::PlaylistExecutionItemRow>& items) {
  PlaylistExecutionHistorySummary out;
  out.itemCount = static_cast<qint64>(items.size());
  for (const auto& row : items) {
    const PlaylistExecutionItemState state = PlaylistExecutionItemStates::fromWire(row.state);
    const bool liveWatch = row.triggerKind == QLatin1String("liveWatch");
    // Recovery is marked in the fallback column, not in the state, and it is counted below for
    // live-watch rows only.
    const bool recovering = row.archiveFallbackState == QLatin1String("startup_grace_retry");
    switch (state) {
      case PlaylistExecutionItemState::completed: ++out.completedCount; break;
      case PlaylistExecutionItemState::failed:
      case PlaylistExecutionItemState::needsAttention: ++out.failedCount; break;
      case PlaylistExecutionItemState::cancelled: ++out.cancelledCount; break;
      case PlaylistExecutionItemState::missed: ++out.missedCount; break;
      case PlaylistExecutionItemState::enriching:
      case PlaylistExecutionItemState::extracting:
      case PlaylistExecutionItemState::queued:
      case PlaylistExecutionItemState::downloading:
      case PlaylistExecutionItemState::postProcessing: ++out.activeCount; break;
      // Remaining states, such as skeleton, add to the item count but to none of the counters in
      // this switch.
      default: break;
    }
    if (liveWatch) {
      // These counters come on top of the state counters and may overlap. A skeleton row that
      // holds a probe lease and is recovering adds 1 to checking and 1 to recovering, but 0 to
      // waiting, which requires neither.
      if (row.probeLeaseOwnerId) ++out.checkingLiveCount;
      if (recovering) ++out.recoveringCount;
      if (state == PlaylistExecutionItemState::skeleton && !row.probeLeaseOwnerId && !recovering) {
        ++out.waitingLiveCount;
      }
      // Keeps the earliest start and skips rows without one: 300, none, 200 gives 200.
      if (row.scheduledStartAt && (!out.nextStartAt || *row.scheduledStartAt < *out.nextStartAt)) {
        out.nextStartAt = row.scheduledStartAt;
      }
    }
    // The first item is found by its position, not by its place in the list, so these fields do
    // not depend on row order. Without a row at position 0 they stay unset.
    if (row.position == 0) {
      out.firstTitle = row.title;
      out.firstAuthor = row.author;
      out.firstThumbnail = row.thumbnail;
      out.firstUrl = row.canonicalUrl;
      out.firstPlatform = row.sourcePlatform;
      // A message left on a row in another state is not reported as a failure.
      if (state == PlaylistExecutionItemState::failed || state == PlaylistExecutionItemState::needsAttention) {
        out.firstFailureMessage = row.errorMessage;
      }
    }
  }
  return out;
}

PlaylistExecutionRecordReader::Task<QList<PlaylistExecutionSession>> PlaylistExecutionRecordReader::loadSessions() {
  using R = core::Result<QList<PlaylistExecutionSession>>;
  auto rows = co_await database::selectFrom(db_.playlistExecutionSessions(), {}, kExecutionReaderNewestFirst);
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  co_return R::success(executionReaderSessions(rows.dataOrThrow()));
}

PlaylistExecutionRecordReader::Task<QList<PlaylistExecutionSession>>
PlaylistExecutionRecordReader::loadPendingSessions() {
  using R = core::Result<QList<PlaylistExecutionSession>>;
  // Unknown state texts read as failed, which is terminal; so the test is made on the decoded
  // value, not in SQL.
  auto all = co_await loadSessions();
  if (all.isFailure()) co_return R::failure(all.exceptionOrNull());
  QList<PlaylistExecutionSession> out;
  for (const PlaylistExecutionSession& session : all.dataOrThrow()) {
    // Appending in the order read keeps the newest-first order of the full list.
    if (!isTerminal(session.state)) out.append(session);
  }
  co_return R::success(std::move(out));
}

PlaylistExecutionRecordReader::Task<QList<PlaylistExecutionItem>> PlaylistExecutionRecordReader::loadItems(
    QString executionId) {
  using R = core::Result<QList<PlaylistExecutionItem>>;
  auto rows = co_await database::selectFrom(db_.playlistExecutionItems(),
                                            {QStringLiteral("\"execution_id\" = ?"), database::sqlArgs(executionId)},
                                            QStringLiteral("\"position\" ASC"));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  QList<PlaylistExecutionItem> out;
  for (const auto& row : rows.dataOrThrow()) out.append(PlaylistExecutionItem::fromRow(row));
  co_return R::success(std::move(out));
}

PlaylistExecutionRecordReader::Task<QHash<QString, PlaylistExecutionHistorySummary>>
PlaylistExecutionRecordReader::loadHistorySummaries() {
  using R = core::Result<QHash<QString, PlaylistExecutionHistorySummary>>;
  // One query reads the items of all executions, which avoids a separate query for each.
  auto rows = co_await database::selectFrom(db_.playlistExecutionItems(), {},
                                            QStringLiteral("\"execution_id\" ASC, \"position\" ASC"));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  std::map<QString, std::vector<database::PlaylistExecutionItemRow>> byExecution;
  // Rows arrive sorted by position, so each group keeps that order. An execution without items
  // gets no group and therefore no entry in the result; callers have to expect a missing key.
  for (auto& row : rows.dataOrThrow()) byExecution[row.executionId].push_back(row);
  QHash<QString, PlaylistExecutionHistorySummary> out;
  for (const auto& [id, items] : byExecution) out.insert(id, summarizeExecutionItems(items));
  co_return R::success(std::move(out));
}

}  // namespace app::executions
