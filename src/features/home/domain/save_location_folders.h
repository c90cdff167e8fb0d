#pragma once

// The folders the save-location controls offer without asking the file system much: the folder
// pickers' default folder and the user's Desktop.

#include "core/config/brand_config.h"
#include "core/errors/result.h"

#include <QtCore/QString>

#include <optional>

namespace app::home {

// The brand's picker default over the XDG Downloads (else Documents) folder. Fails when HOME is
// unset or empty: Qt would then answer folders under "/", which must never be created.
core::Result<QString> savePickerDefaultFolder(core::Brand brand);

// Whether the folder is one the app makes for itself when it is missing: the XDG Downloads folder
// (HOME/Downloads when none is configured), the brand's folder inside it, or the settings'
// placeholder for them. A folder the user chose is never one. False when HOME is unset or empty.
// Reads user-dirs.dirs: call it off the UI thread.
bool isDefaultSaveFolder(const QString& folder, core::Brand brand);

// The XDG Desktop folder; nothing when HOME is unset or empty.
std::optional<QString> desktopFolder();

}  // namespace app::home
