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
// kMaxMoovBytes after the media, no fragments, no box that runs to the end of the file, no `meta`
// directly in the `moov`. Anything else is left to a full pass.
//
// A file with its index in front of the media (fast start) keeps it there: whole blocks of room
// are inserted into the file ahead of the media (`FALLOC_FL_INSERT_RANGE`, so the media's bytes
// are not written again), the new `moov` goes where the old one was, with every chunk offset
// moved on by the room inserted, and a `free` box fills what is left up to the media. Undone by
// collapsing the inserted range and writing the old bytes back. A file system without the
// insert leaves such a file to the full pass.
//
// The same edit carries the merge made in a video file (`planMp4MergeInPlace`, mp4_merge.h): what
// it appends is another file's media box and then the new `moov`, and it frees every old index
// box (moov, moof, mfra, sidx) by its type word. Undone by giving each its type back and cutting
// the file to its old size; its record lists the boxes freed.

#include "features/media_output/public/plan/media_source_bundle.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::media_output {

enum class Mp4TagEditKind {
  appended,  // the new moov after the media, the old one freed
  inserted,  // the new moov in front, in room inserted ahead of the media
  merged,    // another file's media and a new moov after the media, the old index boxes freed
};

// A top-level box an edit turns into `free` by its type word, and the word it had.
struct Mp4FreedBox {
  qint64 offset = 0;
  QByteArray type;
};

struct Mp4TagEdit {
  qint64 moovOffset = 0;  // where the old moov starts
  qint64 moovSize = 0;
  qint64 fileSize = 0;  // the size before the edit, where an appended moov goes
  QByteArray moov;      // the new moov box
  Mp4TagEditKind kind = Mp4TagEditKind::appended;
  // Of an inserted edit: the block-aligned offset at or before the old moov where the room goes,
  // its length (whole blocks, the least that fits; 0 when the new index fits as it is), and where
  // the first media box started before the edit.
  qint64 insertOffset = 0;
  qint64 insertLength = 0;
  qint64 mediaOffset = 0;
  QByteArray original;  // the bytes from insertOffset to mediaOffset as they were
  QByteArray head;      // the bytes from insertOffset to mediaOffset + insertLength as the edit writes them
  // Of a merged edit: `moov` holds everything appended (a media box, then the new moov), and these
  // are the boxes freed after it, the old moov among them.
  QList<Mp4FreedBox> freed;
};

inline constexpr qint64 kMaxMoovBytes = 64LL * 1024 * 1024;

// The keys an in-place edit writes; a plan with any other tag takes the full pass.
bool mp4TagEditWrites(const MediaTags& tags);

// The moov box `moov` (header included) with `tags` set over its own: a tag with an empty value
// removes that item. Nothing when the box is not one this edit understands.
std::optional<QByteArray> mp4MoovWithTags(const QByteArray& moov, const MediaTags& tags);

// The edit of the file at `path` whose index follows the media; nothing when the file does not
// qualify or cannot be read.
std::optional<Mp4TagEdit> planMp4TagEdit(const QString& path, const MediaTags& tags);

// The edit of the file at `path` whose index is in front of the media (`ftyp`, `moov`, nothing but
// `free` or `skip` boxes, then the first `mdat`); nothing when the file does not qualify, a chunk
// offset would pass 32 bits or points ahead of the media, or the file cannot be read. Whether its
// file system inserts room is only known when the edit is applied.
std::optional<Mp4TagEdit> planMp4FrontTagEdit(const QString& path, const MediaTags& tags);

// The edit made durable: the new moov appended and flushed, then the old one freed and flushed;
// or, merged, the media and moov appended and flushed, then every old index box freed and
// flushed; or, inserted, the room inserted and flushed, then the new head written and flushed. 0 once
// done; -1 when the file was not touched (it is not the one planned, or its file system cannot
// insert room); else the errno of the step that failed, with the file put back as far as it could be.
int applyMp4TagEdit(const QString& path, const Mp4TagEdit& edit);

// Whether the file at `path` holds exactly what `edit` wrote: the new moov at its end, read back
// byte for byte, and a `free` box of the old moov's size in its place; inserted, the file longer
// by the room and its new head read back byte for byte.
bool mp4TagEditLanded(const QString& path, const Mp4TagEdit& edit);

// The steps of `applyMp4TagEdit`, each durable once reached; a test's hook is told of each.
// `recorded` is the undo record's, made durable before the file is touched.
enum class Mp4TagEditStep { appended, freed, recorded, inserted, headWritten };
using Mp4TagEditStepHook = void (*)(Mp4TagEditStep step);
void setMp4TagEditStepHookForTesting(Mp4TagEditStepHook hook);

// The file as it was before an edit that may have been cut at any step: the box at `moovOffset`
// named `moov` again and the file cut to `fileSize`. False when the box there is not the one the
// edit freed (its size differs or it is neither `free` nor `moov`) or a step failed.
bool undoMp4TagEdit(const QString& path, qint64 moovOffset, qint64 moovSize, qint64 fileSize);

// The file as it was before an inserted edit that may have been cut at any step: the inserted
// range collapsed when the file is longer by it, then `original` written back at `insertOffset`.
// Runs again to the same end when a crash cut it. False when the file's size is neither the old
// one nor the old one and the room, or a step failed.
bool undoMp4InsertedTagEdit(const QString& path, qint64 fileSize, qint64 insertOffset, qint64 insertLength,
                            const QByteArray& original);

// The file as it was before a merged edit that may have been cut at any step: each freed box
// named by its old type again and the file cut to `fileSize`. False when a freed box's word is
// neither `free` nor its old type, or a step failed.
bool undoMp4MergedTagEdit(const QString& path, qint64 fileSize, const QList<Mp4FreedBox>& freed);

// Any kind of edit undone, as planned.
bool undoMp4TagEdit(const QString& path, const Mp4TagEdit& edit);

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
  // Of an inserted edit (a record without them is of an appended one).
  Mp4TagEditKind kind = Mp4TagEditKind::appended;
  qint64 insertOffset = 0;
  qint64 insertLength = 0;
  qint64 mediaOffset = 0;
  QByteArray original;
  // Of a merged edit.
  QList<Mp4FreedBox> freed;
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

}  // namespace app::media_output
