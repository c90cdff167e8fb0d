#include "core/utils/optional_int64.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace app::core {
namespace {
// Named apart from the other tests of this folder, which share a unity build with it.
namespace optional_int64_test {

using Std = std::optional<qint64>;

const Std kStates[] = {std::nullopt,
                       qint64{0},
                       qint64{-1},
                       qint64{42},
                       std::numeric_limits<qint64>::min() + 1,
                       std::numeric_limits<qint64>::max()};

std::string describe(const Std& value) { return value ? std::to_string(*value) : "absent"; }

TEST(OptionalInt64Test, TakesTheRoomOfOneInteger) { EXPECT_EQ(sizeof(OptionalInt64), sizeof(qint64)); }

// Each state goes in and comes out as it was, and what the records do to a field leaves it as it
// leaves a std::optional<qint64>.
TEST(OptionalInt64Test, KeepsEveryStateAndMatchesStdOptional) {
  for (const Std& state : kStates) {
    const OptionalInt64 value = state;
    EXPECT_EQ(Std(value), state) << describe(state);
    EXPECT_EQ(value.has_value(), state.has_value()) << describe(state);
    EXPECT_EQ(static_cast<bool>(value), static_cast<bool>(state)) << describe(state);
    EXPECT_EQ(value.value_or(7), state.value_or(7)) << describe(state);
    if (state) {
      EXPECT_EQ(*value, *state);
      EXPECT_EQ(value.value(), *state);
    } else {
      EXPECT_THROW((void)value.value(), std::bad_optional_access);
    }

    OptionalInt64 changed = value;
    Std reference = state;
    changed = std::nullopt;
    reference = std::nullopt;
    EXPECT_EQ(Std(changed), reference) << describe(state) << " = nullopt";
    changed = value;
    reference = state;
    changed = Std(5);
    reference = Std(5);
    EXPECT_EQ(Std(changed), reference) << describe(state) << " = std 5";
    changed = value;
    reference = state;
    if (changed) *changed /= 2;
    if (reference) *reference /= 2;
    EXPECT_EQ(Std(changed), reference) << describe(state) << " /= 2";
    changed.reset();
    EXPECT_FALSE(changed.has_value());
    changed.emplace(9);
    EXPECT_EQ(Std(changed), Std(9));
  }
}

// ==, != and the orderings with each other, std::nullopt, std::optional<qint64> and plain integers
// give what std::optional<qint64> gives: absent equals absent and comes before every value.
TEST(OptionalInt64Test, ComparisonsMatchStdOptional) {
  for (const Std& left : kStates) {
    const OptionalInt64 value = left;
    EXPECT_EQ(value == std::nullopt, left == std::nullopt) << describe(left);
    EXPECT_EQ(std::nullopt != value, std::nullopt != left) << describe(left);
    for (const qint64 plain : {qint64{-1}, qint64{0}, qint64{42}}) {
      const std::string where = describe(left) + " against " + std::to_string(plain);
      EXPECT_EQ(value == plain, left == plain) << where;
      EXPECT_EQ(plain != value, plain != left) << where;
      EXPECT_EQ(value < plain, left < plain) << where;
      EXPECT_EQ(value > plain, left > plain) << where;
      EXPECT_EQ(plain <= value, plain <= left) << where;
      EXPECT_EQ(value == 0, left == 0) << where;
    }
    for (const Std& right : kStates) {
      const std::string where = describe(left) + " against " + describe(right);
      const OptionalInt64 other = right;
      EXPECT_EQ(value == other, left == right) << where;
      EXPECT_EQ(value != other, left != right) << where;
      EXPECT_EQ(value < other, left < right) << where;
      EXPECT_EQ(value >= other, left >= right) << where;
      EXPECT_EQ(value == right, left == right) << where;
      EXPECT_EQ(right != value, right != left) << where;
      EXPECT_EQ(value < right, left < right) << where;
    }
  }
}

}  // namespace optional_int64_test
}  // namespace
}  // namespace app::core
