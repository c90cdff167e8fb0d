#pragma once

// The search sheet's field and its search button on one row. The bar only shows what it is given
// (the hint, whether a search runs) and reports a submit; the sheet decides what a search is.

#include <QtWidgets/QWidget>

class QAction;
class QLineEdit;
class QPushButton;
class QVariantAnimation;

namespace app::explore {

class YouTubeSearchBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 52;

  explicit YouTubeSearchBar(QWidget* parent = nullptr);
  Q_DISABLE_COPY_MOVE(YouTubeSearchBar)

  QLineEdit* field() const { return field_; }
  QPushButton* submitButton() const { return submit_; }
  void setHint(const QString& hint);
  // A search runs: the button is disabled and turns its spinner; Enter still submits.
  void setLoading(bool loading);
  bool loading() const { return loading_; }
  bool clearShown() const;

 Q_SIGNALS:
  void submitted();

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void retranslate();
  void refresh();
  void paintButtonIcon();

  QLineEdit* field_;
  QPushButton* submit_;
  QAction* search_;
  QAction* clear_;
  QVariantAnimation* spin_;
  bool loading_ = false;
  bool focused_ = false;
};

}  // namespace app::explore
