#pragma once

// The library's side of the host channels until the library's own start-up takes them over: it
// starts the launch's record and the first screen, shows the window and announces itself.

namespace app::host {

struct LibraryStart;

void runInterimLibraryEntry(const LibraryStart& start);

}  // namespace app::host
