#pragma once

// The library brand's download starts as the windows wire them: the Library Root gate with the
// window's own dialogs and folder chooser, the start folder of the library, and the quick
// download sheet's shared destination.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::core {
class AppContainer;
}  // namespace app::core

namespace app::download_views {
class SharedDownloadDestination;
}

namespace app::library {
class LibraryOrganizationScope;
struct LibraryRootGate;
struct LibraryStartFolder;
}  // namespace app::library

namespace app::home {

struct LinkListBatchDependencies;

// The gate over the container's settings and library, asking in the window of `context`.
library::LibraryRootGate libraryRootGate(core::AppContainer& container, QPointer<QWidget> context);

// The gate for the home screen held by `screen` (set once the screen exists).
std::function<QCoro::Task<bool>()> libraryRootGateFor(core::AppContainer& container,
                                                      std::shared_ptr<QPointer<QWidget>> screen);
std::function<QCoro::Task<core::Result<library::LibraryStartFolder>>(std::shared_ptr<library::LibraryOrganizationScope>)>
libraryStartFolderFor(core::AppContainer& container);

// A batch's filing question while the organisation suggestions are on (a null scope otherwise),
// told how many of its items were downloaded before and the name to suggest; none when it was
// cancelled or the screen went.
std::function<QCoro::Task<std::optional<std::shared_ptr<library::LibraryOrganizationScope>>>(int, QString)>
batchOrganizationFor(
    core::AppContainer& container, std::shared_ptr<QPointer<QWidget>> screen);
std::function<QCoro::Task<void>(std::shared_ptr<library::LibraryOrganizationScope>)> batchOrganizationSettleFor(
    core::AppContainer& container);

// A link-list batch of the library brand: no batch folder (a start without a folder of its own
// takes the batch's scope or the collection destination), the filing question before the first
// start and the settling after the last.
void fileLinkListBatchIntoLibrary(LinkListBatchDependencies& batch, core::AppContainer& container,
                                  std::shared_ptr<QPointer<QWidget>> screen);

// The quick download sheet's destination: the library's for its brand.
std::shared_ptr<download_views::SharedDownloadDestination> libraryDownloadDestination(core::AppContainer& container);
// The quick download sheet's destination on the running brand: the library's on the library
// brand, the settings' folder on the others.
std::shared_ptr<download_views::SharedDownloadDestination> quickSheetDestination(core::AppContainer& container);

}  // namespace app::home
