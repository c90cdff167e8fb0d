#pragma once

// A check of a finished output that needs no child process: an ISO media file (mp4, mov, m4a and
// their kin) is read box by box, which tells a whole file from a cut or scrambled one at the cost
// of a few small reads. Anything else is left to ffprobe.

#include <QtCore/QString>

namespace app::conversion {

// True when the file starts with its file-type box, its top-level boxes follow each other up to
// exactly the end of the file, and it holds media data and a movie box whose tracks each carry
// their header, media header, handler and sample table with a sample description. False means
// this read cannot vouch for the file, not that it is broken.
bool isWholeIsoMediaFile(const QString& path);

}  // namespace app::conversion
