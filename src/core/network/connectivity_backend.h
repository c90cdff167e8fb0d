#pragma once

class QNetworkInformation;

namespace app::core {

// Qt's connectivity information, loaded once per process on first ask and shared by everything
// that asks; null when no backend suits. On Linux the one backend that tells reachability and the
// transport medium asks NetworkManager, and any load first loads every backend plugin (GLib's
// network monitor with them), also where the load then fails, so without NetworkManager on the
// system bus nothing is loaded. The answer is decided at the first call: the bus is asked once.
// Call it on the main thread.
QNetworkInformation* connectivityInformation();

}  // namespace app::core
