/*
 * Widens a write's declared table changes by the propagation rules, so that a change also counts
 * for the further tables a rule names. expand() grows one list through mergeUpdates(), which keeps
 * it free of duplicates.
 */
#include "core/database/table_updates.h"

#include <algorithm>

namespace app::database {

QString TableUpdate::toString() const {
  const char* kindName = kind == UpdateKind::insert ? "insert" : kind == UpdateKind::update ? "update" : "delete";
  return QStringLiteral("TableUpdate(%1, kind: %2)").arg(table, QLatin1String(kindName));
}

TableUpdates ChangePropagation::expand(const TableUpdates& updates) const {
  TableUpdates result;
  mergeUpdates(result, updates);
  // Work list: each update is matched against the rules once; what a rule adds is matched in turn.
  for (std::size_t i = 0; i < result.size(); ++i) {
    // A copy, because mergeUpdates() below may grow the vector and invalidate a reference into it.
    const TableUpdate current = result[i];
    for (const ChangePropagationRule& rule : rules_) {
      if (rule.table != current.table) continue;
      if (rule.kind && *rule.kind != current.kind) continue;
      // Cyclic rules still end: with a leading to b and b to a, the second a is already listed and
      // is not appended.
      mergeUpdates(result, rule.also);
    }
  }
  return result;
}

QSet<QString> tablesOf(const TableUpdates& updates) {
  QSet<QString> tables;
  for (const TableUpdate& update : updates) tables.insert(update.table);
  return tables;
}

void mergeUpdates(TableUpdates& into, const TableUpdates& more) {
  for (const TableUpdate& update : more) {
    if (std::find(into.begin(), into.end(), update) == into.end()) into.push_back(update);
  }
}

}  // namespace app::database
