#pragma once

// Keeps playback on the overlay that plays now: a finished download opened while a mini player
// (or the picture-in-picture window) plays is switched into that overlay's instance instead of
// opening a full player. Switches run one at a time; of the requests that wait behind a running
// switch only the newest runs. Also the small rules the shell uses around the overlays: the
// completion edge gate and the queue rollback index.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"
#include "features/player/player_completion_edge_gate.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::player {

class DesktopPipWindowService;
class MediaPlayer;
class PlaybackServicesHolder;
class WatchProgressService;

enum class PlaybackSurfaceRouteOutcome { routed, superseded, unavailable, failed };
enum class PlaybackOverlaySurface { none, inAppMini, desktopPictureInPicture };

QString routeOutcomeName(PlaybackSurfaceRouteOutcome outcome);

class PlaybackSurfaceSwitchQueue final : public QObject {
  Q_OBJECT
 public:
  using Action = std::function<QCoro::Task<core::Result<bool>>()>;
  using OnError = std::function<void(const QString& error)>;
  using QObject::QObject;

  // Waits for the switches scheduled before; runs `action` only when no newer request came
  // meanwhile (true: routed, false: unavailable, a failure: `onError`, then failed).
  QCoro::Task<PlaybackSurfaceRouteOutcome> schedule(Action action, OnError onError);
  int latestTicket() const { return latestTicket_; }
  bool running() const { return running_; }

 Q_SIGNALS:
  void stepFinished();

 private:
  int latestTicket_ = 0;
  bool running_ = false;
};

struct PlaybackSurfaceCoordinatorDependencies {
  PlaybackServicesHolder* playback = nullptr;
  WatchProgressService* watchProgress = nullptr;
  // The picture-in-picture window's service; absent: no window exists.
  DesktopPipWindowService* desktopPip = nullptr;
  // The desktop picture-in-picture window's session is not idle, for a build without the service.
  std::function<bool()> desktopPipActive;
};

class PlaybackSurfaceCoordinator final : public QObject {
  Q_OBJECT
 public:
  explicit PlaybackSurfaceCoordinator(PlaybackSurfaceCoordinatorDependencies dependencies, QObject* parent = nullptr);

  QCoro::Task<PlaybackSurfaceRouteOutcome> routeToActiveOverlay(downloads::DownloadEntity download,
                                                                 bool restartIfSame = false);
  PlaybackOverlaySurface activeOverlay() const;
  PlaybackSurfaceSwitchQueue& switchQueue() { return queue_; }

  // Called between the steps of an in-app switch (after the open, after play); tests close the
  // overlay there.
  std::function<void(const char* step)> onSwitchStep;

 private:
  QCoro::Task<core::Result<bool>> replaceInAppMini(downloads::DownloadEntity download, bool restartIfSame);
  QCoro::Task<core::Result<bool>> replaceDesktopPipVideo(downloads::DownloadEntity download, bool restartIfSame);
  QCoro::Task<core::Result<bool>> restoreDesktopPipThenReplaceMini(downloads::DownloadEntity download);
  bool inAppOverlayStillOwns(const MediaPlayer* player) const;
  QCoro::Task<void> restorePreviousMedia(QString path, std::shared_ptr<MediaPlayer> player, qint64 positionMs,
                                         bool wasPlaying);
  void syncSharedPlaybackState(const std::shared_ptr<MediaPlayer>& player, const QString& path);
  bool desktopPipActive() const;

  PlaybackSurfaceCoordinatorDependencies deps_;
  PlaybackSurfaceSwitchQueue queue_;
};

// Where the queue goes back after an advance the overlay could not play: none when there was no
// previous item or the queue has moved on from the advanced one, else the previous item's first
// index.
std::optional<int> playbackQueueRollbackIndex(std::optional<qint64> advancedId, std::optional<qint64> currentId,
                                              const QList<qint64>& queueIds, std::optional<qint64> previousId);

}  // namespace app::player
