#pragma once

// The right panel's body for a finished download: an embedded player for a video or audio file,
// the image preview for a picture, a notice card for anything else. The player shares playback
// with the other surfaces through the playback surface session: it claims the session for its
// download, gives its player up (suspended) when another surface claims, takes it back when the
// session falls free, and can hand its running player to the video mini player or a full player
// screen without stopping it. Start-up runs in time-boxed steps with one automatic retry.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"
#include "features/player/playback_session.h"
#include "widgets/navigation/right_panel.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QLabel;
class QStackedLayout;
class QTimer;

namespace app::core {
class Exception;
}

namespace app::navigation {
class RightPanelNotifier;
}

namespace app::player {

class AdaptiveVideoOutput;
class MediaPlayer;
class PlaybackServicesHolder;
class PlayerControls;
class RightPanelTabs;
class VideoOutput;
class WatchProgressService;

// The surfaces the panel hands playback to and the few outside actions its cards offer. A missing
// screen means the hand-off is not offered.
struct PlayerEmbedSurfaces {
  // The full video player taking over a running player; its result when it closes, or none.
  std::function<QCoro::Task<std::optional<PlayerHandoffResult>>(downloads::DownloadEntity, std::shared_ptr<MediaPlayer>,
                                                                std::shared_ptr<VideoOutput>, qint64 positionMs,
                                                                bool playing)>
      videoPlayerScreen;
  // The full audio player, the same way.
  std::function<QCoro::Task<std::optional<PlayerHandoffResult>>(downloads::DownloadEntity, std::shared_ptr<MediaPlayer>,
                                                                qint64 positionMs, bool playing)>
      audioPlayerScreen;
  std::function<void(const downloads::DownloadEntity&)> imageViewerScreen;
  // The shell shows the in-app video mini player from the playback services' holder.
  bool miniPlayerAvailable = false;
  std::function<void(const downloads::DownloadEntity&)> openPlayerForDownload;
  std::function<void(const QString& path)> openFileLocation;
  std::function<void(const QString& text)> showError;
};

struct PlayerEmbedDependencies {
  PlaybackServicesHolder* playback = nullptr;
  WatchProgressService* watchProgress = nullptr;
  navigation::RightPanelNotifier* panel = nullptr;
  PlayerEmbedSurfaces surfaces;
};

class PlayerEmbedBody final : public navigation::RightPanelItemBody {
  Q_OBJECT

 public:
  enum class View { image, unsupported, startupError, elsewhere, skeleton, player };
  static constexpr int kProgressSaveMs = 5000;
  static constexpr int kRetryDelayMs = 180;

  PlayerEmbedBody(const navigation::RightPanelState& state, PlayerEmbedDependencies dependencies, bool panelVisible,
                  QWidget* parent = nullptr);
  ~PlayerEmbedBody() override;

  void setPanelState(const navigation::RightPanelState& state) override;
  void setPanelVisible(bool visible) override;
  void setAvailableHeight(double height);

  const downloads::DownloadEntity& download() const { return download_; }
  QString playerManagerId() const { return playerManagerId_; }
  bool isVideo() const { return isVideo_; }
  bool isAudio() const { return isAudio_; }
  bool isImage() const { return isImage_; }
  View view() const { return view_; }
  const std::shared_ptr<MediaPlayer>& player() const { return player_; }
  const std::shared_ptr<VideoOutput>& videoOutput() const { return videoController_; }
  qint64 positionMs() const { return positionMs_; }
  qint64 durationMs() const { return durationMs_; }
  bool isPlaying() const { return isPlaying_; }
  double volume() const { return volume_; }
  double speed() const { return speed_; }
  bool suspended() const { return suspended_; }
  bool startupSettled() const { return startupSettled_; }
  bool startupInFlight() const { return startupInFlight_; }
  bool ownsPlayback() const;
  // The error of the last failed start-up, as text; empty when none.
  QString startupErrorText() const;
  // Expand and minimise are offered only while a surface exists to take the player.
  bool canExpand() const;
  bool canMinimize() const;

  // The operations of the controls and keys.
  void togglePlayPause();
  void seek(qint64 positionMs);
  void setVolume(double volume);
  void toggleMute();
  void setSpeed(double rate);
  void retryPlayerInitialization();
  // The key bindings of the player area; key repeats and releases are not handled.
  bool onKeyEvent(QKeyEvent* event);

  // The hand-offs: the running player moves to the video mini player, or into the full player
  // screen and back when it closes.
  QCoro::Task<void> moveToResponsivePiP();
  QCoro::Task<void> expandFullscreen();

  PlayerControls* controls() const { return controls_; }
  RightPanelTabs* tabs() const { return tabs_; }
  QWidget* playerArea() const { return playerArea_; }
  QWidget* currentCard() const;

  // "05:07", "01:02:05"; hours grow past two digits.
  static QString formatDuration(qint64 ms);

