/*
 * Holds the link text, cursor and focus flag and signals changes to them. Setters that would
 * change nothing stay silent, which ends the echo when a view mirrors the field both ways.
 */
#include "features/home/header/link_field_controller.h"

#include <algorithm>

namespace app::home {

LinkFieldController::LinkFieldController(QObject* parent) : QObject(parent) {}

void LinkFieldController::setText(const QString& text) {
  setTextFromView(text, static_cast<int>(text.size()));
}

void LinkFieldController::setTextFromView(const QString& text, int cursorPosition) {
  // Both members are stored before either signal goes out, so a slot on textChanged() already
  // reads the matching cursor. Shortening "abcd" to "ab" with the cursor given as 4 leaves it at
  // 2.
  const bool textChangedNow = text != text_;
  text_ = text;
  const int clamped = std::clamp(cursorPosition, 0, static_cast<int>(text_.size()));
  const bool cursorMoved = clamped != cursorPosition_;
  cursorPosition_ = clamped;
  if (textChangedNow) {
    Q_EMIT textChanged(text_);
  }
  if (cursorMoved) {
    Q_EMIT cursorPositionChanged(cursorPosition_);
  }
}

void LinkFieldController::setCursorPosition(int position) {
  const int clamped = std::clamp(position, 0, static_cast<int>(text_.size()));
  if (clamped == cursorPosition_) {
    return;
  }
  cursorPosition_ = clamped;
  Q_EMIT cursorPositionChanged(cursorPosition_);
}

void LinkFieldController::requestFocus() { Q_EMIT focusRequested(); }

void LinkFieldController::unfocus() { Q_EMIT unfocusRequested(); }

void LinkFieldController::setHasFocus(bool focused) {
  if (focused == hasFocus_) {
    return;
  }
  hasFocus_ = focused;
  Q_EMIT focusChanged(hasFocus_);
}

}  // namespace app::home
