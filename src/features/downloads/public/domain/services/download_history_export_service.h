#pragma once

// The download history as comma-separated values, for the history screen to save as a file. One
// line per download in the given order, each line (the header and the last included) ended by a
// line feed; the title is not exported.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace app::downloads {

class DownloadHistoryExportService final {
public:
  static const DownloadHistoryExportService& instance();

  QString generateCsv(const QList<DownloadEntity>& downloads) const;
  // A text that begins with "=", "+", "-", "@", a tab or a carriage return gets a leading "'" so
  // that spreadsheets do not run it. Then a text holding a comma, a double quote, a line feed or a
  // carriage return goes inside double quotes with its double quotes doubled; any other text stays
  // as it is.
  static QString escapeCsv(const QString& text);
  // Date, "T", time with milliseconds, microseconds only when not zero (a QDateTime has none), and
  // "Z" only for UTC values; an invalid date-time is the empty text.
  static QString isoTimestamp(const QDateTime& value);
};

}  // namespace app::downloads
