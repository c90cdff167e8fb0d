#pragma once

// The declared table-change bus: every write names the tables it changes (a raw statement that
// names none changes nothing as far as watchers are concerned), and the schema declares which
// further tables a change counts for, mirroring its foreign-key actions.

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

namespace app::database {

enum class UpdateKind { insert, update, deletion };

struct TableUpdate {
  TableUpdate() = default;
  TableUpdate(QString table, UpdateKind kind) : table(std::move(table)), kind(kind) {}

  QString table;
  UpdateKind kind = UpdateKind::update;

  static TableUpdate inserted(QString table) { return {std::move(table), UpdateKind::insert}; }
  static TableUpdate updated(QString table) { return {std::move(table), UpdateKind::update}; }
  static TableUpdate deleted(QString table) { return {std::move(table), UpdateKind::deletion}; }

  QString toString() const;
  bool operator==(const TableUpdate&) const = default;
};

using TableUpdates = std::vector<TableUpdate>;

// The updates a write declares; see sqlArgs for why coroutines should use this over a braced list.
template <typename... Updates>
TableUpdates tableUpdates(Updates&&... updates) {
  TableUpdates list;
  list.reserve(sizeof...(Updates));
  (list.push_back(std::forward<Updates>(updates)), ...);
  return list;
}

// A change of `kind` (any kind when absent) in `table` also counts as each of `also`.
struct ChangePropagationRule {
  QString table;
  std::optional<UpdateKind> kind;
  TableUpdates also;

  bool operator==(const ChangePropagationRule&) const = default;
};

class ChangePropagation final {
public:
  ChangePropagation() = default;
  explicit ChangePropagation(std::vector<ChangePropagationRule> rules) : rules_(std::move(rules)) {}

  // The updates with every rule applied, again to what the rules add, without duplicates; the
  // given updates come first, in their order.
  TableUpdates expand(const TableUpdates& updates) const;

  const std::vector<ChangePropagationRule>& rules() const { return rules_; }

private:
  std::vector<ChangePropagationRule> rules_;
};

// The names of the tables among `updates`.
QSet<QString> tablesOf(const TableUpdates& updates);

// Appends the updates not yet in `into`.
void mergeUpdates(TableUpdates& into, const TableUpdates& more);

}  // namespace app::database
