#pragma once

// A link given again while the list already holds a download of it: the road asks before it
// starts a second full copy. Links are the same when they normalise alike (tracking and share
// parameters, parameter order, aliases of a platform's host), against the row's link and the page
// it came from. Once the media is known, another link to it is the same too: the row noted the
// same media key (the site and its id of the media) when it was analysed or its run described it.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::intake {

// What the user answered; `cancel` also when the question was dismissed.
enum class DuplicateLinkChoice { downloadAgain, showIt, cancel };

struct DuplicateDownload {
  downloads::DownloadEntity row;
  // Not finished yet (queued, running, paused, waiting): "already in the list" rather than
  // "already downloaded".
  bool unfinished = false;
};

// The row of `link` the question is about: an unfinished one first, else the newest completed
// one. Failed and cancelled rows ask nothing (giving the link again is how they are tried anew),
// nor do rows of the private vault, which the list does not show.
std::optional<DuplicateDownload> findDuplicateDownload(const QList<downloads::DownloadEntity>& rows,
                                                       const QString& link,
                                                       const std::optional<QString>& mediaKey = std::nullopt);

}  // namespace app::intake
