/*
 * Exercises the layer that turns keys into texts: lookup in a JSON document, filling of arguments,
 * expansion of links, choice of plural forms and fallback to the shipped English. Most tests load
 * a small document into a layer of their own and compare the answers with a table of cases. Others
 * read the shipped resources, so they also depend on the wording of a few English texts. The last
 * fixture goes through the free functions, which share one process-wide layer, and therefore loads
 * English again after each test.
 */
#include "core/l10n/localization_layer.h"
#include "support/build_paths.h"

#include <QtCore/QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace app::l10n {
namespace {

// A layer of its own per test, so nothing leaks into the process-wide one.
class LayerTest : public ::testing::Test {
 protected:
  // The default language matters: a document loaded as English has no fallback behind it, so a key
  // it lacks comes back as itself. Under another language code the shipped English could answer
  // instead. A failed assertion leaves only this helper, and the test body goes on.
  void load(const char* json, const QString& language = QStringLiteral("en")) {
    ASSERT_TRUE(layer.loadFromJson(language, QByteArray(json)));
  }
  LocalizationLayer layer;
};

TEST_F(LayerTest, FindsFlatKeysBeforeNestedOnesAndOtherwiseReturnsTheKey) {
  // "home.title" exists twice here, as a top-level name and as a path through "home". The
  // top-level one must win, while "home.sub.deep" can be found only by walking the objects.
  load(R"({
    "home.title": "Flat title",
    "home": {"title": "Nested title", "sub": {"deep": "Deep"}, "count": {"one": "x", "other": "y"}},
    "solo": "Solo",
    "number": 5
  })");
  const struct {
    const char* key;
    const char* expected;
  } cases[] = {
      {"home.title", "Flat title"},
      {"home.sub.deep", "Deep"},
      {"solo", "Solo"},
      {"Home.title", "Home.title"},                  // keys are case-sensitive
      {"home.sub", "home.sub"},                      // an object is not a text
      {"home.count", "home.count"},                  // plural objects are read through plural only
      {"home.sub.deep.more", "home.sub.deep.more"},  // walking past a string
      {"home", "home"},
      {"number", "number"},
      {"missing.key", "missing.key"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layer.translate(QString::fromUtf8(c.key)), QString::fromUtf8(c.expected)) << c.key;
    // The expected result of exists is derived from the row: a text equal to its key stands for a
    // missing one. A row whose real text equals its key would therefore be judged wrongly.
    EXPECT_EQ(layer.exists(QString::fromUtf8(c.key)), qstrcmp(c.key, c.expected) != 0) << c.key;
  }
}

// A key is split at its full stops, so a nested member whose own name holds one is never named by
// a key; only a top-level member is found by its whole name.
TEST_F(LayerTest, NestedNamesWithFullStopsAreNotReachedByKeys) {
  // The key "menu.c.d.e" is split into menu, c, d and e, and "menu" has no member "c", so the walk
  // ends there. Empty segments are valid names: "z.." gives z and two empty names and reaches the
  // text, while "z." stops one level earlier at an object and comes back as the key.
  load(R"({
    "menu": {"a.b": "Hidden", "c.d": {"e": "Hidden too"}, "f": {"g": "Found"}},
    "top.level": {"x": "Hidden again"},
    "menu.a.b": "Flat",
    "z": {"": {"": "Empty names"}}
  })");
  const struct {
    const char* key;
    const char* expected;
  } cases[] = {
      {"menu.a.b", "Flat"},
      {"menu.c.d.e", "menu.c.d.e"},
      {"top.level.x", "top.level.x"},
      {"menu.f.g", "Found"},
      {"z..", "Empty names"},
      {"z.", "z."},
  };
  for (const auto& c : cases) EXPECT_EQ(layer.translate(QString::fromUtf8(c.key)), QString::fromUtf8(c.expected)) << c.key;
}

TEST_F(LayerTest, RememberedNestedKeysDoNotOutliveTheirDocument) {
  load(R"({"a": {"b": "first"}})");
  EXPECT_EQ(layer.translate(QStringLiteral("a.b")), QStringLiteral("first"));
  // Asking for the missing key before the next load matters: a remembered miss must be dropped
  // with the old document just as a remembered hit must.
  EXPECT_EQ(layer.translate(QStringLiteral("a.c")), QStringLiteral("a.c"));
  load(R"({"a": {"b": "second", "c": "now here"}})", QStringLiteral("de"));
  EXPECT_EQ(layer.translate(QStringLiteral("a.b")), QStringLiteral("second"));
  EXPECT_EQ(layer.translate(QStringLiteral("a.c")), QStringLiteral("now here"));
  EXPECT_EQ(layer.languageCode(), QStringLiteral("de"));
}

