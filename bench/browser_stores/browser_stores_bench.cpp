// Speed of the browser's bookmarks and history: an address-field keystroke over 100,000 bookmarks
// and a full history (beside a bare QString::contains scan of the same lower-cased texts), adding a
// bookmark to 10,000 (the UI thread's share), and importing a 10,000-row bookmark file.

#include "../downloads/bench_await.h"
#include "core/preferences/preference_store.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/domain/services/address_bar_autocomplete_service.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
namespace browser_stores_bench {

using namespace app::browser;
using Clock = std::chrono::steady_clock;

// Each record gets an address of its own although the host number repeats: i = 1000 gives host
// number 1000 % 977 = 23 and article 1000. One timestamp is taken before the loop and shared by
// all rows.
QList<BrowserPageRecord> pages(int count, const char* host) {
  QList<BrowserPageRecord> records;
  records.reserve(count);
  const QDateTime time = QDateTime::currentDateTime();
  for (int i = 0; i < count; ++i) {
    records.append(BrowserPageListStore::newRecord(
        QStringLiteral("https://www.%1-%2.test/articles/%3/read").arg(QLatin1String(host)).arg(i % 977).arg(i),
        QStringLiteral("Story number %1 about Things and Places").arg(i), time));
  }
  return records;
}

// Per-iteration times as p50 and p99 counters (milliseconds).
void reportPercentiles(benchmark::State& state, std::vector<double>& times) {
  // The percentile reads below index into ascending order, so the caller's vector is sorted in
  // place and stays sorted.
  std::sort(times.begin(), times.end());
  if (times.empty()) return;
  state.counters["p50_ms"] = times[times.size() / 2];
  // Integer arithmetic picks the sample: 200 times read index 198, and 30 times read index 29, the
  // slowest one.
  state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

// Two of these match no generated text as a plain substring: "story 4", because the titles say
// "story number", and "zz". With 200 iterations over eight entries, each query runs 25 times.
const char* const kQueries[] = {"st", "sto", "stor", "story 4", "www.bo", "read", "places", "zz"};

void BM_AutocompleteKeystroke(benchmark::State& state) {
  // Both corpora are built ahead of the loop, so the percentiles cover suggest() and not the
  // preparation of the records.
  const auto bookmarks = BrowserPageCorpus::of(pages(100000, "bookmark"));
  const auto history = BrowserPageCorpus::of(pages(200, "history"));
  std::vector<double> times;
  int i = 0;
  for (auto _ : state) {
    const QString query = QString::fromLatin1(kQueries[i++ % std::size(kQueries)]);
    const auto start = Clock::now();
    auto suggestions = AddressBarAutocompleteService::suggest(query, *history, *bookmarks);
    benchmark::DoNotOptimize(suggestions);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  reportPercentiles(state, times);
}
BENCHMARK(BM_AutocompleteKeystroke)->Unit(benchmark::kMillisecond)->Iterations(200);

// The anchor: one contains() over each bookmark's lower-cased address and title.
void BM_BareContainsScan(benchmark::State& state) {
  QStringList texts;
  for (const BrowserPageRecord& record : pages(100000, "bookmark")) {
    // The null character keeps a query from matching across the end of the address and the start
    // of the title, since no query contains one.
    texts.append(record.url.toLower() + QChar(0) + record.title.toLower());
  }
  std::vector<double> times;
  int i = 0;
  for (auto _ : state) {
    const QString query = QString::fromLatin1(kQueries[i++ % std::size(kQueries)]);
    const auto start = Clock::now();
    qsizetype found = 0;
    // Counting hits instead of stopping at the first makes each query visit all 100,000 texts.
    for (const QString& text : texts) found += text.contains(query) ? 1 : 0;
    benchmark::DoNotOptimize(found);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  reportPercentiles(state, times);
}
BENCHMARK(BM_BareContainsScan)->Unit(benchmark::kMillisecond)->Iterations(200);

// The preference file lies inside the caller's temporary directory, so that directory has to
// outlive the store. A failed open throws here and does not reach the measurement.
std::shared_ptr<app::preferences::PreferenceStore> openStore(const QTemporaryDir& dir) {
  app::preferences::PreferenceStore::Options options;
  options.filePath = dir.filePath(QStringLiteral("preferences.json"));
  return app::bench::awaitInLoop(app::preferences::PreferenceStore::open(options)).dataOrThrow();
}

// The time add() holds the UI thread with 10,000 stored; the write itself completes later.
void BM_AddBookmarkTo10000(benchmark::State& state) {
  QTemporaryDir dir;
  auto preferences = openStore(dir);
  // The list is written before the service is constructed. The store is passed as a parameter,
  // which the coroutine frame owns; a capture would live in the temporary lambda instead.
  app::bench::awaitInLoop([](std::shared_ptr<app::preferences::PreferenceStore> store) -> QCoro::Task<bool> {
    co_return co_await store->setString(QString::fromLatin1(BrowserBookmarkService::kListKey),
                                        BrowserPageListStore::encode(pages(10000, "kept"), QStringLiteral("createdAt")));
  }(preferences));
  BrowserBookmarkService service(preferences);
  std::vector<double> times;
  int i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    QFuture<bool> written = service.add(QStringLiteral("https://new.test/%1").arg(i++), QStringLiteral("New"));
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The write is awaited with the timer paused, so one add's write is finished before the next
    // add is timed.
    state.PauseTiming();
    app::bench::awaitInLoop([](QFuture<bool> future) -> QCoro::Task<bool> { co_return co_await future; }(written));
    state.ResumeTiming();
  }
  reportPercentiles(state, times);
}
BENCHMARK(BM_AddBookmarkTo10000)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ImportNetscape10000(benchmark::State& state) {
  const QString html = buildNetscapeHtml(pages(10000, "imported"));
  for (auto _ : state) {
    // Each import starts from an empty store in a fresh directory, set up off the clock, so rows
    // of the previous iteration cannot affect the count.
    state.PauseTiming();
    QTemporaryDir dir;
    auto preferences = openStore(dir);
    BrowserBookmarkService service(preferences);
    state.ResumeTiming();
    const auto imported = app::bench::awaitInLoop(service.importFromNetscapeHtml(html));
    // A failed import counts as 0 rows, so this one comparison catches both errors and partial
    // imports.
    if (imported.dataOrNull().value_or(0) != 10000) state.SkipWithError("import did not add every row");
  }
}
BENCHMARK(BM_ImportNetscape10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace browser_stores_bench
}  // namespace
