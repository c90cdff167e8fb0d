#pragma once

// The process-wide registry of player instances and the small shared services around players:
// one plays at a time, the window-blur policy and the auto-disposal of backgrounded players
// (`PlayerManager`), hardware decoding (`PlayerHardwareDecodeService`, `HardwareDecodeNotifier`),
// disposed-player errors (`PlayerSafety`), time-boxed start-up steps (`guardPlayerStartupStep`),
// speed steps (`PlayerSpeedService`) and the ordered steps that close, transfer and dispose the
// overlay players (`PlayerOverlayLifecycleService`).

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/player/public/ui/video_output.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace app::preferences {
class PreferenceStore;
}

namespace app::player {

class MediaPlayer;
class VideoOutput;

// A start-up step that did not finish in time.
class PlayerStartupTimeout final : public core::Exception {
 public:
  PlayerStartupTimeout(QString stage, std::chrono::milliseconds timeout);
  const QString& stage() const { return stage_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  QString typeName() const override;
  // "PlayerStartupTimeout(stage: <stage>, timeout: <ms>ms)"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  core::ExceptionPtr clone() const override;

 private:
  QString stage_;
  std::chrono::milliseconds timeout_;
};

class PlayerSafety final {
 public:
  PlayerSafety() = delete;
  static bool isDisposedPlayerError(const core::ExceptionPtr& error);
  static bool isDisposedPlayerError(const QString& text);
  // Runs the command and waits for it; a disposed-player failure is swallowed, any other failure
  // is handed back.
  static QCoro::Task<core::Result<void>> safeCall(QCoro::Task<core::Result<void>> action);
};

// The step's result, or a PlayerStartupTimeout once `timeout` passes first; the step itself is
// not cancelled.
QCoro::Task<core::Result<void>> guardPlayerStartupStep(QCoro::Task<core::Result<void>> step, QString stage,
                                                       std::chrono::milliseconds timeout);

class PlayerSpeedService final {
 public:
  PlayerSpeedService() = delete;
  static double clamp(double speed);
  static double increase(double speed);
  static double decrease(double speed);
  // 1.0 -> "1x", 1.5 -> "1.5x", 0.25 -> "0.25x".
  static QString formatLabel(double speed);
};

class PlayerManager final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PlayerManager)

 public:
  explicit PlayerManager(QObject* parent = nullptr);
  ~PlayerManager() override;

  static bool isVideoPlayer(const QString& id);
  static bool isAudioPlayer(const QString& id);
  static bool isSurfaceOwnedPlayer(const QString& id);

  void registerPlayer(const QString& id, std::shared_ptr<MediaPlayer> player);
  // With `expectedPlayer`, nothing happens when another instance is registered under the id.
  void unregisterPlayer(const QString& id, bool dispose = true, const MediaPlayer* expectedPlayer = nullptr);
  std::shared_ptr<MediaPlayer> registeredPlayer(const QString& id) const;
  QStringList registeredIds() const { return order_; }
  void disposeAll();

  void setBackgroundAudio(bool on) { backgroundAudio_ = on; }
  bool isWindowBackgrounded() const { return backgrounded_; }
  void setAutoDisposeDelay(std::chrono::milliseconds delay) { autoDisposeDelay_ = delay; }
  void onWindowFocused();
  QCoro::Task<void> onWindowBlurred();
  // Follows the application's state: active is focus, anything else blur.
  void followApplicationState();

 private:
  struct Entry;
  void forget(const QString& id, const MediaPlayer* player);
  void onPlaying(const QString& id, MediaPlayer* player, bool playing);
  void startAutoDisposeTimer(const QString& id);
  void cancelTimer(const QString& id);
  static void safeDispose(const std::shared_ptr<MediaPlayer>& player);

