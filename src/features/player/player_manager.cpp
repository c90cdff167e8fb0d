/*
 * Keeps the registry of live players by id and applies the rules that span several of them. A
 * player that starts playing pauses the one that started before it, and while the window is in the
 * background, paused players that no surface owns are disposed after a delay. `players_`,
 * `order_`, `subscriptions_` and `timers_` share the same ids and are updated together, while
 * `activePlayer_` is a bare pointer that must be cleared when its player leaves. The rest supports
 * playback around it: a time limit for startup steps, speed steps, the hardware decoding choice
 * and the order in which overlays are closed.
 */
#include "features/player/public/player_manager.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/player/public/media_player.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtCore/QFuture>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>

#include <algorithm>
#include <cmath>

namespace app::player {

// The text is built in the constructor body, after `stage_` and `timeout_` are initialized,
// because `toString` reads both.
PlayerStartupTimeout::PlayerStartupTimeout(QString stage, std::chrono::milliseconds timeout)
    : stage_(std::move(stage)), timeout_(timeout) {
  setWhat(toString());
}
QString PlayerStartupTimeout::typeName() const { return QStringLiteral("PlayerStartupTimeout"); }
QString PlayerStartupTimeout::toString() const {
  return QStringLiteral("PlayerStartupTimeout(stage: %1, timeout: %2ms)").arg(stage_).arg(timeout_.count());
}
// An exception of another type makes the cast null and so compares unequal; otherwise stage and
// limit must both match.
bool PlayerStartupTimeout::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const PlayerStartupTimeout*>(&other);
  return that && that->stage_ == stage_ && that->timeout_ == timeout_;
}
core::ExceptionPtr PlayerStartupTimeout::clone() const { return std::make_shared<const PlayerStartupTimeout>(*this); }

// Disposal is recognised by message text, and either of two wordings is enough. Changing the
// wording where the error is raised would turn these failures into real ones for `safeCall`.
bool PlayerSafety::isDisposedPlayerError(const QString& text) {
  return text.contains(QLatin1String("[Player] has been disposed")) ||
         text.contains(QLatin1String(kPlayerDisposedMessage));
}

// A null error is no disposal error, so callers need not check it first.
bool PlayerSafety::isDisposedPlayerError(const core::ExceptionPtr& error) {
  return error && isDisposedPlayerError(error->toString());
}

// Turns a failure into success only when the player was disposed; any other failure is returned
// unchanged. A pause sent to a player that is already gone thus counts as done, while a file that
// cannot be read is still reported.
QCoro::Task<core::Result<void>> PlayerSafety::safeCall(QCoro::Task<core::Result<void>> action) {
  core::Result<void> result = co_await std::move(action);
  if (result.isFailure() && isDisposedPlayerError(result.exceptionOrNull())) co_return core::Result<void>::success();
  co_return result;
}

namespace {

// Shared by the startup step and its timer; whichever calls `settle` first decides the outcome. An
// empty `result` after settling means that time ran out.
struct StartupStepRace {
  QPromise<int> done;
  bool settled = false;
  std::optional<core::Result<void>> result;

  void settle() {
    // Step and timer both end up here, so the second call must not finish the promise again.
    if (settled) return;
    settled = true;
    done.addResult(0);
    done.finish();
  }
};

}  // namespace

// Waits for `step`, but no longer than `timeout`. The step is not cancelled when time runs out: it
// goes on detached, and its late result is dropped.
QCoro::Task<core::Result<void>> guardPlayerStartupStep(QCoro::Task<core::Result<void>> step, QString stage,
                                                       std::chrono::milliseconds timeout) {
  auto race = std::make_shared<StartupStepRace>();
  race->done.start();
  QFuture<int> finished = race->done.future();
  // The lambda captures nothing and takes its data as parameters, which are kept in the
  // coroutine's frame. Captures would vanish with the temporary closure while the step is still
  // running.
  core::runDetached(
      [](QCoro::Task<core::Result<void>> inner, std::shared_ptr<StartupStepRace> state) -> QCoro::Task<void> {
        core::Result<void> result = co_await std::move(inner);
        // The result is stored before `settle` wakes the waiting side. If the timer has already
        // won, it must stay empty, as the caller may have been told about the timeout.
        if (!state->settled) state->result = std::move(result);
        state->settle();
      }(std::move(step), race),
      QStringLiteral("[Player]"));
  // A step that finished without suspending has settled the race by now and needs no timer.
  if (!race->settled) {
    // The timer holds its own reference to the race, so it may fire after this coroutine has
    // ended; `settle` then does nothing.
    QTimer::singleShot(timeout, [race] { race->settle(); });
  }
  co_await finished;
  if (race->result) co_return std::move(*race->result);
  co_return core::Result<void>::failure(PlayerStartupTimeout(stage, timeout));
}

