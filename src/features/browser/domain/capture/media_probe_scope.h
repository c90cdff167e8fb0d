#pragma once

// Which addresses a page's media reports may reach. A report is the page's word, so its address
// is only listed when it is http(s), and only head-probed when it points at the page's own host
// or at a public one: a page must not make the app send requests into the user's machine or
// network on its behalf.

#include <QtCore/QString>

#include <optional>

namespace app::browser {

class MediaProbeScope final {
 public:
  MediaProbeScope() = delete;

  // An http or https address with a host.
  static bool isWebAddress(const QString& url);
  // The host of `url` in the form compared: lower case, without a trailing dot; empty when none.
  static QString hostOf(const QString& url);
  // False for loopback, private, link-local, unique-local and unspecified addresses in any spelling
  // the resolver reads as one, and for local names (localhost, .local, single labels).
  static bool isPublicHost(const QString& host);
  // An IPv4 address in any spelling the resolver reads as one, or an IPv6 address: a host that is
  // no name to look up.
  static bool isAddressLiteral(const QString& host);
  static bool allows(const QString& url, const std::optional<QString>& pageUrl);
  // A redirect of a probe: http(s), and private only when it stays on the host it came from.
  static bool allowsRedirect(const QString& from, const QString& to);
};

}  // namespace app::browser
