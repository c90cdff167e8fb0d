/*
 * Feeds byte chunks to a Utf8LineDecoder and checks the lines and the cut count that come back.
 * The table tests share one helper, which sums up what the feed calls and the closing finish call
 * return. The last test drives a decoder directly, because it must see which call hands a line
 * over.
 */
#include "core/process/line_decoder.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

struct Decoded {
  QStringList lines;
  int truncatedCount = 0;
};

// Uses a fresh decoder per call, so no half-read line or pending CR leaks from one case into the
// next.
Decoded decodeChunks(const QList<QByteArray>& chunks,
                     qsizetype maxLineLength = Utf8LineDecoder::kDefaultMaxLineLength) {
  Utf8LineDecoder decoder(maxLineLength);
  Decoded decoded;
  const auto take = [&](const Utf8LineDecoder::Lines& lines) {
    decoded.lines += lines.lines;
    decoded.truncatedCount += lines.truncatedCount;
  };
  for (const QByteArray& chunk : chunks) take(decoder.feed(chunk));
  // Must follow the last feed: an unterminated tail such as the "d" of "a\nb\r\nc\rd" is only
  // complete once the input has ended.
  take(decoder.finish());
  return decoded;
}

TEST(Utf8LineDecoderTest, JoinsWhatChunkBoundariesSplit) {
  const struct {
    const char* name;
    QList<QByteArray> chunks;
    QStringList lines;
  } cases[] = {
      {"all terminators", {"a\nb\r\nc\rd"}, {"a", "b", "c", "d"}},
      {"empty lines are lines", {"\n\r\n\r"}, {"", "", ""}},
      {"crlf across chunks", {"one\r", "\ntwo\r", "", "\n"}, {"one", "two"}},
      {"lone cr at the end", {"one\r"}, {"one"}},
      {"sequence across chunks", {"gr\xc3", "\xbc\xc3", "\x9f", "e\n"}, {QStringLiteral(u"grüße")}},
      {"four-byte sequence in single bytes", {"\xf0", "\x9f", "\x8e", "\xac", "!"}, {QStringLiteral(u"🎬!")}},
      {"malformed bytes are replaced", {"a\xff" "b\n"}, {QStringLiteral(u"a\uFFFDb")}},
      // Read as a whole stream would be read.
      {"truncated sequence at the end", {"x\xe2", "\x82"}, {QString::fromUtf8("x\xe2\x82")}},
  };
  for (const auto& c : cases) {
    const Decoded decoded = decodeChunks(c.chunks);
    EXPECT_EQ(decoded.lines, c.lines) << c.name;
    EXPECT_EQ(decoded.truncatedCount, 0) << c.name;
  }
}

TEST(Utf8LineDecoderTest, CutsALineAtTheLimitAndReportsIt) {
  const struct {
    const char* name;
    QList<QByteArray> chunks;
    QStringList lines;
    int truncatedCount;
  } cases[] = {
      {"exactly the limit is whole", {"abcd\nef"}, {"abcd", "ef"}, 0},
      {"cut, rest dropped up to the terminator", {"abcdefgh\nxy\n"}, {"abcd", "xy"}, 1},
      {"cut across chunks", {"ab", "cd", "ef", "gh\r\nxy"}, {"abcd", "xy"}, 1},
      {"no terminator ever", {"abcdef", "ghijkl", "mnop"}, {"abcd"}, 1},
      {"every long line is cut", {"abcdefg\rhijklmn\n\n"}, {"abcd", "hijk", ""}, 2},
      {"crlf split after a cut line", {"abcdefg\r", "\nxy"}, {"abcd", "xy"}, 1},
  };
  for (const auto& c : cases) {
    // With a limit of 4, "abcdefg\rhijklmn\n\n" gives "abcd", "hijk" and an empty line. Two lines
    // were cut, so the count is 2.
    const Decoded decoded = decodeChunks(c.chunks, 4);
    EXPECT_EQ(decoded.lines, c.lines) << c.name;
    EXPECT_EQ(decoded.truncatedCount, c.truncatedCount) << c.name;
  }
}

TEST(Utf8LineDecoderTest, HoldsNoMoreThanTheDefaultLimitOfAnEndlessLine) {
  Utf8LineDecoder decoder;
  const QByteArray chunk(64 * 1024, 'x');
  Utf8LineDecoder::Lines first;
  // Sixteen chunks of 64 KiB make 1 MiB; the bound of 20 ends the loop if no line appears.
  for (int i = 0; i < 20 && first.lines.isEmpty(); ++i) first = decoder.feed(chunk);
  ASSERT_EQ(first.lines.size(), 1) << "a 1 MiB line is handed over as soon as it reaches the limit";
  EXPECT_EQ(first.lines.front().size(), Utf8LineDecoder::kDefaultMaxLineLength);
  EXPECT_EQ(first.truncatedCount, 1);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(decoder.feed(chunk).lines.isEmpty());
  // The first newline only ends the line already handed over, so it adds no empty line before
  // "next".
  EXPECT_EQ(decoder.feed("\nnext\n").lines, QStringList{QStringLiteral("next")});
}

}  // namespace
}  // namespace app::core
