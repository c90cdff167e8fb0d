#pragma once

// The desktop's notification banners for the whole application, through the freedesktop
// notification server on the session bus (org.freedesktop.Notifications). A notice shown under an
// identifier is replaced in place by the next one under the same identifier and can be dismissed;
// clicks and action buttons come back as the server's signals. Whether notifications are allowed
// is asked of the host's permission channel. Nothing here throws, and a missing or hung server
// never holds the caller beyond the call limit.

#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::desktop {
class MethodChannel;
}

namespace app::desktop {

enum class NotificationPermissionStatus { granted, denied, notDetermined };

struct NotificationServiceOptions {
  // The bus name of the server; tests run one of their own under another name.
  QString serverName = QStringLiteral("org.freedesktop.Notifications");
  // Each call to the server; a server that takes longer counts as failed.
  std::chrono::milliseconds callLimit = std::chrono::seconds(5);
  // The wait before each retry of a permission call that found no host handler (times the try).
  std::chrono::milliseconds permissionRetryStep = std::chrono::milliseconds(150);
};

class NotificationService final : public QObject {
  Q_OBJECT

 public:
  using Callback = std::function<void()>;
  using ActionCallback = std::function<void(int index)>;
  using RestartCallback = std::function<QCoro::Task<void>()>;

  using Options = NotificationServiceOptions;

  static constexpr char kUpdateReadyIdentifier[] = "app-update-ready";

  explicit NotificationService(Options options = {}, QObject* parent = nullptr);
  ~NotificationService() override;
  Q_DISABLE_COPY_MOVE(NotificationService)

  // The process-wide service.
  static NotificationService& instance();

  // Takes the permission channel (may be null), then asks the server for its capabilities and
  // listens to its signals. Without a server the service stays uninitialised and shows nothing.
  QCoro::Task<void> initialize(desktop::MethodChannel* permissionChannel);
  bool initialized() const { return initialized_; }
  // Run first on a click on any notice of show, showIdentified or showWithActions.
  void setOnAnyNotificationClick(Callback callback) { onAnyClick_ = std::move(callback); }

  QCoro::Task<void> show(QString title, QString body, Callback onOpen = {});
  // The open-folder button only when the server shows actions; the completion sound is the
  // server's "complete" sound.
  QCoro::Task<bool> showIdentified(QString identifier, QString title, QString body, Callback onOpen = {},
                                   std::optional<QString> openFolderPath = std::nullopt, bool playCompletionSound = false);
  QCoro::Task<bool> showWithActions(QString identifier, QString title, QString body, QStringList actionLabels,
                                    ActionCallback onAction, Callback onOpen = {});
  QCoro::Task<bool> showUpdateReady(Callback onOpen, RestartCallback onRestart);
  QCoro::Task<void> dismissIdentified(QString identifier);

  QCoro::Task<NotificationPermissionStatus> checkPermission();
  QCoro::Task<bool> requestPermission();
  QCoro::Task<void> openSystemNotificationSettings();

  // The server's capabilities as it listed them at initialisation.
  const QStringList& capabilities() const { return capabilities_; }
  // The server id of the notice shown under an identifier, while it is shown.
  std::optional<uint> serverIdOf(const QString& identifier) const;

  // How a folder is opened: the file manager's service with the folder as a URI, else the
  // desktop's handler for that URI; the path never reaches a command line.
  static void openFolder(const QString& path);
  // Title and body as the server gets them: control characters out, and markup escaped in the
  // body when the server renders markup.
  static QString cleanTitle(const QString& title);
  static QString cleanBody(const QString& body, bool serverRendersMarkup);

 private Q_SLOTS:
  void onActionInvoked(uint id, const QString& actionKey);
  void onNotificationClosed(uint id, uint reason);

 private:
  struct Entry;
  struct Request;
  QCoro::Task<std::optional<uint>> notify(const Request& request, uint replacesId);
  QCoro::Task<bool> showTracked(QString identifier, Request request, std::shared_ptr<Entry> entry);
  QCoro::Task<void> closeOnServer(uint id);
  std::shared_ptr<Entry> entryForServerId(uint id) const;
  void runBodyClick(const std::shared_ptr<Entry>& entry);
  // Ends one Notify call once its answer is taken in (the notice known under `id`, or nothing when
  // refused): the clicks held for that id run now; with no call left open the rest are dropped.
  void settleHeldClicks(std::optional<uint> id);
  // The one road to the permission channel; nothing when there is no channel.
  QCoro::Task<std::optional<QVariant>> invokeWithRetry(QString method, QString* failure);

  Options options_;
  bool initialized_ = false;
  QStringList capabilities_;
  QPointer<desktop::MethodChannel> permissionChannel_;
  bool hasPermissionChannel_ = false;
  Callback onAnyClick_;
  QHash<QString, std::shared_ptr<Entry>> identified_;
  // Notices of plain `show`, by server id, for their clicks.
  QHash<uint, std::shared_ptr<Entry>> untracked_;
  // Notify calls whose answer is not taken in yet. A click can reach us before the answer that
  // names its notice (the answer resumes its caller through the event queue, behind a signal that
  // came just after it); such clicks wait here for the answer instead of being lost.
  int openNotifyCalls_ = 0;
  QList<std::pair<uint, QString>> heldClicks_;
};

}  // namespace app::desktop
