/*
 * Works on path text alone: a path is made absolute, cut into segments and compared name by name.
 * isInboxPath goes through isPathWithin and normalizedAbsolutePath, while looksLikeInboxPath needs
 * no inbox location and scans for two neighbouring names. Symbolic links are not resolved, so two
 * names for one folder count as different.
 */
#include "features/vault/public/domain/vault_download_destination.h"

#include <QtCore/QDir>
#include <QtCore/QStringList>

namespace app::vault {

namespace {

QStringList segmentsOf(const QString& normalized) { return normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

}  // namespace

QString normalizedAbsolutePath(const QString& path) {
  const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
  QStringList kept;
  for (const QString& segment : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (segment == QLatin1String(".")) continue;
    if (segment == QLatin1String("..")) {
      // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a", just as
      // "/a/b/../c" becomes "/a/c".
      if (!kept.isEmpty()) kept.removeLast();
      continue;
    }
    kept.append(segment);
  }
  return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

bool isPathWithin(const QString& child, const QString& parent, bool orEqual) {
  const QStringList childSegments = segmentsOf(normalizedAbsolutePath(child));
  const QStringList parentSegments = segmentsOf(normalizedAbsolutePath(parent));
  // This also keeps childSegments[i] in range in the loop below, which runs to the parent's
  // length.
  if (childSegments.size() < parentSegments.size()) return false;
  if (childSegments.size() == parentSegments.size() && !orEqual) return false;
  for (qsizetype i = 0; i < parentSegments.size(); ++i) {
    // Whole names are compared, case-sensitively, so "/a/bc" is not inside "/a/b" although the
    // text starts the same.
    if (childSegments[i] != parentSegments[i]) return false;
  }
  return true;
}

bool VaultDownloadDestination::isMarker(const std::optional<QString>& value) {
  return value && *value == QLatin1String(kMarker);
}

std::optional<QString> VaultDownloadDestination::normalizeRuntimeOverride(const std::optional<QString>& value) {
  if (isMarker(value)) return std::nullopt;
  return value;
}

std::optional<QString> VaultDownloadDestination::forNullablePreset(const std::optional<QString>& presetSaveLocation) {
  return presetSaveLocation;
}

bool VaultDownloadDestination::isInboxPath(const QString& path, const QString& inboxPath) {
  return isPathWithin(path, inboxPath, true);
}

bool VaultDownloadDestination::looksLikeInboxPath(const QString& path) {
  if (path.isEmpty()) return false;
  const QStringList segments = segmentsOf(QDir::cleanPath(path));
  // Stops one short of the end because each step reads a pair; a path with a single segment skips
  // the loop.
  for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i].compare(QLatin1String("vault"), Qt::CaseInsensitive) == 0 &&
        segments[i + 1].compare(QLatin1String("inbox"), Qt::CaseInsensitive) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace app::vault
