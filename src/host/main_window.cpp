/*
 * Creates the messengers of child windows and reports the quit keys as a signal, leaving the
 * quitting to whoever is connected.
 */
#include "host/main_window.h"

#include "host/host_channel.h"

#include <QtGui/QKeyEvent>

namespace app::host {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("main-window"));
  resize(1200, 800);
}

HostMessenger& MainWindow::createChildMessenger(QWidget& child, const QString& windowType) {
  // Owned by the child: the returned reference is valid only as long as that widget lives.
  auto* messenger = new HostMessenger(&child);
  if (childRegistrant_) childRegistrant_(*messenger, child, windowType);
  return *messenger;
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Reached only when no shortcut of a screen took the keys first.
  if (event->matches(QKeySequence::Quit) ||
      (event->key() == Qt::Key_Q && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier)) {
    // Ctrl+Shift+Q does not get here unless the platform makes it the quit key.
    event->accept();
    Q_EMIT quitShortcutPressed();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

}  // namespace app::host
