// Goal: an author search answer is parsed in at most 5 ms: a page of 20 authors as TikWM sends it
// (with the usual stats and avatar links), and the largest answer taken, near 2 MiB: of long
// Latin profile texts, of texts in other scripts (every character several bytes), and of as many
// authors as fit.

#include "core/errors/result.h"
#include "features/tiktok/data/tiktok_author_search_data_source.h"

#include <benchmark/benchmark.h>

namespace {

using app::tiktok::TikTokAuthorSearchDataSource;

QByteArray authorAnswer(int authors, int signatureLength, const QByteArray& signatureUnit = "s") {
  QByteArray items;
  for (int i = 0; i < authors; ++i) {
    if (i) items += ',';
    const QByteArray handle = "dancer_" + QByteArray::number(i);
    items += R"({"user":{"id":"68)" + QByteArray::number(1000000 + i) + R"(","uniqueId":")" + handle +
             R"(","nickname":"Dancer )" + QByteArray::number(i) +
             R"(","avatarMedium":"https://p16-sign.tiktokcdn.example/avatar/)" + handle +
             R"(.jpeg?x-expires=1700000000&x-signature=abcdef","avatarThumb":"https://p16.example/t.jpeg","signature":")" +
             signatureUnit.repeated(signatureLength / signatureUnit.size()) + R"(","verified":)" + (i % 3 ? "false" : "true") +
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

void BM_TikTokAuthorSearchLargestAnswerOtherScripts(benchmark::State& state) {
  // Cyrillic, CJK and an emoji: two, three and four bytes a character, escapes now and then.
  const QByteArray unit = "\xD0\x9F\xD1\x80\xD0\xB8 \xE9\x9F\xB3\xE6\xA5\xBD \xF0\x9F\x8E\xB5 \\u00e9 ";
  const QByteArray body = authorAnswer(20, (TikTokAuthorSearchDataSource::kMaxBodyBytes - 20 * 600) / 20, unit);
  parse(state, body);
}
BENCHMARK(BM_TikTokAuthorSearchLargestAnswerOtherScripts)->Unit(benchmark::kMillisecond);

void BM_TikTokAuthorSearchLargestAnswerManyAuthors(benchmark::State& state) {
  // As many usual authors as fit below the cap (about 4,500), every one of them a row.
  const int perAuthor = int(authorAnswer(1, 80).size()) - int(authorAnswer(0, 80).size()) + 1;
  const QByteArray body = authorAnswer(int(TikTokAuthorSearchDataSource::kMaxBodyBytes / perAuthor) - 1, 80);
  parse(state, body);
}
BENCHMARK(BM_TikTokAuthorSearchLargestAnswerManyAuthors)->Unit(benchmark::kMillisecond);

}  // namespace
