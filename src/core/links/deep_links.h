#pragma once

// The download links of the app's own URL scheme, as other programs and web pages open them:
//
//   <scheme>://download?id=<id>                       a hand-off to the download inbox
//   <scheme>://download?url=<link>[&quality=<q>]...   a website download request
//   <scheme>://browser-update?id=<id>                 a companion-browser update hand-off
//
// Queries are read leniently (a broken escape does not lose the link). The dispatcher sends
// hand-offs by id to the inbox and website requests, once per 3 s, to whoever acts on them.

#include "core/links/uri.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace app::core {

enum class WebsiteDownloadQualityMode { appDefault, bestAvailable, resolution, unsupported };
QString toString(WebsiteDownloadQualityMode mode);

struct WebsiteDownloadQuality {
    WebsiteDownloadQualityMode mode = WebsiteDownloadQualityMode::appDefault;
    // Trimmed as requested; none for the application default.
    std::optional<QString> text;
    // Pixels; only for `resolution`.
    std::optional<int> height;

    // Never fails: text nobody recognises is `unsupported` with that text.
    static WebsiteDownloadQuality parse(const std::optional<QString>& text);

    friend bool operator==(const WebsiteDownloadQuality&, const WebsiteDownloadQuality&) = default;
};

enum class WebsiteDownloadDeepLinkError { invalidUrl };
QString toString(WebsiteDownloadDeepLinkError error);

struct WebsiteDownloadDeepLinkRequest {
    // Every url and quality value as written, so that a repeat of the same link is recognised even
    // when it is invalid.
    QString fingerprint;
    // None when invalid.
    std::optional<QString> url;
    WebsiteDownloadQuality quality;
    // None when valid.
    std::optional<WebsiteDownloadDeepLinkError> error;

    bool isValid() const { return !error.has_value(); }

    // A missing, repeated or non-web "url" still gives a request, with `invalidUrl`, so that the
    // consumer can tell the user.
    static WebsiteDownloadDeepLinkRequest fromUri(const Uri& uri);

    friend bool operator==(const WebsiteDownloadDeepLinkRequest&, const WebsiteDownloadDeepLinkRequest&) = default;
};

// Drops a website link seen in the last 3 s: a double-clicked web button opens the link twice.
class RecentWebsiteDownloadDeepLinkGuard final {
public:
    // Monotonic by default, so a change of the wall clock neither expires nor keeps entries; an
    // injected clock that goes back still only expires them.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kWindow{3000};
    static constexpr int kMaxEntries = 32;

    explicit RecentWebsiteDownloadDeepLinkGuard(Clock clock = {});

    // True (and remembered) unless the fingerprint was accepted less than 3 s ago.
    bool accept(const QString& fingerprint);
    int size() const { return static_cast<int>(entries_.size()); }

private:
    Clock clock_;
    // In order of acceptance.
    QList<std::pair<QString, std::chrono::steady_clock::time_point>> entries_;
};

class DownloadDeepLinkDispatcher final {
public:
    // Receives every download link whose query has an "id".
    using InboxCallback = std::function<QCoro::Task<void>(const Uri& link)>;
    // Receives website requests, invalid ones included, at most once per fingerprint in 3 s.
    using WebsiteRequestCallback = std::function<void(const WebsiteDownloadDeepLinkRequest& request)>;

    DownloadDeepLinkDispatcher(InboxCallback inbox, WebsiteRequestCallback websiteRequest,
                               RecentWebsiteDownloadDeepLinkGuard::Clock clock = {});

    // For a link with the host "download"; the caller has checked scheme and host.
    QCoro::Task<void> dispatch(Uri link);

private:
    InboxCallback inbox_;
    WebsiteRequestCallback websiteRequest_;
    RecentWebsiteDownloadDeepLinkGuard guard_;
};

}  // namespace app::core
