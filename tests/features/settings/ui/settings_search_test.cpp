/*
 * Checks the settings search from the typed query to the listed rows and the highlighted part of
 * the title. A delegate takes a callback that supplies row declarations, and the tests compare the
 * keys, order and highlights it returns. The fixture searches real rows in the active language,
 * while the folding tests use literal texts and need no fixture. The active language is shared
 * state, so a test that switches it also invalidates the delegate's index and ends by activating
 * English.
 */
#include "features/settings/ui/settings_search.h"

#include "core/config/brand_config.h"
#include "features/settings/ui/settings_rows.h"
#include "l10n/app_localizations.h"
#include "widgets/l10n/language_setup.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using l10n::AppLocalizations;

std::vector<SettingsRowDeclaration> partOneRows(SettingsRowContext context = {core::Brand::tarnu}) {
  std::vector<SettingsRowDeclaration> out = generalSectionRows(context);
  for (auto more : {downloadsSectionRows(context), filesSectionRows(context)}) out.insert(out.end(), more.begin(), more.end());
  return out;
}

// Keeps the order and any duplicates, so comparing the lists checks ranking and count as well as
// membership.
QStringList keysOf(const std::vector<SettingsSearchResult>& results) {
  QStringList out;
  for (const SettingsSearchResult& result : results) out << result.rowKey;
  return out;
}

class SettingsSearchTest : public ::testing::Test {
 protected:
  // The delegate member is constructed before SetUp runs, so English becomes active after it
  // exists but before its first search.
  void SetUp() override { l10n::activateLanguage(QStringLiteral("en")); }
  SettingsSearchDelegate search_{[] { return partOneRows(); }};
};

TEST_F(SettingsSearchTest, CaseAndSurroundingSpacesDoNotChangeTheResultsNorTheHighlight) {
  const auto lower = search_.search(QStringLiteral("bandwidth"));
  // An ASSERT stops the test here on a mismatch, so front() below is never called on an empty
  // result.
  ASSERT_EQ(keysOf(lower), QStringList{QString::fromLatin1(rows::bandwidth)});
  EXPECT_EQ(lower.front().highlight, (std::pair{0, 9}));
  // Whole results are compared, highlight included. The second query has two leading spaces, yet
  // the range must stay 0 to 9, because it counts positions in the title and not in the query.
  for (const QString& query : {QStringLiteral("BANDWIDTH"), QStringLiteral("  Bandwidth \t")}) {
    EXPECT_EQ(search_.search(query), lower) << query.toStdString();
  }
}

TEST_F(SettingsSearchTest, BlankQueriesFindNothingAndHugeOrOddQueriesStayBounded) {
  for (const QString& query : {QString(), QStringLiteral("   "), QString(10000, QLatin1Char('a')),
                               QStringLiteral("\u0301\u0301"), QStringLiteral("\u202E\u2066x")}) {
    // The message gives the length because these queries are blank, invisible or 10000 characters
    // long.
    EXPECT_TRUE(search_.search(query).empty()) << query.size();
  }
}

TEST_F(SettingsSearchTest, LeadingEntriesComeFirstInTheirOrderThenEveryOtherRow) {
  // "e" is in nearly every title: the order of the listing shows.
  const QStringList keys = keysOf(search_.search(QStringLiteral("e")));
  const QStringList leading{QString::fromLatin1(rows::notifications), QString::fromLatin1(rows::crashReports)};
  ASSERT_GE(keys.size(), 2);
  EXPECT_EQ(keys.mid(0, 2), leading);
  // The rows beyond the fixed list follow the leading ones.
  const qsizetype tray = keys.indexOf(QString::fromLatin1(rows::closeToTray));
  const qsizetype location = keys.indexOf(QString::fromLatin1(rows::downloadLocation));
  // indexOf gives -1 for an absent key. Without these two checks, a missing download location
  // would let the order comparison pass.
  ASSERT_GE(tray, 0);
  ASSERT_GE(location, 0);
  EXPECT_GT(tray, location);
}

