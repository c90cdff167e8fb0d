#pragma once

// What a media output run leaves behind: the outcome kept in the output checkpoint (the primary
// output and the container it really has), the verified outputs handed back to the engine, and
// the update records a processing run emits, the last of which becomes the outcome.

#include "core/errors/result.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_source_bundle.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QString>

#include <optional>

namespace app::media_output {

struct MediaCheckpointOutcome {
  QString primaryOutput;  // relative to the workspace, "/"-separated
  QString container;      // the primary output's extension, lower case, without the dot
  std::optional<MediaSourceFallbackReason> sourceFallbackReason;
  std::optional<settings::PlaybackPlatformTarget> verifiedPlaybackTarget;

  bool operator==(const MediaCheckpointOutcome&) const = default;

  // FormatException "Invalid media output outcome" (or the handoff's "Invalid completed source
  // asset" for a bad name).
  core::Result<void> validate() const;
  // Exactly "primaryOutput", "container", "sourceFallbackReason", "verifiedPlaybackTarget";
  // anything else is "Invalid media outcome fields". The result is validated.
  static core::Result<MediaCheckpointOutcome> fromJson(const nlohmann::ordered_json& json);
  core::Result<nlohmann::ordered_json> toJson() const;

  // Whether this outcome fulfils the frozen output request.
  bool matchesIntent(const MediaOutputRequest& request) const;
};

// One verified output as the engine delivers it.
struct MediaCheckpointOutput {
  QString name;  // relative to the workspace
  std::optional<QString> finalName;  // in the destination, once delivery was announced
  qint64 bytes = 0;

  bool operator==(const MediaCheckpointOutput&) const = default;
};

// One event of a processing run: a plan (only `plan`), a notice (only `postProcessingNotice`) or a
// result (`outputPath` with what the run decided).
struct MediaOutputUpdate {
  std::optional<QString> outputPath;
  std::optional<MediaOutputPlan> plan;
  bool postProcessingNotice = false;
  std::optional<MediaSourceFallbackReason> sourceFallbackReason;
  std::optional<QString> container;
  std::optional<settings::PlaybackPlatformTarget> verifiedPlaybackTarget;

  bool operator==(const MediaOutputUpdate&) const = default;

  // The outcome of a result update, its output made relative to the workspace (links resolved).
  // StateError "Completed media output must be inside its workspace" or "Completed media container
  // does not match its outcome"; FormatException when the outcome is invalid.
  core::Result<MediaCheckpointOutcome> toCheckpointOutcome(const QString& workspaceDirectory) const;
};

}  // namespace app::media_output
