#pragma once

// Watches the user's support tickets in the background and tells the user when the support side
// has answered. Per ticket it remembers the id of the newest support message (its cursor) under
// "ticket_poll_last_reply_ids"; a pass lists the tickets, fetches the ones worth watching one
// after another, and a newest support message that differs from its cursor becomes an in-app
// notice and a desktop notice. Passes never overlap: a tick during a pass is dropped.

#include "core/backend/backend_records.h"
#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace app::backend {
class BackendService;
}
namespace app::desktop {
class NotificationCenterService;
class NotificationService;
}  // namespace app::desktop
namespace app::preferences {
class PreferenceStore;
}

namespace app::support {

// Ticket id to the id of its latest support message (empty while the support side has not
// written), in insertion order. A later value for a known id keeps the id's place.
class TicketCursors {
 public:
  void set(const QString& ticketId, const QString& messageId);
  std::optional<QString> value(const QString& ticketId) const;
  bool contains(const QString& ticketId) const { return values_.contains(ticketId); }
  const QStringList& ids() const { return order_; }
  bool isEmpty() const { return order_.isEmpty(); }

  // "<id>:<message id>" pairs joined by ";". A piece without ":" or starting with it is skipped;
  // everything after the first ":" is the message id.
  static TicketCursors parse(const QString& stored);
  QString serialize() const;

  bool operator==(const TicketCursors&) const = default;

 private:
  QStringList order_;
  QHash<QString, QString> values_;
};

class TicketPollService final : public QObject {
  Q_OBJECT

 public:
  struct Dependencies {
    std::shared_ptr<backend::BackendService> backend;
    std::shared_ptr<preferences::PreferenceStore> preferences;
    desktop::NotificationCenterService* center = nullptr;
    // None: no desktop notices.
    desktop::NotificationService* notifications = nullptr;
    std::function<bool()> systemNotificationsEnabled;
    // A click on the desktop notice of a ticket's new reply.
    std::function<void(const QString& ticketId)> onNotificationClick;
    std::function<bool()> conversationExists;
    std::function<void()> onNewReplies;
    std::chrono::milliseconds firstDelay = std::chrono::seconds(30);
    std::chrono::milliseconds interval = std::chrono::seconds(300);
  };

  explicit TicketPollService(Dependencies deps, QObject* parent = nullptr);
  ~TicketPollService() override;
  Q_DISABLE_COPY_MOVE(TicketPollService)

  // Drops a timer of an earlier start; the first pass comes after `firstDelay`, then one every
  // `interval` for the rest of the run.
  void start();
  bool started() const { return timer_ != nullptr; }
  // One pass; returns at once while another runs or when nothing is worth asking about. Never fails.
  QCoro::Task<void> poll();
  bool busy() const { return busy_; }

  // The id of the last message written by the support side (anything but "device" and "system"),
  // scanning from the end; empty when there is none.
  static QString latestSupportMessageIdOf(const std::optional<QList<backend::MessageResponse>>& messages);
  // Adds the ticket with `latestSupportMessageId` as its cursor unless it has one already; the
  // store's view changes before this returns, the write completes with the task.
  static QCoro::Task<void> watchThread(std::shared_ptr<preferences::PreferenceStore> preferences, QString ticketId,
                                       QString latestSupportMessageId = {});
  static TicketCursors readCursors(const preferences::PreferenceStore& preferences);

 Q_SIGNALS:
  void passFinished();

 private:
  bool shouldPoll() const;
  QCoro::Task<void> checkForNewReplies(QList<backend::TicketListResponse> tickets, QStringList keysAtStart);
  QCoro::Task<void> showSystemNotification(QString ticketId, QString title, QString body);

  Dependencies deps_;
  QTimer* timer_ = nullptr;
  bool busy_ = false;
};

}  // namespace app::support
