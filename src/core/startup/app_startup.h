#pragma once

// The start of the application window: what start-up found out (so far whether the native core
// is usable) and the page the window shows first.

#include "core/errors/exception.h"

class QMainWindow;
class QWidget;

namespace app::core {

class AppUpdateNotifier;

struct StartupOutcome {
  // Why the native core cannot be used; none when it can.
  ExceptionPtr nativeBridgeFailure;
};

// Where the native core writes its crash reports: a folder in the application-support folder.
QString nativePanicDirectory();

// The page the window shows once start-up has run: the native bridge failure screen when the
// native core is unusable, else the application's own first page.
QWidget* createFirstScreen(const StartupOutcome& outcome, const AppUpdateNotifier* updates, QWidget* parent);

// Runs the start-up steps alongside the window and then puts the first page into it. Returns at
// once; nothing it does escapes into the event loop.
void startApplication(QMainWindow& window, const AppUpdateNotifier* updates);

}  // namespace app::core
