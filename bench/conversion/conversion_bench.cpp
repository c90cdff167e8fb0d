// The conversion engine's own costs against the ffmpeg work they stand in front of: building the
// argument lists of 10,000 varied configurations (goal: at most 50 µs each) and writing plus
// reading a full configuration's JSON (goal: at most 50 µs), both next to one `ffprobe
// -show_format` of a clip made for the run (the builder should cost under 1 % of that probe).

#include "features/conversion/public/domain/conversion_config.h"
#include "features/conversion/public/domain/ffmpeg_command_builder.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

using namespace app::conversion;

// Configurations that walk the builder's branches: formats, codecs, sizes, filters, graphs, modes.
std::vector<ConversionConfig> variedConfigs(int count) {
  std::vector<ConversionConfig> configs;
  // The count must not be negative, since the cast would turn it into a huge size.
  configs.reserve(std::size_t(count));
  // Options switch on by divisibility, so they overlap in changing groups: 0 gets every option
  // whose test is a zero remainder, while 30 gets speed, rotation, text, subtitles and fades but
  // no crop, watermark, blur or music.
  for (int i = 0; i < count; ++i) {
    ConversionConfig c(kOutputFormatValues[std::size_t(i) % kOutputFormatValues.size()]);
    // The divisors 3, 5 and 7 make these indexes advance at different paces, so codecs and sizes
    // don't move in lockstep with the format. At i = 15 they are 5, 3 and 2 before wrapping to the
    // table sizes.
    c.videoCodec = kVideoCodecOptionValues[std::size_t(i / 3) % kVideoCodecOptionValues.size()];
    c.audioCodec = kAudioCodecOptionValues[std::size_t(i / 5) % kAudioCodecOptionValues.size()];
    c.resolution = kResolutionOptionValues[std::size_t(i / 7) % kResolutionOptionValues.size()];
    // Stays within 18 to 37; i = 25 gives 23.
    c.crf = 18 + i % 20;
    c.encoderPreset = QStringLiteral("medium");
    // Odd entries only, with a constant span: i = 3 gives 30 to 5030. Fades go to even entries, so
    // no entry has both.
    if (i % 2) c.trim = TrimRange{i * 10, i * 10 + 5000};
    // Ranges from 0.25 to 7.75; i = 18 gives 0.25 + 2 * 0.5 = 1.25.
    if (i % 3 == 0) c.speed = 0.25 + (i % 16) * 0.5;
    if (i % 4 == 0) c.crop = CropConfig{0, 0, 640, 360};
    if (i % 5 == 0) c.rotate = kRotateOptionValues[std::size_t(i) % kRotateOptionValues.size()];
    if (i % 6 == 0) {
      // Quote, percent, colon and backslash have special meaning in ffmpeg filter text, so they
      // exercise escaping. QString::arg replaces only the %1; the percent sign before the space
      // stays.
      c.textOverlay = QStringLiteral("it's 100% a:b\\c #%1").arg(i);
      c.subtitlePath = QStringLiteral("/home/user/a'b: c, [d]/cues %1.srt").arg(i);
    }
    if (i % 7 == 0) {
      c.watermarkPath = QStringLiteral("/home/user/logo.png");
      c.watermarkPosition = WatermarkPosition::topRight;
      c.watermarkScale = 0.2;
    }
    if (i % 11 == 0) c.blurRegion = BlurRegion{10, 10, 100, 80, i % 2 ? QStringLiteral("pixelate") : QStringLiteral("blur"), i % 25};
    if (i % 13 == 0) c.musicPath = QStringLiteral("/home/user/music.mp3");
    c.fadeIn = c.fadeOut = i % 2 == 0;
    c.normalize = i % 3 == 1;
    c.brightness = (i % 9) * 0.01;
    // Runs from -6 to 5 and passes through exactly 0 when i % 12 is 6.
    c.volumeDb = (i % 12) - 6.0;
    c.audioEqPreset = QStringLiteral("podcast");
    c.metadata = TextMap{{QStringLiteral("title"), QStringLiteral("Clip %1").arg(i)}};
    configs.push_back(std::move(c));
  }
  return configs;
}

