#pragma once

namespace app::core {

// Gives the pages of memory freed so far back to the system. Start-up reads and maps whole tables
// once, on the UI thread and the database worker alike; the allocator keeps what they freed for
// later use, and an idle window would go on holding it. Called once such a burst is over.
void returnFreedMemory();

// Keeps big blocks (a decoded frame's planes, a picture's pixels) mapped on their own, so that
// freeing one gives it back to the system at once, and hands an arena's big free top back. Left to
// itself the allocator raises both limits to the biggest block freed so far (up to 32 and 64 MiB);
// from then on such blocks come from the arena of the thread that asked (every decoder thread has
// one), whose free top a trim never reaches, and closed players leave tens of MiB resident, more
// or fewer by which threads ran where. Called once, first thing in the process.
void keepBigBlocksMapped();

}  // namespace app::core
