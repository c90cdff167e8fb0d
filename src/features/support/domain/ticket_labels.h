#pragma once

// The words and colours the ticket views share: a ticket's status and category as the user reads
// them, and a ticket's last update as a relative or short date text.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtGui/QRgb>

namespace app::support {

// The five wire statuses by their texts; any other value reads as "other".
QString ticketStatusLabel(const QString& status);
// The four wire categories by their texts; any other value as capitalised words ("a_b" -> "A B").
QString ticketCategoryLabel(const QString& category);
// The badge colour of a status; "open" takes the brand's accent.
QRgb ticketStatusColour(const QString& status, QRgb accent);

// Under 7 whole days from `now` (also ahead of it): the relative time; else the short date.
// A text that does not parse is returned unchanged (a missing time gives the empty text).
QString ticketUpdatedText(const QString& updatedAt, const QDateTime& now);

}  // namespace app::support
