#pragma once

// The size of a link's media when the analysis gave none: a direct file's Content-Length from a
// HEAD request, or for an HLS playlist the bandwidth of its best variant times the length of
// its segments. Every request goes through the tools' HTTP client (the app's proxy) and is short;
// any failure answers nothing, so the start goes on as before. A link found while browsing is
// asked with what its download sends, by the relay's rule: a scoped origin refuses anything less.

#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::downloads {

struct RemoteMediaSize final {
  RemoteMediaSize() = delete;

  using Headers = QList<QPair<QString, QString>>;

  // What the download of the link sends. With header scopes each request carries its scope's
  // headers and the jar's cookies for its host, as the relay puts them; without, the plain
  // headers go everywhere (as the tool sends them) with the jar's cookies for the host.
  struct RequestContext {
    QMap<QString, Headers> headerScopes;
    Headers headers;
    // Netscape cookie-file text; else the file that holds it.
    std::optional<QString> cookieJar;
    std::optional<QString> cookiesFile;
  };

  // The context a tool request carries: its header scopes, its plain headers and its cookies.
  static RequestContext contextOf(const QMap<QString, Headers>& headerScopes, const Headers& headers,
                                  const std::optional<QString>& cookieText, const std::optional<QString>& cookiesFile);

  // Bytes of the media at `url`; `bitrateKbps` stands in for a playlist that names no bandwidth.
  static QCoro::Task<std::optional<qint64>> probe(QString url, std::optional<double> bitrateKbps,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(5),
                                                  RequestContext context = {});

  // What a playlist text says: the highest BANDWIDTH among its variants (bit/s) and the address
  // of that variant, or, for a media playlist, the sum of its segment lengths.
  struct Playlist {
    std::optional<qint64> bandwidth;
    QString variant;
    std::optional<double> seconds;
  };
  static std::optional<Playlist> readPlaylist(const QByteArray& text);
};

}  // namespace app::downloads
