#pragma once

// Answers the requests the in-page media agent posts on "TarnuExtensionDownload": one call checks
// one message against the page the web view shows and its bridge token, runs it and gives the
// answer object ({"requestId", "ok", "value"|"error"}); it never fails. Seven request types:
// the platform catalog of a TikTok or Facebook post, and six kinds of download (a direct file, a
// subtitle, an image, an image batch, a media collection, a whole hand-off envelope). Everything
// it needs is read through its dependencies at the moment of use; it keeps no request state.

#include "core/errors/result.h"
#include "core/network/tool_http_client.h"
#include "core/utils/task_forward.h"
#include "features/browser/agent/platform_catalog_rules.h"
#include "features/browser/domain/services/browser_download_intent_materializer.h"
#include "features/browser/inbox/download_inbox_handler.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
struct HttpClientRequest;
class Uri;
}  // namespace app::core

namespace app::database {
class GeneratedAppDatabase;
}

namespace app::engines {
class TikTokCatalogDataSource;
struct GalleryDlInfo;
}

namespace app::browser {

class BrowserSessionCookieVault;
class TikTokEmbedFallbackResolver;
struct BrowserDirectFileDownloadRequest;

// One HTTP exchange; the probe's own client is made and closed per call.
using AgentHttpSend = std::function<QCoro::Task<core::ToolHttpResponse>(core::HttpClientRequest)>;

struct WebViewExtensionDownloadDependencies {
  // The intent journal's database.
  database::GeneratedAppDatabase* database = nullptr;
  std::shared_ptr<BrowserSessionCookieVault> sessionCookies;
  // Netscape cookie text for the hosts of the request URLs (the web view's cookie snapshot).
  std::function<QCoro::Task<core::Result<std::optional<QString>>>(QStringList urls)> cookieSnapshot;
  // The hand-off materializer and the gallery starts.
  BrowserMaterializerDependencies materializer;
  // The in-app direct-file road.
  DirectFileServices directFiles;
  // Remembers a resolved gallery so that its download takes these items without analysis.
  std::function<void(QString url, engines::GalleryDlInfo info)> rememberGallery;
  // A catalog data source of its own, so that its cache is not the download path's.
  std::shared_ptr<engines::TikTokCatalogDataSource> tikTokCatalog;
  std::shared_ptr<TikTokEmbedFallbackResolver> embedFallback;
  // The formats of a Facebook page from a yt-dlp analysis.
  std::function<QCoro::Task<core::Result<platform_catalog::CatalogAnalysis>>(QString url)> analyseCatalogFormats;
  // The TikWM probe: one exchange on a fresh client (no redirects followed by it, no decompression).
  AgentHttpSend probe;
  // The journal's clock; none: the current time.
  std::function<QDateTime()> clock;
};

class WebViewExtensionDownloadService final {
 public:
  using Dependencies = WebViewExtensionDownloadDependencies;
  using Json = nlohmann::ordered_json;

  static constexpr qsizetype kSubtitleLimit = 16384;
  static constexpr qsizetype kCollectionLimit = 262144;
  static constexpr qsizetype kBatchLimit = 262144;
  static constexpr qsizetype kImageLimit = 24576;

  // The dependencies are read afresh for every request.
  explicit WebViewExtensionDownloadService(std::function<Dependencies()> dependencies);

  // `message` is the channel's message: a JSON text (a string value) or the decoded object.
  QCoro::Task<Json> handle(Json message, std::optional<QString> currentUrl, std::optional<QString> bridgeToken,
                           std::optional<QString> youtubePoToken = std::nullopt) const;

  // The script that hands an answer to the page: a "__tarnu_inapp_download_result" event whose
  // detail is the answer's JSON text.
  static QString resultScript(const Json& answer);

  // Page binding.
  static std::optional<core::Uri> canonicalBoundPageUri(const QString& url);
  static bool sameBoundPage(const QString& currentPageUrl, const QString& requestedPageUrl);
  static bool sameHttpsOrigin(const QString& boundPageUrl, const QString& candidateUrl);
  static bool matchesActivePage(const QString& boundPageUrl, const QString& candidateUrl);
  // A text "<prefix>_" followed by 24 lower-case hexadecimal digits under `key` of `intent`.
  static bool validOpaqueId(const Json& intent, const char* key, const QString& prefix);

  // A short text for logs: a format or catalog error's message, else the error's type name; cut
  // to 240 characters.
  static QString safeErrorDetail(const core::ExceptionPtr& error);

  // The TikTok rules of a direct file from a TikTok page; a FormatException
  // "tiktok_media_page_invalid" or "tiktok_non_post_media".
  static core::Result<void> validateTikTokDirectFile(const BrowserDirectFileDownloadRequest& request);
  // A fresh download address for an expired TikTok file; the same request when nothing is
  // refreshed or the refresh failed.
  QCoro::Task<BrowserDirectFileDownloadRequest> refreshTikTokReceipt(BrowserDirectFileDownloadRequest request) const;
  // Where a TikWM address leads; the address itself for any other host or any failure.
  QCoro::Task<QString> resolveTikwmRedirect(QString url, BrowserHeaderList headers) const;

  // The post's gallery through the catalog, then the embed page; a TikTokCatalogException when
  // both fail.
  QCoro::Task<core::Result<engines::GalleryDlInfo>> resolveTikTokCatalog(QString url) const;

 private:
  struct Request;
  QCoro::Task<Json> run(Request request) const;
  QCoro::Task<Json> resolvePlatformCatalog(Json payload, std::optional<QString> boundPage) const;
  QCoro::Task<Json> facebookCatalog(core::Uri pageUri) const;
  QCoro::Task<Json> tikTokCatalog(core::Uri pageUri, QString pageAsSent) const;
  QCoro::Task<bool> materializeEnvelope(std::optional<QString> cookies, BrowserDownloadEnvelope envelope,
                                        QString payloadJson, QString requestId, std::optional<QString> poToken) const;

  std::function<Dependencies()> dependencies_;
};

// What the agent reports on "TarnuMediaAgentStatus": how many media it catalogued on a page.
struct WebViewMediaAgentCatalogStatus {
  int count = 0;
  // Without its fragment.
  QString pageUrl;

  bool operator==(const WebViewMediaAgentCatalogStatus&) const = default;
};

class WebViewMediaExtensionService final {
 public:
  static constexpr qsizetype kMaxStatusBytes = 4096;
  static constexpr int kMaxCount = 512;

  // None for anything but a valid status message with the expected token. `message` is a JSON
  // text (a string value) or the decoded value.
  static std::optional<WebViewMediaAgentCatalogStatus> parseCatalogStatus(const nlohmann::ordered_json& message,
                                                                          const std::optional<QString>& expectedToken);
};

}  // namespace app::browser
