#include "features/player/public/media_player.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "features/player/mpv_library.h"
#include "features/player/public/ui/video_output.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QFuture>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace app::player {

namespace {

// What a reply carries when the player went away before libmpv answered.
constexpr int kReplyDisposed = 1;
// Reply ids of the two answers that are not commands.
constexpr quint64 kOpenHook = 1;

// Without libmpv every call says why there is no player; after dispose(), that it was disposed.
QString unusableText() {
  return mpv().loaded() ? QString::fromLatin1(kPlayerDisposedMessage) : mpv().error;
}

core::Result<void> disposedFailure() {
  return core::Result<void>::failure(core::PlainException(unusableText()));
}

template <typename T>
core::Result<T> disposedValue() {
  return core::Result<T>::failure(core::PlainException(unusableText()));
}

core::Result<void> mpvFailure(const QString& what, int error) {
  return core::Result<void>::failure(
      core::PlainException(QStringLiteral("[Player] %1 failed: %2").arg(what, QString::fromUtf8(mpv().error_string(error)))));
}

// Set before the core starts. Each one hardens or fixes a default the system relies on; an
// option that this libmpv does not know is skipped.
const char* const kFixedOptions[][2] = {
    {"config", "no"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"osc", "no"},
    {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},
    {"load-auto-profiles", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"input-terminal", "no"},
    {"terminal", "no"},
    {"osd-level", "0"},
    // No window of libmpv's own: frames go to a render context once an output attaches ("libmpv").
    {"vo", "null"},
    {"hwdec", "no"},
    {"idle", "yes"},
    {"keep-open", "yes"},
    {"pause", "yes"},
    {"demuxer-max-bytes", "33554432"},
    // Nested opens (playlists inside a container, HLS, concat lists) reach local files only.
    {"demuxer-lavf-o", "protocol_whitelist=file"},
    {"load-unsafe-playlists", "no"},
    {"access-references", "no"},
    {"sub-auto", "no"},
    {"audio-file-auto", "no"},
    {"cover-art-auto", "no"},
    {"msg-level", "all=error"},
};

bool isRegularFile(const QString& path) {
  struct stat info {};
  const QByteArray native = QFile::encodeName(path);
  return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<QString> nodeText(const mpv_node* map, const char* key) {
  if (map->format != MPV_FORMAT_NODE_MAP) return std::nullopt;
  for (int i = 0; i < map->u.list->num; ++i) {
    if (qstrcmp(map->u.list->keys[i], key) != 0) continue;
    const mpv_node& value = map->u.list->values[i];
    if (value.format == MPV_FORMAT_STRING) return QString::fromUtf8(value.u.string);
    if (value.format == MPV_FORMAT_INT64) return QString::number(value.u.int64);
  }
  return std::nullopt;
}

const mpv_node* nodeValue(const mpv_node* map, const char* key) {
  if (!map || map->format != MPV_FORMAT_NODE_MAP) return nullptr;
  for (int i = 0; i < map->u.list->num; ++i) {
    if (qstrcmp(map->u.list->keys[i], key) == 0) return &map->u.list->values[i];
  }
  return nullptr;
}

std::optional<qint64> nodeInteger(const mpv_node* map, const char* key) {
  const mpv_node* value = nodeValue(map, key);
  if (!value) return std::nullopt;
  if (value->format == MPV_FORMAT_INT64) return value->u.int64;
  if (value->format == MPV_FORMAT_DOUBLE) return qRound64(value->u.double_);
  return std::nullopt;
}

std::optional<int> nodeInt(const mpv_node* map, const char* key) {
  const std::optional<qint64> value = nodeInteger(map, key);
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) return std::nullopt;
  return int(*value);
}

bool nodeFlag(const mpv_node* map, const char* key) {
  const mpv_node* value = nodeValue(map, key);
  return value && value->format == MPV_FORMAT_FLAG && value->u.flag != 0;
}

MediaStreamParameters parseParameters(const mpv_node* video, const mpv_node* audio) {
  MediaStreamParameters parameters;
  parameters.videoWidth = nodeInt(video, "w");
  parameters.videoHeight = nodeInt(video, "h");
  parameters.pixelFormat = video ? nodeText(video, "pixelformat") : std::nullopt;
  parameters.audioSampleRate = nodeInt(audio, "samplerate");
  parameters.audioChannelCount = nodeInt(audio, "channel-count");
  if (audio) {
    parameters.audioChannelLayout = nodeText(audio, "hr-channels");
    if (!parameters.audioChannelLayout) parameters.audioChannelLayout = nodeText(audio, "channels");
  }
  return parameters;
}

MediaTracks parseTracks(const mpv_node* node) {
  MediaTracks tracks;
  tracks.audio = {MediaTrack::autoTrack(), MediaTrack::noTrack()};
  tracks.subtitle = {MediaTrack::autoTrack(), MediaTrack::noTrack()};
  tracks.video = {MediaTrack::autoTrack(), MediaTrack::noTrack()};
  if (!node || node->format != MPV_FORMAT_NODE_ARRAY) return tracks;
  for (int i = 0; i < node->u.list->num; ++i) {
    const mpv_node* entry = &node->u.list->values[i];
    const std::optional<QString> type = nodeText(entry, "type");
    const std::optional<QString> id = nodeText(entry, "id");
    if (!type || !id) continue;
    MediaTrack track{*id, nodeText(entry, "title"), nodeText(entry, "lang")};
    track.codec = nodeText(entry, "codec");
    track.channelLayout = nodeText(entry, "demux-channels");
    track.channelCount = nodeInt(entry, "demux-channel-count");
    track.sampleRate = nodeInt(entry, "demux-samplerate");
    track.bitsPerSecond = nodeInteger(entry, "demux-bitrate");
    track.rotation = nodeInt(entry, "demux-rotation");
    track.selected = nodeFlag(entry, "selected");
    track.external = nodeFlag(entry, "external");
    if (track.external) track.externalFilename = nodeText(entry, "external-filename");
    if (*type == QLatin1String("audio")) tracks.audio.append(track);
    else if (*type == QLatin1String("sub")) tracks.subtitle.append(track);
    else if (*type == QLatin1String("video")) tracks.video.append(track);
  }
  return tracks;
}

// Lives until the native player is gone: libmpv may call back from its threads until then.
struct WakeupRelay {
  std::mutex mutex;
  MediaPlayer* target = nullptr;

