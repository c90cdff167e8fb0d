#pragma once

#include <QtCore/QString>

namespace app::browser {

// Whether a plain-http address the browser is about to open goes over https instead, and whether
// the page on screen is shown insecurely. Local and private-network hosts are left alone. No
// state; an address that does not parse is "nothing to do".
class HttpsEnforcementService final {
 public:
  bool shouldUpgrade(const QString& url) const;
  // The same text with only the scheme made "https"; the input unchanged when nothing applies.
  QString upgradeUrl(const QString& url) const;
  bool isInsecure(const QString& url) const;

  static bool isExemptHost(const QString& host);
  // Private IPv4 ranges, for IPv4 literals only: a name such as "10.example.com" is a name.
  static bool isPrivateIp(const QString& host);
};

}  // namespace app::browser
