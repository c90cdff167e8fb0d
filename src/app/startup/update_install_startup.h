#pragma once

// The app's side of installing its own update on Linux: the installer the update notifier runs
// (stage, receipt, the host in installer mode, the end of this process) with the refusal of a copy
// that cannot replace itself, and, once a start has passed its gate, the confirmation of that
// start to a waiting installer and the deletion of the previous version's folder.

#include "core/utils/task_forward.h"

#include <memory>

namespace app::settings {
class PreferenceStore;
}

namespace app::core {

class AutoUpdateNotifier;

// The user's own prefix: "~/.local/opt/<brand>".
QString userUpdatePrefix();

void installLinuxUpdater(AutoUpdateNotifier& updates, std::shared_ptr<settings::PreferenceStore> preferences);

// Run once the start gate has passed: the database is open, the native bridge was checked and the
// first window is shown.
QCoro::Task<void> confirmUpdatedStart(bool nativeBridgeOk);

}  // namespace app::core