  static void wake(void* context) {
    auto* relay = static_cast<WakeupRelay*>(context);
    std::lock_guard lock(relay->mutex);
    if (relay->target) QMetaObject::invokeMethod(relay->target, "drainEvents", Qt::QueuedConnection);
  }
};

// The threads the cores stop on. Not the app's shared pool: a stop can take long, and Qt's raster
// painting splits large fills over that pool and waits for them, so a window would stall behind
// stopping cores. The app's end waits for the cores still stopping, as it waits for that pool.
QThreadPool& coreStopPool() {
  static QThreadPool* pool = [] {
    auto* made = new QThreadPool;
    made->setObjectName(QStringLiteral("player core stops"));
    made->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
    qAddPostRoutine([] { coreStopPool().waitForDone(); });
    return made;
  }();
  return *pool;
}

void destroyPlayerCore(mpv_handle* handle, WakeupRelay* relay, std::vector<std::function<void()>> renderFrees) {
  // The core may take a while to stop (a hung open); it goes on a thread of its own. No render
  // context lives on it any more: libmpv's rule, and its teardown would wait on one forever or
  // abort. The software contexts handed over go first, there too: freeing one waits for the core.
  coreStopPool().start([handle, relay, frees = std::move(renderFrees)] {
    for (const std::function<void()>& free : frees) free();
    mpv().terminate_destroy(handle);
    delete relay;
    // The core's decoder threads leave their freed buffers (megabytes of frames) in the allocator's
    // arenas, which keeps them resident after every closed player: they go back to the system.
    malloc_trim(0);
  });
}

MediaPlayerOptions& defaultPlayerOptions() {
  static MediaPlayerOptions options;
  return options;
}
MediaEngine::PlayerFactory& playerFactorySlot() {
  static MediaEngine::PlayerFactory factory;
  return factory;
}
MediaEngine::VideoOutputFactory& videoOutputFactorySlot() {
  static MediaEngine::VideoOutputFactory factory;
  return factory;
}

}  // namespace

struct MediaPlayer::Impl {
  mpv_handle* handle = nullptr;
  WakeupRelay* relay = nullptr;
  bool disposed = false;
  // Disposal has begun: no new render context is made on the handle.
  bool disposing = false;
  // The render contexts made on the handle, each with how to free it; the core outlives them all.
  std::map<quint64, std::function<void()>> renderers;
  quint64 nextRenderer = 1;
  // Disposed while a render context could not be freed yet: the core goes with the last one.
  mpv_handle* heldCore = nullptr;
  WakeupRelay* heldRelay = nullptr;
  // The software render contexts let go during disposal, freed on the teardown thread before the core.
  std::vector<std::function<void()>> renderFrees;
  quint64 nextReply = 16;
  std::map<quint64, std::shared_ptr<QPromise<int>>> pending;
  // The open in progress: its path and its answer.
  QString openingPath;
  // The playlist entry the pending open started; the file it replaces ends (stopped) first.
  int64_t openingEntry = -1;
  std::shared_ptr<QPromise<int>> openReply;
  // A file is loaded; a new open then first ends it with a stop that is not the new file's.
  bool fileLoaded = false;
  int staleStops = 0;

