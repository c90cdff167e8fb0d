#pragma once

// The application's main window. The host creates it hidden; the library places and shows it.
// Ctrl+Q that no screen of the library takes is the system's quit request, also from a dialog the
// window owns (a modal one keeps the keys from reaching the window itself).

#include <QtWidgets/QMainWindow>

#include <functional>

namespace app::desktop {
class HostMessenger;
}

namespace app::host {


class MainWindow final : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  Q_DISABLE_COPY_MOVE(MainWindow)

  // Installs the channels a child window of that type gets (floating capture, picture in
  // picture, or any other) into its own messenger, which the child owns.
  using ChildChannelRegistrant = std::function<void(desktop::HostMessenger& messenger, QWidget& child, const QString& type)>;
  void setChildChannelRegistrant(ChildChannelRegistrant registrant) { childRegistrant_ = std::move(registrant); }
  desktop::HostMessenger& createChildMessenger(QWidget& child, const QString& windowType);

 Q_SIGNALS:
  void quitShortcutPressed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ChildChannelRegistrant childRegistrant_;
};

}  // namespace app::host
