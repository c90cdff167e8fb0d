#pragma once

// The fade-and-slide used when the main window switches content, and the rule that turns it off
// when the desktop asks for reduced animations.

#include <chrono>

class QAbstractAnimation;
class QWidget;

namespace app::theme {

class AppTransitions final {
 public:
  AppTransitions() = delete;

  static constexpr std::chrono::milliseconds kSwitchDuration{200};
  static constexpr std::chrono::milliseconds kRouteForward{250};
  static constexpr std::chrono::milliseconds kRouteReverse{200};
  // The slide starts this fraction of the child's height below its resting place.
  static constexpr double kSlideOffset = 0.03;

  // 200 ms, or zero when animations are off (the current appearance's setting by default).
  static std::chrono::milliseconds duration(bool animations);
  static std::chrono::milliseconds duration();

  // Fades the widget in while it slides up from 3 % of its height below its place to rest, both
  // driven by one linear animation, which is returned running (it deletes itself at the end).
  // Nothing is started, and nothing returned, for a zero duration: the widget shows as it is.
  static QAbstractAnimation* fadeSlideIn(QWidget* widget, std::chrono::milliseconds duration);
  // fadeSlideIn with duration(), i.e. nothing when animations are off.
  static QAbstractAnimation* responsiveFadeSlideIn(QWidget* widget);
};

}  // namespace app::theme
