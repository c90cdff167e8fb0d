#pragma once

// The full-window video player of one finished download, a page of the main window's page layer.
// It opens the file in a player of its own, or takes over the running player of another surface
// so that playback goes on without reopening; it resumes where the user left, keeps the per-media
// preferences and the watch progress, follows the keyboard's command table, and when it closes
// hands back where playback was (`PlayerHandoffResult`).

#include "features/downloads/records/download_entity.h"
#include "features/player/domain/video_player_commands.h"
#include "features/player/ui/on_screen_feedback.h"
#include "features/player/playback_session.h"
#include "features/player/data/sidecar_subtitles.h"
#include "features/player/ui/subtitle_search_sheet.h"
#include "features/player/value_holder.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedLayout;
class QTimer;

namespace app::backend {
class AnalyticsService;
}

namespace app::player {

class AdaptiveVideoOutput;
class DesktopPipWindowService;
class MediaPlayer;
class PlaybackServicesHolder;
class FFmpegDatasource;
class TrimVideoUseCase;
class VideoControls;
class VideoOutput;
class WatchProgressService;
class SubtitleLookBinding;

struct VideoPlayerScreenInputs {
  downloads::DownloadEntity download;
  // Both given: a take-over; else the screen opens the file itself.
  std::shared_ptr<MediaPlayer> player;
  std::shared_ptr<VideoOutput> videoOutput;
  std::optional<qint64> initialPositionMs;
  bool autoPlay = true;
};

struct VideoPlayerScreenDependencies {
  PlaybackServicesHolder* playback = nullptr;
  WatchProgressService* watchProgress = nullptr;
  // Where "video_play" goes; none: not reported.
  std::shared_ptr<backend::AnalyticsService> analytics;
  // The next or previous queued item: a video replaces this page, anything else opens elsewhere.
  std::function<void(QWidget* page, const downloads::DownloadEntity& item)> navigateToQueueItem;
  std::function<void(QWidget* context, const QString& text)> showError;
  // Leaving the page with its result; false while nothing holds the page (it stays).
  std::function<bool(QWidget* page, const PlayerHandoffResult& result)> leave;
  // Screenshots, seek bar previews and trims; none: those commands do nothing.
  std::shared_ptr<FFmpegDatasource> ffmpeg;
  std::shared_ptr<TrimVideoUseCase> trim;
  // Shows a file in the file manager.
  std::function<void(const QString& path)> reveal;
  // The online subtitle search; without a client the menu entry opens nothing.
  SubtitleSearchSheetDependencies subtitleSearch;
  // The shell shows the video mini player: the controls offer the hand-off to it.
  bool miniPlayerAvailable = false;
  // Picture-in-picture; none: the controls offer no hand-off to it.
  DesktopPipWindowService* desktopPip = nullptr;
};

class VideoPlayerScreen final : public QWidget {
  Q_OBJECT
 public:
  // Opening that hangs ends in the load error view.
  static constexpr int kOpenTimeoutMs = 12000;

  VideoPlayerScreen(VideoPlayerScreenInputs inputs, VideoPlayerScreenDependencies dependencies,
                    QWidget* parent = nullptr);
  ~VideoPlayerScreen() override;
  Q_DISABLE_COPY_MOVE(VideoPlayerScreen)

  static QString registryId(qint64 downloadId);

  // ---- for the shell and the tests ----
  const std::shared_ptr<MediaPlayer>& player() const { return player_; }
  bool isReady() const { return ready_; }
  const std::optional<QString>& loadError() const { return loadError_; }
  bool isClosing() const { return closing_; }
  bool isTakeOver() const { return takeOver_; }
  VideoControls* controls() const { return controls_; }
  // The picture's renderer (none until the player exists).
  const std::shared_ptr<VideoOutput>& videoOutput() const { return videoController_; }
  // The badge shown now, none when no feedback is showing.
  OnScreenFeedback* feedbackView() const { return feedbackView_; }
  const std::optional<FeedbackData>& feedback() const { return feedback_; }
  int feedbackSerial() const { return feedbackSerial_; }
  // The screenshot command; completes once the file is written or has failed.
  QCoro::Task<void> captureScreenshot();
  void showKeyboardShortcuts();
  // The subtitle files found beside the video by the newest scan.
  const QList<ExternalSubtitle>& externalSubtitles() const { return externalSubtitles_; }
  QCoro::Task<void> scanForSubtitles();
  // The dialogs of the controls' menus, modal over the page; each returns the dialog it opened.
  QWidget* showMediaInfo();
  QWidget* showSubtitleDelay();
  QWidget* showSubtitleAppearance();
  SubtitleSearchSheet* searchSubtitlesOnline();
  // Adds a subtitle file as a track and selects it (the picked file or a downloaded one).
  QCoro::Task<core::Result<void>> loadSubtitleFile(QString path, std::optional<QString> title, std::optional<QString> language);
  QWidget* videoArea() const;
  PlayerHandoffResult handoffResult() const;
  // Runs one key press through the command table (what keyPressEvent does).
  void handleKey(const VideoKeyPress& press);
  // The orderly close; runs once however often it is asked.
  void requestClose();
  // Hands the running player and its output to the video mini player and leaves; nothing while
  // another hand-off runs.
  QCoro::Task<void> openMiniPlayer();
  bool handedOffToMiniPlayer() const { return handedOffToMiniPlayer_; }
  void toggleFullscreen();
  // Hands playback to the picture-in-picture window and leaves; the player stays registered and
  // paused as the window's host player.
  void openPiP();
  bool handedOffToPip() const { return handedOffToPip_; }

