#include "features/intake/download_list_view.h"

#include <QCoro/QCoroTask>

namespace app::intake {

// A list with no manager behind it: nothing to show.
void DownloadListView::revealForRequest() {}

QCoro::Task<void> DownloadListView::handOff(QString, QSet<qint64>) { co_return; }

QCoro::Task<void> DownloadListView::revealDownload(qint64) { co_return; }

}  // namespace app::intake
