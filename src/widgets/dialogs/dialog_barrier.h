#pragma once

// Light dismissal for small dialogs: a press anywhere on the window under the dialog
// closes it without a result, as Escape does.

class QDialog;
class QWidget;

namespace app::dialogs {

// Shows `dialog` over its parent window. A window that a Qt-modal dialog blocks receives no mouse
// events at all, so the dialog is shown without Qt's modality and a transparent barrier over the
// parent window stands in for it: the barrier takes every press, wheel turn and drop meant for the
// window (a press rejects the dialog), the window hands its activation back to the dialog, and no
// shortcut of the window fires while the dialog has the keyboard. Without a parent the dialog
// opens as an ordinary modal one. The barrier goes when the dialog finishes.
void openDismissible(QDialog* dialog);

// The barrier over `window` while a dismissible dialog is open on it, or none.
QWidget* dialogBarrier(QWidget* window);

}  // namespace app::dialogs
