// Address suggestions: bookmarks before history, ranked by where the text matches, no history
// entry that is already a bookmark, at most eight.

#include <gtest/gtest.h>

#include "features/browser/domain/services/address_bar_autocomplete_service.h"

namespace app::browser {
namespace {

BrowserPageRecord page(const char* url, const char* title) {
  return BrowserPageRecord{QString::fromLatin1(url), QString::fromLatin1(url), QString::fromLatin1(title), {}};
}

QStringList urls(const QList<AutocompleteSuggestion>& suggestions) {
  QStringList list;
  for (const AutocompleteSuggestion& suggestion : suggestions) {
    list.append((suggestion.isBookmark ? QStringLiteral("b ") : QStringLiteral("h ")) + suggestion.url);
  }
  return list;
}

TEST(AddressBarAutocompleteServiceTest, BookmarksComeFirstEachGroupByMatchStrength) {
  const QList<BrowserBookmark> bookmarks{page("https://x.test/news", "Daily"), page("https://news.test/", "Front"),
                                         page("https://x.test/", "The news"), page("https://other.test/", "News desk"),
                                         page("https://hidden.test/", "Unrelated")};
  const QList<BrowserHistoryEntry> history{page("https://news.example/", "Story"), page("https://hidden.test/", "news"),
                                           page("https://HIDDEN.test/", "news again")};
  EXPECT_EQ(urls(AddressBarAutocompleteService::suggest(QStringLiteral("NEWS"), history, bookmarks)),
            (QStringList{QStringLiteral("b https://x.test/news"), QStringLiteral("b https://news.test/"),
                         QStringLiteral("b https://other.test/"), QStringLiteral("b https://x.test/"),
                         QStringLiteral("h https://news.example/"), QStringLiteral("h https://HIDDEN.test/")}));
}

TEST(AddressBarAutocompleteServiceTest, ShortQueriesSuggestNothingAndSpacesCount) {
  const QList<BrowserHistoryEntry> history{page("https://ab.test/", "a b"), page("https://a.test/", "ab")};
  EXPECT_TRUE(AddressBarAutocompleteService::suggest(QStringLiteral("a"), history, {}).isEmpty());
  EXPECT_EQ(AddressBarAutocompleteService::suggest(QStringLiteral("ab"), history, {}).size(), 2);
  EXPECT_EQ(urls(AddressBarAutocompleteService::suggest(QStringLiteral("a "), history, {})),
            QStringList{QStringLiteral("h https://ab.test/")});
}

TEST(AddressBarAutocompleteServiceTest, TenMatchingBookmarksLeaveNoRoomForHistory) {
  QList<BrowserBookmark> bookmarks;
  for (int i = 0; i < 10; ++i) {
    const QString url = QStringLiteral("https://site%1.test/").arg(i);
    bookmarks.append(BrowserPageRecord{url, url, QString(), {}});
  }
  const QList<BrowserHistoryEntry> history{page("https://site.test/", "site")};
  const auto suggestions = AddressBarAutocompleteService::suggest(QStringLiteral("site"), history, bookmarks);
  EXPECT_EQ(suggestions.size(), 8);
  EXPECT_TRUE(std::all_of(suggestions.begin(), suggestions.end(), [](const auto& s) { return s.isBookmark; }));
}

}  // namespace
}  // namespace app::browser
