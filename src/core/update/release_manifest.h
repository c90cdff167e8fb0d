#pragma once

// The release host's manifest of the newest build ("version.json"), read only after its detached
// signature verified. Its "downloads", "checksums" and "file_sizes" name the artifacts by platform
// member: "linux-x86_64" the archive of the install folder, "linux-x86_64-appimage" the single
// AppImage file, which a copy run as an AppImage reads.

#include "core/errors/result.h"

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace app::core {

inline constexpr qsizetype kMaxReleaseManifestBytes = 1024 * 1024;

struct ReleaseManifest {
  QString version;
  std::optional<QString> downloadUrl;
  // Read and type-checked; an offer from the manifest is never mandatory.
  std::optional<bool> mandatory;
  std::optional<QString> changelog;
  std::optional<QMap<QString, QString>> changelogs;
  std::optional<QString> checksum;
  std::optional<qint64> fileSize;
  bool operator==(const ReleaseManifest&) const = default;
};

// "/releases/<brand word>/stable/version.json"
QString releaseManifestPath(const QString& brandWord);
// The member this copy reads: "linux-x86_64-appimage" while "APPIMAGE" is set, else "linux-x86_64".
QString releasePlatformMember();

// Fails on a body that is not a JSON object, lacks "version" (the message says "no version
// field") or gives a key of another type than the manifest allows. The artifact is `member`'s.
Result<ReleaseManifest> parseReleaseManifest(const QByteArray& body, const QString& member = releasePlatformMember());

}  // namespace app::core