// Speeds stay between 0.25 and 4.0. Infinity and NaN become 1.0 first, because `std::clamp` would
// hand a NaN straight back.
double PlayerSpeedService::clamp(double speed) { return std::clamp(std::isfinite(speed) ? speed : 1.0, 0.25, 4.0); }
// Near the top the step is cut short: 3.9 gives 4.15 and ends at 4.0.
double PlayerSpeedService::increase(double speed) { return clamp(speed + 0.25); }
// Near the bottom likewise: 0.4 gives 0.15 and ends at 0.25.
double PlayerSpeedService::decrease(double speed) { return clamp(speed - 0.25); }
QString PlayerSpeedService::formatLabel(double speed) {
  const double rounded = std::round(speed * 100) / 100;
  if (rounded == std::floor(rounded)) return QString::number(qint64(rounded)) + QLatin1Char('x');
  return QString::number(rounded, 'g', 6) + QLatin1Char('x');
}

// ---- registry ----

PlayerManager::PlayerManager(QObject* parent) : QObject(parent) {}

// Cuts the playing subscriptions but does not dispose the players; the manager merely gives up its
// references. `disposeAll` is the call that ends them.
PlayerManager::~PlayerManager() {
  for (const QMetaObject::Connection& connection : std::as_const(subscriptions_)) disconnect(connection);
}

