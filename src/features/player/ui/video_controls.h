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
#include "features/player/ui/video_trim_toolbar.h"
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

// What the controls play and show.
struct VideoControlsMedia {
  std::shared_ptr<MediaPlayer> player;
  downloads::DownloadEntity download;
  PlaybackServicesHolder* playback = nullptr;
  // The frame source of the seek bar's previews; none: no previews.
  std::shared_ptr<FFmpegDatasource> ffmpeg;
  // The picture's renderer: while it plays, a new position is drawn with its next frame.
  std::shared_ptr<VideoOutput> videoOutput;
};

// What the buttons and menus ask of the screen around the controls.
struct VideoControlsScreenCommands {
  std::function<void()> onClose;
  std::function<void()> onToggleFullscreen;
  std::function<void()> onCaptureScreenshot;
  std::function<void()> onToggleCinemaMode;
  // Absent: no quick edit entry.
  std::function<void()> onToggleEditOverlay;
  std::function<bool()> editOverlayVisible;
  // Absent: the button shows disabled.
  std::function<void()> onOpenMiniPlayer;
  std::function<void()> onOpenPiP;
  // Absent: no menu entry.
  std::function<void()> onShowMediaInfo;
};

// The steps through the playback queue, each given only while the queue has such an item; absent:
// no button.
struct VideoControlsSkips {
  std::function<void()> onSkipNext;
  std::function<void()> onSkipPrevious;
};

struct VideoControlsInputs {
  VideoControlsMedia media;
  VideoControlsScreenCommands screen;
  // Absent: no subtitles-and-audio button.
  std::optional<SubtitleMenuActions> subtitles;
  VideoControlsSkips skips;
  // Opens the export dialog for the marked range.
  std::function<void(std::chrono::microseconds start, std::chrono::microseconds end)> onExportTrim;
};

class ControlsAutoHide;
class ControlsGestures;
class ControlsPositionPace;
class ControlsTransport;
class ControlsView;

// The bar along the top: close, the title and size, and the row of actions that scrolls sideways
// when space is short.
class VideoControlsTopBar final {
 public:
  struct Commands {
    std::function<void()> close;
    std::function<void()> toggleChapters;
    std::function<void()> captureScreenshot;
    std::function<void()> openMiniPlayer;
    std::function<void()> openPiP;
    // Each rebuilds its menu and hands it over to pop up under its button.
    std::function<QMenu*()> settingsMenu;
    std::function<QMenu*()> moreMenu;
  };
  VideoControlsTopBar(QWidget* controls, QWidget* parent, const downloads::DownloadEntity& download, bool hasChapters,
                      Commands commands);
  Q_DISABLE_COPY_MOVE(VideoControlsTopBar)

  QWidget* bar() const { return bar_; }
  void setChaptersOpen(bool open);
  void retranslate();
  void restyle(bool miniPlayer, bool pip);

 private:
  QWidget* bar_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* sizeText_ = nullptr;
  QScrollArea* actionsScroll_ = nullptr;
  QToolButton* chaptersButton_ = nullptr;
  QToolButton* screenshotButton_ = nullptr;
  QToolButton* miniButton_ = nullptr;
  QToolButton* pipButton_ = nullptr;
  QToolButton* settingsButton_ = nullptr;
  QToolButton* moreButton_ = nullptr;
};

// The bar along the bottom: the chapter's title, the timeline, the trim row and the transport
// buttons.
class VideoControlsBottomBar final {
 public:
  struct Commands {
    std::function<void()> skipPrevious;
    std::function<void()> togglePlay;
    std::function<void()> skipNext;
    std::function<void()> rewind;
    std::function<void()> forward;
    std::function<void()> toggleMute;
    std::function<void(double)> changeVolume;
    std::function<void()> showSpeedSheet;
    std::function<void()> toggleFullscreen;
  };
  VideoControlsBottomBar(QWidget* controls, QWidget* parent, const VideoControlsInputs& inputs,
                         VideoTrimToolbar::Commands trim, Commands commands);
  Q_DISABLE_COPY_MOVE(VideoControlsBottomBar)

