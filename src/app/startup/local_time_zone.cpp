#include "app/startup/local_time_zone.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace app::core {

void pinLocalTimeZone() {
  const char* zone = std::getenv("TZ");
  if (zone != nullptr && *zone != '\0') return;
  if (::access("/etc/localtime", R_OK) != 0) return;
  // The C library's own name for "the system's zone file", read once.
  ::setenv("TZ", ":/etc/localtime", 1);
  ::tzset();
}

}  // namespace app::core
