// The picture tools' recipes on big inputs: a tracked blur of 200 points and of 500 points, and a
// caption chain of 100 long captions, each built as the process button builds it.

#include "features/studio/domain/studio_picture_recipes.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using app::studio::StudioState;

StudioState hdInput() {
  StudioState state;
  state.filePath = QStringLiteral("/m/clip.mp4");
  app::conversion::MediaInfo info;
  info.width = 1920;
  info.height = 1080;
  info.videoPresent = true;
  info.duration = std::chrono::milliseconds(60000);
  state.info = info;
  return state;
}

void BM_TrackedBlurConfig(benchmark::State& bench) {
  StudioState state = hdInput();
  state.blurTracking = true;
  const int points = static_cast<int>(bench.range(0));
  for (int i = 0; i < points; ++i) state.blurKeys.append({i * 250LL, 0.1 + 0.8 * i / points, 0.5 + 0.3 * ((i % 7) / 7.0 - 0.5)});
  for (auto _ : bench) benchmark::DoNotOptimize(app::studio::buildBlurConfig(state));
}
BENCHMARK(BM_TrackedBlurConfig)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_CaptionChainOf100LongCaptions(benchmark::State& bench) {
  StudioState state = hdInput();
  for (int i = 0; i < 100; ++i) {
    app::studio::Caption caption;
    caption.text = QStringLiteral("It's 100% done: ok \\ [x];").repeated(20);
    caption.startMs = i * 500;
    caption.endMs = i * 500 + 3000;
    state.captions.append(caption);
  }
  for (auto _ : bench) benchmark::DoNotOptimize(app::studio::buildOverlayConfig(state));
}
BENCHMARK(BM_CaptionChainOf100LongCaptions)->Unit(benchmark::kMicrosecond);

}  // namespace
