#include "widgets/controls/focus_visible.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>

namespace app::controls {
namespace {

bool focusVisibleIsModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
    case Qt::Key_unknown:
      return true;
    default:
      return false;
  }
}

}  // namespace

FocusVisible::FocusVisible() {
  if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

FocusVisible& FocusVisible::instance() {
  // Lives as long as the process, like the application it filters.
  static FocusVisible* flag = new FocusVisible();
  return *flag;
}

void FocusVisible::setKeyboard(bool keyboard) {
  if (keyboard_ == keyboard) return;
  keyboard_ = keyboard;
  Q_EMIT changed(keyboard_);
}

bool FocusVisible::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyRelease: {
      const auto* key = static_cast<const QKeyEvent*>(event);
      if (!key->isAutoRepeat()) {
        lastReleaseKey_ = key->key();
        lastReleaseTime_ = key->timestamp();
      }
      break;
    }
    case QEvent::KeyPress: {
      const auto* key = static_cast<const QKeyEvent*>(event);
      // A key held since before a click repeats without meaning a new keyboard use; shortcuts
      // under Ctrl, Alt or Meta are not navigation either. X11 sends a repeat as a release and a
      // press of the same moment, which the toolkit cannot always pair when events queue up.
      const bool repeat = key->isAutoRepeat() || (key->key() == lastReleaseKey_ && key->timestamp() == lastReleaseTime_);
      if (repeat || focusVisibleIsModifierKey(key->key())) break;
      if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) break;
      setKeyboard(true);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
      setKeyboard(false);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace app::controls
