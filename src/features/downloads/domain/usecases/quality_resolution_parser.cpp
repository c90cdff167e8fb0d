/*
 * Reads a video height from free label text by trying three patterns in a fixed order, from the
 * most explicit to the loosest. The first hit wins, so "4K 1080p" gives 1080.
 */
#include "features/downloads/domain/usecases/quality_resolution_parser.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <array>
#include <utility>

namespace app::downloads {

std::optional<int> QualityResolutionParser::parseHeight(const QString& label) {
  if (label.trimmed().isEmpty()) return std::nullopt;
  // The optional frame rate has to be part of the pattern: in "720p60" there is no word boundary
  // right after "p".
  static const QRegularExpression heightBeforeP(QStringLiteral("(\\d{3,4})\\s*p(?:\\d{2,3})?\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
  if (const QRegularExpressionMatch match = heightBeforeP.match(label); match.hasMatch()) {
    return match.captured(1).toInt();
  }
  static const QRegularExpression pair(QStringLiteral("(\\d{3,5})\\s*[x\\x{00D7}]\\s*(\\d{3,5})"));
  if (const QRegularExpressionMatch match = pair.match(label); match.hasMatch()) {
    // The smaller side makes portrait and landscape agree: "1080x1920" and "1920x1080" both give
    // 1080.
    return std::min(match.captured(1).toInt(), match.captured(2).toInt());
  }
  const QString lower = label.toLower();
  static const std::array<std::pair<const char*, int>, 5> tokens{
      {{"8k", 4320}, {"4k", 2160}, {"2k", 1440}, {"uhd", 2160}, {"qhd", 1440}}};
  for (const auto& [token, height] : tokens) {
    // The look-arounds keep "4k" from matching inside "14k", while the optional digits still admit
    // "4k60".
    const QRegularExpression word(QStringLiteral("(?<![a-z0-9])%1(?:\\d{2,3})?(?![a-z0-9])").arg(QLatin1String(token)));
    if (word.match(lower).hasMatch()) return height;
  }
  return std::nullopt;
}

std::optional<int> QualityResolutionParser::heightForQuality(const Quality& quality) {
  if (quality.mediaType != MediaType::video) return std::nullopt;
  return parseHeight(quality.qualityText);
}

}  // namespace app::downloads
