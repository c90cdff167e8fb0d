#include "core/utils/text_runes.h"

#include <algorithm>

namespace app::core {

namespace {

// The unit after the code point that starts at `at`.
qsizetype nextCodePoint(const QString& text, qsizetype at) {
  if (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) return at + 2;
  return at + 1;
}

}  // namespace

qsizetype codePointCount(const QString& text) {
  qsizetype points = 0;
  for (qsizetype at = 0; at < text.size(); at = nextCodePoint(text, at)) ++points;
  return points;
}

QString truncateRunes(const QString& text, int max) {
  // No text of at most `max` units can hold more code points.
  if (text.size() <= std::max(max, 0)) return text;
  if (codePointCount(text) <= max) return text;
  const int keep = std::max(0, max - 3);
  qsizetype cut = 0;
  for (int kept = 0; kept < keep && cut < text.size(); ++kept) cut = nextCodePoint(text, cut);
  return text.left(cut) + QStringLiteral("...");
}

}  // namespace app::core
