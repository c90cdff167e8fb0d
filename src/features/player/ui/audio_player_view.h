#pragma once

// What the audio player screen shows: the top bar, the artwork, the track information, the
// timeline with its chapter picker, the transport and secondary controls, the load error view and
// the buffering bar, laid out by `AudioPlayerViewportMetrics` from the area below the top bar. It
// holds no playback state: the screen feeds it values and listens to its requests. A position
// tick repaints the timeline alone.

#include "features/downloads/records/download_entity.h"
#include "features/player/domain/audio_player_rules.h"
#include "features/player/playback_session.h"
#include "widgets/theme/app_colors.h"

#include <QtWidgets/QWidget>

#include <optional>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolButton;

namespace app::core {
enum class Brand;
}

namespace app::player {

// The seek bar with the position and duration below it and the chapter picker between them.
// It paints its own background (the page's), so a tick repaints nothing beneath it.
QColor audioPageBackground(core::Brand brand);

class AudioTimeline final : public QWidget {
  Q_OBJECT
 public:
  AudioTimeline(QList<downloads::ChapterInfo> chapters, core::Brand brand, QWidget* parent = nullptr);
  // Repaints only what changed; the chapter picker's face only when the chapter changes.
  void setTimes(qint64 positionMs, qint64 durationMs);
  qint64 positionMs() const { return positionMs_; }
  qint64 durationMs() const { return durationMs_; }
  // No duration: the bar shows at its start and takes no input.
  bool seekable() const { return durationMs_ >= 1; }
  QPushButton* chapterButton() const { return chapterButton_; }
  QMenu* chapterMenu() const { return menu_; }
  // The bar's band, in this widget's coordinates.
  QRect barRect() const;
  void restyle();
  void retranslate();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void seekRequested(qint64 positionMs);
  void chapterRequested(double startSeconds);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void seekAt(int x);
  void refreshChapter();
  void placeChapterButton();
  QRect timeRect(bool start) const;

  QList<downloads::ChapterInfo> chapters_;
  QColor background_;
  core::Brand brand_;
  qint64 positionMs_ = 0;
  qint64 durationMs_ = 0;
  bool dragging_ = false;
  std::optional<downloads::ChapterInfo> current_;
  QPushButton* chapterButton_ = nullptr;
  QLabel* chapterTitle_ = nullptr;
  QLabel* chapterIcon_ = nullptr;
  QLabel* chapterArrow_ = nullptr;
  QMenu* menu_ = nullptr;
};

class AudioPlayerView final : public QWidget {
  Q_OBJECT
 public:
  AudioPlayerView(const downloads::DownloadEntity& download, core::Brand brand, QWidget* parent = nullptr);

  // ---- fed by the screen ----
  void setTimes(qint64 positionMs, qint64 durationMs) const;
  void setPlaying(bool playing);
  void setVolume(double volume);
  void setSpeed(double speed);
  void setBuffering(bool buffering);
  void setQueue(const PlaybackQueueState& queue);
  void setLoadError(const QString& message);
  void setMiniPlayerOffered(bool offered);
  void retranslate();
  void restyle();

  // ---- for the tests ----
  const AudioPlayerViewportMetrics& metrics() const { return metrics_; }
  bool secondaryWrapped() const { return wrapped_; }
  AudioTimeline* timeline() const { return timeline_; }
  QWidget* artwork() const { return artwork_; }
  QWidget* contentArea() const;
  QWidget* find(const char* objectName) const;

 Q_SIGNALS:
  void closeRequested();
  void speedCycleRequested();
  void miniPlayerRequested();
  void seekRequested(qint64 positionMs);
  void chapterRequested(double startSeconds);
  void skipPreviousRequested();
  void seekBackwardRequested();
  void playPauseRequested();
  void seekForwardRequested();
  void skipNextRequested();
  void volumeRequested(double volume);
  void muteRequested();
  void shuffleRequested();
  void repeatRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildTopBar();
  QWidget* buildArtwork();
  QWidget* buildTransport();
  QWidget* buildSecondary();
  QWidget* buildLoadError();
  void applyMetrics();
  void fitColumn();
  void arrangeSecondary(bool wrap);
  void refreshSecondaryIcons();
  void elideFacts();
  void placeTitle();

  downloads::DownloadEntity download_;
  core::Brand brand_;
  theme::Appearance styledFor_;
  AudioPlayerViewportMetrics metrics_;
  bool wrapped_ = false;
  bool playing_ = false;
  double volume_ = 1.0;
  PlaybackQueueState queue_;
  QString facts_;

  QWidget* topBar_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  QLabel* title_ = nullptr;
  QPushButton* speedBadge_ = nullptr;
  QToolButton* speedButton_ = nullptr;
  QToolButton* miniButton_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* column_ = nullptr;
  QWidget* artwork_ = nullptr;
  QWidget* artworkContent_ = nullptr;
  QLabel* trackTitle_ = nullptr;
  QLabel* trackFacts_ = nullptr;
  QWidget* sectionGaps_[2] = {};
  QWidget* controlsGaps_[2] = {};
  AudioTimeline* timeline_ = nullptr;
  QWidget* transport_ = nullptr;
  QScrollArea* transportScroll_ = nullptr;
  QToolButton* previousButton_ = nullptr;
  QToolButton* rewindButton_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QToolButton* forwardButton_ = nullptr;
  QToolButton* nextButton_ = nullptr;
  QWidget* secondary_ = nullptr;
  QWidget* volumeGroup_ = nullptr;
  QWidget* toggleGroup_ = nullptr;
  QToolButton* muteButton_ = nullptr;
  QSlider* volumeSlider_ = nullptr;
  QToolButton* shuffleButton_ = nullptr;
  QToolButton* repeatButton_ = nullptr;
  QWidget* errorView_ = nullptr;
  QLabel* errorMessage_ = nullptr;
  QPushButton* errorClose_ = nullptr;
  QWidget* bufferingGap_ = nullptr;
  QProgressBar* buffering_ = nullptr;
};

}  // namespace app::player
