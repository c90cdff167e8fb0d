#pragma once

namespace app::core {

// Whether loading Qt's connectivity information (QNetworkInformation) can give a backend. On Linux
// its one backend that tells reachability and the transport medium asks NetworkManager, and any
// load first loads every backend plugin (GLib's network monitor with them), also where the load
// then fails. Without NetworkManager on the system bus the load is not worth its memory. True
// once an instance exists, and on other systems.
bool connectivityBackendCanLoad();

}  // namespace app::core
