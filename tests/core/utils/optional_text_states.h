#pragma once

// The states a std::optional<QString> can be in that code tells apart, and what an observer sees
// of any optional text type: the tables the optional text types' tests run against std::optional.

#include <QtCore/QString>

#include <optional>
#include <string>

namespace app::core::optional_text_states {

using Std = std::optional<QString>;

// Absent, a null text, an empty (not null) text and a text.
struct State {
  const char* name;
  Std value;
};
inline const State kStates[] = {
    {"absent", std::nullopt},
    {"null text", QString()},
    {"empty text", QString(QLatin1String(""))},
    {"text", QStringLiteral("clip")},
};

// What an observer sees of either kind of optional: presence, nullness and content.
struct Seen {
  bool present = false;
  bool isNull = false;
  QString text;
  bool operator==(const Seen&) const = default;
};

template <typename Optional>
Seen seen(const Optional& value) {
  return value ? Seen{true, value->isNull(), *value} : Seen{};
}

inline std::string describe(const Seen& s) {
  if (!s.present) return "absent";
  return s.isNull ? "null text" : "\"" + s.text.toStdString() + "\"";
}

}  // namespace app::core::optional_text_states
