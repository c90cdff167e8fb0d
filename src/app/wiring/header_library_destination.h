#pragma once

// The header's save-location control for the library brand: it opens the destination popover
// anchored to the control and applies the choice. The Library Root clears the collection
// destination and the preset's folder; a collection is stored and clears the preset's folder; a
// folder on the computer opens the preset's save-location edit and clears the collection
// destination when the preset's folder changed. The label names the collection chosen, or the
// root folder.

#include "core/utils/task_forward.h"
#include "features/home/ui/command_bar_preset_chip.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::home {
class SaveLocationDestination;
}

namespace app::library {

class LibraryProviders;

struct HeaderLibraryDestinationInputs {
  LibraryProviders* library = nullptr;
  // The working preset's controller and its save-location edit.
  home::PresetChipServices chip;
  // The root gate; confirmedRootGate when not given.
  std::function<QCoro::Task<bool>(QWidget* context)> ensureRootConfirmed;
  // The new folder's name; the popover's own dialog when not given.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString title)> askFolderName;
};

std::shared_ptr<home::SaveLocationDestination> makeHeaderLibraryDestination(HeaderLibraryDestinationInputs inputs);

// Opens only over a Library Root that is confirmed already; the dialogs that confirm it belong
// to the root gate.
std::function<QCoro::Task<bool>(QWidget* context)> confirmedRootGate(LibraryProviders& library);

}  // namespace app::library
