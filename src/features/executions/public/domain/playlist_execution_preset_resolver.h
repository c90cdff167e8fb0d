#pragma once

// Picks the format preset of one execution item: its own preset, else the one chosen for its
// video in the playlist sheet, else the execution's default. A TikTok options text stands for the
// advanced preset it carries.

#include "features/executions/public/domain/playlist_execution_records.h"

#include <QtCore/QString>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::settings {
struct FormatPresetExtended;
}  // namespace app::settings

namespace app::executions {

class PlaylistExecutionPresetResolver final {
 public:
  // A broken per-video choice falls back to the default; a broken item or default preset is the
  // failure (a database::FormatException for a text of the wrong shape).
  core::Result<settings::FormatPresetExtended> resolve(const PlaylistExecutionItem& item,
                                                       const PlaylistExecutionSession& session) const;

  // One preset policy text decoded (format errors as database::FormatException).
  static core::Result<settings::FormatPresetExtended> decodePolicy(const QString& json);
};

}  // namespace app::executions
