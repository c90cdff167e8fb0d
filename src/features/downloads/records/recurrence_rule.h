#pragma once

// How a scheduled download repeats. Stored as JSON text in downloads.recurrence_rule_json.

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <cstddef>
#include <set>

namespace app::downloads {

// Stored by name.
enum class RecurrenceType { none, daily, weekdays, weekends, weekly };

QString name(RecurrenceType type);
QString toString(RecurrenceType type);

struct RecurrenceRule {
  RecurrenceType type = RecurrenceType::none;
  std::set<qint64> daysOfWeek;  // 1 = Monday ... 7 = Sunday; used by weekly

  bool operator==(const RecurrenceRule&) const = default;
  std::size_t hash() const;
  // "RecurrenceRule(type: RecurrenceType.weekly, daysOfWeek: {1, 3})".
  QString toString() const;

  // {"type":"weekly","daysOfWeek":[1,3]}, the days ascending.
  QString toJson() const;
  // Never fails: text it cannot read gives the rule of type none with no days.
  static RecurrenceRule fromJson(const QString& text);

  // The next run strictly after `moment` (`moment` itself for none). Steps are exact spans of
  // 24 hours that keep the moment's zone, so across a daylight-saving change the local clock
  // time of the next run shifts by the change.
  QDateTime nextOccurrence(const QDateTime& moment) const;
};

}  // namespace app::downloads
