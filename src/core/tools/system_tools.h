#pragma once

// Tools supplied by the system's packages (Debian's yt-dlp, ffmpeg with ffprobe, gallery-dl and
// Node.js): where they are looked for. Such a tool is registered as supplied from outside the
// tool folder, so it is never downloaded over, repaired or updated by the application.

#include "core/tools/binary_type.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::core {

struct SystemToolSearch {
  // Looked at first, in order: where the packages install their programs.
  QStringList folders{QStringLiteral("/usr/bin")};
  // Then every absolute folder of the PATH variable, in order. Relative entries are skipped, so
  // the working folder never supplies a tool.
  bool usePath = true;

  // No system tools at all (a build that only uses its own tool folder, or a test of it).
  static SystemToolSearch none() { return SystemToolSearch{{}, false}; }

  bool operator==(const SystemToolSearch&) const = default;
};

// The program names a tool goes by in the system. The JavaScript runtime is Deno where it is
// installed and Node.js otherwise.
QStringList systemToolNames(BinaryType type);

// The executable files that may be the tool, best first: each name in turn, looked up in the
// search folders; the same file reached twice is listed once.
QStringList systemToolCandidates(BinaryType type, const SystemToolSearch& search);
// The same for programs that are not one of the tools, by their names.
QStringList systemProgramCandidates(const QStringList& names, const SystemToolSearch& search);

// "deno" or "node": which JavaScript runtime a registered runtime program is.
QString javaScriptRuntimeKind(const QString& programPath);

}  // namespace app::core
