#pragma once

// What a source picker and the mixed batch import hand to the home screen. Both live in memory
// only; of a source submission callers store just its download options JSON.

#include "features/browse/public/domain/source_browse_contract.h"
#include "features/executions/public/domain/tiktok_download_options.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::home {

class BatchDraftSessionController;

struct SourceBrowseDownloadSubmissionChanges {
  std::optional<bool> createFolder;
  std::optional<bool> createPlayerPlaylist;
  std::optional<QString> folderName;
  std::optional<QString> playerPlaylistName;
};

struct SourceBrowseDownloadSubmission {
  browse::SourceBrowseResult result;
  browse::SourceExplicitSelection selection;
  settings::FormatPresetExtended preset;
  bool createFolder = false;
  bool createPlayerPlaylist = false;
  QString folderName;
  QString playerPlaylistName;
  browse::SourceInputScope scope = browse::SourceInputScope::defaultScope;
  executions::TikTokDownloadOptions tiktokOptions;

  SourceBrowseDownloadSubmission copyWith(const SourceBrowseDownloadSubmissionChanges& changes) const;
  // Never for an author source on TikTok or Instagram: their posts do not make a playlist.
  bool effectiveCreatePlayerPlaylist() const;
  // The preset's JSON, or on TikTok the output options with the preset as "advancedPreset".
  nlohmann::ordered_json downloadOptionsJson() const;
  // The same, encoded as the execution's default preset text.
  QString downloadOptionsText() const;
};

struct MixedBatchDownloadSubmission {
  // The controller captured for acceptance.
  std::shared_ptr<BatchDraftSessionController> controller;
  settings::FormatPresetExtended preset;
  QString destinationPath;
  // A folder outside the library.
  bool hasCustomFolder = false;
};

struct MixedBatchAcceptanceResult {
  bool accepted = false;
};

}  // namespace app::home
