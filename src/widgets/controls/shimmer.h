#pragma once

// Loading skeletons: bone-coloured pieces inside a Shimmer, whose highlight band sweeps across
// them from left to right, one pass per period. The pieces do not animate by themselves; each one
// paints itself with the gradient of the Shimmer around it.

#include <QtGui/QColor>
#include <QtGui/QLinearGradient>
#include <QtWidgets/QWidget>

#include <chrono>
#include <functional>

class QVariantAnimation;

namespace app::controls {

struct ShimmerColors {
  // On-surface at 8 % (dark) or 12 % (light) over the surface colour.
  static QColor bone();
  // On-surface at 15 % (dark) or 6 % (light) over the surface colour.
  static QColor highlight();
};

class Shimmer final : public QWidget {
  Q_OBJECT

 public:
  explicit Shimmer(QWidget* child, std::chrono::milliseconds period = std::chrono::milliseconds(1500),
                   QWidget* parent = nullptr);
  // 0..1: where the band is now.
  double value() const { return value_; }
  void setValueForTesting(double value);
  // The gradient in this widget's coordinates: bone, bone, highlight, bone, bone at 0, t - 0.15,
  // t, t + 0.15 and 1, from the middle of the left edge to half a width beyond the right edge.
  QLinearGradient gradient() const;
  // The Shimmer that `piece` lies in, or none.
  static Shimmer* around(const QWidget* piece);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation* animation_;
  double value_ = 0;
};

// A bone piece. Shapes: a bar with fully rounded ends, a circle or a box with its corner radius.
class SkeletonPiece : public QWidget {
 public:
  enum class Shape { line, circle, box };
  SkeletonPiece(Shape shape, int width, int height, int radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Shape shape_;
  int radius_;
};

// A bar whose radius is half its height; width -1 stretches.
class SkeletonLine final : public SkeletonPiece {
 public:
  explicit SkeletonLine(int width = -1, int height = 12, QWidget* parent = nullptr)
      : SkeletonPiece(Shape::line, width, height, height / 2, parent) {}
};

class SkeletonCircle final : public SkeletonPiece {
 public:
  explicit SkeletonCircle(int diameter, QWidget* parent = nullptr)
      : SkeletonPiece(Shape::circle, diameter, diameter, diameter / 2, parent) {}
};

class SkeletonBox final : public SkeletonPiece {
 public:
  SkeletonBox(int width, int height, int radius, QWidget* parent = nullptr)
      : SkeletonPiece(Shape::box, width, height, radius, parent) {}
};

// 70 by 22 with the card radius.
class SkeletonBadge final : public SkeletonPiece {
 public:
  explicit SkeletonBadge(QWidget* parent = nullptr);
};

// A bone box of a size with the card radius, inside its own Shimmer.
class ShimmerPlaceholder final : public QWidget {
 public:
  ShimmerPlaceholder(int width, int height, QWidget* parent = nullptr);
};

// A fixed list of `count` items from the builder, `spacing` apart, inside one Shimmer.
class SkeletonList final : public QWidget {
 public:
  SkeletonList(int count, const std::function<QWidget*(int index)>& itemBuilder, QMargins padding = {},
               int spacing = 0, QWidget* parent = nullptr);
};

}  // namespace app::controls