TEST_F(SettingsSearchTest, SubtitleAndSectionMatchesListTheRowWithoutAHighlight) {
  const auto bySubtitle = search_.search(QStringLiteral("finish or fail"));
  ASSERT_EQ(keysOf(bySubtitle), QStringList{QString::fromLatin1(rows::notifications)});
  // This asks whether the optional holds a range at all; the match lies outside the title, so
  // there is nothing in it to mark.
  EXPECT_FALSE(bySubtitle.front().highlight);
  const auto bySection = search_.search(QStringLiteral("files and storage"));
  EXPECT_EQ(keysOf(bySection),
            (QStringList{QString::fromLatin1(rows::downloadLocation), QString::fromLatin1(rows::subfolders)}));
  for (const SettingsSearchResult& result : bySection) EXPECT_FALSE(result.highlight);
}

TEST_F(SettingsSearchTest, HiddenRowsAreNotListed) {
  // The queries are the rows' own localized texts. The later searches with other contexts find the
  // same texts, which shows that the empty results here come from hidden rows and not from queries
  // that cannot match.
  EXPECT_TRUE(search_.search(AppLocalizations::settingsFilesStudioOutput()).empty());
  EXPECT_TRUE(search_.search(AppLocalizations::settingsDownloadsPlaylistOrganizationSuggestions()).empty());
  SettingsRowContext pelmor{core::Brand::pelmor};
  pelmor.studioAvailable = true;
  SettingsSearchDelegate withStudio([pelmor] { return partOneRows(pelmor); });
  EXPECT_EQ(keysOf(withStudio.search(AppLocalizations::settingsFilesStudioOutput())),
            QStringList{QString::fromLatin1(rows::studioOutput)});
  EXPECT_EQ(keysOf(withStudio.search(AppLocalizations::settingsDownloadsPlaylistOrganizationSuggestions())),
            QStringList{QString::fromLatin1(rows::playlistSuggestions)});

  EXPECT_TRUE(search_.search(AppLocalizations::settingsFilesVaultContentsDesc()).empty());
  // The brand is the same as in the default context, so the flag alone makes the row appear.
  SettingsRowContext withVault{core::Brand::tarnu};
  withVault.vaultContentsAvailable = true;
  SettingsSearchDelegate vaultSearch([withVault] { return partOneRows(withVault); });
  EXPECT_EQ(keysOf(vaultSearch.search(AppLocalizations::settingsFilesVaultContentsDesc())),
            QStringList{QString::fromLatin1(rows::vaultContents)});
}

