/*
 * Derives what acceptance needs from a submission: an edited copy, the effective playlist choice,
 * and the download options as JSON text.
 */
#include "features/home/batch/source_browse_submissions.h"

#include <nlohmann/json.hpp>

namespace app::home {

SourceBrowseDownloadSubmission SourceBrowseDownloadSubmission::copyWith(
    const SourceBrowseDownloadSubmissionChanges& changes) const {
  // Only set fields replace the old ones, and a set empty value counts: folderName "" clears the
  // name.
  SourceBrowseDownloadSubmission copy = *this;
  if (changes.createFolder) copy.createFolder = *changes.createFolder;
  if (changes.createPlayerPlaylist) copy.createPlayerPlaylist = *changes.createPlayerPlaylist;
  if (changes.folderName) copy.folderName = *changes.folderName;
  if (changes.playerPlaylistName) copy.playerPlaylistName = *changes.playerPlaylistName;
  return copy;
}

bool SourceBrowseDownloadSubmission::effectiveCreatePlayerPlaylist() const {
  // TikTok and Instagram author feeds get no player playlist even with the flag set; a YouTube
  // author follows the flag.
  const bool authorFeed = result.kind == browse::SourceKind::author &&
                          (result.platform == core::VideoPlatform::tiktok || result.platform == core::VideoPlatform::instagram);
  return !authorFeed && createPlayerPlaylist;
}

nlohmann::ordered_json SourceBrowseDownloadSubmission::downloadOptionsJson() const {
  const nlohmann::ordered_json presetJson = preset.toJson();
  if (result.platform != core::VideoPlatform::tiktok) return presetJson;
  return tiktokOptions.toJson(&presetJson);
}

QString SourceBrowseDownloadSubmission::downloadOptionsText() const {
  return QString::fromStdString(downloadOptionsJson().dump());
}

}  // namespace app::home
