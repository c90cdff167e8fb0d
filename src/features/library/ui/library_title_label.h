#pragma once

class QLabel;
class QWidget;

namespace app::library {

// The semibold title of the library's dialogs and popovers, at `pixelSize`.
QLabel* makeLibraryTitleLabel(QWidget* parent, int pixelSize);

}  // namespace app::library
