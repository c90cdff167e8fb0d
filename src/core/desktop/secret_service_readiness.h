#pragma once

// Whether the desktop keyring can take a secret without asking anyone: its default collection
// exists and is unlocked. Asked over the bus without starting a keyring that is not running and
// without opening a session, so the answer itself never prompts or creates a collection.

#include "core/utils/task_forward.h"

#include <chrono>

namespace app::desktop {

// False when no keyring owns the Secret Service's name, when it has no default collection, when
// that collection is locked, or when it does not answer within `timeout`.
QCoro::Task<bool> defaultKeyringOpen(std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace app::desktop
