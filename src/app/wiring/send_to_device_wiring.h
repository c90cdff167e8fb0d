#pragma once

namespace app::download_views {
struct DownloadActionServices;
}

namespace app::library {
class LanTransferProviders;
}

namespace app::library {

// Gives the row and batch actions the send-to-device dialog while the container holds a transfer
// service; without one the entries stay out of the menus and the bar.
void offerSendToDevice(download_views::DownloadActionServices& services, LanTransferProviders& lanTransfer);

}  // namespace app::library
