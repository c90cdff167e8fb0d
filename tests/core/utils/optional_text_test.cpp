/*
 * Holds OptionalText to the behaviour of std::optional<QString> for construction, changes, copies,
 * moves, comparisons and the failure of value(). Each table-driven test walks the states of
 * optional_text_states.h, builds both types from the same one and compares what seen() reports for
 * them. A new operation is covered by adding a row with one callback for each type. Only the size
 * and the last test's value() results are checked without a std::optional beside them.
 */
#include "core/utils/optional_text.h"

#include "optional_text_states.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace app::core {
namespace {

using namespace optional_text_states;

// Absence has to be told from null and from empty without any member beside the text, as a
// separate flag would make the type larger.
TEST(OptionalTextTest, TakesTheRoomOfOneText) { EXPECT_EQ(sizeof(OptionalText), sizeof(QString)); }

// Every operation the records use, applied alike to a std::optional<QString> and an OptionalText
// made from the same state, leaves both looking the same.
TEST(OptionalTextTest, EveryOperationMatchesStdOptional) {
  // One row pairs the same change for both types; onStd produces the expected result and onText
  // the one under test.
  struct Operation {
    const char* name;
    std::function<void(Std&)> onStd;
    std::function<void(OptionalText&)> onText;
  };
  // The rows that append check for presence first, since dereferencing an absent std::optional is
  // undefined. Rows such as "copy" and "to std and back" must end where they began, which shows
  // that the round trip loses neither presence nor nullness.
  const Operation operations[] = {
      {"nothing", [](Std&) {}, [](OptionalText&) {}},
      {"= nullopt", [](Std& v) { v = std::nullopt; }, [](OptionalText& v) { v = std::nullopt; }},
      {"reset", [](Std& v) { v.reset(); }, [](OptionalText& v) { v.reset(); }},
      {"= text", [](Std& v) { v = QStringLiteral("b"); }, [](OptionalText& v) { v = QStringLiteral("b"); }},
      {"= null text", [](Std& v) { v = QString(); }, [](OptionalText& v) { v = QString(); }},
      {"= empty text", [](Std& v) { v = QString(QLatin1String("")); },
       [](OptionalText& v) { v = QString(QLatin1String("")); }},
      {"= absent std", [](Std& v) { v = Std(); }, [](OptionalText& v) { v = Std(); }},
      {"= present std", [](Std& v) { v = Std(QStringLiteral("c")); },
       [](OptionalText& v) { v = Std(QStringLiteral("c")); }},
      {"emplace", [](Std& v) { v.emplace(QStringLiteral("d")); }, [](OptionalText& v) { v.emplace(QStringLiteral("d")); }},
      {"append through *", [](Std& v) { if (v) *v += QLatin1Char('!'); },
       [](OptionalText& v) { if (v) *v += QLatin1Char('!'); }},
      {"append through ->", [](Std& v) { if (v) v->append(QLatin1Char('?')); },
       [](OptionalText& v) { if (v) v->append(QLatin1Char('?')); }},
      {"copy", [](Std& v) { v = Std(v); }, [](OptionalText& v) { v = OptionalText(v); }},
      {"to std and back", [](Std& v) { v = Std(v); }, [](OptionalText& v) { v = OptionalText(Std(v)); }},
      {"moved from std", [](Std& v) { v = Std(std::move(v)); },
       [](OptionalText& v) { v = OptionalText(Std(std::move(v))); }},
      {"swap with absent", [](Std& v) { Std other; std::swap(v, other); },
       [](OptionalText& v) { OptionalText other; v.swap(other); }},
  };
  // For example, "text" followed by "append through *" gives "clip!" on both sides, "null text"
  // gives "!", and "absent" stays absent because the append is skipped.
  for (const State& state : kStates) {
    for (const Operation& operation : operations) {
      // New values for each operation keep the rows independent of their order in the table.
      Std reference = state.value;
      OptionalText text = state.value;
      operation.onStd(reference);
      operation.onText(text);
      // Comparing the texts alone would not do: QString's == takes null and empty for the same,
      // while the Seen results differ in isNull.
      EXPECT_EQ(seen(text), seen(reference))
          << state.name << " then " << operation.name << ": " << describe(seen(text)) << " against "
          << describe(seen(reference));
      EXPECT_EQ(text.has_value(), reference.has_value()) << state.name << " then " << operation.name;
      // A present null text must be returned as it is; "none" is for the absent state alone.
      EXPECT_EQ(text.value_or(QStringLiteral("none")), reference.value_or(QStringLiteral("none")))
          << state.name << " then " << operation.name;
      // Goes back through the implicit conversion, which has to keep all four states apart just as
      // the way in did.
      const Std back = text;
      EXPECT_EQ(seen(back), seen(reference)) << state.name << " then " << operation.name;
    }
  }
}

// Copies and moves keep absent and present apart, the moved-from one included.
TEST(OptionalTextTest, CopiesAndMovesKeepPresence) {
  // For each state this checks copy construction, move construction, and then assignment onto
  // every state as the target.
  for (const State& state : kStates) {
    Std reference = state.value;
    const OptionalText original = state.value;
    OptionalText copied = original;
    EXPECT_EQ(seen(copied), seen(reference)) << state.name;

    // Both types get a separate value to move from, so reference and original remain intact for
    // the assignments below.
    Std movedReference = reference;
    OptionalText moved = copied;
    const Std takenReference = std::move(movedReference);
    const OptionalText taken = std::move(moved);
    EXPECT_EQ(seen(taken), seen(takenReference)) << state.name;
    // A std::optional that held a value still holds one after a move, only with a moved-from text.
    // The OptionalText must therefore not turn absent when its text is taken, nor an absent one
    // turn present.
    EXPECT_EQ(moved.has_value(), movedReference.has_value()) << state.name << " moved from";  // NOLINT(bugprone-use-after-move)

    // The target's old state matters as well: a present text moved onto an absent target must make
    // it present, and an absent one must clear a present target.
    for (const State& target : kStates) {
      Std assignedReference = target.value;
      OptionalText assigned = target.value;
      Std sourceReference = state.value;
      OptionalText source = state.value;
      assignedReference = std::move(sourceReference);
      assigned = std::move(source);
      EXPECT_EQ(seen(assigned), seen(assignedReference)) << target.name << " = moved " << state.name;
      // Only presence is compared here, because the content of a moved-from text is unspecified
      // and may differ between the two types.
      EXPECT_EQ(source.has_value(), sourceReference.has_value())  // NOLINT(bugprone-use-after-move)
          << target.name << " = moved " << state.name << ": the moved-from one";

      // Copies from the const original, which has to serve every target in turn without changing.
      OptionalText copyAssigned = target.value;
      copyAssigned = original;
      EXPECT_EQ(seen(copyAssigned), seen(reference)) << target.name << " = " << state.name;
    }
  }
}

// ==, != with each other, with std::nullopt, with std::optional<QString> and with plain texts, in
// both orders, give what std::optional<QString> gives.
TEST(OptionalTextTest, ComparisonsMatchStdOptional) {
  // The expected value of each check is the same expression on the std::optional, so no truth
  // table is written out here.
  for (const State& left : kStates) {
    const OptionalText text = left.value;
    const Std& reference = left.value;
    EXPECT_EQ(text == std::nullopt, reference == std::nullopt) << left.name;
    EXPECT_EQ(std::nullopt != text, std::nullopt != reference) << left.name;
    EXPECT_EQ(static_cast<bool>(text), static_cast<bool>(reference)) << left.name;
    // The null and the empty text are both in the list because each equals a present null or empty
    // value but never an absent one.
    for (const QString& plain : {QString(), QString(QLatin1String("")), QStringLiteral("clip"), QStringLiteral("other")}) {
      EXPECT_EQ(text == plain, reference == plain) << left.name << " == \"" << plain.toStdString() << "\"";
      EXPECT_EQ(plain != text, plain != reference) << left.name << " != \"" << plain.toStdString() << "\"";
    }
    // Exercises the comparison with a QLatin1String on the OptionalText side; the reference uses a
    // QString of equal content.
    EXPECT_EQ(text == QLatin1String("clip"), reference == QStringLiteral("clip")) << left.name;
    for (const State& right : kStates) {
      // Built as a second OptionalText, so the first two checks compare two of them, while the
      // next two mix one with a std::optional on either side.
      const OptionalText other = right.value;
      EXPECT_EQ(text == other, reference == right.value) << left.name << " == " << right.name;
      EXPECT_EQ(text != other, reference != right.value) << left.name << " != " << right.name;
      EXPECT_EQ(text == right.value, reference == right.value) << left.name << " == std " << right.name;
      EXPECT_EQ(right.value != text, right.value != reference) << "std " << right.name << " != " << left.name;
    }
  }
}

TEST(OptionalTextTest, ValueOfAnAbsentTextThrowsAsStdOptionalDoes) {
  // An absent value throws, but empty and null texts are values: value() returns them, and
  // isNull() still tells one from the other.
  const OptionalText absent;
  EXPECT_THROW((void)absent.value(), std::bad_optional_access);
  const OptionalText empty = QString(QLatin1String(""));
  EXPECT_TRUE(empty.value().isEmpty());
  EXPECT_FALSE(empty.value().isNull());
  const OptionalText null = QString();
  EXPECT_TRUE(null.value().isNull());
}

}  // namespace
}  // namespace app::core
