// Language names from ICU in the interface language, the search over them, and codes ICU does
// not know.

#include "features/home/domain/language_catalogue.h"

#include "widgets/l10n/language_setup.h"

#include <gtest/gtest.h>

namespace app::home {
namespace {

// Labels and fallback texts are compared in English, so that language is active before each test.
class LanguageCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { l10n::activateLanguage(QStringLiteral("en")); }
};

TEST_F(LanguageCatalogueTest, EnglishNamesSortedAndSearched) {
  EXPECT_EQ(LanguageCatalogue::isoLanguageCodes().size(), 184);
  LanguageCatalogue catalogue;
  // Labels, sorted codes and search all depend on the language, so the catalogue is prepared for
  // one before it is queried.
  catalogue.ensureFor(QStringLiteral("en"));
  EXPECT_EQ(catalogue.label(QStringLiteral("de")), QStringLiteral("German"));
  const QStringList& sorted = catalogue.sortedCodes();
  ASSERT_GT(sorted.size(), 150);
  // Compares each label with its predecessor, hence the start at 1. Equal labels are allowed.
  for (qsizetype i = 1; i < sorted.size(); ++i) {
    EXPECT_LE(catalogue.label(sorted[i - 1]), catalogue.label(sorted[i]));
  }
  EXPECT_EQ(catalogue.filter(QStringLiteral("ger"), QString()), QStringList{QStringLiteral("de")});
  // Upper case is folded; the code prefix and the name both match, in label order.
  const QStringList de = catalogue.filter(QStringLiteral(" DE "), QString());
  EXPECT_TRUE(de.contains(QStringLiteral("de")));
  for (const QString& code : de) {
    // The search is a union: a code qualifies by its own prefix or by its name containing the
    // text, so either reason is accepted.
    EXPECT_TRUE(code.startsWith(QStringLiteral("de")) || catalogue.label(code).toLower().contains(QStringLiteral("de")))
        << code.toStdString();
  }
  for (qsizetype i = 1; i < de.size(); ++i) EXPECT_LE(catalogue.label(de[i - 1]), catalogue.label(de[i]));
}

TEST_F(LanguageCatalogueTest, BlankQueryListsSelectedThenFeatured) {
  LanguageCatalogue catalogue;
  catalogue.ensureFor(QStringLiteral("en"));
  const QStringList featured = catalogue.featuredCodes();
  EXPECT_EQ(featured.first(), QStringLiteral("en"));
  EXPECT_EQ(featured.size(), 15);
  // Spaces alone count as a blank query. "sv" is not among the 15 featured codes, so it is put in
  // front and the list grows to 16.
  const QStringList withSv = catalogue.filter(QStringLiteral("   "), QStringLiteral("sv"));
  EXPECT_EQ(withSv.first(), QStringLiteral("sv"));
  EXPECT_EQ(withSv.size(), 16);
  // The selected code comes first and must not appear a second time further down.
  const QStringList withJa = catalogue.filter(QString(), QStringLiteral("ja"));
  EXPECT_EQ(withJa.first(), QStringLiteral("ja"));
  EXPECT_EQ(withJa.count(QStringLiteral("ja")), 1);
  EXPECT_EQ(catalogue.filter(QString(), QString()), featured);
}

TEST_F(LanguageCatalogueTest, UnknownCodesAndOtherInterfaceLanguages) {
  LanguageCatalogue catalogue;
  catalogue.ensureFor(QStringLiteral("en"));
  // An unknown or empty code gets a generic label instead of the raw code.
  EXPECT_EQ(catalogue.label(QStringLiteral("zz")), QStringLiteral("Preferred language"));
  EXPECT_EQ(catalogue.label(QString()), QStringLiteral("Preferred language"));
  EXPECT_TRUE(catalogue.filter(QStringLiteral("zzzz"), QString()).isEmpty());
  // Asking for another language rebuilds the same catalogue: labels and search now use Russian
  // names, and builtFor reports the change.
  catalogue.ensureFor(QStringLiteral("ru"));
  EXPECT_EQ(catalogue.builtFor(), QStringLiteral("ru"));
  EXPECT_EQ(catalogue.label(QStringLiteral("de")), QStringLiteral("немецкий"));
  EXPECT_TRUE(catalogue.filter(QStringLiteral("нем"), QString()).contains(QStringLiteral("de")));
}

}  // namespace
}  // namespace app::home
