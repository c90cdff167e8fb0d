#pragma once

// TikTok posts resolved through the TikWM web resolver: one form POST per post answers its video
// variants, its sound track, its photos and its metadata. Every request of the process waits its
// turn in one serial queue and starts at least 1.1 s (monotonic) after the previous one ended.

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class HttpClient;
template <typename T>
class Result;
}  // namespace app::core

namespace app::preferences {
class PreferenceStore;
}

namespace app::engines {

struct GalleryDlInfo;
struct TikTokResolvedPost;

// Overrides the resolver endpoint (an https URL whose path is "/api/"); absent or empty keeps the
// built-in one.
inline constexpr char kTikwmEndpointKey[] = "tikwm_endpoint";

// A failure of the request or of its answer. Text form "TikwmException: <message>".
class TikwmException final : public core::Exception {
 public:
  explicit TikwmException(QString message);

  const QString& message() const { return message_; }
  QString typeName() const override;
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString message_;
};

class TikwmDataSource final {
 public:
  using ProxyClientFactory = std::function<std::shared_ptr<core::HttpClient>(const QString& proxyUrl)>;

  struct Options {
    QString endpoint = defaultEndpoint();
    // Without a proxy; never closed here. None: the application's shared client.
    std::shared_ptr<core::HttpClient> client;
    // A client routed through a proxy, closed after its one request. None: `createProxyClient`.
    ProxyClientFactory proxyClientFactory;
    // For the POST with its whole body, from the moment it is sent.
    std::chrono::milliseconds limit{30000};
  };

  static QString defaultEndpoint();
  // The endpoint of the stored settings, else the built-in one.
  static QString endpointFromPreferences(const preferences::PreferenceStore* preferences);
  // A raw client routed through `proxyUrl` by configureHttpClientProxy; its errors pass through
  // after the client was closed.
  static std::shared_ptr<core::HttpClient> createProxyClient(const QString& proxyUrl);

  TikwmDataSource();
  explicit TikwmDataSource(Options options);

  // The post as a gallery analysis. Fails with a TikwmException, or with the proxy set-up's own
  // error, or with a FormatException for a media text that is no URL reference.
  QCoro::Task<core::Result<GalleryDlInfo>> extractInfo(QString url, std::optional<QString> proxyUrl = std::nullopt) const;
  // extractInfo, then its typed receipts.
  QCoro::Task<core::Result<TikTokResolvedPost>> resolvePost(QString url,
                                                            std::optional<QString> proxyUrl = std::nullopt) const;

  // The answer read into the analysis of `requestedUrl`; `endpoint` resolves relative media.
  static core::Result<GalleryDlInfo> readAnswer(int status, const QByteArray& body, const QString& requestedUrl,
                                                const QString& endpoint);
  // The typed post of an analysis.
  static core::Result<TikTokResolvedPost> toResolvedPost(const GalleryDlInfo& info);

 private:
  Options options_;
};

}  // namespace app::engines
