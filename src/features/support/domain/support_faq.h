#pragma once

// The frequently asked questions: one table of entries, each an id and a category; its texts are
// catalogue entries found by the id ("faq.q.<id>", "faq.a.<id>") with "{app}" filled with the
// brand's name. Which entries a search or a category shows is decided here.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <array>
#include <optional>

namespace app::support {

// Also the order of the chips and of the grouped list.
enum class FaqCategory {
  gettingStarted,
  downloadProblems,
  qualityFormats,
  subtitles,
  playlists,
  browser,
  files,
  studio,
  network,
  appPrivacy,
};

inline constexpr std::array<FaqCategory, 10> kFaqCategories{
    FaqCategory::gettingStarted, FaqCategory::downloadProblems, FaqCategory::qualityFormats, FaqCategory::subtitles,
    FaqCategory::playlists,      FaqCategory::browser,          FaqCategory::files,          FaqCategory::studio,
    FaqCategory::network,        FaqCategory::appPrivacy};

struct FaqEntry {
  QString id;
  FaqCategory category = FaqCategory::gettingStarted;

  QString question() const;
  QString answer() const;
  // Question, a blank and answer, lower-cased: what a search looks in.
  QString haystack() const;
  bool operator==(const FaqEntry&) const = default;
};

QString faqCategoryName(FaqCategory category);
// "{app}" replaced by the running brand's name.
QString faqBrand(QString text);
const QList<FaqEntry>& faqEntries();
const FaqEntry* faqEntryById(const QString& id);
QString faqAllLabel();
QString faqCategoryLabel(FaqCategory category);
qsizetype faqCategoryCount(FaqCategory category);

// The trimmed, lower-cased query; searching when it is not empty.
QString faqEffectiveQuery(const QString& query);
// Searching: the entries whose haystack holds the query as plain text, whatever the category.
// Otherwise the category's entries, or every entry for none.
QList<FaqEntry> faqShownEntries(const QString& query, std::optional<FaqCategory> category);

// The haystacks of every entry in the language shown when it was built. The FAQ builds one per
// language switch, so a keystroke compares without translating and lower-casing every entry.
class FaqSearchIndex {
 public:
  FaqSearchIndex() { rebuild(); }
  // Takes the texts of the language shown now.
  void rebuild();
  // As faqShownEntries, against the texts of the last rebuild.
  QList<FaqEntry> shownEntries(const QString& query, std::optional<FaqCategory> category) const;

 private:
  QList<QString> haystacks_;
};

// The entry another part of the app wants the FAQ to open; the FAQ empties it once it acted.
class SupportFaqFocusProvider final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // One per owner (the app's navigation notifier), made on first use.
  static SupportFaqFocusProvider& of(QObject& owner);

  const std::optional<QString>& value() const { return value_; }
  void set(std::optional<QString> id);

 Q_SIGNALS:
  void changed();

 private:
  std::optional<QString> value_;
};

}  // namespace app::support
