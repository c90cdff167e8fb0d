#pragma once

// Functions of our own that every connection offers to SQL. They are deterministic, so SQLite may
// use them in indexes and factor them out of loops.
//
//   SELECT app_execution_group_id(source_kind, id, source_playlist_id) FROM playlist_execution_sessions

#include <QtCore/QString>

#include <optional>

struct sqlite3;

namespace app::database {

// The playlist id an execution's downloads carry: "single_<id>" for a single-media request whose
// id begins with "hero-", "batch_<id>" without a (trimmed) source playlist id, else the trimmed
// playlist id, "__sel_" and the hex digits of the id, lower-cased and padded with "0" to 16.
QString executionDownloadGroupId(const QString& sourceKind, const QString& id,
                                 const std::optional<QString>& sourcePlaylistId);

// Registers the functions above on `db`; false when SQLite refused one.
bool registerAppSqlFunctions(sqlite3* db);

}  // namespace app::database
