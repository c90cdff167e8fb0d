/*
 * Returns the source revision compiled in and shortens it only when it is a complete lower-case
 * hexadecimal id, so an empty or partial text never passes for a short id; upper-case letters fail
 * as well.
 */
#include "core/constants/build_info.h"

#ifndef APP_SOURCE_REVISION_TEXT
#define APP_SOURCE_REVISION_TEXT ""
#endif

namespace app::core {

QString BuildInfo::sourceRevision() { return QStringLiteral(APP_SOURCE_REVISION_TEXT); }

QString BuildInfo::shortSourceSha() { return shortSha(sourceRevision()); }

bool BuildInfo::isFullRevision(const QString& revision) {
  if (revision.size() != 40) return false;
  for (QChar c : revision) {
    const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const bool hexLetter = c >= QLatin1Char('a') && c <= QLatin1Char('f');
    if (!digit && !hexLetter) return false;
  }
  return true;
}

QString BuildInfo::shortSha(const QString& revision) {
  return isFullRevision(revision) ? revision.left(9) : QString();
}

}  // namespace app::core
