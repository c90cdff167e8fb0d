#pragma once

// The find bar under the browser toolbar: a field searched on every keystroke, "n of m" (or the
// no-matches text), previous and next, and close. Enter goes to the next match, Escape closes;
// it slides in and out.

#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;
class QPropertyAnimation;

namespace app::browser {

class BrowserIconButton;

class FindInPageBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBarHeight = 44;

  FindInPageBar(bool compact, QWidget* parent = nullptr);

  void setCounts(int currentIndex, int totalMatches);
  // Empties the field without a search.
  void clear();
  // Plays the slide-in and focuses the field.
  void open();
  QLineEdit* field() const { return field_; }
  QLabel* countLabel() const { return count_; }
  BrowserIconButton* previousButton() const { return previous_; }
  BrowserIconButton* nextButton() const { return next_; }
  BrowserIconButton* closeButton() const { return close_; }

 Q_SIGNALS:
  void searchRequested(const QString& text);
  void nextRequested();
  void previousRequested();
  void closeRequested();

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();
  void refresh();
  void startClose();

  bool compact_;
  bool closing_ = false;
  bool clearing_ = false;
  int index_ = 0;
  int total_ = 0;
  QWidget* row_;
  QLineEdit* field_;
  QLabel* count_;
  BrowserIconButton* previous_;
  BrowserIconButton* next_;
  BrowserIconButton* close_;
  QPropertyAnimation* slide_;
};

}  // namespace app::browser
