#include "app/wiring/send_to_device_wiring.h"

#include "features/download_views/public/list/download_action_services.h"
#include "features/library/ui/lan_transfer_controller.h"
#include "features/library/ui/lan_transfer_dialog.h"

#include <QCoro/QCoroTask>

namespace app::library {

void offerSendToDevice(download_views::DownloadActionServices& services, LanTransferProviders& lanTransfer) {
  std::shared_ptr<LanTransferService> service = lanTransfer.service();
  if (!service) {
    services.handOffs.sendToDevice = {};
    return;
  }
  services.handOffs.sendToDevice = [service](QWidget* context, QList<qint64> ids) -> QCoro::Task<void> {
    co_await showLanTransferDialog(context, std::move(ids), service);
  };
}

}  // namespace app::library
