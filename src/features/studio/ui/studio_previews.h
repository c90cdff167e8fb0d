#pragma once

// The players inside the tool panels: a small preview of the selected file with its set-start and
// set-end buttons, a larger stage that shows the picture turned and mirrored under the panel's
// overlay, and the thin bar that marks a range and the cut segments on the file's length. Each
// player control owns its player: it registers it with the app's registry (one plays at a time),
// lets it go when the control goes or the studio is left, and opens the file again when shown
// once more. The player's core starts on a worker, so that a panel is drawn without waiting for
// it; a preview made in a window on screen asks for its core only once its stage has been drawn,
// and one hidden when its core comes takes it (its picture and the file's open) only when shown
// again. An open that fails or does not answer in time leaves a black stage of length 0.

#include "features/studio/ui/studio_controls.h"

#include <QtCore/QList>
#include <QtCore/QMetaObject>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QSlider;
class QTimer;

namespace app::player {
class MediaPlayer;
class PlayerManager;
class VideoOutput;
}  // namespace app::player

namespace app::controls {
class ProgressRing;
}

namespace app::studio {

class StudioButton;

struct PreviewPlayers {
  // The app's registry of players; none in a bare test (then nothing stops two from playing).
  player::PlayerManager* manager = nullptr;
  // As long as the player pages wait for an open.
  std::chrono::milliseconds openTimeout{12'000};
  // How long a video preview's open waits for its picture's renderer to start (the view's first
  // paint) before it opens the file without it.
  std::chrono::milliseconds pictureStartWait{250};
};

// The slider's fraction for a position: 0..1, 0 without a length.
double previewFraction(qint64 positionMs, qint64 durationMs);
// Where a slider fraction seeks to (halves away from zero); none without a length.
std::optional<qint64> previewSeekTarget(double fraction, qint64 durationMs);
// libmpv's video filter for the mirroring ("hflip", "vflip", both, or empty) and its rotation in degrees.
QString previewFlipFilter(bool flipH, bool flipV);
int previewRotationDegrees(int quarterTurns);
// libmpv's video filters that mirror the picture, then turn it by quarter turns clockwise.
QString previewTransformFilter(int quarterTurns, bool flipH, bool flipV);

// The player and the controls' row both previews share; the picture is placed by the subclass.
class PreviewPlayerControl : public QWidget {
  Q_OBJECT

 public:
  ~PreviewPlayerControl() override;

  const QString& path() const { return path_; }
  // The open has finished, well or not.
  bool ready() const { return ready_; }
  // The player's core is being made on a worker; player() and output() are none until it is.
  bool coreStarting() const { return startingCore_; }
  qint64 positionMs() const { return positionMs_; }
  qint64 durationMs() const { return durationMs_; }
  bool playing() const { return playing_; }
  // The id under which the player is registered.
  const QString& playerId() const { return playerId_; }
  std::shared_ptr<player::MediaPlayer> player() const { return player_; }
  std::shared_ptr<player::VideoOutput> output() const { return output_; }

  void togglePlay();
  // Holds the picture where it is, keeping the player and the opened file.
  void pause();
  // A seek asked before the file is open (or its length known) is held and sent once it is.
  void seekFraction(double fraction);
  // A changed token asks for a seek to `ms`; the token given at creation is not acted upon.
  void setSeekRequest(int token, qint64 ms);
  // Pauses and lets the player go (the studio was left). Shown again, the control opens the file
  // anew at the position it had.
  void release();
  bool released() const { return !player_; }

  QSlider* slider() const { return slider_; }
  StudioButton* playButton() const { return playButton_; }
  QLabel* clockLabel() const { return clock_; }

 Q_SIGNALS:
  // Every position the player reports.
  void positionReported(qint64 positionMs);
  void readyChanged();
  // The player's core is ready and taken (or could not be made): player() and output() are set
  // and the file opens.
  void playerStarted();

 protected:
  PreviewPlayerControl(QString path, bool video, PreviewPlayers players, int seekToken, QWidget* parent);
  // The subclass lays out the stage and calls this once it has.
  void startPlayer();
  QWidget* controlRow() const { return row_; }
  const StudioLook& look() const { return look_; }
  virtual void setLookOf(const StudioLook& look);
  // Where the picture goes; none for a sound file.
  virtual QWidget* pictureHost() = 0;
  // The player's state changed: the stage shows it and the control is redrawn.
  void refresh();
  // The stage's part of that: its picture, ring, placeholder and overlay.
  virtual void showStage() = 0;
  // Once the file is open: the video properties the stage needs.
  virtual void afterOpen() {}
  QWidget* pictureView() const { return view_; }

  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslateRow();
  // Asks the worker for the core of that attempt, unless the attempt was let go meanwhile.
  void requestCore(int attempt);
  // Runs `step` once the stage has been drawn (on the event loop's turn after that paint), or
  // after the picture's start wait should the stage not be drawn by then.
  void afterStagePainted(std::function<void()> step);
  void attachPlayer(std::shared_ptr<player::MediaPlayer> made);
  void letGo();
  void openFile(std::shared_ptr<player::MediaPlayer> player, qint64 resumeAt);
  void updateRow();
  void sendHeldSeek();

