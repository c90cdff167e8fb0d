#pragma once

// Whether a file name template for the download engine keeps every file inside the download
// folder: one file name, no folders, no way up, only fields the engine fills from the video.

#include <QtCore/QString>

#include <optional>

namespace app::settings {

// Why the template is refused, or nothing when it is safe. Refused: a blank template, control
// characters, a path separator, "..", a leading "~", a "%" that starts no field, and fields
// outside the known set ("%(title)s", "%(upload_date>%Y-%m-%d)s" and "%(id)s.%(ext)s" are fine).
std::optional<QString> outputTemplateProblem(const QString& outputTemplate);

}  // namespace app::settings
