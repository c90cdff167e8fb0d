#pragma once

// The host's start in application mode: the application object, one running copy per user, the
// hidden main window, the host channels, then the library's entry. The library's entry is a
// parameter so that a stand-in can take its place.

#include <QtCore/QStringList>

#include <functional>

namespace app::desktop {
class HostMessenger;
}

namespace app::host {

class MainWindow;

struct LibraryStart {
  // The process's arguments without the program name, in order.
  QStringList arguments;
  desktop::HostMessenger& messenger;
  MainWindow& window;
};

using LibraryEntry = std::function<void(const LibraryStart& start)>;

// Returns the process's exit status.
int runHost(int& argc, char** argv, const LibraryEntry& libraryEntry);

}  // namespace app::host
