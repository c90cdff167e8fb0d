#pragma once

// The browser hand-off's collaborators as the container has them: the materializer reads the
// settings, the active preset, the download road and (for the library brand) the Library Root and
// its destination at call time; the recipe restorer reads the intent journal of the database.
// The session credentials of an intent come from the session cookie vault once it is wired; until
// then a restore runs with the recipe's own headers.

#include "features/browser/data/browser_recipe_restorer.h"

#include <memory>

namespace app::core {
class AppContainer;
}

namespace app::database {
class AppDatabase;
}

namespace app::browser {
struct BrowserMaterializerDependencies;
}

namespace app::home {

browser::BrowserMaterializerDependencies browserMaterializerDependencies(core::AppContainer& container);

// Over the journal of `database`, with the intents' session credentials from `credentials` (none
// until the session cookie vault is wired).
std::shared_ptr<downloads::ports::BrowserRecipeRestorer> browserRecipeRestorerOver(
    std::shared_ptr<database::AppDatabase> database, browser::BrowserRecipeRestorer::CredentialsLookup credentials = {});

}  // namespace app::home
