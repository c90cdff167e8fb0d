/*
 * Turns a download link into either an inbox hand-off or a website request with a url, a quality
 * and a fingerprint. Dispatch looks for an id first; without one it builds the request, runs its
 * fingerprint past the guard and hands what passes to the website callback. A link with an
 * unusable url travels the same path, carrying an error instead. The guard's list of recent
 * fingerprints is what carries over from one link to the next.
 */
#include "core/links/deep_links.h"

#include "core/links/safe_uri.h"
#include "core/links/validators.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace app::core {

namespace {

// Points into `parameters`, so the result holds only while that container lives unchanged. Null
// means no entry has exactly this name, case included.
const QStringList* deepLinkQueryValues(const QueryParametersAll& parameters, QStringView key) {
    for (const auto& [name, values] : parameters) {
        if (name == key) return &values;
    }
    return nullptr;
}

// Each value as its length in UTF-16 units, ":" and itself, so that no value can pass for two.
QString deepLinkFingerprintPart(const QStringList* values) {
    // An absent key can't pass for a present value, whose part starts with a digit. The single
    // value "a|1:b" gives "5:a|1:b", while the values "a" and "b" give "1:a|1:b".
    if (!values) return QStringLiteral("-");
    QStringList items;
    items.reserve(values->size());
    for (const QString& value : *values) items.append(QString::number(value.size()) + QLatin1Char(':') + value);
    return items.join(QLatin1Char('|'));
}

// Expects a key already in lower case and without white space. Names like "4k" hold no height in
// digits, so the pattern in parse could not read them.
std::optional<int> deepLinkNamedHeight(const QString& key) {
    static const std::pair<QLatin1StringView, int> named[] = {
        {QLatin1StringView("4k"), 2160},          {QLatin1StringView("uhd"), 2160},
        {QLatin1StringView("4k_max"), 2160},      {QLatin1StringView("8k"), 4320},
        {QLatin1StringView("8k_max"), 4320},      {QLatin1StringView("1080p_mp4"), 1080},
        {QLatin1StringView("720p_compact"), 720},
    };
    for (const auto& [name, height] : named) {
        if (key == name) return height;
    }
    return std::nullopt;
}

}  // namespace

QString toString(WebsiteDownloadQualityMode mode) {
    switch (mode) {
        case WebsiteDownloadQualityMode::appDefault: return QStringLiteral("appDefault");
        case WebsiteDownloadQualityMode::bestAvailable: return QStringLiteral("bestAvailable");
        case WebsiteDownloadQualityMode::resolution: return QStringLiteral("resolution");
        case WebsiteDownloadQualityMode::unsupported: return QStringLiteral("unsupported");
    }
    return {};
}

QString toString(WebsiteDownloadDeepLinkError error) {
    switch (error) {
        case WebsiteDownloadDeepLinkError::invalidUrl: return QStringLiteral("invalidUrl");
    }
    return {};
}

// Tries the default names, the best names, the named heights and then the digit pattern. Text that
// matches none ends as unsupported, so the caller can tell it from a missing or blank quality,
// which counts as the default.
WebsiteDownloadQuality WebsiteDownloadQuality::parse(const std::optional<QString>& text) {
    using Mode = WebsiteDownloadQualityMode;
    const QString trimmed = text ? text->trimmed() : QString();
    if (trimmed.isEmpty()) return {};

    // The key serves matching only: "Best Available" becomes "bestavailable", while the result
    // keeps the trimmed text as spelled.
    QString key = trimmed.toLower();
    key.removeIf([](QChar c) { return c.isSpace(); });

    static const QStringList appDefaults{QStringLiteral("auto"), QStringLiteral("default"), QStringLiteral("recommended")};
    if (appDefaults.contains(key)) return {};
    static const QStringList best{QStringLiteral("best"),    QStringLiteral("bestavailable"), QStringLiteral("best_available"),
                                  QStringLiteral("highest"), QStringLiteral("max"),           QStringLiteral("original"),
                                  QStringLiteral("auto_highest")};
    if (best.contains(key)) return {Mode::bestAvailable, trimmed, std::nullopt};
    if (const auto height = deepLinkNamedHeight(key)) return {Mode::resolution, trimmed, height};

    // Takes "1080", "1080p" or "video-1080p_mp4", but not "1080p60". With four digits at most,
    // toInt can't overflow.
    static const QRegularExpression heightPattern(
        QStringLiteral("^(?:video[-_])?(\\d{3,4})p?(?:[-_](?:mp4|webm|mkv|compact))?$"));
    const QRegularExpressionMatch match = heightPattern.match(key);
    if (match.hasMatch()) {
        const int height = match.capturedView(1).toInt();
        // "100p" fits the pattern but falls below the range, so it ends as unsupported; both
        // bounds are included.
        if (height >= 144 && height <= 8640) return {Mode::resolution, trimmed, height};
    }
    return {Mode::unsupported, trimmed, std::nullopt};
}

