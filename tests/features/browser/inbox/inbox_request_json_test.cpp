// The inbox's request reader against the general reader it must match: the same texts accepted
// and refused, the same values with the same number kinds and key order.

#include "core/utils/outside_json.h"
#include "features/browser/inbox/inbox_request_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

// Equal values of equal kinds everywhere (== alone takes 1, 1u and 1.0 for one another).
bool sameValue(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !sameValue(x.value(), y.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameValue(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) return a.get<double>() == b.get<double>() && std::signbit(a.get<double>()) == std::signbit(b.get<double>());
  return a == b;
}

// The inbox reader says what the general reader says about `text`.
::testing::AssertionResult agrees(const std::string& text) {
  const Json general = core::readOutsideOrderedJson(text);
  const Json inbox = readInboxRequestJson(text);
  if (general.is_discarded() != inbox.is_discarded()) {
    return ::testing::AssertionFailure() << (general.is_discarded() ? "accepted what is refused: " : "refused: ") << text;
  }
  if (!general.is_discarded() && !sameValue(general, inbox)) {
    return ::testing::AssertionFailure() << "built " << inbox.dump() << " for " << general.dump() << " of " << text;
  }
  return ::testing::AssertionSuccess();
}

TEST(InboxRequestJson, TakesCommonRequestsItselfAndBuildsWhatTheGeneralReaderBuilds) {
  const std::vector<std::string> texts{
      R"({"v":2,"id":"abcdefgh","intent":{"a":[1,-1,0,-0,1.5,-2.5e-3,1E5,18446744073709551615,-9223372036854775808]}})",
      R"({"kind":"file","url":"https://x.test/a b","sensitiveRequest":{"method":"POST","bodyBase64":"YT0x"}})",
      " \t\r\n{ \"a\" : [ true , false , null , { } , [ ] ] } \n",
      R"({"t":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\u0000"})",
      "{\"t\":\"Clip \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC \x7F\"}",
      R"([0.1,1e-7,123456789012345678,1.7976931348623157e308])",
      "\"only a text\"",
      "12",
      "-0.0",
      R"({"deep":[[[[[[[[[[[[[[[[[[[[{"k":"v"}]]]]]]]]]]]]]]]]]]]]})",
  };
  for (const std::string& text : texts) {
    EXPECT_TRUE(readInboxRequestJsonDirectly(text).has_value()) << text;
    EXPECT_TRUE(agrees(text));
  }
  // Many keys: the repeated-key check switches to a hash past the first few dozen.
  Json wide = Json::object();
  for (int i = 0; i < 200; ++i) wide["k" + std::to_string(i)] = i;
  EXPECT_TRUE(readInboxRequestJsonDirectly(wide.dump()).has_value());
  EXPECT_TRUE(agrees(wide.dump()));
  // Below the normal range: taken or left, the value is the same.
  EXPECT_TRUE(agrees("4.9e-324"));
  EXPECT_TRUE(agrees("2.2250738585072011e-308"));
}

TEST(InboxRequestJson, LeavesEverythingInDoubtToTheGeneralReader) {
  std::string wideRepeat = "{";
  for (int i = 0; i < 100; ++i) wideRepeat += "\"k" + std::to_string(i) + "\":1,";
  wideRepeat += "\"k7\":2}";
  const std::vector<std::string> texts{
      // Built another way there: a repeated key, a surrogate pair, integers past 64 bits, an
      // underflow, a byte order mark.
      R"({"a":1,"b":2,"a":3})",
      wideRepeat,
      R"({"t":"\ud83c\udfac"})",
      "18446744073709551616",
      "-9223372036854775809",
      "1e-400",
      "\xEF\xBB\xBF{}",
      // Refused there.
      "",
      "   ",
      "{",
      R"({"a":1,})",
      "[1,]",
      "{'a':1}",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "+1",
      "1e400",
      "tru",
      "nul",
      "truex",
      "{} {}",
      "{\"a\":\"x\ny\"}",
      "{\"a\":\"\\x\"}",
      "{\"a\":\"\\u12\"}",
      R"({"t":"\udc00"})",
      R"({"t":"\ud800x"})",
      "{\"a\":\"\xC0\xAF\"}",
      "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"\xF4\x90\x80\x80\"}",
      "{\"a\":\"\xE2\x82\"}",
      "{\"a\":\"\xFF\"}",
      "{\"a\xff\":1}",
      "\xC3\xA9",
      std::string("{\"a\":1}\0", 8),
      "\xEF\xBB{}",
      std::string(101, '[') + std::string(101, ']'),
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(readInboxRequestJsonDirectly(text).has_value()) << text;
    EXPECT_TRUE(agrees(text));
  }
  // The depth bound is the general reader's own: 100 levels are read, 101 are not.
  EXPECT_FALSE(readInboxRequestJson(std::string(100, '[') + std::string(100, ']')).is_discarded());
  EXPECT_TRUE(readInboxRequestJson(std::string(101, '[') + std::string(101, ']')).is_discarded());
}

// Every text one or two byte changes away from a request: the readers never disagree.
TEST(InboxRequestJson, AgreesWithTheGeneralReaderOnMutatedRequests) {
  const std::string seed =
      "{\"v\":2,\"id\":\"abcdefgh-1\",\"cookies\":[{\"name\":\"sid\",\"value\":\"a\\\"b\\u00e9\",\"secure\":true,"
      "\"expirationDate\":1735689600.5,\"httpOnly\":false,\"path\":null}],\"n\":[-12,0,3e2,1E-2],"
      "\"t\":\"Clip \xC3\xA9 \xF0\x9F\x8E\xAC\",\"_ack\":{}}";
  ASSERT_TRUE(readInboxRequestJsonDirectly(seed).has_value());
  const std::string alphabet = "{}[]\":,.-+eE0123456789tfnul\\/ u\t\n\xC3\xA9\xED\xF0\x9F\x80\xBF\xFF";
  std::mt19937 random(20261229);
  for (int round = 0; round < 5000; ++round) {
    std::string text = seed;
    const int changes = 1 + static_cast<int>(random() % 2);
    for (int c = 0; c < changes; ++c) {
      const std::size_t at = random() % (text.size() + 1);
      const char byte = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          if (at < text.size()) text[at] = byte;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        default:
          if (at < text.size()) text.erase(at, 1);
      }
    }
    ASSERT_TRUE(agrees(text));
  }
}

}  // namespace
}  // namespace app::browser
