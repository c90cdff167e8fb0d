#pragma once

// The home screen's side of whole-playlist downloads: accepting what the playlist sheet hands
// over, the execution's library folder and player playlist (made once, rolled back when the
// commit fails), the download road of one item, and the user's controls over a running
// execution (pause, resume, cancel, retries, removal) together with its linked downloads. Every
// change of the download list is folded back into the items; the preparation itself runs in the
// playlist execution coordinator under the source preparation queue.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "features/executions/public/domain/playlist_execution_rules.h"
#include "features/home/handoffs/link_list_batch.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::work {
class SourcePreparationPermitPool;
}

namespace app::downloads {
struct DownloadEntity;
struct VideoPreview;
}
namespace app::engines {
struct GalleryDlInfo;
}

namespace app::library {
class LibraryRepository;
}

namespace app::executions {
class PlaylistExecutionCoordinator;
class PlaylistExecutionRepository;
class SourceExecutionRepository;
class SourcePreparationCoordinator;
struct PlaylistEnumerationResult;
}  // namespace app::executions

namespace app::home {

// What the playlist sheet hands over when the user downloads its videos.
struct PlaylistExecutionSubmission {
  std::optional<QString> sourcePlaylistId;
  QString sourceUrl;
  QString title;
  std::optional<QString> thumbnail;
  std::optional<QString> uploader;
  std::optional<qint64> reportedTotal;
  qint64 loadedVideoCount = 0;
  executions::PlaylistExecutionSelectionMode selectionMode = executions::PlaylistExecutionSelectionMode::explicit_;
  QStringList selectedVideoIds;
  QStringList excludedVideoIds;
  settings::FormatPresetExtended defaultPreset;
  QHash<QString, settings::FormatPresetExtended> presetByVideoId;
  bool createFolder = false;
  bool createPlayerPlaylist = false;

