#include "core/errors/any_value.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

TEST(AnyValueTest, TextForms) {
  const struct {
    AnyValue value;
    QString text;
  } cases[] = {
      {AnyValue(), "null"},
      {AnyValue(true), "true"},
      {AnyValue(-12), "-12"},
      {AnyValue(1.0), "1.0"},
      {AnyValue(0.25), "0.25"},
      {AnyValue("text"), "text"},
      {AnyValue::List{}, "[]"},
      {AnyValue::List{1, "a", AnyValue()}, "[1, a, null]"},
      {AnyValue::Map{{"b", 1}, {"a", AnyValue::List{true}}}, "{b: 1, a: [true]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.toString(), c.text);
}

TEST(AnyValueTest, EqualityAndHash) {
  const struct {
    AnyValue lhs;
    AnyValue rhs;
    bool equal;
  } cases[] = {
      {AnyValue(1), AnyValue(1.0), true},
      {AnyValue(1), AnyValue(1.5), false},
      {AnyValue(1), AnyValue("1"), false},
      {AnyValue(), AnyValue(false), false},
      {AnyValue(), AnyValue(nullptr), true},
      {AnyValue::List{1, 2}, AnyValue::List{1, 2}, true},
      {AnyValue::List{1, 2}, AnyValue::List{2, 1}, false},
      {AnyValue::List{1}, AnyValue::List{1, 1}, false},
      {AnyValue::Map{{"a", 1}, {"b", 2}}, AnyValue::Map{{"b", 2}, {"a", 1}}, true},
      {AnyValue::Map{{"a", 1}}, AnyValue::Map{{"a", 1}, {"b", 2}}, false},
      {AnyValue::Map{{"a", AnyValue::List{}}}, AnyValue::Map{{"a", AnyValue::Map{}}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.lhs == c.rhs, c.equal) << c.lhs.toString().toStdString() << " vs " << c.rhs.toString().toStdString();
    if (c.equal) {
      EXPECT_EQ(c.lhs.hash(), c.rhs.hash());
    }
  }
}

TEST(AnyValueTest, MapWriteReplacesInPlace) {
  TextMap map{{"a", "1"}, {"b", "2"}};
  map.insert("a", "3");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.toString(), "{a: 3, b: 2}");
  ASSERT_NE(map.find("a"), nullptr);
  EXPECT_EQ(*map.find("a"), "3");
  EXPECT_EQ(map.find("c"), nullptr);
}

}  // namespace
}  // namespace app::core
