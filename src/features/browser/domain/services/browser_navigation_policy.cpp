/*
 * Judges navigations, page events and typed addresses purely from the values passed in, so calls
 * need no order. The page checks drop errors, completions and background work that no longer match
 * the tab. Blank pages are compared with one shared constant, and committedBrowserPageUrl turns
 * them into an absent value that the request check builds on. The external launch runs through a
 * function its caller supplies.
 */
#include "features/browser/domain/services/browser_navigation_policy.h"

#include "core/links/url_normalizer.h"
#include "features/browser/domain/services/content_filter_services.h"
#include "features/browser/domain/services/https_enforcement_service.h"

#include <exception>

namespace app::browser {
namespace {

constexpr QLatin1String kPolicyBlank{"about:blank"};

QString policySchemeOf(const QString& url) {
  const qsizetype colon = url.indexOf(QLatin1Char(':'));
  if (colon <= 0) return {};
  const QString scheme = url.left(colon).trimmed().toLower();
  for (const QChar c : scheme) {
    if (!c.isLetterOrNumber() && c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('.')) return {};
  }
  return scheme;
}

}  // namespace

BrowserSchemeVerdict browserSchemeVerdict(const QString& url) {
  const QString scheme = policySchemeOf(url);
  if (scheme == u"http" || scheme == u"https" || scheme == u"about" || scheme == u"data" || scheme == u"blob")
    return BrowserSchemeVerdict::load;
  if (scheme == u"javascript" || scheme == u"file" || scheme == u"chrome") return BrowserSchemeVerdict::neverLoad;
  return BrowserSchemeVerdict::refuse;
}

BrowserNavigationDecision decideBrowserNavigation(bool adBlockEnabled, const AdBlockService& adBlockService,
                                                  const HttpsEnforcementService& httpsService,
                                                  bool httpsEnforcementEnabled, bool isMainFrame, const QString& url) {
  // A main-frame address that can be upgraded returns here even if it is also listed for blocking;
  // the block list is not asked about it in this call.
  if (isMainFrame && httpsEnforcementEnabled && httpsService.shouldUpgrade(url))
    return BrowserNavigationDecision::upgradeToHttps;
  if (adBlockEnabled && adBlockService.shouldBlock(url)) return BrowserNavigationDecision::block;
  return BrowserNavigationDecision::allow;
}

bool shouldShowBrowserPageError(const QString& tabUrl, const std::optional<QString>& failingUrl, bool isMainFrame,
                                bool isUnknown, bool isActiveTab) {
  if (!isActiveTab || isUnknown || !isMainFrame) return false;
  // An error without an address cannot be matched to the tab, so it is shown even when the tab's
  // own address is empty. This test must stay before the next one.
  if (!failingUrl || failingUrl->isEmpty()) return true;
  if (tabUrl.isEmpty()) return false;
  return core::UrlNormalizer::same(*failingUrl, tabUrl);
}

bool shouldAcceptBrowserPageCompletion(const QString& finishedUrl, const std::optional<QString>& tabUrl,
                                       bool controllerIsCurrent, bool tabExists) {
  if (!tabExists || !controllerIsCurrent || !tabUrl || tabUrl->isEmpty()) return false;
  return core::UrlNormalizer::same(*tabUrl, finishedUrl);
}

bool shouldAcceptBrowserPageWork(const std::optional<QString>& currentPageUrl, bool controllerIsCurrent,
                                 bool isActiveTab, const QString& expectedUrl) {
  // The comparison is exact, unlike the normalized one used for completions, so work started for a
  // differently spelled address is dropped.
  return isActiveTab && controllerIsCurrent && currentPageUrl && *currentPageUrl == expectedUrl;
}

std::optional<QString> committedBrowserPageUrl(const std::optional<QString>& url) {
  if (!url) return std::nullopt;
  const QString trimmed = url->trimmed();
  if (trimmed.isEmpty() || trimmed == kPolicyBlank) return std::nullopt;
  return trimmed;
}

QString browserUrlForMount(const std::optional<QString>& tabUrl, const QString& initialUrl) {
  // Only an exact about:blank gives way to the tab's address; an empty initialUrl is returned as
  // it is.
  if (initialUrl != kPolicyBlank) return initialUrl;
  return tabUrl.value_or(kPolicyBlank);
}

bool shouldHandleBrowserNavigationRequest(const std::optional<QString>& currentPageUrl, const QString& requestUrl) {
  // A blank current page becomes an absent value, which differs from every request, so the request
  // is handled. Only the current address is trimmed.
  return committedBrowserPageUrl(currentPageUrl) != std::optional<QString>(requestUrl);
}

std::optional<QUrl> externalBrowserPageUri(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;
  const QString scheme = parsed.scheme().toLower();
  if ((scheme != u"http" && scheme != u"https") || parsed.host().isEmpty()) return std::nullopt;
  return parsed;
}

bool tryLaunchExternalBrowserPage(const QString& url, const std::function<bool(const QUrl&)>& launch) {
  const std::optional<QUrl> uri = externalBrowserPageUri(url);
  if (!uri || !launch) return false;
  try {
    return launch(*uri);
  } catch (const std::exception&) {
    // Exceptions not derived from std::exception still reach the caller.
    return false;
  }
}

bool isWebAddress(const QString& url) {
  const QString trimmed = url.trimmed();
  return !trimmed.isEmpty() && trimmed != kPolicyBlank;
}

std::optional<QString> resolveTypedAddress(const QString& text, SearchEngine engine) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (trimmed.startsWith(u"http://") || trimmed.startsWith(u"https://")) return trimmed;
  // "localhost" has no dot and "what is 3.5" has spaces, so both become searches, while
  // "example.org" gets an https prefix.
  if (!trimmed.contains(QLatin1Char('.')) || trimmed.contains(QLatin1Char(' ')))
    return SearchEngines::queryUrl(engine, trimmed);
  return QStringLiteral("https://") + trimmed;
}

}  // namespace app::browser
