/*
 * Checks that the readers for outside JSON refuse text that is nested too deeply or malformed, and
 * otherwise return what nlohmann::json itself would parse. A refusal shows as a discarded value,
 * with the reason in the optional error text, and not as an exception.
 */
#include "core/utils/outside_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace app::core {
namespace {

// A depth of 2 gives "[[]]", so the number is the count of levels the reader has to enter.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(OutsideJsonTest, ValuesPastTheNestingLimitAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
    const char* reason;  // a part of the error text
  };
  // Opens one object more than the limit allows around a single 1, because objects have to count
  // as levels just as arrays do.
  const std::string deepObject = [] {
    std::string text;
    for (int i = 0; i < kOutsideJsonMaxDepth + 1; ++i) text += "{\"a\":";
    return text + "1" + std::string(kOutsideJsonMaxDepth + 1, '}');
  }();
  const std::vector<Case> cases{
      {"at the limit", nested(kOutsideJsonMaxDepth), true, ""},
      {"one past the limit", nested(kOutsideJsonMaxDepth + 1), false, "deeper than 100 levels"},
      {"objects past the limit", deepObject, false, "deeper than 100 levels"},
      {"100k deep", nested(100'000), false, "deeper than 100 levels"},
      {"deep under a key", "{\"known\":1,\"other\":" + nested(10'000) + "}", false, "deeper than 100 levels"},
      {"cut short", "{\"a\":[1,2", false, "parse error"},
      {"trailing text", "{} x", false, "parse error"},
      {"empty", "", false, "parse error"},
      {"a number past a double", "[1e999]", false, "number overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with old text so that an accepted read is seen to clear it, not merely to leave it
    // alone.
    QString error = QStringLiteral("stale");
    const nlohmann::ordered_json ordered = readOutsideOrderedJson(c.text, &error);
    EXPECT_EQ(!ordered.is_discarded(), c.accepted);
    if (c.accepted) EXPECT_TRUE(error.isEmpty());
    else EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    // The plain reader has to accept and refuse the same texts, here without being given an error
    // string.
    EXPECT_EQ(!readOutsideJson(c.text).is_discarded(), c.accepted);
  }
  // A reader may ask for less.
  EXPECT_FALSE(readOutsideJson(nested(4), nullptr, 4).is_discarded());
  // Five levels against a limit of 4 are refused, while the four above were accepted, so the limit
  // itself is still allowed.
  EXPECT_TRUE(readOutsideJson(nested(5), nullptr, 4).is_discarded());
}

TEST(OutsideJsonTest, TheValueIsTheLibrarysOwnParseKeyOrderAndRepeatsIncluded) {
  // Builds an object of 500 keys and then repeats k40 and k2 with values of other types, to
  // compare the handling of repeated keys in a large object too.
  std::string wide = "{";
  for (int i = 0; i < 500; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += "\"k40\":\"again\",\"k2\":{\"x\":1,\"x\":[2]}}";
  const std::vector<std::string> texts{
      R"({"b":1,"a":[true,null,-3,18446744073709551615,2.5e-3,"\u00e9\ud83d\ude00"],"a":{"z":{},"y":[]}})",
      R"([[],[{}],{"":""}])",
      "\"plain\"",
      "42",
      wide,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const nlohmann::ordered_json ordered = readOutsideOrderedJson(text);
    // Comparing the dumps makes the order of keys count. The plain json below sorts its keys, so
    // comparing values is enough there.
    EXPECT_EQ(ordered.dump(), nlohmann::ordered_json::parse(text).dump());
    EXPECT_EQ(readOutsideJson(text), nlohmann::json::parse(text));
  }
}

}  // namespace
}  // namespace app::core
