#pragma once

// The brand-styled on/off switch: a painted pill whose thumb slides in 160 ms. It keeps no value
// of its own: a click, Enter or Space calls back with the opposite value and the owner sets the
// new one. BrandSwitchListTile is a row of icon, title, subtitle and switch that toggles as a whole.

#include "widgets/controls/app_glyphs.h"

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;

namespace app::controls {

enum class BrandSwitchSize { standard };

class BrandSwitch final : public QAbstractButton {
  Q_OBJECT

 public:
  using ChangeCallback = std::function<void(bool)>;

  BrandSwitch(bool value, ChangeCallback onChanged, QWidget* parent = nullptr);
  void setValue(bool value);
  bool value() const { return value_; }
  void setOnChanged(ChangeCallback onChanged) { onChanged_ = std::move(onChanged); }
  void setActiveColor(std::optional<QColor> colour);
  void setActiveThumbColor(std::optional<QColor> colour);
  // 0 (off) to 1 (on): where the thumb is now.
  double position() const { return position_; }
  QSize sizeHint() const override { return {40, 22}; }

  // Track, border and thumb colours now.
  QColor trackColour() const;
  QColor thumbColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void nextCheckState() override {}
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool value_;
  ChangeCallback onChanged_;
  std::optional<QColor> activeColour_;
  std::optional<QColor> thumbColour_;
  double position_;
  QVariantAnimation* animation_ = nullptr;
  QWidget* thumb_ = nullptr;
};

class BrandSwitchListTile final : public QWidget {
  Q_OBJECT

 public:
  BrandSwitchListTile(bool value, BrandSwitch::ChangeCallback onChanged, const QString& title,
                      const QString& subtitle = {}, AppGlyph leading = AppGlyph::none, QWidget* parent = nullptr);
  void setValue(bool value);
  BrandSwitch* brandSwitch() const { return switch_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  BrandSwitch::ChangeCallback onChanged_;
  QWidget* ring_ = nullptr;
  BrandSwitch* switch_ = nullptr;
};

}  // namespace app::controls
