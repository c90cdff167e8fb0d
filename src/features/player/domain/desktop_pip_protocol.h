#pragma once

// The contract between the main window and its picture-in-picture window: the launch request, the
// playback snapshot that travels back, how a session ends, the session state machine both sides
// rely on, and the small pure rules both share (placement, seek ratio, snapshot position, quit
// state). Values cross the channel as JSON text, so the two windows share no objects; the JSON
// keys keep the order the formats fix and durations travel as whole milliseconds.

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <chrono>
#include <optional>

namespace app::player {

using PipDuration = std::chrono::microseconds;

// The window's texts by key, in the order the host built them.
using DesktopPipLabels = QList<QPair<QString, QString>>;
QString desktopPipLabel(const DesktopPipLabels& labels, const QString& key);

struct DesktopPipLaunchRequest {
  QString sessionId;
  QString sourcePath;
  QString filename;
  PipDuration position{0};
  bool playing = false;
  double volume = 100;
  double rate = 1;
  bool hardwareDecodeEnabled = false;
  // "auto", "no", a track id of the media, or (with the flag) a path of an external track file.
  QString audioTrackId = QStringLiteral("auto");
  bool audioTrackIsUri = false;
  QString subtitleTrackId = QStringLiteral("no");
  bool subtitleTrackIsUri = false;
  DesktopPipLabels labels;

  QString toJson() const;
  // None when the text is not a JSON object or a key holds a value of another type.
  static std::optional<DesktopPipLaunchRequest> fromJson(const QString& json);
  DesktopPipLaunchRequest copyWith(PipDuration newPosition, std::optional<bool> newPlaying = {},
                                   std::optional<double> newVolume = {}, std::optional<double> newRate = {}) const;
  bool operator==(const DesktopPipLaunchRequest&) const = default;
};

struct DesktopPipPlaybackState {
  QString sessionId;
  PipDuration position{0};
  bool playing = false;
  double volume = 100;
  double rate = 1;
  PipDuration duration{0};
  bool completed = false;

  QString toJson() const;
  static std::optional<DesktopPipPlaybackState> fromJson(const QString& json);
  // Only a non-empty id equal to the session's.
  bool countsFor(const QString& session) const { return !sessionId.isEmpty() && sessionId == session; }
  bool operator==(const DesktopPipPlaybackState&) const = default;
};

enum class DesktopPipExitAction { restoreOverlay, openPlayer, close };
// "pipRestore", "pipOpenPlayer", "pipClose".
QString desktopPipExitMessage(DesktopPipExitAction action);

struct DesktopPipEvent {
  DesktopPipPlaybackState state;
  DesktopPipExitAction action = DesktopPipExitAction::close;
  bool operator==(const DesktopPipEvent&) const = default;
};

enum class DesktopPipSessionPhase { idle, starting, active, finishing };

// Every operation but finish checks the phase and the session id, so late, duplicate and foreign
// messages change nothing.
class DesktopPipSessionCoordinator final {
 public:
  DesktopPipSessionPhase phase() const { return phase_; }
  const std::optional<QString>& sessionId() const { return sessionId_; }
  const std::optional<DesktopPipPlaybackState>& lastState() const { return lastState_; }

  bool begin(const QString& sessionId);
  bool cancelStart(const QString& sessionId);
  bool markReady(const DesktopPipPlaybackState& state);
  bool update(const DesktopPipPlaybackState& state);
  bool beginFinish(const DesktopPipPlaybackState& state);
  bool finish(const QString& sessionId);

 private:
  bool matches(const DesktopPipPlaybackState& state) const;

  DesktopPipSessionPhase phase_ = DesktopPipSessionPhase::idle;
  std::optional<QString> sessionId_;
  std::optional<DesktopPipPlaybackState> lastState_;
};

// The channel the window speaks to the host on, for a prefix ("com.tarnu.app.picture_in_picture").
QString desktopPipChannelName(const QString& channelPrefix);
// The per-window channel the host calls the window on.
QString desktopPipWindowChannelName(const QString& channelPrefix);
inline constexpr int kDesktopPipDefaultWidth = 400;
inline constexpr int kDesktopPipDefaultHeight = 225;
inline constexpr int kDesktopPipMargin = 16;

// The window's texts in the host's current language.
DesktopPipLabels desktopPipLabels();

// A finished video reports its end, not where the player stopped.
PipDuration desktopPipSnapshotPosition(bool completed, PipDuration duration, PipDuration position);
std::optional<DesktopPipPlaybackState> selectDesktopPipQuitState(const std::optional<DesktopPipPlaybackState>& lastState,
                                                                 const std::optional<DesktopPipPlaybackState>& reported,
                                                                 const std::optional<QString>& sessionId);
// The first area holding the point (right and bottom edges exclusive), else the nearest centre;
// the empty rectangle without areas.
QRect selectDesktopPipDisplayArea(QPointF point, const QList<QRect>& areas);
QPoint desktopPipBottomRightPosition(const QRect& area);
double desktopPipSeekRatio(double x, double width);

// The launch arguments of the window: {"windowType", "playback", "hostWindowCenter"?}.
QString desktopPipLaunchArguments(const DesktopPipLaunchRequest& request, std::optional<QPointF> hostWindowCenter);
struct DesktopPipLaunchArguments {
  std::optional<DesktopPipLaunchRequest> playback;
  // Each coordinate only when it was a number.
  std::optional<double> centerX;
  std::optional<double> centerY;
  bool hasCenter = false;
};
DesktopPipLaunchArguments parseDesktopPipLaunchArguments(const QString& json);

// Bounds and failure messages; none when the text is not an object of that session or a value
// has the wrong type.
QString desktopPipBoundsMessage(const QString& sessionId, const QRect& frame);
std::optional<QRect> parseDesktopPipBounds(const QString& json, const QString& sessionId);
QString desktopPipFailureMessage(const QString& sessionId, const QString& message);
// The session id and the message ("PiP failed" without one); none when not an object.
std::optional<QPair<QString, QString>> parseDesktopPipFailure(const QString& json);

// The wire form of the answers: JSON text of true, false or null.
QVariant desktopPipBool(bool value);
QVariant desktopPipNull();
// True only for the JSON text "true".
bool isDesktopPipTrue(const QVariant& answer);

}  // namespace app::player
