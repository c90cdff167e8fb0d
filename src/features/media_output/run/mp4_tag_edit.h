#pragma once

// Container tags written into an MP4 (or M4A) file in place, for an output whose only change from
// its source is its tags: the file's media stays where it is and only a new index box is added.
//
// The new `moov` (the old one with its `udta/meta/ilst` holding the tags, in the form ffmpeg's
// MP4 muxer writes them) is appended at the end of the file; the old one becomes a `free` box of
// the same size. No chunk offset moves. Undone by turning the `free` box back into the `moov` and
// cutting the file to its old size.
//
// Only a plain file qualifies: top-level boxes that tile the file exactly, one `moov` below
// kMaxMoovBytes after the media (a file with its index in front keeps fast start through the
// full pass), no fragments, no box that runs to the end of the file, no `meta` directly in the
// `moov`. Anything else is left to a full pass.

#include "features/media_output/plan/media_source_bundle.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::downloads {

struct Mp4TagEdit {
  qint64 moovOffset = 0;  // where the old moov starts
  qint64 moovSize = 0;
  qint64 fileSize = 0;  // the size before the edit, where the new moov goes
  QByteArray moov;      // the new moov box
};

inline constexpr qint64 kMaxMoovBytes = 64LL * 1024 * 1024;

// The keys an in-place edit writes; a plan with any other tag takes the full pass.
bool mp4TagEditWrites(const MediaTags& tags);

// The moov box `moov` (header included) with `tags` set over its own: a tag with an empty value
// removes that item. Nothing when the box is not one this edit understands.
std::optional<QByteArray> mp4MoovWithTags(const QByteArray& moov, const MediaTags& tags);

// The edit of the file at `path`; nothing when the file does not qualify or cannot be read.
std::optional<Mp4TagEdit> planMp4TagEdit(const QString& path, const MediaTags& tags);

// The edit made durable: the new moov appended and flushed, then the old one freed and flushed.
// 0 once done; -1 when the file was not touched (it is not the one planned); else the errno of
// the step that failed, with the file put back as far as it could be.
int applyMp4TagEdit(const QString& path, const Mp4TagEdit& edit);

// Whether the file at `path` holds exactly what `edit` wrote: the new moov at its end, read back
// byte for byte, and a `free` box of the old moov's size in its place.
bool mp4TagEditLanded(const QString& path, const Mp4TagEdit& edit);

// The steps of `applyMp4TagEdit`, each durable once reached; a test's hook is told of each.
enum class Mp4TagEditStep { appended, freed };
using Mp4TagEditStepHook = void (*)(Mp4TagEditStep step);
void setMp4TagEditStepHookForTesting(Mp4TagEditStepHook hook);

// The file as it was before an edit that may have been cut at any step: the box at `moovOffset`
// named `moov` again and the file cut to `fileSize`. False when the box there is not the one the
// edit freed (its size differs or it is neither `free` nor `moov`) or a step failed.
bool undoMp4TagEdit(const QString& path, qint64 moovOffset, qint64 moovSize, qint64 fileSize);

// What undoes an edit that a crash may cut: written durably into the pass's output folder before
// the file is touched, removed once the edit's output is recorded. The source is named by its file
// name in the folder's parent (the workspace).
inline constexpr char kMp4TagEditRecordName[] = ".tag-edit-undo.json";

struct Mp4TagEditRecord {
  QString recordPath;
  QString sourcePath;
  qint64 moovOffset = 0;
  qint64 moovSize = 0;
  qint64 fileSize = 0;
  quint64 device = 0;
  quint64 inode = 0;
  qint64 mtimeSeconds = 0;
  qint64 mtimeNanoseconds = 0;
};

// The record of `edit` of the source at `sourcePath` (whose identity it takes now) written into
// `folder` under a temporary name, flushed, renamed and the folder flushed. False when any step
// failed; nothing is left behind then.
bool writeMp4TagEditRecord(const QString& folder, const QString& sourcePath, const Mp4TagEdit& edit);

// The records left in the output folders (".media-output-*") of `workspace`.
QStringList mp4TagEditRecordsIn(const QString& workspace);
// A record read back; nothing when it is damaged or names anything but a plain file name.
std::optional<Mp4TagEditRecord> readMp4TagEditRecord(const QString& recordPath);

// The source as it was before the recorded edit: the edit undone (a file never touched is left
// alone) and its modification time put back, so its identity is the recorded one again. False
// when the file is not the one recorded (another device or inode, smaller than it was) or a step
// failed.
bool undoRecordedMp4TagEdit(const Mp4TagEditRecord& record);

}  // namespace app::downloads
