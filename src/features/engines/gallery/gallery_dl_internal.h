#pragma once

// The private state of the gallery engine, shared by its two source files.

#include "core/process/contained_process_runner.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"

#include <QtCore/QDateTime>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

namespace app::engines {

// The gallery-dl process of one run.
struct GalleryDlDataSource::CliRun {
  std::shared_ptr<core::ContainedProcessHandle> handle;
  // Stopped through its process key (a pause or a cancel).
  bool killed = false;
};

// A running direct transfer: the file to delete and how to stop it.
struct GalleryDlDataSource::DirectHandle {
  QString file;
  std::function<QCoro::Task<void>()> cancel;
};

// One resolved item to fetch directly, and what its preparation worked out.
struct GalleryDlDataSource::DirectItemJob {
  std::optional<QString> cookiesFile;
  GalleryDlItem item;
  QString outputDir;
  QString fileName;
  QString processKey;  // the item's key; transfer keys extend it
  std::optional<QString> proxyUrl;
  std::optional<qint64> speedLimitBytes;
  QString pageUrl;
  std::optional<QString> ffmpegPath;
  std::optional<media_output::MediaOutputRequest> outputRequest;

  QUrl itemUrl;
  QString displayName;
  QString finalPath;
  QString workspace;
  QString partFile;
  QString transferKey;
  QString checkedProxy;
};

namespace gallery {
// The proxy configuration of one gallery-dl run: an owner-only file in an owner-only folder of
// the private temporary root, never the command line. Deleted by remove() when the run ends.
struct ProxyConfigFile {
  QString folder;
  QString path;
  void remove() const;
};
// None without a proxy; the format error "invalid_proxy_url" for a refused proxy.
core::Result<std::optional<ProxyConfigFile>> writeProxyConfig(const std::optional<QString>& proxyUrl);

// The process-wide sets of folders whose stale work folders were already swept.
QSet<QString>& sweptCliStagingRoots();
QSet<QString>& sweptDirectWorkspaceRoots();
// Sweeps the stale direct workspaces of a folder once per process.
QCoro::Task<void> sweepDirectWorkspacesOnce(QString folder);
}  // namespace gallery

}  // namespace app::engines
