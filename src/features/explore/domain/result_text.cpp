/*
 * Copies site text unit by unit into its display form, and passes a link on only after strict
 * parsing, a host check and a scheme check.
 */
#include "features/explore/domain/result_text.h"

namespace app::explore {

QString plainResultText(const QString& text, qsizetype limit) {
  QString out;
  out.reserve(std::min(text.size(), limit));
  for (const QChar c : text) {
    // A pair cut in two would leave half a character.
    if (out.size() >= limit || (c.isHighSurrogate() && out.size() + 1 >= limit)) break;
    const char16_t u = c.unicode();
    // Skipped before the append, so a dropped control uses up none of the limit, which is measured
    // on `out`.
    if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C) continue;
    const bool space = u == u'\n' || u == u'\r' || u == u'\t' || u == 0x2028 || u == 0x2029 || u == 0x0085;
    out += space ? QChar(u' ') : c;
  }
  return out;
}

std::optional<QUrl> browserLinkOfResult(const QString& link) {
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  return url;
}

}  // namespace app::explore