WebsiteDownloadDeepLinkRequest WebsiteDownloadDeepLinkRequest::fromUri(const Uri& uri) {
    const QueryParametersAll parameters = SafeUriQuery(uri).safeQueryParametersAll();
    const QStringList* urls = deepLinkQueryValues(parameters, u"url");
    const QStringList* qualities = deepLinkQueryValues(parameters, u"quality");

    std::optional<QString> link;
    if (urls && urls->size() == 1) link = urls->front();

    std::optional<QString> qualityText;
    if (qualities && qualities->size() == 1) {
        qualityText = qualities->front();
    } else if (qualities && qualities->size() > 1) {
        // No value is picked from a repeated quality: "720" and "1080" become "720,1080", and the
        // comma keeps that from matching any name or the pattern.
        qualityText = qualities->join(QLatin1Char(','));
    }

    WebsiteDownloadDeepLinkRequest request;
    // Built from the values as given, before parsing, so "4k" and "2160" count as different
    // requests though both mean height 2160.
    request.fingerprint = QStringLiteral("url=") + deepLinkFingerprintPart(urls) + QStringLiteral(";quality=") +
                          deepLinkFingerprintPart(qualities);
    request.quality = WebsiteDownloadQuality::parse(qualityText);
    if (link && Validators::isDownloadableUrl(*link)) {
        request.url = std::move(link);
    } else {
        request.error = WebsiteDownloadDeepLinkError::invalidUrl;
    }
    return request;
}

RecentWebsiteDownloadDeepLinkGuard::RecentWebsiteDownloadDeepLinkGuard(Clock clock) : clock_(std::move(clock)) {
    // Calling an empty std::function throws, so accept relies on a clock being set here.
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

// A refused repeat does not renew its entry: the window runs from the accepted link, and a repeat
// at exactly kWindow passes again.
bool RecentWebsiteDownloadDeepLinkGuard::accept(const QString& fingerprint) {
    const auto now = clock_();
    // An entry dated after now (a clock set back) counts as expired rather than blocking for good.
    entries_.removeIf([now](const auto& entry) {
        const auto age = now - entry.second;
        return age < std::chrono::steady_clock::duration::zero() || age >= kWindow;
    });
    const bool seen = std::any_of(entries_.cbegin(), entries_.cend(),
                                  [&fingerprint](const auto& entry) { return entry.first == fingerprint; });
    if (seen) return false;
    while (entries_.size() >= kMaxEntries) entries_.removeFirst();
    // Appending keeps the entries in order of acceptance, so the trimming above drops the one
    // accepted longest ago.
    entries_.append({fingerprint, now});
    return true;
}

DownloadDeepLinkDispatcher::DownloadDeepLinkDispatcher(InboxCallback inbox, WebsiteRequestCallback websiteRequest,
                                                       RecentWebsiteDownloadDeepLinkGuard::Clock clock)
    : inbox_(std::move(inbox)), websiteRequest_(std::move(websiteRequest)), guard_(std::move(clock)) {}

// The link is taken by value so that the coroutine owns it while the inbox callback is awaited.
QCoro::Task<void> DownloadDeepLinkDispatcher::dispatch(Uri link) {
    const QueryParametersAll parameters = SafeUriQuery(link).safeQueryParametersAll();
    // An id wins over a url: the inbox knows what it handed off.
    if (deepLinkQueryValues(parameters, u"id")) {
        // Even a malformed or repeated id goes this way and never falls back to the url. The guard
        // is not asked, so repeats reach the inbox too.
        if (inbox_) co_await inbox_(link);
        co_return;
    }
    WebsiteDownloadDeepLinkRequest request = WebsiteDownloadDeepLinkRequest::fromUri(link);
    // Requests with an error are guarded as well, so the same bad link opened twice within the
    // window is reported once.
    if (!guard_.accept(request.fingerprint)) co_return;
    if (websiteRequest_) websiteRequest_(request);
}

}  // namespace app::core