// The match is at the start of the id, so "pip_video_5" is not covered by "video_" and needs its
// own entry. An id with a prefix missing from both lists belongs to no surface and becomes subject
// to automatic disposal.
bool PlayerManager::isVideoPlayer(const QString& id) {
  for (const char* prefix : {"video_", "pip_video_", "mini_video_", "panel_video_"}) {
    if (id.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}
bool PlayerManager::isAudioPlayer(const QString& id) {
  for (const char* prefix : {"audio_", "mini_audio_", "panel_audio_"}) {
    if (id.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}
// A surface disposes its player when it closes, so these ids are left out of the background timer.
bool PlayerManager::isSurfaceOwnedPlayer(const QString& id) { return isVideoPlayer(id) || isAudioPlayer(id); }

void PlayerManager::safeDispose(const std::shared_ptr<MediaPlayer>& player) {
  if (player) player->dispose();
}

// The timer leaves the map at once and is deleted later by the event loop, so this may be called
// while a timer signal is being handled.
void PlayerManager::cancelTimer(const QString& id) {
  if (QTimer* timer = timers_.take(id)) timer->deleteLater();
}

// Puts `player` under `id`, ignoring null. Registering the same instance again changes nothing
// except that a pending disposal timer is cancelled. A different instance under the same id is
// replaced and disposed, so a player that should live on has to be unregistered without disposal
// first.
void PlayerManager::registerPlayer(const QString& id, std::shared_ptr<MediaPlayer> player) {
  if (!player) return;
  cancelTimer(id);
  const auto existing = players_.find(id);
  if (existing != players_.end()) {
    if (existing->get() == player.get()) {
      core::appLogger.debug(QStringLiteral("Player already registered with ID \"%1\"").arg(id));
      return;
    }
    core::appLogger.warning(QStringLiteral("Player with ID \"%1\" already exists, disposing old instance").arg(id));
    disconnect(subscriptions_.take(id));
    // The old player is moved out and its entry erased before it is disposed, so that handlers
    // running during disposal no longer find it in the registry.
    std::shared_ptr<MediaPlayer> old = std::move(*existing);
    players_.erase(existing);
    order_.removeAll(id);
    if (activePlayer_ == old.get()) activePlayer_ = nullptr;
    safeDispose(old);
  }
  // The handlers below capture this bare pointer and not the `shared_ptr`; a connection that owned
  // its own sender would keep the player alive.
  MediaPlayer* raw = player.get();
  players_.insert(id, std::move(player));
  order_.append(id);
  core::appLogger.debug(QStringLiteral("Registered player: %1 (total: %2)").arg(id).arg(players_.size()));
  subscriptions_.insert(id, connect(raw, &MediaPlayer::playingChanged, this,
                                    [this, id, raw](bool playing) { onPlaying(id, raw, playing); }));
  // This connection is not stored in `subscriptions_`; `unregisterPlayer` and `disposeAll` cut it
  // by signal instead.
  connect(raw, &MediaPlayer::disposed, this, [this, id, raw] {
    core::appLogger.debug(QStringLiteral("Player %1 stream closed after disposal").arg(id));
    forget(id, raw);
  });
}

// Keeps at most one registered player sounding. When B starts while A is active, A is told to
// pause and B becomes active. A's own stop signal then takes the first branch and leaves
// `activePlayer_` alone, so that pointer names the player that started last, even if it is paused
// by now.
void PlayerManager::onPlaying(const QString& id, MediaPlayer* player, bool playing) {
  if (!playing) {
    // A player that stops while the window is in the background was not idle when the window lost
    // focus, so its timer starts now.
    if (backgrounded_) startAutoDisposeTimer(id);
    return;
  }
  if (activePlayer_ && activePlayer_ != player) {
    QString previousId;
    for (const QString& key : std::as_const(order_)) {
      // `activePlayer_` is a bare pointer. Looking it up in the registry gives the id and an
      // owning reference before anything is called on it.
      if (players_.value(key).get() == activePlayer_) {
        previousId = key;
        break;
      }
    }
    core::appLogger.info(QStringLiteral("Auto-pausing previous player (new player: %1)").arg(id));
    std::shared_ptr<MediaPlayer> previous = previousId.isEmpty() ? nullptr : players_.value(previousId);
    if (previous && !previous->isDisposed()) {
      // A signal handler cannot wait, so the pause runs detached. The task's parameter keeps the
      // player alive until the pause has ended, and a failure is ignored.
      core::runDetached(
          [](std::shared_ptr<MediaPlayer> target) -> QCoro::Task<void> { (void)co_await target->pause(); }(previous),
          QStringLiteral("[Player]"));
    } else if (!previousId.isEmpty()) {
      core::appLogger.warning(QStringLiteral("Cannot auto-pause player %1 (likely disposed)").arg(previousId));
      forget(previousId, activePlayer_);
    }
  }
  activePlayer_ = player;
  // A player that sounds must not be disposed by a timer left from its last pause.
  cancelTimer(id);
}

// Drops the registry's record of a player found to be disposed, or of one that refused a command.
// It does not dispose anything itself.
void PlayerManager::forget(const QString& id, const MediaPlayer* player) {
  const auto found = players_.find(id);
  if (found != players_.end() && found->get() == player) {
    players_.erase(found);
    order_.removeAll(id);
  }
  disconnect(subscriptions_.take(id));
  cancelTimer(id);
  if (activePlayer_ == player) activePlayer_ = nullptr;
}

// Removes `id` and disposes its player if asked to. With `expectedPlayer` set, nothing happens
// unless exactly that instance is registered: a late call meant for player A cannot remove B,
// which has taken over the id. A null `expectedPlayer` accepts whatever is there.
void PlayerManager::unregisterPlayer(const QString& id, bool dispose, const MediaPlayer* expectedPlayer) {
  const auto found = players_.find(id);
  if (expectedPlayer && (found == players_.end() || found->get() != expectedPlayer)) {
    core::appLogger.debug(QStringLiteral("Skipped stale unregister for player %1; registered instance changed").arg(id));
    return;
  }
  cancelTimer(id);
  disconnect(subscriptions_.take(id));
  if (found == players_.end()) return;
  // Keeps the player alive after the entry is erased, as the registry may have held the last
  // reference.
  std::shared_ptr<MediaPlayer> removed = std::move(*found);
  players_.erase(found);
  order_.removeAll(id);
  // The player may live on under another id. If this connection stayed, its later disposal would
  // call `forget` with the old id, which may belong to someone else by then.
  disconnect(removed.get(), &MediaPlayer::disposed, this, nullptr);
  if (activePlayer_ == removed.get()) activePlayer_ = nullptr;
  if (dispose) {
    safeDispose(removed);
    core::appLogger.debug(QStringLiteral("Unregistered and disposed player: %1").arg(id));
  } else {
    core::appLogger.debug(QStringLiteral("Unregistered player: %1 (not disposed)").arg(id));
  }
}

std::shared_ptr<MediaPlayer> PlayerManager::registeredPlayer(const QString& id) const { return players_.value(id); }

// Empties the registry first and disposes the players afterwards, in the order they were
// registered, so code that runs during a disposal finds no entries.
void PlayerManager::disposeAll() {
  core::appLogger.info(QStringLiteral("Disposing all players (%1)").arg(players_.size()));
  for (QTimer* timer : std::as_const(timers_)) timer->deleteLater();
  timers_.clear();
  for (const QMetaObject::Connection& connection : std::as_const(subscriptions_)) disconnect(connection);
  subscriptions_.clear();
  const auto players = std::exchange(players_, {});
  const QStringList order = std::exchange(order_, {});
  activePlayer_ = nullptr;
  for (const QString& id : order) {
    core::appLogger.debug(QStringLiteral("Disposing player: %1").arg(id));
    // Without this, each disposal would come back through `forget` for an entry that is already
    // gone.
    disconnect(players.value(id).get(), &MediaPlayer::disposed, this, nullptr);
    safeDispose(players.value(id));
  }
}

// Starts the countdown anew for a player that is paused in the background. Nothing is started
// while the window has focus, for ids that a surface owns, or for a player that is still playing.
void PlayerManager::startAutoDisposeTimer(const QString& id) {
  cancelTimer(id);
  if (!backgrounded_ || isSurfaceOwnedPlayer(id)) return;
  std::shared_ptr<MediaPlayer> player = players_.value(id);
  if (!player) return;
  const core::Result<bool> playing = player->playing();
  // Only a disposed player is expected to refuse this read, so its record is removed.
  if (playing.isFailure()) {
    core::appLogger.debug(QStringLiteral("Player %1 state read after disposal").arg(id));
    forget(id, player.get());
    return;
  }
  if (playing.dataOrThrow()) return;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setInterval(autoDisposeDelay_);
  // Used only for comparison in the handler, never dereferenced, so the timer does not keep the
  // player alive.
  const MediaPlayer* raw = player.get();
  connect(timer, &QTimer::timeout, this, [this, id, raw, timer] {
    // The id may have a newer timer by now, and that entry must stay.
    if (timers_.value(id) == timer) timers_.remove(id);
    timer->deleteLater();
    std::shared_ptr<MediaPlayer> current = players_.value(id);
    // All conditions are checked again when the time is up, since the window may have regained
    // focus or the id may hold another player.
    if (!backgrounded_ || current.get() != raw || isSurfaceOwnedPlayer(id)) return;
    const core::Result<bool> stillPlaying = current->playing();
    if (stillPlaying.isFailure() || stillPlaying.dataOrThrow()) return;
    core::appLogger.info(QStringLiteral("Auto-disposing player %1 (backgrounded >5min while paused)").arg(id));
    unregisterPlayer(id);
  });
  timers_.insert(id, timer);
  timer->start();
}

// Returning to the window cancels the countdowns, so a player paused for most of the delay gets
// the full time again at the next blur.
void PlayerManager::onWindowFocused() {
  backgrounded_ = false;
  core::appLogger.debug(QStringLiteral("Window focused — cancelling %1 auto-dispose timers").arg(timers_.size()));
  for (QTimer* timer : std::as_const(timers_)) timer->deleteLater();
  timers_.clear();
}

// Pauses what must not play in the background, then starts countdowns for players that are not
// playing.
QCoro::Task<void> PlayerManager::onWindowBlurred() {
  backgrounded_ = true;
  core::appLogger.debug(QStringLiteral("Window blurred — applying background audio policy (backgroundAudio=%1)")
                            .arg(backgroundAudio_ ? QStringLiteral("true") : QStringLiteral("false")));
  QPointer<PlayerManager> self(this);
  // Copies, because each awaited pause lets other code register or remove players. The copied map
  // also keeps the players alive during the loop.
  const QStringList ids = order_;
  const auto players = players_;
  for (const QString& id : ids) {
    // A "panel_video_" player is paused in any case. With background audio off the others are
    // paused too, except "pip_video_"; with it on, an "audio_" player goes on.
    const bool pause = id.startsWith(QLatin1String("panel_video_")) ||
                       (!backgroundAudio_ && !id.startsWith(QLatin1String("pip_video_")));
    if (!pause) continue;
    std::shared_ptr<MediaPlayer> player = players.value(id);
    if (!player) continue;
    const core::Result<void> paused = co_await player->pause();
    if (!self) co_return;
    if (paused.isFailure()) {
      core::appLogger.warning(QStringLiteral("Cannot pause player %1").arg(id), paused.exceptionOrNull());
      forget(id, player.get());
    }
  }
  // Reads the current ids, not the ones copied above. The loop runs over a copy because starting a
  // timer can call `forget`, which edits `order_`. If focus came back during the pauses, each call
  // returns at once.
  for (const QString& id : QStringList(order_)) startAutoDisposeTimer(id);
}

// Does nothing without a GUI application, where there is no such signal.
void PlayerManager::followApplicationState() {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!application) return;
  // Every state other than active counts as background, but only the first one acts: going from
  // inactive to hidden does not run the policy twice.
  connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) onWindowFocused();
    else if (!backgrounded_) core::runDetached(onWindowBlurred(), QStringLiteral("[Player]"));
  });
}

