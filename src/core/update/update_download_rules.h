#pragma once

// The fixed rules of an update download: where the image lies and how a partial answer's range
// is read.

#include "core/errors/result.h"

#include <QtCore/QString>

#include <optional>

namespace app::core {

// The image's file name, the same while partial and when complete:
// "<brand>_update_<version>.tar.zst", with every "/" of the version replaced by "_".
QString updateImageFileName(const QString& brandWord, const QString& version);

// The private folder of downloaded updates, "<cache root>/updates", made and kept at mode 0700 so
// no other user can swap the image between its check and its install. Fails for a folder that is
// a link or that cannot be made private.
Result<QString> privateUpdateFolder(const QString& cacheRoot);

// A "Content-Range" answer: "bytes <first>-<last>/<length>" with 0 <= first <= last < length.
struct UpdateContentRange {
  qint64 first = 0;
  qint64 last = 0;
  qint64 length = 0;

  // None for an absent header and for anything else than the form above (no "*", lower-case
  // "bytes", one blank).
  static std::optional<UpdateContentRange> parse(const std::optional<QString>& header);
  bool operator==(const UpdateContentRange&) const = default;
};

}  // namespace app::core
