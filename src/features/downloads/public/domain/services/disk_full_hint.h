#pragma once

// The hint shown with a download that failed for lack of disk space: the place, what is free and
// what was needed when the failure text carries those figures, the full volume when it names one,
// else the general disk-full hint.

#include <QtCore/QString>

#include <optional>

namespace app::downloads {

struct DownloadEntity;

QString diskFullHintFor(const std::optional<QString>& failureText);

// A disk-full failure text that also names the volume (its mount point) it happened on, and the
// volume read back from such a text.
QString withDiskFullVolume(const QString& failureText, const QString& volumeRoot);
std::optional<QString> diskFullVolumeOf(const std::optional<QString>& failureText);

// A download that failed for a full disk and still names a work folder: its partial files can be
// freed while the row stays failed and retryable.
bool offersToFreeDiskFullPartials(const DownloadEntity& download);

}  // namespace app::downloads