  // A seek in flight: from seek() until the core restarts playback after the last seek's answer.
  // Meanwhile the core's position readings are older than the seek (the position it left, or an
  // earlier target) and the target stands.
  bool seeking = false;
  bool seekAnswered = false;
  quint64 seekReply = 0;

  bool paused = true;
  qint64 positionMs = 0;
  qint64 durationMs = 0;
  bool eof = false;
  // Playback held back until the cache has enough (libmpv's "paused-for-cache").
  bool buffering = false;
  MediaTracks tracks = parseTracks(nullptr);
  QString aid = QStringLiteral("auto");
  QString sid = QStringLiteral("auto");
  QString vid = QStringLiteral("auto");
  int width = 0;
  int height = 0;
  // The turn the file asks for when shown (its display matrix), in degrees clockwise.
  int rotate = 0;
  MediaStreamParameters parameters;
  // The last video-params and audio-params maps, kept as read so either can change alone.
  MediaStreamParameters videoPart;
  MediaStreamParameters audioPart;
  double volume = 100;
  double rate = 1;

  static void finish(const std::shared_ptr<QPromise<int>>& promise, int code) {
    if (!promise) return;
    promise->addResult(code);
    promise->finish();
  }
  std::pair<quint64, QFuture<int>> expectReply() {
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    const quint64 id = nextReply++;
    pending.emplace(id, promise);
    return {id, promise->future()};
  }
  void answer(quint64 id, int code) {
    const auto found = pending.find(id);
    if (found == pending.end()) return;
    std::shared_ptr<QPromise<int>> promise = std::move(found->second);
    pending.erase(found);
    finish(promise, code);
  }
};

namespace {

// The native core with the fixed options, started and observed; none where libmpv cannot make one
// (logged). Runs on any thread: nothing in it touches Qt objects.
mpv_handle* startPlayerCore(const MediaPlayerOptions& options) {
  if (!mpv().loaded()) return nullptr;
  mpv_handle* handle = mpv().create();
  if (!handle) {
    core::appLogger.warning(QStringLiteral("[Player] libmpv could not create a player"));
    return nullptr;
  }
  for (const auto& option : kFixedOptions) mpv().set_option_string(handle, option[0], option[1]);
  if (!options.audioOutput.isEmpty()) mpv().set_option_string(handle, "ao", options.audioOutput.toUtf8().constData());
  if (mpv().initialize(handle) < 0) {
    core::appLogger.warning(QStringLiteral("[Player] libmpv could not start a player"));
    mpv().terminate_destroy(handle);
    return nullptr;
  }
  for (const auto& [name, format] : {std::pair{"time-pos", MPV_FORMAT_DOUBLE}, {"duration", MPV_FORMAT_DOUBLE},
                                     {"pause", MPV_FORMAT_FLAG}, {"eof-reached", MPV_FORMAT_FLAG},
                                     {"paused-for-cache", MPV_FORMAT_FLAG}, {"track-list", MPV_FORMAT_NODE},
                                     {"aid", MPV_FORMAT_STRING}, {"sid", MPV_FORMAT_STRING}, {"vid", MPV_FORMAT_STRING},
                                     {"width", MPV_FORMAT_INT64}, {"height", MPV_FORMAT_INT64},
                                     {"video-params", MPV_FORMAT_NODE}, {"audio-params", MPV_FORMAT_NODE},
                                     {"volume", MPV_FORMAT_DOUBLE}, {"speed", MPV_FORMAT_DOUBLE}})
    mpv().observe_property(handle, 0, name, format);
  // Every file the core is about to open passes this hook, also the entries of a playlist that
  // a file turned out to be: only the file we were asked to open goes on.
  mpv().hook_add(handle, kOpenHook, "on_load", 0);
  return handle;
}

// A core started on a worker until a player takes it; one nobody takes (its screen went, the
// app ends) stops as a let-go player's core does.
struct StartingCore {
  mpv_handle* handle = nullptr;
  ~StartingCore() {
    mpv_handle* left = std::exchange(handle, nullptr);
    if (!left) return;
    if (QCoreApplication::closingDown() || !QCoreApplication::instance()) mpv().terminate_destroy(left);
    else destroyPlayerCore(left, nullptr, {});
  }
};

}  // namespace

MediaPlayer::MediaPlayer(const MediaPlayerOptions& options, QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
  // libmpv parses numbers with the C library; a locale with a decimal comma breaks it.
  std::setlocale(LC_NUMERIC, "C");
  adoptCore(startPlayerCore(options));
}

