#include "features/studio/ui/studio_wrap_label.h"

namespace app::studio {

namespace {
// Widths a label is laid out at stay few; a label resized by a drag keeps at most this many.
constexpr int kKeptWrapHeights = 64;
}  // namespace

WrapLabel::WrapLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

int WrapLabel::heightForWidth(int width) const {
  if (text() != text_ || font() != font_ || contentsMargins() != margins_ || margin() != margin_ ||
      indent() != indent_ || wordWrap() != wrap_) {
    heights_.clear();
    text_ = text();
    font_ = font();
    margins_ = contentsMargins();
    margin_ = margin();
    indent_ = indent();
    wrap_ = wordWrap();
  }
  const auto kept = heights_.constFind(width);
  if (kept != heights_.constEnd()) return *kept;
  const int height = QLabel::heightForWidth(width);
  if (heights_.size() >= kKeptWrapHeights) heights_.clear();
  heights_.insert(width, height);
  return height;
}

}  // namespace app::studio
