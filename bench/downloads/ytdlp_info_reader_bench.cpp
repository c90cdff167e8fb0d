// Reading a media description with many formats. Goal: linear growth, so a description ten
// times larger takes about ten times as long (the complexity line should say "N").
// BM_ReadDistinctVideoLabels: every video format has a label of its own (one choice each).
// BM_ReadDistinctAudioLanguages: every audio-only format has a language of its own.
// BM_ReadText/formats and /languages read the text yt-dlp prints: 50 MB of formats, and 100k
// subtitle languages. Goal: at most twice BM_LibraryParse, the JSON library's own parse of the same
// bytes into its sorted map (its insertion-ordered map is quadratic in the keys of one object).

#include "core/utils/outside_json.h"
#include "features/engines/ytdlp/ytdlp_info_reader.h"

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
    auto read = app::engines::YtDlpInfoReader::read(info, url);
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

// About 50 MB of formats, or 100k subtitle languages of one variant each, as yt-dlp prints them.
const QByteArray& describedText(std::int64_t kind) {
  static const QByteArray formats = [] {
    const Json sample = describedVideoLabels(1)["formats"][0];
    std::string list;
    list.reserve(52'000'000);
    for (std::int64_t i = 0; list.size() < 50'000'000; ++i) {
      Json format = sample;
      format["format_id"] = "v" + std::to_string(i);
      format["format_note"] = "variant " + std::to_string(i);
      if (i > 0) list += ',';
      list += format.dump();
    }
    return QByteArray::fromStdString(R"({"id":"bench","title":"Many formats","formats":[)" + list + "]}");
  }();
  static const QByteArray languages = [] {
    std::string list;
    for (int i = 0; i < 100'000; ++i) {
      if (i > 0) list += ',';
      list += "\"l" + std::to_string(i) + R"(":[{"ext":"vtt","url":"https://media.example/s/)" + std::to_string(i) +
              R"(.vtt","name":"Language )" + std::to_string(i) + "\"}]";
    }
    return QByteArray::fromStdString(R"({"id":"bench","title":"Many languages","formats":[],"subtitles":{)" + list + "}}");
  }();
  return kind == 0 ? formats : languages;
}

void BM_ReadText(benchmark::State& state) {
  const QByteArray& text = describedText(state.range(0));
  const QString url = QStringLiteral("https://media.example/watch/bench");
  for (auto _ : state) {
    auto read = app::engines::YtDlpInfoReader::read(text, url);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ReadText)->ArgName("languages")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OutsideParse(benchmark::State& state) {
  const QByteArray& text = describedText(state.range(0));
  for (auto _ : state) {
    auto parsed = app::core::readOutsideOrderedJson(app::core::outsideJsonText(text));
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_OutsideParse)->ArgName("languages")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LibraryParse(benchmark::State& state) {
  const QByteArray& text = describedText(state.range(0));
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text.constBegin(), text.constEnd());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_LibraryParse)->ArgName("languages")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
