#pragma once

// Moving and renaming the user's files under names we build: the pieces of a bare, safe name, and
// placing a file at the first free name of a folder without ever replacing one. Across volumes
// the bytes go to a hidden ".part" file next to the target first and are published from there,
// so a copy that breaks off leaves nothing under the target name and no partial file behind.

#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>

namespace app::core {

template <typename T>
class Result;

// Longest prefix of whole code points that fits in `limit` UTF-8 bytes; empty for 0 or less.
QString truncateToUtf8Bytes(const QString& text, int limit);

// `text` with NUL dropped, the characters other systems refuse (<>:"/\|?*) as "_", controls and
// line breaks as a space, and invisible format characters (bidi, zero-width) dropped, since they
// can disguise a name.
QString replaceUnsafeNameCharacters(const QString& text);

// `name` with "_" before a leading "-" (tools would read it as an option) or "." (a hidden file;
// "." and ".." would name folders).
QString guardLeadingDashOrDot(const QString& name);

// "<stem><extension>" for a counter below 1, else "<stem> (<counter>)<extension>"; the stem is
// shortened (and trimmed) so that the name keeps FileUtils::kFileNameByteLimit.
QString fileNameWithCounter(const QString& stem, const QString& extension, int counter);

// Puts a file at a path without replacing anything there; a taken name fails with EEXIST.
using PublishStep = std::function<QCoro::Task<Result<void>>(QString source, QString target)>;

// Message of the failure when the copy across volumes holds fewer bytes than its source.
inline constexpr char kIncompleteCopyMessage[] = "Incomplete copy";
// Message of the failure when every name a placement may try is taken (its path: the folder).
inline constexpr char kNoFreeNameMessage[] = "No free name left";

struct FileMoveOptions {
  // None: publishFileWithoutReplacement.
  PublishStep publish;
  // Start of the hidden staging name of a copy across volumes, so that a leftover names what made
  // it. Empty: the file layer's transfer prefix.
  QString stagingPrefix;
  // The whole staging name, for callers whose records name the file in advance; it takes the
  // place of the generated one.
  QString stagingName;
};

// Copies the bytes of `source` into a new file `target` (EEXIST when anything is there) and flushes
// them; kernel copies first, plain reads last. Fails with kIncompleteCopyMessage when the copy ends
// up shorter or longer than the source. Blocking: run it on a worker.
Result<void> copyFileNow(const QString& source, const QString& target);

// copyFileNow without the flush, for a caller that flushes a whole batch of copies at once
// (flushToDisk) before any of them is relied on.
Result<void> copyFileUnflushedNow(const QString& source, const QString& target);

// Both over the names' bytes (QFile::encodeName), for names that are not UTF-8: the errors' paths
// show them decoded.
Result<void> copyFileNow(const QByteArray& source, const QByteArray& target);
Result<void> copyFileUnflushedNow(const QByteArray& source, const QByteArray& target);

// Moves `source` to `target` without replacing: a publish, and when the target lies on another
// volume (EXDEV) a flushed copy into a hidden staging file beside the target that is then
// published, after which the source is removed. A failed copy or publish removes the staging
// file and leaves the source in place; a taken target fails with EEXIST.
QCoro::Task<Result<void>> moveFileWithoutReplacement(QString source, QString target, FileMoveOptions options = {});

// A free name for a file in a folder: `firstName` as it stands, then
// fileNameWithCounter(stem, extension, n) from `firstCounter` on, `attempts` names in all.
struct FreeNameRequest {
  QString source;
  QString folder;
  QString firstName;
  QString stem;
  QString extension;
  int firstCounter = 1;
  int attempts = 1000;
  // False: nothing is moved, only the name is chosen (a file that does not exist yet).
  bool placeFile = true;
  // Names promised to other files of the same batch, passed over.
  std::function<bool(const QString& path)> isClaimed;
  // Called with the chosen path right before the file is placed there.
  std::function<void(const QString& path)> beforePlacing;
  FileMoveOptions move;
};

struct FreeNamePlacement {
  QString name;
  // The folder joined with the name, cleaned.
  QString path;
  // False when the source already has this name, or when no file was to be placed.
  bool moved = false;
};

// Places the source at the first free name: a taken name is passed over, and a name taken between
// the check and the placing moves on to the next one. Stops at the source's own name, which it
// keeps. Fails with the move's error, or kNoFreeNameMessage when the names run out.
QCoro::Task<Result<FreeNamePlacement>> placeFileUnderFreeName(FreeNameRequest request);

}  // namespace app::core
