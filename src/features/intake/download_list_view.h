#pragma once

// The download list and the download manager that shows it, as the intake sees them: the rows a
// link is checked against (a copy already listed, the row a start added) and the manager that
// keeps a started link's row in view. The home screen gives it, over its download manager where
// the wiring gives one; none: the road has no list to check and nothing to show.

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace app::downloads {
struct DownloadEntity;
}  // namespace app::downloads

namespace app::intake {

class DownloadListView {
 public:
  virtual ~DownloadListView() = default;

  // The downloads listed now.
  virtual QList<downloads::DownloadEntity> downloads() const = 0;
  // A manual link is being read: the manager shows its list (no playlist or post open).
  virtual void revealForRequest();
  // A link started: nothing in the manager hides its new row (the row of `link` that is not
  // among `before`), which is scrolled into view and focused once listed.
  virtual QCoro::Task<void> handOff(QString link, QSet<qint64> before);
  // A listed download is shown: nothing in the manager hides it, and it is scrolled into view
  // and focused.
  virtual QCoro::Task<void> revealDownload(qint64 id);

 protected:
  DownloadListView() = default;
  DownloadListView(const DownloadListView&) = default;
  DownloadListView& operator=(const DownloadListView&) = default;
};

}  // namespace app::intake
