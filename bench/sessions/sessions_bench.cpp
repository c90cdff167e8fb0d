// The sign-in state of every platform: seven cookie snapshots of 500 cookies each, read side by
// side and summarised (budget: 100 ms for the whole pass). The anchor is one platform's snapshot
// alone, in the same run.

#include "../downloads/bench_await.h"
#include "features/browser/domain/services/cookie_inspector_service.h"
#include "features/browser/services/platform_cookies.h"
#include "features/browser/services/webview_cookie_snapshot_service.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using app::browser::NativeCookie;

// Times the gathering and judging of platform cookies, with made-up data in place of a real cookie
// store. The snapshot service is built over a loader that generates 500 cookies for whatever
// domain it is given. One benchmark reads all platforms through it and parses and summarises each
// result; the other awaits a single read from a service of its own.
QList<NativeCookie> cookiesOf(const QString& domain) {
  QList<NativeCookie> cookies;
  cookies.reserve(500);
  const QDateTime expiry = QDateTime::currentDateTimeUtc().addDays(30);
  for (int index = 0; index < 500; ++index) {
    NativeCookie cookie;
    // Names stay unique: index 0 is sessionid, the rest run from cookie_1 to cookie_499.
    cookie.name = index == 0 ? QStringLiteral("sessionid") : QStringLiteral("cookie_%1").arg(index);
    cookie.value = QString(64, QLatin1Char('v'));
    cookie.domain = QLatin1Char('.') + domain;
    cookie.expires = expiry;
    cookie.isSecure = true;
    // Indexes 0, 3, ... 498 are HttpOnly: 167 of the 500, sessionid among them.
    cookie.isHttpOnly = index % 3 == 0;
    cookies.append(cookie);
  }
  return cookies;
}

std::shared_ptr<app::browser::WebViewCookieSnapshotService> service() {
  // The loader captures nothing and takes its domain by value, so its coroutine frame refers to no
  // outside object.
  return std::make_shared<app::browser::WebViewCookieSnapshotService>(
      [](QString domain) -> QCoro::Task<std::optional<QList<NativeCookie>>> { co_return cookiesOf(domain); });
}

void BM_AllPlatformSessions(benchmark::State& state) {
  const auto snapshots = service();
  // Capturing the shared pointer by value keeps the service alive for as long as a copy of the
  // reader exists.
  const app::browser::PageCookieReader read = [snapshots](QString url) { return snapshots->netscapeForUrl(std::move(url)); };
  const app::browser::CookieInspectorService inspector;
  for (auto _ : state) {
    const QList<app::browser::PlatformCookie> cookies = app::bench::awaitInLoop(app::browser::allPlatformCookies(read));
    int healthy = 0;
    for (const app::browser::PlatformCookie& cookie : cookies) {
      healthy += inspector.summarize(cookie.platform, inspector.parseCookies(cookie.cookieString)).isHealthy ? 1 : 0;
    }
    // Using the count keeps the compiler from dropping the parsing and summarising as dead work.
    benchmark::DoNotOptimize(healthy);
  }
}
BENCHMARK(BM_AllPlatformSessions)->Unit(benchmark::kMillisecond);

void BM_OnePlatformSnapshotAnchor(benchmark::State& state) {
  const auto snapshots = service();
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::bench::awaitInLoop(snapshots->netscapeForUrl(QStringLiteral("https://www.instagram.com/"))));
  }
}
BENCHMARK(BM_OnePlatformSnapshotAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
