#pragma once

// A window of every themed control in five states (at rest, hovered, keyboard-focused, selected,
// disabled), for screenshots of the themes and for timing a theme switch.

#include <QtWidgets/QWidget>

class QPushButton;

namespace app::testing {

class ThemeGallery final : public QWidget {
 public:
  // `copies` repeats the whole table (about 110 controls each); `rtlSample` uses Arabic labels.
  explicit ThemeGallery(int copies = 1, bool rtlSample = false, QWidget* parent = nullptr);

  // The filled button of the "focused" column: the one the tests give keyboard focus.
  QPushButton* focusTarget() const { return focusTarget_; }
  QPushButton* restingFilled() const { return restingFilled_; }
  int controlCount() const { return controls_; }

 private:
  QPushButton* focusTarget_ = nullptr;
  QPushButton* restingFilled_ = nullptr;
  int controls_ = 0;
};

}  // namespace app::testing