  bool operator==(const PlaylistExecutionSubmission&) const = default;
};

// The new destination of an execution whose folder could not be made.
struct PlaylistExecutionDestinationChoice {
  enum class Kind { root, collection, computerFolder };
  Kind kind = Kind::root;
  std::optional<QString> collectionId;
};

// What preparing and running an execution rests on besides its stores.
struct PlaylistExecutionPreparationPorts {
  QPointer<core::ProcessWorkAdmissionGate> gate;
  std::shared_ptr<work::SourcePreparationPermitPool> permits;
  std::function<QCoro::Task<core::Result<executions::PlaylistEnumerationResult>>(executions::PlaylistExecutionSession)>
      enumerate;
  std::function<QCoro::Task<core::Result<downloads::VideoPreview>>(QString link)> fetchPreview;
  // Origin of the video platform's thumbnail images (the fallback preview).
  QString thumbnailOrigin = QStringLiteral("https://i.ytimg.com");
  std::function<int()> maxConcurrentDownloads;
  // A fresh execution id; none: a UUID v4.
  std::function<QString()> newExecutionId;
};

// The downloads an item turns into.
struct PlaylistExecutionDownloadPorts {
  std::shared_ptr<downloads::DownloadsNotifier> notifier;
  // The analysis, plan and start of one item (the batch road's services).
  std::shared_ptr<LinkListBatchDependencies> road;
  // A deferred live download taken up again; none: never.
  std::function<QCoro::Task<bool>(qint64 downloadId)> resumeDeferredLiveDownload;
  // A download's row as stored; none when it is gone.
  std::function<QCoro::Task<std::optional<downloads::DownloadEntity>>(qint64 downloadId)> readDownload;
  // A fresh resolution of a TikTok post by the TikTok catalog, past its cache; none: TikTok items fail.
  std::function<QCoro::Task<core::Result<engines::GalleryDlInfo>>(QString url, std::optional<QString> proxyUrl)>
      refreshTikTokInfo;
  // Hands a resolution to the gallery-dl downloads of the post's outputs.
  std::function<void(QString url, engines::GalleryDlInfo info, std::optional<QString> proxyUrl)> rememberTikTokInfo;
};

// The execution's library folder and where it goes.
struct PlaylistExecutionLibraryPorts {
  // Read at each use (the database may be replaced); none: no library.
  std::function<library::LibraryRepository*()> repository;
  std::function<QString()> root;
  // The collection new downloads go to; none: the Library Root.
  std::function<std::optional<QString>()> downloadCollectionDestination;
  // Whether the brand files downloads into the library (the Library Root must be confirmed).
  std::function<bool()> libraryBrand;
  std::function<QCoro::Task<bool>(QString root)> isLibraryRootConfirmed;
  // The interactive confirmation; false when declined.
  std::function<QCoro::Task<bool>()> ensureLibraryRootConfirmed;
  // The destination dialog with an initial collection; none when closed without a choice.
  std::function<QCoro::Task<std::optional<PlaylistExecutionDestinationChoice>>(std::optional<QString> initial)>
      chooseDestination;
  std::function<QCoro::Task<bool>(QString directory)> canWriteToDirectory;
};

// The execution's player playlist.
struct PlaylistExecutionPlayerPlaylistPorts {
  std::function<QCoro::Task<core::Result<bool>>(QString id)> userPlaylistExists;
  std::function<QCoro::Task<core::Result<void>>(QString id, QString name)> upsertUserPlaylist;
  std::function<QCoro::Task<core::Result<bool>>(QString id)> deleteUserPlaylistIfEmpty;
  // Appends the downloads not in the playlist yet.
  std::function<QCoro::Task<core::Result<qint64>>(QList<qint64> downloadIds, QString id)> addDownloadsToUserPlaylist;
};

// What the home screen shows and asks.
struct PlaylistExecutionScreenPorts {
  std::function<void(QString message)> showWarning;
  std::function<void(QString message)> showInfo;
  std::function<void(QString message)> showError;
  // Clears the link field when it still holds this link.
  std::function<void(QString link)> clearUrlInput;
  // The download options choice of an execution that waits for it; none: the hero choice below.
  std::function<QCoro::Task<void>(QString executionId)> chooseDownloadOptions;
  // The quick download sheet over the analysed item with the execution's preset; none when
  // dismissed. Without it a hero execution keeps waiting.
  std::function<QCoro::Task<std::optional<downloads::DownloadConfig>>(downloads::VideoInfo info, QString sourceLink,
                                                                      settings::FormatPresetExtended preset)>
      showHeroChoiceSheet;
  // The download history's refresh while its controller exists; none: nothing to refresh.
  std::function<std::function<QCoro::Task<void>()>()> historyRefresh;
  // The execution notices waiting to be shown.
  std::function<QCoro::Task<void>()> publishNotifications;
};

struct PlaylistExecutionDependencies {
  std::shared_ptr<executions::PlaylistExecutionRepository> repository;
  std::shared_ptr<executions::SourceExecutionRepository> sources;
  PlaylistExecutionPreparationPorts preparation;
  PlaylistExecutionDownloadPorts downloads;
  PlaylistExecutionLibraryPorts library;
  PlaylistExecutionPlayerPlaylistPorts playerPlaylists;
  PlaylistExecutionScreenPorts screen;
};

// The item state a download in `status` stands for.
executions::PlaylistExecutionItemState playlistExecutionItemStateForDownloadStatus(downloads::DownloadStatus status,
                                                                                   bool automaticRecoveryPending);
// A collection name for an execution: the sanitized name cut to 110 code points and normalized,
// else "Download " and the first 8 characters of the id.
QString safeExecutionCollectionName(const QString& name, const QString& executionId);
// The item's article page for sites without a recognised platform; none otherwise.
std::optional<QString> structuredArticleSourcePageUrl(const std::optional<QString>& canonicalMediaId,
                                                      const QString& canonicalUrl, const std::optional<QString>& rawUrl,
                                                      const QString& sourcePlatform);
// The analysed information with the playlist entry's title, thumbnail and author where the
// analysis has only generic ones (sites without a recognised platform).
downloads::VideoInfo videoInfoWithSelectedEntryMetadata(downloads::VideoInfo info, const std::optional<QString>& author,
                                                        const QString& canonicalUrl, const QString& sourcePlatform,
                                                        const std::optional<QString>& thumbnail,
                                                        const std::optional<QString>& title);

// The hero executions that wait for the user's download options: what each keeps until the user
// chose, and their requests, one sheet at a time in arrival order.
class PlaylistHeroChoices final : public QObject {
  Q_OBJECT

 public:
  // What a waiting execution keeps; the plan once the user chose.
  struct Choice {
    downloads::VideoInfo info;
    std::optional<intake::BatchDownloadPlan> plan;
    settings::FormatPresetExtended preset;
  };
  using ShowSheet = decltype(PlaylistExecutionScreenPorts::showHeroChoiceSheet);

  // `wake` runs an execution again once its choice lets it go on.
  PlaylistHeroChoices(std::shared_ptr<executions::PlaylistExecutionRepository> repository, ShowSheet showSheet,
                      std::function<void(const QString& executionId)> wake, QObject* parent = nullptr);

  // Asks for the options of an execution that waits for them (see the executions' own call).
  QCoro::Task<void> choose(QString executionId);
  bool contains(const QString& executionId) const { return choices_.contains(executionId); }
  // The plan the user chose for the execution; none before the choice.
  std::optional<intake::BatchDownloadPlan> answeredPlan(const QString& executionId) const;
  // The execution waits for a choice over `info`, the preset's own match having failed.
  void waitForChoice(const QString& executionId, downloads::VideoInfo info, settings::FormatPresetExtended preset);
  // Forgets what waits; later requests do nothing.
  void dispose();

 Q_SIGNALS:
  // The choice in front has finished; the next one in line may ask.
  void turn();

 private:
  QCoro::Task<void> handle(QString executionId);

  std::shared_ptr<executions::PlaylistExecutionRepository> repository_;
  ShowSheet showSheet_;
  std::function<void(const QString& executionId)> wake_;
  QHash<QString, Choice> choices_;
  QSet<QString> inFlight_;
  qint64 ticketNext_ = 0;
  qint64 ticketServing_ = 0;
  bool disposed_ = false;
};

class PlaylistExecutions final : public QObject {
  Q_OBJECT

