#pragma once

// The three tabs under the panel's player: the playback queue, the running player's audio and
// subtitle tracks, and the media's chapters. Taps jump within the queue, switch tracks or seek.
// The tab area's height follows the panel's size and the queue's length.

#include "features/downloads/records/download_entity.h"
#include "features/player/public/media_player.h"
#include "features/player/value_holder.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QTabBar;
class QLabel;
class QToolButton;

namespace app::navigation {
class RightPanelNotifier;
}

namespace app::controls {
class DownloadRowImages;
}

namespace app::player {

class EmbeddedCoverImages;
class PlaybackQueueNotifier;

enum class RightPanelTab { playlist = 0, subsAudio = 1, chapters = 2 };

// min(h − w·9/16 − 260, n·66 + 48), clamped to 240..720.
double rightPanelTabViewportHeight(int queueLength, double width, double availableHeight);
// Chapters when the record has them, else the playlist for a queue of more than one, else tracks.
RightPanelTab pickDefaultRightPanelTab(const downloads::DownloadEntity& download, int queueLength);
// 3725.4 -> "1:02:05", 65 -> "1:05", 5 -> "0:05".
QString formatChapterTimestamp(double seconds);
// Uploader · quality · EXT, or the status label when none of them is there.
QString queueItemMeta(const downloads::DownloadEntity& download);

struct RightPanelTabsServices {
  PlaybackQueueNotifier* queue = nullptr;
  ValueHolder<MediaTrack>* currentSubtitleTrack = nullptr;
  ValueHolder<MediaTrack>* currentAudioTrack = nullptr;
  navigation::RightPanelNotifier* panel = nullptr;
  // Songs' own covers for queue tiles without a picture that shows; absent: the placeholder.
  EmbeddedCoverImages* covers = nullptr;
  // An error notice ("downloads.fileMissingError").
  std::function<void(const QString& text)> showError;
};

class EmbeddedCoverImages;
class RightPanelQueuePage;
class RightPanelTracksPage;
class RightPanelChaptersPage;

class RightPanelTabs final : public QWidget {
  Q_OBJECT

 public:
  using Seek = std::function<void(qint64 positionMs)>;
  RightPanelTabs(downloads::DownloadEntity download, RightPanelTabsServices services, Seek seek,
                 double availableHeight, QWidget* parent = nullptr);
  ~RightPanelTabs() override;

  void setDownload(const downloads::DownloadEntity& download);
  void setPlayer(std::shared_ptr<MediaPlayer> player);
  void setPositionMs(qint64 positionMs);
  void setAvailableHeight(double height);

  RightPanelTab currentTab() const;
  void setCurrentTab(RightPanelTab tab);
  QTabBar* tabBar() const { return tabs_; }
  // The lists of the three tabs (for the playlist, tracks and chapters).
  QListWidget* queueList() const;
  QListWidget* trackList() const;
  QListWidget* chapterList() const;
  QToolButton* shuffleButton() const;
  QToolButton* repeatButton() const;
  QLabel* emptyText(RightPanelTab tab) const;
  int viewportHeight() const;
  // The row of the current chapter, -1 when none is current.
  int currentChapterRow() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void relayoutHeight();
  void rebuildQueue();
  void rebuildTracks();
  void onQueueTapped(QListWidgetItem* item);
  void onTrackTapped(QListWidgetItem* item);

  downloads::DownloadEntity download_;
  RightPanelTabsServices services_;
  Seek seek_;
  double availableHeight_;
  std::shared_ptr<MediaPlayer> player_;
  QMetaObject::Connection tracksSubscription_;
  ValueListener subtitleTrackListener_;
  ValueListener audioTrackListener_;
  std::optional<MediaTracks> streamedTracks_;
  qint64 positionMs_ = 0;
  int queueLength_ = 0;

  QTabBar* tabs_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  std::unique_ptr<RightPanelQueuePage> queue_;
  std::unique_ptr<RightPanelTracksPage> tracks_;
  std::unique_ptr<RightPanelChaptersPage> chapters_;
};

}  // namespace app::player
