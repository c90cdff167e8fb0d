#pragma once

// What an output's own layout says about it, read from the file without starting a process: a
// finished ISO base media file (mp4, m4a, mov) is recognised from its boxes alone, so a clean run
// that wrote one needs no ffprobe to count as a valid media file.

#include <QtCore/QString>

namespace app::conversion {

enum class OutputStructure {
  // An ISO base media file written to its end: it starts with `ftyp`, its top-level boxes tile
  // the file exactly, it holds an `mdat` and one `moov` whose boxes tile it, with an `mvhd` and
  // at least one `trak`, each `trak` tiled by its boxes and holding a `tkhd` and an `mdia`.
  whole,
  // Anything else (another container, a cut-off or damaged file, an unreadable one): only a real
  // probe can tell.
  unknown,
};

// Reads the box headers and the movie box of `path` (in conversion_queue_completion.cpp); blocking
// file reads, so run off the UI thread.
OutputStructure readOutputStructure(const QString& path);

}  // namespace app::conversion
