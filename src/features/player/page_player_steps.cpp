/*
 * Coroutine steps for driving a MediaPlayer: opening a path, seeking to a resume point and sending
 * a command nobody waits for. Failures end as an enum value, a bool or a log line.
 */
#include "features/player/public/page_player_steps.h"

#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/player/domain/video_player_commands.h"
#include "features/player/public/media_player.h"
#include "features/player/public/player_manager.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

namespace app::player {

using namespace std::chrono_literals;

QCoro::Task<PagePlayerOpen> openPagePlayer(std::shared_ptr<MediaPlayer> player, QString path, int timeoutMs,
                                           PlayerManager* registry, QString registryId, QString failureLog) {
  const core::Result<void> opened =
      co_await guardPlayerStartupStep(player->open(path), QStringLiteral("open"), std::chrono::milliseconds(timeoutMs));
  if (opened.isSuccess()) co_return PagePlayerOpen::opened;
  const core::ExceptionPtr error = opened.exceptionOrNull();
  // A player disposed during the open needs no log entry and no second disposal, so this leaves
  // before both.
  if (PlayerSafety::isDisposedPlayerError(error)) co_return PagePlayerOpen::disposed;
  core::appLogger.error(failureLog, error ? error->toString() : QString());
  if (registry) registry->unregisterPlayer(registryId, true, player.get());
  player->dispose();
  co_return PagePlayerOpen::failed;
}

// The result is true once a seek was sent and alive() still held, even if the second seek fell
// short too.
QCoro::Task<bool> seekToResumePoint(std::shared_ptr<MediaPlayer> player, qint64 targetMs, std::function<bool()> alive,
                                    std::function<void()> sync) {
  // An unknown position counts as 0, the start of the media.
  const auto at = [&player] { return player->positionMs().dataOrNull().value_or(0); };
  if (!resumeSeekNeeded(at(), targetMs)) {
    sync();
    co_return false;
  }
  (void)co_await PlayerSafety::safeCall(player->seek(targetMs));
  // The caller may have gone away during a wait, so alive() is asked after each co_await and
  // before sync() touches anything of its own.
  if (!alive()) co_return false;
  sync();
  // Gives the reported position time to move before it is compared with the target; one retry
  // follows at most.
  co_await QCoro::sleepFor(90ms);
  if (!alive()) co_return false;
  if (resumeSeekFellShort(at(), targetMs)) {
    (void)co_await PlayerSafety::safeCall(player->seek(targetMs));
    if (!alive()) co_return false;
    sync();
  }
  co_return true;
}

void sendPlayerCommand(QCoro::Task<core::Result<void>> command, const char* what, const QString& tag) {
  // The task and name are parameters, not captures, so they live in the coroutine frame after this
  // function returns.
  core::runDetached(
      [](QCoro::Task<core::Result<void>> task, QString name) -> QCoro::Task<void> {
        const core::Result<void> result = co_await PlayerSafety::safeCall(std::move(task));
        if (result.isFailure()) core::appLogger.warning(QStringLiteral("Player command failed: ") + name);
      }(std::move(command), QString::fromLatin1(what)),
      tag);
}

}  // namespace app::player
