/*
 * Folds a stored platform to trimmed lower case to choose its text, so " Local " still matches and
 * a missing or blank one reads as unknown.
 */
#include "features/library/ui/library_platform_label.h"

#include "core/l10n/localization_layer.h"
#include "core/platform/video_platform.h"

namespace app::library {

QString libraryPlatformLabel(const std::optional<QString>& platform) {
  const QString raw = platform.value_or(QString());
  const QString folded = raw.trimmed().toLower();
  if (folded == u"local") return l10n::translate(QStringLiteral("platforms.local"));
  const QString unknown = l10n::translate(QStringLiteral("platforms.unknown"));
  if (folded.isEmpty() || folded == u"unknown") return unknown;
  // The lookup gets the text as stored, not the folded form.
  return core::VideoPlatforms::properName(raw, unknown);
}

}  // namespace app::library
