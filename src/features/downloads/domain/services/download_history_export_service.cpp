/*
 * Turns download records into CSV text in memory: a header line, then one line per record in the
 * order given. Free text passes through the escaping step, while numbers and timestamps are
 * written as they are because they hold no comma, quote or line break. The service has no state,
 * so one shared instance serves its callers.
 */
#include "features/downloads/public/domain/services/download_history_export_service.h"

#include <QtCore/QStringList>

#include <cstdlib>

namespace app::downloads {

namespace {

QString historyCsvYear(int year) {
  // Four digits within 0..9999; beyond that a sign and six digits, so the text still sorts and
  // parses as an extended year.
  if (year >= 0 && year <= 9999) return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
  // The sign is written apart and abs() removes it from the number, so the zeros pad the digits
  // alone: -44 becomes -000044 and 12345 becomes +012345.
  return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
         QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
}

}  // namespace

const DownloadHistoryExportService& DownloadHistoryExportService::instance() {
  static const DownloadHistoryExportService service;
  return service;
}

QString DownloadHistoryExportService::escapeCsv(const QString& text) {
  // File names, links and errors are remote words: a cell a spreadsheet would read as a formula
  // is kept as text.
  const bool formula = !text.isEmpty() && (text.front() == u'=' || text.front() == u'+' || text.front() == u'-' ||
                                           text.front() == u'@' || text.front() == u'\t' || text.front() == u'\r');
  // The apostrophe goes in before the check for quoting, so that the quotes enclose it: the text
  // =1,2 becomes "'=1,2".
  const QString cell = formula ? u'\'' + text : text;
  const bool quote = cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\n') || cell.contains(u'\r');
  if (!quote) return cell;
  QString escaped = cell;
  // Inner quotes are doubled before the outer pair is added; the other way round the outer pair
  // would be doubled too.
  escaped.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return u'"' + escaped + u'"';
}

QString DownloadHistoryExportService::isoTimestamp(const QDateTime& value) {
  // A missing date gives an empty cell, and the row keeps its number of columns.
  if (!value.isValid()) return {};
  const QDate date = value.date();
  const QTime time = value.time();
  QString text = historyCsvYear(date.year()) + u'-' + QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0')) +
                 u'-' + QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0')) + u'T' +
                 time.toString(QStringLiteral("HH:mm:ss.zzz"));
  // Only a UTC value gets the Z. Any other is written as its own clock reading, with no offset and
  // no conversion.
  if (value.timeSpec() == Qt::UTC) text += u'Z';
  return text;
}

QString DownloadHistoryExportService::generateCsv(const QList<DownloadEntity>& downloads) const {
  QString csv = QStringLiteral(
      "id,filename,url,platform,status,savePath,totalBytes,downloadedBytes,createdAt,updatedAt,errorMessage\n");
  for (const DownloadEntity& row : downloads) {
    // The order must stay in step with the header line above; nothing else ties a value to its
    // column.
    const QStringList fields{
        QString::number(row.id),
        escapeCsv(row.filename),
        escapeCsv(row.url),
        escapeCsv(row.platform),
        escapeCsv(name(row.status)),
        escapeCsv(row.savePath),
        QString::number(row.totalBytes),
        QString::number(row.downloadedBytes),
        isoTimestamp(row.createdAt),
        isoTimestamp(row.updatedAt),
        escapeCsv(row.errorMessage.value_or(QString())),
    };
    csv += fields.join(u',');
    csv += u'\n';
  }
  return csv;
}

}  // namespace app::downloads