MediaPlayer::MediaPlayer(StartedCore core, QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
  adoptCore(core.handle);
}

void MediaPlayer::adoptCore(void* core) {
  d->handle = static_cast<mpv_handle*>(core);
  if (!d->handle) {
    d->disposed = true;
    return;
  }
  d->relay = new WakeupRelay;
  d->relay->target = this;
  mpv().set_wakeup_callback(d->handle, &WakeupRelay::wake, d->relay);
  // What the core queued before anyone listened (a core started elsewhere) is read now.
  QMetaObject::invokeMethod(this, "drainEvents", Qt::QueuedConnection);
}

MediaPlayer::~MediaPlayer() { disposeHere(); }

bool MediaPlayer::isDisposed() const { return d->disposed; }
void* MediaPlayer::nativeHandle() const { return d->disposed || d->disposing ? nullptr : d->handle; }

quint64 MediaPlayer::attachRenderer(std::function<void()> release) {
  const quint64 id = d->nextRenderer++;
  d->renderers.emplace(id, std::move(release));
  return id;
}

void MediaPlayer::detachRenderer(quint64 renderer) {
  d->renderers.erase(renderer);
  if (d->renderers.empty() && d->heldCore) {
    destroyPlayerCore(std::exchange(d->heldCore, nullptr), std::exchange(d->heldRelay, nullptr),
                      std::exchange(d->renderFrees, {}));
  }
}

bool MediaPlayer::detachRendererFreedWithCore(quint64 renderer, std::function<void()> freeWithCore) {
  if (!d->disposing || !d->renderers.count(renderer) || !freeWithCore) return false;
  d->renderFrees.push_back(std::move(freeWithCore));
  detachRenderer(renderer);
  return true;
}

void MediaPlayer::dispose() {
  if (QThread::currentThread() != thread()) {
    // Render contexts are freed on the thread whose GL contexts they draw with, before the core.
    QMetaObject::invokeMethod(this, &MediaPlayer::disposeHere, Qt::QueuedConnection);
    return;
  }
  disposeHere();
}

void MediaPlayer::disposeHere() {
  if (!d->handle) {
    d->disposed = true;
    return;
  }
  if (d->disposing) return;
  // From here no output makes a render context on the handle.
  d->disposing = true;
  QPointer<MediaPlayer> self(this);
  Q_EMIT aboutToDispose();
  if (!self || !d->handle) return;
  // Every render context goes first, each with its GL context current; each detaches itself.
  while (!d->renderers.empty()) {
    const auto first = d->renderers.begin();
    const quint64 id = first->first;
    const std::function<void()> release = first->second;
    if (release) release();
    if (!self) return;
    // A release that could not free its context leaves it attached: the core waits for it.
    if (d->renderers.count(id)) break;
  }
  d->disposed = true;
  mpv_handle* handle = std::exchange(d->handle, nullptr);
  WakeupRelay* relay = std::exchange(d->relay, nullptr);
  {
    std::lock_guard lock(relay->mutex);
    relay->target = nullptr;
  }
  if (d->renderers.empty()) {
    destroyPlayerCore(handle, relay, std::exchange(d->renderFrees, {}));
  } else {
    core::appLogger.warning(QStringLiteral("[Player] A render context outlives its player; the core waits for it"));
    d->heldCore = handle;
    d->heldRelay = relay;
  }
  auto pending = std::move(d->pending);
  d->pending.clear();
  for (auto& [id, promise] : pending) Impl::finish(promise, kReplyDisposed);
  Impl::finish(std::exchange(d->openReply, nullptr), kReplyDisposed);
  QMetaObject::invokeMethod(this, [this] { Q_EMIT disposed(); }, Qt::QueuedConnection);
}

