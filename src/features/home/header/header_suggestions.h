#pragma once

// The suggestions panel under the header's link field: online suggestions for the search words in
// the field or, while there are none, the recent searches that match them. It floats over the
// window under the field, follows the field's text and focus by itself, and is driven by the
// header for what only the header knows: busy state, keys (before the field sees them) and what a
// pick does.

#include "features/home/domain/home_search_suggestions.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QKeyEvent;
class QLineEdit;
class QListView;
class QWidget;

namespace app::home {

// The user's recent searches, newest first. Empty while they load, after a failure, and until the
// explore area keeps them.
class HeaderRecentSearches : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual QStringList recentSearches() const = 0;

 Q_SIGNALS:
  void changed();
};

struct HeaderSuggestionRow {
  QString text;
  // A recent search rather than an online suggestion.
  bool recent = false;

  bool operator==(const HeaderSuggestionRow&) const = default;
};

// The rows the panel lists: the first eight online suggestions when there is one, else up to five
// recent searches containing the trimmed field text (any case); never both kinds.
QList<HeaderSuggestionRow> headerSuggestionRows(const HomeSearchSuggestionsState& state, const QStringList& recent,
                                                const QString& fieldText);

class HeaderSuggestionsOverlay;

class HeaderSuggestionsPanel final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(HeaderSuggestionsPanel)

 public:
  static constexpr int kMaxRecentRows = 5;
  static constexpr int kGap = 6;
  static constexpr int kMaxHeight = 360;
  static constexpr int kFallbackWidth = 520;
  static constexpr std::chrono::milliseconds kFocusLossGrace{180};
  static constexpr std::chrono::milliseconds kHighlightFade{110};

  // What a pick does to the field; the defaults act on the line edit itself. The header passes
  // its link controller's setter so the home screen's copy of the text follows.
  struct Actions {
    std::function<void(const QString& text)> setFieldText;
    std::function<void()> unfocusField;
    // Starts what the field now holds (the header's onDownload).
    std::function<void()> onDownload;
  };

  // `anchor` is the box the panel hangs under and takes its width from (the field when none).
  // `recent` may be null: no recent searches. Neither the field nor the notifier is owned.
  HeaderSuggestionsPanel(QLineEdit* field, QWidget* anchor, HomeSearchSuggestionsNotifier* notifier,
                         HeaderRecentSearches* recent, Actions actions, QObject* parent = nullptr);
  ~HeaderSuggestionsPanel() override;

  // The header's busy state; becoming busy closes the panel and keeps it closed.
  void setBusy(bool busy);
  // The height the field counts as before it has been laid out.
  void setCommandHeight(int height);

  // On every text change and focus gain: shows and refreshes the panel, or clears and removes it.
  void syncHomeSuggestions();
  bool canShowSuggestionsForCurrentText() const;
  void showSuggestionsOverlay();
  void removeSuggestionsOverlay();
  // Call with every key the field gets, before the field handles it; true: consumed. Down and Up
  // move the highlight round the rows, Escape closes, Enter picks the highlighted row.
  bool handleSuggestionKeyEvent(const QKeyEvent* event);
  // Makes the field pass its keys here first (for hosts that have no key filter of their own).
  void routeFieldKeys();
  // Puts the text into the field, closes, clears the suggestions, unfocuses and starts it.
  void selectSuggestion(const QString& text);

  bool isShown() const { return shown_; }
  int highlightedSuggestion() const { return highlighted_; }
  const QStringList& shownSuggestions() const { return shownSuggestions_; }
  // The floating panel; visible only while shown with something to list or loading.
  QWidget* overlay() const;
  QListView* list() const;
  QWidget* loadingLine() const;

 Q_SIGNALS:
  // The panel opened, closed or changed its rows or highlight.
  void overlayChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void setHighlight(int index);

  QPointer<QLineEdit> field_;
  QPointer<QWidget> anchor_;
  QPointer<HomeSearchSuggestionsNotifier> notifier_;
  QPointer<HeaderRecentSearches> recent_;
  Actions actions_;
  bool busy_ = false;
  bool shown_ = false;
  bool routesKeys_ = false;
  bool dying_ = false;
  int highlighted_ = -1;
  QStringList shownSuggestions_;
  // The anchor and its ancestors up to the window, watched for moves.
  QList<QPointer<QWidget>> watched_;
  QTimer focusLoss_;
  std::unique_ptr<HeaderSuggestionsOverlay> view_;
};

}  // namespace app::home
