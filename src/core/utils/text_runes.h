#pragma once

// Cutting outside texts (titles, captions, service messages) to a length counted in code points,
// so that a text of emoji or other characters beyond the BMP is not cut twice as short as one of
// Latin letters, and never between the two halves of a surrogate pair.

#include <QtCore/QString>

namespace app::core {

// How many code points `text` holds: a surrogate pair counts once, every other UTF-16 unit
// (a lone surrogate too) once; combining marks count as code points of their own.
qsizetype codePointCount(const QString& text);

// `text` when it holds at most `max` code points; otherwise its first max - 3 code points (none
// for a max below 3) followed by "...". The kept units are the text's own, unchanged.
QString truncateRunes(const QString& text, int max);

}  // namespace app::core
