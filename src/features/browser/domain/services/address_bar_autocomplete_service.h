#pragma once

// Suggestions for the address field from the bookmarks and the history: at most eight, bookmarks
// first, each group by how well the address or title matches, and no history entry whose address
// is already a bookmark.

#include "features/browser/data/browser_page_list_store.h"

namespace app::browser {

struct AutocompleteSuggestion {
  QString url;
  QString title;
  bool isBookmark = false;

  // The title takes no part.
  bool operator==(const AutocompleteSuggestion& other) const {
    return url == other.url && isBookmark == other.isBookmark;
  }
};

class AddressBarAutocompleteService final {
 public:
  static constexpr qsizetype kMaxSuggestions = 8;
  static constexpr qsizetype kMinQueryLength = 2;

  // Nothing for a query shorter than two characters; the query is not trimmed.
  static QList<AutocompleteSuggestion> suggest(const QString& query, const QList<BrowserHistoryEntry>& history,
                                               const QList<BrowserBookmark>& bookmarks);
  // The same over the stores' prepared lists, for every keystroke.
  static QList<AutocompleteSuggestion> suggest(const QString& query, const BrowserPageCorpus& history,
                                               const BrowserPageCorpus& bookmarks);
};

}  // namespace app::browser
