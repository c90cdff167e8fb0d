/*
 * Brings a player to a handed-over playback state, or picks its tracks again, through a chain of
 * awaited player calls. A step that fails ends its chain and its failure is returned, so the later
 * steps do not run. For the seek, the player is wrapped in closures that read the position and
 * move it, which the general settle routine then drives. Closures and coroutines hold the player
 * by shared pointer, so it stays alive across the waits.
 */
#include "features/player/desktop_pip_return.h"

#include "core/database/database_errors.h"
#include "features/player/domain/desktop_pip_steps.h"
#include "features/player/public/media_player.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QTimer>

namespace app::player {

namespace {

// Waits 90 ms by suspending on a timer, so the event loop keeps running and the player can make
// progress meanwhile.
QCoro::Task<void> desktopPipReturnPause() {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(90);
  co_await timer;
}

}  // namespace

QCoro::Task<core::Result<bool>> settleDesktopPipPlayerSeek(std::shared_ptr<MediaPlayer> player, PipDuration target,
                                                           std::function<QCoro::Task<void>()> wait) {
  co_return co_await settleDesktopPipSeek(
      [player] {
        // A position that cannot be read counts as 1000 s before the start, far from a target
        // above zero, so it is not mistaken for an arrival.
        const core::Result<qint64> at = player->positionMs();
        return std::chrono::duration_cast<PipDuration>(
            std::chrono::milliseconds(at.isSuccess() ? at.dataOrThrow() : -1'000'000));
      },
      [player](PipDuration to) {
        return player->seek(std::chrono::duration_cast<std::chrono::milliseconds>(to).count());
      },
      target, std::move(wait));
}

QCoro::Task<core::Result<void>> applyDesktopPipStatePaused(std::shared_ptr<MediaPlayer> player,
                                                           DesktopPipPlaybackState snapshot) {
  const core::Result<void> volume = co_await player->setVolume(snapshot.volume);
  if (volume.isFailure()) co_return volume;
  const core::Result<void> rate = co_await player->setRate(snapshot.rate);
  if (rate.isFailure()) co_return rate;
  const core::Result<bool> settled =
      co_await settleDesktopPipPlayerSeek(player, snapshot.position, [] { return desktopPipReturnPause(); });
  if (settled.isFailure()) co_return core::Result<void>::failure(settled.exceptionOrNull());
  // A success that holds false means the seeks ran but the position was not reached; here that
  // becomes a failure of its own.
  if (!settled.dataOrThrow()) {
    co_return core::Result<void>::failure(database::StateError(
        QStringLiteral("Desktop PiP host seek did not settle at %1ms")
            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(snapshot.position).count())));
  }
  // The player ends paused whatever `snapshot.playing` says.
  co_return co_await player->pause();
}

QCoro::Task<core::Result<void>> selectDesktopPipReturnTracks(std::shared_ptr<MediaPlayer> player, QString audioId,
                                                             bool audioIsUri, QString subtitleId, bool subtitleIsUri) {
  const core::Result<MediaTracks> listed = player->tracks();
  // A failed listing counts as an empty one: listed ids then fall back to "auto", while "no" and a
  // subtitle path still work.
  const MediaTracks tracks = listed.isSuccess() ? listed.dataOrThrow() : MediaTracks{};
  auto listedId = [](const QList<MediaTrack>& list, const QString& id) {
    for (const MediaTrack& track : list) {
      // "auto" and "no" are command words of the selection, so they never count as the id of a
      // listed track.
      if (track.id == id && id != QLatin1String("auto") && id != QLatin1String("no")) return true;
    }
    return false;
  };
  // External audio files are not loaded by the player: such a track takes automatic choice.
  QString audio = QStringLiteral("auto");
  // With the tracks "1" and "2" listed, "2" is kept and "5" becomes "auto".
  if (!audioIsUri && audioId == QLatin1String("no")) audio = audioId;
  else if (!audioIsUri && listedId(tracks.audio, audioId)) audio = audioId;
  const core::Result<void> audioSet = co_await player->setAudioTrack(audio);
  if (audioSet.isFailure()) co_return audioSet;
  if (subtitleIsUri) co_return co_await player->addExternalSubtitle(subtitleId, std::nullopt, std::nullopt);
  QString subtitle = QStringLiteral("auto");
  if (subtitleId == QLatin1String("no")) subtitle = subtitleId;
  else if (listedId(tracks.subtitle, subtitleId)) subtitle = subtitleId;
  co_return co_await player->setSubtitleTrack(subtitle);
}

}  // namespace app::player
