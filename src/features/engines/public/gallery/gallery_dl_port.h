#pragma once
// What the download repository calls of the gallery-dl engine.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/engines/public/gallery/gallery_dl_events.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

// In the namespace of the repository's other ports, which name this interface beside them.
namespace app::engines::ports {

// The gallery-dl engine.
class GalleryDlDataSource {
public:
  // Receives each event of a run in order; the run goes on once the returned task completes.
  using EventSink = std::function<QCoro::Task<void>(GalleryDlProgressEvent event)>;

  virtual ~GalleryDlDataSource() = default;
  // Runs one download and completes after its terminal event. A proxy that fails the proxy check
  // ("invalid_proxy_url") or an unexpected error is the result's failure instead.
  virtual QCoro::Task<core::Result<void>> downloadWithProgress(GalleryDlDownloadRequest request,
                                                               EventSink onEvent) = 0;
  // Stops everything that runs for the key of these three values; nothing when nothing runs.
  virtual QCoro::Task<void> cancelDownloadForPlan(QString outputFilename, std::optional<QString> range, QString url) = 0;
};

// A fresh resolution of a TikTok post into its receipts (the TikTok catalog's refresh, which
// bypasses its cache). Its failures reach the caller unchanged.
class TikTokReceiptResolver {
public:
  virtual ~TikTokReceiptResolver() = default;
  virtual QCoro::Task<core::Result<GalleryDlInfo>> refreshInfo(QString url, std::optional<QString> proxyUrl) = 0;
};

}  // namespace app::engines::ports
