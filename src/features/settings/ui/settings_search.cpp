/*
 * Folds the declared rows' texts into an index and matches queries against it. Index texts and
 * query both go through FoldedText::of, so plain substring search suffices, and the origin maps
 * lead a title hit back to the label. The first search whose folded query isn't empty builds the
 * index; later ones reuse it until invalidateCache, so row or language changes in between go
 * unseen.
 */
#include "features/settings/ui/settings_search.h"

#include <algorithm>

namespace app::settings {

namespace {

// Arabic is mostly typed without its vowel marks and the hamza on alef, and with no regard to the
// stretching tatweel: those are left out, and every alef reads as the bare one.
bool ignoredInSearch(char16_t unit) { return unit == 0x0640 || (unit >= 0x064B && unit <= 0x065F) || unit == 0x0670; }

// Maps one unit to one unit, so offsets stay put. Alef followed by a separate combining hamza
// (0x0627 0x0654) ends up the same, since ignoredInSearch drops the mark.
char16_t searchLetter(char16_t unit) {
  switch (unit) {
    case 0x0622:  // alef with madda
    case 0x0623:  // alef with hamza above
    case 0x0625:  // alef with hamza below
    case 0x0671:  // alef wasla
      return 0x0627;
    default: return unit;
  }
}

}  // namespace

// The two origin vectors grow in step with `folded`, one entry per folded unit. For 0x0623 0x064E
// 0x0628 the result is 0x0627 0x0628 with starts {0, 2} and ends {2, 3}: the dropped mark extends
// the first letter's range. A mark with no letter before it leaves no trace.
FoldedText FoldedText::of(const QString& text) {
  FoldedText out;
  out.folded.reserve(text.size());
  out.originStart.reserve(static_cast<size_t>(text.size()));
  out.originEnd.reserve(static_cast<size_t>(text.size()));
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    if (length == 1 && ignoredInSearch(text.at(i).unicode())) {
      // A mark belongs to the letter before it: a highlight ending there takes it along.
      if (!out.originEnd.empty()) out.originEnd.back() = static_cast<int>(i + 1);
      ++i;
      continue;
    }
    const QString folded = length == 1 ? QString(QChar(searchLetter(text.at(i).unicode()))).toCaseFolded()
                                       : text.mid(i, length).toCaseFolded();
    // A character that folds to several units gives each of them its full range, so a hit on one
    // part still highlights the whole character.
    for (qsizetype unit = 0; unit < folded.size(); ++unit) {
      out.folded.append(folded.at(unit));
      out.originStart.push_back(static_cast<int>(i));
      out.originEnd.push_back(static_cast<int>(i + length));
    }
    i += length;
  }
  return out;
}

std::optional<std::pair<int, int>> FoldedText::find(const QString& foldedQuery) const {
  // An empty needle would be found at 0 and make `last` wrap below zero, indexing outside
  // originEnd.
  if (foldedQuery.isEmpty()) return std::nullopt;
  const qsizetype at = folded.indexOf(foldedQuery);
  if (at < 0) return std::nullopt;
  const auto first = static_cast<size_t>(at);
  const auto last = static_cast<size_t>(at + foldedQuery.size() - 1);
  return std::pair{originStart[first], originEnd[last]};
}

SettingsSearchDelegate::SettingsSearchDelegate(RowSource rows) : rows_(std::move(rows)) {}

QString SettingsSearchDelegate::normalizedQuery(const QString& query) {
  return FoldedText::of(query.trimmed()).folded;
}

std::vector<SettingsSearchDelegate::Entry> SettingsSearchDelegate::buildIndex() const {
  const std::vector<SettingsRowDeclaration> declared = rows_ ? rows_() : std::vector<SettingsRowDeclaration>{};
  std::vector<const SettingsRowDeclaration*> ordered;
  for (const QString& key : leadingSearchRowKeys()) {
    if (const SettingsRowDeclaration* found = findRow(declared, key)) ordered.push_back(found);
  }
  for (const SettingsRowDeclaration& row : declared) {
    // Compares addresses, not keys, so findRow has to return pointers into `declared`, which must
    // stay unchanged while `ordered` is in use.
    if (std::find(ordered.begin(), ordered.end(), &row) == ordered.end()) ordered.push_back(&row);
  }
  std::vector<Entry> out;
  out.reserve(ordered.size());
  for (const SettingsRowDeclaration* row : ordered) {
    if (!row->title) continue;
    Entry entry;
    entry.section = row->section;
    entry.rowKey = row->key;
    entry.label = row->title();
    entry.foldedLabel = FoldedText::of(entry.label);
    entry.foldedSubtitle = row->subtitle ? FoldedText::of(row->subtitle()).folded : QString();
    entry.foldedSection = FoldedText::of(sectionLabel(row->section)).folded;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<SettingsSearchResult> SettingsSearchDelegate::search(const QString& query) {
  const QString folded = normalizedQuery(query);
  if (folded.isEmpty()) return {};
  if (!index_) index_ = buildIndex();
  std::vector<SettingsSearchResult> out;
  for (const Entry& entry : *index_) {
    std::optional<std::pair<int, int>> hit = entry.foldedLabel.find(folded);
    // Results keep index order and aren't ranked by where they matched; a subtitle or section
    // match leaves `hit` empty.
    if (!hit && !entry.foldedSubtitle.contains(folded) && !entry.foldedSection.contains(folded)) continue;
    out.push_back({entry.section, entry.rowKey, entry.label, hit});
  }
  return out;
}

}  // namespace app::settings
