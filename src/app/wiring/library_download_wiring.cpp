/*
 * Builds the closures and objects through which download starts reach the library: the root
 * confirmation, the start folder, the filing question of a batch with its settling, and the
 * destination of the quick sheet. The functions run at wiring time and mainly capture handles; the
 * work happens when a caller invokes what they returned. A window or notifier may be gone by then,
 * so the closures test QPointer or weak handles first and turn a dead one into false, an empty
 * value or a failure. Screens come as a shared holder of a QPointer, which lets a closure exist
 * before the screen it asks in.
 */
#include "app/wiring/library_download_wiring.h"

#include "app/di/app_container.h"
#include "core/config/brand_config.h"
#include "core/errors/exception.h"
#include "features/download_views/options/shared_download_destination.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/home/domain/save_folder_picker.h"
#include "features/home/handoffs/link_list_batch.h"
#include "features/library/public/ui/download_destination.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_root_gate.h"
#include "features/library/ui/library_root_gate_dialogs.h"
#include "features/library/ui/playlist_organization_dialog.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "widgets/controls/folder_chooser.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace app::home {

namespace {

// Runs the system folder chooser through SaveFolderPicker, which gets the start folder and the
// closure that shows the dialog. A failed result is flattened to an empty string, so the caller
// sees only that there is no path, not why.
QCoro::Task<QString> pickLibraryRoot(QWidget* parent, QString startFolder, QString title) {
  QPointer<QWidget> owner(parent);
  // This closure is a coroutine that reads its captures through the closure object, so it has to
  // stay a local of the outer coroutine until the await below is done. The chooser lives in the
  // inner frame for the same reason: it must outlast the dialog.
  const auto pick = [owner, title](QString start) -> QCoro::Task<core::Result<QString>> {
    controls::SystemFolderChooser chooser;
    co_return co_await chooser.chooseFolder(owner, title, std::move(start));
  };
  const core::Result<QString> picked = co_await SaveFolderPicker::openAtExistingFolder(std::move(startFolder), pick);
  co_return picked.isSuccess() ? picked.dataOrThrow() : QString();
}

// A destination backed by the library instead of the settings' folder. Both objects are held by
// QPointer, so a sheet that outlives either of them gets a failed result from load and commit.
class LibraryDownloadDestination final : public download_views::SharedDownloadDestination {
 public:
  LibraryDownloadDestination(library::LibraryProviders& library, settings::ActivePresetController& presets)
      : library_(&library), presets_(&presets) {}

  QCoro::Task<core::Result<QString>> load() override {
    if (!library_ || !presets_) co_return core::Result<QString>::failure(core::PlainException(QStringLiteral("Closed")));
    // The preset state is read at each load, not kept from construction, so a preset chosen
    // between two loads counts for the second.
    co_return co_await library::downloadDestinationProvider(*library_, presets_->state());
  }

  QCoro::Task<core::Result<void>> commit(QString folder) override {
    if (!library_ || !presets_) co_return core::Result<void>::failure(core::PlainException(QStringLiteral("Closed")));
    co_return co_await library::downloadDestinationCommitProvider(*library_, *presets_, std::move(folder));
  }

 private:
  QPointer<library::LibraryProviders> library_;
  QPointer<settings::ActivePresetController> presets_;
};

}  // namespace

// Fills the gate with ports onto the settings and the library. Once the settings notifier is gone,
// reading gives a default SettingsState and both updates answer false without writing anything.
library::LibraryRootGate libraryRootGate(core::AppContainer& container, QPointer<QWidget> context) {
  QPointer<settings::SettingsNotifier> settings = &container.settings().notifier();
  library::LibraryRootGate gate;
  gate.library = &container.library().providers();
  gate.settings = [settings] { return settings ? settings->state() : settings::SettingsState{}; };
  gate.updatePostDownloadAction = [settings](settings::PostDownloadAction action) -> QCoro::Task<bool> {
    co_return settings ? co_await settings->update(settings::table::postDownloadAction, action) : false;
  };
  gate.updateDownloadPath = [settings](QString path) -> QCoro::Task<bool> {
    co_return settings ? co_await settings->update(settings::table::downloadPath, std::move(path)) : false;
  };
  // The chooser goes in as a plain function pointer, so it can capture nothing and gets its
  // parent, start folder and title as arguments.
  gate.dialogs = std::make_shared<library::LibraryRootGateWidgets>(context, &pickLibraryRoot);
  // Turns false as soon as the window is destroyed, which can happen while a dialog or a settings
  // write is being awaited.
  gate.mounted = [context] { return !context.isNull(); };
  return gate;
}

// The holder is read at call time. A null holder, one not filled yet and one whose screen was
// destroyed all answer false, and no question is shown.
std::function<QCoro::Task<bool>()> libraryRootGateFor(core::AppContainer& container,
                                                      std::shared_ptr<QPointer<QWidget>> screen) {
  core::AppContainer* owner = &container;
  return [owner, screen]() -> QCoro::Task<bool> {
    if (!screen || screen->isNull()) co_return false;
    // A fresh gate for each call binds to the screen held at that moment. The container is kept as
    // a raw pointer and must outlive the closure.
    co_return co_await library::ensureLibraryRootConfirmed(libraryRootGate(*owner, *screen));
  };
}

