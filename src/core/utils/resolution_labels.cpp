/*
 * Maps stream sizes and quality labels onto the standard tiers. Sizes are sorted into a long and a
 * short side first, so portrait counts like landscape. Two size rules stand side by side and can
 * disagree: resolutionTierHeight uses fixed thresholds, while deliveredResolutionTierHeight
 * forgives a shortfall of 4 %, so 1920x800 is 720 by the first and 1080 by the second.
 */
#include "core/utils/resolution_labels.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace app::core {

namespace {

// Whitespace as ECMAScript's \s knows it; PCRE2's \s is ASCII only.
#define APP_JS_SPACE "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"

// The height is group 2. The guards on both sides keep it from being cut out of a longer number:
// 12345p does not match.
const QRegularExpression& sourceLabelPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("(^|[^0-9])([0-9]{3,4})" APP_JS_SPACE "*p(?:[0-9]{2,3})?($|[^0-9])"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// Matches only the height and its letter, so a rewrite leaves the frame rate behind it in place.
// 1080px is refused by the lookahead.
const QRegularExpression& claimedHeightPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("(?<![a-z0-9])(?:([0-9]{3,4})" APP_JS_SPACE "*p|([48])k)(?![a-z])"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

#undef APP_JS_SPACE

bool isStandardTier(qint64 height) {
  return std::find(kStandardResolutionTiers.begin(), kStandardResolutionTiers.end(), height) !=
         kStandardResolutionTiers.end();
}

// Smallest integer x with x * divisor >= product, for non-negative values; comparing against it
// keeps huge dimensions from overflowing the multiplication.
qint64 ceilDiv(qint64 product, qint64 divisor) { return (product + divisor - 1) / divisor; }

}  // namespace

QString resolutionTierLabelForHeight(qint64 height) {
  if (height == 4320) return QStringLiteral("8K");
  if (height == 2160) return QStringLiteral("4K");
  if (height < 1) return QString();
  return QString::number(height) + QLatin1Char('p');
}

std::optional<int> sourceResolutionTierHeight(const QString& label) {
  if (label.trimmed().isEmpty()) return std::nullopt;
  const QRegularExpressionMatch match = sourceLabelPattern().match(label);
  if (!match.hasMatch()) return std::nullopt;
  // Three or four digits always fit an int. Only the first match counts, so 999p gives nothing
  // even with 1080p after it.
  const int height = match.captured(2).toInt();
  if (!isStandardTier(height)) return std::nullopt;
  return height;
}

int resolutionTierHeight(qint64 width, qint64 height, bool preferSourceLabel, const QString& sourceLabel) {
  if (preferSourceLabel) {
    if (const auto tier = sourceResolutionTierHeight(sourceLabel)) return *tier;
  }
  const qint64 w = width > 0 ? width : height;
  const qint64 h = height > 0 ? height : width;
  if (w <= 0 || h <= 0) return 0;
  const qint64 longSide = std::max(w, h);
  const qint64 shortSide = std::min(w, h);
  // The long side counts only from 1440 up: 3840x1600 is 2160. Below 360 the short side is
  // returned as it is, standard tier or not.
  if (longSide >= 7680 || shortSide >= 4320) return 4320;
  if (longSide >= 3840 || shortSide >= 2160) return 2160;
  if (longSide >= 2560 || shortSide >= 1440) return 1440;
  if (shortSide >= 1080) return 1080;
  if (shortSide >= 720) return 720;
  if (shortSide >= 480) return 480;
  if (shortSide >= 360) return 360;
  return static_cast<int>(shortSide);
}

int deliveredResolutionTierHeight(qint64 width, qint64 height) {
  if (width <= 0 || height <= 0) return 0;
  const qint64 longSide = std::max(width, height);
  const qint64 shortSide = std::min(width, height);
  // Goes from the highest tier down, so the first hit is the best one. For 1080 the bounds are
  // 1037 (1036.8 rounded up) on the short side or 1844 (1843.2) on the long side.
  for (auto it = kStandardResolutionTiers.rbegin(); it != kStandardResolutionTiers.rend(); ++it) {
    const qint64 tier = *it;
    // shortSide * 100 >= tier * 96, or longSide * 900 >= tier * 1536.
    if (shortSide >= ceilDiv(tier * 96, 100) || longSide >= ceilDiv(tier * 1536, 900)) return *it;
  }
  return 0;
}

std::optional<QString> qualityLabelForDeliveredStream(const QString& label, qint64 width, qint64 height) {
  const QRegularExpressionMatch match = claimedHeightPattern().match(label);
  if (!match.hasMatch()) return std::nullopt;
  qint64 claimed = 0;
  if (match.hasCaptured(1)) {
    claimed = match.captured(1).toLongLong();
  } else {
    claimed = match.captured(2) == QLatin1String("8") ? 4320 : 2160;
  }
  if (!isStandardTier(claimed)) return std::nullopt;
  const int delivered = deliveredResolutionTierHeight(width, height);
  // A label is only ever lowered; an unknown size or one below the lowest tier leaves it alone.
  if (delivered <= 0 || delivered >= claimed) return std::nullopt;
  QString rewritten = label;
  rewritten.replace(match.capturedStart(0), match.capturedLength(0), resolutionTierLabelForHeight(delivered));
  return rewritten;
}

}  // namespace app::core
