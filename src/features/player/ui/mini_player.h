#pragma once

// The floating audio card: playback of the full audio player goes on here while the user works
// elsewhere. It shows the artwork (or a gradient with a note), the title, a seek bar with times,
// 10 s steps and play/pause, and offers expand (back to the full audio player, taking the same
// instance over) and close (the shell's action). It never pauses, stops or disposes the instance.

#include "core/config/brand_config.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/mini_overlay_card.h"

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace app::player {

class EmbeddedCoverImages;
class MiniSeekBar;
class PlaybackServicesHolder;

struct MiniPlayerInputs {
  std::shared_ptr<MediaPlayer> player;
  QString title;
  std::optional<QString> thumbnail;
  std::optional<QString> fallbackThumbnail;
  // The song's file, whose own cover shows when no stored picture can.
  QString mediaPath;
  std::function<void()> onClose;
};

struct MiniPlayerDependencies {
  PlaybackServicesHolder* playback = nullptr;
  // Pushes the full audio player taking `state`'s instance over; absent: `expandFallback` runs
  // instead of the hand-off.
  std::function<void(const MiniPlayerState& state, qint64 positionMs, bool playing)> openAudioPlayer;
  std::function<void(const MiniPlayerState& state)> expandFallback;
  std::optional<core::Brand> brand;
  // Absent: the gradient stands in whenever no stored picture shows.
  EmbeddedCoverImages* covers = nullptr;
};

class MiniPlayer final : public MiniOverlayCard {
  Q_OBJECT
 public:
  static constexpr qint64 kStepMs = 10'000;

  MiniPlayer(MiniPlayerInputs inputs, MiniPlayerDependencies dependencies, QWidget* parent = nullptr);
  ~MiniPlayer() override;

  // (W − 40) clamped to 280 … 400 wide; 240 high from 360 wide, else 220.
  static QSizeF cardSizeFor(QSizeF window);
  // The duration from the stream value, the instance, then the shared duration; zero when none.
  qint64 effectiveDuration(std::optional<qint64> fromStream = std::nullopt) const;
  void seekBy(qint64 deltaMs);
  void handleExpand();

  MiniSeekBar* seekBar() const { return seekBar_; }
  QToolButton* expandButton() const { return expand_; }
  QToolButton* closeButton() const { return close_; }
  QToolButton* playButton() const { return play_; }
  QWidget* background() const { return background_; }
  QLabel* titleLabel() const { return title_; }

 protected:
  QSizeF cardSize(QSizeF window) const override { return cardSizeFor(window); }
  bool startsMove(QWidget* child) const override;
  void hoverChanged() override;
  void playingChanged() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void build();
  void useEmbeddedCover();
  void showEmbeddedCover(const QImage& cover);
  void retranslate();
  void refreshTimeline(std::optional<qint64> position = std::nullopt);
  void refreshPlayButton();
  QColor accent() const;

  MiniPlayerInputs inputs_;
  MiniPlayerDependencies deps_;
  QWidget* background_ = nullptr;
  QWidget* veil_ = nullptr;
  QWidget* topBar_ = nullptr;
  QWidget* bottom_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* expand_ = nullptr;
  QToolButton* close_ = nullptr;
  QToolButton* rewind_ = nullptr;
  QToolButton* forward_ = nullptr;
  QToolButton* play_ = nullptr;
  MiniSeekBar* seekBar_ = nullptr;
  QLabel* positionText_ = nullptr;
  QLabel* durationText_ = nullptr;
  std::optional<qint64> streamDuration_;
  QList<QMetaObject::Connection> connections_;
};

// The card's seek bar: a 3-high track with a 6-radius thumb; a press or drag asks for the value's
// position at once.
class MiniSeekBar final : public QWidget {
  Q_OBJECT
 public:
  explicit MiniSeekBar(QWidget* parent = nullptr);
  void setValue(double value);
  double value() const { return value_; }
  void setAccent(const QColor& colour);
  QSize sizeHint() const override { return {200, 16}; }
 Q_SIGNALS:
  void seekRequested(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void request(double x);
  double value_ = 0;
  QColor accent_;
};

}  // namespace app::player
