#pragma once

// The control layer over the full-window player's video: a title bar, the bottom bar with the
// seek bar and the transport buttons, a round play button in the middle, the seek feedback text,
// the "2x" badge of a long press and the chapters panel. It fades out after a few seconds without
// activity, hides the pointer in fullscreen, keeps the shared position, duration and volume
// values in step with the player, and runs the A-B loop. It owns no playback and no window state:
// it calls the player for transport and the screen's commands for everything else.

#include "features/downloads/records/download_entity.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/player/ui/subtitle_menu_button.h"
#include "features/player/value_holder.h"

#include <QtWidgets/QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;
class QToolButton;
class QVariantAnimation;
class QGraphicsOpacityEffect;

namespace app::player {

class FFmpegDatasource;
class VideoOutput;
class MediaPlayer;
class PlaybackServicesHolder;
class PlayerStateHolders;
class ThumbnailPreviewService;
class VideoChaptersPanel;
class VideoControlMenus;
class VideoTrimToolbar;
class VideoSeekBar;
class SubtitleMenuButton;

struct VideoControlsInputs {
  std::shared_ptr<MediaPlayer> player;
  downloads::DownloadEntity download;
  PlaybackServicesHolder* playback = nullptr;
  // The frame source of the seek bar's previews; none: no previews.
  std::shared_ptr<FFmpegDatasource> ffmpeg;
  // The picture's renderer: while it plays, a new position is drawn with its next frame.
  std::shared_ptr<VideoOutput> videoOutput;
  std::function<void()> onClose;
  std::function<void()> onToggleFullscreen;
  std::function<void()> onCaptureScreenshot;
  std::function<void()> onToggleCinemaMode;
  // Absent: the button shows disabled.
  std::function<void()> onOpenMiniPlayer;
  std::function<void()> onOpenPiP;
  // Absent: no menu entry.
  std::function<void()> onShowMediaInfo;
  // Absent: no subtitles-and-audio button.
  std::optional<SubtitleMenuActions> subtitles;
  // Given only while the queue has such an item; absent: no button.
  std::function<void()> onSkipNext;
  std::function<void()> onSkipPrevious;
  // Opens the export dialog for the marked range.
  std::function<void(std::chrono::microseconds start, std::chrono::microseconds end)> onExportTrim;
};

class VideoControls final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNarrowRowWidth = 760;
  static constexpr int kChaptersPanelWidth = 280;

  explicit VideoControls(VideoControlsInputs inputs, QWidget* parent = nullptr);
  ~VideoControls() override;
  Q_DISABLE_COPY_MOVE(VideoControls)

  void setReady(bool ready);
  // The window entered or left fullscreen.
  void setFullscreen(bool on);
  // The queue's neighbours changed.
  void setSkipCommands(std::function<void()> onSkipPrevious, std::function<void()> onSkipNext);

  // ---- commands the menus and the screen's keys share ----
  void toggleAbRepeatPoint();
  void clearAbRepeat();
  void toggleTrimMode();
  void showSeekFeedback(const QString& text);
  void showControls();
  void startHideTimer();
  // Any activity of the pointer.
  void handleMouseMove();
  void seek(qint64 positionMs);

  // ---- for the screen and the tests ----
  bool controlsVisible() const;
  bool cursorVisible() const { return cursorVisible_; }
  bool speedBoostActive() const { return speedBoostActive_; }
  const std::optional<QString>& feedbackText() const { return feedbackText_; }
  bool previewsEnabled() const { return previewsEnabled_; }
  VideoSeekBar* seekBar() const { return seekBar_; }
  ThumbnailPreviewService* thumbnailService() const { return thumbnails_.get(); }
  int frameRequestSerial() const { return frameRequestSerial_; }
  bool frameRequestInFlight() const { return frameRequestInFlight_; }
  QWidget* bottomBar() const { return bottomBar_; }
  QWidget* topBar() const { return topBar_; }
  VideoChaptersPanel* chaptersPanel() const { return chaptersPanel_; }
  VideoTrimToolbar* trimToolbar() const { return trimToolbar_; }
  QMenu* settingsMenu() const;
  // None when the page gave no subtitle actions.
  SubtitleMenuButton* subtitleButton() const { return subtitleButton_; }
  QMenu* moreMenu() const;
  // Opens the speed sheet over the layer.
  void showSpeedSheet();
  QWidget* speedSheet() const;
  // Rebuilds the menus from the current values (what opening them does).
  void refreshMenus();