// ---- hardware decoding ----

VideoOutputConfiguration PlayerHardwareDecodeService::createVideoControllerConfiguration(
    bool hardwareDecodeEnabled, bool outputHardwareAccelerationEnabled, std::optional<bool> rasterView) {
  VideoOutputConfiguration configuration;
  // Hardware decoding needs both flags. With accelerated output off, the result is "no" even if
  // decoding was enabled.
  configuration.hwdec = hardwareDecodeEnabled && outputHardwareAccelerationEnabled ? QStringLiteral("auto-safe")
                                                                                   : QStringLiteral("no");
  configuration.enableHardwareAcceleration = outputHardwareAccelerationEnabled;
  configuration.scale = 1.0;
  // The caller's choice wins, including an explicit false; only an absent value asks the graphics
  // setup.
  configuration.rasterView = rasterView ? *rasterView : VideoOutput::openGlDrawsInSoftware();
  return configuration;
}

std::shared_ptr<VideoOutput> PlayerHardwareDecodeService::createVideoController(std::shared_ptr<MediaPlayer> player,
                                                                                bool hardwareDecodeEnabled,
                                                                                bool outputHardwareAccelerationEnabled) {
  return MediaEngine::videoController(
      std::move(player), createVideoControllerConfiguration(hardwareDecodeEnabled, outputHardwareAccelerationEnabled));
}