void MediaPlayer::drainEvents() {
  QPointer<MediaPlayer> self(this);
  while (self && d->handle) {
    mpv_event* event = mpv().wait_event(d->handle, 0);
    if (event->event_id == MPV_EVENT_NONE) break;
    switch (event->event_id) {
      case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<mpv_event_property*>(event->data);
        const QLatin1String name(property->name);
        const bool has = property->format != MPV_FORMAT_NONE && property->data;
        if (name == QLatin1String("time-pos")) {
          if (d->seeking) break;
          const qint64 value = has ? qRound64(*static_cast<double*>(property->data) * 1000) : 0;
          if (value != d->positionMs) {
            d->positionMs = value;
            Q_EMIT positionChanged(value);
          }
        } else if (name == QLatin1String("duration")) {
          const qint64 value = has ? qRound64(*static_cast<double*>(property->data) * 1000) : 0;
          if (value != d->durationMs) {
            d->durationMs = value;
            Q_EMIT durationChanged(value);
          }
        } else if (name == QLatin1String("pause")) {
          const bool paused = has ? *static_cast<int*>(property->data) != 0 : true;
          if (paused != d->paused) {
            d->paused = paused;
            Q_EMIT playingChanged(!paused);
          }
        } else if (name == QLatin1String("paused-for-cache")) {
          const bool buffering = has && *static_cast<int*>(property->data) != 0;
          if (buffering != d->buffering) {
            d->buffering = buffering;
            Q_EMIT bufferingChanged(buffering);
          }
        } else if (name == QLatin1String("eof-reached")) {
          const bool eof = has && *static_cast<int*>(property->data) != 0;
          if (eof != d->eof) {
            d->eof = eof;
            Q_EMIT completedChanged(eof);
          }
        } else if (name == QLatin1String("track-list")) {
          MediaTracks tracks = parseTracks(has ? static_cast<mpv_node*>(property->data) : nullptr);
          if (!(tracks == d->tracks)) {
            d->tracks = std::move(tracks);
            Q_EMIT tracksChanged(d->tracks);
          }
        } else if (name == QLatin1String("aid") || name == QLatin1String("sid") || name == QLatin1String("vid")) {
          const QString value = has ? QString::fromUtf8(*static_cast<char**>(property->data)) : QStringLiteral("no");
          (name == QLatin1String("aid") ? d->aid : name == QLatin1String("sid") ? d->sid : d->vid) = value;
        } else if (name == QLatin1String("width") || name == QLatin1String("height")) {
          const int value = has ? int(*static_cast<qint64*>(property->data)) : 0;
          int& slot = name == QLatin1String("width") ? d->width : d->height;
          if (value != slot) {
            slot = value;
            Q_EMIT videoSizeChanged(d->width, d->height);
          }
        } else if (name == QLatin1String("video-params") || name == QLatin1String("audio-params")) {
          const auto* map = has ? static_cast<const mpv_node*>(property->data) : nullptr;
          if (name == QLatin1String("video-params")) {
            d->videoPart = parseParameters(map, nullptr);
            d->rotate = nodeInt(map, "rotate").value_or(0);
          }
          else d->audioPart = parseParameters(nullptr, map);
          MediaStreamParameters merged = d->videoPart;
          merged.audioSampleRate = d->audioPart.audioSampleRate;
          merged.audioChannelCount = d->audioPart.audioChannelCount;
          merged.audioChannelLayout = d->audioPart.audioChannelLayout;
          if (!(merged == d->parameters)) {
            d->parameters = std::move(merged);
            Q_EMIT streamParametersChanged(d->parameters);
          }
        } else if (name == QLatin1String("volume") && has) {
          d->volume = *static_cast<double*>(property->data);
        } else if (name == QLatin1String("speed") && has) {
          d->rate = *static_cast<double*>(property->data);
        }
        break;
      }
      case MPV_EVENT_HOOK: {
        const auto* hook = static_cast<mpv_event_hook*>(event->data);
        char* opening = mpv().get_property_string(d->handle, "stream-open-filename");
        const QString target = opening ? QString::fromUtf8(opening) : QString();
        mpv().free(opening);
        if (d->openingPath.isEmpty() || target != d->openingPath) {
          // A playlist entry or anything else the core found on its own: it is never opened.
          core::appLogger.warning(QStringLiteral("[Player] Refused a nested open the player was not asked for"));
          mpv().set_property_string(d->handle, "stream-open-filename", "null://");
          const char* stop[] = {"stop", nullptr};
          mpv().command_async(d->handle, 0, stop);
          Impl::finish(std::exchange(d->openReply, nullptr), MPV_ERROR_LOADING_FAILED);
        }
        d->openingPath.clear();
        mpv().hook_continue(d->handle, hook->id);
        break;
      }
      case MPV_EVENT_START_FILE:
        if (d->openReply) d->openingEntry = static_cast<mpv_event_start_file*>(event->data)->playlist_entry_id;
        break;
      case MPV_EVENT_FILE_LOADED:
        d->fileLoaded = true;
        Impl::finish(std::exchange(d->openReply, nullptr), 0);
        break;
      case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<mpv_event_end_file*>(event->data);
        d->fileLoaded = false;
        d->seeking = false;
        if (end->reason == MPV_END_FILE_REASON_STOP && d->staleStops > 0) {
          // The end of the file a later open replaced.
          --d->staleStops;
        } else if (end->reason == MPV_END_FILE_REASON_ERROR) {
          Impl::finish(std::exchange(d->openReply, nullptr), end->error < 0 ? end->error : MPV_ERROR_LOADING_FAILED);
        } else if (end->reason == MPV_END_FILE_REASON_REDIRECT) {
          // The file was a playlist: what it lists is not played.
          const char* clear[] = {"playlist-clear", nullptr};
          mpv().command_async(d->handle, 0, clear);
          const char* stop[] = {"stop", nullptr};
          mpv().command_async(d->handle, 0, stop);
          Impl::finish(std::exchange(d->openReply, nullptr), MPV_ERROR_UNKNOWN_FORMAT);
        } else if (end->reason == MPV_END_FILE_REASON_STOP && d->openReply && end->playlist_entry_id == d->openingEntry) {
          // Only the file being opened stopping fails the open, not the one it replaced.
          Impl::finish(std::exchange(d->openReply, nullptr), MPV_ERROR_LOADING_FAILED);
        }
        break;
      }
      case MPV_EVENT_COMMAND_REPLY:
      case MPV_EVENT_SET_PROPERTY_REPLY:
        if (d->seeking && event->reply_userdata == d->seekReply) {
          // A refused seek moves nothing: the readings count again.
          if (event->error < 0) d->seeking = false;
          else d->seekAnswered = true;
        }
        if (event->reply_userdata) d->answer(event->reply_userdata, event->error);
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        if (d->seeking && d->seekAnswered) d->seeking = false;
        break;
      default:
        break;
    }
  }
}

