#pragma once

// What both execution writers need over the two execution tables: the terminal state texts in the
// order their enumerations declare them, the linked downloads of an item row, and the compact JSON
// forms of id lists.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::executions {

// "completed", "completed_with_errors", "needs_attention", "cancelled", "failed".
const QStringList& terminalSessionStateTexts();
// "enumerating", "preparing", "queueing", "active", "awaitingChoice".
const QStringList& nonTerminalSessionStateTexts();
// "completed", "failed", "needs_attention", "missed", "skipped", "cancelled".
const QStringList& terminalItemStateTexts();
// Every other item state text; an unknown text is in neither list (it reads as failed).
const QStringList& nonTerminalItemStateTexts();

// The integers above 0 of a JSON array, in first-seen order without repeats. Not JSON, not an
// array, or nested deeper than the outside-JSON limit: nothing. Streamed, so a long array costs its
// ids, not a parsed document.
QList<qint64> decodeDownloadIdArray(const std::optional<QString>& json);
// download_id first when above 0, then the array's ids.
QList<qint64> linkedDownloadIds(std::optional<qint64> downloadId, const std::optional<QString>& json);
// The ids above 0 without repeats, first-seen order.
QList<qint64> distinctPositiveIds(const QList<qint64>& ids);

// Compact JSON arrays ("[12,15]", "[\"a\",\"b\"]"), for binding one list as one SQL parameter
// (read back with json_each) and for the stored download_ids_json.
QString jsonIdArray(const QList<qint64>& ids);
QString jsonTextArray(const QStringList& texts);

}  // namespace app::executions
