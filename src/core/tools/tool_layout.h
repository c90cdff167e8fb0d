#pragma once

// The tool folder and the files in it: where each program lives, the one-folder builds and their
// pointer file, the staged yt-dlp update, and the clean-ups the registry runs at start-up. Plain
// file operations on small folders; nothing here starts a process.

#include "core/tools/binary_type.h"

#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace app::core {

// The tool folder of a data folder: the sibling named like it with ".tools" appended, and "bin"
// inside ("/p/x" and "/p/x/" both give "/p/x.tools/bin"). Creates nothing.
QString mediaToolsBinDir(const QString& dataFolder);
// Where an older release kept the tools: "bin" inside the data folder.
QString legacyMacMediaToolsBinDir(const QString& dataFolder);

struct MediaToolsMoveResult {
  int moved = 0;
  int replaced = 0;
  int removed = 0;
  int failed = 0;

  bool any() const { return moved > 0 || replaced > 0 || removed > 0 || failed > 0; }
  // {"moved", "replaced", "removed", "failed"} as decimal texts.
  QMap<QString, QString> toProperties() const;
  bool operator==(const MediaToolsMoveResult&) const = default;
};

// Moves the entries of the legacy folder into the tool folder; an entry that already exists there
// is dropped from the legacy folder instead. The emptied legacy folder is removed.
MediaToolsMoveResult moveLegacyMacMediaTools(const QString& legacyFolder, const QString& toolFolder);

// <tool folder>/<exe>
QString binaryProgramPath(const QString& toolFolder, BinaryType type);
// <tool folder>/<exe>.bundles: the one-folder builds.
QString bundlesPath(const QString& toolFolder, BinaryType type);
// <tool folder>/<exe>.bundle: pointer to the active one-folder build.
QString bundlePointerPath(const QString& toolFolder, BinaryType type);
// A one-folder build can run while "_internal/base_library.zip" lies beside its program.
bool bundleRuntimeIntact(const QString& programPath);
// Whether `path` lies inside the tool's folder of one-folder builds.
bool isBundleProgram(const QString& toolFolder, BinaryType type, const QString& path);
// The program of the active one-folder build, when the pointer is well-formed and the build is
// present with its runtime; otherwise nothing.
std::optional<QString> bundleProgram(const QString& toolFolder, BinaryType type);

// Takes the newest yt-dlp update staged under "<tool folder>/.update/<n>/" live onto `livePath`,
// with its version note, and removes ".update". Answers whether one was taken live; file-system
// errors are logged and answer false.
bool takeStagedYtDlpUpdateLive(const QString& toolFolder, const QString& livePath);

// When the program is missing and "<program>.bak" is present, renames the backup onto it.
// Answers whether it did; a failed rename is logged.
bool adoptBackupProgram(const QString& programPath);

// After a one-folder build was registered: the other builds and the single-file program go.
void dropReplacedBuilds(const QString& toolFolder, BinaryType type, const QString& bundleProgramPath);
// After a single-file program was registered: its backup and retired copies go.
void dropStaleBackups(const QString& programPath);
// After a single-file program was registered without any one-folder build: pointer and builds go.
void dropRetiredBundles(const QString& toolFolder, BinaryType type);

}  // namespace app::core
