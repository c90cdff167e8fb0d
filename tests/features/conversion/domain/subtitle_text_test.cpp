/*
 * Checks that subtitle text in the SubRip, ASS and WebVTT forms parses into cues in milliseconds,
 * and that cues written as SubRip read back the same. The table tests pass labelled texts through
 * parseSubtitles, which is given no format and has to tell the form from the content, and hand the
 * result to expectCues. A randomised test compares the parser's start times with regular
 * expressions, and others feed it binary bytes, tens of megabytes and shapes that would slow a
 * backtracking search. The tests share no state, so they can run in any order.
 */
#include "features/conversion/public/domain/subtitle_text.h"

#include "support/growth_check.h"

#include <gtest/gtest.h>

#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>

#include <limits>

namespace app::conversion {
namespace {

// An expected cue in a form that can be written inside the tables. The text is UTF-8, so cases
// with non-ASCII characters must be compared after decoding, not byte by byte.
struct Cue {
  qint64 startMs;
  qint64 endMs;
  const char* text;
};

// Compares count, times and text in order, so the expected list must already be sorted by start.
// The label goes into each message because many cases share one call site.
void expectCues(const QList<SubtitleLine>& actual, std::initializer_list<Cue> expected, const char* label) {
  // A wrong count leaves this helper at once, which keeps the indexing below in range. It does not
  // leave the caller, so the remaining cases of a table still run.
  ASSERT_EQ(actual.size(), static_cast<qsizetype>(expected.size())) << label;
  qsizetype i = 0;
  for (const Cue& cue : expected) {
    EXPECT_EQ(actual[i].startMs, cue.startMs) << label << " cue " << i;
    EXPECT_EQ(actual[i].endMs, cue.endMs) << label << " cue " << i;
    EXPECT_EQ(actual[i].text, QString::fromUtf8(cue.text)) << label << " cue " << i;
    ++i;
  }
}

// The expected values are written as sums where the fields exceed a clock's range: 99 minutes and
// 99 seconds with .001 give 5940000 + 99000 + 1 = 6039001 ms. The largest hour case lands exactly
// on the 64-bit limit: 2562047788015 hours are 9223372036854000000 ms, and 12:55,807 adds the last
// 775807.
TEST(SubtitleTextTest, SubRipBlocksAndTimes) {
  const struct {
    const char* label;
    const char* text;
    std::initializer_list<Cue> cues;
  } cases[] = {
      {"plain", "1\n00:00:01,000 --> 00:00:02,500\nHello\nworld\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n",
       {{1000, 2500, "Hello\nworld"}, {3000, 4000, "Bye"}}},
      {"windows line ends, blank lines of spaces",
       "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\nworld\r\n  \t \r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nBye",
       {{1000, 2500, "Hello\nworld"}, {3000, 4000, "Bye"}}},
      {"short fractions pad on the right", "1\n00:00:01,5 --> 00:00:02,25\nA", {{500 + 1000, 2250, "A"}}},
      {"full stop separator, many hour digits, no range limit", "00:99:99.001 --> 123:00:00.1\nA",
       {{99 * 60000 + 99 * 1000 + 1, 123LL * 3600000 + 100, "A"}}},
      {"position tag after the end time", "1\n00:00:01,000 --> 00:00:02,000 X1:10 X2:20 Y1:1 Y2:2\nA",
       {{1000, 2000, "A"}}},
      {"no arrow, bad time and arrow at the start are skipped",
       "1\n00:00:01,000 00:00:02,000\nA\n\n2\n00:00:0x,000 --> 00:00:02,000\nB\n\n3\n--> 00:00:02,000\nC\n\n"
       "4\n00:00:05,000 --> 00:00:06,000\nD",
       {{5000, 6000, "D"}}},
      {"no text line gives an empty cue", "1\n00:00:01,000 --> 00:00:02,000\n\n", {{1000, 2000, ""}}},
      {"sorted by start", "2\n00:00:05,000 --> 00:00:06,000\nB\n\n1\n00:00:01,000 --> 00:00:02,000\nA",
       {{1000, 2000, "A"}, {5000, 6000, "B"}}},
      {"text lines keep inner indentation, the text is trimmed",
       "1\n00:00:01,000 --> 00:00:02,000\n  first\n   second  \n", {{1000, 2000, "first\n   second"}}},
      {"a line of non-ASCII space does not end the block",
       "1\n00:00:01,000 --> 00:00:02,000\nA\n\u00a0\nB\n\n", {{1000, 2000, "A\nB"}}},
      {"lone carriage returns stay inside their line",
       "1\r00:00:01,000 --> 00:00:02,000\rHello\r\r2\r00:00:03,000 --> 00:00:04,000\rBye",
       {{1000, 2000, ""}}},
      {"a lone carriage return line ends a block",
       "1\n00:00:01,000 --> 00:00:02,000\nA\n\r\n\n2\n00:00:03,000 --> 00:00:04,000\nB",
       {{1000, 2000, "A"}, {3000, 4000, "B"}}},
      {"the time line is the first with an arrow, lines before it are ignored",
       "junk\nmore junk\n00:00:01,000 --> 00:00:02,000\nA --> B", {{1000, 2000, "A --> B"}}},
      {"the leftmost time in the start field counts", "7 at 1:2:3 00:00:09,000 --> 00:00:10,000\nA",
       {{9000, 10000, "A"}}},
      {"64-bit hours", "99999999:99:99,999 --> 99999999:99:99,999\nA",
       {{99999999LL * 3600000 + 99 * 60000 + 99 * 1000 + 999, 99999999LL * 3600000 + 99 * 60000 + 99 * 1000 + 999,
         "A"}}},
      {"hours beyond 64-bit milliseconds do not read",
       "1\n99999999999999999999:00:00,000 --> 99999999999999999999:00:01,000\nA\n\n"
       "2\n2562047788015:00:00,000 --> 2562047788015:12:55,807\nB",
       {{2562047788015LL * 3600000, std::numeric_limits<qint64>::max(), "B"}}},
      {"leading zeros in a long hour field", "0000000000000000000000000001:00:00,000 --> 1:00:00,001\nA",
       {{3600000, 3600001, "A"}}},
  };
  for (const auto& c : cases) expectCues(parseSubtitles(QString::fromUtf8(c.text)), c.cues, c.label);
}

// A dialogue line is split at its first nine commas and the tenth part is the text, so "Hi, there"
// keeps its comma. Start and end are the second and third parts by position alone. Fractions pad
// on the right: .5 is 500 ms and .05 is 50 ms, which makes 0:00:02.05 read as 2050.
TEST(SubtitleTextTest, AssEventsAndTimes) {
  const struct {
    const char* label;
    const char* text;
    std::initializer_list<Cue> cues;
  } cases[] = {
      {"override blocks, hard breaks, commas in the text",
       "[Script Info]\nTitle: x\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
       "Effect, Text\nDialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Hi, there\\Nfriend\n",
       {{1500, 3000, "Hi, there\nfriend"}}},
      {"no script info, any case, lower-case break, sorted",
       "  DIALOGUE: 0,0:00:09.00,0:00:10.00,Default,,0,0,0,,B\\nb\r\ndialogue: 0,0:00:01.5,0:00:02.05,D,,0,0,0,,A",
       {{1500, 2050, "A"}, {9000, 10000, "B\nb"}}},
      {"nine parts or fewer are skipped, an empty text is kept",
       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0\nDialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,",
       {{3000, 4000, ""}}},
      {"bad times skip the line", "Dialogue: 0,0:00:01,0:00:02.00,D,,0,0,0,,A\nDialogue: 0,x,0:00:02.00,D,,0,0,0,,B",
       {}},
      {"fixed field positions whatever the format line says",
       "[Events]\nFormat: Layer, Style, Start, End, Name, MarginL, MarginR, MarginV, Effect, Text\n"
       "Dialogue: 0,Default,0:00:01.00,0:00:02.00,,0,0,0,,A",
       {}},
      {"an unclosed brace stays, a brace block may span the text",
       "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,a{b\nDialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,{x}c{y{z}d{",
       {{1000, 2000, "a{b"}, {3000, 4000, "cd{"}}},
      {"an SRT whose text says dialogue: is read as ASS",
       "1\n00:00:01,000 --> 00:00:02,000\nThe dialogue: is good\n\n2\n00:00:03,000 --> 00:00:04,000\nB", {}},
      {"a backslash before the break", "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,a\\\\Nb",
       {{1000, 2000, "a\\\nb"}}},
  };
  for (const auto& c : cases) expectCues(parseSubtitles(QString::fromUtf8(c.text)), c.cues, c.label);
}

// The signature at the very start is what allows times without hours. Such a time counts minutes
// up to 99, so 99:59.999 is 5940000 + 59999 = 5999999 ms, one millisecond before the 100-minute
// mark.
TEST(SubtitleTextTest, WebVttHeadersAndHourlessTimes) {
  const struct {
    const char* label;
    const char* text;
    std::initializer_list<Cue> cues;
  } cases[] = {
      {"header, note, style, identifiers, cue settings",
       "WEBVTT - a title\nKind: captions\nLanguage: en\n\nNOTE a note\nspanning lines\n\nSTYLE\n::cue { color: red }\n\n"
       "intro\n00:01.000 --> 00:02.500 align:start position:10%\nHello\n\n01:00:00.000 --> 01:00:01.000\nLater\n",
       {{1000, 2500, "Hello"}, {3600000, 3601000, "Later"}}},
      {"byte order mark, lone carriage returns as line ends",
       "\ufeffWEBVTT\r\r00:01.000 --> 00:02.000\rA\rB\r\r00:03.000 --> 00:04.000\rC",
       {{1000, 2000, "A\nB"}, {3000, 4000, "C"}}},
      {"a cue right after the signature line", "WEBVTT\n00:01.000 --> 00:02.000\nA", {{1000, 2000, "A"}}},
      {"hourless minutes need two digits", "WEBVTT\n\n1:02.000 --> 00:03.000\nA\n\n99:59.999 --> 100:00:00.000\nB",
       {{99 * 60000 + 59999, 100LL * 3600000, "B"}}},
      {"not WebVTT without the signature at the start, so no hourless times",
       "\n\nWEBVTT\n\n00:01.000 --> 00:02.000\nA", {}},
  };
  for (const auto& c : cases) expectCues(parseSubtitles(QString::fromUtf8(c.text)), c.cues, c.label);
}

// The time fields are scanned by hand; they must find what the regular expressions of the formats
// find, on random texts made of the pieces that matter.
TEST(SubtitleTextTest, TimesAreFoundAsTheFormatsRegularExpressionsFindThem) {
  // Neither expression is anchored, so a match is the leftmost time anywhere in the field. The two
  // differ in the length of the fraction: from "00.345" the first takes 345 and the second only
  // 34.
  const QRegularExpression srtTime(QStringLiteral("(\\d+):(\\d{2}):(\\d{2})[,.](\\d{1,3})"));
  const QRegularExpression assTime(QStringLiteral("(\\d+):(\\d{2}):(\\d{2})[.,](\\d{1,2})"));
  // Turns a match into milliseconds. The fraction is padded with zeros to the full width before it
  // is read: "5" becomes "500" at width 3, and "50" times 10 at width 2, so both give 500 ms.
  auto expected = [](const QRegularExpressionMatch& m, int width) -> qint64 {
    const qint64 fraction = m.captured(4).leftJustified(width, u'0').toLongLong() * (width == 2 ? 10 : 1);
    return m.captured(1).toLongLong() * 3600000 + m.captured(2).toLongLong() * 60000 +
           m.captured(3).toLongLong() * 1000 + fraction;
  };
  // The colon is listed twice so that it is drawn twice as often as a single piece. Ready-made
  // parts such as ":00" and ",5" raise the share of fields that hold a complete time.
  const QStringList pieces = {"1", "12", "345", "00", "59", "7", ":", ":", ",", ".", " ", "x", ":00", ":59", ",5", ".25", "9:"};
  // The global generator gives different texts on each run, so the assertions print the field: a
  // failing one can be added to the fixed list below and is then tried every time.
  auto* random = QRandomGenerator::global();
  int matched = 0;
  // Found by the random texts once: the comma dropped for the ASS form joins two runs of digits
  // into hours beyond 64-bit milliseconds.
  const QStringList found = {QStringLiteral(".25,534559000000:59:59.25:59")};
  // The fixed texts come first and the random ones follow, so a change to the list does not
  // shorten the random part.
  for (int i = 0; i < 20000 + found.size(); ++i) {
    QString field;
    if (i < found.size()) field = found[i];
    else for (int k = random->bounded(1, 14); k > 0; --k) field += pieces[random->bounded(pieces.size())];
    const QRegularExpressionMatch srt = srtTime.match(field.trimmed());
    // Twelve digits of hours are at most 999999999999 * 3600000, about 3.6e18 ms, which fits in 64
    // bits; thirteen may not. Without a match the capture is empty, so fields that hold no time go
    // on to be checked for giving no cue.
    if (srt.captured(1).size() > 12) continue;  // beyond 64-bit milliseconds; read as no time
    // The "x" keeps the arrow from being the first thing on its line even when the field is blank,
    // and, not being a digit, it cannot lengthen the hours.
    const auto cues = parseSubtitles(QStringLiteral("x") + field + QStringLiteral(" --> 0:00:00,000\nT"));
    ASSERT_EQ(cues.size(), srt.hasMatch() ? 1 : 0) << field.toStdString();
    if (srt.hasMatch()) {
      ++matched;
      ASSERT_EQ(cues[0].startMs, expected(srt, 3)) << field.toStdString();
    }
    // A comma would split the dialogue line and move the later fields, so commas are taken out.
    // That can also create or destroy a time, which is why the expression is matched again on the
    // new field.
    const QString assField = QString(field).remove(u',');
    const QRegularExpressionMatch ass = assTime.match(assField.trimmed());
    if (ass.captured(1).size() > 12) continue;
    // Nine commas make ten parts: the layer, the field as start, the end time, six empty parts and
    // the text "T". One comma fewer and the line would be skipped whatever its start time.
    const auto events =
        parseSubtitles(QStringLiteral("Dialogue: 0,") + assField + QStringLiteral(",0:00:00.00,,,,,,,T"));
    ASSERT_EQ(events.size(), ass.hasMatch() ? 1 : 0) << assField.toStdString();
    if (ass.hasMatch()) ASSERT_EQ(events[0].startMs, expected(ass, 2)) << assField.toStdString();
  }
  // Without this floor the test could pass by comparing nothing but fields that hold no time.
  EXPECT_GT(matched, 50);  // the alphabet makes times often enough to compare
}

// Sorting comes before numbering, and a cue whose text is blank takes no number. The start of -40
// is written as zero, and 3723004 ms is 3600000 + 120000 + 3000 + 4, hence 01:02:03,004. Hours are
// padded to two digits but grow as needed: 360000000000 ms is 100000 hours.
TEST(SubtitleTextTest, SerializeSrtSortsNumbersAndSkipsEmptyCues) {
  const QList<SubtitleLine> lines = {
      {5000, 6000, QStringLiteral("  B \n b  ")},
      {1000, 2000, QStringLiteral("   ")},
      {-40, 3723004, QStringLiteral("A")},
      {360000000000LL, 360000000001LL, QStringLiteral("C")},
  };
  EXPECT_EQ(serializeSrt(lines),
            QStringLiteral("1\n00:00:00,000 --> 01:02:03,004\nA\n\n"
                           "2\n00:00:05,000 --> 00:00:06,000\nB \n b\n\n"
                           "3\n100000:00:00,000 --> 100000:00:00,001\nC\n\n"));
  EXPECT_EQ(lines[0].startMs, 5000);  // the caller's list keeps its order
  EXPECT_EQ(serializeSrt({}), QString());
  // When every cue is blank the result is an empty string, the same as for an empty list.
  EXPECT_EQ(serializeSrt({{0, 1, QStringLiteral("\n \t\n")}}), QString());
}

TEST(SubtitleTextTest, SerializeSrtLeavesBlankLinesOutOfATextSoNoneOfItIsLost) {
  // A blank line would end the cue: "second" would become a block without times.
  const QList<SubtitleLine> lines = {{1000, 2000, QStringLiteral("first\n\n  \nsecond\n\r\nthird")}};
  EXPECT_EQ(serializeSrt(lines), QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nfirst\nsecond\nthird\n\n"));
  expectCues(parseSubtitles(serializeSrt(lines)), {{1000, 2000, "first\nsecond\nthird"}}, "read back");
}

// Writes 500 cues in random order and reads them back. The written form is sorted, so the
// comparison is made against a sorted copy and not the list as built.
TEST(SubtitleTextTest, SerializedCuesReadBack) {
  QList<SubtitleLine> lines;
  auto* random = QRandomGenerator::global();
  for (int i = 0; i < 500; ++i) {
    // The long long factor makes the product 64-bit. The largest start is (2^30 - 1) * 7 =
    // 7516192761 ms, about 2087 hours, so values beyond 32 bits and hour fields of more than two
    // digits are covered.
    const qint64 start = random->bounded(1, 1 << 30) * 7LL;
    QString text = QStringLiteral("line %1").arg(i);
    if (i % 3 == 0) text += QStringLiteral("\n  indented, with {braces} and <i>tags</i>");
    // A text line that looks like a time line has to stay text, because only the first line with
    // an arrow in a block gives the times.
    if (i % 5 == 0) text += QStringLiteral("\n12:34:56,789 --> 00:00:00,000");
    lines.append({start, start + random->bounded(100000), text});
  }
  const QList<SubtitleLine> read = parseSubtitles(serializeSrt(lines));
  ASSERT_EQ(read.size(), lines.size());
  QList<SubtitleLine> sorted = lines;
  // Two cues may draw the same start. A stable sort keeps them in list order, so the writer and
  // the reader must do so as well for the texts to line up.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.startMs < b.startMs; });
  for (qsizetype i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].startMs, sorted[i].startMs);
    EXPECT_EQ(read[i].endMs, sorted[i].endMs);
    EXPECT_EQ(read[i].text, sorted[i].text.trimmed());
  }
}

// Random bytes have no expected cues, so the first part asks only that parsing ends and that no
// end time is negative. The two prefixes steer the same bytes into the WebVTT and ASS readers.
TEST(SubtitleTextTest, BinaryBytesAndHugeInputsParseWithoutHarm) {
  QByteArray bytes(1 << 20, '\0');
  for (auto& b : bytes) b = static_cast<char>(QRandomGenerator::global()->bounded(256));
  for (const QString& text : {QString::fromLatin1(bytes), QString::fromUtf8(bytes),
                              QStringLiteral("WEBVTT\n") + QString::fromLatin1(bytes),
                              QStringLiteral("dialogue:") + QString::fromLatin1(bytes)}) {
    for (const SubtitleLine& cue : parseSubtitles(text)) EXPECT_GE(cue.endMs, 0);
  }
  // 50 MB of cues read in full.
  const QString cue = QStringLiteral("12345\n00:00:01,000 --> 00:00:02,000\nSome cue text that is fairly long\n\n");
  // The count is in UTF-16 units of two bytes, so 25 Mi of them are 50 MB. The division rounds
  // down and one more is added: a cue of 71 units is repeated 26214400 / 71 + 1 = 369217 times.
  const QString big = cue.repeated(25 * 1024 * 1024 / cue.size() + 1);
  const auto cues = parseSubtitles(big);
  EXPECT_EQ(cues.size(), 25 * 1024 * 1024 / cue.size() + 1);
  EXPECT_EQ(cues.back().text, QStringLiteral("Some cue text that is fairly long"));
}

// Each hostile shape read at growing sizes: the cost must grow linearly, as a backtracking search
// would grow quadratically on these.
TEST(SubtitleTextTest, HostileShapesParseInLinearTime) {
  const struct {
    const char* label;
    // Builds a text whose length is proportional to the argument. Shapes made of a repeated piece
    // divide by the length of that piece, such as 30 for a whole time line with its carriage
    // return, so the sizes of different shapes stay comparable.
    std::function<QString(int)> make;
  } shapes[] = {
      {"a run of digits as a start time",
       [](int n) { return QStringLiteral("1\n") + QString(n, u'7') + QStringLiteral(" --> 00:00:01,000\nA"); }},
      {"digit runs broken by colons",
       [](int n) { return QStringLiteral("1\n") + QStringLiteral("12:3").repeated(n / 4) + QStringLiteral(" --> x\nA"); }},
      {"blanks before an arrow",
       [](int n) { return QStringLiteral("a") + QString(n, u' ') + QStringLiteral("x -->") + QString(n, u' '); }},
      {"a long line of blanks between blocks",
       [](int n) { return QStringLiteral("A\n") + QString(n, u' ') + QStringLiteral("\nB\n") + QString(n, u'\r'); }},
      {"a dialogue line with many commas",
       [](int n) { return QStringLiteral("Dialogue: 0,0:00:01.00,0:00:02.00") + QString(n, u','); }},
      {"unclosed braces",
       [](int n) { return QStringLiteral("Dialogue: 0,0:00:01.00,0:00:02.00,,,,,,,") + QString(n, u'{'); }},
      {"a long ASS time field",
       [](int n) { return QStringLiteral("Dialogue: 0,") + QStringLiteral("1:1:").repeated(n / 4) + QStringLiteral(",,,,,,,,,"); }},
      {"lone carriage returns",
       [](int n) { return QStringLiteral("00:00:01,000 --> 00:00:02,000\r").repeated(n / 30); }},
      {"WebVTT minute fields",
       [](int n) { return QStringLiteral("WEBVTT\n\n") + QStringLiteral("12:34:").repeated(n / 6) + QStringLiteral("-->"); }},
  };
  for (const auto& shape : shapes) {
    // The text is built before the closure is returned, so the closure itself does nothing but
    // parse. It owns its copy, because the local string is gone by the time it runs.
    const auto times = testing::timeGrowth(20000, [&](int size) {
      const QString text = shape.make(size);
      return [text] { (void)parseSubtitles(text); };
    });
    EXPECT_LT(times.ratio(), testing::kLinearGrowthLimit) << shape.label << ": " << times.toString().toStdString();
  }
}

}  // namespace
}  // namespace app::conversion
