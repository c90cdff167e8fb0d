// Goal: an author search answer is parsed in at most 5 ms: a page of 20 authors as TikWM sends it
// (with the usual stats and avatar links), and the largest answer taken, near 2 MiB.

#include "core/errors/result.h"
#include "features/tiktok/data/tiktok_author_search_data_source.h"

#include <benchmark/benchmark.h>

namespace {

using app::tiktok::TikTokAuthorSearchDataSource;

QByteArray authorAnswer(int authors, int signatureLength) {
  QByteArray items;
  for (int i = 0; i < authors; ++i) {
    if (i) items += ',';
    const QByteArray handle = "dancer_" + QByteArray::number(i);
    items += R"({"user":{"id":"68)" + QByteArray::number(1000000 + i) + R"(","uniqueId":")" + handle +
             R"(","nickname":"Dancer )" + QByteArray::number(i) +
             R"(","avatarMedium":"https://p16-sign.tiktokcdn.example/avatar/)" + handle +
             R"(.jpeg?x-expires=1700000000&x-signature=abcdef","avatarThumb":"https://p16.example/t.jpeg","signature":")" +
             QByteArray(signatureLength, 's') + R"(","verified":)" + (i % 3 ? "false" : "true") +
             R"(,"privateAccount":false},"stats":{"followerCount":)" + QByteArray::number(i * 1234) +
             R"(,"followingCount":12,"heartCount":99999,"videoCount":)" + QByteArray::number(i) + "}}";
  }
  return R"({"code":0,"msg":"success","processed_time":0.12,"data":{"user_list":[)" + items +
         R"(],"cursor":20,"hasMore":true}})";
}

void parse(benchmark::State& state, const QByteArray& body) {
  for (auto _ : state) {
    const auto page = TikTokAuthorSearchDataSource::readAnswer(body, 0, std::nullopt);
    benchmark::DoNotOptimize(page.isSuccess());
  }
  state.SetBytesProcessed(state.iterations() * body.size());
}

void BM_TikTokAuthorSearchPage(benchmark::State& state) { parse(state, authorAnswer(20, 80)); }
BENCHMARK(BM_TikTokAuthorSearchPage)->Unit(benchmark::kMillisecond);

void BM_TikTokAuthorSearchLargestAnswer(benchmark::State& state) {
  // 20 authors whose profile texts fill the answer up to just below the 2 MiB cap.
  const QByteArray body = authorAnswer(20, (TikTokAuthorSearchDataSource::kMaxBodyBytes - 20 * 600) / 20);
  parse(state, body);
}
BENCHMARK(BM_TikTokAuthorSearchLargestAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
