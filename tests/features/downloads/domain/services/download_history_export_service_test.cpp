/*
 * Checks the CSV export of the download history at three levels: a whole table compared byte by
 * byte with a golden file, the escaping of single fields, and the text form of timestamps. The
 * helpers build rows and times; whether a time is local or UTC matters, since it decides whether a
 * Z is written. A change to columns, quoting or time format therefore shows up both in the golden
 * comparison and, for the header, quoting and times, in a small test that names the rule.
 */
#include "features/downloads/public/domain/services/download_history_export_service.h"

#include "support/build_paths.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// The expected column order, ending in a bare line feed. There are eleven columns and none for the
// title.
constexpr char kHistoryHeader[] =
    "id,filename,url,platform,status,savePath,totalBytes,downloadedBytes,createdAt,updatedAt,errorMessage\n";

// Takes the values in the order of the CSV columns, so a row in a test reads like its line in the
// file.
DownloadEntity historyRow(qint64 id, const QString& filename, const QString& url, const QString& platform,
                          DownloadStatus status, const QString& savePath, qint64 total, qint64 downloaded,
                          const QDateTime& created, const QDateTime& updated, std::optional<QString> error) {
  DownloadEntity row;
  row.id = id;
  row.filename = filename;
  row.url = url;
  row.platform = platform;
  row.status = status;
  row.savePath = savePath;
  row.totalBytes = total;
  row.downloadedBytes = downloaded;
  row.createdAt = created;
  row.updatedAt = updated;
  // Stays optional: nullopt means no error was recorded, while an empty string is a recorded error
  // without text. The rows below use both.
  row.errorMessage = std::move(error);
  // Titles are never exported, whatever they hold.
  row.title = QStringLiteral("A title, with \"quotes\"\nand lines");
  return row;
}

// Local times are expected without any offset, so the same fields give the same text whatever time
// zone the machine is in.
QDateTime historyLocal(int y, int mo, int d, int h, int mi, int s, int ms) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}
QDateTime historyUtc(int y, int mo, int d, int h, int mi, int s, int ms) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST(DownloadHistoryExportServiceTest, HostileNamesMatchTheGoldenFile) {
  // Each row strains different columns: commas and quotes, line feeds and carriage returns, text
  // outside ASCII, then missing values. The id 9007199254740993 is 2^53 + 1, which a double cannot
  // hold; passing it through one would turn the last digit into 2.
  const QList<DownloadEntity> rows{
      historyRow(1, QStringLiteral("Clip, part 1.mp4"), QStringLiteral("https://example.com/watch?v=1&a=b,c"),
                 QStringLiteral("youtube"), DownloadStatus::completed, QStringLiteral("/home/user/Videos"), 1048576,
                 1048576, historyLocal(2026, 1, 2, 3, 4, 5, 6), historyUtc(2026, 1, 2, 3, 4, 6, 789), std::nullopt),
      historyRow(2, QStringLiteral("She said \"hi\".webm"), QStringLiteral("https://example.com/v/2"),
                 QStringLiteral("vimeo"), DownloadStatus::failed, QStringLiteral("/tmp/a \"quoted\" dir"), 0, 12,
                 historyLocal(2026, 2, 3, 10, 0, 0, 0), historyLocal(2026, 2, 3, 10, 0, 1, 0),
                 QStringLiteral("network:Server said \"no\", then closed")),
      historyRow(3, QStringLiteral("line one\nline two.mkv"), QStringLiteral("https://example.com/v/3"),
                 QStringLiteral("dailymotion"), DownloadStatus::postProcessing, QStringLiteral("C:\\Users\\x\r\ny"), 500,
                 250, historyLocal(2026, 7, 15, 23, 59, 59, 999), historyUtc(2026, 7, 16, 0, 0, 0, 0),
                 QStringLiteral("a\rb")),
      historyRow(4, QString::fromUtf8("日本語 ✓ 🎬 عربي.mp3"), QStringLiteral("https://example.com/v/4?q=%E2%9C%93"),
                 QString(), DownloadStatus::queued, QString::fromUtf8("/media/ünïcödé, ok"), 0, 0,
                 historyLocal(2026, 1, 1, 0, 0, 0, 0), historyLocal(2026, 1, 1, 0, 0, 0, 0), std::nullopt),
      // A lone quote, blanks around a link, an unknown size, no times, an empty error.
      historyRow(9007199254740993, QStringLiteral("\""), QStringLiteral(" https://x.test/a "), QString(),
                 DownloadStatus::cancelled, QString(), -1, 0, QDateTime(), QDateTime(), QString()),
  };

  // Opened without the Text flag, so carriage returns and line feeds in the fixture arrive
  // unchanged and count in the comparison.
  QFile golden(testing::sourcePath(QStringLiteral("tests/features/downloads/fixtures/history_export/hostile_names.csv")));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << golden.fileName().toStdString();
  const QByteArray expected = golden.readAll();
  const QByteArray actual = DownloadHistoryExportService::instance().generateCsv(rows).toUtf8();
  EXPECT_EQ(actual, expected) << "actual:\n" << actual.toStdString();
}

