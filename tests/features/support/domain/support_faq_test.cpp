/*
 * Checks the FAQ table, its lookups by id, text and category, and the provider that holds which
 * entry is in focus. The first test walks the whole table once, so a new entry is covered without
 * a new case, while the fixed counts and ids change only with the table. The search tests then go
 * through faqShownEntries, where a real query and a category filter meet. The last test counts
 * change signals on one owner's provider.
 */
#include "features/support/domain/support_faq.h"

#include "core/l10n/app_localizations_base.h"
#include "core/l10n/localization_layer.h"

#include <QtCore/QSet>

#include <gtest/gtest.h>

namespace app::support {
namespace {

QStringList idsOf(const QList<FaqEntry>& entries) {
  QStringList ids;
  for (const FaqEntry& entry : entries) ids.append(entry.id);
  return ids;
}

TEST(SupportFaqTest, TheTableHoldsEachEntryOnceInCategoryOrderWithATextForEveryKey) {
  QSet<QString> seen;
  int lastCategory = 0;
  for (const FaqEntry& entry : faqEntries()) {
    EXPECT_FALSE(seen.contains(entry.id)) << entry.id.toStdString();
    seen.insert(entry.id);
    // Order is compared by enum value, so an entry placed after one of a higher category fails
    // here and its id is printed.
    EXPECT_GE(int(entry.category), lastCategory) << entry.id.toStdString();
    lastCategory = int(entry.category);
    // A lookup that gives back the key itself counts as a missing text, for the question and the
    // answer alike.
    for (const QString& key : {QStringLiteral("faq.q.") + entry.id, QStringLiteral("faq.a.") + entry.id})
      EXPECT_NE(l10n::translate(key), key);
    EXPECT_FALSE(entry.question().contains(QStringLiteral("{app}")));
  }
  for (const FaqCategory category : kFaqCategories) EXPECT_NE(faqCategoryLabel(category), QStringLiteral("faq.cat.") + faqCategoryName(category));
  EXPECT_EQ(faqCategoryCount(FaqCategory::downloadProblems), 14);
  EXPECT_EQ(faqCategoryCount(FaqCategory::network), 3);
  // The brand's name stands where the texts say "{app}".
  EXPECT_EQ(faqEntryById(QStringLiteral("updateApp"))->question(),
            QStringLiteral("How do I update ") + l10n::AppLocalizationsBase::appName() + QStringLiteral("?"));
  EXPECT_EQ(faqEntryById(QStringLiteral("noSuchEntry")), nullptr);
}

TEST(SupportFaqTest, ASearchLooksForThePlainTrimmedLowerCasedTextInEveryEntryWhateverTheCategory) {
  EXPECT_EQ(faqShownEntries({}, FaqCategory::subtitles).size(), 4);
  EXPECT_EQ(faqShownEntries({}, std::nullopt).size(), faqEntries().size());
  EXPECT_EQ(faqShownEntries(QStringLiteral("   "), FaqCategory::network).size(), 3);  // blanks do not search

  // Blanks, capitals and a category are given at once. Each hit is checked against its haystack,
  // which has to be lower case for this to match.
  const QList<FaqEntry> cookie = faqShownEntries(QStringLiteral("  COOKIE "), FaqCategory::studio);
  EXPECT_TRUE(idsOf(cookie).contains(QStringLiteral("cookieDbLocked"))) << idsOf(cookie).join(u',').toStdString();
  for (const FaqEntry& entry : cookie) EXPECT_TRUE(entry.haystack().contains(QStringLiteral("cookie")));
  // Characters a pattern would read as operators are plain text; a long query finds nothing.
  EXPECT_TRUE(faqShownEntries(QStringLiteral("(.*"), std::nullopt).isEmpty());
  // Read as a pattern, the dot would stand for any character before "part"; here it must match a
  // real dot.
  EXPECT_TRUE(faqShownEntries(QStringLiteral(".part"), std::nullopt).size() == 1);
  EXPECT_TRUE(faqShownEntries(QString(1000, QLatin1Char('a')), std::nullopt).isEmpty());
}

TEST(SupportFaqTest, TheFocusProviderIsOnePerOwnerAndSignalsOnlyRealChanges) {
  QObject owner;
  SupportFaqFocusProvider& focus = SupportFaqFocusProvider::of(owner);
  EXPECT_EQ(&focus, &SupportFaqFocusProvider::of(owner));
  int changes = 0;
  QObject::connect(&focus, &SupportFaqFocusProvider::changed, [&] { ++changes; });
  focus.set(QStringLiteral("cookieDbLocked"));
  focus.set(QStringLiteral("cookieDbLocked"));
  focus.set(std::nullopt);
  // The first set and the clearing count; the repeated set of the same id stays silent.
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace app::support