namespace {

QCoro::Task<core::Result<void>> awaitReply(QFuture<int> reply, QString what) {
  const int code = co_await reply;
  if (code == kReplyDisposed) co_return disposedFailure();
  if (code < 0) co_return mpvFailure(what, code);
  co_return core::Result<void>::success();
}

}  // namespace

MediaPlayer::Task MediaPlayer::open(QString absolutePath) {
  if (d->disposed) co_return disposedFailure();
  const QString path = QDir::cleanPath(absolutePath);
  if (!QFileInfo(path).isAbsolute() || !path.startsWith(QLatin1Char('/')) || !isRegularFile(path)) {
    co_return core::Result<void>::failure(core::PlainException(QStringLiteral("[Player] Not a regular local file")));
  }
  Impl::finish(std::exchange(d->openReply, nullptr), MPV_ERROR_LOADING_FAILED);
  auto promise = std::make_shared<QPromise<int>>();
  promise->start();
  QFuture<int> loaded = promise->future();
  d->openReply = promise;
  d->openingPath = path;
  d->openingEntry = -1;
  d->eof = false;
  d->seeking = false;
  if (std::exchange(d->fileLoaded, false)) ++d->staleStops;
  const QByteArray native = path.toUtf8();
  const char* command[] = {"loadfile", native.constData(), "replace", nullptr};
  const int sent = mpv().command_async(d->handle, 0, command);
  if (sent < 0) {
    d->openReply.reset();
    co_return mpvFailure(QStringLiteral("open"), sent);
  }
  co_return co_await awaitReply(loaded, QStringLiteral("open"));
}

namespace {

QCoro::Task<core::Result<void>> mediaPlayerRefusal(QString message) {
  co_return core::Result<void>::failure(core::PlainException(std::move(message)));
}

}  // namespace

MediaPlayer::Task MediaPlayer::addExternalSubtitle(QString absolutePath, std::optional<QString> title,
                                                   std::optional<QString> language) {
  if (d->disposed) return awaitReply(QtFuture::makeReadyFuture(kReplyDisposed), QStringLiteral("sub-add"));
  const QString path = QDir::cleanPath(absolutePath);
  struct stat info {};
  const QByteArray native = QFile::encodeName(path);
  if (!path.startsWith(QLatin1Char('/')) || ::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return mediaPlayerRefusal(QStringLiteral("[Player] Not a regular local subtitle file"));
  }
  if (info.st_size > kMaxExternalSubtitleBytes) return mediaPlayerRefusal(QStringLiteral("[Player] Subtitle file too large"));
  return command({QByteArrayLiteral("sub-add"), path.toUtf8(), QByteArrayLiteral("select"), title.value_or(QString()).toUtf8(),
                  language.value_or(QString()).toUtf8()},
                 QStringLiteral("sub-add"));
}

MediaPlayer::Task MediaPlayer::command(QList<QByteArray> args, QString what) {
  if (d->disposed) return awaitReply(QtFuture::makeReadyFuture(kReplyDisposed), what);
  auto [id, reply] = d->expectReply();
  std::vector<const char*> argv;
  for (const QByteArray& arg : args) argv.push_back(arg.constData());
  argv.push_back(nullptr);
  const int sent = mpv().command_async(d->handle, id, argv.data());
  if (sent < 0) d->answer(id, sent);
  return awaitReply(reply, what);
}

