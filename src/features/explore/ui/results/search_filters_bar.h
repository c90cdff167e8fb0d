#pragma once

// The three filter chips over the results (sort, duration, upload date) and the clear button.
// Each chip opens a modal dialog of radio rows; a choice goes out through the change action only,
// with the other two fields kept. The bar keeps no state: it shows the filters it is given.

#include "features/explore/domain/youtube_search_filters.h"

#include <QtWidgets/QWidget>

#include <functional>

class QPushButton;
class QToolButton;

namespace app::explore {

class SearchFiltersBar final : public QWidget {
  Q_OBJECT

 public:
  using Change = std::function<void(const YouTubeSearchFilters&)>;
  static constexpr int kDialogMaxWidth = 420;

  explicit SearchFiltersBar(Change change, QWidget* parent = nullptr);

  void setFilters(const YouTubeSearchFilters& filters);
  const YouTubeSearchFilters& filters() const { return filters_; }
  QToolButton* sortChip() const { return sort_; }
  QToolButton* durationChip() const { return duration_; }
  QToolButton* uploadDateChip() const { return uploadDate_; }
  QPushButton* clearButton() const { return clear_; }

  // The dialog of one choice: rows in declaration order, the current one checked. The choice,
  // or none when dismissed.
  template <typename T>
  static std::optional<T> choose(QWidget* parent, const QString& title, T current, const QList<T>& values,
                                 const std::function<QString(T)>& labelOf);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void openSort();
  void openDuration();
  void openUploadDate();

  Change change_;
  YouTubeSearchFilters filters_;
  QToolButton* sort_;
  QToolButton* duration_;
  QToolButton* uploadDate_;
  QPushButton* clear_;
};

// The modal dialog behind a chip; answers the row index chosen, or -1.
int runSearchChoiceDialog(QWidget* parent, const QString& title, const QStringList& labels, int current);

template <typename T>
std::optional<T> SearchFiltersBar::choose(QWidget* parent, const QString& title, T current, const QList<T>& values,
                                          const std::function<QString(T)>& labelOf) {
  QStringList labels;
  for (const T value : values) labels << labelOf(value);
  const int chosen = runSearchChoiceDialog(parent, title, labels, static_cast<int>(values.indexOf(current)));
  if (chosen < 0 || chosen >= values.size()) return std::nullopt;
  return values[chosen];
}

}  // namespace app::explore
