#pragma once

// The child windows of this process (the floating capture popup), each with the argument text it
// was created with and a messenger of its own made by the main window, so the channels its type
// gets (the floating panel's) are bound. It outlives the window handles of the capture runtime: a
// handle made after a rebuilt container finds the popup that is still there.

#include "features/capture/domain/floating_window.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>

class QWidget;

namespace app::desktop {
class HostMessenger;
}

namespace app::host {

class MainWindow;

class ChildWindowRegistry final : public QObject, public capture::MultiWindowFacility {
  Q_OBJECT

 public:
  // Without a main window the messengers get no channels of the host's own.
  explicit ChildWindowRegistry(MainWindow* mainWindow, QObject* parent = nullptr);
  ~ChildWindowRegistry() override;
  Q_DISABLE_COPY_MOVE(ChildWindowRegistry)

  QList<WindowInfo> windows() const override;
  qint64 createWindow(const QString& arguments, bool hiddenAtLaunch, const QString& windowType) override;
  bool showWindow(qint64 id) override;
  bool hideWindow(qint64 id) override;
  bool destroyWindow(qint64 id) override;
  desktop::MethodChannel* channel(qint64 id, const QString& name) override;

  QWidget* window(qint64 id) const;
  desktop::HostMessenger* messenger(qint64 id) const;

 Q_SIGNALS:
  // The window exists and its messenger is bound; its content may attach now.
  void windowCreated(qint64 id, QWidget* window, const QString& windowType);

 private:
  struct Entry {
    QPointer<QWidget> window;
    QPointer<desktop::HostMessenger> messenger;
    QString arguments;
  };
  const Entry* live(qint64 id) const;

  QPointer<MainWindow> mainWindow_;
  QHash<qint64, Entry> entries_;
  qint64 nextId_ = 1;
};

}  // namespace app::host
