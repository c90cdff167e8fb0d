#pragma once

// The rectangle a user drags and resizes over the video stage: the crop box of the transform tool
// and the areas of the blur tool. It is laid over the whole picture and works in frame units
// (0 at the left or top edge, 1 at the right or bottom); it only reports edits, and shows whatever
// rectangle its owner passes in next.

#include "features/studio/ui/studio_controls.h"

#include <QtCore/QRectF>
#include <QtWidgets/QWidget>

#include <functional>

namespace app::studio {

inline constexpr double kRegionMinSide = 0.05;

// Edges kept inside the frame, at least kRegionMinSide wide and high; width and height are
// measured from the edges before they are held, so a corner dragged past a frame edge pushes the
// opposite edge outwards. Returns left, top, width, height.
QRectF clampRegion(double left, double top, double right, double bottom);

class BlurBox final : public QWidget {
  Q_OBJECT

 public:
  using Changed = std::function<void(const QRectF& rect)>;
  BlurBox(bool dimOutside, Changed onChanged, QWidget* parent = nullptr);

  // Left, top, width, height in frame units.
  void setRect(const QRectF& rect);
  QRectF rect01() const { return rect_; }
  void setLook(const StudioLook& look);
  // The box in this widget's pixels.
  QRectF boxRect() const;
  enum class Part { none, body, topLeft, topRight, bottomLeft, bottomRight };
  // The handle's centre, for tests and the pointer.
  QPointF handleCentre(Part corner) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Part partAt(const QPointF& point) const;
  void drag(Part part, double dx, double dy);
  // Paints again the part of the overlay the box covered (`before`, in pixels) or covers now.
  void updateAround(const QRectF& before);

  bool dimOutside_;
  Changed onChanged_;
  QRectF rect_{0, 0, 1, 1};
  StudioLook look_;
  Part dragging_ = Part::none;
  QPointF last_;
};

}  // namespace app::studio
