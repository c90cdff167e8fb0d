#pragma once

// Which surface owns playback (`PlaybackSurfaceSession`), what a full player hands back when it
// closes (`PlayerHandoffResult`), the one playback queue of the application
// (`PlaybackQueueService` under `PlaybackQueueNotifier`), the chapter lookups, and the small
// shared player holders (selected tracks, the video mini player).

#include "features/downloads/records/download_entity.h"
#include "features/player/public/media_player.h"
#include "features/player/value_holder.h"

#include <QtCore/QObject>

#include <memory>
#include <optional>
#include <random>
#include <type_traits>

namespace app::player {

class VideoOutput;
class PlayerManager;

enum class PlaybackSurfaceKind { none, expanded, miniPlayer, pictureInPicture, rightPanel };

struct PlaybackSurfaceSession {
  PlaybackSurfaceKind kind = PlaybackSurfaceKind::none;
  std::optional<QString> ownerId;
  int generation = 0;

  bool owns(PlaybackSurfaceKind k, const QString& id) const { return kind == k && ownerId == id; }
  bool owns(PlaybackSurfaceKind k, qint64 id) const { return owns(k, QString::number(id)); }
  bool operator==(const PlaybackSurfaceSession&) const = default;
};

class PlaybackSurfaceSessionNotifier final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  const PlaybackSurfaceSession& state() const { return state_; }
  void claim(PlaybackSurfaceKind kind, const QString& ownerId);
  void release(PlaybackSurfaceKind kind, const QString& ownerId);
 Q_SIGNALS:
  // Synchronous, for every actual change.
  void changed(const app::player::PlaybackSurfaceSession& previous, const app::player::PlaybackSurfaceSession& next);

 private:
  PlaybackSurfaceSession state_;
};

struct PlayerHandoffResult {
  qint64 positionMs = 0;
  bool wasPlaying = false;
  bool mayResume = true;
};

// The video mini player's value; none while it is closed.
struct MiniVideoPlayerState {
  std::shared_ptr<MediaPlayer> player;
  std::shared_ptr<VideoOutput> controller;
  QString title;
  downloads::DownloadEntity download;
  QString downloadId;
  std::optional<qint64> positionMs;
  std::optional<QString> desktopPipSessionId;
};

enum class QueueRepeatMode { off, repeatOne, repeatAll };

struct PlaybackQueueState {
  QList<downloads::DownloadEntity> items;
  int currentIndex = -1;
  QueueRepeatMode repeatMode = QueueRepeatMode::off;
  bool shuffle = false;
  bool hasNext = false;
  bool hasPrevious = false;
};

// Completed, an audio or video name, inside its folder, and on disk now.
bool isPlayableQueueItem(const downloads::DownloadEntity& download);
// The absolute path of a download's file when it resolves inside its save folder, else none.
std::optional<QString> downloadMediaPath(const downloads::DownloadEntity& download);

class PlaybackQueueService {
 public:
  using Playable = std::function<bool(const downloads::DownloadEntity&)>;
  explicit PlaybackQueueService(Playable playable = &isPlayableQueueItem);

  void setQueue(const QList<downloads::DownloadEntity>& list, int startIndex = 0);
  std::optional<downloads::DownloadEntity> next();
  std::optional<downloads::DownloadEntity> previous();
  std::optional<downloads::DownloadEntity> jumpTo(int index);
  void restoreCurrentIndex(int index);
  void addToQueue(const downloads::DownloadEntity& download);
  void playNext(const downloads::DownloadEntity& download);
  void cycleRepeatMode();
  void setShuffle(bool on);
  bool toggleShuffle();
  bool hasNext() const;
  bool hasPrevious() const;
  const QList<downloads::DownloadEntity>& items() const { return items_; }
  int currentIndex() const { return currentIndex_; }
  QueueRepeatMode repeatMode() const { return repeatMode_; }
  bool shuffle() const { return shuffle_; }
  const QList<qint64>& shuffleOrder() const { return shuffleOrder_; }
  PlaybackQueueState state() const;

 private:
  int playableIndexFrom(int step) const;
  void startShuffleCycle();
  std::optional<downloads::DownloadEntity> shuffledStep(int direction);
  std::optional<downloads::DownloadEntity> step(int direction);
  int indexOfId(qint64 id) const;

  Playable playable_;
  QList<downloads::DownloadEntity> items_;
  int currentIndex_ = -1;
  QueueRepeatMode repeatMode_ = QueueRepeatMode::off;
  bool shuffle_ = false;
  std::mt19937 random_{std::random_device{}()};
  QList<qint64> shuffleOrder_;
  int shufflePosition_ = 0;
};

class PlaybackQueueNotifier final : public QObject {
  Q_OBJECT
 public:
  explicit PlaybackQueueNotifier(PlaybackQueueService::Playable playable = &isPlayableQueueItem, QObject* parent = nullptr);
  const PlaybackQueueState& state() const { return state_; }
  PlaybackQueueService& service() { return service_; }

  void setQueue(const QList<downloads::DownloadEntity>& items, int startIndex = 0);
  std::optional<downloads::DownloadEntity> next();
  std::optional<downloads::DownloadEntity> previous();
  std::optional<downloads::DownloadEntity> jumpTo(int index);
  void restoreCurrentIndex(int index);
  void addToQueue(const downloads::DownloadEntity& download);
  void playNext(const downloads::DownloadEntity& download);
  void cycleRepeatMode();
  void toggleShuffle();
 Q_SIGNALS:
  void changed();

 private:
  void publish();
  // Runs one change of the service, then publishes the new state; the change's answer.
  template <typename Change>
  auto changing(Change change) {
    if constexpr (std::is_void_v<decltype(change())>) {
      change();
      publish();
    } else {
      auto answer = change();
      publish();
      return answer;
    }
  }
  PlaybackQueueService service_;
  PlaybackQueueState state_;
};

// The index of the first queued item with the download's id.
std::optional<int> playbackQueueIndexForDownload(const PlaybackQueueState& state, qint64 downloadId);

class PlayerChapterService final {
 public:
  PlayerChapterService() = delete;
  static std::optional<downloads::ChapterInfo> getCurrentChapter(const QList<downloads::ChapterInfo>& chapters,
                                                                 double positionSeconds);
  static std::optional<double> getNextChapterStart(const QList<downloads::ChapterInfo>& chapters, double positionSeconds);
};

// The shared playback services of the main window.
struct PlaybackServices {
  PlayerManager* manager = nullptr;
  PlaybackSurfaceSessionNotifier* session = nullptr;
  PlaybackQueueNotifier* queue = nullptr;
  ValueHolder<std::optional<MiniVideoPlayerState>>* miniVideoPlayer = nullptr;
  ValueHolder<MediaTrack>* currentSubtitleTrack = nullptr;
  ValueHolder<MediaTrack>* currentAudioTrack = nullptr;
};

}  // namespace app::player
