#pragma once

// The small state the player surfaces share: what plays, speed, volume, position and duration,
// the subtitle look, the aspect mode, A-B points, control and mode flags, and the two values of
// an open mini player. Each is a value holder made on first use that lives as long as the
// playback services; the fullscreen flag alone starts again from false once nobody follows it.
// `MiniPlayerPositionService` remembers where the mini players were dragged and how large the
// video mini player was made.

#include "features/player/public/playback_session.h"

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtGui/QColor>

#include <chrono>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::player {

enum class AspectRatioMode { fit, fill, stretch, original };

// The open audio mini player.
struct MiniPlayerState {
  std::shared_ptr<MediaPlayer> player;
  QString title;
  std::optional<QString> thumbnail;
  downloads::DownloadEntity download;
  QString downloadId;
};

MiniVideoPlayerState copyWithPosition(const MiniVideoPlayerState& state, std::optional<qint64> positionMs);
MiniVideoPlayerState copyWithDesktopPipSession(const MiniVideoPlayerState& state, std::optional<QString> sessionId);

// How the video output draws subtitles; derived from the five subtitle holders.
struct SubtitleViewConfiguration {
  bool visible = true;
  QColor textColor = Qt::white;
  QColor backgroundColor = QColor::fromRgba(0xAA000000u);
  double fontSize = 32.0;
  int fontWeight = 400;
  double letterSpacing = 0;
  double wordSpacing = 0;
  double lineHeight = 1.4;
  Qt::Alignment alignment = Qt::AlignHCenter;
  // Left, top, right, bottom.
  double padding[4] = {16, 0, 16, 24};
  bool operator==(const SubtitleViewConfiguration& other) const;
};

// A holder whose value goes back to its default once the last follower has gone.
class ScopedValueHolder {
 public:
  class Watch;
  bool value() const { return value_; }
  void set(bool value) { value_ = value; }
  // While the returned watch lives the value is kept.
  std::shared_ptr<void> watch();
  int watchers() const { return watchers_; }

 private:
  bool value_ = false;
  int watchers_ = 0;
};

class PlayerStateHolders final {
 public:
  PlayerStateHolders();

  ValueHolder<std::optional<QString>> currentMedia;
  ValueHolder<double> playbackSpeed{1.0};
  ValueHolder<double> playerVolume{1.0};
  ValueHolder<std::chrono::milliseconds> playerDuration{std::chrono::milliseconds(0)};
  ValueHolder<std::chrono::milliseconds> playerPosition{std::chrono::milliseconds(0)};
  ValueHolder<double> subtitleFontSize{32.0};
  ValueHolder<int> subtitleDelay{0};
  ValueHolder<double> subtitleBottomPadding{24.0};
  ValueHolder<bool> subtitleBackgroundEnabled{true};
  ValueHolder<QColor> subtitleBackgroundColor{QColor::fromRgba(0xAA000000u)};
  ValueHolder<QColor> subtitleTextColor{QColor(Qt::white)};
  ValueHolder<AspectRatioMode> aspectRatioMode{AspectRatioMode::fit};
  ValueHolder<std::optional<std::chrono::milliseconds>> abRepeatPointA;
  ValueHolder<std::optional<std::chrono::milliseconds>> abRepeatPointB;
  ValueHolder<bool> showControls{true};
  ValueHolder<bool> cinemaMode{false};
  ValueHolder<bool> isBuffering{false};
  ScopedValueHolder isFullscreen;
  ValueHolder<bool> chaptersPanelOpen{false};
  ValueHolder<std::optional<MiniPlayerState>> miniPlayer;
  // Trim mode of the full-window player and its two marks.
  ValueHolder<bool> isTrimMode{false};
  ValueHolder<std::optional<std::chrono::microseconds>> trimStart;
  ValueHolder<std::optional<std::chrono::microseconds>> trimEnd;

  // Recomputed from the subtitle holders on every read.
  SubtitleViewConfiguration subtitleViewConfig() const;
};

class MiniPlayerPositionService final {
 public:
  static constexpr double kMargin = 20;
  explicit MiniPlayerPositionService(std::shared_ptr<preferences::PreferenceStore> store);

  // The distance of the mini player's right and bottom edges from the window's.
  QCoro::Task<void> savePosition(QPointF position);
  std::optional<QPointF> loadPosition() const;
  QCoro::Task<void> saveSize(double width, double height);
  std::optional<QSizeF> loadSize() const;
  static QPointF clampPosition(QPointF position, QSizeF screen, double width = 400, double height = 240);

 private:
  std::shared_ptr<preferences::PreferenceStore> store_;
};

}  // namespace app::player
