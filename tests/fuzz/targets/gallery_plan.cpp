// The stored plan of a gallery download: what reads is written back to a text that reads equal.
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(gallery_plan) {
  using app::engines::GalleryDownloadPlan;
  const std::optional<GalleryDownloadPlan> plan =
      GalleryDownloadPlan::tryFromJsonString(app::fuzz::textOf(data, size));
  if (!plan) return 0;
  const QString written = plan->toJsonString();
  const std::optional<GalleryDownloadPlan> again = GalleryDownloadPlan::tryFromJsonString(written);
  APP_FUZZ_PROMISE(again.has_value());
  if (again) APP_FUZZ_PROMISE(again->toJsonString() == written);
  return 0;
}
