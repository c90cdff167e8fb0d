/*
 * Turns the backend's status, category and timestamp texts into what the ticket views show. The
 * functions keep no state and compare wire values exactly, case included, so an unfamiliar value
 * ends in a fallback instead of an error.
 */
#include "features/support/domain/ticket_labels.h"

#include "core/utils/formatters.h"
#include "l10n/app_localizations.h"

#include <QtCore/QStringList>

namespace app::support {

using L = l10n::AppLocalizations;

QString ticketStatusLabel(const QString& status) {
  if (status == QLatin1String("open")) return L::supportStatusOpen();
  if (status == QLatin1String("in_progress")) return L::supportStatusInProgress();
  if (status == QLatin1String("waiting_for_customer")) return L::supportStatusWaiting();
  if (status == QLatin1String("resolved")) return L::supportStatusResolved();
  if (status == QLatin1String("closed")) return L::supportStatusClosed();
  return L::supportStatusOther();
}

QString ticketCategoryLabel(const QString& category) {
  if (category == QLatin1String("general")) return L::createTicketCategoryGeneral();
  if (category == QLatin1String("billing")) return L::createTicketCategoryBilling();
  if (category == QLatin1String("technical")) return L::createTicketCategoryTechnical();
  if (category == QLatin1String("feature_request")) return L::createTicketCategoryFeatureRequest();
  // Empty parts are dropped because word[0] below needs at least one character: "__gift__card"
  // gives "Gift Card", and an empty category gives an empty text.
  QStringList words = QString(category).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (QString& word : words) word[0] = word[0].toUpper();
  return words.join(QLatin1Char(' '));
}

QRgb ticketStatusColour(const QString& status, QRgb accent) {
  if (status == QLatin1String("open")) return accent;
  if (status == QLatin1String("in_progress")) return 0xFF0D9488u;
  if (status == QLatin1String("waiting_for_customer")) return 0xFFB45309u;
  if (status == QLatin1String("resolved")) return 0xFF15803Du;
  // Reached by "closed" and by any unknown status, which therefore look alike. The leading FF is
  // the alpha byte, fully opaque.
  return 0xFF64748Bu;
}

QString ticketUpdatedText(const QString& updatedAt, const QDateTime& now) {
  const std::optional<QDateTime> parsed = core::Formatters::parseTimestamp(updatedAt);
  if (!parsed) return updatedAt;
  const QDateTime local = parsed->toLocalTime();
  // Whole days, truncated toward zero: a time ahead of now counts as under a week.
  const qint64 days = local.msecsTo(now) / (24LL * 60 * 60 * 1000);
  // An update 6 days and 23 hours old truncates to 6 and still reads as relative; at exactly 7
  // days the short date takes over.
  if (days < 7) return core::Formatters::formatRelativeTime(local, now);
  return core::Formatters::formatShortDate(local);
}

}  // namespace app::support
