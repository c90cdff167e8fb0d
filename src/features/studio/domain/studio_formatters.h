#pragma once

// The texts every studio view formats alike: byte sizes, clock times, caption colours and the
// labels of subtitle languages.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QRgb>

namespace app::studio {

// 1 KB = 1024 bytes; KB without decimals, MB with one, GB with two, halves away from zero
// (1536 gives "2 KB"). Below one byte: an em dash.
QString fmtBytes(qint64 bytes);
// The file zone's size part: the same, but empty below one byte (the part is then left out).
QString fmtSize(qint64 bytes);
// "m:ss" below an hour, else "h:mm:ss"; negative counts as 0, parts of a second are dropped.
QString msToClock(qint64 ms);
// "mm:ss.fff" below an hour, else "h:mm:ss.fff"; negative counts as 0.
QString subClock(qint64 ms);
// A caption colour by its exact name; white for any other name.
QRgb namedColor(const QString& name);

// One row of the subtitle language table.
struct SubLang {
  QString code;         // ISO 639-2, bibliographic where there is one ("fre")
  QString englishName;
  QString nativeName;
  QString shortCode;    // two letters ("fil" and "sub" for the undetermined language)
};

// The 91 rows in their fixed order; "und" last.
const QList<SubLang>& subLangs();
// The row's language named in the current display language (first letter upper-cased), its
// English name when that language has no name for it, "studio.subtitles.langOther" for "und",
// and the code upper-cased for a code the table lacks (compared exactly).
QString subLangLabel(const QString& code);
// The same with the display language given, for callers that name it.
QString subLangLabelIn(const QString& code, const QString& displayLanguage);

}  // namespace app::studio
