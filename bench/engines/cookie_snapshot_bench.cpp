// Goal: a snapshot of 2,048 cookies (the most a snapshot takes) becomes cookie-file text in at
// most 5 ms.

#include "features/browser/services/webview_cookie_snapshot_service.h"

#include <QtCore/QDateTime>

#include <benchmark/benchmark.h>

namespace {

using app::browser::NativeCookie;
using app::browser::WebViewCookieSnapshotService;

// Eight hosts' reads of 256 cookies each, with values of a realistic length.
QList<QList<NativeCookie>> eightHostsOfCookies(const QDateTime& now) {
  // One inner list per host: 8 times 256 gives the 2,048 cookies. Names repeat between hosts but
  // not within one, so no two cookies share both name and domain.
  QList<QList<NativeCookie>> reads;
  for (int host = 0; host < 8; ++host) {
    QList<NativeCookie> cookies;
    for (int i = 0; i < 256; ++i) {
      NativeCookie cookie;
      cookie.name = QStringLiteral("cookie_%1").arg(i);
      cookie.value = QString(48, QLatin1Char('a' + (i % 26)));
      cookie.domain = QStringLiteral(".host%1.example").arg(host);
      cookie.path = i % 2 ? QStringLiteral("/") : QStringLiteral("/media");
      cookie.isSecure = i % 3 == 0;
      // One cookie in four expires, 64 per host; the rest keep expires unset. The date counts from
      // the same now that the snapshot is given, so none has run out.
      if (i % 4 == 0) cookie.expires = now.addDays(30);
      cookies.append(cookie);
    }
    reads.append(cookies);
  }
  return reads;
}

void cookieSnapshotToText(benchmark::State& state) {
  const QDateTime now = QDateTime::currentDateTime();
  const QList<QList<NativeCookie>> reads = eightHostsOfCookies(now);
  for (auto _ : state) {
    const WebViewCookieSnapshotService::Snapshot snapshot = WebViewCookieSnapshotService::requestSnapshot(reads, now);
    // The failure test must come first, because dataOrThrow() is only for a successful result; a
    // success may still hold no text.
    if (snapshot.isFailure() || !snapshot.dataOrThrow()) state.SkipWithError("the snapshot gave no text");
    benchmark::DoNotOptimize(snapshot);
  }
  // Counts cookies rather than snapshots, so the reported rate is cookies per second.
  state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(cookieSnapshotToText)->Unit(benchmark::kMillisecond);

}  // namespace
