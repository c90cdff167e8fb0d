/*
 * Decides from the text of an address alone, without a name lookup, whether it may be listed,
 * probed or followed as a redirect. hostOf brings hosts to one form, and the other checks compare
 * or classify that form. allows and allowsRedirect both let the host already in use pass and
 * otherwise ask for a public one.
 */
#include "features/browser/domain/capture/media_probe_scope.h"

#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>

#include <arpa/inet.h>

namespace app::browser {
namespace {

bool scopeIsPublicIpv4(quint32 address) {
  // Compares the leading bits, with the address in host byte order. For the 12-bit range
  // 0xAC100000, 0xAC1F0001 shifts to 0xAC1 and is inside, while 0xAC200001 shifts to 0xAC2 and is
  // not.
  const auto in = [address](quint32 network, int bits) { return (address >> (32 - bits)) == (network >> (32 - bits)); };
  return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
           in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xE0000000, 4) ||
           in(0xF0000000, 4));
}

}  // namespace

bool MediaProbeScope::isWebAddress(const QString& url) {
  if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    return false;
  return !hostOf(url).isEmpty();
}

QString MediaProbeScope::hostOf(const QString& url) {
  const QUrl parsed(url);
  if (!parsed.isValid()) return {};
  QString host = parsed.host().toLower();
  while (host.endsWith(QLatin1Char('.'))) host.chop(1);
  return host;
}

bool MediaProbeScope::isPublicHost(const QString& host) {
  if (host.isEmpty()) return false;
  // A host carries no port, so a colon means IPv6.
  if (host.contains(QLatin1Char(':'))) {
    QHostAddress address;
    if (!address.setAddress(host)) return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    // An IPv4 address wrapped in IPv6 follows the IPv4 rules, or loopback could be spelled past
    // them.
    if (mapped) return scopeIsPublicIpv4(v4);
    return address.isGlobal() && !address.isUniqueLocalUnicast() && !address.isSiteLocal() && !address.isMulticast();
  }
  // The resolver reads "127.1", "0x7f.0.0.1" and "2130706433" as addresses too.
  in_addr v4{};
  if (inet_aton(host.toLatin1().constData(), &v4) != 0) return scopeIsPublicIpv4(ntohl(v4.s_addr));
  if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")) ||
      host.endsWith(QLatin1String(".local")))
    return false;
  // A single label such as "printer" is a name of the local network.
  return host.contains(QLatin1Char('.'));
}

bool MediaProbeScope::isAddressLiteral(const QString& host) {
  if (host.contains(QLatin1Char(':'))) return QHostAddress().setAddress(host);
  in_addr v4{};
  return !host.isEmpty() && inet_aton(host.toLatin1().constData(), &v4) != 0;
}

bool MediaProbeScope::allows(const QString& url, const std::optional<QString>& pageUrl) {
  if (!isWebAddress(url)) return false;
  const QString host = hostOf(url);
  // Only hosts are compared, so another port or scheme on the page's host passes too.
  if (pageUrl && isWebAddress(*pageUrl) && hostOf(*pageUrl) == host) return true;
  return isPublicHost(host);
}

bool MediaProbeScope::allowsRedirect(const QString& from, const QString& to) {
  if (!isWebAddress(to)) return false;
  const QString host = hostOf(to);
  return host == hostOf(from) || isPublicHost(host);
}

}  // namespace app::browser
