#pragma once

// The maker's announcements: the records the backend client fetches, the ones shown now, and the
// dismissals. A dismissal hides an announcement for the rest of the run; except for critical ones
// it is also stored, so that the next fetch drops it after a restart.

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace app::preferences {
class PreferenceStore;
}

namespace app::backend {

struct AnnouncementResponse {
  QString id;
  // Empty when the record has none.
  QString title;
  QString content;
  // "info", "warning", "critical" or anything else the backend sends; "info" when missing.
  QString type = QStringLiteral("info");
  // ISO 8601 texts as sent; none when the record has none.
  std::optional<QString> startsAt;
  std::optional<QString> expiresAt;

  bool isCritical() const { return type == QLatin1String("critical"); }
  bool operator==(const AnnouncementResponse&) const = default;
};

inline constexpr char kAnnouncementDismissalsKey[] = "announcements_dismissed_v1";
inline constexpr int kMaxStoredAnnouncementDismissals = 200;

// The stored dismissed ids, oldest first; none when the key is absent or holds something else.
QStringList storedAnnouncementDismissals(const preferences::PreferenceStore& preferences);

// What a fetch shows: the fetched records without those dismissed before (stored) or in this run.
std::vector<AnnouncementResponse> withoutDismissedAnnouncements(std::vector<AnnouncementResponse> fetched,
                                                                const QStringList& stored,
                                                                const QSet<QString>& dismissedThisRun);

// What is shown now, in order: not hidden in this run, not dismissed before unless critical, and
// within its start and expiry times (a bound that does not parse is ignored; a zone-less time is
// local time).
std::vector<AnnouncementResponse> visibleAnnouncements(std::vector<AnnouncementResponse> announcements,
                                                       const QSet<QString>& hiddenIds, const QDateTime& now,
                                                       const QSet<QString>& dismissedIds);
QSet<QString> rememberedAnnouncementDismissals(const preferences::PreferenceStore& preferences);

inline constexpr std::chrono::seconds kAnnouncementRefreshPeriod{1800};
// False before the first fetch; true once 30 minutes have passed since the last one started.
bool announcementsRefreshDue(const std::optional<QDateTime>& lastFetchStartedAt, const QDateTime& now);

// Appends the id to the stored list when absent, keeping the newest 200; nothing for a critical
// announcement. Failures are the caller's to ignore.
QCoro::Task<void> rememberAnnouncementDismissal(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                AnnouncementResponse announcement);

// The announcements shown now and the ids dismissed in this run. Empty until the backend client
// publishes a fetch.
class AnnouncementsNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit AnnouncementsNotifier(QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(AnnouncementsNotifier)

  const std::vector<AnnouncementResponse>& announcements() const { return announcements_; }
  const QSet<QString>& dismissedIds() const { return dismissedIds_; }

  // Emits `changed` only when the list differs.
  void setAnnouncements(std::vector<AnnouncementResponse> announcements);
  // Hides every announcement with this id for the rest of the run.
  void dismissForThisRun(const QString& id);

 Q_SIGNALS:
  void changed();

 private:
  std::vector<AnnouncementResponse> announcements_;
  QSet<QString> dismissedIds_;
};

}  // namespace app::backend
