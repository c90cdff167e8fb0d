/*
 * Checks how the direction of a text follows from its first strong character, and how values are
 * wrapped in directional isolates. One table of sample texts feeds two tests: the first compares
 * the results with the flags in the table, the second with a pair of regular expressions, so a new
 * row is checked both ways. Surrogate pairs have a test of their own, because the expressions
 * match whole code points while the scan sees single code units.
 */
#include "core/l10n/bidi.h"

#include <QtCore/QRegularExpression>
#include <gtest/gtest.h>

namespace app::l10n {
namespace {

struct DirectionCase {
  QString text;
  bool ltr;
  bool rtl;
};

QString unit(char16_t u) { return QString(QChar(u)); }

const std::vector<DirectionCase>& directionCases() {
  // Built on the first call and shared by both tests. Two false flags mean that the text has no
  // strong character, as with the empty text or plain digits.
  static const std::vector<DirectionCase> cases = {
      {QString(), false, false},
      {QStringLiteral("123 - 4.5, !?"), false, false},
      {QStringLiteral("12 abc"), true, false},
      {QStringLiteral("12 مرحبا"), false, true},
      {QStringLiteral("abc مرحبا"), true, false},
      {QStringLiteral("مرحبا abc"), false, true},
      {unit(0x05D0) + QStringLiteral("bc"), false, true},  // Hebrew first
      {unit(0x0416) + QStringLiteral("12"), true, false},  // Cyrillic first
      {QStringLiteral("(") + unit(0x00D7) + unit(0x00F7) + unit(0x02B9) + unit(0x2000) + unit(0x2BFF) +
           QStringLiteral(")"),
       false, false},  // neutral symbols and marks
      {unit(0x00C0), true, false},
      {unit(0x02B8), true, false},
      {unit(0x0590), true, false},  // range edges
      {unit(0x0591), false, true},
      {unit(0x07FF), false, true},
      {unit(0x0800), true, false},
      {unit(0x1FFF), true, false},
      {unit(0x2C00), true, false},
      {unit(0xFB1C), true, false},
      {unit(0xFB1D), false, true},
      {unit(0xFDFD), false, true},
      {unit(0xFDFE), true, false},
      {unit(0xFE6F), true, false},
      {unit(0xFE70), false, true},
      {unit(0xFEFC), false, true},
      {unit(0xFEFD), true, false},
      {unit(0xFFFF), true, false},
  };
  return cases;
}

TEST(Bidi, FirstStrongCharacterDecidesTheDirection) {
  for (const auto& c : directionCases()) {
    EXPECT_EQ(Bidi::startsWithLtr(c.text), c.ltr) << c.text.toStdString();
    EXPECT_EQ(Bidi::startsWithRtl(c.text), c.rtl) << c.text.toStdString();
  }
}

// The classes are written out as the two first-strong patterns; on texts without surrogates the
// code-unit scan must agree with them.
TEST(Bidi, AgreesWithTheFirstStrongPatterns) {
  const QString ltrClass = QStringLiteral(
      "A-Za-z\\x{00C0}-\\x{00D6}\\x{00D8}-\\x{00F6}\\x{00F8}-\\x{02B8}\\x{0300}-\\x{0590}\\x{0800}-\\x{1FFF}"
      "\\x{2C00}-\\x{D7FF}\\x{E000}-\\x{FB1C}\\x{FDFE}-\\x{FE6F}\\x{FEFD}-\\x{FFFF}");
  const QString rtlClass = QStringLiteral("\\x{0591}-\\x{07FF}\\x{FB1D}-\\x{FDFD}\\x{FE70}-\\x{FEFC}");
  // Skips whatever is not of the other direction, then requires a character of its own one. For
  // "12" followed by Arabic, the skip in startsLtr stops before the Arabic word with no
  // left-to-right character to take, so only startsRtl matches.
  const QRegularExpression startsLtr(QStringLiteral("^[^%1]*[%2]").arg(rtlClass, ltrClass));
  const QRegularExpression startsRtl(QStringLiteral("^[^%1]*[%2]").arg(ltrClass, rtlClass));
  // An invalid pattern matches nothing and would agree with the rows that expect false.
  ASSERT_TRUE(startsLtr.isValid() && startsRtl.isValid());
  for (const auto& c : directionCases()) {
    EXPECT_EQ(Bidi::startsWithLtr(c.text), startsLtr.match(c.text).hasMatch()) << c.text.toStdString();
    EXPECT_EQ(Bidi::startsWithRtl(c.text), startsRtl.match(c.text).hasMatch()) << c.text.toStdString();
  }
}

TEST(Bidi, TextsOutsideTheBasicPlaneCountAsLeftToRight) {
  // The surrogate code units of an emoji lie inside the left-to-right range.
  const QString emojiFirst = QString::fromUtf8("\xF0\x9F\x98\x80 ") + QStringLiteral("مرحبا");
  // The emoji comes first and decides, so the Arabic word after it has no say.
  EXPECT_TRUE(Bidi::startsWithLtr(emojiFirst));
  EXPECT_FALSE(Bidi::startsWithRtl(emojiFirst));
  const QString rtlFirst = QStringLiteral("مرحبا ") + QString::fromUtf8("\xF0\x9F\x98\x80");
  EXPECT_TRUE(Bidi::startsWithRtl(rtlFirst));
}

TEST(Bidi, IsolatesWrapTheTextForm) {
  const QChar lri(0x2066), fsi(0x2068), pdi(0x2069);
  EXPECT_EQ(ltrIsolate(42), QString(lri) + QStringLiteral("42") + pdi);
  EXPECT_EQ(ltrIsolate(-7LL), QString(lri) + QStringLiteral("-7") + pdi);
  // This value does not fit in 32 bits.
  EXPECT_EQ(ltrIsolate(9000000000ULL), QString(lri) + QStringLiteral("9000000000") + pdi);
  EXPECT_EQ(ltrIsolate(1.5), QString(lri) + QStringLiteral("1.5") + pdi);
  // Six significant digits would give 1.23457e+06 here, so the conversion has to keep the whole
  // number.
  EXPECT_EQ(ltrIsolate(1234567.0), QString(lri) + QStringLiteral("1234567") + pdi);
  EXPECT_EQ(ltrIsolate(QStringLiteral("3.10.2")), QString(lri) + QStringLiteral("3.10.2") + pdi);
  // An empty value still gets both marks, so the pair stays balanced.
  EXPECT_EQ(fsiIsolate(QString()), QString(fsi) + pdi);
  EXPECT_EQ(fsiIsolate(QStringLiteral("12/05/2024")), QString(fsi) + QStringLiteral("12/05/2024") + pdi);
  // The value is not inspected: marks inside stay as they are.
  EXPECT_EQ(fsiIsolate(QString(pdi)), QString(fsi) + pdi + pdi);
}

}  // namespace
}  // namespace app::l10n
