#include "features/browser/domain/services/address_bar_autocomplete_service.h"

#include <QtCore/QSet>

#include <array>

namespace app::browser {
namespace {

// 4: the address starts with the query, 3: holds it, 2: the title starts with it, 1: holds it.
// The first place the query stands in "address NUL title" tells which: a query without a NUL never
// matches across it.
int scoreOf(const QString& searchText, qsizetype separator, const QString& loweredQuery) {
  const qsizetype at = searchText.indexOf(loweredQuery);
  if (at < 0) return 0;
  if (at == 0) return 4;
  if (at < separator) return 3;
  return at == separator + 1 ? 2 : 1;
}

// A query holding the separator is scored field by field instead.
int scoreByField(QStringView searchText, qsizetype separator, const QString& loweredQuery) {
  const QStringView url = searchText.left(separator);
  const QStringView title = searchText.mid(separator + 1);
  if (url.startsWith(loweredQuery)) return 4;
  if (url.contains(loweredQuery)) return 3;
  if (title.startsWith(loweredQuery)) return 2;
  return title.contains(loweredQuery) ? 1 : 0;
}

// The first `room` matches of one group by descending score, each score in list order. Only the
// first `room` of each score can be kept, so the scan stops once the best score has that many.
QList<AutocompleteSuggestion> bestOf(const BrowserPageCorpus& corpus, const QString& loweredQuery, bool isBookmark,
                                     const QSet<QString>* skipped, qsizetype room) {
  std::array<QList<qsizetype>, 5> byScore;
  const bool plain = !loweredQuery.contains(QChar(0));
  for (qsizetype i = 0; i < corpus.records.size() && byScore[4].size() < room; ++i) {
    const QString& text = corpus.searchTexts.at(i);
    const qsizetype separator = corpus.separators.at(i);
    const int score = plain ? scoreOf(text, separator, loweredQuery) : scoreByField(text, separator, loweredQuery);
    if (score == 0 || byScore[score].size() >= room) continue;
    if (skipped && skipped->contains(corpus.records.at(i).url)) continue;
    byScore[score].append(i);
  }
  QList<AutocompleteSuggestion> best;
  for (int score = 4; score > 0 && best.size() < room; --score) {
    for (const qsizetype i : byScore[score]) {
      if (best.size() == room) break;
      const BrowserPageRecord& record = corpus.records.at(i);
      best.append({record.url, record.title, isBookmark});
    }
  }
  return best;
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
  QList<AutocompleteSuggestion> suggestions = bestOf(bookmarks, lowered, true, nullptr, kMaxSuggestions);
  if (suggestions.size() < kMaxSuggestions) {
    suggestions += bestOf(history, lowered, false, &bookmarks.urls, kMaxSuggestions - suggestions.size());
  }
  return suggestions;
}

}  // namespace app::browser
