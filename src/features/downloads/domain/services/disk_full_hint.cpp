#include "features/downloads/domain/services/disk_full_hint.h"

#include "core/desktop/disk_space_service.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/domain/services/start_disk_estimate.h"
#include "features/downloads/records/download_error_code.h"

namespace app::downloads {

QString diskFullHintFor(const std::optional<QString>& failureText) {
  const std::optional<desktop::DiskSpaceShortfall::Details> shortfall = desktop::DiskSpaceShortfall::parse(failureText);
  if (!shortfall || shortfall->path.isEmpty()) return DownloadErrorCodeX::hint(DownloadErrorCode::diskFull);
  return StartDiskEstimate::diskSpaceFailureMessage(shortfall->available, shortfall->required, !shortfall->temporary,
                                                    shortfall->path, shortfall->path, shortfall->available,
                                                    shortfall->required, shortfall->temporary);
}

}  // namespace app::downloads
