#pragma once

// The application's icon in the desktop's tray: a left click shows the main window, the menu offers
// show, restart to update (while an update is ready), new download, downloads, messages to the
// team, settings and quit, and the tooltip tells how much work runs. It also answers whether the
// icon is verifiably on screen, which decides whether closing the main window may hide it.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace app::desktop {

enum class WindowCloseAction { hide, minimize, quit };

// The brand's name without work, else the tasks or downloads plural of the total.
QString trayTooltipForActiveWork(qint64 activeDownloads, qint64 otherActiveWork = 0);
WindowCloseAction windowCloseAction(qint64 activeWork, bool minimizeToTray, bool trayAvailable);

class TrayService final : public QObject {
  Q_OBJECT

 public:
  using Callback = std::function<void()>;
  using AsyncCallback = std::function<QCoro::Task<void>()>;

  explicit TrayService(QObject* parent = nullptr);
  ~TrayService() override;
  Q_DISABLE_COPY_MOVE(TrayService)

  static TrayService& instance();

  QCoro::Task<void> initialize();
  bool initialized() const { return initialized_; }
  // The panel's look as well as the desktop tells it (its dark preference): the icon variant
  // that reads on it; kept until the icon is made, and applied at once after.
  void setDarkPanel(bool dark);
  bool darkPanel() const { return darkPanel_; }

  void updateDownloadStatus(qint64 activeDownloads, qint64 otherActiveWork);
  void updateReadyAction(bool enabled, bool visible);
  // True only when the icon is verifiably shown: it has real geometry on screen (an XEmbed tray),
  // or a StatusNotifierItem host lists it. Answers within `limit`.
  QCoro::Task<bool> canHideWindow(std::chrono::milliseconds limit = std::chrono::seconds(1));

  // Dispatches a menu item by its key ("show", "restart_update", "new_download", "downloads",
  // "vault", "message_team", "settings", "quit"); an unknown key does nothing.
  void onTrayMenuItemClick(const QString& key);

  Callback onNewDownload;
  Callback onShowDownloads;
  Callback onOpenVault;
  Callback onMessageTeam;
  Callback onOpenSettings;
  AsyncCallback onRestartAndUpdate;
  AsyncCallback onQuit;

  QSystemTrayIcon* icon() const { return icon_.get(); }
  QMenu* menu() const { return menu_.get(); }
  const QStringList& lastMenuLabels() const { return lastMenuLabels_; }
  // The menu labels in the active language, in menu order.
  static QStringList currentMenuLabels();

 private:
  void setContextMenu();
  void refreshMenuLanguage();
  void dispatchAction(const QString& name, AsyncCallback handler);
  QCoro::Task<bool> listedByStatusNotifierHost(std::chrono::milliseconds limit);

  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  bool initialized_ = false;
  bool darkPanel_ = false;
  bool showRestartItem_ = false;
  bool restartItemEnabled_ = false;
  // What the tooltip tells, kept for a language switch.
  qint64 activeDownloads_ = 0;
  qint64 otherActiveWork_ = 0;
  QStringList lastMenuLabels_;
};

}  // namespace app::desktop
