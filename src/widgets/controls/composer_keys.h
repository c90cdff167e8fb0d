#pragma once

// The keys of a text field that sends what was typed: Enter (either key) sends, Shift+Enter starts
// a new line.

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>

namespace app::controls {

// Whether this event, seen by a composer field's filter, asks to send.
inline bool isComposerSendKey(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier);
}

}  // namespace app::controls