  QString path_;
  bool video_;
  PreviewPlayers players_;
  QString playerId_;
  std::shared_ptr<player::MediaPlayer> player_;
  std::shared_ptr<player::VideoOutput> output_;
  QList<QMetaObject::Connection> subs_;
  QWidget* view_ = nullptr;
  qint64 positionMs_ = 0;
  qint64 durationMs_ = 0;
  bool playing_ = false;
  bool ready_ = false;
  bool started_ = false;
  // A core is on its way for the attempt of that number; a later number leaves it untaken.
  bool startingCore_ = false;
  int coreAttempt_ = 0;
  // A core that came while the control was hidden, taken when it shows again.
  std::shared_ptr<player::MediaPlayer> heldCore_;
  // What waits for the stage's next paint; the number tells a later wait from an earlier one.
  std::function<void()> afterPaint_;
  int afterPaintNumber_ = 0;
  // Fires on the turn after the stage's paint.
  QTimer* afterPaintTimer_ = nullptr;
  // The control has been shown once (a control never shown takes its core as it comes).
  bool everShown_ = false;
  // The open failed or timed out: the stage stays black, nothing opens the file again.
  bool failed_ = false;
  int seekToken_;
  // The last seek asked while the file was still opening: a position or a fraction of the length.
  std::optional<qint64> heldSeekMs_;
  std::optional<double> heldSeekFraction_;
  bool draggingSlider_ = false;
  StudioLook look_;
  QWidget* row_;
  StudioButton* playButton_;
  QSlider* slider_;
  QLabel* clock_;
  // The clock shape the clock is sized for.
  QString clockShape_;
  // The playing state the play button was last drawn for.
  bool rowShowsPlaying_ = false;
};

class MediaPreview final : public PreviewPlayerControl {
  Q_OBJECT

 public:
  struct Options {
    QString path;
    bool showVideo = true;
    std::function<void(qint64 ms)> onSetStart;
    std::function<void(qint64 ms)> onSetEnd;
    std::function<void(qint64 ms)> onPosition;
    int seekToken = 0;
    qint64 seekMs = 0;
  };
  MediaPreview(Options options, PreviewPlayers players, const StudioLook& look, QWidget* parent = nullptr);

  void setLook(const StudioLook& look);
  // Gives the preview its set start and set end buttons, or takes them away when both are empty,
  // keeping its player and the opened file.
  void setMarks(std::function<void(qint64 ms)> onSetStart, std::function<void(qint64 ms)> onSetEnd);
  StudioButton* setStartButton() const { return setStart_; }
  StudioButton* setEndButton() const { return setEnd_; }
  // The picture as the screen shows it; empty for a sound file or before a frame.
  QImage grabPicture() const;

 protected:
  QWidget* pictureHost() override;
  void showStage() override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void makeMarkButtons();

  Options options_;
  class PreviewStage* stage_;
  QWidget* marks_ = nullptr;
  StudioButton* setStart_ = nullptr;
  StudioButton* setEnd_ = nullptr;
};

class VideoStage final : public PreviewPlayerControl {
  Q_OBJECT

 public:
  // The panel's overlay for the stage's size and the position; made once and resized with the stage.
  using OverlayBuilder = std::function<QWidget*(QWidget* parent)>;
  struct Options {
    QString path;
    double aspect = 0;
    OverlayBuilder overlayBuilder;
    std::function<void(qint64 ms)> onPosition;
    int quarterTurns = 0;
    bool flipH = false;
    bool flipV = false;
    int seekToken = 0;
    qint64 seekMs = 0;
  };
  VideoStage(Options options, PreviewPlayers players, const StudioLook& look, QWidget* parent = nullptr);

  void setLook(const StudioLook& look);
  // Turns and mirrors the picture; the overlay stays upright.
  void setTransform(int quarterTurns, bool flipH, bool flipV);
  // Width over height of the stage as laid out (the aspect, inverted for an odd turn).
  double stageAspect() const;
  QWidget* overlay() const { return overlay_; }
  QWidget* stageBox() const;
  QImage grabPicture() const;

 protected:
  QWidget* pictureHost() override;
  void showStage() override;
  void afterOpen() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyTransform();
  void fitStage();

  Options options_;
  class StageBox* box_;
  QWidget* overlay_ = nullptr;
};

// A 12-high bar with the range in the accent at 25 % and the segments in the danger colour; no input.
class TimelineBar final : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineBar(const StudioLook& look, QWidget* parent = nullptr);
  void set(qint64 totalMs, QList<QPair<qint64, qint64>> segments, qint64 startMs, qint64 endMs);
  void setLook(const StudioLook& look);
  // ms on a bar `width` wide: 0 without a length.
  static double px(qint64 ms, qint64 totalMs, double width);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StudioLook look_;
  qint64 totalMs_ = 0;
  QList<QPair<qint64, qint64>> segments_;
  qint64 startMs_ = 0;
  qint64 endMs_ = 0;
};

}  // namespace app::studio
