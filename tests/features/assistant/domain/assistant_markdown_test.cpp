/*
 * Tests the assistant's small Markdown subset in two halves: the spans the parser finds, and the
 * character formats made from them. Inputs go through parseAssistantMarkdown, and the table
 * compares the result both as tagged text and with the markers put back, so an entry must name the
 * right spans and lose no character. Very long marker runs go through the same parser. The last
 * test reads the text, positions and formats that formatAssistantMarkdown returns for one line
 * holding the three styles.
 */
#include "features/assistant/domain/assistant_markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace app::assistant {
namespace {

using K = MarkdownSpanKind;

// "b:" bold, "i:" italic, "c:" code, "p:" plain, one span per entry.
std::string describeSpans(const QList<MarkdownSpan>& spans) {
  std::string out;
  for (const MarkdownSpan& span : spans) {
    const char* tag = span.kind == K::bold ? "b:" : span.kind == K::italic ? "i:" : span.kind == K::code ? "c:" : "p:";
    // The separator goes between spans, so an empty list gives an empty string, which is what the
    // entry with empty input expects.
    if (!out.empty()) out += " | ";
    out += tag + span.text.toStdString();
  }
  return out;
}

// Putting the markers back around the recognised spans gives the text as it came.
QString withMarkersBack(const QList<MarkdownSpan>& spans) {
  // For ***x*** the spans are bold "*x" and plain "*", which come back as "**" + "*x" + "**" +
  // "*", the seven characters that went in.
  QString out;
  for (const MarkdownSpan& span : spans) {
    switch (span.kind) {
      case K::plain: out += span.text; break;
      case K::bold: out += QStringLiteral("**") + span.text + QStringLiteral("**"); break;
      case K::italic: out += QLatin1Char('*') + span.text + QLatin1Char('*'); break;
      case K::code: out += QLatin1Char('`') + span.text + QLatin1Char('`'); break;
    }
  }
  return out;
}

TEST(AssistantMarkdownTest, TheSubsetAndItsEdgeCasesGiveTheirSpans) {
  // The text of a recognised span is not parsed again, so asterisks within bold stay in it. Spaces
  // do not stop an asterisk from opening, but a line break ends the search for a closer. A row of
  // three backticks is no block fence: the outer two enclose the middle one.
  const std::pair<const char*, const char*> cases[] = {
      {"**bold** and *it* and `code`", "b:bold | p: and  | i:it | p: and  | c:code"},
      {"a * b * c", "p:a  | i: b  | p: c"},
      {"5*.5 and 2**3", "p:5*.5 and 2**3"},
      {"\\*not italic\\*", "p:\\*not italic\\*"},
      {"**", "p:**"},
      {"`", "p:`"},
      {"***x***", "b:*x | p:*"},
      {"**bold *it* x**", "b:bold *it* x"},
      {"**a\nb**", "p:**a\nb**"},
      {"*a\nb*", "p:*a\nb*"},
      {"`a\nb`", "p:`a\nb`"},
      {"```", "c:`"},
      {"```\nlet *x* = `y`\n```", "c:` | p:\nlet  | i:x | p: =  | c:y | p:\n | c:`"},
      {"`**`", "c:**"},
      // An italic may close on an asterisk a backslash does not guard, the guarded one stays inside.
      {"*a\\*b*", "i:a\\*b"},
      {"\\**x*", "p:\\* | i:x"},
      {"****", "p:****"},
      {"*****", "b:*"},
      {"`` x", "p:`` x"},
      // Nothing but the subset: links, images, HTML and headings stay as typed.
      {"# Title [link](http://x) ![img](http://y) <b>hi</b>", "p:# Title [link](http://x) ![img](http://y) <b>hi</b>"},
      {"<img src=x onerror=alert(1)> **<b>**", "p:<img src=x onerror=alert(1)>  | b:<b>"},
      {"\xE2\x80\xAE*rtl*\x01", "p:\xE2\x80\xAE | i:rtl | p:\x01"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    // Read as UTF-8 because one entry writes a single character as three escaped bytes.
    const QString text = QString::fromUtf8(input);
    const QList<MarkdownSpan> spans = parseAssistantMarkdown(text);
    EXPECT_EQ(describeSpans(spans), std::string(expected)) << input;
    // Catches a parser that drops or doubles characters, whatever spans the entry lists.
    EXPECT_EQ(withMarkersBack(spans), text) << input;
  }
}

TEST(AssistantMarkdownTest, LongRunsOfMarkersAreReadInFull) {
  // Every five asterisks are a bold asterisk; every three backticks a code box of one.
  const QList<MarkdownSpan> stars = parseAssistantMarkdown(QString(100000, QLatin1Char('*')));
  // 100000 / 5 = 20000 bold spans with nothing left over.
  ASSERT_EQ(stars.size(), 20000);
  for (const MarkdownSpan& span : stars) ASSERT_EQ(span, (MarkdownSpan{K::bold, QStringLiteral("*")}));
  const QList<MarkdownSpan> ticks = parseAssistantMarkdown(QString(100001, QLatin1Char('`')));
  // 100001 backticks make 33333 boxes of three, and the two left over form one more span, the
  // plain one checked next.
  ASSERT_EQ(ticks.size(), 33334);
  EXPECT_EQ(ticks.back(), (MarkdownSpan{K::plain, QStringLiteral("``")}));

  // Openers that never close, on one megabyte of one line, stay literal.
  QString unclosed;
  while (unclosed.size() < 1000000) unclosed += QStringLiteral("**a *b `c ");
  const QList<MarkdownSpan> open = parseAssistantMarkdown(unclosed);
  // This part checks the rebuilt text alone, not which spans were found.
  EXPECT_EQ(withMarkersBack(open), unclosed);
}

TEST(AssistantMarkdownTest, FormatsCarryTheStyleOfEachKind) {
  MarkdownStyle style;
  style.baseFont = QFont(QStringLiteral("Sans"), 12);
  style.baseColor = QColor(0x33, 0x33, 0x33);
  style.strongColor = QColor(0x0a, 0x0a, 0x0a);
  style.codeBackground = QColor(0xee, 0xee, 0xee);
  const FormattedMarkdown shown = formatAssistantMarkdown(QStringLiteral("a **b** *c* `d`"), style);
  EXPECT_EQ(shown.text, QStringLiteral("a b c d"));
  // Plain "a ", bold, plain space, italic, plain space, code: the styled spans have the odd
  // indexes. The assertion stops the test before span 5 is read from a shorter list.
  ASSERT_EQ(shown.spans.size(), 6);
  const FormattedSpan& bold = shown.spans[1];
  // Start and length count in the shown text, from which the markers are gone, so "b" is at 2 and
  // not at 4.
  EXPECT_EQ(shown.text.mid(bold.start, bold.length), QStringLiteral("b"));
  EXPECT_EQ(bold.format.fontWeight(), QFont::Bold);
  EXPECT_EQ(bold.format.foreground().color(), style.strongColor);
  const FormattedSpan& italic = shown.spans[3];
  EXPECT_TRUE(italic.format.fontItalic());
  EXPECT_EQ(italic.format.foreground().color(), style.baseColor);
  const FormattedSpan& code = shown.spans[5];
  EXPECT_EQ(shown.text.mid(code.start, code.length), QStringLiteral("d"));
  EXPECT_EQ(code.format.fontFamilies().toStringList(), QStringList{QStringLiteral("monospace")});
  EXPECT_EQ(code.format.background().color(), style.codeBackground);
  // The code size is 14 pixels, set apart from the base font, whose size is 12 points.
  EXPECT_EQ(code.format.property(QTextFormat::FontPixelSize).toInt(), 14);
  EXPECT_FALSE(shown.spans[0].format.fontItalic());
  EXPECT_NE(shown.spans[0].format.fontWeight(), QFont::Bold);
}

}  // namespace
}  // namespace app::assistant
