#pragma once

// JSON read from outside the process (files, tool output, network answers). The parse refuses a
// value nested deeper than a limit before it is built, because copying, comparing or dumping such a
// value recurses once per level and would overflow the stack. Objects are built in one pass: a key
// is placed through a hash index, so an object of many keys costs no more than its bytes.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace app::core {

// Deep enough for every document the app reads (yt-dlp playlists of playlists included).
inline constexpr int kOutsideJsonMaxDepth = 100;

// The parsed value, or a discarded value (`is_discarded()`) when the text is not one JSON value
// or nests deeper than `maxDepth`; `error`, when given, then says why.
nlohmann::json readOutsideJson(std::string_view text, QString* error = nullptr, int maxDepth = kOutsideJsonMaxDepth);
nlohmann::ordered_json readOutsideOrderedJson(std::string_view text, QString* error = nullptr,
                                              int maxDepth = kOutsideJsonMaxDepth);

// As above, but a number literal beyond a double (1e999) reads as null, where the parse would
// refuse the whole text for it: one unknown value spoils only its own field.
nlohmann::json readOutsideJsonOverflowsAsNull(std::string_view text, QString* error = nullptr,
                                              int maxDepth = kOutsideJsonMaxDepth);
nlohmann::ordered_json readOutsideOrderedJsonOverflowsAsNull(std::string_view text, QString* error = nullptr,
                                                             int maxDepth = kOutsideJsonMaxDepth);

// Bounds that keep every later conversion of an outside number exact: seconds fit a qint64 of
// microseconds (and of milliseconds), integers and rounded rates fit a qint64.
inline constexpr double kOutsideLargestSeconds = 9.0e12;
inline constexpr double kOutsideLargestInteger = 9.0e18;

// The number when it is finite and within [lowest, highest]; nothing otherwise (other JSON types
// included), so that a value no conversion could hold reads as unknown.
std::optional<double> outsideNumberWithin(double value, double lowest, double highest);
std::optional<double> outsideNumberWithin(const nlohmann::json& value, double lowest, double highest);
std::optional<double> outsideNumberWithin(const nlohmann::ordered_json& value, double lowest, double highest);

// A whole number within [-largest, largest]: a signed integer exactly, any other number truncated
// toward zero; nothing otherwise, so that a value no qint64 holds reads as unknown.
std::optional<qint64> outsideWholeNumber(const nlohmann::json& value, double largest = kOutsideLargestInteger);
std::optional<qint64> outsideWholeNumber(const nlohmann::ordered_json& value,
                                         double largest = kOutsideLargestInteger);

inline std::string_view outsideJsonText(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace app::core