MediaPlayer::Task MediaPlayer::setProperty(QString name, QString value) {
  return command({QByteArrayLiteral("set"), name.toUtf8(), value.toUtf8()}, QStringLiteral("set ") + name);
}

MediaPlayer::Task MediaPlayer::play() {
  // At the end of a file kept open, play starts it again.
  if (!d->disposed && d->eof) {
    QPointer<MediaPlayer> self(this);
    core::Result<void> seeked =
        co_await command({QByteArrayLiteral("seek"), QByteArrayLiteral("0"), QByteArrayLiteral("absolute")},
                         QStringLiteral("play"));
    if (seeked.isFailure()) co_return seeked;
    if (!self) co_return disposedFailure();
  }
  co_return co_await setProperty(QStringLiteral("pause"), QStringLiteral("no"));
}

MediaPlayer::Task MediaPlayer::pause() { return setProperty(QStringLiteral("pause"), QStringLiteral("yes")); }

MediaPlayer::Task MediaPlayer::stop() { return command({QByteArrayLiteral("stop")}, QStringLiteral("stop")); }

MediaPlayer::Task MediaPlayer::seek(qint64 positionMs) {
  const qint64 target = std::max<qint64>(0, positionMs);
  // Reported at once, so that a reader between the command and the core's answer sees the target.
  // The stream says so too: the core's answer of the same time is not a change any more, and a
  // paused player would otherwise never tell its followers where it went.
  if (!d->disposed && d->positionMs != target) {
    d->positionMs = target;
    QPointer<MediaPlayer> self(this);
    QMetaObject::invokeMethod(this, [self, target] {
      if (self && !self->d->disposed && self->d->positionMs == target) Q_EMIT self->positionChanged(target);
    }, Qt::QueuedConnection);
  }
  if (!d->disposed) {
    d->seeking = true;
    d->seekAnswered = false;
    // The reply id the command below takes.
    d->seekReply = d->nextReply;
  }
  return command({QByteArrayLiteral("seek"), QByteArray::number(double(target) / 1000.0, 'f', 3),
                  QByteArrayLiteral("absolute")},
                 QStringLiteral("seek"));
}

MediaPlayer::Task MediaPlayer::setVolume(double percent) {
  const double value = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 100.0;
  return setProperty(QStringLiteral("volume"), QString::number(value, 'f', 3));
}

MediaPlayer::Task MediaPlayer::setRate(double rate) {
  const double value = std::isfinite(rate) ? std::clamp(rate, 0.25, 4.0) : 1.0;
  return setProperty(QStringLiteral("speed"), QString::number(value, 'f', 4));
}

MediaPlayer::Task MediaPlayer::setAudioTrack(QString id) { return setProperty(QStringLiteral("aid"), id); }
MediaPlayer::Task MediaPlayer::setSubtitleTrack(QString id) {
  const bool refresh = !d->disposed && d->paused && id != QLatin1String("no");
  core::Result<void> selected = co_await setProperty(QStringLiteral("sid"), id);
  // Paused, libmpv draws an embedded track's text only once its packets are read again: a seek to
  // where the picture is reads them and draws the same frame with the text.
  if (refresh && selected.isSuccess() && !d->disposed) {
    (void)co_await command({QByteArrayLiteral("seek"), QByteArrayLiteral("0"), QByteArrayLiteral("relative+exact")},
                           QStringLiteral("subtitle refresh"));
  }
  co_return selected;
}

core::Result<bool> MediaPlayer::playing() const {
  if (d->disposed) return disposedValue<bool>();
  return core::Result<bool>::success(!d->paused);
}
core::Result<qint64> MediaPlayer::positionMs() const {
  if (d->disposed) return disposedValue<qint64>();
  return core::Result<qint64>::success(d->positionMs);
}
core::Result<qint64> MediaPlayer::durationMs() const {
  if (d->disposed) return disposedValue<qint64>();
  return core::Result<qint64>::success(d->durationMs);
}
core::Result<bool> MediaPlayer::completed() const {
  if (d->disposed) return disposedValue<bool>();
  return core::Result<bool>::success(d->eof);
}
core::Result<MediaTracks> MediaPlayer::tracks() const {
  if (d->disposed) return disposedValue<MediaTracks>();
  return core::Result<MediaTracks>::success(d->tracks);
}
core::Result<QString> MediaPlayer::currentAudioTrack() const {
  if (d->disposed) return disposedValue<QString>();
  return core::Result<QString>::success(d->aid);
}
core::Result<QString> MediaPlayer::currentSubtitleTrack() const {
  if (d->disposed) return disposedValue<QString>();
  return core::Result<QString>::success(d->sid);
}
namespace {

// The track the property names, else the one the list marks selected (the property may still say "auto").
std::optional<MediaTrack> mediaPlayerSelectedTrack(const QList<MediaTrack>& tracks, const QString& current) {
  const MediaTrack* flagged = nullptr;
  for (const MediaTrack& track : tracks) {
    if (track.id == QLatin1String("auto") || track.id == QLatin1String("no")) continue;
    if (track.id == current) return track;
    if (track.selected && !flagged) flagged = &track;
  }
  if (flagged) return *flagged;
  return std::nullopt;
}

}  // namespace

