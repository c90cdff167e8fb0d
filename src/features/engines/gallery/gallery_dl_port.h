#pragma once
// What the download repository calls of the gallery-dl engine.
// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/errors/result.h"
#include "features/engines/gallery/gallery_dl_events.h"
#include <QCoro/QCoroTask>
#endif
#include <QtCore/QString>

#include <functional>
#include <optional>

// In the namespace of the repository's other ports, which name this interface beside them.
namespace app::downloads::ports {

// The gallery-dl engine.
class GalleryDlDataSource {
public:
  // Receives each event of a run in order; the run goes on once the returned task completes.
  using EventSink = std::function<QCoro::Task<>(GalleryDlProgressEvent event)>;

  virtual ~GalleryDlDataSource() = default;
  // Runs one download and completes after its terminal event. A proxy that fails the proxy check
  // ("invalid_proxy_url") or an unexpected error is the result's failure instead.
  virtual QCoro::Task<core::Result<void>> downloadWithProgress(GalleryDlDownloadRequest request,
                                                               EventSink onEvent) = 0;
  // Stops everything that runs for the key of these three values; nothing when nothing runs.
  virtual QCoro::Task<> cancelDownloadForPlan(QString outputFilename, std::optional<QString> range, QString url) = 0;
};

}  // namespace app::downloads::ports
