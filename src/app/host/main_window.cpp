#include "app/host/main_window.h"

#include "core/desktop/host_channel.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

namespace app::host {

namespace {

bool isQuitKey(const QKeyEvent* event) {
  return event->matches(QKeySequence::Quit) ||
         (event->key() == Qt::Key_Q && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("main-window"));
  resize(1200, 800);
  qApp->installEventFilter(this);
}

desktop::HostMessenger& MainWindow::createChildMessenger(QWidget& child, const QString& windowType) {
  auto* messenger = new desktop::HostMessenger(&child);
  if (childRegistrant_) childRegistrant_(*messenger, child, windowType);
  return *messenger;
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Reached only when no shortcut of a screen took the keys first.
  if (isQuitKey(event)) {
    event->accept();
    Q_EMIT quitShortcutPressed();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return QMainWindow::eventFilter(watched, event);
  // Key events stop at their own window, so a dialog over this one would swallow the quit.
  QWidget* top = static_cast<QWidget*>(watched)->window();
  if (top == this || !isQuitKey(static_cast<QKeyEvent*>(event))) return QMainWindow::eventFilter(watched, event);
  for (QWidget* owner = top->parentWidget(); owner; owner = owner->parentWidget()) {
    if (owner == this) {
      Q_EMIT quitShortcutPressed();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace app::host
