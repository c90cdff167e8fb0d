// The floor under the application's start-up: Qt Widgets and one empty top-level window, nothing
// else. The start-up bench starts it the way it starts the host and measures it the same way.

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  // The size of the application's window on a first start, so both paint the same area.
  window.resize(1200, 800);
  window.show();
  return QApplication::exec();
}
