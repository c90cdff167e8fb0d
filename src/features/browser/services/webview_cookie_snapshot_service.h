#pragma once

// The built-in browser's cookies for a download: read from the browser's cookie store within a
// read budget, limited to the link's platform, and given as Netscape cookie-file text only when
// they hold a signed-in session where the platform needs one. Links of no recognised platform get
// none, so a page can never have the user's cookies sent to a host of its choosing. Nothing is
// cached: a sign-in or sign-out in the browser shows in the next snapshot.

#include "features/browser/services/native_cookie_extractor.h"
#include "features/downloads/queue/queue_ports.h"

#include <chrono>
#include <functional>

namespace app::core {
enum class VideoPlatform;
}

namespace app::browser {

class WebViewCookieSnapshotService final : public downloads::DownloadCookieTextSource {
 public:
  // The cookies of a domain; none when the read ran out of its budget.
  using CookieReader = std::function<QCoro::Task<std::optional<QList<NativeCookie>>>(QString domain)>;
  static constexpr std::chrono::milliseconds kReadBudget{3000};
  static constexpr qsizetype kCookieLimit = 2048;

  explicit WebViewCookieSnapshotService(CookieReader cookieReader);
  // Over the host's cookie channel, each read limited to the budget.
  static std::shared_ptr<WebViewCookieSnapshotService> overChannel(QPointer<host::MethodChannel> channel,
                                                                   std::chrono::milliseconds readBudget = kReadBudget);

  // Cookie text for a download link (download mode), or none: no recognised platform, no usable
  // cookie, no signed-in session where the platform needs one, or the budget ran out.
  QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString url) override;

  // The domain whose cookies a platform's links get.
  static QString snapshotDomain(core::VideoPlatform platform);
  // Steps 4 to 8 of a snapshot over the cookies read for the platform; none (with the warning
  // "cookie_snapshot_cookie_limit") above kCookieLimit distinct cookies.
  static std::optional<QString> platformSnapshot(const QList<NativeCookie>& cookies, core::VideoPlatform platform,
                                                 bool downloadMode, const QDateTime& now);

 private:
  CookieReader cookieReader_;
};

}  // namespace app::browser
