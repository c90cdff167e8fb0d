#pragma once

// Turns an image, an image batch or a media collection the agent found on a page into one gallery
// download: the items are remembered as the resolved gallery of a synthetic catalog URL (the page
// with a fragment naming the intent), and the start takes a quality key that selects all of them,
// so no page analysis runs. Failures come back as results, never thrown.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::downloads {
struct DownloadEntity;
}
namespace app::engines {
struct GalleryDlInfo;
}

namespace app::browser {

struct BrowserImageDownloadRequest;
struct BrowserImageBatchDownloadRequest;
struct BrowserMediaCollectionDownloadRequest;
struct BrowserMaterializerDependencies;

struct BrowserDirectMediaDependencies;

class BrowserDirectMediaMaterializer final {
 public:
  using RememberGallery = std::function<void(QString url, engines::GalleryDlInfo info)>;

  BrowserDirectMediaMaterializer(const BrowserMaterializerDependencies& materializer, RememberGallery remember);

  QCoro::Task<core::Result<downloads::DownloadEntity>> materializeDirectImage(BrowserImageDownloadRequest request,
                                                                              std::optional<QString> cookies,
                                                                              QString intentId) const;
  QCoro::Task<core::Result<downloads::DownloadEntity>> materializeDirectImageBatch(BrowserImageBatchDownloadRequest request,
                                                                                   std::optional<QString> cookies,
                                                                                   QString intentId) const;
  QCoro::Task<core::Result<downloads::DownloadEntity>> materializeDirectMediaCollection(
      BrowserMediaCollectionDownloadRequest request, std::optional<QString> cookies, QString intentId) const;

  // The page with the fragment "pelmor-browser-<intent id>".
  static QString browserCatalogUrl(const QString& pageUrl, const QString& intentId);

 private:
  struct Plan;
  QCoro::Task<core::Result<downloads::DownloadEntity>> start(Plan plan, std::optional<QString> cookies, QString intentId,
                                                             const char* failureMessage) const;

  std::shared_ptr<const BrowserMaterializerDependencies> materializer_;
  RememberGallery remember_;
};

}  // namespace app::browser
