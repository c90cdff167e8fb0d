// Which JSON texts count as already compact: for each that does, dumping its parsed value gives
// the text back, so its members' texts can be copied in place of dumping them.

#include "features/browser/services/compact_json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

// Runs a table of texts through compactJsonObjectMembers, which answers with the key and value
// text of each member, or with nothing when the text is refused. Each accepted text is also parsed
// by nlohmann and dumped, and both the whole dump and the single members are compared with what
// the function returned. The comparison goes by position, which works because ordered_json keeps
// members in text order. The second test covers nesting depth, where valid JSON is refused as
// well.
TEST(CompactJsonText, OnlyTextsTheDumpWritesAgainAreCompact) {
  struct Case {
    std::string text;
    bool compact;
  };
  // Several refused rows are valid JSON that the dump spells differently: 1.50 comes back as 1.5,
  // and 1.5e-7 as 1.5e-07, which is the accepted spelling above. A repeated key is refused because
  // the parsed object holds it once.
  const std::vector<Case> cases{
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {R"({})", true},
      {R"({"e":"\u0000 \u001f \b\f\n\r\t \" \\ é ✓ 𝄞 /"})", true},
      {R"({"n":[0,-1,123456789012345678,1.5,0.1,-2.25,1e+21,1.5e-07,12345678901234567890,-9223372036854775808]})", true},
      {"{\"long\":\"" + std::string(1000, 'x') + "</script>" + std::string(13, 'y') + "\"}", true},
      // What the dump writes differently, or what is no JSON at all.
      {R"({ "a":1})", false},
      {R"({"a":1} )", false},
      {R"({"a":"\/"})", false},
      {R"({"a":"\u00E9"})", false},
      {R"({"a":"\u001F"})", false},
      {R"({"a":"\u00e9"})", false},
      {R"({"a":"\u007f"})", false},
      {R"({"a":"\u000a"})", false},
      {R"({"a":"\ud834\udd1e"})", false},
      {R"({"a":1e2})", false},
      {R"({"a":1.50})", false},
      {R"({"a":-0})", false},
      {R"({"a":1.5e-7})", false},
      {R"({"a":99999999999999999999})", false},
      {R"({"a":01})", false},
      {R"({"a":1,"b":{"c":1,"c":2}})", false},
      {R"({"k0":0,"k1":0,"k2":0,"k3":0,"k4":0,"k5":0,"k6":0,"k7":0,"k8":0,"k3":1})", false},
      {R"({"a":1,"a":1})", false},
      {R"([1])", false},
      {R"({"a":tru})", false},
      {R"({"a":1,})", false},
      {R"({"a":"x)", false},
      {"{\"a\":\"\x01\"}", false},
      {"{\"a\":\"\xc3\"}", false},
      {"{\"a\":\"\xc0\xaf\"}", false},
      {"{\"a\":\"\xed\xa0\x80\"}", false},
      {"{\"a\":\"\xf4\x90\x80\x80\"}", false},
      {R"({"a":1}{"b":2})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto members = compactJsonObjectMembers(c.text);
    EXPECT_EQ(members.has_value(), c.compact) << c.text;
    // A refused text ends here, since Json::parse would throw on the rows that are no JSON.
    if (!members) continue;
    const Json parsed = Json::parse(c.text);
    EXPECT_EQ(parsed.dump(), c.text);
    ASSERT_EQ(members->size(), parsed.size()) << c.text;
    std::size_t index = 0;
    for (const auto& [key, value] : parsed.items()) {
      // Keys are returned still escaped but without their quotes. The dump of the key a is three
      // characters long, so substr(1, 1) leaves the a.
      EXPECT_EQ(std::string(members->at(index).key), Json(key).dump().substr(1, Json(key).dump().size() - 2)) << c.text;
      EXPECT_EQ(std::string(members->at(index).value), value.dump()) << c.text;
      ++index;
    }
  }
}

TEST(CompactJsonText, NestingPastItsDepthIsLeftToTheParser) {
  // The object adds a level of its own, so 601 levels are refused and 401 accepted. The exact
  // limit between them is left open.
  const std::string deep = "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}";
  EXPECT_FALSE(compactJsonObjectMembers(deep));
  const std::string shallow = "{\"a\":" + std::string(400, '[') + std::string(400, ']') + "}";
  EXPECT_TRUE(compactJsonObjectMembers(shallow));
}

}  // namespace
}  // namespace app::browser
