#pragma once

// What a result row's play, retry and menu do with the download it shows, through the download
// list's operations; shared by every list of results.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QPoint>

#include <memory>

class QWidget;

namespace app::download_views {
struct DownloadActionServices;
}

namespace app::explore {

void playResultDownload(QWidget* host, const std::shared_ptr<const download_views::DownloadActionServices>& actions,
                        const downloads::DownloadEntity& download);
void retryResultDownload(QWidget* host, const std::shared_ptr<const download_views::DownloadActionServices>& actions,
                         qint64 id);
// The row's menu (open folder, copy link, delete) at `globalAt`.
void showResultRowMenu(QWidget* host, const std::shared_ptr<const download_views::DownloadActionServices>& actions,
                       const downloads::DownloadEntity& download, const QPoint& globalAt);

}  // namespace app::explore
