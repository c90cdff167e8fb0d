#pragma once

// One media player over libmpv and the factory every surface creates players through. A player
// opens a local file paused and then follows play, pause, seek, volume, rate and track commands;
// what libmpv reports (position, duration, pause, end of file, tracks, picture size) arrives as
// signals on the UI thread. Commands are sent without waiting on the player's core; those that
// report back complete their task when libmpv answers. After dispose() every call fails with
// "Player has been disposed"; where libmpv cannot be loaded, with why. libmpv's headers stay in
// the unit.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::player {

// The text every call into a disposed player fails with.
inline constexpr const char* kPlayerDisposedMessage = "Player has been disposed";
// The largest subtitle file the player loads.
inline constexpr qint64 kMaxExternalSubtitleBytes = 16LL * 1024 * 1024;

// "auto" and "no" are the special entries every list starts with.
struct MediaTrack {
  QString id;
  std::optional<QString> title;
  std::optional<QString> language;
  // What the demuxer says of the stream, where it says it.
  std::optional<QString> codec;
  std::optional<QString> channelLayout;
  std::optional<int> channelCount;
  std::optional<int> sampleRate;
  std::optional<qint64> bitsPerSecond;
  // A video stream's own turn to show it upright, clockwise degrees.
  std::optional<int> rotation;
  bool selected = false;
  // A subtitle or audio file added beside the media's own streams, and where it was loaded from.
  bool external = false;
  std::optional<QString> externalFilename;

  static MediaTrack autoTrack() { return {QStringLiteral("auto"), {}, {}}; }
  static MediaTrack noTrack() { return {QStringLiteral("no"), {}, {}}; }
  bool operator==(const MediaTrack&) const = default;
};

struct MediaTracks {
  QList<MediaTrack> audio;
  QList<MediaTrack> subtitle;
  QList<MediaTrack> video;
  bool operator==(const MediaTracks&) const = default;
};

// What the decoders currently put out; each value empty until libmpv reports it.
struct MediaStreamParameters {
  std::optional<int> videoWidth;
  std::optional<int> videoHeight;
  std::optional<QString> pixelFormat;
  std::optional<int> audioSampleRate;
  std::optional<int> audioChannelCount;
  std::optional<QString> audioChannelLayout;
  bool operator==(const MediaStreamParameters&) const = default;
};

// The options every player is created with, besides the fixed hardening (no configuration files,
// scripts, yt-dlp hook, input bindings or on-screen controller; local files only).
struct MediaPlayerOptions {
  // "null" where no sound device may be used (the tests).
  QString audioOutput;
};

