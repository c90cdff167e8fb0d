#pragma once

// Looks at an intercepted media address with one HEAD request (no body, no cookies, at most 5 s,
// through the app's client and proxy) to learn its real type, size and range support. The big
// platform CDNs are never asked, and a name (other than the page's own host) is looked up first:
// a public-looking name that leads into the user's machine or network is not asked either.

#include "core/utils/task_forward.h"
#include "features/browser/domain/capture/intercepted_media.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::core {
class HttpClient;
}

namespace app::browser {

struct HeadProbeResult {
  std::optional<qint64> contentLength;
  std::optional<QString> contentType;
  bool acceptsRanges = false;
  bool operator==(const HeadProbeResult&) const = default;
};

// The addresses a host name resolves to, as text ("93.184.216.34", "::1"); none when it does not
// resolve within `limit`.
using MediaHostResolver = std::function<QCoro::Task<QStringList>(QString host, std::chrono::milliseconds limit)>;

class MediaHeadProbeService final {
 public:
  static constexpr std::chrono::milliseconds kLimit{5000};

  // The app's shared client and the system's resolver unless others are given.
  explicit MediaHeadProbeService(std::shared_ptr<core::HttpClient> client = {},
                                 std::chrono::milliseconds limit = kLimit, MediaHostResolver resolve = {});

  // `pageUrl`: the page the address was reported on, whose own host is asked without a look-up.
  QCoro::Task<std::optional<HeadProbeResult>> probe(QString url, QList<std::pair<QString, QString>> headers,
                                                    std::optional<QString> pageUrl = std::nullopt) const;
  // The record itself when nothing was learned, else a copy with the probed values.
  QCoro::Task<InterceptedMedia> enrich(InterceptedMedia media, std::optional<QString> pageUrl = std::nullopt) const;

  // The system's look-up (QHostInfo), off the UI thread.
  static QCoro::Task<QStringList> lookUpHost(QString host, std::chrono::milliseconds limit);

  static MediaCategory refineCategory(MediaCategory category, const std::optional<QString>& contentType);
  static bool isSkippedHost(const QString& host);

 private:
  std::shared_ptr<core::HttpClient> client() const;

  mutable std::shared_ptr<core::HttpClient> client_;
  std::chrono::milliseconds limit_;
  MediaHostResolver resolve_;
};

}  // namespace app::browser
