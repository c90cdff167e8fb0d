#pragma once

// The FAQ of the Help tab: a search field, category chips with counts, the questions (grouped
// under their categories when every entry is shown) and one open answer at a time. Another part of
// the app opens an entry through SupportFaqFocusProvider; the section then shows its category,
// opens it, scrolls to it and empties the provider.

#include "features/support/domain/support_faq.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace app::controls {
class Chip;
}

namespace app::support {

// One question; a click or Enter opens or closes its answer.
class FaqRow final : public QFrame {
  Q_OBJECT

 public:
  FaqRow(FaqEntry entry, QWidget* parent = nullptr);
  const FaqEntry& entry() const { return entry_; }
  void setExpanded(bool expanded);
  bool expanded() const { return expanded_; }
  void retranslate();

 Q_SIGNALS:
  void toggled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  FaqEntry entry_;
  bool expanded_ = false;
  QLabel* icon_ = nullptr;
  QLabel* question_ = nullptr;
  QLabel* chevron_ = nullptr;
  QLabel* answer_ = nullptr;
};

class SupportFaqSection final : public QWidget {
  Q_OBJECT

 public:
  // `focus`: the provider other parts set (may be null).
  explicit SupportFaqSection(SupportFaqFocusProvider* focus, QWidget* parent = nullptr);
  ~SupportFaqSection() override;
  Q_DISABLE_COPY_MOVE(SupportFaqSection)

  std::optional<FaqCategory> category() const { return category_; }
  const QString& query() const { return query_; }
  const std::optional<QString>& expandedId() const { return expandedId_; }
  // The ids of the rows shown, in order.
  QStringList shownIds() const;
  // The category headings shown (the all-entries view).
  QStringList shownHeadings() const;
  FaqRow* row(const QString& id) const { return rows_.value(id); }
  QLineEdit* searchField() const { return search_; }

  void selectCategory(std::optional<FaqCategory> category);
  void focusEntry(const QString& id);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void refresh();
  void toggle(const QString& id);
  void scrollToFocused();

  QPointer<SupportFaqFocusProvider> focus_;
  FaqSearchIndex searchIndex_;
  QString query_;
  std::optional<FaqCategory> category_ = FaqCategory::downloadProblems;
  std::optional<QString> expandedId_;
  std::optional<QString> focusedId_;

  QLabel* title_ = nullptr;
  QLabel* count_ = nullptr;
  QLineEdit* search_ = nullptr;
  QToolButton* clear_ = nullptr;
  controls::Chip* allChip_ = nullptr;
  QHash<int, controls::Chip*> chips_;
  // Holds the headings, the rows and the no-match view.
  QWidget* rowsBox_ = nullptr;
  QHash<int, QLabel*> headings_;
  QHash<QString, FaqRow*> rows_;
  QWidget* noMatch_ = nullptr;
  QLabel* noMatchText_ = nullptr;
};

}  // namespace app::support
