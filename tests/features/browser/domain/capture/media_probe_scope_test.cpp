// Which addresses of a page's media reports are probed.

#include "features/browser/domain/capture/media_probe_scope.h"

#include <gtest/gtest.h>

namespace app::browser {
namespace {

// Runs the table through allows, then checks allowsRedirect, which judges a target by the address
// that led to it. A public media host passes with or without a page; a private or loopback one
// passes only when the page is on that same host.
TEST(MediaProbeScope, ProbesThePagesOwnHostAndPublicHostsOnly) {
  struct Case {
    const char* media;
    // Null means the page is not known; the loop turns it into an empty optional.
    const char* page;
    bool probed;
  };
  const Case cases[] = {
      {"https://cdn.example.com/a.mp4", "https://site.example/watch", true},
      {"http://93.184.216.34/a.mp4", nullptr, true},
      {"https://[2606:2800:220:1::1]/a.mp4", nullptr, true},
      {"http://127.0.0.1:8080/a.mp4", "https://site.example/", false},
      {"http://127.1/a.mp4", nullptr, false},
      {"http://2130706433/a.mp4", nullptr, false},
      {"http://0x7f.0.0.1/a.mp4", nullptr, false},
      {"http://0.0.0.0/a.mp4", nullptr, false},
      {"http://[::1]/a.mp4", nullptr, false},
      {"http://[::ffff:192.168.1.1]/a.mp4", nullptr, false},
      {"http://[fe80::1]/a.mp4", nullptr, false},
      {"http://[fd00::1]/a.mp4", nullptr, false},
      {"http://10.1.2.3/a.mp4", nullptr, false},
      {"http://172.20.0.1/a.mp4", nullptr, false},
      {"http://192.168.0.10/a.mp4", nullptr, false},
      {"http://169.254.169.254/latest/meta-data", nullptr, false},
      {"http://100.64.0.1/a.mp4", nullptr, false},
      {"http://localhost:9000/a.mp4", nullptr, false},
      {"http://LOCALHOST./a.mp4", nullptr, false},
      {"http://api.localhost/a.mp4", nullptr, false},
      {"http://printer.local/a.mp4", nullptr, false},
      {"http://router/a.mp4", nullptr, false},
      // A page on a private host may have its own media probed, and only its own.
      {"http://192.168.0.10:8096/a.mp4", "http://192.168.0.10:8096/web/", true},
      {"http://127.0.0.1:41000/a.mp4", "http://127.0.0.1:8000/watch", true},
      {"http://127.0.0.1/a.mp4", "http://192.168.0.10/", false},
      {"http://localhost/a.mp4", "file:///localhost/page.html", false},
      {"ftp://cdn.example.com/a.mp4", nullptr, false},
      {"file:///tmp/a.mp4", nullptr, false},
  };
  for (const Case& c : cases) {
    const std::optional<QString> page = c.page ? std::optional(QString::fromLatin1(c.page)) : std::nullopt;
    EXPECT_EQ(MediaProbeScope::allows(QString::fromLatin1(c.media), page), c.probed) << c.media << " from " << (c.page ? c.page : "-");
  }
  // The first address is where the redirect starts. Loopback may lead to another loopback port or
  // to a public host, but a public start may not lead to loopback or to a file address.
  EXPECT_TRUE(MediaProbeScope::allowsRedirect(QStringLiteral("http://127.0.0.1:8000/a"), QStringLiteral("http://127.0.0.1:9000/b")));
  EXPECT_FALSE(MediaProbeScope::allowsRedirect(QStringLiteral("https://cdn.example.com/a"), QStringLiteral("http://127.0.0.1/b")));
  EXPECT_FALSE(MediaProbeScope::allowsRedirect(QStringLiteral("https://cdn.example.com/a"), QStringLiteral("file:///etc/passwd")));
  EXPECT_TRUE(MediaProbeScope::allowsRedirect(QStringLiteral("http://127.0.0.1/a"), QStringLiteral("https://cdn.example.com/b")));
}

}  // namespace
}  // namespace app::browser