std::function<QCoro::Task<core::Result<library::LibraryStartFolder>>(std::shared_ptr<library::LibraryOrganizationScope>)>
libraryStartFolderFor(core::AppContainer& container) {
  QPointer<library::LibraryProviders> library = &container.library().providers();
  return [library](std::shared_ptr<library::LibraryOrganizationScope> scope)
             -> QCoro::Task<core::Result<library::LibraryStartFolder>> {
    if (!library) {
      co_return core::Result<library::LibraryStartFolder>::failure(core::PlainException(QStringLiteral("Closed")));
    }
    co_return co_await library::libraryStartFolder(*library, std::move(scope));
  };
}

// Callers must test the optional before the pointer inside it. With suggestions off the answer has
// a value whose pointer is null: the batch goes on without a scope. With the dialog cancelled the
// optional itself is empty.
std::function<QCoro::Task<std::optional<std::shared_ptr<library::LibraryOrganizationScope>>>(int, QString)>
batchOrganizationFor(core::AppContainer& container, std::shared_ptr<QPointer<QWidget>> screen) {
  using Answer = std::optional<std::shared_ptr<library::LibraryOrganizationScope>>;
  QPointer<library::LibraryProviders> library = &container.library().providers();
  // Weak, so that a closure kept by a screen does not hold the repository alive past its owner.
  std::weak_ptr<downloads::DownloadRepositoryImpl> downloads = container.downloads().road().repository();
  return [library, downloads, screen](int alreadyDownloadedCount, QString suggestedName) -> QCoro::Task<Answer> {
    if (!library || !screen || screen->isNull()) co_return std::nullopt;
    // The explicit Answer around an empty pointer matters: it is an optional with a value. A
    // nullopt here would read as a cancelled question.
    if (!library->playlistOrganizationSuggestions()) co_return Answer(std::shared_ptr<library::LibraryOrganizationScope>());
    // The repository is locked when the playlists are asked for, because it may go while the
    // dialog is open. The local shared pointer then keeps it alive across the await.
    const auto userPlaylists = [downloads]() -> QCoro::Task<core::Result<QList<downloads::UserPlaylistSummary>>> {
      const std::shared_ptr<downloads::DownloadRepositoryImpl> repository = downloads.lock();
      if (!repository) {
        co_return core::Result<QList<downloads::UserPlaylistSummary>>::failure(
            core::PlainException(QStringLiteral("Closed")));
      }
      co_return co_await repository->rows()->getUserPlaylists();
    };
    std::shared_ptr<library::LibraryOrganizationScope> scope =
        co_await library::showPlaylistOrganizationDialog(*screen, *library, userPlaylists, alreadyDownloadedCount,
                                                std::move(suggestedName));
    // A null scope from the dialog means cancelled, so it is mapped to nullopt; wrapped in an
    // Answer it would look like the suggestions-off case above.
    if (!scope) co_return std::nullopt;
    co_return Answer(std::move(scope));
  };
}

// Completes without doing anything once the library is gone, so the end of a batch needs no check
// of its own.
std::function<QCoro::Task<void>(std::shared_ptr<library::LibraryOrganizationScope>)> batchOrganizationSettleFor(
    core::AppContainer& container) {
  QPointer<library::LibraryProviders> library = &container.library().providers();
  return [library](std::shared_ptr<library::LibraryOrganizationScope> scope) -> QCoro::Task<void> {
    if (library) co_await library::settleBatchOrganization(*library, std::move(scope));
  };
}

void fileLinkListBatchIntoLibrary(LinkListBatchDependencies& batch, core::AppContainer& container,
                                  std::shared_ptr<QPointer<QWidget>> screen) {
  // The settings' folder would file past the collection destination: each start asks the library.
  batch.filing.basePath = nullptr;
  // Only the filing question needs the screen, as the parent of its dialog; the settling works on
  // the library alone.
  batch.filing.organize = batchOrganizationFor(container, std::move(screen));
  batch.filing.settleOrganization = batchOrganizationSettleFor(container);
}

std::shared_ptr<download_views::SharedDownloadDestination> libraryDownloadDestination(core::AppContainer& container) {
  return std::make_shared<LibraryDownloadDestination>(container.library().providers(),
                                                      container.settings().activePreset().controller());
}

// Off the library brand the folder is read through a closure, not copied now, so a path changed in
// the settings after this call is still picked up. With the notifier gone the path is empty.
std::shared_ptr<download_views::SharedDownloadDestination> quickSheetDestination(core::AppContainer& container) {
  if (core::BrandConfig::current().traits().libraryFiling) return libraryDownloadDestination(container);
  QPointer<settings::SettingsNotifier> settingsNotifier = &container.settings().notifier();
  return std::make_shared<download_views::SettingsDownloadDestination>(
      [settingsNotifier] { return settingsNotifier ? settingsNotifier->state().downloadPath : QString(); });
}

}  // namespace app::home
