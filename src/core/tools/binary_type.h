#pragma once

// The external tools the application runs as child processes, and the facts that are fixed per
// tool: the names it goes by, whether setup needs it, and the size floor of a downloaded copy.

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::core {

// In this order everywhere: required tools, installs and refreshes follow it.
enum class BinaryType { ytDlp, ffmpeg, galleryDl, deno };

// All four, in order.
const QList<BinaryType>& allBinaryTypes();

// Stored and sent name: "ytDlp", "ffmpeg", "galleryDl", "deno".
QString binaryTypeName(BinaryType type);
std::optional<BinaryType> binaryTypeFromName(const QString& name);

// Stable identifier for telemetry, skip marks and update history: "yt-dlp", "ffmpeg",
// "gallery-dl", "deno".
QString binaryIdentifier(BinaryType type);
// Name in log lines and on screens: "yt-dlp", "FFmpeg", "gallery-dl", "Deno".
QString binaryDisplayName(BinaryType type);
// File name of the program in the tool folder: "yt-dlp", "ffmpeg", "gallery-dl", "deno".
QString binaryExecutableName(BinaryType type);
// Smallest plausible size of a downloaded copy; system packages are exempt.
qint64 binaryMinimumSize(BinaryType type);
// The Debian package that supplies the tool ("nodejs" for the JavaScript runtime).
QString binaryDebianPackage(BinaryType type);
// gallery-dl and Deno may fail to install without failing setup.
bool isOptionalBinary(BinaryType type);

// FFprobe lives next to ffmpeg under this name.
inline constexpr char kFfprobeExecutableName[] = "ffprobe";
inline constexpr qint64 kFfprobeMinimumSize = 1'000'000;

// How a registered tool was found.
enum class BinaryLocationKind {
  managed,        // in the tool folder, installed by the application
  bundled,        // shipped with the application itself; never downloaded over, repaired or
                  // updated at run time (this build ships no tools)
  legacyBundled,  // an older shipped copy, used until a managed one exists
  system,         // supplied by the system's packages: used while the tool folder has no sound
                  // copy of its own, and never replaced or written to
};

QString binaryLocationKindName(BinaryLocationKind kind);

// Where a tool stands, as the update watch reports it.
enum class ToolLocation { missing, bundled, managed, legacy, system };

QString toolLocationName(ToolLocation location);

}  // namespace app::core
