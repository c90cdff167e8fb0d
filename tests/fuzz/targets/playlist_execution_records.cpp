// The stored records of playlist and source executions, read as the repository reads them from
// the two execution tables: rows a damaged database or another version may hold, mapped by the
// tables and decoded into sessions, items and the per-execution summary.
//
// The input is rows separated by 0x1e: the first a session row, the others item rows. A row is
// values separated by 0x1f, one per column in table order; a value is a kind letter and its text:
// "N" (NULL), "I" integer, "R" real, "T" text, "B" blob (missing columns are NULL).
#include "database/playlist_execution_items_table.h"
#include "database/playlist_execution_sessions_table.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "fuzz_support.h"

#include <QtCore/QSet>

#include <memory>
#include <vector>

namespace {

using app::database::SqlRow;
using app::database::SqlValue;

app::database::SqlValue valueOf(const QByteArray& unit) {
  const QByteArray rest = unit.mid(1);
  switch (unit.isEmpty() ? 'N' : unit[0]) {
    case 'I': {
      bool ok = false;
      const qint64 number = rest.toLongLong(&ok);
      return ok ? SqlValue(number) : SqlValue(QString::fromUtf8(rest));
    }
    case 'R': {
      bool ok = false;
      const double number = rest.toDouble(&ok);
      return ok ? SqlValue(number) : SqlValue(QString::fromUtf8(rest));
    }
    case 'T': return SqlValue(QString::fromUtf8(rest));
    case 'B': return SqlValue(rest);
    default: return SqlValue::null();
  }
}

SqlRow rowOf(const app::database::TableSpec& spec, const QByteArray& record) {
  auto columns = std::make_shared<QStringList>();
  for (const auto& column : spec.columns) columns->append(column.name);
  const QList<QByteArray> units = record.split('\x1f');
  app::database::SqlValues values;
  for (qsizetype i = 0; i < columns->size(); ++i) values.push_back(i < units.size() ? valueOf(units[i]) : SqlValue::null());
  return SqlRow(std::move(columns), std::move(values));
}

}  // namespace

APP_FUZZ_TARGET(playlist_execution_records) {
  using namespace app::executions;
  static const app::database::PlaylistExecutionSessionsTable sessions(nullptr);
  static const app::database::PlaylistExecutionItemsTable items(nullptr);
  const QList<QByteArray> records = app::fuzz::bytesOf(data, size).split('\x1e');

  const auto sessionRow = sessions.map(rowOf(app::database::PlaylistExecutionSessionsTable::tableSpec(), records[0]));
  if (sessionRow.isSuccess()) {
    const PlaylistExecutionSession session = PlaylistExecutionSession::fromRow(sessionRow.dataOrThrow());
    (void)session.downloadGroupId();
    (void)session.shouldOfferRetry(true);
    (void)session.shouldOfferRetry(false);
    (void)wireValue(session.state);
    (void)toString(session.controlIntent);
    // A control failure that reads is written back to a summary that reads equal.
    if (const std::optional<PlaylistExecutionControlFailure> failure = session.controlFailure()) {
      APP_FUZZ_PROMISE(failure->failed >= 1 && failure->succeeded >= 0);
      APP_FUZZ_PROMISE(PlaylistExecutionControlFailure::fromStoredSummary(failure->toStoredSummary()) == failure);
    }
    // A list of ids that reads is stored again as a list that reads equal.
    for (const QStringList& ids : {session.selectedVideoIds, session.excludedVideoIds}) {
      APP_FUZZ_PROMISE(decodeVideoIdList(encodeVideoIdList(ids)) == ids);
    }
  }

  std::vector<app::database::PlaylistExecutionItemRow> itemRows;
  for (qsizetype i = 1; i < records.size(); ++i) {
    const auto row = items.map(rowOf(app::database::PlaylistExecutionItemsTable::tableSpec(), records[i]));
    if (!row.isSuccess()) continue;
    itemRows.push_back(row.dataOrThrow());
    const PlaylistExecutionItem item = PlaylistExecutionItem::fromRow(itemRows.back());
    (void)decodeFlatMetadata(item.flatMetadataJson);
    (void)item.isLiveWatch();
    // Linked downloads: positive ids, each once.
    APP_FUZZ_PROMISE(QSet<qint64>(item.downloadIds.begin(), item.downloadIds.end()).size() == item.downloadIds.size());
    for (const qint64 id : item.downloadIds) APP_FUZZ_PROMISE(id > 0);
  }
  const PlaylistExecutionHistorySummary summary = summarizeExecutionItems(itemRows);
  APP_FUZZ_PROMISE(summary.itemCount == static_cast<qint64>(itemRows.size()));
  APP_FUZZ_PROMISE(summary.completedCount + summary.failedCount + summary.cancelledCount + summary.activeCount +
                       summary.missedCount <=
                   summary.itemCount);
  return 0;
}
