#pragma once

// The second way to a TikTok video post when the catalog fails: the post's embed page, whose text
// names a portable play address on the CDN. Concurrent resolutions of one post share one request;
// nothing is cached.

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/browser/agent/webview_extension_download_service.h"

#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app::browser {

// Text form "TikTokEmbedFallbackException: <message>".
class TikTokEmbedFallbackException final : public core::Exception {
 public:
  explicit TikTokEmbedFallbackException(QString message);

  const QString& message() const { return message_; }
  QString typeName() const override;
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString message_;
};

class TikTokEmbedFallbackResolver final {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{12000};
  static constexpr qint64 kMaxBodyBytes = 1048576;
  static const char* userAgent();

  // `send` is the shared general client; none: HttpClient::shared().
  explicit TikTokEmbedFallbackResolver(AgentHttpSend send = {});
  ~TikTokEmbedFallbackResolver();

  // Fails with a TikTokEmbedFallbackException.
  QCoro::Task<core::Result<engines::GalleryDlInfo>> resolvePost(QString url);

  static std::optional<QString> extractPlayUrl(const QString& pageText);
  static bool isPortableMediaUrl(const QString& url);
  static std::optional<QString> videoPostId(const QString& url);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace app::browser
