#pragma once

// The one way into TikWM for the rest of the application: resolved posts are kept 30 s per
// (proxy, trimmed URL), concurrent requests for one key share one resolution, and every failure
// is a TikTokCatalogException. Download paths ask for a fresh resolution (`refreshInfo`).

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"
#include "features/engines/public/gallery/gallery_dl_port.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::engines {

class TikwmDataSource;
struct TikTokPostCatalog;
struct TikTokResolvedPost;

// Text form "TikTokCatalogException: <message>".
class TikTokCatalogException final : public core::Exception {
 public:
  explicit TikTokCatalogException(QString message);

  const QString& message() const { return message_; }
  QString typeName() const override;
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString message_;
};

class TikTokCatalogDataSource final : public ports::TikTokReceiptResolver {
 public:
  struct Options {
    // None: a TikWM data source on the shared client.
    std::shared_ptr<TikwmDataSource> tikwm;
    // Local time of cache entries; none: the current time.
    std::function<QDateTime()> clock;
  };

  TikTokCatalogDataSource();
  explicit TikTokCatalogDataSource(Options options);
  ~TikTokCatalogDataSource() override;
  TikTokCatalogDataSource(const TikTokCatalogDataSource&) = delete;
  TikTokCatalogDataSource& operator=(const TikTokCatalogDataSource&) = delete;

  // Cached while fresh.
  QCoro::Task<core::Result<TikTokResolvedPost>> resolvePost(QString url, std::optional<QString> proxyUrl = std::nullopt);
  // Drops the cached entry first; joins a resolution of the same key that is running.
  QCoro::Task<core::Result<TikTokResolvedPost>> refreshPost(QString url, std::optional<QString> proxyUrl = std::nullopt);
  QCoro::Task<core::Result<TikTokPostCatalog>> extractCatalog(QString url, std::optional<QString> proxyUrl = std::nullopt);
  QCoro::Task<core::Result<GalleryDlInfo>> extractInfo(QString url, std::optional<QString> proxyUrl = std::nullopt);
  QCoro::Task<core::Result<GalleryDlInfo>> refreshInfo(QString url, std::optional<QString> proxyUrl) override;

 private:
  struct State;
  struct Flight;
  QCoro::Task<core::Result<TikTokResolvedPost>> resolve(QString sourceUrl, std::optional<QString> proxyUrl, bool fresh);

  std::shared_ptr<State> state_;
};

}  // namespace app::engines
