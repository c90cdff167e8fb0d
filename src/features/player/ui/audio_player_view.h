#pragma once

// What the audio player screen shows: the top bar, the artwork, the track information, the
// timeline with its chapter picker, the transport and secondary controls, the load error view and
// the buffering bar, laid out by `AudioPlayerViewportMetrics` from the area below the top bar. It
// holds no playback state: the screen feeds it values and listens to its requests. A position
// tick repaints the timeline alone.

#include "features/downloads/records/download_entity.h"
#include "features/player/domain/audio_player_rules.h"
#include "features/player/public/playback_session.h"
#include "widgets/theme/app_colors.h"

#include <QtWidgets/QWidget>

class QImage;

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;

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
  // The menu's entries while it is open (built each time it opens), in list order.
  QList<QWidget*> chapterEntries() const;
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
  void openChapterMenu();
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

// The view's sections, each owning its widgets (defined with the view).
struct AudioPlayerTopBar;
struct AudioPlayerPage;
struct AudioTransportRow;
struct AudioSecondaryControls;
struct AudioLoadErrorView;

class AudioPlayerView final : public QWidget {
  Q_OBJECT
 public:
  AudioPlayerView(const downloads::DownloadEntity& download, core::Brand brand, QWidget* parent = nullptr);
  ~AudioPlayerView() override;

  // ---- fed by the screen ----
  void setTimes(qint64 positionMs, qint64 durationMs) const;
  void setPlaying(bool playing);
  void setVolume(double volume);
  void setSpeed(double speed);
  void setBuffering(bool buffering);
  void setQueue(const PlaybackQueueState& queue);
  void setLoadError(const QString& message);
  void setMiniPlayerOffered(bool offered);
  // The picture found in the file, in place of the default artwork; a null image changes nothing.
  void setEmbeddedCover(const QImage& cover);
  // Runs `failed` once the stored thumbnail and its fallback both cannot be shown.
  void whenStoredArtworkFails(std::function<void()> failed);
  void retranslate();
  void restyle();

  // ---- for the tests ----
  const AudioPlayerViewportMetrics& metrics() const;
  bool secondaryWrapped() const;
  AudioTimeline* timeline() const;
  QWidget* artwork() const;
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
  core::Brand brand_;
  theme::Appearance styledFor_;
  std::unique_ptr<AudioPlayerTopBar> topBar_;
  std::unique_ptr<AudioPlayerPage> page_;
  std::unique_ptr<AudioTransportRow> transport_;
  std::unique_ptr<AudioSecondaryControls> secondary_;
  std::unique_ptr<AudioLoadErrorView> error_;
};

}  // namespace app::player