// Sets the decoding hint within a time limit and returns no result, so callers go on whether or
// not the player accepted it. A null or disposed player is skipped.
QCoro::Task<void> PlayerHardwareDecodeService::apply(std::shared_ptr<MediaPlayer> player, bool enabled) {
  const QString value = enabled ? QStringLiteral("auto-safe") : QStringLiteral("no");
  if (!player || player->isDisposed()) {
    qDebug("[PlayerHwDecode] platform null (web / disposed) — skipping hint");
    co_return;
  }
  const core::Result<void> applied =
      co_await guardPlayerStartupStep(player->setProperty(QStringLiteral("hwdec"), value), QStringLiteral("hwdec"), kApplyTimeout);
  if (applied.isSuccess()) {
    qDebug("[PlayerHwDecode] hwdec=%s applied (enabled=%s)", qPrintable(value), enabled ? "true" : "false");
    co_return;
  }
  qDebug("[PlayerHwDecode] setProperty failed — falling back to software decode. Error: %s",
         qPrintable(applied.exceptionOrNull()->toString()));
  // Whatever the core made of the request, software decoding is what stays.
  if (enabled && !player->isDisposed()) (void)co_await player->setProperty(QStringLiteral("hwdec"), QStringLiteral("no"));
}

// A missing store, a missing entry and a failed read all give false. No `changed` signal is sent
// for this first value.
HardwareDecodeNotifier::HardwareDecodeNotifier(std::shared_ptr<preferences::PreferenceStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
  if (store_) state_ = store_->getBool(key()).dataOrNull().value_or(false);
}

// Writes to the store first and changes the state only if that worked, so listeners are not told
// of a value that would be lost at the next start. Without a store the answer is false and the
// state stays.
QCoro::Task<bool> HardwareDecodeNotifier::set(bool value) {
  QPointer<HardwareDecodeNotifier> self(this);
  const bool stored = store_ ? co_await store_->setBool(key(), value) : false;
  if (!self) co_return stored;
  if (!stored) co_return false;
  state_ = value;
  Q_EMIT changed(value);
  co_return true;
}

