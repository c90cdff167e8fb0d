/*
 * Runs a BoxedText and a std::optional<QString> side by side through the same changes and expects
 * an observer to see no difference. The starting states and the seen() and describe() helpers come
 * from optional_text_states.h. Most checks copy one state into both types, do the same to each and
 * compare the results, so std::optional supplies the expected answer. Fixed expectations remain
 * where std::optional gives no ready answer, such as the size of the type and the independence of
 * two moved-from values.
 */
#include "core/utils/boxed_text.h"

#include "optional_text_states.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace app::core {
namespace {
// Named apart from the other tests of this folder, which share a unity build with it.
namespace boxed_text_test {

using namespace optional_text_states;

// A presence flag or a second member kept beside the pointer would make the type larger and fail
// here.
TEST(BoxedTextTest, TakesTheRoomOfOnePointer) { EXPECT_EQ(sizeof(BoxedText), sizeof(void*)); }

// Every operation the records use, applied alike to a std::optional<QString> and a BoxedText made
// from the same state, leaves both looking the same; so does each one after a move has emptied the
// value it works on.
TEST(BoxedTextTest, EveryOperationMatchesStdOptional) {
  struct Operation {
    // Used only in the failure message, so that a mismatch names its operation.
    const char* name;
    // The two callbacks of a row have to do the same thing, since a difference between them would
    // be reported as a difference between the types.
    std::function<void(Std&)> onStd;
    std::function<void(BoxedText&)> onText;
  };
  const Operation operations[] = {
      {"nothing", [](Std&) {}, [](BoxedText&) {}},
      {"= nullopt", [](Std& v) { v = std::nullopt; }, [](BoxedText& v) { v = std::nullopt; }},
      {"reset", [](Std& v) { v.reset(); }, [](BoxedText& v) { v.reset(); }},
      {"= text", [](Std& v) { v = QStringLiteral("b"); }, [](BoxedText& v) { v = QStringLiteral("b"); }},
      {"= null text", [](Std& v) { v = QString(); }, [](BoxedText& v) { v = QString(); }},
      {"= empty text", [](Std& v) { v = QString(QLatin1String("")); },
       [](BoxedText& v) { v = QString(QLatin1String("")); }},
      {"= absent std", [](Std& v) { v = Std(); }, [](BoxedText& v) { v = Std(); }},
      {"= present std", [](Std& v) { v = Std(QStringLiteral("c")); }, [](BoxedText& v) { v = Std(QStringLiteral("c")); }},
      {"= optional text", [](Std& v) { v = Std(QStringLiteral("o")); },
       [](BoxedText& v) { v = OptionalText(QStringLiteral("o")); }},
      {"emplace", [](Std& v) { v.emplace(QStringLiteral("d")); }, [](BoxedText& v) { v.emplace(QStringLiteral("d")); }},
      {"append through *", [](Std& v) { if (v) *v += QLatin1Char('!'); },
       [](BoxedText& v) { if (v) *v += QLatin1Char('!'); }},
      {"append through ->", [](Std& v) { if (v) v->append(QLatin1Char('?')); },
       [](BoxedText& v) { if (v) v->append(QLatin1Char('?')); }},
      {"append through value()", [](Std& v) { if (v) v.value() += QLatin1Char('+'); },
       [](BoxedText& v) { if (v) v.value() += QLatin1Char('+'); }},
      {"copy", [](Std& v) { v = Std(v); }, [](BoxedText& v) { v = BoxedText(v); }},
      {"self copy", [](Std& v) { v = *&v; }, [](BoxedText& v) { v = *&v; }},
      {"to std and back", [](Std& v) { v = Std(v); }, [](BoxedText& v) { v = BoxedText(Std(v)); }},
      {"moved into std", [](Std& v) { v = Std(std::move(v)); }, [](BoxedText& v) { v = BoxedText(Std(std::move(v))); }},
      {"swap with absent", [](Std& v) { Std other; std::swap(v, other); },
       [](BoxedText& v) { BoxedText other; v.swap(other); }},
  };
  // The second pass repeats every pair of state and operation on values that were moved from
  // first. A present std::optional stays present after a move, so a BoxedText must also still take
  // writes then: "clip" moved out and then appended to with '!' reads "!" on both sides.
  for (const bool movedFrom : {false, true}) {
    for (const State& state : kStates) {
      for (const Operation& operation : operations) {
        // Both values are made anew for each operation, so none sees what the one before it left.
        Std reference = state.value;
        BoxedText text = state.value;
        if (movedFrom) {
          // The taken values die at the end of this block; only the emptied sources go on to the
          // operation.
          const Std taken = std::move(reference);
          const BoxedText takenText = std::move(text);
        }
        const std::string where = std::string(movedFrom ? "moved from " : "") + state.name + " then " + operation.name;
        operation.onStd(reference);
        operation.onText(text);
        // seen() compares nullness apart from content, because QString's own == calls a null and
        // an empty text equal and would let one turn into the other unnoticed.
        EXPECT_EQ(seen(text), seen(reference)) << where << ": " << describe(seen(text)) << " against "
                                               << describe(seen(reference));
        // Only an absent value may fall back to "none"; a present null or empty text has to come
        // back as itself.
        EXPECT_EQ(text.value_or(QStringLiteral("none")), reference.value_or(QStringLiteral("none"))) << where;
        // The copy-initialization also needs the conversion to std::optional to be implicit.
        const Std back = text;
        EXPECT_EQ(seen(back), seen(reference)) << where;
        const OptionalText optional = Std(text);
        EXPECT_EQ(optional.has_value(), reference.has_value()) << where;
      }
    }
  }
}

// Copies and moves keep absent and present apart, the moved-from one included, and a write
// through one moved-from value reaches no other.
TEST(BoxedTextTest, CopiesAndMovesKeepPresenceAndStayApart) {
  // Takes each state as the source, first for copy construction, then for move and copy assignment
  // onto each state as the target.
  for (const State& state : kStates) {
    const BoxedText original = state.value;
    BoxedText copied = original;
    EXPECT_EQ(seen(copied), seen(state.value)) << state.name;
    // An absent copy has no text to write through, hence the check. For the others the write would
    // show in the original if both used one box.
    if (copied) *copied = QStringLiteral("changed");
    EXPECT_EQ(seen(original), seen(state.value)) << state.name << ": a write to the copy reached the original";

    // All pairs are tried, so an assignment has to fill an absent target, clear a present one and
    // replace one text by another.
    for (const State& target : kStates) {
      Std assignedReference = target.value;
      BoxedText assigned = target.value;
      Std sourceReference = state.value;
      BoxedText source = state.value;
      assignedReference = std::move(sourceReference);
      assigned = std::move(source);
      EXPECT_EQ(seen(assigned), seen(assignedReference)) << target.name << " = moved " << state.name;
      // A moved-from text is valid but unspecified (std::optional's may hold the target's old one).
      EXPECT_EQ(source.has_value(), sourceReference.has_value())  // NOLINT(bugprone-use-after-move)
          << target.name << " = moved " << state.name << ": the moved-from one";

      // The source is the const original, used again for each target, so copying from it must not
      // use it up.
      BoxedText copyAssigned = target.value;
      copyAssigned = original;
      EXPECT_EQ(seen(copyAssigned), seen(state.value)) << target.name << " = " << state.name;
    }
  }

  // Two values are emptied before either is written to. If moved-from values stood on one common
  // text, "written" appended through the first would also appear in the second and in the later
  // third.
  BoxedText first = QStringLiteral("a");
  BoxedText second = QStringLiteral("b");
  const BoxedText firstTaken = std::move(first);
  const BoxedText secondTaken = std::move(second);
  first->append(QStringLiteral("written"));  // NOLINT(bugprone-use-after-move)
  // A moved-from value that was written to is an ordinary one again, and a copy of it carries the
  // new text.
  const BoxedText copyOfFirst = first;
  EXPECT_EQ(seen(second), (Seen{true, true, QString()}));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(seen(copyOfFirst), (Seen{true, false, QStringLiteral("written")}));
  // This one is moved from after the write, so it shows that the write did not alter what later
  // moves leave behind.
  BoxedText third = QStringLiteral("c");
  const BoxedText thirdTaken = std::move(third);
  EXPECT_EQ(seen(third), (Seen{true, true, QString()}));  // NOLINT(bugprone-use-after-move)
}

// ==, != with each other, with std::nullopt, with std::optional<QString>, with OptionalText and
// with plain texts, in both orders, give what std::optional<QString> gives.
TEST(BoxedTextTest, ComparisonsMatchStdOptional) {
  for (const State& left : kStates) {
    const BoxedText text = left.value;
    const Std& reference = left.value;
    EXPECT_EQ(text == std::nullopt, reference == std::nullopt) << left.name;
    EXPECT_EQ(std::nullopt != text, std::nullopt != reference) << left.name;
    // QString treats null and empty as equal, so a present null text equals both of the first two,
    // while an absent value equals no plain text at all.
    for (const QString& plain : {QString(), QString(QLatin1String("")), QStringLiteral("clip"), QStringLiteral("other")}) {
      EXPECT_EQ(text == plain, reference == plain) << left.name << " == \"" << plain.toStdString() << "\"";
      EXPECT_EQ(plain != text, plain != reference) << left.name << " != \"" << plain.toStdString() << "\"";
    }
    // Only the BoxedText side gets the QLatin1String, to exercise that comparison; the reference
    // is compared with a QString of the same content.
    EXPECT_EQ(text == QLatin1String("clip"), reference == QStringLiteral("clip")) << left.name;
    for (const State& right : kStates) {
      const BoxedText other = right.value;
      EXPECT_EQ(text == other, reference == right.value) << left.name << " == " << right.name;
      EXPECT_EQ(text != other, reference != right.value) << left.name << " != " << right.name;
      EXPECT_EQ(text == right.value, reference == right.value) << left.name << " == std " << right.name;
      EXPECT_EQ(right.value != text, right.value != reference) << "std " << right.name << " != " << left.name;
      EXPECT_EQ(text == OptionalText(right.value), reference == right.value) << left.name << " == " << right.name;
    }
  }
  // The exception type is the one std::optional throws, so a handler written for it still catches
  // this one.
  const BoxedText absent;
  EXPECT_THROW((void)absent.value(), std::bad_optional_access);
}

}  // namespace boxed_text_test
}  // namespace
}  // namespace app::core
