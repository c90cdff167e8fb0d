#include "host/application_entry.h"

#include "app/host/app_main.h"
#include "app/host/host_spine.h"
#include "core/platform/freed_memory.h"

extern "C" __attribute__((visibility("default"))) int appHostMain(int argc, char** argv) {
  // Before any thread of the application allocates: a player's frames are given back when it closes.
  app::core::keepBigBlocksMapped();
  return app::host::runHost(argc, argv, &app::host::runApplicationMain);
}
