#include "features/download_views/item_view/tiktok_post_output.h"

#include "features/engines/gallery/gallery_download_plan.h"

#include <algorithm>

namespace app::downloads {

namespace {

struct Keyed {
  int rank;
  int photo;
  const DownloadEntity* download;
};

Keyed keyOf(const DownloadEntity& download) {
  const std::optional<TikTokPostOutput> output = TikTokPostOutput::fromDownload(download);
  if (!output) return {5, 0, &download};
  return {output->orderRank(), output->isPhoto() ? output->photoNumber.value_or(0) : 0, &download};
}

bool before(const Keyed& a, const Keyed& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.photo != b.photo) return a.photo < b.photo;
  return a.download->id < b.download->id;
}

}  // namespace

std::optional<TikTokPostOutput> TikTokPostOutput::fromReplaySelector(const std::optional<QString>& text) {
  const std::optional<TikTokReplayOutput> output = parseTikTokReplaySelector(text);
  if (!output) return std::nullopt;
  return TikTokPostOutput{output->selector, output->photoNumber};
}

std::optional<TikTokPostOutput> TikTokPostOutput::fromDownload(const DownloadEntity& download) {
  const std::optional<GalleryDownloadPlan> plan = GalleryDownloadPlan::tryFromJsonString(download.executionPlanJson);
  if (!plan) return std::nullopt;
  return fromReplaySelector(plan->range);
}

QString TikTokPostOutput::stableLabel() const {
  switch (selector) {
    case TikTokMediaSelector::hdVideoNoWatermark: return QStringLiteral("HD video");
    case TikTokMediaSelector::sdVideoNoWatermark: return QStringLiteral("SD video");
    case TikTokMediaSelector::videoWithWatermark: return QStringLiteral("Watermarked video");
    case TikTokMediaSelector::photo: return QStringLiteral("Photo %1").arg(photoNumber.value_or(0));
    case TikTokMediaSelector::originalAudio: return QStringLiteral("Original audio");
  }
  return {};
}

bool TikTokPostOutput::isVideo() const {
  return selector == TikTokMediaSelector::hdVideoNoWatermark || selector == TikTokMediaSelector::sdVideoNoWatermark ||
         selector == TikTokMediaSelector::videoWithWatermark;
}

int TikTokPostOutput::orderRank() const {
  switch (selector) {
    case TikTokMediaSelector::hdVideoNoWatermark: return 0;
    case TikTokMediaSelector::sdVideoNoWatermark: return 1;
    case TikTokMediaSelector::videoWithWatermark: return 2;
    case TikTokMediaSelector::photo: return 3;
    case TikTokMediaSelector::originalAudio: return 4;
  }
  return 5;
}

QList<DownloadEntity> orderTikTokPostDownloads(const QList<DownloadEntity>& downloads) {
  // Each plan is parsed once, not once per comparison.
  std::vector<Keyed> keyed;
  keyed.reserve(static_cast<std::size_t>(downloads.size()));
  for (const DownloadEntity& d : downloads) keyed.push_back(keyOf(d));
  std::sort(keyed.begin(), keyed.end(), before);
  QList<DownloadEntity> out;
  out.reserve(downloads.size());
  for (const Keyed& k : keyed) out.append(*k.download);
  return out;
}

QList<DownloadEntity> tikTokPostMediaSiblings(const QList<DownloadEntity>& downloads, const DownloadEntity& download) {
  const std::optional<TikTokPostOutput> own = TikTokPostOutput::fromDownload(download);
  if (!own) return {download};
  QList<DownloadEntity> out;
  for (const DownloadEntity& d : orderTikTokPostDownloads(downloads)) {
    const std::optional<TikTokPostOutput> output = TikTokPostOutput::fromDownload(d);
    if (!output) continue;
    const bool same = own->isVideo() ? output->isVideo() : output->selector == own->selector;
    if (same) out.append(d);
  }
  return out;
}

}  // namespace app::downloads
