#pragma once

// Tells the user once that a download ended for good: an entry in the in-app notification centre
// and, while the main window has no focus, a system notification. Downloads that belong together
// (a batch, a source execution selection, the items of one TikTok post) are told as one notice once
// all of them have ended, 3 s after the last change, so that a burst of endings is one message. The
// same notice (id and texts) is never delivered twice. Main event loop only.

#include "core/desktop/notification_center_service.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace app::downloads {

class BoundedDebounce;

struct DownloadNotificationMessage {
  // "download:<id>" or "download_group:<group key>".
  QString id;
  desktop::AppNotificationType type = desktop::AppNotificationType::downloadComplete;
  QString title;
  QString body;
  // The same texts by key, for the in-app entry to word them in the language it is shown in.
  std::optional<desktop::AppNotificationText> titleText;
  std::optional<desktop::AppNotificationText> bodyText;
  std::map<QString, QString> metadata;
  // The open-folder action of the system notification; none when nothing completed.
  std::optional<QString> openFolderPath;
  // A completion: the system notification plays the completion sound.
  bool success = false;

  // Type name, title and body: two messages under one id with one fingerprint are one notice.
  QString fingerprint() const;
  bool operator==(const DownloadNotificationMessage&) const = default;
};

// The delivery channels of the downloads notifier. The defaults reach nothing and the main window
// counts as focused, so that nothing is shown where no desktop is wired in.
class DownloadNoticeChannels {
public:
  virtual ~DownloadNoticeChannels() = default;
  // Adds the in-app entry, replacing one under the same id; throws when the centre is unavailable.
  virtual void addInApp(const DownloadNotificationMessage& /*message*/) {}
  // Shows or replaces the system notification under the message's id; `onOpen` is its tap.
  virtual QCoro::Task<void> showSystem(DownloadNotificationMessage message, std::function<void()> onOpen);
  virtual QCoro::Task<void> dismissSystem(QString identifier);
  virtual bool isMainWindowFocused() const { return true; }
  // True when a source execution announces the download in its own grouped notice.
  virtual QCoro::Task<bool> isGroupedSourceExecution(qint64 downloadId);
  // Brings the main window to the home screen, showing the download's details when given.
  virtual void openTarget(std::optional<qint64> /*downloadId*/) {}
};

class DownloadNotificationCoordinator final {
public:
  struct Callbacks {
    // An automatic retry or recovery of the download is armed, running or waiting.
    std::function<bool(qint64 id)> hasPendingRecovery;
    std::function<QCoro::Task<void>(DownloadNotificationMessage message)> deliverInApp;
    std::function<QCoro::Task<void>(DownloadNotificationMessage message)> deliverSystem;
    std::function<QCoro::Task<void>(QString identifier)> dismissSystem;
    std::function<bool()> notificationsWanted;
    // True when a source execution tells the user about the download in its own notice; none or
    // a failure: not owned.
    std::function<QCoro::Task<bool>(qint64 id)> isGroupedSourceExecution;
    // None: whether the main window has focus.
    std::function<bool()> isFocused;
    std::chrono::milliseconds groupDelay = std::chrono::seconds(3);
  };

  static constexpr int kMaxRememberedFingerprints = 256;

  explicit DownloadNotificationCoordinator(Callbacks callbacks);
  ~DownloadNotificationCoordinator();
  DownloadNotificationCoordinator(const DownloadNotificationCoordinator&) = delete;
  DownloadNotificationCoordinator& operator=(const DownloadNotificationCoordinator&) = delete;

  // "playlist:<id>" for a batch or a source execution selection, "source:tiktok_post:<selection>"
  // for the items of one TikTok post, else none (told on its own).
  static std::optional<QString> logicalGroupKey(const DownloadEntity& download);

  // The current list, at the start of every status pass; a pending group whose members or their
  // statuses changed waits its full delay again.
  void updateSnapshot(const QList<DownloadEntity>& rows);
  // A download ended for good (completed after its sorting rules, or failed with nothing to follow).
  QCoro::Task<void> handleTerminal(DownloadEntity download);
  void dispose();

  bool isDisposed() const;
  // Groups waiting for their delay (tests, diagnostics).
  int pendingGroupCount() const;

private:
  struct State;

  static QCoro::Task<void> deliverGroup(std::shared_ptr<State> state, QString key);
  static QCoro::Task<void> deliverSingle(std::shared_ptr<State> state, DownloadEntity download);
  static QCoro::Task<void> deliver(std::shared_ptr<State> state, DownloadNotificationMessage message);
  static void scheduleGroup(const std::shared_ptr<State>& state, const QString& key);

  // Shared with the deliveries in flight, which may outlive a pass.
  std::shared_ptr<State> state_;
};

}  // namespace app::downloads
