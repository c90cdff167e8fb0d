#include "app/wiring/library_screen_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/library_download_wiring.h"
#include "features/downloads/queue/download_file_checks.h"
#include "features/downloads/queue/downloads_notifier.h"
#include "features/downloads/queue/downloads_queue_services.h"
#include "features/library/data/library_folder_watch.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_screen.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_constants.h"

#include <QCoro/QCoroTask>

namespace app::home {

void addLibraryDestinations(core::AppContainer& container, core::Brand brand,
                            navigation::AppScaffoldDependencies& dependencies) {
  library::LibraryProviders* providers = &container.library();
  dependencies.selectLibraryNode = [providers](int id) {
    providers->setSelectedNode(id == navigation::AppDestination::libraryPlaylists
                                   ? std::make_shared<library::LibrarySystemSelection>(library::LibrarySystemNode::playlists)
                                   : library::libraryAllFilesSelection());
  };
  if (!core::brandTraits(brand).navigation.libraryDestinations) return;
  for (const int id : {navigation::AppDestination::libraryFolders, navigation::AppDestination::libraryPlaylists}) {
    dependencies.destinations[id] = [&container, providers](int shown, QWidget* page) -> QWidget* {
      auto holder = std::make_shared<QPointer<QWidget>>();
      library::LibraryScreenState::Dependencies state;
      state.providers = providers;
      state.preferences = container.sharedPreferencesHandle();
      state.createWatch = [] { return std::make_unique<library::LibraryFolderWatch>(); };
      std::shared_ptr<downloads::DownloadsNotifier> notifier = container.downloads().notifier();
      state.revalidateDownloads = [notifier]() -> QCoro::Task<void> {
        if (notifier) co_await notifier->fileChecks().revalidateCompletedFiles();
      };
      state.ensureRootConfirmed = libraryRootGateFor(container, holder);
      const library::LibraryScreenMode mode = shown == navigation::AppDestination::libraryPlaylists
                                                  ? library::LibraryScreenMode::playlists
                                                  : library::LibraryScreenMode::folders;
      auto* screen = new library::LibraryScreen(mode, std::move(state), page);
      *holder = screen;
      return screen;
    };
  }
}

}  // namespace app::home
