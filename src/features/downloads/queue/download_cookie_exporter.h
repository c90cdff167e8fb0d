#pragma once

// The cookies the yt-dlp engine gets for a media link when the run brings none of its own. A link
// of a recognised platform, or one the browser did not sniff, gets its platform's signed-in
// cookies. A sniffed media link of any other site gets the built-in browser's cookies for the
// hosts the page's requests went to: the page (its Referer), the link itself, the Referer header
// the request carried and every origin whose request headers were recorded. The cookies are the
// app profile's own; no browser database is read.

#include "core/utils/task_forward.h"
#include "features/downloads/data/services/remote_media_size.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::downloads {

class DownloadCookieTextSource;
class DownloadRefererHolder;
struct SniffContext;

// The request links whose hosts a sniffed link's cookies come from, in that order.
QStringList sniffedCookieRequestUrls(const QString& url, const SniffContext& context);

// Netscape cookie text for `url`, or none. A request snapshot that is refused (too many hosts or
// cookies) is logged by its code and gives none.
QCoro::Task<std::optional<QString>> exportDownloadCookies(std::shared_ptr<DownloadCookieTextSource> cookies,
                                                          std::shared_ptr<const DownloadRefererHolder> sniffer,
                                                          QString url);

// What the download of `url` will send, gathered before it starts so that asking the server for
// the media's size carries the same: the link's browsing context laid out as for the engine, and
// the cookies the start brings or, for a link found while browsing, the ones exported for it.
QCoro::Task<RemoteMediaSize::RequestContext> downloadSizeContext(std::shared_ptr<DownloadCookieTextSource> cookies,
                                                                 std::shared_ptr<const DownloadRefererHolder> sniffer,
                                                                 QString url, std::optional<QString> cookiesFile,
                                                                 std::optional<QString> cookieText);

}  // namespace app::downloads
