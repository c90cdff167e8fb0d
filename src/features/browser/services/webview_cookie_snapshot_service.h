#pragma once

// The built-in browser's cookies for a download: read from the browser's cookie store within a
// read budget, limited to the link's platform, and given as Netscape cookie-file text only when
// they hold a signed-in session where the platform needs one. Links of no recognised platform get
// none, so a page can never have the user's cookies sent to a host of its choosing. Nothing is
// cached: a sign-in or sign-out in the browser shows in the next snapshot.

#include "features/browser/services/native_cookie_extractor.h"
#include "features/downloads/public/queue/queue_ports.h"

#include <QtCore/QStringList>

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
  using Snapshot = core::Result<std::optional<QString>>;
  static constexpr std::chrono::milliseconds kReadBudget{3000};
  static constexpr qsizetype kCookieLimit = 2048;
  static constexpr qsizetype kRequestHostLimit = 8;

  // `readBudget` is what the reader is held to; it is reported by a time-out.
  explicit WebViewCookieSnapshotService(CookieReader cookieReader, std::chrono::milliseconds readBudget = kReadBudget);
  // Over the host's cookie channel, each read limited to the budget.
  static std::shared_ptr<WebViewCookieSnapshotService> overChannel(QPointer<desktop::MethodChannel> channel,
                                                                   std::chrono::milliseconds readBudget = kReadBudget);

  // Cookie text for a download link (download mode), or none: no recognised platform, no usable
  // cookie, no signed-in session where the platform needs one, too many cookies, or the budget ran
  // out.
  QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString url) override;
  // The same, but a budget that ran out is a failure holding
  // downloads::WebViewCookieSnapshotTimeoutException, and too many cookies the format error
  // "cookie_snapshot_cookie_limit".
  QCoro::Task<Snapshot> netscapeForDownloadUrlOrThrow(QString url) override;
  // Cookie text for a page link (page mode), or none.
  QCoro::Task<std::optional<QString>> netscapeForUrl(QString url);
  // Cookie text for the hosts of request links (http and https without user information; others
  // are skipped), one read per host, no sign-in rule; none without a host or a cookie, or when the
  // budget ran out. More than kRequestHostLimit hosts or kCookieLimit cookies are the format
  // errors "cookie_snapshot_host_limit" and "cookie_snapshot_cookie_limit".
  QCoro::Task<Snapshot> netscapeForRequestUrls(QStringList urls) override;

  // The domain whose cookies a platform's links get.
  static QString snapshotDomain(core::VideoPlatform platform);
  // Steps 4 to 8 of a snapshot over the cookies read for the platform; none (with the warning
  // "cookie_snapshot_cookie_limit") above kCookieLimit distinct cookies.
  static std::optional<QString> platformSnapshot(const QList<NativeCookie>& cookies, core::VideoPlatform platform,
                                                 bool downloadMode, const QDateTime& now);
  // The distinct lower-cased hosts of the usable request links, in first-seen order; the format
  // error "cookie_snapshot_host_limit" above kRequestHostLimit.
  static core::Result<QStringList> requestHosts(const QStringList& urls);
  // The live cookies of several hosts' reads as one cookie file; none without a cookie.
  static Snapshot requestSnapshot(const QList<QList<NativeCookie>>& reads, const QDateTime& now);

 private:
  QCoro::Task<Snapshot> platformRead(QString url, bool downloadMode);

  CookieReader cookieReader_;
  std::chrono::milliseconds readBudget_;
};

}  // namespace app::browser
