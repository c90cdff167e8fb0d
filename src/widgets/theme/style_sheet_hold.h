#pragma once

// While held, AppTheme::apply() keeps the style sheet back and sets only the palette, style and
// font: an empty window's first frame shows none of the sheet's rules, and the sheet's parse, run
// as the window is polished, would delay that frame. The release sets the last sheet kept back.

namespace app::theme {

void holdStyleSheet();
void releaseStyleSheet();

}  // namespace app::theme