TEST(DownloadHistoryExportServiceTest, AnEmptyHistoryIsTheHeaderLineAlone) {
  EXPECT_EQ(DownloadHistoryExportService::instance().generateCsv({}), QString::fromLatin1(kHistoryHeader));
}

TEST(DownloadHistoryExportServiceTest, EscapesOnlyWhatNeedsQuotes) {
  // Four characters call for quotes: comma, double quote, line feed and carriage return.
  // Semicolons, tabs and outer blanks do not, and blanks are kept. Inner quotes are doubled before
  // the outer pair is added, so a lone quote becomes four: two for itself, two around it.
  const std::pair<QString, QString> cases[] = {
      {QString(), QString()},
      {QStringLiteral("plain text"), QStringLiteral("plain text")},
      {QStringLiteral("  padded  "), QStringLiteral("  padded  ")},
      {QStringLiteral("semi;colon\ttab"), QStringLiteral("semi;colon\ttab")},
      {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
      {QStringLiteral("\""), QStringLiteral("\"\"\"\"")},
      {QStringLiteral("say \"x\""), QStringLiteral("\"say \"\"x\"\"\"")},
      {QStringLiteral("a\nb"), QStringLiteral("\"a\nb\"")},
      {QStringLiteral("a\rb"), QStringLiteral("\"a\rb\"")},
      {QStringLiteral(","), QStringLiteral("\",\"")},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(DownloadHistoryExportService::escapeCsv(text), escaped) << text.toStdString();
  }
}

// Fields are padded to a fixed width: 7 ms becomes .007 and the year 5 becomes 0005. A year above
// 9999 takes a plus sign and six digits, so 12345 becomes +012345; Qt's own ISO format stops at
// 9999. An invalid time gives an empty string, which leaves its CSV field empty.
TEST(DownloadHistoryExportServiceTest, TimesAreIsoWithMillisecondsAndZOnlyForUtc) {
  EXPECT_EQ(DownloadHistoryExportService::isoTimestamp(historyUtc(2026, 12, 18, 4, 5, 6, 7)),
            QStringLiteral("2026-12-18T04:05:06.007Z"));
  EXPECT_EQ(DownloadHistoryExportService::isoTimestamp(historyLocal(2026, 12, 18, 4, 5, 6, 7)),
            QStringLiteral("2026-12-18T04:05:06.007"));
  EXPECT_EQ(DownloadHistoryExportService::isoTimestamp(QDateTime(QDate(12345, 1, 2), QTime(0, 0), Qt::UTC)),
            QStringLiteral("+012345-01-02T00:00:00.000Z"));
  EXPECT_EQ(DownloadHistoryExportService::isoTimestamp(QDateTime(QDate(5, 6, 7), QTime(8, 9), Qt::UTC)),
            QStringLiteral("0005-06-07T08:09:00.000Z"));
  EXPECT_EQ(DownloadHistoryExportService::isoTimestamp(QDateTime()), QString());
}

}  // namespace
}  // namespace app::downloads
