#pragma once

// The full-window video player of one finished download, a page of the main window's page layer.
// It opens the file in a player of its own, or takes over the running player of another surface
// so that playback goes on without reopening; it resumes where the user left, keeps the per-media
// preferences and the watch progress, follows the keyboard's command table, and when it closes
// hands back where playback was (`PlayerHandoffResult`).

#include "features/downloads/records/download_entity.h"
#include "features/player/domain/video_player_commands.h"
#include "features/player/ui/on_screen_feedback.h"
#include "features/player/public/playback_session.h"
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
class PlayerStateHolders;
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
  // The quick edit laid over the page for the download, the playing picture's size and the action
  // that closes it; none: no key E and no menu entry.
  std::function<QWidget*(QWidget* page, const downloads::DownloadEntity& download, QSize frame, std::function<void()> close)>
      quickEdit;
  // How long an opened file may take to show its first frame before a warning is logged.
  std::chrono::milliseconds firstFrameWarningAfter = std::chrono::seconds(5);
};

class VideoLoadErrorView;
class VideoBufferingRing;
class VideoCinemaLabel;
class VideoPageFullscreen;
class VideoPageHandoff;

// The badge that shows what a key did: one at a time, a new one replacing the old at once.
class VideoFeedbackBadge final {
 public:
  explicit VideoFeedbackBadge(QWidget* page) : page_(page) {}
  Q_DISABLE_COPY_MOVE(VideoFeedbackBadge)

  void show(FeedbackData value);
  // Centres the badge on the page.
  void place();
  // The page is going: a badge that ends now reports nothing.
  void dispose() { gone_ = true; }

  // The badge shown now, none when no feedback is showing.
  OnScreenFeedback* view() const { return view_; }
  const std::optional<FeedbackData>& feedback() const { return feedback_; }
  int serial() const { return serial_; }

 private:
  QWidget* page_;
  std::optional<FeedbackData> feedback_;
  int serial_ = 0;
  OnScreenFeedback* view_ = nullptr;
  bool gone_ = false;
};

// The per-media preferences of the page: read when it opens, written a moment after each change.
class VideoPagePrefs final {
 public:
  VideoPagePrefs(QWidget* page, PlaybackServicesHolder* playback, downloads::DownloadEntity download);
  Q_DISABLE_COPY_MOVE(VideoPagePrefs)

  // Reads the stored values; with `applyToPlayer` the speed, volume and tracks reach the player.
  QCoro::Task<void> load(std::shared_ptr<MediaPlayer> player, bool applyToPlayer);
  // From now on, every change of a stored value writes them a moment later.
  void follow(std::shared_ptr<MediaPlayer> player);
  // Writes now, and drops a write that was waiting.
  QCoro::Task<void> saveNow();
  void dispose();

 private:
  QCoro::Task<void> save();

  QPointer<QWidget> page_;
  PlaybackServicesHolder* playback_;
  downloads::DownloadEntity download_;
  QTimer* saveTimer_ = nullptr;
  std::vector<ValueListener> listeners_;
  bool gone_ = false;
};

// The page's subtitles: the files found beside the video, the dialogs of the subtitle menu, and a
// file added as a track.
class VideoPageSubtitles final {
 public:
  VideoPageSubtitles(QWidget* page, const VideoPlayerScreenDependencies& deps, downloads::DownloadEntity download,
                     std::function<std::shared_ptr<MediaPlayer>()> player);
  ~VideoPageSubtitles();
  Q_DISABLE_COPY_MOVE(VideoPageSubtitles)

  // The state's subtitle look reaches the player from now on; `lift` (player units) keeps the text
  // over the control bar while it shows.
  void applyLook(PlayerStateHolders& state, std::shared_ptr<MediaPlayer> player, std::function<int()> lift);
  // The picture or the bar changed size.
  void refitLook();
  // The subtitle files found beside the video by the newest scan.
  const QList<ExternalSubtitle>& externals() const { return externals_; }
  QCoro::Task<void> scan();
  // Adds a subtitle file as a track and selects it (the picked file or a downloaded one).
  QCoro::Task<core::Result<void>> loadFile(QString path, std::optional<QString> title, std::optional<QString> language);
  // Each returns the dialog it opened, modal over the page.
  QWidget* showDelay();
  QWidget* showAppearance();
  SubtitleSearchSheet* searchOnline();
  // Asks for a file and adds it.
  void pickFile();
  void dispose() { gone_ = true; }

