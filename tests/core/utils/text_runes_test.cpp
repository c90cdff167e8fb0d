#include "core/utils/text_runes.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

QString points(const char32_t* text) { return QString::fromUcs4(text, -1); }

TEST(TextRunesTest, CutsCountCodePointsAndKeepTheTextsOwnUnits) {
  const QString grin = points(U"\U0001F600");
  const QString combined = QStringLiteral("e\u0301");  // e and a combining acute: two code points
  const QChar loneHigh(0xD83D);
  const struct {
    const char* what;
    QString text;
    int max;
    QString cut;
  } cases[] = {
      {"empty", QString(), 5, QString()},
      {"empty, no room", QString(), 0, QString()},
      {"exactly the limit", QStringLiteral("abcde"), 5, QStringLiteral("abcde")},
      {"one over", QStringLiteral("abcdef"), 5, QStringLiteral("ab...")},
      // Five emoji are ten UTF-16 units and still fit five code points.
      {"pairs at the limit", grin.repeated(5), 5, grin.repeated(5)},
      {"pairs one over", grin.repeated(6), 5, grin.repeated(2) + QStringLiteral("...")},
      // The cut falls after a whole pair, never inside one.
      {"pair at the cut", QStringLiteral("a") + grin + QStringLiteral("bcdef"), 5, QStringLiteral("a") + grin + QStringLiteral("...")},
      {"combining marks count", combined.repeated(3), 5, QStringLiteral("e\u0301...")},
      {"combining marks at the limit", combined + QStringLiteral("abc"), 5, combined + QStringLiteral("abc")},
      // A lone surrogate is one code point and stays as it is.
      {"lone surrogate", QString(loneHigh) + QStringLiteral("abcdef"), 5, QString(loneHigh) + QStringLiteral("a...")},
      {"room for the dots only", QStringLiteral("abcd"), 3, QStringLiteral("...")},
      {"less room than the dots", QStringLiteral("abcd"), 1, QStringLiteral("...")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncateRunes(c.text, c.max), c.cut) << c.what;
    if (codePointCount(c.text) <= c.max) EXPECT_EQ(truncateRunes(c.text, c.max), c.text) << c.what;
  }
}

TEST(TextRunesTest, CodePointCountTakesPairsOnceAndEveryOtherUnitOnce) {
  const struct {
    QString text;
    qsizetype count;
  } cases[] = {
      {QString(), 0},
      {QStringLiteral("abc"), 3},
      {points(U"a\U0001F600b"), 3},
      {QStringLiteral("e\u0301"), 2},
      {QString(QChar(0xDE00)) + QString(QChar(0xD83D)), 2},  // low before high: two lone halves
  };
  for (const auto& c : cases) EXPECT_EQ(codePointCount(c.text), c.count) << c.text.toStdString();
}

}  // namespace
}  // namespace app::core
