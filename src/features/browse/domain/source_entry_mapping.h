#pragma once

// Listed videos and single extractions as browse rows, with the availability, upload-date and
// live-watch rules every adapter shares.

#include "features/browse/domain/range_lookahead_pager.h"
#include "features/browse/public/domain/source_browse_contract.h"
#include "features/executions/public/domain/playlist_entries.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {
struct VideoInfo;
}  // namespace app::downloads

namespace app::browse {

using executions::PlaylistVideo;

// Whether a link taken from outside input may become a row: http or https with a host.
bool isBrowsableWebLink(const QString& url);

// The video at list place i gets index firstIndex + i; a video whose link is not http(s) is left out.
QList<SourceBrowseEntry> mapVideos(const QList<PlaylistVideo>& videos, int firstIndex,
                                   core::VideoPlatform platform = core::VideoPlatform::youtube,
                                   const std::optional<SourcePublisher>& publisher = std::nullopt);
// Each video at its source position.
QList<SourceBrowseEntry> mapPositionedVideos(const QList<PositionedValue<PlaylistVideo>>& values,
                                             const std::optional<SourcePublisher>& publisher,
                                             core::VideoPlatform platform = core::VideoPlatform::youtube);
SourceBrowseEntry mapDirectInfo(const downloads::VideoInfo& info, const QString& url, int index);

// "20240105" -> that local date; anything else, or a day that does not exist, gives none.
std::optional<QDateTime> parseUploadDate(const std::optional<QString>& text);
SourceEntryAvailability entryAvailability(const std::optional<QString>& tag);
// The trimmed tag when it makes the entry unavailable.
std::optional<QString> unavailableReason(const std::optional<QString>& tag);
std::optional<QString> trimmedNonBlank(const std::optional<QString>& text);
// Media rows that are upcoming or just ended live, and not unavailable.
bool supportsLiveWatch(const SourceBrowseEntry& entry);
bool anySupportsLiveWatch(const QList<SourceBrowseEntry>& entries);

}  // namespace app::browse