TEST(SettingsSearchFoldingTest, HighlightsMapBackToWholeCharactersOfTheShownText) {
  struct Case {
    QString label;
    QString query;
    // Start and exclusive end in QString units of the label, or nullopt for no match. In "a
    // \U00010400 b" the letter follows two units and takes two itself, giving 2 to 4. In "كَتَبَ
    // الآن" three letters each carry a mark, giving 0 to 6.
    std::optional<std::pair<int, int>> expected;
  };
  // Final and medial sigma fold alike; a supplementary letter folds to another one (two units).
  const std::vector<Case> cases{
      {QStringLiteral("Straße mode"), QStringLiteral("STRAßE"), std::pair{0, 6}},
      {QStringLiteral("ΟΔΟΣ ένα"), QStringLiteral("οδος"), std::pair{0, 4}},
      {QStringLiteral("Gruß"), QStringLiteral("ß"), std::pair{3, 4}},
      {QStringLiteral("a \U00010400 b"), QStringLiteral("\U00010428"), std::pair{2, 4}},
      {QStringLiteral("Proxy proxy"), QStringLiteral("proxy"), std::pair{0, 5}},
      {QStringLiteral("Proxy"), QStringLiteral("nothing"), std::nullopt},
      // Arabic typed without the hamza on alef, vowel marks or tatweel; a mark after the last
      // letter found is highlighted with it.
      {QStringLiteral("الإشعارات"), QStringLiteral("الاشعارات"), std::pair{0, 9}},
      {QStringLiteral("الاشعارات"), QStringLiteral("الإشعارات"), std::pair{0, 9}},
      {QStringLiteral("آخر أداة"), QStringLiteral("اداة"), std::pair{4, 8}},
      {QStringLiteral("الوكيل"), QStringLiteral("الوكـــيل"), std::pair{0, 6}},
      {QStringLiteral("كَتَبَ الآن"), QStringLiteral("كتب"), std::pair{0, 6}},
      {QStringLiteral("مُعَدّل البت"), QStringLiteral("معدل"), std::pair{0, 7}},
      {QStringLiteral("الوكيل"), QStringLiteral("الوكلاء"), std::nullopt},
  };
  for (const Case& c : cases) {
    // The label and the query both have to be folded before they can match, but the range found
    // must refer to the unfolded label.
    const auto found = FoldedText::of(c.label).find(SettingsSearchDelegate::normalizedQuery(c.query));
    EXPECT_EQ(found, c.expected) << c.label.toStdString() << " / " << c.query.toStdString();
    if (found) {
      EXPECT_LE(found->second, c.label.size());
      EXPECT_LT(found->first, found->second);
    }
  }
}

TEST(SettingsSearchFoldingTest, RowsSharingOneTextAreListedByTheirOwnKeys) {
  SettingsSearchDelegate search([] {
    // Both titles are identical, so an index that looked rows up by text would lose one or repeat
    // a key.
    return std::vector<SettingsRowDeclaration>{
        {QStringLiteral("first"), SettingsSection::general, [] { return QStringLiteral("Same words"); }, {}},
        {QStringLiteral("second"), SettingsSection::files, [] { return QStringLiteral("Same words"); }, {}}};
  });
  EXPECT_EQ(keysOf(search.search(QStringLiteral("same"))), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

TEST_F(SettingsSearchTest, ArabicRowsAreFoundAsArabicIsTyped) {
  l10n::activateLanguage(QStringLiteral("ar"));
  search_.invalidateCache();
  const QString notifications = AppLocalizations::settingsEnableNotifications();
  // The title must contain U+0625, or the replacement below would change nothing and both queries
  // would be the same.
  ASSERT_TRUE(notifications.contains(QChar(0x0625))) << notifications.toStdString();
  for (const QString& query : {notifications, QString(notifications).replace(QChar(0x0625), QChar(0x0627))}) {
    // value(0) yields an empty string for an empty list, so a failed search is reported as a
    // mismatch. Other rows may follow the first.
    EXPECT_EQ(keysOf(search_.search(query)).value(0), QString::fromLatin1(rows::notifications)) << query.toStdString();
  }
  l10n::activateLanguage(QStringLiteral("en"));
}

TEST_F(SettingsSearchTest, TheIndexIsRebuiltInTheNewLanguageAfterAnInvalidation) {
  // Searching first makes the delegate use its English texts, so the later checks can reveal stale
  // ones.
  ASSERT_FALSE(search_.search(QStringLiteral("bandwidth")).empty());
  l10n::activateLanguage(QStringLiteral("ar"));
  // Invalidating after the switch ensures that the next search reads the row texts in Arabic.
  search_.invalidateCache();
  const auto arabic = search_.search(QStringLiteral("النطاق"));
  EXPECT_EQ(keysOf(arabic), QStringList{QString::fromLatin1(rows::bandwidth)});
  // The English word must stop matching, which shows that the old texts were replaced and not
  // merely added to.
  EXPECT_TRUE(search_.search(QStringLiteral("bandwidth")).empty());
  l10n::activateLanguage(QStringLiteral("en"));
}

}  // namespace
}  // namespace app::settings