 Q_SIGNALS:
  void controlsVisibilityChanged(bool visible);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  PlayerStateHolders& state() const;
  QToolButton* iconButton(const QString& key, std::function<void()> action, QWidget* parent);
  void buildTopBar();
  void buildBottomBar();
  void buildTrimToolbar();
  void buildMenus();
  void buildChaptersPanel();
  void setupStreamListeners();
  void initThumbnailService();
  void onPosition(qint64 positionMs);
  void onTap();
  void onDoubleTap(double x);
  void onLongPressStart();
  void onLongPressEnd();
  void togglePlayPause();
  void changeVolume(double volume);
  void changeSpeed(double speed);
  void toggleFullscreen();
  void fetchThumbnailAt(qint64 durationMs, double x, double width);
  void runThumbnailRequest(int serial, QString path, qint64 timeMs);
  void applyVisibility(bool visible);
  void setCursorVisible(bool visible);
  void refreshBottom();
  void refreshTop();
  void refreshChaptersPanel();
  void refreshTrimToolbar();
  void retranslate();
  void restyle();
  void layoutOverlays();
  void send(QCoro::Task<core::Result<void>> command, const char* what);
  bool playerPlaying() const;
  std::optional<QString> downloadFilePath() const;
  qint64 positionMs() const;
  qint64 durationMs() const;

  VideoControlsInputs inputs_;
  QList<downloads::ChapterInfo> chapters_;
  bool ready_ = false;
  bool gone_ = false;
  bool cursorVisible_ = true;
  bool speedBoostActive_ = false;
  double speedBeforeBoost_ = 1.0;
  bool longPressFired_ = false;
  std::optional<QString> feedbackText_;
  std::optional<qint64> lastPublishedPosition_;
  bool shownState_ = true;

  QTimer* hideTimer_ = nullptr;
  QTimer* cursorHideTimer_ = nullptr;
  QTimer* feedbackTimer_ = nullptr;
  QTimer* longPressTimer_ = nullptr;
  QTimer* singleTapTimer_ = nullptr;
  QTimer* hoverDebounceTimer_ = nullptr;
  // A position waiting for the next video frame, and how long it waits at most.
  bool positionPending_ = false;
  QTimer* positionFallback_ = nullptr;

  // Seek bar previews.
  bool previewsEnabled_ = false;
  std::unique_ptr<ThumbnailPreviewService> thumbnails_;
  int frameRequestSerial_ = 0;
  bool frameRequestInFlight_ = false;
  struct FrameRequest {
    int serial = 0;
    QString path;
    qint64 timeMs = 0;
  };
  std::optional<FrameRequest> pendingFrameRequest_;
  double hoverRestX_ = 0;
  double hoverRestWidth_ = 0;

  std::vector<QMetaObject::Connection> playerConnections_;
  std::vector<ValueListener> listeners_;

  QWidget* fade_ = nullptr;
  QGraphicsOpacityEffect* fadeEffect_ = nullptr;
  QVariantAnimation* fadeAnimation_ = nullptr;
  double fadeValue_ = 1.0;
  QWidget* topBar_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* sizeText_ = nullptr;
  QScrollArea* topActionsScroll_ = nullptr;
  QToolButton* chaptersButton_ = nullptr;
  QToolButton* screenshotButton_ = nullptr;
  QToolButton* miniButton_ = nullptr;
  QToolButton* pipButton_ = nullptr;
  QToolButton* settingsButton_ = nullptr;
  SubtitleMenuButton* subtitleButton_ = nullptr;
  QToolButton* moreButton_ = nullptr;
  std::unique_ptr<VideoControlMenus> menus_;

  QToolButton* centerPlay_ = nullptr;

  QWidget* bottomBar_ = nullptr;
  QLabel* chapterTitle_ = nullptr;
  QLabel* positionText_ = nullptr;
  VideoSeekBar* seekBar_ = nullptr;
  QLabel* durationText_ = nullptr;
  VideoTrimToolbar* trimToolbar_ = nullptr;
  QScrollArea* trimScroll_ = nullptr;
  QScrollArea* buttonRowScroll_ = nullptr;
  QWidget* buttonRow_ = nullptr;
  QWidget* rowSpacer_ = nullptr;
  QToolButton* previousButton_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QToolButton* nextButton_ = nullptr;
  QToolButton* rewindButton_ = nullptr;
  QToolButton* forwardButton_ = nullptr;
  QToolButton* volumeButton_ = nullptr;
  QSlider* volumeSlider_ = nullptr;
  QPushButton* speedButton_ = nullptr;
  QToolButton* fullscreenButton_ = nullptr;

  QLabel* feedbackLabel_ = nullptr;
  QLabel* boostBadge_ = nullptr;
  VideoChaptersPanel* chaptersPanel_ = nullptr;
  bool built_ = false;
  std::optional<int> shownChapter_;
};

}  // namespace app::player
