/*
 * Reads from a download's saved plan which output of a TikTok post it is, and sorts or filters a
 * post's downloads by that. Everything starts from the replay selector in the plan's range; a
 * missing or foreign one gives no output, which sorts last and has no siblings. Sorting works on
 * small keys that point into the caller's list, and the entities are copied only once the order is
 * known.
 */
#include "features/download_views/item_view/tiktok_post_output.h"

#include "features/engines/public/gallery/gallery_download_plan.h"

#include <algorithm>

namespace app::download_views {

namespace {

// Sort key of one download. The pointer leads into the caller's list, so a key must not outlive
// it.
struct Keyed {
  int rank;
  int photo;
  const downloads::DownloadEntity* download;
};

Keyed keyOf(const downloads::DownloadEntity& download) {
  const std::optional<TikTokPostOutput> output = TikTokPostOutput::fromDownload(download);
  // Rank 5 puts downloads that are no post output behind the audio, which has 4.
  if (!output) return {5, 0, &download};
  return {output->orderRank(), output->isPhoto() ? output->photoNumber.value_or(0) : 0, &download};
}

// Compares rank, then photo number, then id. Photo 2 comes before photo 10 because the numbers are
// compared as integers, not as text.
bool before(const Keyed& a, const Keyed& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.photo != b.photo) return a.photo < b.photo;
  return a.download->id < b.download->id;
}

}  // namespace

std::optional<TikTokPostOutput> TikTokPostOutput::fromReplaySelector(const std::optional<QString>& text) {
  const std::optional<engines::TikTokReplayOutput> output = engines::parseTikTokReplaySelector(text);
  if (!output) return std::nullopt;
  return TikTokPostOutput{output->selector, output->photoNumber};
}

// Gives none in two cases: the stored text is no gallery plan, or the plan's range is not a TikTok
// replay selector.
std::optional<TikTokPostOutput> TikTokPostOutput::fromDownload(const downloads::DownloadEntity& download) {
  const std::optional<engines::GalleryDownloadPlan> plan = engines::GalleryDownloadPlan::tryFromJsonString(download.executionPlanJson);
  if (!plan) return std::nullopt;
  return fromReplaySelector(plan->range);
}

QString TikTokPostOutput::stableLabel() const {
  switch (selector) {
    case engines::TikTokMediaSelector::hdVideoNoWatermark: return QStringLiteral("HD video");
    case engines::TikTokMediaSelector::sdVideoNoWatermark: return QStringLiteral("SD video");
    case engines::TikTokMediaSelector::videoWithWatermark: return QStringLiteral("Watermarked video");
    case engines::TikTokMediaSelector::photo: return QStringLiteral("Photo %1").arg(photoNumber.value_or(0));
    case engines::TikTokMediaSelector::originalAudio: return QStringLiteral("Original audio");
  }
  return {};
}

bool TikTokPostOutput::isVideo() const {
  return selector == engines::TikTokMediaSelector::hdVideoNoWatermark || selector == engines::TikTokMediaSelector::sdVideoNoWatermark ||
         selector == engines::TikTokMediaSelector::videoWithWatermark;
}

int TikTokPostOutput::orderRank() const {
  switch (selector) {
    case engines::TikTokMediaSelector::hdVideoNoWatermark: return 0;
    case engines::TikTokMediaSelector::sdVideoNoWatermark: return 1;
    case engines::TikTokMediaSelector::videoWithWatermark: return 2;
    case engines::TikTokMediaSelector::photo: return 3;
    case engines::TikTokMediaSelector::originalAudio: return 4;
  }
  return 5;
}

QList<downloads::DownloadEntity> orderTikTokPostDownloads(const QList<downloads::DownloadEntity>& downloads) {
  // Each plan is parsed once, not once per comparison.
  std::vector<Keyed> keyed;
  // The size is known, so the keys are stored without regrowing the vector.
  keyed.reserve(static_cast<std::size_t>(downloads.size()));
  for (const downloads::DownloadEntity& d : downloads) keyed.push_back(keyOf(d));
  std::sort(keyed.begin(), keyed.end(), before);
  QList<downloads::DownloadEntity> out;
  out.reserve(downloads.size());
  for (const Keyed& k : keyed) out.append(*k.download);
  return out;
}

QList<downloads::DownloadEntity> tikTokPostMediaSiblings(const QList<downloads::DownloadEntity>& downloads, const downloads::DownloadEntity& download) {
  const std::optional<TikTokPostOutput> own = TikTokPostOutput::fromDownload(download);
  // Without an output of its own the download has no kind to compare, so it is returned alone.
  if (!own) return {download};
  QList<downloads::DownloadEntity> out;
  for (const downloads::DownloadEntity& d : orderTikTokPostDownloads(downloads)) {
    const std::optional<TikTokPostOutput> output = TikTokPostOutput::fromDownload(d);
    if (!output) continue;
    // The three video variants count as one kind, so an HD video also finds the SD and watermarked
    // ones. Photos and audio match by selector, whatever the photo number.
    const bool same = own->isVideo() ? output->isVideo() : output->selector == own->selector;
    if (same) out.append(d);
  }
  return out;
}

}  // namespace app::download_views
