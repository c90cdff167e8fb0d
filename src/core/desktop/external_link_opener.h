#pragma once

// Opens web links in the user's browser. Screens hold the interface, so that tests can record
// what would have opened; only https links with a host ever reach the desktop.

#include <QtCore/QUrl>

namespace app::desktop {

// https with a host, nothing else.
bool isOpenableWebLink(const QUrl& url);
// mailto: of exactly one plain address, without a query (no prefilled subject, body or copies).
bool isOpenableMailLink(const QUrl& url);

class ExternalLinkOpener {
 public:
  virtual ~ExternalLinkOpener() = default;
  // Fire and forget: the result is not awaited and a failure shows nothing.
  virtual void open(const QUrl& url) = 0;
};

// Through QDesktopServices (xdg-open); anything but an openable web or mail link is dropped.
class DesktopLinkOpener final : public ExternalLinkOpener {
 public:
  void open(const QUrl& url) override;
};

}  // namespace app::desktop
