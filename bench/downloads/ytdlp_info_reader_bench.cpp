// Reading a media description with many formats. Goal: linear growth, so a description ten
// times larger takes about ten times as long (the complexity line should say "N").
// BM_ReadDistinctVideoLabels: every video format has a label of its own (one choice each).
// BM_ReadDistinctAudioLanguages: every audio-only format has a language of its own.

#include "features/downloads/domain/ytdlp_info_reader.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

Json describedVideoLabels(std::int64_t count) {
  Json formats = Json::array();
  for (std::int64_t i = 0; i < count; ++i) {
    formats.push_back({{"format_id", "v" + std::to_string(i)},
                       {"format_note", "variant " + std::to_string(i)},
                       {"ext", "mp4"},
                       {"vcodec", "avc1"},
                       {"acodec", "none"},
                       {"tbr", 1000.0 + static_cast<double>(i % 97)},
                       {"filesize", 1'000'000 + i}});
  }
  return {{"id", "bench"}, {"title", "Many formats"}, {"formats", std::move(formats)}};
}

Json describedAudioLanguages(std::int64_t count) {
  Json formats = Json::array();
  for (std::int64_t i = 0; i < count; ++i) {
    formats.push_back({{"format_id", "a" + std::to_string(i)},
                       {"ext", "m4a"},
                       {"vcodec", "none"},
                       {"acodec", "mp4a.40.2"},
                       {"abr", 64.0 + static_cast<double>(i % 190)},
                       {"language", "x-lang" + std::to_string(i)},
                       {"language_preference", i % 7 == 0 ? 10 : -1}});
  }
  return {{"id", "bench"}, {"title", "Many languages"}, {"formats", std::move(formats)}};
}

void readAll(benchmark::State& state, const Json& info) {
  const QString url = QStringLiteral("https://media.example/watch/bench");
  for (auto _ : state) {
    auto read = app::downloads::YtDlpInfoReader::read(info, url);
    benchmark::DoNotOptimize(read);
  }
  state.SetComplexityN(state.range(0));
}

void BM_ReadDistinctVideoLabels(benchmark::State& state) { readAll(state, describedVideoLabels(state.range(0))); }
BENCHMARK(BM_ReadDistinctVideoLabels)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ReadDistinctAudioLanguages(benchmark::State& state) {
  readAll(state, describedAudioLanguages(state.range(0)));
}
BENCHMARK(BM_ReadDistinctAudioLanguages)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
