#pragma once

namespace app::core {

// Local times follow the system's zone file, read once per run. Without TZ the C library checks
// /etc/localtime again (a file status call) on every conversion of a local time, and each stored
// time that is read, compared or shown takes one: over thousands of downloads that is most of the
// work of every list refresh. A zone changed while the app runs shows from its next start. A TZ
// the user set is left as it is. Call before any thread starts.
void pinLocalTimeZone();

}  // namespace app::core