 Q_SIGNALS:
  void readyChanged(bool ready);
  void loadFailed(const QString& message);
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<void> start();
  QCoro::Task<void> loadVideo();
  void buildControlsAndFollowPlayer();
  QCoro::Task<void> applyInitialResumePosition();
  QCoro::Task<void> seekToResumePosition(std::optional<qint64> target, QString source);
  QCoro::Task<void> prepareExistingPlayerHandoff();
  QCoro::Task<void> loadPlayerPrefs(bool applyToPlayer);
  QCoro::Task<void> savePlayerPrefs();
  QCoro::Task<void> onClose();
  void failLoad(const QString& message);
  void reportPlay();
  void startPlaybackLifecycleTracking();
  void onPlaybackCompleted();
  void saveWatchProgress();
  void setupPrefListeners();
  void scheduleSavePrefs();
  void syncPlaybackProvidersFromState();
  void skipTo(std::optional<downloads::DownloadEntity> item);
  void seekTo(qint64 positionMs);
  void send(QCoro::Task<core::Result<void>> command, const char* what);
  void setVolume(double volume);
  void setSpeed(double speed);
  void setFullscreen(bool on);
  void onPositionChanged(qint64 positionMs);
  void refreshControls();
  void buildControls();
  void applyAspectMode();
  void refreshCinemaLabel();
  void showFeedback(FeedbackData value);
  void toggleTrimMode();
  void openTrimExport(std::chrono::microseconds start, std::chrono::microseconds end);
  void buildLoadError(const QString& message);
  QCoro::Task<void> runOpenPiP();
  QCoro::Task<core::Result<bool>> exitFullscreenForPip();
  QCoro::Task<void> openDesktopPiP(bool wasFullscreen);
  void restoreFullscreenAfterFailedPip(bool wasFullscreen);
  void retranslate();
  bool gone() const { return disposed_; }
  qint64 position() const;
  qint64 duration() const;
  bool playing() const;

  VideoPlayerScreenInputs inputs_;
  VideoPlayerScreenDependencies deps_;
  std::shared_ptr<MediaPlayer> player_;
  std::shared_ptr<VideoOutput> videoController_;
  bool takeOver_ = false;
  bool ready_ = false;
  bool closing_ = false;
  bool disposed_ = false;
  bool fullscreenToggleInProgress_ = false;
  bool surfaceSwitchInProgress_ = false;
  bool handedOffToMiniPlayer_ = false;
  QMetaObject::Connection completedConnection_;
  bool handedOffToPip_ = false;
  bool started_ = false;
  std::optional<QString> loadError_;
  QElapsedTimer firstFrameStopwatch_;
  QTimer* progressTimer_ = nullptr;
  QTimer* prefsSaveTimer_ = nullptr;
  std::vector<QMetaObject::Connection> playerConnections_;
  std::vector<ValueListener> prefListeners_;
  QPointer<QWidget> observedWindow_;

  QStackedLayout* stack_ = nullptr;
  QWidget* spinner_ = nullptr;
  AdaptiveVideoOutput* videoFrame_ = nullptr;
  QWidget* errorView_ = nullptr;
  QLabel* errorMessage_ = nullptr;
  QLabel* errorFile_ = nullptr;
  QPushButton* errorClose_ = nullptr;
  VideoControls* controls_ = nullptr;
  std::optional<FeedbackData> feedback_;
  int feedbackSerial_ = 0;
  OnScreenFeedback* feedbackView_ = nullptr;
  QLabel* cinemaLabel_ = nullptr;
  std::vector<ValueListener> viewListeners_;
  SidecarSubtitleScanner subtitleScanner_;
  QList<ExternalSubtitle> externalSubtitles_;
  std::unique_ptr<SubtitleLookBinding> subtitleLook_;
};

}  // namespace app::player
