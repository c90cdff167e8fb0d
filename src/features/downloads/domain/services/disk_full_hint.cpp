/*
 * Carries the name of a full volume inside a stored failure text and turns such texts into a hint
 * for the user. withDiskFullVolume appends the volume on its own line and diskFullVolumeOf reads
 * it back. diskFullHintFor prefers detailed shortfall figures, then the volume, then the general
 * hint.
 */
#include "features/downloads/public/domain/services/disk_full_hint.h"

#include "core/desktop/disk_space_service.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/domain/services/start_disk_estimate.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"

namespace app::downloads {

namespace {

// Appended to the tool's words on a line of its own; the mount point is the rest of that line.
const QLatin1String kVolumeLead("\nFull volume: ");

}  // namespace

QString withDiskFullVolume(const QString& failureText, const QString& volumeRoot) {
  QString root = volumeRoot;
  // Reading stops at the first line break, so one inside the path would cut it short.
  root.remove(QLatin1Char('\n'));
  return failureText + kVolumeLead + root;
}

std::optional<QString> diskFullVolumeOf(const std::optional<QString>& failureText) {
  if (!failureText) return std::nullopt;
  // The last match counts, because the volume is appended after the tool's own words, which might
  // contain the same text.
  const qsizetype at = failureText->lastIndexOf(kVolumeLead);
  if (at < 0) return std::nullopt;
  const QString root = failureText->mid(at + kVolumeLead.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
  if (root.isEmpty()) return std::nullopt;
  return root;
}

QString diskFullHintFor(const std::optional<QString>& failureText) {
  const std::optional<desktop::DiskSpaceShortfall::Details> shortfall = desktop::DiskSpaceShortfall::parse(failureText);
  // Figures without a path cannot name a location, so they are passed over as well.
  if (!shortfall || shortfall->path.isEmpty()) {
    if (const std::optional<QString> volume = diskFullVolumeOf(failureText)) {
      return l10n::translate(QStringLiteral("downloads.diskFullOnVolume"), {{QStringLiteral("location"), *volume}});
    }
    return DownloadErrorCodeX::hint(DownloadErrorCode::diskFull);
  }
  return StartDiskEstimate::diskSpaceFailureMessage(shortfall->available, shortfall->required, !shortfall->temporary,
                                                    shortfall->path, shortfall->path, shortfall->available,
                                                    shortfall->required, shortfall->temporary);
}

// Needs a failed download with a recorded temporary folder, since without one there are no partial
// files to point to.
bool offersToFreeDiskFullPartials(const DownloadEntity& download) {
  return download.status == DownloadStatus::failed && download.tempDirPath && !download.tempDirPath->isEmpty() &&
         DownloadErrorCodeX::fromStoredMessage(download.errorMessage) == DownloadErrorCode::diskFull;
}

}  // namespace app::downloads
