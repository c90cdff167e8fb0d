#pragma once

// The settings search: an index of the declared rows of the pages that are built, matched by
// case-folded containment of the trimmed query in a row's title, then its subtitle, then its
// section's label. Folding works per character and keeps a map back to the original text, so a
// highlight found in the folded text always covers whole characters of the shown one.

#include "features/settings/ui/settings_rows.h"

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace app::settings {

// A text folded per character (case; Arabic's vowel marks and tatweel left out, its alef forms read
// as one), with the range of the original text each folded unit came from.
struct FoldedText {
  QString folded;
  std::vector<int> originStart;
  std::vector<int> originEnd;

  static FoldedText of(const QString& text);
  // The original range [start, end) of the first occurrence of `foldedQuery`, or nothing.
  std::optional<std::pair<int, int>> find(const QString& foldedQuery) const;
};

struct SettingsSearchResult {
  SettingsSection section = SettingsSection::general;
  QString rowKey;
  QString label;
  // The highlighted part of `label` as [start, end), when the label itself matched.
  std::optional<std::pair<int, int>> highlight;

  QString sectionLabel() const { return settings::sectionLabel(section); }
  bool operator==(const SettingsSearchResult&) const = default;
};

class SettingsSearchDelegate final {
 public:
  // The declared rows of every built page, in page order; asked again after each invalidation.
  using RowSource = std::function<std::vector<SettingsRowDeclaration>()>;

  explicit SettingsSearchDelegate(RowSource rows);

  std::vector<SettingsSearchResult> search(const QString& query);
  // Drops the index; the next search builds it again in the current language.
  void invalidateCache() { index_.reset(); }
  bool hasCachedIndex() const { return index_.has_value(); }

  // The query as it is matched: trimmed and folded; empty for nothing to match.
  static QString normalizedQuery(const QString& query);

 private:
  struct Entry {
    SettingsSection section;
    QString rowKey;
    QString label;
    FoldedText foldedLabel;
    QString foldedSubtitle;
    QString foldedSection;
  };
  std::vector<Entry> buildIndex() const;

  RowSource rows_;
  std::optional<std::vector<Entry>> index_;
};

}  // namespace app::settings
