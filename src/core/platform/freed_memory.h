#pragma once

namespace app::core {

// Gives the pages of memory freed so far back to the system. Start-up reads and maps whole tables
// once, on the UI thread and the database worker alike; the allocator keeps what they freed for
// later use, and an idle window would go on holding it. Called once such a burst is over.
void returnFreedMemory();

}  // namespace app::core
