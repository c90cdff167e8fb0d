#pragma once

// What the chat pages share: a composer field that grows with its text from one line to a few
// (more scroll inside it), and the message list's short animated scroll to its end.

class QPlainTextEdit;
class QScrollBar;

namespace app::controls {

struct ComposerHeight {
  // The field grows up to this many lines; more scroll inside it.
  int maxLines = 3;
  // Never lower than this, so one line sits beside the send button.
  int minHeight = 40;
  // Added to the lines and the field's frame.
  int padding = 0;
  // Keeps the scroll bar away until the field stops growing.
  bool scrollBarAtMaxOnly = false;
};

// Fixes the field's height to its text's lines (one to `maxLines`) and tells its parent's layout.
// Answers whether the height changed; the caller's own layout may need invalidating then, since it
// does not hear of a change some levels down by itself.
bool fitComposerHeight(QPlainTextEdit& field, const ComposerHeight& rule = {});

// Scrolls `bar` to its end over 300 ms, easing out; the animation ends with the bar.
void animateScrollToEnd(QScrollBar& bar);

}  // namespace app::controls
