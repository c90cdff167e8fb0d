#pragma once

// A small integer stepper (minus, value, plus) that only reports value - 1 or value + 1; the owner
// clamps, stores and sets the new value. One keyboard stop: Up/Right step up, Down/Left down.
// Assistive technology sees a spin box with its value and bounds.

#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace app::settings {

class SettingsCompactStepper final : public QWidget {
  Q_OBJECT

 public:
  using Changed = std::function<void(int)>;
  SettingsCompactStepper(int value, int minimum, int maximum, Changed onChanged, QWidget* parent = nullptr);

  void setValue(int value);
  int value() const { return value_; }
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  bool canStepDown() const { return value_ > minimum_; }
  bool canStepUp() const { return value_ < maximum_; }
  // Asks the owner for value + delta (one step), when that is within the bounds.
  void step(int delta);
  QToolButton* minusButton() const { return minus_; }
  QToolButton* plusButton() const { return plus_; }

  static void installAccessibility();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void refresh();

  int value_;
  int minimum_;
  int maximum_;
  Changed onChanged_;
  QToolButton* minus_ = nullptr;
  QLabel* label_ = nullptr;
  QToolButton* plus_ = nullptr;
};

}  // namespace app::settings
