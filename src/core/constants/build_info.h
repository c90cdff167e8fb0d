#pragma once

#include <QtCore/QString>

namespace app::core {

// The source revision baked into the build (APP_SOURCE_REVISION_TEXT).
class BuildInfo final {
 public:
  BuildInfo() = delete;

  // A 40-character lower-case hexadecimal commit id, or empty.
  static QString sourceRevision();
  // First 9 characters of a full revision, else empty.
  static QString shortSourceSha();

  static bool isFullRevision(const QString& revision);
  static QString shortSha(const QString& revision);
};

}  // namespace app::core
