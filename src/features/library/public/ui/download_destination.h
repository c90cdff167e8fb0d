#pragma once

// The folder new downloads of the library brand go to, and the commit of a folder the user picked.
// Three sources compete, in this order: a save folder of the working preset, the collection chosen
// as download destination, and the Library Root itself. The start flows (single and batch) ask
// `libraryStartFolder` for the folder of one start and the organisation values its row records.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/download_run_context.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::settings {
class ActivePresetController;
struct ActivePresetState;
}  // namespace app::settings

namespace app::library {

class LibraryOrganizationScope;
class LibraryProviders;

// The effective download folder: a preset folder that is not blank (returned as stored; fails with
// "Selected download destination is unavailable" when no directory is there), else the chosen
// collection's folder (the repository's failure unchanged), else the Library Root as it stands.
QCoro::Task<core::Result<QString>> downloadDestinationProvider(LibraryProviders& library,
                                                               std::optional<QString> presetSaveLocation);
// With the working preset of `preset`.
QCoro::Task<core::Result<QString>> downloadDestinationProvider(LibraryProviders& library,
                                                               const settings::ActivePresetState& preset);

// Commits a picked folder: it must take a probe file ("Download destination is not writable",
// nothing stored); the root or a collection's own folder becomes the collection destination and
// clears the preset folder; any other folder clears the collection destination and becomes the
// preset folder. The preset's vault flag is cleared either way.
QCoro::Task<core::Result<void>> downloadDestinationCommitProvider(LibraryProviders& library,
                                                                  settings::ActivePresetController& presets,
                                                                  QString pickedFolder);

// The folder of one download start and what its row records about the library.
struct LibraryStartFolder {
  QString folder;
  std::optional<downloads::LibraryOrganizationScope> organization;
};

// A start without a folder of its own: with a batch scope, the scope's collection (a requested one
// is created once for the whole batch, provisionally until a download is filed into it), else the
// collection destination; resolved against the Library Root.
QCoro::Task<core::Result<LibraryStartFolder>> libraryStartFolder(LibraryProviders& library,
                                                                 std::shared_ptr<LibraryOrganizationScope> scope);

// After a batch's starts: a collection the scope created that no download was filed into is
// removed with its empty folder; one that took downloads stops being provisional.
QCoro::Task<void> settleBatchOrganization(LibraryProviders& library, std::shared_ptr<LibraryOrganizationScope> scope);

}  // namespace app::library
