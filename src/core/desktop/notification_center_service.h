#pragma once

// The application's own list of notifications (the in-app notification centre), apart from the
// desktop's banners: newest first, at most 50, kept across restarts in the preference store under
// "notification_center_data" as one JSON array.

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace app::preferences {
class PreferenceStore;
}

namespace app::desktop {

// Stored by name; the order is that of the stored enumeration.
enum class AppNotificationType {
  downloadStarted,
  downloadComplete,
  downloadFailed,
  ytdlpUpdateCompleted,
  ytdlpUpdateFailed,
  ffmpegUpdateCompleted,
  ffmpegUpdateFailed,
  qualityFallbackApplied,
  ticketReply,
  youtubeNewVideo,
  followingNewUpload,
  appUpdateNotApplied,
};

QString appNotificationTypeName(AppNotificationType type);
// Nothing for a name that is not one of the values.
std::optional<AppNotificationType> appNotificationTypeFromName(const QString& name);

// A text of the catalogue by its key and named arguments, so that a stored entry is worded in the
// language it is shown in.
struct AppNotificationText {
  QString key;
  std::map<QString, QString> args;

  QString worded() const;
  bool operator==(const AppNotificationText&) const = default;
};

struct AppNotification {
  QString id;
  AppNotificationType type = AppNotificationType::downloadComplete;
  // As worded when added: what a reader without the keys shows.
  QString title;
  QString body;
  // The same texts by key, when they came from the catalogue.
  std::optional<AppNotificationText> titleText;
  std::optional<AppNotificationText> bodyText;
  // Local time of the addition; the microseconds beyond the milliseconds apart, as QDateTime
  // holds milliseconds only.
  QDateTime timestamp;
  int extraMicroseconds = 0;
  bool isRead = false;
  std::optional<std::map<QString, QString>> metadata;

  // In the language active now when stored by key, else as stored.
  QString shownTitle() const;
  QString shownBody() const;

  bool operator==(const AppNotification&) const = default;
};

using AppNotificationList = std::vector<AppNotification>;

class NotificationCenterService final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxEntries = 50;
  static constexpr char kStorageKey[] = "notification_center_data";

  // Loads the stored list at once.
  explicit NotificationCenterService(std::shared_ptr<preferences::PreferenceStore> preferences, QObject* parent = nullptr);
  ~NotificationCenterService() override;
  Q_DISABLE_COPY_MOVE(NotificationCenterService)

  // An addition under an existing id replaces that entry and moves it to the top. The store's
  // write is started, not awaited.
  void add(AppNotificationType type, const QString& title, const QString& body, std::optional<QString> id = std::nullopt,
           std::optional<std::map<QString, QString>> metadata = std::nullopt);
  // The same with either text (or both) kept by key, worded again whenever it is shown.
  void add(AppNotificationType type, const QString& title, const QString& body,
           std::optional<AppNotificationText> titleText, std::optional<AppNotificationText> bodyText,
           std::optional<QString> id = std::nullopt, std::optional<std::map<QString, QString>> metadata = std::nullopt);
  const AppNotificationList& notifications() const { return list_; }
  // No more change events.
  void dispose();

  // The stored JSON text of a list, and the list read back from one. An element that does not
  // read is left out alone, so one damaged entry cannot cost the others.
  static QString encode(const AppNotificationList& list);
  static AppNotificationList decode(const QString& text);
  // "YYYY-MM-DDTHH:MM:SS.mmm", then three more digits when the microseconds are not zero.
  static QString formatTimestamp(const QDateTime& local, int extraMicroseconds);

 Q_SIGNALS:
  void notificationsChanged(const app::desktop::AppNotificationList& notifications);

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  AppNotificationList list_;
  bool disposed_ = false;
};

}  // namespace app::desktop
