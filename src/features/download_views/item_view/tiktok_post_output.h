#pragma once

// Which output of a TikTok post a download row stands for, read back from the replay selector
// stored as the range of its saved gallery plan, and the stable order and labels of a post's
// outputs: whatever order the downloads were made or finished in, a post always lists HD video,
// SD video, watermarked video, the photos by number, then the sound track.

#include "features/downloads/records/download_entity.h"
#include "features/engines/public/gallery/tiktok_variants.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::download_views {

struct TikTokPostOutput {
  engines::TikTokMediaSelector selector = engines::TikTokMediaSelector::hdVideoNoWatermark;
  // Photos only, 1 or more.
  std::optional<int> photoNumber;

  bool operator==(const TikTokPostOutput&) const = default;

  // "tiktok:video:hd", "tiktok:video:sd", "tiktok:video:watermark", "tiktok:audio" or
  // "tiktok:photo:<n>" (n without a leading zero); anything else is none.
  static std::optional<TikTokPostOutput> fromReplaySelector(const std::optional<QString>& text);
  // From the range of the download's gallery plan; none without one.
  static std::optional<TikTokPostOutput> fromDownload(const downloads::DownloadEntity& download);

  // "HD video", "SD video", "Watermarked video", "Photo <n>", "Original audio".
  QString stableLabel() const;
  bool isVideo() const;
  bool isPhoto() const { return selector == engines::TikTokMediaSelector::photo; }
  // 0 to 4; a download that is no post output ranks 5.
  int orderRank() const;
};

// The same downloads in output order; ties by id, so the order is total.
QList<downloads::DownloadEntity> orderTikTokPostDownloads(const QList<downloads::DownloadEntity>& downloads);
// The downloads of the post that the given one's playback may move through: outputs of the same
// kind (videos, photos, the audio) in output order; the download alone when it is no post output.
QList<downloads::DownloadEntity> tikTokPostMediaSiblings(const QList<downloads::DownloadEntity>& downloads, const downloads::DownloadEntity& download);

}  // namespace app::download_views
