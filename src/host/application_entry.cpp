#include "application_entry.h"

#include "host/host_spine.h"
#include "host/app_main.h"

extern "C" __attribute__((visibility("default"))) int appHostMain(int argc, char** argv) {
  return app::host::runHost(argc, argv, &app::host::runApplicationMain);
}
