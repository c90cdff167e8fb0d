#pragma once

// The secondary indexes of the schema, in the sets of the versions that introduced them, and the
// download-history revision infrastructure: one counter row that twelve triggers raise inside the
// transaction of every write that changes what the download history shows.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::database {

class GeneratedAppDatabase;

// The grouping key under which the download history shows one `downloads` row, over the bare
// column names. The history queries must use this text unchanged to be served by the indexes.
QString downloadHistoryKeySql();
// 1 when the row belongs to a group of the history, else 0 (never NULL).
QString downloadHistoryGroupedSql();
// The same two sets of rows as ranges of the key: an ordinary row's key starts with "download:"
// and every grouped key sorts after all of those. A key range is served by the indexes that lead
// with the key, which hold it, while the grouped test above is worked out row by row.
QString downloadHistoryOrdinaryKeyRangeSql();
QString downloadHistoryGroupedKeyRangeSql();
// The row has not finished (its status is none of completed, failed, cancelled), over the bare
// column name; the unfinished-row indexes below are served only through this text.
QString downloadHistoryUnfinishedSql();

// The name an ordinary (ungrouped) row sorts by in the history's name order, over the bare
// column names; its index is served only through this text.
QString downloadHistoryOrdinaryNameSql();

// The index of the visible rows that holds every column a history search reads; searches are
// written for it only while it exists (a failed creation is skipped on open).
QString downloadHistoryRowsIndexName();

// The twelve history triggers, in the order in which they are dropped.
QStringList downloadHistoryTriggerNames();

// Each statement attempted by itself; failures are logged and skipped.
QCoro::Task<core::Result<void>> createV17Indexes(GeneratedAppDatabase& db, QueryScope scope);
QCoro::Task<core::Result<void>> createV22Indexes(GeneratedAppDatabase& db, QueryScope scope);
// Each statement attempted by itself; failures are logged and skipped.
QCoro::Task<core::Result<void>> createV23Indexes(GeneratedAppDatabase& db, QueryScope scope);
// A missing vault_items table skips its index with a warning; other failures propagate.
QCoro::Task<core::Result<void>> createV26Indexes(GeneratedAppDatabase& db, QueryScope scope);
QCoro::Task<core::Result<void>> createV27Indexes(GeneratedAppDatabase& db, QueryScope scope);
QCoro::Task<core::Result<void>> createV33Indexes(GeneratedAppDatabase& db, QueryScope scope);
QCoro::Task<core::Result<void>> createV35Indexes(GeneratedAppDatabase& db, QueryScope scope);
QCoro::Task<core::Result<void>> createV36Indexes(GeneratedAppDatabase& db, QueryScope scope);
// Only for the tables that exist.
QCoro::Task<core::Result<void>> createV40Indexes(GeneratedAppDatabase& db, QueryScope scope);
// The history indexes; skipped silently while a table lacks a column they need.
QCoro::Task<core::Result<void>> createV41Indexes(GeneratedAppDatabase& db, QueryScope scope);
// The entry order of user playlists, so that a playlist's first entries are found without sorting
// all of them.
QCoro::Task<core::Result<void>> createV45Indexes(GeneratedAppDatabase& db, QueryScope scope);
// Replaces the three downloads history indexes by their present definitions.
QCoro::Task<core::Result<void>> rebuildDownloadHistoryIndexes(GeneratedAppDatabase& db, QueryScope scope);
// The lookup indexes of the history reads, ensured on every open instead of by a schema step, so
// that a file already at the current version gets them too: downloads by playlist id and
// visibility (the per-session rules), the unfinished visible rows, ordinary ones by time and
// grouped ones by entry key (the default view and its count), the grouped visible rows by time
// with their key (grouped entries in date order), the visible rows by entry key with every
// column that a search and an entry summary read, and the two of the name order.
// Skipped while downloads lacks a column
// they need; a failed statement is logged and the open goes on without it.
QCoro::Task<core::Result<void>> ensureDownloadHistoryLookupIndexes(GeneratedAppDatabase& db, QueryScope scope);
// The orders of the library's media listings (newest change first, largest first, by name in two
// halves: titled downloads and the rest by file name) and the columns their conditions read by
// item, ensured on every open like the history lookups, so that a page is read from the front of
// an index rather than sorting every item, and its conditions without the wide rows. Skipped while a table lacks a column; a failure is logged.
QCoro::Task<core::Result<void>> ensureLibraryListingIndexes(GeneratedAppDatabase& db, QueryScope scope);
// The linked execution items with the columns the reconciliation reads, ensured on every open.
// Skipped while the table lacks a column; a failure is logged.
QCoro::Task<core::Result<void>> ensurePlaylistExecutionLinkIndex(GeneratedAppDatabase& db, QueryScope scope);
// Seeds the revision row (an existing row keeps its counters) and replaces the twelve triggers;
// nothing at all while download_history_revisions does not exist.
QCoro::Task<core::Result<void>> ensureV42DownloadHistoryRevisionInfrastructure(GeneratedAppDatabase& db,
                                                                               QueryScope scope);

// A grouped entry's name in the name order, an aggregate over its visible members' bare columns.
QString downloadHistoryGroupNameSql();
// The triggers that keep download_history_group_names, in the order in which they are dropped.
QStringList downloadHistoryGroupNameTriggerNames();
// Its order index and its triggers, replaced; nothing while the table does not exist.
QCoro::Task<core::Result<void>> ensureDownloadHistoryGroupNames(GeneratedAppDatabase& db, QueryScope scope);
// Names every grouped entry of the history again from its visible members.
QCoro::Task<core::Result<void>> fillDownloadHistoryGroupNames(GeneratedAppDatabase& db, QueryScope scope);

}  // namespace app::database
