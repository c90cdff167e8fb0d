#pragma once

// The sound tools' jobs: noise removal, loudness, vocals, music and silence removal. Functions of
// the studio state, so that checks reach them without a window; the scans that feed them run in
// studio_audio_analysis.

#include "conversion/conversion_records.h"
#include "core/errors/result.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::studio {

// ---- noise removal ----

// afftdn's reduction in whole dB, arnndn's mix as written, and the engine route's share.
int noiseReduction(NoiseStrength strength);
QString noiseMixText(NoiseStrength strength);
double deepFilterMixFor(NoiseStrength strength);
// `modelPath` is the rnnoise model for Voice; without one Voice runs as Balanced.
conversion::ConversionConfig buildNoiseConfig(const StudioState& state, const std::optional<QString>& modelPath);

// ---- loudness ----

// loudnorm's measuring pass over the whole input; its JSON report is read by parseLoudnormReport.
QStringList loudnessMeasureArguments(const QString& input, int target);
// The last JSON block of loudnorm's report; none without every value as a finite number (a
// silent input reports "-inf").
std::optional<LoudnessValues> parseLoudnormReport(const QString& text);

enum class LoudnessRoute { linear, gainLimiter };
struct LoudnessPlan {
  LoudnessRoute route = LoudnessRoute::linear;
  QString filter;
  // The gain the measured values call for.
  double gainDb = 0;
  bool operator==(const LoudnessPlan&) const = default;
};
// Linear loudnorm when its own linear condition holds for the values; otherwise the measured gain
// and a true-peak limiter on a 4x oversampled signal, so the result is never dynamic.
LoudnessPlan planLoudness(const LoudnessValues& values, int target, int sampleRate = 48000);
// The text form written to the job log ("linear", "gain and limiter").
QString loudnessRouteText(LoudnessRoute route);
// `plan` is required for normalize (the driver measures first); adjust and mute ignore it.
conversion::ConversionConfig buildVolumeConfig(const StudioState& state, const std::optional<LoudnessPlan>& plan);

// ---- vocals and music ----

QString vocalGraph(bool keepBass);
conversion::ConversionConfig buildVocalConfig(const StudioState& state);
conversion::ConversionConfig buildMusicConfig(const StudioState& state);

// ---- silences ----

struct SilenceParams {
  QString noise;
  QString minLength;
};
SilenceParams silenceParams(SilenceLevel level);
QStringList silenceDetectArguments(const QString& input, SilenceLevel level);
// silencedetect's lines into silences clamped to the duration; a number that does not read fails.
core::Result<QList<MsRange>> parseSilenceLog(const QString& text, qint64 durationMs);
QList<MsRange> keptFromSilences(const QList<MsRange>& silences, qint64 durationMs);
// The cut itself is the trim tool's concat graph (`cutRangesFilter`) over the kept ranges.
conversion::ConversionConfig buildDesilenceConfig(const StudioState& state, const QList<MsRange>& kept);


}  // namespace app::studio
