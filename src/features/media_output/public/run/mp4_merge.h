#pragma once

// Separate video and sound files (one track each, plain or fragmented MP4, as a transfer of two
// formats leaves them) joined into one MP4 without running a tool: the index goes first, built
// from the inputs' own tables (sample sizes, times, composition offsets, sync samples, edit
// lists, each track's timescale and sample description as they are), then the media, copied by
// the kernel in runs of about a second of each track in turn.
//
// Anything the reader does not vouch for (more than one track in an input, several sample
// descriptions, encrypted entries, fragments whose decode times leave gaps, tables that disagree
// or point outside the file) is `unsupported`, and the caller makes the file with ffmpeg. The
// output is only ever created new; a failed merge removes what it wrote.
//
// Where the biggest input may be edited, the merge is made in it instead (`planMp4MergeInPlace`).

#include "features/media_output/public/plan/media_source_bundle.h"
#include "features/media_output/public/run/mp4_tag_edit.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::media_output {

struct Mp4MergeResult {
  enum class Kind { merged, unsupported, failed };
  Kind kind = Kind::unsupported;
  QString reason;  // why it is unsupported or failed
  int error = 0;   // the errno of a failed read or write
};

// `inputs` in output track order; `tags` as `mp4MoovWithTags` writes them (the caller checks
// `mp4TagEditWrites`). Blocking file work: run it off the event loop.
Mp4MergeResult mergeMp4Tracks(const QStringList& inputs, const QString& outputPath, const MediaTags& tags);

// The same merge made in the file `inputs[host]` itself, so that its media is never written again:
// the other inputs' samples appended as a media box of their own, then a plain moov whose chunk
// offsets point into the host's media boxes and the new one; the host's old index boxes (moov,
// moof, mfra, sidx) are freed by their type words, each fragment's samples left where they are.
// Planned as a merged `Mp4TagEdit`: `applyMp4TagEdit` makes it durable and `undoMp4TagEdit` (or
// its record) puts the host back byte for byte. Nothing, with the reason, when the inputs are not
// ones the merge takes or the host cannot take the edit.
struct Mp4InPlaceMerge {
  std::optional<Mp4TagEdit> edit;
  QString reason;
};
Mp4InPlaceMerge planMp4MergeInPlace(const QStringList& inputs, int host, const MediaTags& tags);

}  // namespace app::media_output
