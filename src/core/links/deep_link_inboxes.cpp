/*
 * Reads the one id out of a hand-off link, checks it and logs the outcome. Both handlers pass
 * their link and an inbox label to the same helper, which picks its message by whether
 * deepLinkHandOffId gives an id.
 */
#include "core/links/deep_link_inboxes.h"

#include "core/links/safe_uri.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::core {

namespace {

bool isHandOffIdCharacter(QChar c) {
    const char16_t u = c.unicode();
    // Compared by range because QChar::isLetterOrNumber would also let in letters and digits
    // outside ASCII, such as "é".
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
}

// The id goes into the log only once it is known to be a harmless token.
void logInboxHandOff(const AppLogger* logger, const QString& inbox, const Uri& link) {
    const AppLogger& log = logger ? *logger : appLogger;
    if (const auto id = deepLinkHandOffId(link)) {
        log.warning(QStringLiteral("[Deep links] %1 hand-off %2 not taken: the inbox is not available yet").arg(inbox, *id));
    } else {
        log.warning(QStringLiteral("[Deep links] %1 hand-off ignored: the id is missing, repeated or not a short token").arg(inbox));
    }
}

}  // namespace

bool isValidDeepLinkHandOffId(QStringView id) {
    if (id.isEmpty() || id.size() > kMaxDeepLinkHandOffIdLength) return false;
    return std::all_of(id.begin(), id.end(), isHandOffIdCharacter);
}

std::optional<QString> deepLinkHandOffId(const Uri& link) {
    const QueryParametersAll parameters = SafeUriQuery(link).safeQueryParametersAll();
    for (const auto& [key, values] : parameters) {
        if (key != u"id") continue;
        // Two values under the key, say "a" and "b", give none rather than the first, so a link
        // can't mean one id here and another to a different reader.
        if (values.size() != 1 || !isValidDeepLinkHandOffId(values.front())) return std::nullopt;
        return values.front();
    }
    return std::nullopt;
}

QCoro::Task<void> LoggingDownloadInboxHandler::handle(Uri link) {
    logInboxHandOff(logger_, QStringLiteral("Download inbox"), link);
    co_return;
}

QCoro::Task<void> LoggingBrowserUpdateInboxHandler::handle(Uri link) {
    logInboxHandOff(logger_, QStringLiteral("Browser update"), link);
    co_return;
}

}  // namespace app::core
