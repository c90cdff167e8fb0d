#pragma once

// The analysis' view of the gallery engine: a gallery-dl analysis of a link presented as video
// information whose qualities select the post's items ("gallerydl:<n>", "gallerydl:tiktok:..."
// for TikTok outputs, "gallerydl:all:..." for the whole post).

#include "features/downloads/domain/usecases/extraction_ports.h"

#include <memory>

namespace app::downloads {

class GalleryDlDataSource;
struct GalleryDlInfo;

class GalleryAnalysisSourceAdapter final : public ports::GalleryAnalysisSource {
 public:
  explicit GalleryAnalysisSourceAdapter(std::shared_ptr<GalleryDlDataSource> engine);

  QCoro::Task<bool> isAvailable() override;
  QCoro::Task<core::Result<VideoInfo>> extractInfo(ports::GalleryAnalysisRequest request) override;

  static VideoInfo toVideoInfo(const GalleryDlInfo& info);

 private:
  std::weak_ptr<GalleryDlDataSource> engine_;
};

}  // namespace app::downloads
