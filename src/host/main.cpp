#include "application_entry.h"
#include "contained_launcher.h"
#include "instance_hand_off.h"
#include "update_installer.h"
#include "core/reporting/fatal_signal_handler.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <dlfcn.h>

// The host links no part of the application: launcher mode, which starts every contained tool,
// then costs an exec and not the loading of Qt, ICU, SQLite and the rest. The application library
// is loaded only to run the application.
int main(int argc, char* argv[]) {
  // Launcher mode decides before anything of the application exists, and never comes back.
  app::host::ContainedProcessLauncher::runIfRequested(argc, argv);
  // So does the installer of the app's own update, started by the old copy as it ends.
  app::host::UpdateInstaller::runIfRequested(argc, argv, APP_BRAND_WORD);

  // A launch that only brings links to the running copy ends here, before Qt is loaded.
  if (app::host::handOffBeforeLoading(argc, argv, APP_BRAND_WORD)) return 0;

  // Armed before the application exists, so a crash anywhere in it leaves a report for the next
  // start. Launcher mode and a hand-off end above without it: they run none of the application.
  const auto started = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  app::reporting::armFatalSignalHandler(app::reporting::defaultCrashDirectory(APP_BRAND_WORD),
                                        started.time_since_epoch().count(),
                                        std::string(APP_VERSION_TEXT) + ' ' + APP_BUILD_NUMBER_TEXT);

  // Found through the host's run path. Its calls into other libraries bind on first use: a start
  // runs a small part of them.
  void* library = ::dlopen(APP_LIBRARY_FILE_NAME, RTLD_LAZY | RTLD_GLOBAL);
  if (library == nullptr) {
    std::fprintf(stderr, "Cannot load the application library: %s\n", ::dlerror());
    return 1;
  }
  using Entry = int (*)(int, char**);
  const auto entry = reinterpret_cast<Entry>(::dlsym(library, APP_HOST_ENTRY_NAME));
  if (entry == nullptr) {
    std::fprintf(stderr, "The application library has no entry: %s\n", ::dlerror());
    return 1;
  }
  return entry(argc, argv);
}
