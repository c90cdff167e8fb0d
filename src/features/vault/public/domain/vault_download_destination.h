#pragma once

// The save-location value that sends a download into the vault, and the lexical tests that tell a
// vault-bound path from a folder without touching the disk. POSIX path rules only: the app runs
// on Linux.

#include <QtCore/QString>

#include <optional>

namespace app::vault {

class VaultDownloadDestination final {
 public:
  static constexpr const char* kMarker = "vault://downloads";

  // Exactly "vault://downloads"; an absent value is no marker.
  static bool isMarker(const std::optional<QString>& value);
  // No override for the marker, the value unchanged otherwise, so the marker never reaches a
  // component that expects a folder.
  static std::optional<QString> normalizeRuntimeOverride(const std::optional<QString>& value);
  // A preset's save location; nothing without a preset.
  static std::optional<QString> forNullablePreset(const std::optional<QString>& presetSaveLocation);
  // The normalised absolute `path` equals or lies strictly inside the normalised absolute inbox.
  static bool isInboxPath(const QString& path, const QString& inboxPath);
  // A segment "vault" followed by a segment "inbox", in any case: where only a stored path is at
  // hand and no resolver.
  static bool looksLikeInboxPath(const QString& path);
};

// "." removed, ".." resolved lexically, repeated slashes collapsed; relative paths are joined to
// the current directory first.
QString normalizedAbsolutePath(const QString& path);
// `child` equals `parent` (when `orEqual`) or lies strictly inside it, segment by segment.
bool isPathWithin(const QString& child, const QString& parent, bool orEqual);

}  // namespace app::vault
