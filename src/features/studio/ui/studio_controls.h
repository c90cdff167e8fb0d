#pragma once

// The studio's shared look: what differs between brands, the panel box, the accent outline of
// outlined buttons, the segmented choice, and the small shapes its buttons draw.

#include "core/config/brand_config.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPainter;

namespace app::controls {
class SegmentedButton;
}

namespace app::studio {

// Brand differences of the studio's layout.
struct StudioBrandLook {
  // Plain rows and headers without tinted tiles, an underlined mode bar, a bar on the selected row.
  bool plain = false;
  int processMaxWidth = 660;
  int zoneMinHeight = 140;
  int radius = 16;
  int buttonRadius = 999;
  // The corners of a panel's process button.
  int processRadius = 12;
};
const StudioBrandLook& studioBrandLook(core::Brand brand);

// The colours one frame of the studio is drawn with.
struct StudioLook {
  core::Brand brand{};
  theme::Brightness brightness = theme::Brightness::light;
  theme::AppSemanticColors roles;

  static StudioLook current(core::Brand brand);
  bool dark() const { return brightness == theme::Brightness::dark; }
  // The brand palette's fourth colour.
  QColor accent() const;
  QColor cardBackground() const;
  QColor muted() const;
  const StudioBrandLook& layout() const { return studioBrandLook(brand); }
};

QColor withAlpha(QColor colour, double opacity);

// Holds a label of changing figures (a clock, a count) at the size of `shape` with every digit
// drawn as the label's widest one: any text of that shape or a shorter one then fits, so a new
// text repaints the label and asks its layout for nothing. Right to left the layout mirrors the
// label's place as usual.
void holdFigureLabelSize(QLabel* label, const QString& shape);

// The box of every studio panel: fill, border and radius (the light theme's faint shadow is left
// to the panel's painter).
void paintPanelDecoration(QPainter& painter, const QRectF& box, const StudioLook& look);
// The outline of an outlined button: the colour at half strength, the focus colour while the button
// shows keyboard focus.
QColor accentOutlineSide(const QWidget* button, const QColor& colour, const StudioLook& look);

// A pill-shaped button: filled with the accent, outlined, or plain text.
class StudioButton final : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { filled, outlined, text, icon };
  StudioButton(Kind kind, QWidget* parent = nullptr);
  void setLook(const StudioLook& look);
  // Drawn before the text; a function so that shapes without a glyph can be drawn too.
  void setIconPainter(std::function<void(QPainter&, const QRectF&, const QColor&)> paint);
  bool hasIcon() const { return bool(icon_); }
  // In place of the brand's accent (a destructive action's error colour); none: the accent.
  void setTone(std::optional<QColor> tone);
  // The icon after the label instead of before it.
  void setIconTrailing(bool trailing) { iconTrailing_ = trailing; update(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Kind kind_;
  StudioLook look_;
  std::optional<QColor> tone_;
  bool hovered_ = false;
  bool iconTrailing_ = false;
  std::function<void(QPainter&, const QRectF&, const QColor&)> icon_;
};

// Small shapes without a glyph of their own.
void paintCloseShape(QPainter& painter, const QRectF& box, const QColor& colour);
void paintPlusShape(QPainter& painter, const QRectF& box, const QColor& colour);
void paintCheckBoxShape(QPainter& painter, const QRectF& box, const QColor& colour, bool ticked);
void paintSwapShape(QPainter& painter, const QRectF& box, const QColor& colour);
void paintStackShape(QPainter& painter, const QRectF& box, const QColor& colour);
// Media time controls keep their direction right to left: they point along the timeline.
void paintRewindShape(QPainter& painter, const QRectF& box, const QColor& colour);
void paintFastForwardShape(QPainter& painter, const QRectF& box, const QColor& colour);
void paintSaveShape(QPainter& painter, const QRectF& box, const QColor& colour);
void paintFlameShape(QPainter& painter, const QRectF& box, const QColor& colour);
// A large four-pointed star with a small one above it: something made by a model.
void paintSparkleShape(QPainter& painter, const QRectF& box, const QColor& colour);

// A choice among labelled values over the shell's segmented button: tapping a segment reports its
// value, also for the one already selected; the caller sets the shown value.
class Segmented final : public QWidget {
  Q_OBJECT

 public:
  struct Option {
    int value;
    QString label;
    friend bool operator==(const Option&, const Option&) = default;
  };
  explicit Segmented(QWidget* parent = nullptr);
  void setOptions(const QList<Option>& options);
  void setValue(int value);
  int value() const { return value_; }

 Q_SIGNALS:
  void tapped(int value);

 private:
  controls::SegmentedButton* segments_;
  QList<Option> options_;
  int value_ = 0;
};

}  // namespace app::studio
