#pragma once

// The full-window player of one downloaded audio file, a page of the main window's page layer.
// It opens the file in a player of its own, or takes over the running player of another surface
// without reopening; it resumes where the user left, saves the watch position every 5 s, follows
// its key table, moves on through the playback queue at the end, can hand its player to the audio
// mini player, and when it closes hands back where playback was (`PlayerHandoffResult`).

#include "features/downloads/records/download_entity.h"
#include "features/player/domain/audio_player_rules.h"
#include "features/player/public/playback_session.h"
#include "features/player/value_holder.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class QVariantAnimation;

namespace app::player {

class AudioPlayerView;
class MediaPlayer;
struct AudioPlayerControl;
class PlaybackServicesHolder;
class WatchProgressService;
struct MiniPlayerState;

struct AudioPlayerScreenInputs {
  downloads::DownloadEntity download;
  // Given: a take-over of a running player; else the screen opens the file itself.
  std::shared_ptr<MediaPlayer> player;
  // Where to resume; given, saved watch progress is not read.
  std::optional<qint64> initialPositionMs;
  // Play once opened; on a take-over, go on playing (true) or pause (false).
  bool autoPlay = true;
};

struct AudioPlayerScreenDependencies {
  PlaybackServicesHolder* playback = nullptr;
  WatchProgressService* watchProgress = nullptr;
  // The next or previous queued item, with where this page's playback stands: an audio file
  // replaces this page, a video leaves it with `result` and opens the video player.
  std::function<void(QWidget* page, const downloads::DownloadEntity& item, const PlayerHandoffResult& result)>
      navigateToQueueItem;
  std::function<void(QWidget* context, const QString& text)> showError;
  // Leaving the page with its result; false while nothing holds the page (it stays).
  std::function<bool(QWidget* page, const PlayerHandoffResult& result)> leave;
  // Puts the handed-over player into the audio mini player (the shell shows its card from the
  // state); empty: there is no mini player and its button is hidden.
  std::function<void(const MiniPlayerState& state)> openMiniPlayer;
  // The picture the file itself carries (encoded image bytes), for a download without a thumbnail;
  // empty: the default artwork stays.
  std::function<QCoro::Task<std::optional<QByteArray>>(QString path)> embeddedCover;
};

// Where the screen's playback stands.
struct AudioPlayerScreenStatus {
  // Opened (or taken over) and tracking playback.
  bool ready = false;
  bool disposed = false;
  bool handedOffToMiniPlayer = false;
  bool openingMiniPlayer = false;
  // The end of the file was acted on; cleared when playback leaves the end.
  bool completionHandled = false;
  std::optional<QString> loadError;
  // The position last put into the shared state; smaller moves are not published.
  std::optional<qint64> lastPublishedPosition;
};

// What the screen listens to, dropped when it goes.
struct AudioPlayerScreenLinks {
  QMetaObject::Connection completed;
  std::vector<QMetaObject::Connection> player;
  std::vector<ValueListener> listeners;
};

class AudioPlayerScreen final : public QWidget {
  Q_OBJECT
 public:
  // Opening that hangs ends in the load error view.
  static constexpr int kOpenTimeoutMs = 12000;
  static constexpr int kFadeMs = 200;

  AudioPlayerScreen(AudioPlayerScreenInputs inputs, AudioPlayerScreenDependencies dependencies,
                    QWidget* parent = nullptr);
  ~AudioPlayerScreen() override;
  Q_DISABLE_COPY_MOVE(AudioPlayerScreen)

  static QString registryId(qint64 downloadId);

  // ---- for the shell and the tests ----
  const std::shared_ptr<MediaPlayer>& player() const { return player_; }
  const downloads::DownloadEntity& download() const { return inputs_.download; }
  bool isTakeOver() const { return bool(inputs_.player); }
  // Opened (or taken over) and tracking playback.
  bool isReady() const { return status_.ready; }
  const std::optional<QString>& loadError() const { return status_.loadError; }
  bool handedOffToMiniPlayer() const { return status_.handedOffToMiniPlayer; }
  AudioPlayerView* view() const { return view_; }
  PlayerHandoffResult handoffResult() const;
  // Runs one key press through the key table (what keyPressEvent does).
  void handleKey(const VideoKeyPress& press);
  void requestClose();
  void openMiniPlayer();
  void cycleSpeed();
  void skipNext();
  void skipPrevious();

 Q_SIGNALS:
  void readyChanged(bool ready);
  void loadFailed(const QString& message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void start();
  QCoro::Task<void> loadAudio();
  // The file's own picture in place of the default artwork.
  QCoro::Task<void> showEmbeddedCover();
  QCoro::Task<void> seekToResumePosition(std::optional<qint64> target, QString source);
  QCoro::Task<void> prepareExistingPlayerHandoff();
  void failLoad(const QString& message);
  void setupStreamListeners();
  void startPlaybackLifecycleTracking();
  void navigateToQueueItem(std::optional<downloads::DownloadEntity> item);
  void connectView();

  AudioPlayerScreenInputs inputs_;
  AudioPlayerScreenDependencies deps_;
  std::shared_ptr<MediaPlayer> player_;
  QPointer<PlaybackSurfaceSessionNotifier> session_;
  AudioPlayerScreenStatus status_;
  std::unique_ptr<AudioPlayerControl> control_;
  QTimer* progressTimer_ = nullptr;
  QVariantAnimation* fade_ = nullptr;
  AudioPlayerScreenLinks links_;
  AudioPlayerView* view_ = nullptr;
};

}  // namespace app::player