 public:
  explicit PlaylistExecutions(PlaylistExecutionDependencies dependencies, QObject* parent = nullptr);
  ~PlaylistExecutions() override;
  Q_DISABLE_COPY_MOVE(PlaylistExecutions)

  // ---- acceptance and organisation ----
  QCoro::Task<bool> acceptPlaylistExecution(PlaylistExecutionSubmission submission);
  QCoro::Task<void> changePlaylistExecutionDestination(QString executionId);
  QCoro::Task<bool> preflightExecutionLibraryRoot(QString executionId,
                                                  std::optional<QSet<executions::PlaylistExecutionItemState>> retryStates,
                                                  std::optional<QSet<QString>> videoIds);
  bool presetNeedsLibraryRoot() const;
  // The organised session; fails with the reason (nothing of a failed attempt is left behind).
  QCoro::Task<core::Result<executions::PlaylistExecutionSession>> ensureOrganization(
      executions::PlaylistExecutionSession session);
  // The coordinator's organisation step; records a failure on the execution.
  QCoro::Task<bool> prepareOrganization(executions::PlaylistExecutionSession session);
  static QString executionOwnedOrganizationId(const QString& prefix, const QString& executionId);

  // ---- running ----
  QCoro::Task<void> runPlaylistExecution(QString executionId);
  QCoro::Task<void> resumePlaylistExecutions();
  QCoro::Task<core::Result<executions::PlaylistMaterializationResult>> materializeItem(
      executions::PlaylistExecutionSession session, executions::PlaylistExecutionItem item,
      downloads::VideoPreview preview);
  // One download per chosen output of a TikTok post, all of them or none.
  QCoro::Task<core::Result<executions::PlaylistMaterializationResult>> materializeTikTokItem(
      executions::PlaylistExecutionSession organized, executions::PlaylistExecutionItem item,
      downloads::VideoPreview preview);

  // ---- control ----
  QCoro::Task<void> pausePlaylistExecution(QString executionId);
  QCoro::Task<void> resumePlaylistExecution(QString executionId);
  QCoro::Task<void> cancelPlaylistExecution(QString executionId);
  QCoro::Task<void> retryPlaylistExecutionForCurrentState(QString executionId);
  QCoro::Task<void> retryPlaylistExecution(QString executionId);
  QCoro::Task<void> retryPlaylistExecutionFailedItems(QString executionId);
  QCoro::Task<void> retryPlaylistExecutionCancelledItems(QString executionId);
  QCoro::Task<void> retryPlaylistExecutionItem(QString executionId, QString videoId);
  QCoro::Task<void> removePlaylistExecution(QString executionId, bool deleteFiles);
  QCoro::Task<void> reconcilePlaylistExecutions(QList<downloads::DownloadEntity> downloads);

  // ---- hero requests ----
  // Asks for the options of a hero execution that waits for them: one sheet at a time, in
  // arrival order; a second request for an execution already being handled is dropped.
  QCoro::Task<void> chooseHeroDownloadOptions(QString executionId);
  bool hasHeroChoice(const QString& executionId) const { return heroes_->contains(executionId); }

  // Ends the preparation queue; later runs do nothing.
  void dispose();
  bool isDisposed() const { return disposed_; }
  executions::SourcePreparationCoordinator* preparationQueue() const { return queue_; }
  executions::PlaylistExecutionCoordinator& coordinator() const { return *coordinator_; }

 private:
  struct OrganizationPreparation;
  struct VaultOutputs;

  // The vault outputs of the execution's run: on the run's first call, before anything of it
  // starts, the vault is opened and every output still to start into it reserved in one request.
  // None when nothing of the run goes into the vault or there is no vault to ask.
  QCoro::Task<std::shared_ptr<VaultOutputs>> vaultOutputsOfRun(executions::PlaylistExecutionSession session,
                                                               QString currentVideoId);
  // Gives back the reservations of the run that no start took, and forgets the run's outputs.
  QCoro::Task<void> releaseVaultOutputs(QString executionId);

  QCoro::Task<void> dispatchRetry(QString executionId, executions::PlaylistExecutionRetryBatch batch);
  QCoro::Task<void> retryItems(QString executionId, bool cancelled);
  QCoro::Task<core::Result<executions::PlaylistExecutionSession>> organize(
      executions::PlaylistExecutionSession session);
  library::LibraryRepository* libraryRepo() const {
    return deps_.library.repository ? deps_.library.repository() : nullptr;
  }

  PlaylistExecutionDependencies deps_;
  std::unique_ptr<executions::PlaylistExecutionCoordinator> coordinator_;
  executions::SourcePreparationCoordinator* queue_ = nullptr;
  QHash<QString, std::shared_ptr<OrganizationPreparation>> organizationPreparations_;
  // Per execution, while its run goes on.
  QHash<QString, std::shared_ptr<VaultOutputs>> vaultOutputs_;
  // Executions that wait for the user's download options.
  PlaylistHeroChoices* heroes_ = nullptr;
  bool disposed_ = false;
};

}  // namespace app::home
