#include "host/application_entry.h"

#include "app/host/app_main.h"
#include "app/host/host_spine.h"

extern "C" __attribute__((visibility("default"))) int appHostMain(int argc, char** argv) {
  return app::host::runHost(argc, argv, &app::host::runApplicationMain);
}
