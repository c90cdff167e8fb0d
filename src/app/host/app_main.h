#pragma once

// The application's own start, run by the host once its window and channels exist: the ordered
// steps before the first frame, the start gate in the window, and the work handed to the time
// after the first frame. Everything runs on the main thread and lives until the process ends.

#include <QtCore/QStringList>

namespace app::host {

struct LibraryStart;

// What a launch was asked to do: "--background-live-watch" (any letter case, blanks around it,
// anywhere among the arguments) keeps the window hidden.
enum class AppLaunchMode { interactive, backgroundLiveWatch };
AppLaunchMode parseAppLaunchMode(const QStringList& arguments);

void runApplicationMain(const LibraryStart& start);

}  // namespace app::host
