#pragma once

// The reason of a failed file step in the user's words: the kinds of failure a person can act on
// (a name too long for the disk, no room, no permission, a read-only folder, a file that changed
// or went away), in the active language.

#include "core/errors/exception.h"

#include <QtCore/QString>

#include <optional>

namespace app::library {

// "File name too long", …; none for a failure of no such kind.
std::optional<QString> libraryKnownFailureReason(const core::Exception& error);
// The same, with a general text for what has no kind of its own.
QString libraryFailureReason(const core::Exception& error);

}  // namespace app::library
