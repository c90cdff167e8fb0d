#pragma once

// What follows a change of status between two emissions of the download list: timings,
// breadcrumbs, thumbnails, the vault inbox, the cookie leases, the sorting rules, the rating
// counter, and the automatic follow-up of a failure (a link refresh, a restart from the browser
// recipe, or a scheduled retry). The other parts of the queue hear of the new list from here.

#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>

namespace app::media_output {
class DownloadThumbnailService;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::downloads {

class CookieLeaseStore;
class DownloadNotices;
class DownloadOrdering;
class DownloadQueueDispatcher;
class DownloadRetryCoordinator;
class DownloadStallWatch;

class DownloadStatusFollowUp final : public QObject, public std::enable_shared_from_this<DownloadStatusFollowUp> {
  Q_OBJECT

public:
  struct Dependencies {
    std::function<settings::SettingsState()> settings;
    // None: no vault.
    std::shared_ptr<VaultDispatchAccess> vault;
    // None: no local thumbnails are made or deleted.
    std::shared_ptr<media_output::DownloadThumbnailService> thumbnails;
    // Leases of a download are deleted once its row leaves the running statuses; none: no leases.
    std::shared_ptr<CookieLeaseStore> cookieLeases;
    // The completed-downloads counter of the rating prompt lives here; none: not counted.
    std::function<preferences::PreferenceStore*()> preferences;
    // The parts that follow the list; each outlives this one's work through its own holders.
    std::shared_ptr<DownloadQueueDispatcher> dispatcher;
    std::shared_ptr<DownloadRetryCoordinator> retries;
    std::shared_ptr<DownloadNotices> notices;
    std::shared_ptr<DownloadOrdering> ordering;
    // None: no stall watch.
    DownloadStallWatch* stallWatch = nullptr;
  };

  static std::shared_ptr<DownloadStatusFollowUp> create(Dependencies dependencies);
  ~DownloadStatusFollowUp() override;
  Q_DISABLE_COPY_MOVE(DownloadStatusFollowUp)

  // Later lists change nothing.
  void dispose() { disposed_ = true; }

  // The list went from `previous` to `rows` (a structural change); the queue is kicked after.
  void listChanged(const QList<DownloadEntity>& previous, const QList<DownloadEntity>& rows);

  // When the row entered its current processing stretch; none when it is not processing.
  std::optional<QDateTime> postProcessStartedAt(qint64 id) const;

  // Raised once, by the tenth completed download; the screen that asks for a rating resets it.
  bool ratingTrigger() const { return ratingTrigger_; }
  void resetRatingTrigger() { ratingTrigger_ = false; }

Q_SIGNALS:
  void ratingTriggered();

private:
  explicit DownloadStatusFollowUp(Dependencies dependencies);
  void handleRowTransition(const DownloadEntity* old, const DownloadEntity& row, std::optional<bool>& notificationsKnown);
  bool notificationsEnabled(std::optional<bool>& known) const;
  bool inVaultInbox(const QString& savePath);
  void runFailureFollowUp(const DownloadEntity& row, bool notificationsEnabled);
  void releaseFinalFailedVaultDownload(qint64 id);
  void checkRatingTrigger();

  Dependencies deps_;
  bool disposed_ = false;
  QHash<qint64, QDateTime> postProcessStartedAt_;
  static constexpr qsizetype kMaxKnownSavePaths = 256;
  QHash<QString, bool> inboxBySavePath_;
  bool ratingTrigger_ = false;
};

}  // namespace app::downloads
