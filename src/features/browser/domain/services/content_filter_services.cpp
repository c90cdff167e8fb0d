/*
 * Decides by host which navigations and pop-up windows go through, and builds the scripts that act
 * on ads and pop-ups inside a page. The host lists come from bundled resources, are read once per
 * process and are held by each service from its construction, so later checks touch no file. Both
 * checks accept a listed host or a subdomain of one. The scripts are only returned as text for the
 * caller to run; each sits in an immediately called function with a try block, so its variables
 * and runtime errors stay out of the page.
 */
#include "features/browser/domain/services/content_filter_services.h"

#include <QtCore/QFile>
#include <QtCore/QUrl>

#include <utility>

namespace app::browser {
namespace {

// A resource that cannot be opened gives an empty list, not an error: then no host is blocked, or
// no sign-in host is admitted. Entries are lowered because the checks compare them with lowered
// hosts by plain string equality.
QStringList readFilterHostList(const QString& resource) {
  QFile file(resource);
  QStringList hosts;
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return hosts;
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    const QString host = line.trimmed().toLower();
    if (host.isEmpty() || host.startsWith(QLatin1Char('#'))) continue;
    hosts.append(host);
  }
  return hosts;
}

// The name labels of the ad networks whose frames are removed outright.
const QStringList& adFrameLabels() {
  // hideAdsSelectors reads these by index 0 to 2. A shorter list would be read past its end, and a
  // fourth label would have its frames removed but get no hiding selector.
  static const QStringList labels{QStringLiteral("doubleclick"), QStringLiteral("googlesyndication"),
                                  QStringLiteral("amazon-adsystem")};
  return labels;
}

QStringList hideAdsSelectors() {
  const QStringList& labels = adFrameLabels();
  return {QStringLiteral("[id*=\"google_ads\"]"),
          QStringLiteral("[id*=\"ad-container\"]"),
          QStringLiteral("[id*=\"ad_container\"]"),
          QStringLiteral("[class*=\"ad-banner\"]"),
          QStringLiteral("[class*=\"ad_banner\"]"),
          QStringLiteral("[class*=\"adsbygoogle\"]"),
          QStringLiteral("ins.adsbygoogle"),
          QStringLiteral("iframe[src*=\"%1\"]").arg(labels[0]),
          QStringLiteral("iframe[src*=\"%1\"]").arg(labels[1]),
          QStringLiteral("iframe[src*=\"%1\"]").arg(labels[2]),
          QStringLiteral("[class*=\"popup-ad\"]"),
          QStringLiteral("[class*=\"interstitial\"]"),
          QStringLiteral("[id*=\"interstitial\"]"),
          QStringLiteral("[class*=\"sponsored-content\"]"),
          QStringLiteral("[data-ad]"),
          QStringLiteral("[data-ad-slot]")};
}

// A JavaScript string literal in double quotes.
QString filterJsString(const QString& text) {
  // Escapes just the quote and the backslash. The selectors need it: the quotes around google_ads
  // would otherwise end the literal. Line breaks pass through unescaped, so the text must hold
  // none.
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
    out += c;
  }
  return out + QLatin1Char('"');
}

}  // namespace

QStringList adBlockHostList() {
  // Filled on the first call and kept until the process ends, including an empty list after a
  // failed read.
  static const QStringList hosts = readFilterHostList(QStringLiteral(":/browser/ad_hosts.txt"));
  return hosts;
}

QStringList popupSignInHostList() {
  static const QStringList hosts = readFilterHostList(QStringLiteral(":/browser/sign_in_hosts.txt"));
  return hosts;
}

AdBlockService::AdBlockService(QString brandWord) : brandWord_(std::move(brandWord)), hosts_(adBlockHostList()) {}

bool AdBlockService::shouldBlock(const QString& url) const {
  const QUrl parsed(url, QUrl::TolerantMode);
  // An address that does not parse, or has no host such as about:blank, is not blocked.
  if (!parsed.isValid()) return false;
  const QString host = parsed.host().toLower();
  if (host.isEmpty()) return false;
  for (const QString& entry : hosts_) {
    if (host == entry) return true;
    // The character before the suffix must be a dot. For the entry ads.example (11 characters),
    // x.ads.example (13) has its dot at index 1 and is blocked; badads.example (14) has a "d" at
    // index 2 and is not.
    if (host.size() > entry.size() && host.endsWith(entry) && host.at(host.size() - entry.size() - 1) == QLatin1Char('.'))
      return true;
  }
  return false;
}

