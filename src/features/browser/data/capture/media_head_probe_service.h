#pragma once

// Looks at an intercepted media address with one HEAD request (no body, no cookies, at most 5 s,
// through the app's client and proxy) to learn its real type, size and range support. The big
// platform CDNs are never asked.

#include "core/utils/task_forward.h"
#include "features/browser/domain/capture/intercepted_media.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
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

class MediaHeadProbeService final {
 public:
  static constexpr std::chrono::milliseconds kLimit{5000};

  // The app's shared client unless one is given.
  explicit MediaHeadProbeService(std::shared_ptr<core::HttpClient> client = {},
                                 std::chrono::milliseconds limit = kLimit);

  QCoro::Task<std::optional<HeadProbeResult>> probe(QString url, QList<std::pair<QString, QString>> headers) const;
  // The record itself when nothing was learned, else a copy with the probed values.
  QCoro::Task<InterceptedMedia> enrich(InterceptedMedia media) const;

  static MediaCategory refineCategory(MediaCategory category, const std::optional<QString>& contentType);
  static bool isSkippedHost(const QString& host);

 private:
  std::shared_ptr<core::HttpClient> client() const;

  mutable std::shared_ptr<core::HttpClient> client_;
  std::chrono::milliseconds limit_;
};

}  // namespace app::browser
