// Reading a search's yt-dlp output (a page of 50 lines and a long listing, to show the growth) and
// applying the filters and sorts to a page of results.

#include "features/explore/domain/youtube_search_filters.h"
#include "features/explore/youtube_search_repository.h"

#include <benchmark/benchmark.h>

namespace {

using app::explore::YouTubeSearchRepository;

QString listing(int lines) {
  QString out;
  for (int i = 0; i < lines; ++i) {
    out += QStringLiteral(R"({"_type":"url","ie_key":"Youtube","id":"id%1","title":"A video title number %1",)"
                          R"("channel":"Some channel","channel_id":"UC%1","duration":%2,"view_count":%3,)"
                          R"("url":"https://www.youtube.com/watch?v=id%1","thumbnails":[{"url":"https://i.ytimg.com/vi/id%1/a.jpg","preference":-5},)"
                          R"({"url":"https://i.ytimg.com/vi/id%1/b.jpg"}],"upload_date":"2024%4"})")
               .arg(i)
               .arg(30 + i * 37 % 4000)
               .arg(i * 1013)
               .arg(QStringLiteral("%1%2").arg(1 + i % 12, 2, 10, QLatin1Char('0')).arg(1 + i % 28, 2, 10, QLatin1Char('0'))) +
           u'\n';
  }
  return out;
}

void BM_ParseSearchOutput(benchmark::State& state) {
  const int lines = int(state.range(0));
  const QString output = listing(lines);
  for (auto _ : state) {
    benchmark::DoNotOptimize(YouTubeSearchRepository::parseSearchOutput(output, lines));
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ParseSearchOutput)->Arg(50)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ApplyFiltersToFifty(benchmark::State& state) {
  const auto results = YouTubeSearchRepository::parseSearchOutput(listing(50), 50);
  const app::explore::YouTubeSearchFilters filters{app::explore::SearchSortBy::viewCount,
                                                   app::explore::SearchDuration::medium,
                                                   app::explore::SearchUploadDate::thisYear};
  const QDateTime now = QDateTime::currentDateTime();
  for (auto _ : state) benchmark::DoNotOptimize(app::explore::applySearchFilters(results, filters, now));
}
BENCHMARK(BM_ApplyFiltersToFifty)->Unit(benchmark::kMicrosecond);

}  // namespace