  QWidget* bar() const { return bar_; }
  VideoSeekBar* seekBar() const { return seekBar_; }
  VideoTrimToolbar* trimToolbar() const { return trimToolbar_; }
  SubtitleMenuButton* subtitleButton() const { return subtitleButton_; }
  void setSkipShown(bool previous, bool next);
  void refresh(const PlayerStateHolders& state, const QList<downloads::ChapterInfo>& chapters, bool playing);
  // True when the bar's height changed.
  bool refreshTrim(const PlayerStateHolders& state);
  // A narrow row keeps its buttons together and scrolls; a wide one spreads them.
  void fitRow(bool narrow);
  void retranslate();
  void restyle();

 private:
  QWidget* bar_ = nullptr;
  QLabel* chapterTitle_ = nullptr;
  QLabel* positionText_ = nullptr;
  VideoSeekBar* seekBar_ = nullptr;
  QLabel* durationText_ = nullptr;
  VideoTrimToolbar* trimToolbar_ = nullptr;
  QScrollArea* trimScroll_ = nullptr;
  QScrollArea* rowScroll_ = nullptr;
  QWidget* row_ = nullptr;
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
  SubtitleMenuButton* subtitleButton_ = nullptr;
};

// The seek bar's preview frames: one extraction at a time, the newest hover waiting behind it,
// and a hover that rests for a moment before it asks.
class SeekBarPreviews final {
 public:
  SeekBarPreviews(QObject* owner, VideoSeekBar* seekBar, std::optional<QString> path, std::function<qint64()> duration);
  ~SeekBarPreviews();
  Q_DISABLE_COPY_MOVE(SeekBarPreviews)

  // Turns the previews on with a frame source of their own.
  void enable(std::shared_ptr<FFmpegDatasource> ffmpeg);
  void hovered(double x, double width);
  void hoverLeft();
  // No frame reaches the bar after this.
  void dispose();

  bool enabled() const { return enabled_; }
  ThumbnailPreviewService* service() const { return service_.get(); }
  int serial() const { return serial_; }
  bool inFlight() const { return inFlight_; }

 private:
  struct FrameRequest {
    int serial = 0;
    QString path;
    qint64 timeMs = 0;
  };
  void fetchAt(double x, double width);
  void run(int serial, QString path, qint64 timeMs);

  QObject* owner_;
  VideoSeekBar* seekBar_;
  std::optional<QString> path_;
  std::function<qint64()> duration_;
  QTimer* debounce_ = nullptr;
  bool enabled_ = false;
  bool gone_ = false;
  std::unique_ptr<ThumbnailPreviewService> service_;
  int serial_ = 0;
  bool inFlight_ = false;
  std::optional<FrameRequest> pending_;
  double restX_ = 0;
  double restWidth_ = 0;
};

class VideoControls final : public QWidget {
  Q_OBJECT
 public:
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
  void seek(qint64 positionMs);

  // ---- for the screen and the tests ----
  bool controlsVisible() const;
  bool cursorVisible() const;
  const std::optional<QString>& feedbackText() const;
  const SeekBarPreviews& previews() const { return *previews_; }
  const VideoControlsTopBar& top() const;
  const VideoControlsBottomBar& bottom() const;
  VideoChaptersPanel* chaptersPanel() const;
  VideoControlMenus& menus() const { return *menus_; }
  // Opens the speed sheet over the layer.
  void showSpeedSheet();
  // Rebuilds the menus from the current values (what opening them does).
  void refreshMenus();

 Q_SIGNALS:
  void controlsVisibilityChanged(bool visible);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  PlayerStateHolders& state() const;
  void toggleFullscreen();

  VideoControlsInputs inputs_;
  bool gone_ = false;
  bool built_ = false;
  std::vector<ValueListener> listeners_;

  std::unique_ptr<ControlsAutoHide> autoHide_;
  std::unique_ptr<ControlsTransport> transport_;
  std::unique_ptr<ControlsView> view_;
  std::unique_ptr<SeekBarPreviews> previews_;
  std::unique_ptr<ControlsGestures> gestures_;
  std::unique_ptr<VideoControlMenus> menus_;
  std::unique_ptr<ControlsPositionPace> pace_;
};

}  // namespace app::player
