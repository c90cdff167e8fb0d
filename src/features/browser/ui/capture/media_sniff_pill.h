#pragma once

// The toolbar's media pill: the number of rows the media panel would show, in the download
// colour; a click opens or closes the panel. Hidden while nothing was found.

#include <QtWidgets/QAbstractButton>

namespace app::browser {

class BrowserMediaCapture;

class MediaSniffPill final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit MediaSniffPill(BrowserMediaCapture& capture, QWidget* parent = nullptr);

  int count() const { return count_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  BrowserMediaCapture& capture_;
  int count_ = 0;
};

}  // namespace app::browser
