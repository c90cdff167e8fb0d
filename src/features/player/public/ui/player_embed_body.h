#pragma once

// The right panel's body for a finished download: an embedded player for a video or audio file,
// the image preview for a picture, a notice card for anything else. The player shares playback
// with the other surfaces through the playback surface session: it claims the session for its
// download, gives its player up (suspended) when another surface claims, takes it back when the
// session falls free, and can hand its running player to the video mini player or a full player
// screen without stopping it. Start-up runs in time-boxed steps with one automatic retry.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"
#include "features/player/public/playback_session.h"
#include "widgets/navigation/right_panel.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QTimer;

namespace app::core {
class Exception;
}

namespace app::navigation {
class RightPanelNotifier;
}

namespace app::player {

class EmbeddedCoverImages;
class MediaPlayer;
class PlaybackServicesHolder;
class PlayerControls;
class PlayerEmbedLifecycle;
class PlayerEmbedView;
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
  // Songs' own covers where no stored picture shows; absent: none are looked for.
  EmbeddedCoverImages* covers = nullptr;
};

// The download the body shows and what its file is.
struct PlayerEmbedMedia {
  downloads::DownloadEntity download;
  QString filePath;
  bool isVideo = false;
  bool isAudio = false;
  bool isImage = false;
  QString playerManagerId;
  QString ownerId;
};

// The body's player and the values its controls show.
struct PlayerEmbedPlayback {
  std::shared_ptr<MediaPlayer> player;
  std::shared_ptr<VideoOutput> videoController;
  qint64 positionMs = 0;
  qint64 durationMs = 0;
  bool isPlaying = false;
  double volume = 1.0;
  double speed = 1.0;
  double volumeBeforeMute = 1.0;

  // What `player` answers now; the values above when it has none or cannot tell.
  bool livePlaying(const std::shared_ptr<MediaPlayer>& player) const;
  qint64 livePosition(const std::shared_ptr<MediaPlayer>& player) const;
  qint64 liveDuration(const std::shared_ptr<MediaPlayer>& player) const;
};

// Where start-up, hand-offs and commands stand.
struct PlayerEmbedStartup {
  std::shared_ptr<const core::Exception> error;
  bool settled = false;
  bool inFlight = false;
  bool suspended = false;
  bool playWhenVisible = false;
  bool reclaimScheduled = false;
  bool controlledClaimInProgress = false;
  bool completionInFlight = false;
  bool completionHandled = false;
  bool restartScheduled = false;
  int togglesInFlight = 0;
  // The body is going: nothing more is started or shown.
  bool disposed = false;
};

// What the panel last told the body.
struct PlayerEmbedPanelInputs {
  bool visible = false;
  bool autoPlay = false;
  int playRequestCount = 0;
};

// "05:07", "01:02:05"; hours grow past two digits.
QString formatPlaybackDuration(qint64 ms);

class PlayerEmbedBody final : public navigation::RightPanelItemBody {
  Q_OBJECT

 public:
  enum class View { image, unsupported, startupError, elsewhere, skeleton, player };

  PlayerEmbedBody(const navigation::RightPanelState& state, PlayerEmbedDependencies dependencies, bool panelVisible,
                  QWidget* parent = nullptr);
  ~PlayerEmbedBody() override;

  void setPanelState(const navigation::RightPanelState& state) override;
  void setPanelVisible(bool visible) override;
  void setAvailableHeight(double height);

  const downloads::DownloadEntity& download() const { return media_.download; }
  View view() const { return view_; }
  const std::shared_ptr<MediaPlayer>& player() const;
  const std::shared_ptr<VideoOutput>& videoOutput() const;
  qint64 positionMs() const;
  qint64 durationMs() const;
  bool isPlaying() const;
  double volume() const;
  bool suspended() const;
  bool startupSettled() const;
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

  PlayerControls* controls() const;
  RightPanelTabs* tabs() const;
  QWidget* playerArea() const;
  QWidget* currentCard() const;

 Q_SIGNALS:
  // The position moved (thinned to one per 100 ms); only the controls and the tabs follow it.
  void positionTicked(qint64 positionMs);
  void viewChanged(app::player::PlayerEmbedBody::View view);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Start-up, the session claim and the running player live in the lifecycle; it asks for redraws.
  friend class PlayerEmbedLifecycle;

  // What the body shows, decided on every redraw.
  void redraw();

  PlayerEmbedDependencies deps_;
  PlayerEmbedMedia media_;
  View view_ = View::skeleton;
  std::unique_ptr<PlayerEmbedLifecycle> lifecycle_;
  std::unique_ptr<PlayerEmbedView> widgets_;
};

// The body for the panel's current item: the embedded player, image preview or notice card of a
// completed download whose file is present; none for anything else (the panel keeps its stand-in).
navigation::RightPanelItemBody* createPlayerEmbedBody(const navigation::RightPanelState& state, QWidget* parent,
                                                      const PlayerEmbedDependencies& dependencies);

// Shows a playable download in the right panel's player and asks it to play; false (nothing
// shown) when the download is not completed or its file is not where it was saved.
bool playDownloadInRightPanel(navigation::RightPanelNotifier& panel, const downloads::DownloadEntity& download);

}  // namespace app::player