std::optional<MediaTrack> MediaPlayer::selectedAudioTrack() const {
  return d->disposed ? std::nullopt : mediaPlayerSelectedTrack(d->tracks.audio, d->aid);
}

std::optional<MediaTrack> MediaPlayer::selectedVideoTrack() const {
  return d->disposed ? std::nullopt : mediaPlayerSelectedTrack(d->tracks.video, d->vid);
}

MediaStreamParameters MediaPlayer::streamParameters() const { return d->disposed ? MediaStreamParameters{} : d->parameters; }

int MediaPlayer::videoWidth() const { return d->width; }
int MediaPlayer::videoHeight() const { return d->height; }
double MediaPlayer::volume() const { return d->volume; }
QSize MediaPlayer::videoSize() const {
  // mpv's width and height are the stored picture's; a quarter turn stands it the other way up.
  // A player drawn by the raster view hands frames over unturned (its filters then name no turn),
  // and the view turns them by the stream's own: that turn counts then.
  int turn = d->rotate;
  if (turn == 0)
    for (const MediaTrack& track : d->tracks.video)
      if (track.selected && track.rotation) turn = *track.rotation;
  const bool quarter = ((turn % 180) + 180) % 180 == 90;
  return quarter ? QSize(d->height, d->width) : QSize(d->width, d->height);
}
double MediaPlayer::rate() const { return d->rate; }

std::shared_ptr<MediaPlayer> MediaEngine::player() {
  if (playerFactorySlot()) return playerFactorySlot()();
  return std::make_shared<MediaPlayer>(defaultPlayerOptions());
}

void MediaEngine::startPlayer(QObject* context, std::function<void(std::shared_ptr<MediaPlayer>)> ready) {
  if (!context || !ready) return;
  QPointer<QObject> guard(context);
  if (playerFactorySlot()) {
    std::shared_ptr<MediaPlayer> made = playerFactorySlot()();
    QMetaObject::invokeMethod(
        context, [made = std::move(made), ready = std::move(ready)]() mutable { ready(std::move(made)); },
        Qt::QueuedConnection);
    return;
  }
  // libmpv parses numbers with the C library; set here, where the locale is the UI thread's.
  std::setlocale(LC_NUMERIC, "C");
  auto starting = std::make_shared<StartingCore>();
  // The answer goes through the application object, which outlives the context: a context gone
  // meanwhile is seen on the UI thread, and the core then goes with the last holder of `starting`.
  auto answer = [starting, guard, ready = std::move(ready)] {
    if (!guard) return;
    std::shared_ptr<MediaPlayer> made(new MediaPlayer(MediaPlayer::StartedCore{std::exchange(starting->handle, nullptr)}, nullptr));
    ready(std::move(made));
  };
  coreStopPool().start([starting, options = defaultPlayerOptions(), answer = std::move(answer)]() mutable {
    starting->handle = startPlayerCore(options);
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(application, std::move(answer), Qt::QueuedConnection);
  });
}

std::shared_ptr<VideoOutput> MediaEngine::videoController(std::shared_ptr<MediaPlayer> player,
                                                          const VideoOutputConfiguration& configuration) {
  if (videoOutputFactorySlot()) return videoOutputFactorySlot()(std::move(player), configuration);
  return std::make_shared<VideoOutput>(std::move(player), configuration);
}

std::shared_ptr<VideoOutput> MediaEngine::videoController(std::shared_ptr<MediaPlayer> player) {
  return videoController(std::move(player), VideoOutputConfiguration{});
}

int MediaEngine::stoppingCores() { return coreStopPool().activeThreadCount(); }
bool MediaEngine::waitForStoppedCores(int msecs) { return coreStopPool().waitForDone(msecs); }

void MediaEngine::setDefaultOptions(MediaPlayerOptions options) { defaultPlayerOptions() = std::move(options); }
void MediaEngine::setPlayerFactory(PlayerFactory factory) { playerFactorySlot() = std::move(factory); }
void MediaEngine::setVideoOutputFactory(VideoOutputFactory factory) { videoOutputFactorySlot() = std::move(factory); }

}  // namespace app::player
