#pragma once

// The layer over the whole window while links are dragged over it: an accent wash and a centred
// card with a download icon and the hint of what may be dropped. It takes no input; drags go
// through to the window's drop target.

#include <QtWidgets/QWidget>

namespace app::navigation {

class DropHandler;

class DropHoverOverlay final : public QWidget {
  Q_OBJECT

 public:
  // Covers `parent` whole and follows its size; hidden at first.
  explicit DropHoverOverlay(QWidget* parent);

  // Shows and raises the overlay whenever the handler says so (hovering, not on the studio).
  void follow(DropHandler* handler);

  // The centred card, in the overlay's coordinates.
  QRect cardRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QRect textRect(int maxWidth) const;
};

}  // namespace app::navigation
