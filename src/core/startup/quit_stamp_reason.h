#pragma once

#include <QtCore/QString>

namespace app::core {

// The session end reason for a quit asked for by `source` (a free text naming where the request
// came from): "quit:cmd_q" for the keyboard quit (Cmd+Q, and Ctrl+Q, its Linux counterpart),
// "quit:tray", "quit:keyboard" or "quit:window" when the source names one of them, else "quit:"
// and the lower-cased source with every run of other characters than a-z and 0-9 as one "_".
QString quitStampReason(const QString& source);

}  // namespace app::core