TEST_F(LayerTest, FillsNamedArgumentsInOnePass) {
  // Braces with spaces inside, as in "{ a }", do not form a placeholder and stay in the text.
  load(
      R"({"t": {"two": "{name} and {name}", "mixed": "{a}-{b}", "missing": "{a} {unknown}", "brace": "{ a }"}})");
  EXPECT_EQ(layer.translate(QStringLiteral("t.two"), {{QStringLiteral("name"), QStringLiteral("X")}}),
            QStringLiteral("X and X"));
  // A value that spells another placeholder stays as given, whatever the order of the arguments.
  EXPECT_EQ(layer.translate(QStringLiteral("t.mixed"), {{QStringLiteral("a"), QStringLiteral("{b}")},
                                                        {QStringLiteral("b"), QStringLiteral("B")}}),
            QStringLiteral("{b}-B"));
  // Replacing one argument after the other would first give "{a}-{a}" and then "A-A". A single
  // pass over the text does not look at inserted values again.
  EXPECT_EQ(layer.translate(QStringLiteral("t.mixed"), {{QStringLiteral("b"), QStringLiteral("{a}")},
                                                        {QStringLiteral("a"), QStringLiteral("A")}}),
            QStringLiteral("A-{a}"));
  // The first value of a repeated name wins.
  EXPECT_EQ(layer.translate(QStringLiteral("t.two"), {{QStringLiteral("name"), QStringLiteral("1")},
                                                      {QStringLiteral("name"), QStringLiteral("2")}}),
            QStringLiteral("1 and 1"));
  // An argument without a placeholder is ignored, and a placeholder without an argument stays
  // visible.
  EXPECT_EQ(layer.translate(QStringLiteral("t.missing"), {{QStringLiteral("a"), QStringLiteral("1")},
                                                          {QStringLiteral("extra"), QStringLiteral("2")}}),
            QStringLiteral("1 {unknown}"));
  EXPECT_EQ(layer.translate(QStringLiteral("t.brace"), {{QStringLiteral("a"), QStringLiteral("1")}}),
            QStringLiteral("{ a }"));
}

