/*
 * Starts from the default ToolSourceSettings and overwrites only what the store supplies; without
 * a store the defaults come back unchanged.
 */
#include "core/tools/tool_source_preferences.h"

#include "core/preferences/preference_store.h"

namespace app::core {

ToolSourceSettings toolSourcesFromPreferences(const preferences::PreferenceStore* preferences) {
  ToolSourceSettings sources;
  if (!preferences) return sources;
  auto text = [&](const char* key) -> QString {
    return preferences->getString(QString::fromLatin1(key)).dataOrNull().value_or(QString()).trimmed();
  };
  // Trailing slashes are cut before the empty test, so "host//" becomes "host" and a value of
  // slashes alone counts as not set.
  QString root = text(kToolSourceCodeHostingRootKey);
  while (root.endsWith(u'/')) root.chop(1);
  if (!root.isEmpty()) sources.codeHostingRoot = root;
  QString api = text(kToolSourceReleaseApiRootKey);
  while (api.endsWith(u'/')) api.chop(1);
  if (!api.isEmpty()) sources.releaseApiRoot = api;
  const std::optional<QStringList> mirrors =
      preferences->getStringList(QString::fromLatin1(kToolSourceMirrorBasesKey)).dataOrNull();
  // Taken as stored: entries are neither trimmed nor stripped of slashes.
  if (mirrors) sources.mirrorBases = *mirrors;
  return sources;
}

}  // namespace app::core
