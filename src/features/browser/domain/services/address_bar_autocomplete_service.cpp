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
int scoreOf(QStringView searchText, const QString& loweredQuery) {
  const qsizetype split = searchText.indexOf(QChar(0));
  const QStringView url = searchText.left(split);
  const QStringView title = searchText.mid(split + 1);
  if (url.startsWith(loweredQuery)) return 4;
  if (url.contains(loweredQuery)) return 3;
  if (title.startsWith(loweredQuery)) return 2;
  if (title.contains(loweredQuery)) return 1;
  return 0;
}

void collect(const BrowserPageCorpus& corpus, const QString& loweredQuery, bool isBookmark, const QSet<QString>* skipped,
             QList<Scored>& into) {
  // A query holding the separator could match across it; it is scored field by field instead.
  const bool plain = !loweredQuery.contains(QChar(0));
  for (qsizetype i = 0; i < corpus.records.size(); ++i) {
    const QString& text = corpus.searchTexts.at(i);
    if (plain && !text.contains(loweredQuery)) continue;
    const BrowserPageRecord& record = corpus.records.at(i);
    if (skipped && skipped->contains(record.url)) continue;
    const int score = scoreOf(text, loweredQuery);
    if (score > 0) into.append({{record.url, record.title, isBookmark}, score});
  }
  std::stable_sort(into.begin(), into.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
}

}  // namespace

QList<AutocompleteSuggestion> AddressBarAutocompleteService::suggest(const QString& query,
                                                                     const QList<BrowserHistoryEntry>& history,
                                                                     const QList<BrowserBookmark>& bookmarks) {
  if (query.size() < kMinQueryLength) return {};
  return suggest(query, *BrowserPageCorpus::of(history), *BrowserPageCorpus::of(bookmarks));
}

QList<AutocompleteSuggestion> AddressBarAutocompleteService::suggest(const QString& query,
                                                                     const BrowserPageCorpus& history,
                                                                     const BrowserPageCorpus& bookmarks) {
  if (query.size() < kMinQueryLength) return {};
  const QString lowered = query.toLower();
  QList<Scored> fromBookmarks;
  collect(bookmarks, lowered, true, nullptr, fromBookmarks);
  QList<Scored> fromHistory;
  if (fromBookmarks.size() < kMaxSuggestions) collect(history, lowered, false, &bookmarks.urls, fromHistory);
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
