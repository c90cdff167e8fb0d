#pragma once

// The size of a link's media when the analysis gave none: a direct file's Content-Length from a
// HEAD request, or for an HLS playlist the bandwidth of its best variant times the length of
// its segments. Every request goes through the tools' HTTP client (the app's proxy, no cookies)
// and is short; any failure answers nothing, so the start goes on as before.

#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::downloads {

struct RemoteMediaSize final {
  RemoteMediaSize() = delete;

  // Bytes of the media at `url`; `bitrateKbps` stands in for a playlist that names no bandwidth.
  static QCoro::Task<std::optional<qint64>> probe(QString url, std::optional<double> bitrateKbps,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(5));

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