TEST_F(LayerTest, FillsPositionalArgumentsOneOccurrenceEach) {
  load(R"({"p": {"two": "{} of {}", "named": "{who}: {}"}})");
  // Values are used from left to right, one per "{}". Surplus values are dropped and surplus
  // placeholders stay. With the values "{}" and "x", a repeated search from the start would hit
  // the inserted braces and give "x of {}".
  const struct {
    const char* key;
    QStringList args;
    const char* expected;
  } cases[] = {
      {"p.two", {QStringLiteral("1"), QStringLiteral("2")}, "1 of 2"},
      {"p.two", {QStringLiteral("1")}, "1 of {}"},
      {"p.two", {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}, "1 of 2"},
      {"p.two", {QStringLiteral("{}"), QStringLiteral("x")}, "{} of x"},  // a value is never filled again
      {"p.two", {}, "{} of {}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(layer.translate(QString::fromUtf8(c.key), {}, c.args), QString::fromUtf8(c.expected))
        << c.expected;
  // Named and positional values work in the same call: filling "{who}" does not use up the value
  // meant for "{}".
  EXPECT_EQ(layer.translate(QStringLiteral("p.named"), {{QStringLiteral("who"), QStringLiteral("A")}},
                            {QStringLiteral("B")}),
            QStringLiteral("A: B"));
}

TEST_F(LayerTest, ReplacesLinksByTheLinkedTexts) {
  // The full stop that ends "plain" belongs to the sentence and not to the key. The parentheses in
  // "parens" mark where the key ends, so that an "s" can follow it directly. An at sign that does
  // not begin a well-formed link, as in the mail address, is ordinary text.
  load(R"({
    "common": {"ok": "okay Then", "name": "Hello {name}", "accented": "ölçü"},
    "links": {
      "plain": "Say @:common.ok.",
      "upper": "@.upper:common.ok!",
      "lower": "@.lower:common.ok",
      "capitalize": "@.capitalize:common.ok",
      "parens": "@:(common.ok)s",
      "missing": "[@:common.nothing]",
      "args": "@:common.name, {name}",
      "chain": "<@:links.plain>",
      "cycle": "a @:links.cycle",
      "unknownModifier": "@.title:common.ok",
      "email": "mail@example.com or @ alone",
      "two": "@:common.ok / @.upper:common.accented"
    }
  })");
  // A link to a missing key leaves the bare key without its "@:" mark, but a link with an unknown
  // modifier stays exactly as written. "capitalize" changes the first letter only, and "upper"
  // must also handle letters outside ASCII.
  const struct {
    const char* key;
    const char* expected;
  } cases[] = {
      {"links.plain", "Say okay Then."},
      {"links.upper", "OKAY THEN!"},
      {"links.lower", "okay then"},
      {"links.capitalize", "Okay Then"},
      {"links.parens", "okay Thens"},
      {"links.missing", "[common.nothing]"},
      {"links.chain", "<Say okay Then.>"},
      {"links.unknownModifier", "@.title:common.ok"},
      {"links.email", "mail@example.com or @ alone"},
      {"links.two", "okay Then / ÖLÇÜ"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(layer.translate(QString::fromUtf8(c.key)), QString::fromUtf8(c.expected)) << c.key;
  // Linked texts are inlined before the arguments are filled.
  EXPECT_EQ(layer.translate(QStringLiteral("links.args"), {{QStringLiteral("name"), QStringLiteral("Ann")}}),
            QStringLiteral("Hello Ann, Ann"));
  // A cycle ends instead of recursing for ever.
  EXPECT_TRUE(layer.translate(QStringLiteral("links.cycle")).startsWith(QStringLiteral("a a ")));
}

// A damaged catalogue whose texts each link twelve times to the next one would expand to 12^7
// texts: the expansion stops after a bounded number of links and leaves the rest as written.
TEST_F(LayerTest, LinksThatMultiplyStopAfterABoundedExpansion) {
  nlohmann::json document;
  const std::string keys = "abcdefgh";
  // The bound stops at "g", which links to "h". That makes seven linking texts, and "h" gets the
  // plain text below.
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    std::string text;
    for (int n = 0; n < 12; ++n) text += "@:" + keys.substr(i + 1, 1) + " ";
    document[keys.substr(i, 1)] = text;
  }
  document["h"] = "leaf";
  document["plain"] = "@:h and @.upper:h";
  // The dumped string is a temporary that lives until this call returns. That is long enough,
  // because load copies the bytes into a QByteArray.
  load(document.dump().c_str());
  const QString expanded = layer.translate(QStringLiteral("a"));
  EXPECT_LT(expanded.size(), 100'000);
  EXPECT_TRUE(expanded.contains(QStringLiteral("leaf")));
  // Only the text of "a" links to "b", so a remaining "@:b" shows that the limit was reached and
  // the outermost text was left partly unexpanded. The "leaf" above shows that some links were
  // followed down to the end.
  EXPECT_TRUE(expanded.contains(QStringLiteral("@:b")));
  // An ordinary text is untouched by the bound.
  EXPECT_EQ(layer.translate(QStringLiteral("plain")), QStringLiteral("leaf and LEAF"));
}

TEST_F(LayerTest, CountPluralUsesTheFixedCategoriesAndFallsBackToOther) {
  // The raw string needs the "json" delimiter because the text of "all.other" contains a closing
  // parenthesis followed by a quote, which would end a plain raw string.
  load(R"json({
    "all": {"zero": "none", "one": "one {}", "two": "two {}", "other": "{} items ({count})"},
    "some": {"one": "{} file", "other": "{} files"},
    "noOther": {"one": "just one"},
    "linked": {"other": "@:all.other {}"}
  })json");
  // The fixed categories give 0, 1 and 2 their own members when these exist, although English
  // grammar has no "zero" or "two". Everything else takes "other", including 21 and -1. If that
  // member is missing too, the result is the key with ".other" added.
  const struct {
    const char* key;
    qint64 count;
    const char* expected;
  } cases[] = {
      {"all", 0, "none"},
      {"all", 1, "one 1"},
      {"all", 2, "two 2"},
      {"all", 3, "3 items (3)"},
      {"all", 21, "21 items (21)"},
      {"all", -1, "-1 items (-1)"},
      {"some", 0, "0 files"},
      {"some", 1, "1 file"},
      {"some", 2, "2 files"},
      {"noOther", 1, "just one"},
      {"noOther", 5, "noOther.other"},
      {"missing", 1, "missing.other"},
      {"linked", 4, "@:all.other 4"},  // plural texts are filled as written
  };
  for (const auto& c : cases) {
    // The count fills "{}" without being passed as an argument, but "{count}" is filled by name
    // and needs the entry given here. For 3 items both appear: "3 items (3)".
    EXPECT_EQ(layer.plural(QString::fromUtf8(c.key), c.count,
                           {{QStringLiteral("count"), QString::number(c.count)}}),
              QString::fromUtf8(c.expected))
        << c.key << " " << c.count;
  }
}

TEST_F(LayerTest, CountPluralUsesTheLanguageRulesWhenTheTextHasFewOrManyForms) {
  // "files" and "withZero" have "few" and "many" members, which switches them to the Russian
  // rules; "plain" has neither and keeps the fixed categories. The star in "files.other" tells
  // that member apart from "few", so a wrong choice shows up in the text.
  load(R"({
    "files": {"one": "{} файл", "few": "{} файла", "many": "{} файлов", "other": "{} файла*"},
    "withZero": {"zero": "нет файлов", "one": "{} файл", "few": "{} файла", "many": "{} файлов", "other": "{}"},
    "plain": {"one": "{} one", "other": "{} other"}
  })",
       QStringLiteral("ru"));
  // The count 21 shows the difference: "files" takes "one" by the Russian rule, while "plain"
  // takes "other". For 0 an existing "zero" member wins, and without one the rule gives "many".
  const struct {
    const char* key;
    qint64 count;
    const char* expected;
  } cases[] = {
      {"files", 1, "1 файл"},       {"files", 3, "3 файла"},   {"files", 5, "5 файлов"},
      {"files", 21, "21 файл"},     {"files", 0, "0 файлов"},  {"withZero", 0, "нет файлов"},
      {"withZero", 22, "22 файла"}, {"plain", 21, "21 other"}, {"plain", 1, "1 one"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(layer.plural(QString::fromUtf8(c.key), c.count), QString::fromUtf8(c.expected))
        << c.key << " " << c.count;
}

TEST_F(LayerTest, PluralCategoryFollowsTheActiveLanguage) {
  // An empty document is enough, since the category depends on the language and the count and not
  // on the texts.
  load("{}", QStringLiteral("en"));
  EXPECT_EQ(layer.pluralCategory(0), QStringLiteral("other"));
  EXPECT_EQ(layer.pluralCategory(1), QStringLiteral("one"));
  EXPECT_EQ(layer.pluralCategory(2), QStringLiteral("other"));
  load("{}", QStringLiteral("ar"));
  // Arabic goes by the last two digits for larger numbers: 3 to 10 is "few", 11 to 99 "many", and
  // 100 falls to "other". Cut down to 32 bits, 5000000000 would become 705032704, which ends in 04
  // and would wrongly give "few".
  const std::pair<qint64, const char*> arabic[] = {
      {0, "zero"}, {1, "one"}, {2, "two"}, {3, "few"}, {11, "many"}, {100, "other"}, {5000000000LL, "other"}};
  for (const auto& [count, category] : arabic)
    EXPECT_EQ(layer.pluralCategory(count), QString::fromUtf8(category)) << count;
}

TEST_F(LayerTest, RejectedDocumentsKeepTheActiveOne) {
  load(R"({"k": "kept"})", QStringLiteral("fr"));
  EXPECT_FALSE(layer.loadFromJson(QStringLiteral("de"), QByteArray("not json")));
  EXPECT_FALSE(layer.loadFromJson(QStringLiteral("de"), QByteArray(R"(["an", "array"])")));
  EXPECT_FALSE(layer.loadLanguage(QStringLiteral("xx")));  // no such resource
  // Codes that are empty, too short or shaped like a path or file name must be refused, even where
  // the path would lead back to "en".
  for (const char* code : {"../en", "en/../en", "", "e", ":/en", "en.json"})
    EXPECT_FALSE(layer.loadLanguage(QString::fromUtf8(code))) << code;
  // Both the texts and the language code must survive the failed loads; a new code with the old
  // texts would pick the wrong plural rules.
  EXPECT_EQ(layer.translate(QStringLiteral("k")), QStringLiteral("kept"));
  EXPECT_EQ(layer.languageCode(), QStringLiteral("fr"));
}

// A language file that lacks a key shows the English text in its place, for plain texts, linked
// texts and plural forms alike; only a key English lacks too comes back as itself.
TEST_F(LayerTest, AKeyTheLanguageLacksShowsTheEnglishText) {
  // "home" exists here but holds no "deleted", so the fallback has to work for a gap inside a
  // present object and not just for a missing top-level name.
  load(R"({"common": {"close": "Schließen"}, "linked": "@:common.cancel!", "home": {"other": "x"}})",
       QStringLiteral("de"));
  const struct {
    const char* key;
    const char* expected;
  } cases[] = {
      {"common.close", "Schließen"},  // the language's own text wins
      {"common.cancel", "Cancel"},    // missing here, read from English
      {"linked", "Cancel!"},          // a link to a key only English has
      {"home.title.none", "home.title.none"},
  };
  for (const auto& c : cases) EXPECT_EQ(layer.translate(QString::fromUtf8(c.key)), QString::fromUtf8(c.expected)) << c.key;
  EXPECT_TRUE(layer.exists(QStringLiteral("common.cancel")));
  // The plural form comes from the shipped English too, so a change of that wording must be
  // followed here, as with "Cancel" above.
  EXPECT_EQ(layer.plural(QStringLiteral("home.deleted"), 3, {{QStringLiteral("count"), QStringLiteral("3")}}),
            QStringLiteral("Deleted 3 downloads"));
  // Reading English as a fallback must not change the active language.
  EXPECT_EQ(layer.languageCode(), QStringLiteral("de"));

  // A document given as English is the last word: nothing stands behind it.
  load(R"({"common": {"close": "Close"}})", QStringLiteral("en"));
  // The shipped English has this key, as the German case showed, so getting the key back proves
  // that the loaded document replaced it.
  EXPECT_EQ(layer.translate(QStringLiteral("common.cancel")), QStringLiteral("common.cancel"));
  // Shipped English comes back whole after a switch away and back.
  ASSERT_TRUE(layer.loadLanguage(QStringLiteral("ar")));
  ASSERT_TRUE(layer.loadLanguage(QStringLiteral("en")));
  EXPECT_EQ(layer.translate(QStringLiteral("common.cancel")), QStringLiteral("Cancel"));
}

TEST(LocalizationLayer, LoadsEnglishOnFirstUse) {
  LocalizationLayer layer;
  // This check has to come before the first translate, which is what triggers the loading.
  EXPECT_FALSE(layer.isLoaded());
  EXPECT_EQ(layer.translate(QStringLiteral("platforms.youtube")), QStringLiteral("YouTube"));
  EXPECT_TRUE(layer.isLoaded());
  EXPECT_EQ(layer.languageCode(), QStringLiteral("en"));
}

// English chosen before any text is read (as a start in English does) answers like parsed English,
// also after a switch to another language and back.
TEST(LocalizationLayer, EnglishChosenBeforeItsFirstTextAnswersInEnglish) {
  LocalizationLayer layer;
  ASSERT_TRUE(layer.loadLanguage(QStringLiteral("en")));
  // Choosing the language counts as loaded, even though no text has been asked for yet.
  EXPECT_TRUE(layer.isLoaded());
  EXPECT_EQ(layer.languageCode(), QStringLiteral("en"));
  EXPECT_EQ(layer.translate(QStringLiteral("platforms.youtube")), QStringLiteral("YouTube"));

  LocalizationLayer switched;
  ASSERT_TRUE(switched.loadFromJson(QStringLiteral("de"), R"({"common": {"close": "Schließen"}})"));
  // The German text for "common.close" must be gone after this switch and not linger in front of
  // the English one.
  ASSERT_TRUE(switched.loadLanguage(QStringLiteral("en")));
  EXPECT_EQ(switched.languageCode(), QStringLiteral("en"));
  EXPECT_EQ(switched.translate(QStringLiteral("common.close")), QStringLiteral("Close"));
  ASSERT_TRUE(switched.loadLanguage(QStringLiteral("ar")));
  ASSERT_TRUE(switched.loadLanguage(QStringLiteral("en")));
  EXPECT_EQ(switched.translate(QStringLiteral("common.cancel")), QStringLiteral("Cancel"));
}

// Every text of the English source file is reachable through the embedded resource.
TEST(LocalizationLayer, EmbeddedEnglishResourceHoldsEveryText) {
  // Read from the source tree and not from the resource, so that the two can be compared.
  QFile source(testing::sourcePath(QStringLiteral("resources/translations/en.json")));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const auto json = nlohmann::json::parse(source.readAll().toStdString());
  LocalizationLayer layer;
  ASSERT_TRUE(layer.loadLanguage(QStringLiteral("en")));
  int strings = 0;
  // A std::function is needed because the lambda calls itself through the captured reference.
  std::function<void(const nlohmann::json&, const std::string&)> visit = [&](const nlohmann::json& node,
                                                                             const std::string& prefix) {
    for (const auto& [name, value] : node.items()) {
      const std::string key = prefix.empty() ? name : prefix + "." + name;
      if (value.is_object()) {
        // Plural objects are walked like other objects, so their members are checked as plain
        // keys, for example "home.deleted.other".
        visit(value, key);
        continue;
      }
      // A failed assertion leaves only this call of the visitor; the objects further up are still
      // walked.
      ASSERT_TRUE(value.is_string()) << key;
      ++strings;
      const QString text = QString::fromStdString(value.get<std::string>());
      EXPECT_TRUE(layer.exists(QString::fromStdString(key))) << key;
      // A text with an at sign may hold a link, which translate replaces, so it need not equal the
      // source. Placeholders are no obstacle, since they stay as written when no arguments are
      // given.
      if (!text.contains(QLatin1Char('@'))) {
        EXPECT_EQ(layer.translate(QString::fromStdString(key)), text) << key;
      }
    }
  };
  visit(json, "");
  // Without this an empty source file would pass, because the visitor would have nothing to check.
  EXPECT_GT(strings, 0);
}

// The free functions and cldrPlural work on the process-wide layer.
class ProcessLayerTest : public ::testing::Test {
 protected:
  // The layer outlives the test, so its document would otherwise still be active in the next one.
  void TearDown() override { ASSERT_TRUE(LocalizationLayer::instance().loadLanguage(QStringLiteral("en"))); }
  static void load(const QString& language, const char* json) {
    ASSERT_TRUE(LocalizationLayer::instance().loadFromJson(language, QByteArray(json)));
  }
};

TEST_F(ProcessLayerTest, LocalePluralPicksTheCategoryOfTheActiveLanguage) {
  // "zero" and "two" are present although English does not use them: cldrPlural must go by the
  // language, whereas plural would pick "zero" for 0. "many" is absent, which the Arabic count 11
  // relies on.
  const char* document = R"({"left": {"zero": "zero {n}", "one": "one {n}", "two": "two {n}",
                                       "few": "few {n}", "other": "other {n}"}})";
  // Reads whichever document was loaded last, so the order of the loads and the checks below
  // matters.
  const auto pick = [](qint64 n) {
    return cldrPlural(QStringLiteral("left"), n, {{QStringLiteral("n"), QString::number(n)}});
  };
  load(QStringLiteral("en"), document);
  EXPECT_EQ(activeLocaleTag(), QStringLiteral("en"));
  EXPECT_EQ(pick(0), QStringLiteral("other 0"));  // English has no zero category
  EXPECT_EQ(pick(1), QStringLiteral("one 1"));
  EXPECT_EQ(pick(2), QStringLiteral("other 2"));
  load(QStringLiteral("ar"), document);
  EXPECT_EQ(activeLocaleTag(), QStringLiteral("ar"));
  EXPECT_EQ(pick(0), QStringLiteral("zero 0"));
  EXPECT_EQ(pick(2), QStringLiteral("two 2"));
  EXPECT_EQ(pick(3), QStringLiteral("few 3"));
  EXPECT_EQ(pick(11), QStringLiteral("other 11"));  // "many" is missing: falls back to other
  EXPECT_EQ(cldrPlural(QStringLiteral("absent"), 3), QStringLiteral("absent.other"));
}

TEST_F(ProcessLayerTest, FreeFunctionsUseTheLoadedDocument) {
  load(QStringLiteral("vi"), R"({"a": {"b": "{x} {}"}, "c": {"one": "{} c", "other": "{} cs"}})");
  EXPECT_EQ(
      translate(QStringLiteral("a.b"), {{QStringLiteral("x"), QStringLiteral("1")}}, {QStringLiteral("2")}),
      QStringLiteral("1 2"));
  // Vietnamese grammar has the single category "other", but this text has no "few" or "many" form,
  // so the fixed categories apply and 1 takes "one".
  EXPECT_EQ(plural(QStringLiteral("c"), 1), QStringLiteral("1 c"));
  EXPECT_TRUE(exists(QStringLiteral("a.b")));
  // "c" is a plural object and not a text.
  EXPECT_FALSE(exists(QStringLiteral("c")));
  EXPECT_EQ(activeLocaleTag(), QStringLiteral("vi"));
}

}  // namespace
}  // namespace app::l10n
