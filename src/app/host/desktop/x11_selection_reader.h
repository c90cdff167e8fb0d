#pragma once

// Reads the X11 clipboard's text without the GUI thread. QClipboard asks the owner on the GUI
// thread and waits up to 5 s for an answer, so an owner that never answers would freeze the
// window; this reader asks over a connection of its own, on the calling thread, with a time limit.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::desktop {

struct X11SelectionRead {
  enum class Outcome { text, noText, timedOut, tooLarge, noDisplay };
  Outcome outcome = Outcome::noText;
  QString text;
};

// Blocks for at most `limit`. `display` is the X display name (empty: $DISPLAY). A text of more
// than `maxBytes` bytes is not returned.
X11SelectionRead readX11ClipboardText(const QByteArray& display, std::chrono::milliseconds limit, qsizetype maxBytes);

}  // namespace app::desktop