// Removes the stored choice and returns to false. Without a store there is nothing to remove, and
// the reset succeeds.
QCoro::Task<core::Result<void>> HardwareDecodeNotifier::reset() {
  QPointer<HardwareDecodeNotifier> self(this);
  const bool removed = store_ ? co_await store_->remove(key()) : true;
  if (!self) co_return core::Result<void>::success();
  if (!removed) {
    // The removal failed, so the store is reloaded and the state follows what it holds, not what
    // was asked for. Listeners are told before the failure is returned.
    if (store_) (void)co_await store_->reload();
    if (!self) co_return core::Result<void>::success();
    state_ = store_ ? store_->getBool(key()).dataOrNull().value_or(false) : false;
    Q_EMIT changed(state_);
    co_return core::Result<void>::failure(core::PlainException(QStringLiteral("Storage refused the hardware decode reset")));
  }
  state_ = false;
  Q_EMIT changed(false);
  co_return core::Result<void>::success();
}

void PlayerOverlayLifecycleService::transferVideoToPip(const QString& downloadId,
                                                       const std::function<void(const QString&)>& registerUnder,
                                                       const QString& currentPlayerId, const Unregister& unregisterPlayer) {
  // False hands the playing instance over undisposed. The old id goes first, because unregistering
  // afterwards would also cut the `disposed` connection of the new registration.
  unregisterPlayer(currentPlayerId, false);
  registerUnder(videoPipPlayerId(downloadId));
}

QCoro::Task<bool> PlayerOverlayLifecycleService::closeVideoOverlay(Step clearOverlay, QString downloadId,
                                                                   std::function<QCoro::Task<bool>()> exitSystemPipFirst,
                                                                   Unregister unregisterPlayer,
                                                                   AsyncStep waitForOverlayUnmount) {
  // If leaving system picture-in-picture fails, the overlay and its player stay as they were and
  // the caller gets false.
  if (exitSystemPipFirst && !co_await exitSystemPipFirst()) co_return false;
  clearOverlay();
  // The view must be gone before its player is disposed, or it could still draw from it.
  co_await waitForOverlayUnmount();
  unregisterPlayer(videoPipPlayerId(downloadId), true);
  co_return true;
}

// Same order as for video, with no picture-in-picture step, so it cannot be refused.
QCoro::Task<void> PlayerOverlayLifecycleService::closeAudioOverlay(Step clearOverlay, QString downloadId,
                                                                   Unregister unregisterPlayer,
                                                                   AsyncStep waitForOverlayUnmount) {
  clearOverlay();
  co_await waitForOverlayUnmount();
  unregisterPlayer(audioMiniPlayerId(downloadId), true);
}

namespace {

void disposeAfterFrame(QString id, const PlayerOverlayLifecycleService::ScheduleAfterFrame& scheduleAfterFrame,
                       PlayerOverlayLifecycleService::IsStillRegistered isStillRegistered,
                       PlayerOverlayLifecycleService::Unregister unregisterPlayer) {
  // The closure owns the id and both functions, as it runs after this call has returned.
  scheduleAfterFrame([id = std::move(id), isStillRegistered = std::move(isStillRegistered),
                      unregisterPlayer = std::move(unregisterPlayer)] {
    // Asked when the frame is over, not when the call is scheduled, as the player may have been
    // unregistered in between.
    if (isStillRegistered(id)) unregisterPlayer(id, true);
  });
}

}  // namespace

void PlayerOverlayLifecycleService::disposeReplacedVideoAfterFrame(const QString& downloadId,
                                                                   const ScheduleAfterFrame& scheduleAfterFrame,
                                                                   IsStillRegistered isStillRegistered,
                                                                   Unregister unregisterPlayer) {
  disposeAfterFrame(videoPipPlayerId(downloadId), scheduleAfterFrame, std::move(isStillRegistered),
                    std::move(unregisterPlayer));
}

void PlayerOverlayLifecycleService::disposeReplacedAudioAfterFrame(const QString& downloadId,
                                                                   const ScheduleAfterFrame& scheduleAfterFrame,
                                                                   IsStillRegistered isStillRegistered,
                                                                   Unregister unregisterPlayer) {
  disposeAfterFrame(audioMiniPlayerId(downloadId), scheduleAfterFrame, std::move(isStillRegistered),
                    std::move(unregisterPlayer));
}

}  // namespace app::player
