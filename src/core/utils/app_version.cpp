/*
 * Turns two version texts into core numbers, an optional pre-release and an optional build, then
 * compares them in that order until one part differs. Parsing never rejects a text: what it cannot
 * read becomes zero or is dropped, so the comparison has an answer for malformed input too.
 */
#include "core/utils/app_version.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <algorithm>
#include <optional>

namespace app::core {

namespace {

// Numbers are kept as digit strings without leading zeros ("" is zero), so builds and segments
// of any length compare exactly without a big-integer type.
using Digits = QString;

Digits normalizedDigits(const QString& digits) {
  qsizetype first = 0;
  while (first < digits.size() && digits.at(first) == QLatin1Char('0')) ++first;
  return digits.mid(first);
}

// Right only for digits without leading zeros: the longer number is then the larger ("10" over
// "9"), and at equal length text order is numeric order.
int compareDigits(const Digits& lhs, const Digits& rhs) {
  if (lhs.size() != rhs.size()) return lhs.size() < rhs.size() ? -1 : 1;
  const int order = QString::compare(lhs, rhs);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool isAllDigits(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9]+$"));
  return pattern.match(text).hasMatch();
}

// Whitespace as ECMAScript's \s knows it; PCRE2's \s is ASCII only.
const QRegularExpression& leadingNumberPattern() {
  // Only the leading digits of a segment count: "3rc1" gives 3, while "x3" does not match and
  // becomes zero.
  static const QRegularExpression pattern(QStringLiteral(
      "^[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]*"
      "([0-9]+)"));
  return pattern;
}

struct AppVersion {
  QList<Digits> core;
  std::optional<QStringList> preRelease;
  std::optional<Digits> build;

  static AppVersion parse(const QString& input) {
    AppVersion version;
    QString text = input.trimmed();
    if (text.startsWith(QLatin1Char('v')) || text.startsWith(QLatin1Char('V'))) text = text.mid(1).trimmed();

    // The build is cut off before the dash is searched, so a dash inside it starts no pre-release:
    // "1.2+4-5" keeps core 1.2 and drops the non-numeric build.
    const qsizetype plus = text.indexOf(QLatin1Char('+'));
    if (plus >= 0) {
      const QString build = text.mid(plus + 1).trimmed();
      if (isAllDigits(build)) version.build = normalizedDigits(build);
      text = text.left(plus);
    }

    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
      const QString preRelease = text.mid(dash + 1).trimmed();
      // A bare trailing dash, as in "1.2.3-", leaves no pre-release, so the version ranks as a
      // plain 1.2.3.
      if (!preRelease.isEmpty()) version.preRelease = preRelease.split(QLatin1Char('.'));
      text = text.left(dash);
    }

    for (const QString& segment : text.trimmed().split(QLatin1Char('.'))) {
      const QRegularExpressionMatch match = leadingNumberPattern().match(segment);
      version.core.append(match.hasMatch() ? normalizedDigits(match.captured(1)) : Digits());
    }
    return version;
  }
};

// Numeric identifiers compare as numbers ("beta.2" before "beta.10") and rank below textual ones.
// When all shared identifiers match, the shorter list comes first: "beta" before "beta.1".
int comparePreRelease(const QStringList& lhs, const QStringList& rhs) {
  const qsizetype common = std::min(lhs.size(), rhs.size());
  for (qsizetype i = 0; i < common; ++i) {
    const bool lhsNumeric = isAllDigits(lhs[i]);
    const bool rhsNumeric = isAllDigits(rhs[i]);
    int order = 0;
    if (lhsNumeric && rhsNumeric) {
      order = compareDigits(normalizedDigits(lhs[i]), normalizedDigits(rhs[i]));
    } else if (lhsNumeric != rhsNumeric) {
      order = lhsNumeric ? -1 : 1;
    } else {
      const int byCodeUnits = QString::compare(lhs[i], rhs[i], Qt::CaseSensitive);
      order = byCodeUnits < 0 ? -1 : (byCodeUnits > 0 ? 1 : 0);
    }
    if (order != 0) return order;
  }
  if (lhs.size() == rhs.size()) return 0;
  return lhs.size() < rhs.size() ? -1 : 1;
}

}  // namespace

int compareAppVersions(const QString& lhs, const QString& rhs) {
  const AppVersion a = AppVersion::parse(lhs);
  const AppVersion b = AppVersion::parse(rhs);

  const qsizetype length = std::max(a.core.size(), b.core.size());
  for (qsizetype i = 0; i < length; ++i) {
    // Missing segments count as zero, so "1.2" equals "1.2.0".
    const Digits left = i < a.core.size() ? a.core[i] : Digits();
    const Digits right = i < b.core.size() ? b.core[i] : Digits();
    if (const int order = compareDigits(left, right); order != 0) return order;
  }

  // A pre-release comes before its release: "1.2.3-beta" is older than "1.2.3".
  if (a.preRelease.has_value() != b.preRelease.has_value()) return a.preRelease ? -1 : 1;
  if (a.preRelease && b.preRelease) {
    if (const int order = comparePreRelease(*a.preRelease, *b.preRelease); order != 0) return order;
  }

  // The build decides only when both sides have one; "1.2.3+45" and "1.2.3" compare equal.
  if (a.build && b.build) return compareDigits(*a.build, *b.build);
  return 0;
}

bool appVersionAtLeast(const QString& version, const QString& minimum) { return compareAppVersions(version, minimum) >= 0; }

}  // namespace app::core
