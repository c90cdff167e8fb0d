#pragma once

// The website download request that arrived by link and waits for the application shell or the
// browser screen to act on it. Only the latest counts: a newer link replaces one nobody took yet.

#include "core/links/deep_links.h"

#include <QtCore/QObject>

#include <optional>

namespace app::core {

class PendingWebsiteDownloadRequest final : public QObject {
    Q_OBJECT
public:
    explicit PendingWebsiteDownloadRequest(QObject* parent = nullptr) : QObject(parent) {}
    Q_DISABLE_COPY_MOVE(PendingWebsiteDownloadRequest)

    const std::optional<WebsiteDownloadDeepLinkRequest>& current() const { return current_; }
    bool hasRequest() const { return current_.has_value(); }

    // Holds the request, in place of any earlier one; emits `changed`.
    void set(WebsiteDownloadDeepLinkRequest request);
    // The held request, which is then gone (so only one consumer acts on it); emits `changed` when
    // there was one.
    std::optional<WebsiteDownloadDeepLinkRequest> take();

Q_SIGNALS:
    void changed();

private:
    std::optional<WebsiteDownloadDeepLinkRequest> current_;
};

}  // namespace app::core
