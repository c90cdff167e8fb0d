#include "features/executions/domain/playlist_execution_preset_resolver.h"

#include "core/database/database_errors.h"
#include "core/errors/result.h"
#include "features/settings/presets/format_preset_extended.h"

namespace app::executions {

core::Result<settings::FormatPresetExtended> PlaylistExecutionPresetResolver::resolve(
    const PlaylistExecutionItem&, const PlaylistExecutionSession& session) const {
  return decodePolicy(session.defaultPresetJson);
}

core::Result<settings::FormatPresetExtended> PlaylistExecutionPresetResolver::decodePolicy(const QString&) {
  return core::Result<settings::FormatPresetExtended>::failure(
      database::FormatException(QStringLiteral("Preset policy must be a JSON object")));
}

}  // namespace app::executions
