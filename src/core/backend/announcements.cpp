#include "core/backend/announcements.h"

#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::backend {

QStringList storedAnnouncementDismissals(const preferences::PreferenceStore& preferences) {
  const auto stored = preferences.getStringList(QString::fromLatin1(kAnnouncementDismissalsKey));
  if (!stored.isSuccess() || !stored.dataOrThrow()) return {};
  return *stored.dataOrThrow();
}

std::vector<AnnouncementResponse> withoutDismissedAnnouncements(std::vector<AnnouncementResponse> fetched,
                                                                const QStringList& stored,
                                                                const QSet<QString>& dismissedThisRun) {
  std::erase_if(fetched, [&](const AnnouncementResponse& announcement) {
    return dismissedThisRun.contains(announcement.id) || stored.contains(announcement.id);
  });
  return fetched;
}

namespace {

// None when the text is absent or not a date and time.
std::optional<QDateTime> announcementTimeBound(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QDateTime moment = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!moment.isValid()) return std::nullopt;
  return moment;
}

}  // namespace

std::vector<AnnouncementResponse> visibleAnnouncements(std::vector<AnnouncementResponse> announcements,
                                                       const QSet<QString>& hiddenIds, const QDateTime& now,
                                                       const QSet<QString>& dismissedIds) {
  std::erase_if(announcements, [&](const AnnouncementResponse& announcement) {
    if (hiddenIds.contains(announcement.id)) return true;
    if (!announcement.isCritical() && dismissedIds.contains(announcement.id)) return true;
    if (const auto starts = announcementTimeBound(announcement.startsAt); starts && *starts > now) return true;
    if (const auto expires = announcementTimeBound(announcement.expiresAt); expires && *expires < now) return true;
    return false;
  });
  return announcements;
}

QSet<QString> rememberedAnnouncementDismissals(const preferences::PreferenceStore& preferences) {
  const QStringList stored = storedAnnouncementDismissals(preferences);
  return QSet<QString>(stored.begin(), stored.end());
}

bool announcementsRefreshDue(const std::optional<QDateTime>& lastFetchStartedAt, const QDateTime& now) {
  if (!lastFetchStartedAt) return false;
  return lastFetchStartedAt->secsTo(now) >= kAnnouncementRefreshPeriod.count();
}

QCoro::Task<void> rememberAnnouncementDismissal(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                AnnouncementResponse announcement) {
  if (!preferences || announcement.isCritical()) co_return;
  QStringList ids = storedAnnouncementDismissals(*preferences);
  if (ids.contains(announcement.id)) co_return;
  ids.append(announcement.id);
  if (ids.size() > kMaxStoredAnnouncementDismissals) ids = ids.mid(ids.size() - kMaxStoredAnnouncementDismissals);
  co_await preferences->setStringList(QString::fromLatin1(kAnnouncementDismissalsKey), std::move(ids));
}

AnnouncementsNotifier::AnnouncementsNotifier(QObject* parent) : QObject(parent) {}

void AnnouncementsNotifier::setAnnouncements(std::vector<AnnouncementResponse> announcements) {
  if (announcements == announcements_) return;
  announcements_ = std::move(announcements);
  Q_EMIT changed();
}

void AnnouncementsNotifier::dismissForThisRun(const QString& id) {
  dismissedIds_.insert(id);
  std::vector<AnnouncementResponse> remaining = announcements_;
  std::erase_if(remaining, [&](const AnnouncementResponse& announcement) { return announcement.id == id; });
  setAnnouncements(std::move(remaining));
}

}  // namespace app::backend
