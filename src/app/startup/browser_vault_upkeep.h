#pragma once

// The start-up purge of the browser vaults: expired cookies and request contexts leave the keychain
// before anything else reads it. A keychain that holds nothing readable without asking the user
// (no collection, or all locked) is left alone: nothing at start-up may prompt.

#include "core/utils/task_forward.h"

#include <memory>

namespace app::browser {
class BrowserSecretStorage;
}

namespace app::core {

// The cookie vault's purge first and awaited, then the direct request vault's on a fresh object.
QCoro::Task<void> purgeBrowserVaultsAtStartup(std::shared_ptr<browser::BrowserSecretStorage> storage);

}  // namespace app::core
