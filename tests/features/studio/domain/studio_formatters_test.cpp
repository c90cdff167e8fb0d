/*
 * Checks the studio's text helpers against exact strings: byte sizes, clock times, caption colours
 * and the subtitle language table with its labels. The helpers take plain values and share no
 * state here, except that labels are looked up in the table subLangs returns. Inputs sit on both
 * sides of a boundary, since that is where unit choice, rounding and fallbacks show.
 */
#include "features/studio/domain/studio_formatters.h"

#include "core/l10n/localization_layer.h"

#include <QtCore/QSet>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

// The unit is picked before rounding, so 1048575 bytes stay in KB and read 1024 KB, not 1.0 MB. A
// half goes up: 1536 / 1024 = 1.5 reads 2 KB. The two functions differ only at zero and below,
// with a dash against an empty text.
TEST(StudioFormattersTest, BytesAndSizesRoundHalvesAwayAtEachUnit) {
  struct Case {
    qint64 bytes;
    const char* bytesText;
    const char* sizeText;
  };
  const Case cases[] = {
      {-5, "\u2014", ""},
      {0, "\u2014", ""},
      {1, "1 B", "1 B"},
      {999, "999 B", "999 B"},
      {1023, "1023 B", "1023 B"},
      {1024, "1 KB", "1 KB"},
      {1536, "2 KB", "2 KB"},
      {1048575, "1024 KB", "1024 KB"},
      {1048576, "1.0 MB", "1.0 MB"},
      {1572864, "1.5 MB", "1.5 MB"},
      {4404019, "4.2 MB", "4.2 MB"},
      {1073741824, "1.00 GB", "1.00 GB"},
      {2147483648, "2.00 GB", "2.00 GB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmtBytes(c.bytes), QString::fromUtf8(c.bytesText)) << c.bytes;
    EXPECT_EQ(fmtSize(c.bytes), QString::fromUtf8(c.sizeText)) << c.bytes;
  }
}

TEST(StudioFormattersTest, ClocksDropPartsOfASecondAndPadAfterTheFirstField) {
  const std::pair<qint64, const char*> clocks[] = {
      {-1, "0:00"}, {0, "0:00"}, {999, "0:00"}, {59999, "0:59"}, {65000, "1:05"},
      {3599999, "59:59"}, {3600000, "1:00:00"}, {3725000, "1:02:05"},
  };
  for (const auto& [ms, text] : clocks) EXPECT_EQ(msToClock(ms), QString::fromLatin1(text)) << ms;
  // Cue times always show two minute digits and the milliseconds; hours appear from 3600000 on,
  // unpadded.
  const std::pair<qint64, const char*> cues[] = {
      {-1, "00:00.000"}, {5250, "00:05.250"}, {720000, "12:00.000"}, {3599999, "59:59.999"}, {3600000, "1:00:00.000"},
  };
  for (const auto& [ms, text] : cues) EXPECT_EQ(subClock(ms), QString::fromLatin1(text)) << ms;
}

TEST(StudioFormattersTest, CaptionColoursAreComparedExactly) {
  EXPECT_EQ(namedColor(QStringLiteral("red")), 0xFFF44336u);
  EXPECT_EQ(namedColor(QStringLiteral("cyan")), 0xFF00E5FFu);
  // An unmatched name falls back to white, the same value as the real white below.
  EXPECT_EQ(namedColor(QStringLiteral("Red")), 0xFFFFFFFFu);
  EXPECT_EQ(namedColor(QStringLiteral("white")), 0xFFFFFFFFu);
}

TEST(StudioFormattersTest, LanguageTableHoldsItsRowsInOrderWithTheUndeterminedLast) {
  const QList<SubLang>& rows = subLangs();
  ASSERT_EQ(rows.size(), 91);
  EXPECT_EQ(rows.first().code, QStringLiteral("afr"));
  EXPECT_EQ(rows.last().code, QStringLiteral("und"));
  EXPECT_EQ(rows.last().shortCode, QStringLiteral("sub"));
  QSet<QString> codes;
  for (const SubLang& row : rows) codes.insert(row.code);
  // The set drops duplicates, so an equal count proves the codes unique.
  EXPECT_EQ(codes.size(), 91);
}

TEST(StudioFormattersTest, LanguageLabelsAreNamedInTheDisplayLanguage) {
  EXPECT_EQ(subLangLabelIn(QStringLiteral("xyz"), QStringLiteral("en")), QStringLiteral("XYZ"));
  // Codes are looked up exactly: an upper-cased code is not in the table.
  EXPECT_EQ(subLangLabelIn(QStringLiteral("ENG"), QStringLiteral("en")), QStringLiteral("ENG"));
  // The name starts with a capital even though French writes language names in lower case.
  EXPECT_EQ(subLangLabelIn(QStringLiteral("fre"), QStringLiteral("fr")), QStringLiteral("Français"));
  EXPECT_EQ(subLangLabelIn(QStringLiteral("ger"), QStringLiteral("en")), QStringLiteral("German"));
  EXPECT_EQ(subLangLabelIn(QStringLiteral("jpn"), QStringLiteral("ja")), QStringLiteral("日本語"));
  EXPECT_EQ(subLangLabelIn(QStringLiteral("und"), QStringLiteral("en")),
            l10n::translate(QStringLiteral("studio.subtitles.langOther")));
}

}  // namespace
}  // namespace app::studio