QString AdBlockService::generateHideAdsScript() const {
  const QString styleId = brandWord_ + QStringLiteral("-adblock");
  const QString css = hideAdsSelectors().join(QStringLiteral(", ")) +
                      QStringLiteral(" { display: none !important; visibility: hidden !important; height: 0 "
                                     "!important; overflow: hidden !important; }");
  // One indexOf test per label, later joined with || into the condition that removes a frame.
  QStringList frameTests;
  for (const QString& label : adFrameLabels()) frameTests << QStringLiteral("src.indexOf(%1) !== -1").arg(filterJsString(label));
  // The id test keeps a repeated run from adding a second style element, while frames are removed
  // on every run. querySelectorAll gives a fixed list, so removing frames inside the loop skips
  // none.
  return QStringLiteral(
             "(function() { try {\n"
             "  var style = document.createElement('style');\n"
             "  style.id = %1;\n"
             "  style.textContent = %2;\n"
             "  if (!document.getElementById(%1)) {\n"
             "    (document.head || document.documentElement).appendChild(style);\n"
             "  }\n"
             "  var frames = document.querySelectorAll('iframe');\n"
             "  for (var i = 0; i < frames.length; i++) {\n"
             "    var src = frames[i].src || '';\n"
             "    if (%3) { frames[i].remove(); }\n"
             "  }\n"
             "} catch (e) {} })();")
      .arg(filterJsString(styleId), filterJsString(css), frameTests.join(QStringLiteral(" || ")));
}

PopupBlockerService::PopupBlockerService(QString brandWord)
    : brandWord_(std::move(brandWord)), allowed_(popupSignInHostList()) {}

bool PopupBlockerService::admits(const QString& openerUrl, const QString& url) const {
  const QUrl target(url, QUrl::StrictMode);
  const QString scheme = target.scheme().toLower();
  if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return false;
  const QString host = target.host().toLower();
  if (host.isEmpty()) return false;
  // An unreadable opener only rules out the same-origin case; a sign-in host can still pass below.
  const QUrl opener(openerUrl, QUrl::StrictMode);
  // Filling in the default port makes an https address without a port equal to one that spells out
  // 443.
  const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
  if (opener.isValid() && opener.scheme().toLower() == scheme && opener.host().toLower() == host &&
      opener.port(defaultPort) == target.port(defaultPort))
    return true;
  for (const QString& domain : allowed_) {
    // Because of the added dot, login.example admits a.login.example but not mylogin.example. The
    // port is not compared here.
    if (host == domain || host.endsWith(QLatin1Char('.') + domain)) return true;
  }
  return false;
}

QString PopupBlockerService::generateBlockPopupsScript(bool subframesOnly) const {
  // The brand word becomes part of a JavaScript property name, so it may hold identifier
  // characters only. A hyphen would be a syntax error, which the script's own try block cannot
  // catch.
  const QString guard = QStringLiteral("window.__") + brandWord_ + QStringLiteral("_popup_blocked");
  QStringList quoted;
  // Domains are quoted without escaping, so a list entry must hold no quote or backslash.
  for (const QString& domain : allowed_) quoted << QLatin1Char('\'') + domain + QLatin1Char('\'');
  const QString topCheck = subframesOnly ? QStringLiteral("  if (window.self === window.top) return;\n") : QString();
  // The guard flag stops a second run from taking the replacement for the original window.open and
  // wrapping it again. Relative addresses are resolved against the page before the origin test,
  // and a refused call returns null, as a blocked window.open does.
  return QStringLiteral(
             "(function() { try {\n"
             "%1"
             "  if (%2) return;\n"
             "  %2 = true;\n"
             "  var originalOpen = window.open;\n"
             "  var allowed = [%3];\n"
             "  window.open = function(url, name, features) {\n"
             "    if (!url) return null;\n"
             "    var target;\n"
             "    try { target = new URL(url, window.location.href); } catch (e) { return null; }\n"
             "    if ((target.protocol === 'http:' || target.protocol === 'https:') &&\n"
             "        target.origin === window.location.origin) {\n"
             "      return originalOpen.call(window, url, name, features);\n"
             "    }\n"
             "    var host = (target.hostname || '').toLowerCase();\n"
             "    for (var i = 0; i < allowed.length; i++) {\n"
             "      var domain = allowed[i];\n"
             "      if (host === domain || host.endsWith('.' + domain)) {\n"
             "        return originalOpen.call(window, url, name, features);\n"
             "      }\n"
             "    }\n"
             "    return null;\n"
             "  };\n"
             "} catch (e) {} })();")
      .arg(topCheck, guard, quoted.join(QLatin1Char(',')));
}

}  // namespace app::browser