 Q_SIGNALS:
  // The position moved (thinned to one per 100 ms); only the controls and the tabs follow it.
  void positionTicked(qint64 positionMs);
  void viewChanged(app::player::PlayerEmbedBody::View view);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<void> initializePlayer(bool autoPlay, std::optional<qint64> resumePosition = std::nullopt,
                                     int startupAttempt = 0);
  void requestPanelPlayback();
  void handlePanelVisibilityChange();
  void scheduleInitialPanelClaim();
  void claimPanelForControlledInitialization();
  void handlePlaybackSurfaceSessionChange(const PlaybackSurfaceSession& previous, const PlaybackSurfaceSession& next);
  void suspendPanelPlayer();
  void saveLivePosition();
  void wirePlayerLifecycle(const std::shared_ptr<MediaPlayer>& player);
  void cancelSubscriptions();
  void handleStreamError();
  void handlePlaybackCompleted();
  void syncPlayerSnapshot(const std::shared_ptr<MediaPlayer>& player, std::optional<bool> playingOverride = {});
  // Pauses `player` and shows it paused, while it is still this body's.
  static QCoro::Task<void> pauseAndSync(QPointer<PlayerEmbedBody> self, std::shared_ptr<MediaPlayer> player);
  bool livePlaying(const std::shared_ptr<MediaPlayer>& player) const;
  qint64 livePosition(const std::shared_ptr<MediaPlayer>& player) const;
  qint64 liveDuration(const std::shared_ptr<MediaPlayer>& player) const;
  std::optional<qint64> savedResumePosition() const;
  QCoro::Task<core::Result<void>> seekToResumePosition(std::shared_ptr<MediaPlayer> player, qint64 target);
  QCoro::Task<void> startupFailed(std::shared_ptr<MediaPlayer> player, std::shared_ptr<const core::Exception> error,
                                  int startupAttempt, bool wantsPlay, std::optional<qint64> resumePosition);
  void setPosition(qint64 positionMs);
  void savePrefs();
  void savePositionNow();
  void guarded(QCoro::Task<core::Result<void>> command);

  // What the body shows, decided on every redraw.
  void redraw();
  void buildPlayerView();
  void refreshPlayerView();
  void refreshControls();
  void refreshPendingControls();
  QWidget* buildCard(View view);

  downloads::DownloadEntity download_;
  PlayerEmbedDependencies deps_;
  PlaybackSurfaceSessionNotifier* session_ = nullptr;
  WatchProgressService* watchProgress_ = nullptr;
  QString filePath_;
  bool isVideo_ = false;
  bool isAudio_ = false;
  bool isImage_ = false;
  QString playerManagerId_;
  QString ownerId_;

  bool panelVisible_ = false;
  bool autoPlay_ = false;
  int playRequestCount_ = 0;
  double availableHeight_ = 800;

  std::shared_ptr<MediaPlayer> player_;
  std::shared_ptr<VideoOutput> videoController_;
  qint64 positionMs_ = 0;
  qint64 durationMs_ = 0;
  bool isPlaying_ = false;
  double volume_ = 1.0;
  double speed_ = 1.0;
  double volumeBeforeMute_ = 1.0;
  bool hasFocus_ = false;
  bool disposed_ = false;
  std::shared_ptr<const core::Exception> startupError_;
  bool startupSettled_ = false;
  bool startupInFlight_ = false;
  bool suspended_ = false;
  bool playWhenVisible_ = false;
  bool reclaimScheduled_ = false;
  bool controlledClaimInProgress_ = false;
  bool completionInFlight_ = false;
  bool completionHandled_ = false;
  bool restartScheduled_ = false;
  // A position the controls show with the next video frame.
  bool controlsPending_ = false;
  QTimer* controlsFallback_ = nullptr;
  int togglesInFlight_ = 0;
  QList<QMetaObject::Connection> subscriptions_;
  std::optional<qint64> lastReportedPosition_;
  QTimer* progressTimer_ = nullptr;
  QMetaObject::Connection sessionConnection_;

  View view_ = View::skeleton;
  QStackedLayout* stack_ = nullptr;
  QWidget* card_ = nullptr;
  View cardView_ = View::skeleton;
  QWidget* skeleton_ = nullptr;
  QWidget* playerPage_ = nullptr;
  QWidget* playerArea_ = nullptr;
  QWidget* mediaArea_ = nullptr;
  QWidget* audioVisual_ = nullptr;
  AdaptiveVideoOutput* videoFrame_ = nullptr;
  PlayerControls* controls_ = nullptr;
  QLabel* title_ = nullptr;
  RightPanelTabs* tabs_ = nullptr;
};

// The body for the panel's current item: the embedded player, image preview or notice card of a
// completed download whose file is present; none for anything else (the panel keeps its stand-in).
navigation::RightPanelItemBody* createPlayerEmbedBody(const navigation::RightPanelState& state, QWidget* parent,
                                                      const PlayerEmbedDependencies& dependencies);

// Shows a playable download in the right panel's player and asks it to play; false (nothing
// shown) when the download is not completed or its file is not where it was saved.
bool playDownloadInRightPanel(navigation::RightPanelNotifier& panel, const downloads::DownloadEntity& download);

}  // namespace app::player
