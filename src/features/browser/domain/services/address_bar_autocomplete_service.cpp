#include "features/browser/domain/services/address_bar_autocomplete_service.h"

#include <QtCore/QSet>

#include <algorithm>

namespace app::browser {
namespace {

struct Scored {
  AutocompleteSuggestion suggestion;
  int score = 0;
};

// 4: the address starts with the query, 3: holds it, 2: the title starts with it, 1: holds it.
int scoreOf(const QString& loweredUrl, const QString& loweredTitle, const QString& loweredQuery) {
  if (loweredUrl.startsWith(loweredQuery)) return 4;
  if (loweredUrl.contains(loweredQuery)) return 3;
  if (loweredTitle.startsWith(loweredQuery)) return 2;
  if (loweredTitle.contains(loweredQuery)) return 1;
  return 0;
}

void collect(const QList<BrowserPageRecord>& records, const QString& loweredQuery, bool isBookmark,
             const QSet<QString>* skipped, QList<Scored>& into) {
  for (const BrowserPageRecord& record : records) {
    if (skipped && skipped->contains(record.url)) continue;
    const int score = scoreOf(record.url.toLower(), record.title.toLower(), loweredQuery);
    if (score > 0) into.append({{record.url, record.title, isBookmark}, score});
  }
  std::stable_sort(into.begin(), into.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
}

}  // namespace

QList<AutocompleteSuggestion> AddressBarAutocompleteService::suggest(const QString& query,
                                                                     const QList<BrowserHistoryEntry>& history,
                                                                     const QList<BrowserBookmark>& bookmarks) {
  if (query.size() < kMinQueryLength) return {};
  const QString lowered = query.toLower();
  QList<Scored> fromBookmarks;
  collect(bookmarks, lowered, true, nullptr, fromBookmarks);
  QSet<QString> bookmarked;
  for (const BrowserBookmark& bookmark : bookmarks) bookmarked.insert(bookmark.url);
  QList<Scored> fromHistory;
  if (fromBookmarks.size() < kMaxSuggestions) collect(history, lowered, false, &bookmarked, fromHistory);
  QList<AutocompleteSuggestion> suggestions;
  for (const QList<Scored>* group : {&fromBookmarks, &fromHistory}) {
    for (const Scored& scored : *group) {
      if (suggestions.size() == kMaxSuggestions) return suggestions;
      suggestions.append(scored.suggestion);
    }
  }
  return suggestions;
}

}  // namespace app::browser
