#pragma once

// Hand-offs by id: "<scheme>://download?id=<id>" for the download inbox and
// "<scheme>://browser-update?id=<id>" for the companion browser's updates. The inboxes themselves
// come with their own subsystems; until then the default handlers check the id and log the link.
//
// An id comes from any program or web page and will name a file in an inbox folder, so it is
// trusted only as a short token: 1 to 128 ASCII letters, digits, "-" and "_". Anything else ("..",
// a slash, NUL or other control characters, a repeated "id") is refused before it can be used.

#include "core/links/uri.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

namespace app::core {

class AppLogger;

inline constexpr qsizetype kMaxDeepLinkHandOffIdLength = 128;

bool isValidDeepLinkHandOffId(QStringView id);
// The link's one "id" value when it is a valid token; none otherwise.
std::optional<QString> deepLinkHandOffId(const Uri& link);

class DownloadInboxHandler {
public:
    virtual ~DownloadInboxHandler() = default;
    // Must not throw; a failure is the handler's to log.
    virtual QCoro::Task<void> handle(Uri link) = 0;
};

class BrowserUpdateInboxHandler {
public:
    virtual ~BrowserUpdateInboxHandler() = default;
    virtual QCoro::Task<void> handle(Uri link) = 0;
};

// Logs a valid hand-off as waiting for the inbox and a refused one as ignored.
class LoggingDownloadInboxHandler final : public DownloadInboxHandler {
public:
    // The application's logger when none is given.
    explicit LoggingDownloadInboxHandler(const AppLogger* logger = nullptr) : logger_(logger) {}
    QCoro::Task<void> handle(Uri link) override;

private:
    const AppLogger* logger_;
};

class LoggingBrowserUpdateInboxHandler final : public BrowserUpdateInboxHandler {
public:
    explicit LoggingBrowserUpdateInboxHandler(const AppLogger* logger = nullptr) : logger_(logger) {}
    QCoro::Task<void> handle(Uri link) override;

private:
    const AppLogger* logger_;
};

}  // namespace app::core
