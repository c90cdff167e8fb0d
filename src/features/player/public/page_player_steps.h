#pragma once

// Steps the full-window players share: opening the file, the seek to where playback resumes, and
// a command sent without waiting for it.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace app::player {

class MediaPlayer;
class PlayerManager;

enum class PagePlayerOpen { opened, disposed, failed };

// Opens `path` in the page's player within `timeoutMs`. A failure other than a disposed player is
// logged at error with `failureLog`, and the player is let go (unregistered from `registryId`
// while it is still the one there, and disposed): a hung open must not keep the native player.
QCoro::Task<PagePlayerOpen> openPagePlayer(std::shared_ptr<MediaPlayer> player, QString path, int timeoutMs,
                                           PlayerManager* registry, QString registryId, QString failureLog);

// Seeks to `targetMs` unless the player already stands within 800 ms of it; a seek that lands
// more than 800 ms short is made once more after 90 ms. `alive` is asked after every wait and ends
// the steps when false; `sync` runs where the position may have changed. True when it seeked.
QCoro::Task<bool> seekToResumePoint(std::shared_ptr<MediaPlayer> player, qint64 targetMs, std::function<bool()> alive,
                                    std::function<void()> sync);

// Runs the command without waiting; a failure other than a disposed player is logged with `what`.
void sendPlayerCommand(QCoro::Task<core::Result<void>> command, const char* what, const QString& tag);

}  // namespace app::player
