#pragma once

// The crash signals' session hooks on the running app: the activity goes into the session marker's
// record, the download list feeds the crash signals' controller. Attached once, by the scaffold's
// first set-up; they live as long as the scaffold.

class QObject;

namespace app::core {
class AppContainer;
}

namespace app::crash_signals {

void installCrashSignalHooks(core::AppContainer& container, QObject& scaffold);

}  // namespace app::crash_signals
