#include "features/downloads/domain/services/disk_full_hint.h"

#include "core/desktop/disk_space_service.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/domain/download_error_code.h"

namespace app::downloads {

QString diskFullHintFor(const std::optional<QString>& failureText) {
  const std::optional<desktop::DiskSpaceShortfall::Details> shortfall = desktop::DiskSpaceShortfall::parse(failureText);
  if (!shortfall || shortfall->path.isEmpty()) return DownloadErrorCodeX::hint(DownloadErrorCode::diskFull);
  return l10n::translate(shortfall->temporary ? QStringLiteral("home.insufficientSpaceTemporary")
                                              : QStringLiteral("home.insufficientSpaceDownload"),
                         {{QStringLiteral("location"), shortfall->path},
                          {QStringLiteral("available"), core::FileUtils::formatBytes(shortfall->available)},
                          {QStringLiteral("required"), core::FileUtils::formatBytes(shortfall->required)}});
}

}  // namespace app::downloads