void BM_BuildArgsOfVariedConfigs(benchmark::State& state) {
  // Built ahead of the loop so that generating the configurations is not timed.
  const std::vector<ConversionConfig> configs = variedConfigs(10'000);
  const FFmpegCommandBuilder builder;
  const QString input = QStringLiteral("/home/user/Downloads/input clip.mkv");
  const QString output = QStringLiteral("/home/user/Studio/output clip.mp4");
  std::size_t i = 0;
  for (auto _ : state) {
    // The index advances even when the entry is skipped below, and it wraps so that the library
    // may choose more iterations than there are entries.
    const ConversionConfig& config = configs[i++ % configs.size()];
    if (config.twoPass) continue;
    benchmark::DoNotOptimize(builder.buildArgs(config, std::chrono::milliseconds(60'000), input, output));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildArgsOfVariedConfigs)->Unit(benchmark::kMicrosecond);

void BM_FullConfigJsonWriteAndRead(benchmark::State& state) {
  ConversionConfig c(OutputFormat::mkv);
  // Entry 0 meets every zero-remainder test, so one entry fills most optional fields; trim, for
  // odd entries, stays out. The assignment replaces the whole object, so it must precede the field
  // changes below.
  for (const ConversionConfig& varied : variedConfigs(1)) c = varied;
  c.metadata = TextMap{{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("artist"), QStringLiteral("A")}};
  c.extraArgs = QStringList{QStringLiteral("-tune"), QStringLiteral("film")};
  c.concatFiles = QStringList{QStringLiteral("/b.mp4"), QStringLiteral("/c.mp4")};
  c.textOverlayConfig = TextOverlayConfig{};
  c.pipConfig = PipConfig{QStringLiteral("/p.mp4"), QStringLiteral("topLeft"), 0.3};
  c.splitScreen = SplitScreenConfig{QStringList{QStringLiteral("/a"), QStringLiteral("/b")}, QStringLiteral("grid")};
  c.subtitleTracks = std::vector<SubtitleTrackSpec>{{0, std::nullopt, QStringLiteral("eng"), QStringLiteral("English")}};
  c.watermarkX = c.watermarkY = 0.5;
  // One third has no finite decimal form, unlike the 0.5 above, so these fields give number
  // formatting and parsing more work.
  c.vignetteAngle = c.grainIntensity = c.sharpenStrength = c.contrast = c.saturation = c.gamma = 1.0 / 3.0;
  for (auto _ : state) {
    const app::core::Result<std::string> text = c.toJsonString();
    benchmark::DoNotOptimize(ConversionConfig::fromJsonString(*text.dataOrNull()));
  }
}
BENCHMARK(BM_FullConfigJsonWriteAndRead)->Unit(benchmark::kMicrosecond);

// The probe every conversion makes of its input, for scale.
void BM_FfprobeShowFormatOfTheClip(benchmark::State& state) {
  // The process id keeps simultaneous runs from writing to the same clip.
  const QString clip = QDir::temp().filePath(QStringLiteral("app-bench-conversion-%1.mp4").arg(::getpid()));
  QProcess make;
  make.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                        QStringLiteral("testsrc2=s=1280x720:r=30:d=10"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                        QStringLiteral("-i"), QStringLiteral("sine=duration=10"), QStringLiteral("-c:v"),
                                        QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                                        QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), clip});
  // The wait comes first because the exit code means something only once the process has finished.
  if (!make.waitForFinished(120000) || make.exitCode() != 0) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  for (auto _ : state) {
    // A new process each time, so the figure includes starting ffprobe as well as its reading of
    // the clip.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"), clip});
    probe.waitForFinished(30000);
    benchmark::DoNotOptimize(probe.readAllStandardOutput());
  }
  QFile::remove(clip);
}
// Read the wall time here: ffprobe works in a child process while this thread waits, so the CPU
// column misses most of the cost.
BENCHMARK(BM_FfprobeShowFormatOfTheClip)->Unit(benchmark::kMillisecond);

}  // namespace
