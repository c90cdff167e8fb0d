#pragma once

// What the panel player shows: the control bar, the picture of an audio file, the image preview,
// the loading skeleton and the notice cards.

#include "features/downloads/records/download_entity.h"
#include "features/player/ui/player_icons.h"

#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QSlider;
class QToolButton;

namespace app::player {
class EmbeddedCoverImages;


// The speed options of the menu, in order.
const QList<double>& playerSpeedOptions();
// The menu's label of a speed: "0.5×", "1×", "1.25×".
QString speedOptionLabel(double speed);
// The speed button's text: whole speeds without decimals, others with two ("1.50×").
QString speedButtonLabel(double speed);
// The mute button's icon for a volume 0..1.
PlayerIcon volumeIcon(double volume);

class PlayerControls final : public QWidget {
  Q_OBJECT

 public:
  // `withExpand`: the fullscreen button is shown (audio files).
  explicit PlayerControls(bool withExpand, QWidget* parent = nullptr);

  void setValues(bool playing, qint64 positionMs, qint64 durationMs, double volume, double speed);

  QToolButton* playButton() const { return play_; }
  QToolButton* muteButton() const { return mute_; }
  QToolButton* speedButton() const { return speedButton_; }
  QToolButton* expandButton() const { return expand_; }
  QSlider* seekSlider() const { return seek_; }
  QSlider* volumeSlider() const { return volumeSlider_; }
  QLabel* positionText() const { return position_; }
  QLabel* durationText() const { return duration_; }
  PlayerIcon muteIcon() const { return muteIcon_; }

 Q_SIGNALS:
  void togglePlayRequested();
  void seekRequested(qint64 positionMs);
  void volumeRequested(double volume);
  void speedSelected(double speed);
  void toggleMuteRequested();
  void expandRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void restyle();

  QLabel* position_ = nullptr;
  QSlider* seek_ = nullptr;
  QLabel* duration_ = nullptr;
  QToolButton* play_ = nullptr;
  QToolButton* mute_ = nullptr;
  QSlider* volumeSlider_ = nullptr;
  QToolButton* speedButton_ = nullptr;
  QToolButton* expand_ = nullptr;
  bool playing_ = false;
  double speed_ = 1.0;
  PlayerIcon muteIcon_ = PlayerIcon::volumeUp;
};

// A 16:9 box: the thumbnail filling it, or the audio badge (equaliser while playing, a note while
// paused) on the surface colour.
class AudioVisual final : public QWidget {
  Q_OBJECT

 public:
  // With `covers`, a song without a stored picture that shows takes the cover inside its file.
  AudioVisual(const downloads::DownloadEntity& download, EmbeddedCoverImages* covers, QWidget* parent = nullptr);
  void setPlaying(bool playing);
  bool playing() const { return playing_; }
  // The picture shown: the stored one, the file's own cover, or none (the badge).
  QWidget* picture() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void useEmbeddedCover();

  QWidget* image_ = nullptr;
  EmbeddedCoverImages* covers_ = nullptr;
  QString mediaPath_;
  bool playing_ = false;
  bool imageFailed_ = false;
};

// A notice card: icon in its colour, title, subtitle, the download's thumbnail and actions.
struct PanelCardAction {
  QString label;
  PlayerIcon icon;
  bool primary = false;
  std::function<void()> run;
};

class PanelNoticeCard final : public QWidget {
  Q_OBJECT

 public:
  PanelNoticeCard(PlayerIcon icon, QColor colour, const QString& title, const QString& subtitle,
                  const downloads::DownloadEntity& download, const QList<PanelCardAction>& actions,
                  QWidget* parent = nullptr);
  QString title() const { return title_; }
  QString subtitle() const { return subtitle_; }
  PlayerIcon icon() const { return icon_; }
  QList<QToolButton*> actionButtons() const { return buttons_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PlayerIcon icon_;
  QColor colour_;
  QString title_;
  QString subtitle_;
  QList<QToolButton*> buttons_;
};

// The picture of an image download with the hint card; a click opens the image viewer. A file
// gone since the last redraw shows the missing-image card.
class ImageEmbed final : public QWidget {
  Q_OBJECT

 public:
  ImageEmbed(QString filePath, const downloads::DownloadEntity& download, std::function<void()> openViewer,
             QWidget* parent = nullptr);
  // Tests the file again.
  void refresh();
  bool fileMissing() const { return missing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString filePath_;
  downloads::DownloadEntity download_;
  std::function<void()> openViewer_;
  QWidget* content_ = nullptr;
  bool missing_ = false;
  bool built_ = false;
};

// The shimmering placeholder while the player starts.
QWidget* makePlayerEmbedLoadingSkeleton(QWidget* parent);

}  // namespace app::player
