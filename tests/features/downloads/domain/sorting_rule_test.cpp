/*
 * Checks how a download sorting rule is read from and written to JSON: which keys may be left out,
 * that a written rule reads back equal, and which inputs make the read fail.
 */
#include "features/downloads/public/domain/sorting_rule.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using Json = nlohmann::ordered_json;

TEST(SortingRuleTest, MissingOptionalKeysTakeTheirDefaults) {
  const auto rule =
      SortingRule::fromJson(Json::parse(R"({"id":"r1","name":"Videos","condition":{}})")).dataOrThrow();
  // Only id, name and condition are given, so the rest fall back to empty strings, enabled and
  // order 0.
  EXPECT_EQ(rule, (SortingRule{QStringLiteral("r1"), QStringLiteral("Videos"), {}, QString(), QString(), true, 0}));
  EXPECT_EQ(rule.condition, (SortingCondition{}));
  // An optional key set to null reads like a missing one.
  const auto nulls = SortingCondition::fromJson(Json::parse(R"({"platform":null,"urlContains":"cdn"})")).dataOrThrow();
  EXPECT_EQ(nulls, (SortingCondition{QString(), QString(), QStringLiteral("cdn")}));
}

TEST(SortingRuleTest, RoundTripKeepsKeyOrder) {
  const SortingRule rule{QStringLiteral("r2"), QStringLiteral("Music"),
                         {QStringLiteral("soundcloud"), QStringLiteral(".mp3"), QString()},
                         QStringLiteral("/music"), QStringLiteral("%(title)s"), false, 3};
  const Json json = rule.toJson();
  // The dump is compared as text: ordered_json keeps insertion order, so reordering the writes in
  // toJson fails here.
  EXPECT_EQ(json.dump(),
            R"({"id":"r2","name":"Music","condition":{"platform":"soundcloud","fileExtension":".mp3","urlContains":""},)"
            R"("destFolder":"/music","renameTemplate":"%(title)s","isEnabled":false,"order":3})");
  EXPECT_EQ(SortingRule::fromJson(json).dataOrThrow(), rule);
}

TEST(SortingRuleTest, MissingOrMistypedKeysFailTheRead) {
  // Each object has one fault. A null condition fails although a null platform is accepted, and
  // order 1.5 fails although it is a number.
  for (const char* text : {
           R"({"name":"n","condition":{}})",
           R"({"id":1,"name":"n","condition":{}})",
           R"({"id":"i","condition":{}})",
           R"({"id":"i","name":"n"})",
           R"({"id":"i","name":"n","condition":null})",
           R"({"id":"i","name":"n","condition":"x"})",
           R"({"id":"i","name":"n","condition":{"platform":1}})",
           R"({"id":"i","name":"n","condition":{},"order":"1"})",
           R"({"id":"i","name":"n","condition":{},"order":1.5})",
           R"({"id":"i","name":"n","condition":{},"isEnabled":"yes"})",
           R"({"id":"i","name":"n","condition":{},"destFolder":false})",
           R"([])",
       }) {
    EXPECT_TRUE(SortingRule::fromJson(Json::parse(text)).isFailure()) << text;
  }
}

}  // namespace
}  // namespace app::downloads