class MediaPlayer final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MediaPlayer)

 public:
  using Task = QCoro::Task<core::Result<void>>;

  explicit MediaPlayer(const MediaPlayerOptions& options = {}, QObject* parent = nullptr);
  ~MediaPlayer() override;

  bool isDisposed() const;

  // Loads the file paused; completes once it is loaded or has failed. Only an absolute path to a
  // regular file is opened (never a URL, never a FIFO or a device).
  Task open(QString absolutePath);
  Task play();
  Task pause();
  Task stop();
  Task seek(qint64 positionMs);
  // 0..100; values outside are clamped.
  Task setVolume(double percent);
  // 0.25..4; values outside are clamped.
  Task setRate(double rate);
  // A track id of the current lists; "no" turns subtitles off.
  Task setAudioTrack(QString id);
  Task setSubtitleTrack(QString id);
  // Adds a subtitle file as a track and selects it. Only an absolute path to a regular local file of
  // at most 16 MiB is handed to libmpv, never a URL; a file libmpv cannot read fails the task.
  Task addExternalSubtitle(QString absolutePath, std::optional<QString> title, std::optional<QString> language);
  // Any libmpv property (the hardware decoding switch sets "hwdec").
  Task setProperty(QString name, QString value);

  // The last values reported; a disposed player fails.
  core::Result<bool> playing() const;
  core::Result<qint64> positionMs() const;
  core::Result<qint64> durationMs() const;
  core::Result<bool> completed() const;
  core::Result<MediaTracks> tracks() const;
  core::Result<QString> currentAudioTrack() const;
  core::Result<QString> currentSubtitleTrack() const;
  // The selected audio or video track of the current list, if any.
  std::optional<MediaTrack> selectedAudioTrack() const;
  std::optional<MediaTrack> selectedVideoTrack() const;
  MediaStreamParameters streamParameters() const;
  // 0 while unknown.
  int videoWidth() const;
  int videoHeight() const;
  double volume() const;
  // The picture's size as shown, a quarter turn of its display matrix applied; empty before the
  // first frame's parameters are known.
  QSize videoSize() const;
  double rate() const;

  // Frees the native player off the UI thread; every render context made on it is freed first, on
  // the player's thread. Called from another thread, the disposal is handed to the player's thread.
  // Idempotent.
  void dispose();

  // For the video output: the raw libmpv handle (mpv_handle*), none once disposal has begun.
  void* nativeHandle() const;
  // For the video output: a render context made on the handle, and how to free it. The player calls
  // `release` on its own thread before its core goes, and the core never goes while one is attached;
  // the output detaches once it has freed the context (also on its own, earlier).
  quint64 attachRenderer(std::function<void()> release);
  void detachRenderer(quint64 renderer);
  // For a render context that needs no thread of its own (software), let go while the player goes:
  // `freeWithCore` frees it on the core's teardown thread just before the core, so that a core busy
  // opening a file does not hold up the caller. False, with nothing kept, unless the player's
  // disposal has begun: the caller then frees the context itself and detaches.
  bool detachRendererFreedWithCore(quint64 renderer, std::function<void()> freeWithCore);

 Q_SIGNALS:
  void positionChanged(qint64 positionMs);
  void durationChanged(qint64 durationMs);
  void playingChanged(bool playing);
  void completedChanged(bool completed);
  // Playback waits for the cache to fill, or goes on again.
  void bufferingChanged(bool buffering);
  void tracksChanged(const app::player::MediaTracks& tracks);
  void videoSizeChanged(int width, int height);
  void streamParametersChanged(const app::player::MediaStreamParameters& parameters);
  // Emitted once, as disposal begins; the player then frees its outputs' render contexts itself.
  void aboutToDispose();
  // After disposal: what listens takes it as the end of every stream.
  void disposed();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
  friend struct Impl;
  friend class MediaEngine;
  // A core created and started elsewhere (a worker thread), taken over by the player; none makes
  // a player that says why there is none.
  struct StartedCore {
    void* handle = nullptr;
  };
  MediaPlayer(StartedCore core, QObject* parent);
  void adoptCore(void* handle);
  Q_INVOKABLE void drainEvents();
  void disposeHere();
  Task command(QList<QByteArray> args, QString what);
};

class VideoOutput;
struct VideoOutputConfiguration;

// The one factory of players and video outputs; tests replace the slots.
class MediaEngine final {
 public:
  MediaEngine() = delete;
  using PlayerFactory = std::function<std::shared_ptr<MediaPlayer>()>;
  using VideoOutputFactory =
      std::function<std::shared_ptr<VideoOutput>(std::shared_ptr<MediaPlayer>, const VideoOutputConfiguration&)>;

  static std::shared_ptr<MediaPlayer> player();
  // A player whose native core is created and started on a worker thread (libmpv's create and
  // start take milliseconds); `ready` gets it later on the UI thread, where `context` lives. Never
  // once `context` is gone: the player made meanwhile goes then as any player let go. A test's
  // factory is asked on the caller's thread and its player handed over the same way.
  static void startPlayer(QObject* context, std::function<void(std::shared_ptr<MediaPlayer>)> ready);
  static std::shared_ptr<VideoOutput> videoController(std::shared_ptr<MediaPlayer> player,
                                                      const VideoOutputConfiguration& configuration);
  static std::shared_ptr<VideoOutput> videoController(std::shared_ptr<MediaPlayer> player);

  // The options of the players the default factory makes.
  static void setDefaultOptions(MediaPlayerOptions options);
  static void setPlayerFactory(PlayerFactory factory);
  static void setVideoOutputFactory(VideoOutputFactory factory);

  // The cores of players let go stop on threads of the engine's own (a stop may wait for a hung
  // open), where the cores of startPlayer() are made too: how many are still stopping or starting,
  // and waiting until none is (false when the time ran out; a negative time waits as long as it
  // takes).
  static int stoppingCores();
  static bool waitForStoppedCores(int msecs = -1);
};

}  // namespace app::player
