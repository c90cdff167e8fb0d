#pragma once

// Where the intake sends a text that is more than one item instead of reading it as one link:
// several links to the batch import, a YouTube playlist to its sheet, a channel or a listing to
// the source dialog, words to the search sheet. The front door that holds the text implements it
// (the home screen, with the dialogs the wiring gives it); a route it does not take leaves the
// text to the road, which reads it as one item or shows the field's error. The road checks
// `takes` before it waits on a route.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::intake {

class LinkRoutes {
 public:
  enum class Route { batchImport, youtubePlaylist, sourcePicker, searchSheet };

  virtual ~LinkRoutes() = default;

  // Whether this front door takes `route` now.
  virtual bool takes(Route route) const = 0;

  // Several links: the batch import, pre-filled.
  virtual QCoro::Task<void> showBatchImport(QString text);
  // A YouTube playlist link (or a video in one): the playlist sheet, done when it closed.
  virtual QCoro::Task<void> showYouTubePlaylistSheet(QString link);
  // A channel or author link, or one whose probe is a collection of at least 2 entries: the
  // source dialog, done when it closed. False: no dialog took the link, which goes on as one item.
  virtual QCoro::Task<bool> openSourcePicker(QString link);
  // Words instead of a link: the search sheet with them as its first search, done when it closed
  // with the picked video's link, or none.
  virtual QCoro::Task<std::optional<QString>> openSearchSheet(QString words);

 protected:
  LinkRoutes() = default;
  LinkRoutes(const LinkRoutes&) = default;
  LinkRoutes& operator=(const LinkRoutes&) = default;
};

// Whether `routes` (none: no route at all) take `route`.
inline bool takesRoute(const std::shared_ptr<LinkRoutes>& routes, LinkRoutes::Route route) {
  return routes && routes->takes(route);
}

}  // namespace app::intake
