#pragma once

// The analysis' view of the gallery engine: a gallery-dl analysis of a link presented as video
// information whose qualities select the post's items ("gallerydl:<n>", "gallerydl:tiktok:..."
// for TikTok outputs, "gallerydl:all:..." for the whole post).

#include "features/downloads/public/domain/usecases/extraction_ports.h"

#include <memory>

namespace app::engines {
class GalleryDlDataSource;
struct GalleryDlInfo;
}

namespace app::downloads {


class GalleryAnalysisSourceAdapter final : public ports::GalleryAnalysisSource {
 public:
  explicit GalleryAnalysisSourceAdapter(std::shared_ptr<engines::GalleryDlDataSource> engine);

  QCoro::Task<bool> isAvailable() override;
  QCoro::Task<core::Result<VideoInfo>> extractInfo(ports::GalleryAnalysisRequest request) override;

  static VideoInfo toVideoInfo(const engines::GalleryDlInfo& info);

 private:
  std::weak_ptr<engines::GalleryDlDataSource> engine_;
};

}  // namespace app::downloads
