#include "core/process/line_decoder.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

QStringList decodeChunks(const QList<QByteArray>& chunks) {
  Utf8LineDecoder decoder;
  QStringList lines;
  for (const QByteArray& chunk : chunks) lines += decoder.feed(chunk);
  return lines + decoder.finish();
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
    EXPECT_EQ(decodeChunks(c.chunks), c.lines) << c.name;
  }
}

}  // namespace
}  // namespace app::core
