/*
 * Two text rules without shared state: one maps a type name to a severity, the other cuts a link
 * out of free text.
 */
#include "features/home/banners/announcement_rules.h"

#include <QtCore/QRegularExpression>

namespace app::home {

AnnouncementSeverity announcementSeverity(const QString& type) {
  if (type == QLatin1String("critical")) return AnnouncementSeverity::critical;
  if (type == QLatin1String("warning")) return AnnouncementSeverity::warning;
  return AnnouncementSeverity::info;
}

std::optional<QUrl> announcementLink(const QString& text) {
  // The match stops at white space, quotes, angle brackets and round brackets, so a link inside
  // brackets ends before the closing one.
  static const QRegularExpression link(QStringLiteral(R"(https://[^\s<>"'()]+)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression trailingPunctuation(QStringLiteral("[.,;:!?]+$"));
  const QRegularExpressionMatch match = link.match(text);
  if (!match.hasMatch()) return std::nullopt;
  QString address = match.captured(0);
  // Removes a whole run, so "?!" at the end goes completely.
  address.remove(trailingPunctuation);
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url;
}

}  // namespace app::home
