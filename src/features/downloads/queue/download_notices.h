#pragma once

// What the queue tells the user and the maker about its downloads: the notice coordinator with the
// delivery channels it hands it, the usage and diagnostics events of status changes (with the
// timings they measure), error-report breadcrumbs and failure reports. It reads nothing of the
// queue but what its hooks answer.

#include "core/utils/task_forward.h"
#include "features/downloads/public/queue/download_telemetry.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

class DownloadNoticeChannels;
class DownloadNotificationCoordinator;
struct DownloadNotificationMessage;

class DownloadNotices final : public std::enable_shared_from_this<DownloadNotices> {
public:
  struct Dependencies {
    // Where notices go; none: nowhere.
    std::shared_ptr<DownloadNoticeChannels> channels;
    // The quiet time after the last change of a group before its one notice.
    std::chrono::milliseconds groupDelay = std::chrono::seconds(3);
    // Usage and diagnostics events; none: none are sent.
    std::shared_ptr<DownloadAnalyticsTracker> analytics;
    // The backend's failure report and the local failure record; none: neither.
    std::shared_ptr<DownloadFailureReporting> failureReports;
    // Breadcrumbs, handed scrubbed; none: none are kept.
    std::function<void(const QString& name, const QVariantMap& data)> breadcrumb;
    // Hears every terminal download before the coordinator does; none: nobody else.
    std::function<void(const DownloadEntity& row)> terminalListener;
    // Whether notices are wanted now; none: never.
    std::function<bool()> notificationsWanted;
    // An automatic follow-up of `id` is pending, so its failure is not final yet; none: never.
    std::function<bool(qint64 id)> hasPendingRecovery;
    // Whether `id` is still in the list, for a notice's tap; none: never.
    std::function<bool(qint64 id)> isListed;
    // The longest stall of `id`, taken for its completion event; none: 0.
    std::function<qint64(qint64 id)> takeMaxStallMs;
  };

  static std::shared_ptr<DownloadNotices> create(Dependencies dependencies);
  ~DownloadNotices();
  DownloadNotices(const DownloadNotices&) = delete;
  DownloadNotices& operator=(const DownloadNotices&) = delete;

  void dispose();
  DownloadNotificationCoordinator* coordinator() const;
  void updateSnapshot(const QList<DownloadEntity>& rows);

  // A download ended for good and nothing follows: the listener hears it, then the coordinator.
  void announceTerminal(const DownloadEntity& row);
  // A notice's tap: home, with the download's details when it is still in the list.
  void openTarget(const DownloadNotificationMessage& message);

  void track(const QString& event, TelemetryProperties properties,
             TelemetryCategory category = TelemetryCategory::usage) const;
  void leaveBreadcrumb(const QString& name, QVariantMap data) const;

  // The events and breadcrumbs of one row's step from `old` (none: first seen) to `row`.
  // `retrySource`/`adviceId` describe the retry that made it start downloading, if any.
  void trackTransition(const DownloadEntity* old, const DownloadEntity& row, std::optional<QString> retrySource,
                       std::optional<QString> adviceId);
  // A row failed: its breadcrumb, error event and failure report; announced when nothing follows
  // it up (`followUp`) and notices are on. Vault inbox rows keep their error text out.
  void reportFailure(const DownloadEntity& row, bool followUp, bool vaultInbox, DownloadErrorCode code,
                     bool notificationsEnabled);
  // Timings of rows no longer listed are dropped.
  void retainOnly(const QSet<qint64>& listed);

private:
  explicit DownloadNotices(Dependencies dependencies);
  void init();
  QCoro::Task<void> deliverSystem(DownloadNotificationMessage message);

  Dependencies deps_;
  bool disposed_ = false;
  std::shared_ptr<DownloadNotificationCoordinator> coordinator_;
  QHash<qint64, QDateTime> startedAt_;
  QHash<qint64, QDateTime> firstProgressAt_;
  QHash<qint64, QDateTime> postProcessFirstStartedAt_;
};

}  // namespace app::downloads
