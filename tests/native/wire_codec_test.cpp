#include "native/wire_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace app::native::wire {
namespace {

TEST(WireCodecTest, ValuesRoundTripInWireOrder) {
  Writer writer;
  writer.boolean(true);
  writer.i32(-7);
  writer.u32(4000000000u);
  writer.i64(std::numeric_limits<std::int64_t>::min());
  writer.u64(std::numeric_limits<std::uint64_t>::max());
  writer.f64(-0.125);
  writer.text("Grüße ✓");
  writer.optionalText(std::nullopt);
  writer.optionalText(std::string());
  writer.optionalU64(42);

  Reader reader(writer.bytes());
  EXPECT_TRUE(reader.boolean());
  EXPECT_EQ(reader.i32(), -7);
  EXPECT_EQ(reader.u32(), 4000000000u);
  EXPECT_EQ(reader.i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(reader.u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(reader.f64(), -0.125);
  EXPECT_EQ(reader.text(), "Grüße ✓");
  EXPECT_EQ(reader.optionalText(), std::nullopt);
  EXPECT_EQ(reader.optionalText(), std::optional<std::string>(""));
  EXPECT_EQ(reader.optionalU64(), std::optional<std::uint64_t>(42));
  EXPECT_TRUE(reader.atEnd());

  // The layout is fixed: an absent optional is one 0 byte, a text is its length and its bytes.
  Writer layout;
  layout.optionalText(std::nullopt);
  layout.text("ab");
  EXPECT_EQ(layout.bytes(), std::string("\0\2\0\0\0ab", 7));
}

TEST(WireCodecTest, AnyNonZeroByteIsTrue) {
  const std::string bytes("\x02", 1);
  Reader reader(bytes);
  EXPECT_TRUE(reader.boolean());
  EXPECT_TRUE(reader.atEnd());
}

TEST(WireCodecTest, StrictUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"\xc3\xa9", true},                // é
      {"\xf0\x9f\x98\x80", true},        // U+1F600
      {"\xc0\xaf", false},               // overlong "/"
      {"\xe0\x80\xaf", false},           // overlong, three bytes
      {"\xed\xa0\x80", false},           // a surrogate
      {"\xf4\x90\x80\x80", false},       // above U+10FFFF
      {"\xc3", false},                   // cut short
      {"\x80", false},                   // a lone continuation byte
      {"\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    Writer writer;
    writer.text(c.bytes);
    Reader reader(writer.bytes());
    reader.text();
    EXPECT_EQ(reader.ok(), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

TEST(WireCodecTest, ShortOrLyingInputFailsForGood) {
  // A text that claims more bytes than there are.
  Writer writer;
  writer.u32(10);
  const std::string lying = writer.bytes() + "abc";
  Reader text(lying);
  EXPECT_EQ(text.text(), "");
  EXPECT_FALSE(text.ok());
  EXPECT_EQ(text.u8(), 0) << "reads after a failure answer zero";
  EXPECT_FALSE(text.atEnd());

  const std::string three("\1\2\3", 3);
  Reader number(three);
  number.i32();
  EXPECT_FALSE(number.ok());

  // A list count larger than the bytes left cannot be honest.
  Writer list;
  list.u32(1000);
  list.u8(1);
  Reader count(list.bytes());
  EXPECT_EQ(count.count(), 0u);
  EXPECT_FALSE(count.ok());
}

}  // namespace
}  // namespace app::native::wire
