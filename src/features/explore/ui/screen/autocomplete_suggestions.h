#pragma once

// The suggestions the search sheet shows in place of its results while the user types: a loading
// box, or a panel of the first 8 suggestions under a heading. Nothing is shown on an error or
// without suggestions. The panel only shows the suggestions' state and reports a choice; the
// keyboard's highlight is kept here so that the sheet's field keeps the focus.

#include <QtCore/QStringList>
#include <QtWidgets/QAbstractButton>

class QLabel;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace app::explore {

struct AutocompleteState;

// One suggestion: an icon, the text on one line and a north-west arrow; the pointer over it (or
// the keyboard's highlight) tints it. A button to assistive tools, labelled with the suggestion;
// it never takes the focus.
class AutocompleteSuggestionRow final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit AutocompleteSuggestionRow(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  QString shownText() const;
  bool hovered() const { return hovered_; }
  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  QSize sizeHint() const override;

 Q_SIGNALS:
  void tapped(const QString& text);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void settle();

  QString text_;
  QString shown_;
  QVariantAnimation* tint_;
  bool hovered_ = false;
  bool highlighted_ = false;
};

class AutocompleteSuggestions final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxRows = 8;
  static constexpr int kMaxWidth = 720;
  static constexpr int kMaxHeight = 420;

  explicit AutocompleteSuggestions(QWidget* parent = nullptr);
  Q_DISABLE_COPY_MOVE(AutocompleteSuggestions)

  void present(const AutocompleteState& state);
  // What shows: "loading", "suggestions" or "" (nothing).
  QString content() const { return content_; }
  QList<AutocompleteSuggestionRow*> rows() const { return rows_; }
  // The keyboard's row, -1 for none; moving past either end wraps through none.
  int highlighted() const { return highlighted_; }
  void moveHighlight(int step);
  void resetHighlight() { setHighlighted(-1); }
  // The highlighted suggestion, empty without one.
  QString highlightedText() const;

 Q_SIGNALS:
  void selected(const QString& suggestion);

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void retranslate();
  void setHighlighted(int row);
  void place();

  QWidget* loading_;
  QLabel* loadingLabel_;
  QWidget* surface_;
  QLabel* headingIcon_ = nullptr;
  QLabel* heading_;
  QScrollArea* scroll_;
  QWidget* listBody_;
  QVBoxLayout* list_;
  QList<AutocompleteSuggestionRow*> rows_;
  QString content_;
  int highlighted_ = -1;
  bool retheming_ = false;
};

}  // namespace app::explore
