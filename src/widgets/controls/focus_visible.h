#pragma once

// Whether keyboard focus should be visible now: a plain key press turns it on, a pointer press
// turns it off. One flag for the process; every focus ring reads it.

#include <QtCore/QObject>

namespace app::controls {

class FocusVisible final : public QObject {
  Q_OBJECT

 public:
  // The single instance, created on first use and installed as an event filter of the
  // application (when one exists).
  static FocusVisible& instance();

  bool value() const { return keyboard_; }
  // For tests and for screens that move focus on the user's behalf.
  void setKeyboard(bool keyboard);

 Q_SIGNALS:
  void changed(bool visible);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FocusVisible();

  // Starts true: until the user clicks, a window opened from the keyboard shows where focus is.
  bool keyboard_ = true;
  int lastReleaseKey_ = 0;
  quint64 lastReleaseTime_ = 0;
};

}  // namespace app::controls
