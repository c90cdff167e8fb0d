#pragma once

// Version texts of the tools: how a program's version output is read, the version note kept
// beside a program in the tool folder, and the Python version checks.

#include "core/tools/binary_type.h"

#include <QtCore/QString>

#include <optional>

namespace app::core {

// Size and modification time of a file: what a remembered version is keyed on, so that any
// replacement of the program forgets it.
struct FileStamp {
  qint64 size = 0;
  qint64 modifiedMs = 0;  // milliseconds since the Unix epoch, rounded down

  bool operator==(const FileStamp&) const = default;
};

// Nothing when there is no regular file at `path` (links are followed).
std::optional<FileStamp> fileStampOf(const QString& path);

// The version text of a program's "--version" ("-version" for ffmpeg) output: the first line,
// trimmed; for ffmpeg the word after "ffmpeg version" without a trailing "-http(s)://..." part;
// otherwise cut to 50 characters. Empty output, and an ffmpeg line whose word is only that part,
// give nothing.
std::optional<QString> formatToolVersion(BinaryType type, const QString& output);

// The version note: "<program>.version.json" = {"size", "modified", "version"}.
QString versionNotePath(const QString& programPath);
// The noted version while the note matches the program's current size and modification time and
// holds a non-empty version; nothing otherwise (also for a missing or malformed note).
std::optional<QString> readVersionNote(const QString& programPath);
// Writes the note for the program as it is now, atomically. Only for a regular file; false when
// nothing was written.
bool writeVersionNote(const QString& programPath, const QString& version);

// The minor version of "Python 3.<minor>" in `text`; 0 when there is none.
int pythonMinorVersion(const QString& text);
// Python 3.11 or newer runs the zip-application build of yt-dlp.
bool runsYtDlpZipapp(const QString& pythonVersion);
// Python 3.10 or newer runs a package install of gallery-dl.
bool runsGalleryDlPip(const QString& pythonVersion);

}  // namespace app::core
