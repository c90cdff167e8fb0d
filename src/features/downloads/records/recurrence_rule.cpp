/*
 * Reads, writes and steps a download's repeat rule. Reading is tolerant: an unknown type is taken
 * as none, while malformed days discard the whole rule. The next run is found by adding whole days
 * to the given moment and testing the weekday of each result, so that moment sets both the time
 * and the zone in which weekdays are judged.
 */
#include "features/downloads/records/recurrence_rule.h"
#include "core/utils/outside_json.h"

#include "core/errors/text_form.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace app::downloads {

namespace {

using Json = nlohmann::ordered_json;

// The index is the enum's numeric value for writing and reading alike, so the order must follow
// RecurrenceType.
constexpr std::array<const char*, 5> kTypeNames{"none", "daily", "weekdays", "weekends", "weekly"};
constexpr qint64 kDaySeconds = 86'400;

bool isWeekend(const QDateTime& moment) {
  const int day = moment.date().dayOfWeek();
  return day == 6 || day == 7;
}

}  // namespace

QString name(RecurrenceType type) { return QString::fromLatin1(kTypeNames[static_cast<std::size_t>(type)]); }

QString toString(RecurrenceType type) { return QStringLiteral("RecurrenceType.") + name(type); }

std::size_t RecurrenceRule::hash() const {
  std::size_t seed = core::hashCombine(0x2ec, core::hashOf(type));
  // The set iterates in ascending order, so rules with the same days hash alike however the days
  // were inserted.
  for (const qint64 day : daysOfWeek) seed = core::hashCombine(seed, core::hashOf(day));
  return seed;
}

QString RecurrenceRule::toString() const {
  QStringList days;
  for (const qint64 day : daysOfWeek) days.append(QString::number(day));
  return QStringLiteral("RecurrenceRule(type: ") + downloads::toString(type) + QLatin1String(", daysOfWeek: {") +
         days.join(QLatin1String(", ")) + QLatin1String("})");
}

QString RecurrenceRule::toJson() const {
  Json json = Json::object();
  json["type"] = name(type).toStdString();
  Json days = Json::array();
  for (const qint64 day : daysOfWeek) days.push_back(static_cast<std::int64_t>(day));
  json["daysOfWeek"] = std::move(days);
  return QString::fromStdString(json.dump());
}

RecurrenceRule RecurrenceRule::fromJson(const QString& text) {
  const Json json = core::readOutsideOrderedJson(text.toStdString());
  if (json.is_discarded() || !json.is_object()) return {};
  RecurrenceRule rule;
  if (const auto type = json.find("type"); type != json.end() && type->is_string()) {
    const std::string typeName = type->get<std::string>();
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
      if (typeName == kTypeNames[i]) rule.type = static_cast<RecurrenceType>(i);
    }
  }
  const auto days = json.find("daysOfWeek");
  // Missing or null days mean an empty set, and the type read above is kept.
  if (days == json.end() || days->is_null()) return rule;
  if (!days->is_array()) return {};
  for (const Json& day : *days) {
    // Tested before the signed read, because a number above the signed 64-bit maximum also passes
    // is_number_integer and would change value in the conversion.
    if (day.is_number_unsigned() && day.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
      return {};
    }
    if (!day.is_number_integer()) return {};
    rule.daysOfWeek.insert(day.get<std::int64_t>());
  }
  return rule;
}

QDateTime RecurrenceRule::nextOccurrence(const QDateTime& moment) const {
  // An invalid moment has no weekday; the weekday loops would never end.
  if (!moment.isValid()) return moment;
  switch (type) {
    case RecurrenceType::none:
      return moment;
    case RecurrenceType::daily:
      return moment.addSecs(kDaySeconds);
    case RecurrenceType::weekdays: {
      // From a Friday this starts on Saturday, steps over Sunday and returns Monday.
      QDateTime next = moment.addSecs(kDaySeconds);
      while (isWeekend(next)) next = next.addSecs(kDaySeconds);
      return next;
    }
    case RecurrenceType::weekends: {
      QDateTime next = moment.addSecs(kDaySeconds);
      while (!isWeekend(next)) next = next.addSecs(kDaySeconds);
      return next;
    }
    case RecurrenceType::weekly: {
      if (!daysOfWeek.empty()) {
        // Starts at 1 so the current day is not matched at once: with days {1, 3} on a Wednesday,
        // steps 1 to 4 miss and step 5 gives Monday. Step 7 is the same weekday again, which
        // serves a rule with a single day.
        for (int step = 1; step <= 7; ++step) {
          const QDateTime candidate = moment.addSecs(step * kDaySeconds);
          if (daysOfWeek.count(candidate.date().dayOfWeek())) return candidate;
        }
      }
      // No days, or only numbers outside 1 to 7, repeat one week later.
      return moment.addSecs(7 * kDaySeconds);
    }
  }
  return moment;
}

}  // namespace app::downloads
