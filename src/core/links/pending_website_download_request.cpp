#include "core/links/pending_website_download_request.h"

#include <utility>

namespace app::core {

void PendingWebsiteDownloadRequest::set(WebsiteDownloadDeepLinkRequest request) {
    current_ = std::move(request);
    Q_EMIT changed();
}

std::optional<WebsiteDownloadDeepLinkRequest> PendingWebsiteDownloadRequest::take() {
    std::optional<WebsiteDownloadDeepLinkRequest> taken = std::exchange(current_, std::nullopt);
    if (taken) Q_EMIT changed();
    return taken;
}

}  // namespace app::core
