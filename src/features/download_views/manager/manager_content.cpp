/*
 * Answers what is shown and what can be selected, copying the filtered list into visibleList on
 * first demand and reusing that copy afterwards.
 */
#include "features/download_views/manager/manager_content.h"

namespace app::download_views::manager {

const QList<downloads::DownloadEntity>& ManagerContent::visibleDownloads() const {
  // Code that sets visibleFiltered must also raise visibleStale, or the previous visibleList is
  // returned.
  if (visibleStale && visibleFiltered) {
    visibleList = visibleFiltered->toList();
    visibleStale = false;
  }
  return visibleList;
}

const QList<downloads::DownloadEntity>& ManagerContent::selectableDownloads() const {
  return selectableList ? *selectableList : visibleDownloads();
}

qsizetype ManagerContent::visibleCount() const {
  return visibleFiltered ? visibleFiltered->size() : visibleList.size();
}

QSet<qint64> ManagerContent::selectableIds() const {
  QSet<qint64> ids;
  // Takes the ids straight from the shared records, so no copy of the downloads is made.
  if (!selectableList && visibleFiltered) {
    ids.reserve(visibleFiltered->size());
    for (DownloadRef download : visibleFiltered->downloads) ids.insert(download->id);
    return ids;
  }
  for (const downloads::DownloadEntity& download : selectableDownloads()) ids.insert(download.id);
  return ids;
}

}  // namespace app::download_views::manager
