#pragma once

// Where downloads stand and where their files go: the user's priorities, the smart-queue mark of
// new downloads, the segment count of new downloads, the one list row of a batch or playlist run,
// and the sorting rules applied to each completed download before it is announced.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::downloads {

class DownloadRowRepository;
class SmartQueueService;
class SortingRuleService;
class SortingRulesNotifier;

class DownloadOrdering final : public std::enable_shared_from_this<DownloadOrdering> {
public:
  // The notifier's state as the ordering sees it.
  struct Board {
    std::function<const DownloadsState&()> state;
    std::function<void(DownloadsState next)> publish;
    std::function<void(const QString& message)> publishError;
  };
  struct Dependencies {
    std::shared_ptr<DownloadRowRepository> repository;
    std::function<settings::SettingsState()> settings;
    // Which new downloads are marked as boosted; none: the stateless default.
    std::shared_ptr<const SmartQueueService> smartQueue;
    // The user's rules, applied to each completed download before it is announced; none: no
    // sorting.
    std::shared_ptr<SortingRulesNotifier> sortingRules;
    // Places a file without replacing anything; none: the file layer's publishing.
    std::function<QCoro::Task<core::Result<void>>(QString source, QString target)> publishSortedFile;
    // Records a usage event; none: nothing is recorded.
    std::function<void(const QString& event, std::vector<std::pair<QString, QVariant>> properties)> track;
    Board board;
  };

  static std::shared_ptr<DownloadOrdering> create(Dependencies dependencies);
  ~DownloadOrdering();
  DownloadOrdering(const DownloadOrdering&) = delete;
  DownloadOrdering& operator=(const DownloadOrdering&) = delete;

  // Later changes publish nothing.
  void dispose() { disposed_ = true; }

  // ---- priorities ----
  // Shows the new priority at once and stores it; true when it was stored and the download is
  // still listed. A failed write puts the old value back unless the row changed meanwhile. The
  // new order applies from the next queue pass.
  QCoro::Task<bool> setPriority(qint64 id, DownloadPriority priority);
  // For a download listed for the first time: marks it in smartBoostedIds when its platform is
  // one the user downloads from often. Neither its stored priority nor its turn changes.
  void applySmartQueuePriority(const DownloadEntity& download);
  // The parallel segments of a new download from the settings and the current throughput.
  qint64 resolveNumSegments() const;

  // ---- playlist sessions ----
  // The one row of a batch or playlist run in the list. A session matches when it is the state's
  // activePlaylist with this playlistId; each change publishes a new state.
  // False while another session is active; otherwise replaces an ended one and answers true.
  bool startPlaylistSession(const QString& playlistId, qint64 total, const QString& groupId, const QString& title);
  // The run started creating its downloads.
  bool updatePlaylistPhase(const QString& playlistId);
  bool incrementPlaylistCompleted(const QString& playlistId);
  bool incrementPlaylistSkipped(const QString& playlistId);
  bool incrementPlaylistFailed(const QString& playlistId, std::optional<qint64> downloadId = std::nullopt);
  // Finished and inactive, also after a cancel.
  void endPlaylistSession(const QString& playlistId);
  // Inactive in the phase it had.
  void cancelPlaylistSession(const QString& playlistId);
  bool isPlaylistSessionActive(const QString& playlistId) const;

  // ---- sorting rules ----
  // The completed download after the first matching rule moved or renamed it, with its new place
  // stored; unchanged when no rule applies or anything failed (a move whose place cannot be stored
  // is undone).
  QCoro::Task<DownloadEntity> applyPostCompletionRules(DownloadEntity download);

private:
  explicit DownloadOrdering(Dependencies dependencies);
  const DownloadsState& state() const { return deps_.board.state(); }
  void publish(DownloadsState next);
  const PlaylistSession* matchingPlaylistSession(const QString& playlistId) const;
  void publishPlaylistSession(PlaylistSession session);

  Dependencies deps_;
  bool disposed_ = false;
  std::shared_ptr<SortingRuleService> sortingRuleService_;
};

}  // namespace app::downloads