 private:
  QPointer<QWidget> page_;
  PlaybackServicesHolder* playback_;
  SubtitleSearchSheetDependencies search_;
  std::function<void(QWidget* context, const QString& text)> showError_;
  downloads::DownloadEntity download_;
  std::function<std::shared_ptr<MediaPlayer>()> player_;
  SidecarSubtitleScanner scanner_;
  QList<ExternalSubtitle> externals_;
  std::unique_ptr<SubtitleLookBinding> look_;
  bool gone_ = false;
};

// What the page follows of its player: its signals, the first frame's time, the progress saves.
struct VideoPagePlayerWatch {
  std::vector<QMetaObject::Connection> connections;
  QMetaObject::Connection completed;
  QElapsedTimer firstFrame;
  // Runs from the opening until the first frame; when it ends first, a warning is logged.
  QTimer* firstFrameLimit = nullptr;
  QTimer* progressTimer = nullptr;
};

// Where the page stands in handing its player over or closing.
struct VideoPageHandoffs {
  bool closing = false;
  bool surfaceSwitchInProgress = false;
  bool toMiniPlayer = false;
  bool toPip = false;
};

// The page's player and where its opening stands.
struct VideoPageMedia {
  std::shared_ptr<MediaPlayer> player;
  // The picture's renderer (none until the player exists).
  std::shared_ptr<VideoOutput> output;
  bool takeOver = false;
  bool ready = false;
  bool disposed = false;
  std::optional<QString> loadError;
};

// The page's widgets: the stack of spinner, picture and error view, and what lies over it.
struct VideoPageView {
  QStackedLayout* stack = nullptr;
  AdaptiveVideoOutput* frame = nullptr;
  std::unique_ptr<VideoLoadErrorView> errorView;
  VideoControls* controls = nullptr;
  std::unique_ptr<VideoCinemaLabel> cinemaLabel;
  std::unique_ptr<VideoBufferingRing> buffering;
  ValueListener aspect;
};

class VideoPlayerScreen final : public QWidget {
  Q_OBJECT
 public:
  VideoPlayerScreen(VideoPlayerScreenInputs inputs, VideoPlayerScreenDependencies dependencies,
                    QWidget* parent = nullptr);
  ~VideoPlayerScreen() override;
  Q_DISABLE_COPY_MOVE(VideoPlayerScreen)

  static QString registryId(qint64 downloadId);

  // ---- for the shell and the tests ----
  const std::shared_ptr<MediaPlayer>& player() const { return media_.player; }
  bool isReady() const { return media_.ready; }
  const std::optional<QString>& loadError() const { return media_.loadError; }
  bool isTakeOver() const { return media_.takeOver; }
  VideoControls* controls() const { return view_.controls; }
  // The picture's renderer (none until the player exists).
  const std::shared_ptr<VideoOutput>& videoOutput() const { return media_.output; }
  const VideoFeedbackBadge& feedbackBadge() const { return badge_; }
  // The screenshot command; completes once the file is written or has failed.
  QCoro::Task<void> captureScreenshot();
  VideoPageSubtitles& subtitles() { return subtitles_; }
  // The media info dialog of the controls' menu, modal over the page.
  QWidget* showMediaInfo();
  QWidget* videoArea() const;
  PlayerHandoffResult handoffResult() const;
  // Runs one key press through the command table (what keyPressEvent does).
  void handleKey(const VideoKeyPress& press);
  // The orderly close; runs once however often it is asked.
  void requestClose();
  // Shows or removes the quick edit over the page; nothing without one.
  void toggleEditOverlay();
  QWidget* editOverlay() const { return editOverlay_; }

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
  // Takes the keyboard when the window's focus went to nobody.
  void reclaimKeyboard();
  // Arms the warning for a first frame that is late.
  void watchFirstFrame();
  QCoro::Task<void> onClose();
  void failLoad(const QString& message);
  void buildControls();
  void retranslate();

  VideoPlayerScreenInputs inputs_;
  VideoPlayerScreenDependencies deps_;
  VideoPageMedia media_;
  std::unique_ptr<VideoPageHandoff> handoff_;
  VideoPagePlayerWatch watch_;
  VideoPagePrefs prefs_;
  std::unique_ptr<VideoPageFullscreen> fullscreen_;
  VideoPageView view_;
  VideoFeedbackBadge badge_;
  VideoPageSubtitles subtitles_;
  QPointer<QWidget> editOverlay_;
};

}  // namespace app::player
