#pragma once

namespace app::downloads {
struct DownloadActionServices;
}

namespace app::library {
class LanTransferProviders;
}

namespace app::library {

// Gives the row and batch actions the send-to-device dialog while the container holds a transfer
// service; without one the entries stay out of the menus and the bar.
void offerSendToDevice(downloads::DownloadActionServices& services, LanTransferProviders& lanTransfer);

}  // namespace app::library
