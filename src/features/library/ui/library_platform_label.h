#pragma once

#include <QtCore/QString>

#include <optional>

namespace app::library {

// The display name of a media item's source platform: "local" and the unknown forms get their
// own texts, anything else the platform's known name.
QString libraryPlatformLabel(const std::optional<QString>& platform);

}  // namespace app::library