  QHash<QString, std::shared_ptr<MediaPlayer>> players_;
  QStringList order_;
  QHash<QString, QMetaObject::Connection> subscriptions_;
  QHash<QString, QTimer*> timers_;
  const MediaPlayer* activePlayer_ = nullptr;
  bool backgroundAudio_ = true;
  bool backgrounded_ = false;
  std::chrono::milliseconds autoDisposeDelay_{300'000};
};

class PlayerHardwareDecodeService final {
 public:
  PlayerHardwareDecodeService() = delete;
  static constexpr std::chrono::milliseconds kApplyTimeout{750};
  // "hwdec" "auto-safe" only when both are on, else "no". The raster view where OpenGL draws in
  // software, unless `rasterView` says which (then OpenGL is not probed).
  static VideoOutputConfiguration createVideoControllerConfiguration(bool hardwareDecodeEnabled,
                                                                     bool outputHardwareAccelerationEnabled,
                                                                     std::optional<bool> rasterView = std::nullopt);
  static std::shared_ptr<VideoOutput> createVideoController(std::shared_ptr<MediaPlayer> player,
                                                            bool hardwareDecodeEnabled,
                                                            bool outputHardwareAccelerationEnabled = true);
  // Sets "hwdec" ("auto-safe" or "no"), waiting at most 750 ms; a refusal or a time-out leaves
  // software decoding. Never fails.
  static QCoro::Task<void> apply(std::shared_ptr<MediaPlayer> player, bool enabled);
};

// The hardware decoding switch, stored under "player.enableHardwareDecode" (off when absent).
class HardwareDecodeNotifier final : public QObject {
  Q_OBJECT
 public:
  explicit HardwareDecodeNotifier(std::shared_ptr<preferences::PreferenceStore> store, QObject* parent = nullptr);
  static QString key() { return QStringLiteral("player.enableHardwareDecode"); }
  bool state() const { return state_; }
  // Whether the store wrote it; the value is published only then.
  QCoro::Task<bool> set(bool value);
  QCoro::Task<core::Result<void>> reset();
 Q_SIGNALS:
  void changed(bool enabled);

 private:
  std::shared_ptr<preferences::PreferenceStore> store_;
  bool state_ = false;
};

// Ordered steps for moving overlay players; the callers pass the registry's operations.
class PlayerOverlayLifecycleService final {
 public:
  PlayerOverlayLifecycleService() = delete;
  using Unregister = std::function<void(const QString& id, bool dispose)>;
  static QString videoPipPlayerId(const QString& downloadId) { return QStringLiteral("pip_video_") + downloadId; }
  static QString audioMiniPlayerId(const QString& downloadId) { return QStringLiteral("mini_audio_") + downloadId; }
  // Unregisters `currentPlayerId` without disposing, then registers under "pip_video_<id>".
  static void transferVideoToPip(const QString& downloadId, const std::function<void(const QString&)>& registerUnder,
                                 const QString& currentPlayerId, const Unregister& unregisterPlayer);

  using Step = std::function<void()>;
  using AsyncStep = std::function<QCoro::Task<void>()>;
  using ScheduleAfterFrame = std::function<void(std::function<void()> step)>;
  using IsStillRegistered = std::function<bool(const QString& id)>;
  // Leaves the system picture-in-picture first when asked (false: it would not, nothing changed),
  // clears the overlay, waits until its view has gone and only then disposes "pip_video_<id>".
  static QCoro::Task<bool> closeVideoOverlay(Step clearOverlay, QString downloadId,
                                             std::function<QCoro::Task<bool>()> exitSystemPipFirst,
                                             Unregister unregisterPlayer, AsyncStep waitForOverlayUnmount);
  static QCoro::Task<void> closeAudioOverlay(Step clearOverlay, QString downloadId, Unregister unregisterPlayer,
                                             AsyncStep waitForOverlayUnmount);
  // After the next frame, disposes the replaced entry while the registry still holds it.
  static void disposeReplacedVideoAfterFrame(const QString& downloadId, const ScheduleAfterFrame& scheduleAfterFrame,
                                             IsStillRegistered isStillRegistered, Unregister unregisterPlayer);
  static void disposeReplacedAudioAfterFrame(const QString& downloadId, const ScheduleAfterFrame& scheduleAfterFrame,
                                             IsStillRegistered isStillRegistered, Unregister unregisterPlayer);
};

}  // namespace app::player
