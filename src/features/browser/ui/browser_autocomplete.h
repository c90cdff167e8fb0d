#pragma once

// The address field's suggestions: while the field has focus, every change of its text asks the
// ranking for bookmarks and visits that match and shows them in a drop-down under the field.
// Arrows move the highlight (up past the first entry back to none), Enter opens the highlighted
// one (without one, the field's own submit runs), Escape puts the page's address back and leaves
// the field. Losing focus closes the list 150 ms later, so a click on it still lands.

#include "features/browser/domain/services/address_bar_autocomplete_service.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QLineEdit;

namespace app::browser {

class BrowserBookmarkService;
class BrowserHistoryService;

class BrowserAutocompleteDropdown final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 520;
  static constexpr int kOffset = 38;
  static constexpr int kRowHeight = 48;

  explicit BrowserAutocompleteDropdown(QWidget* parent);
  void setSuggestions(const QList<AutocompleteSuggestion>& suggestions, int selected);
  QRect rowRect(int index) const;
  int hoveredIndex() const { return hovered_; }

 Q_SIGNALS:
  void picked(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int rowAt(const QPoint& point) const;

  QList<AutocompleteSuggestion> suggestions_;
  int selected_ = -1;
  int hovered_ = -1;
};

struct BrowserAutocompleteDependencies {
  std::shared_ptr<BrowserBookmarkService> bookmarks;
  std::shared_ptr<BrowserHistoryService> history;
  // The address of the page on screen, or empty.
  std::function<QString()> committedUrl;
  std::function<void(const QString& url)> navigate;
  // Takes the focus away from the field.
  std::function<void()> releaseFocus;
};

class BrowserAutocomplete final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCloseDelayMs = 150;

  BrowserAutocomplete(QLineEdit* field, BrowserAutocompleteDependencies dependencies, QObject* parent = nullptr);
  ~BrowserAutocomplete() override;

  const QList<AutocompleteSuggestion>& suggestions() const { return suggestions_; }
  int selectedIndex() const { return selected_; }
  // The drop-down while it shows, else null.
  BrowserAutocompleteDropdown* dropdown() const;

  void updateSuggestions(const QString& text);
  void hideAutocompleteOverlay();
  void selectSuggestion(const AutocompleteSuggestion& suggestion);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool handleKey(QKeyEvent* event);
  void showOverlay();
  void place();

  QLineEdit* field_;
  BrowserAutocompleteDependencies deps_;
  QList<AutocompleteSuggestion> suggestions_;
  int selected_ = -1;
  QPointer<BrowserAutocompleteDropdown> overlay_;
};

}  // namespace app::browser
