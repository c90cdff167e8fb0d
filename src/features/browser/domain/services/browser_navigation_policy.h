#pragma once

// The pure decisions of the browser's pages: what a navigation may do, which errors and late
// answers still belong to the page on screen, and what typed text means.

#include "features/browser/domain/entities/search_engine.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

namespace app::browser {

class AdBlockService;
class HttpsEnforcementService;

enum class BrowserNavigationDecision { allow, block, upgradeToHttps };

// What the browser does with an address by its scheme: web addresses load; script, file and
// engine-internal addresses never load, typed or linked; any other scheme (mail, custom handlers)
// is refused rather than handed to the desktop unasked.
enum class BrowserSchemeVerdict { load, neverLoad, refuse };
BrowserSchemeVerdict browserSchemeVerdict(const QString& url);

// Main-frame plain http is upgraded first; then listed ad hosts are blocked; sub-frames are never
// upgraded.
BrowserNavigationDecision decideBrowserNavigation(bool adBlockEnabled, const AdBlockService& adBlockService,
                                                  const HttpsEnforcementService& httpsService,
                                                  bool httpsEnforcementEnabled, bool isMainFrame, const QString& url);

bool shouldShowBrowserPageError(const QString& tabUrl, const std::optional<QString>& failingUrl, bool isMainFrame,
                                bool isUnknown, bool isActiveTab);
bool shouldAcceptBrowserPageCompletion(const QString& finishedUrl, const std::optional<QString>& tabUrl,
                                       bool controllerIsCurrent, bool tabExists);
bool shouldAcceptBrowserPageWork(const std::optional<QString>& currentPageUrl, bool controllerIsCurrent,
                                 bool isActiveTab, const QString& expectedUrl);

// The trimmed address; none for an absent, empty or blank page.
std::optional<QString> committedBrowserPageUrl(const std::optional<QString>& url);
QString browserUrlForMount(const std::optional<QString>& tabUrl, const QString& initialUrl);
bool shouldHandleBrowserNavigationRequest(const std::optional<QString>& currentPageUrl, const QString& requestUrl);
// Only http(s) with a host ever goes to the desktop's browser.
std::optional<QUrl> externalBrowserPageUri(const QString& url);
bool tryLaunchExternalBrowserPage(const QString& url, const std::function<bool(const QUrl&)>& launch);
// True for a web address worth a page: not empty and not about:blank.
bool isWebAddress(const QString& url);
// The address to load for text typed in the address field; none for blank text.
std::optional<QString> resolveTypedAddress(const QString& text, SearchEngine engine);

}  // namespace app::browser
