/*
 * Turns the state of the sound tools into conversion settings and ffmpeg filter texts, and reads
 * back the logs of the two scans. Loudness goes from the measuring arguments through
 * parseLoudnormReport to planLoudness, whose filter buildVolumeConfig puts into the job. Silence
 * goes from the detecting arguments through parseSilenceLog to keptFromSilences, whose ranges
 * buildDesilenceConfig cuts out and joins. The functions run nothing themselves. Container and
 * codecs follow the input's extension and, where it is known, whether a picture was found.
 */
#include "features/studio/domain/studio_audio_recipes.h"

#include "core/errors/exception.h"
#include "features/conversion/public/domain/number_format.h"
#include "features/conversion/public/domain/output_format.h"
#include "features/studio/domain/studio_process_rules.h"
#include "features/studio/domain/studio_trim_recipe.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>

namespace app::studio {

using conversion::AudioCodecOption;
using conversion::ConversionConfig;
using conversion::OutputFormat;
using conversion::OutputFormatCategory;
using conversion::VideoCodecOption;

namespace {

// These two limits are also written out as TP=-1.5 and LRA=11 in the loudnorm texts below. Change
// them together, or planLoudness tests against limits the filter does not use.
constexpr double kTruePeak = -1.5;
constexpr double kRange = 11.0;
// Sound left on both sides of a cut, so that the soft start or end of a word is not clipped.
constexpr qint64 kMarginMs = 60;

// Needs a finished probe: without one the input is treated as a video, and callers take the
// picture path.
bool probedAudioOnly(const StudioState& state) { return state.info && !state.info->videoPresent; }

// Goes by the extension alone, not the content. None without a file, without an extension, or for
// an extension the format table does not know.
std::optional<OutputFormat> ownFormat(const StudioState& state) {
  if (!state.filePath) return std::nullopt;
  QString suffix = QFileInfo(*state.filePath).suffix().toLower();
  suffix.remove(QLatin1Char('.'));
  if (suffix.isEmpty()) return std::nullopt;
  return conversion::outputFormatFromExtension(suffix);
}

bool isVideoFormat(const std::optional<OutputFormat>& format) {
  return format && conversion::category(*format) == OutputFormatCategory::video;
}

// The shared table of the sound filters: an audio file keeps its container (m4a without one), a
// video its container with the picture copied, anything else becomes an H.264 mp4.
ConversionConfig audioKindConfig(const StudioState& state, const QString& encoderPreset) {
  const std::optional<OutputFormat> own = ownFormat(state);
  ConversionConfig config;
  if (probedAudioOnly(state)) {
    config.outputFormat = own.value_or(OutputFormat::m4a);
    config.videoCodec.reset();
    config.audioCodec = audioCodecFor(config.outputFormat);
    // WAV and FLAC are not encoded to a target bitrate, so the field keeps its default for them.
    if (config.outputFormat != OutputFormat::wav && config.outputFormat != OutputFormat::flac) config.audioBitrate = 192;
    config.removeVideo = true;
    return config;
  }
  if (isVideoFormat(own)) {
    config.outputFormat = *own;
    // A copied picture is not encoded, which is why this branch sets neither crf nor preset.
    config.videoCodec = VideoCodecOption::copy;
    // WebM does not take AAC sound, so it gets Opus.
    config.audioCodec = *own == OutputFormat::webm ? AudioCodecOption::opus : AudioCodecOption::aac;
  } else {
    config.outputFormat = OutputFormat::mp4;
    config.videoCodec = VideoCodecOption::h264;
    config.crf = 20;
    config.encoderPreset = encoderPreset;
    config.audioCodec = AudioCodecOption::aac;
  }
  config.audioBitrate = 192;
  return config;
}

QString seconds3(qint64 ms) { return conversion::fixedNumber(static_cast<double>(ms) / 1000.0, 3); }

QString dB2(double value) { return conversion::fixedNumber(value, 2); }

}  // namespace

// ---------------------------------------------------------------- noise removal

int noiseReduction(NoiseStrength strength) {
  switch (strength) {
    case NoiseStrength::light: return 6;
    case NoiseStrength::medium: return 12;
    case NoiseStrength::strong: return 24;
  }
  return 12;
}

// Kept as text because it goes straight into the filter; deepFilterMixFor parses the same text, so
// both methods mix a strength alike: light is "0.6" there and 0.6 here.
QString noiseMixText(NoiseStrength strength) {
  switch (strength) {
    case NoiseStrength::light: return QStringLiteral("0.6");
    case NoiseStrength::medium: return QStringLiteral("0.85");
    case NoiseStrength::strong: return QStringLiteral("1.0");
  }
  return QStringLiteral("0.85");
}

double deepFilterMixFor(NoiseStrength strength) { return noiseMixText(strength).toDouble(); }

ConversionConfig buildNoiseConfig(const StudioState& state, const std::optional<QString>& modelPath) {
  // This method is described by its own fields instead of an ffmpeg filter, so it returns before
  // extraArgs is filled.
  if (state.noiseMethod == NoiseMethod::max) {
    const std::optional<OutputFormat> own = ownFormat(state);
    ConversionConfig config;
    config.videoCodec.reset();
    config.audioCodec.reset();
    if (probedAudioOnly(state))
      config.outputFormat = OutputFormat::m4a;
    else
      config.outputFormat = isVideoFormat(own) && *own != OutputFormat::webm ? *own : OutputFormat::mp4;
    config.deepFilterPath = state.dfPath;
    config.deepFilterMix = deepFilterMixFor(state.noiseStrength);
    return config;
  }
  ConversionConfig config = audioKindConfig(state, QStringLiteral("medium"));
  QStringList extra;
  // Voice without a model path falls to the else branch and uses afftdn, so the job still reduces
  // noise.
  if (state.noiseMethod == NoiseMethod::voice && modelPath) {
    // The model path stays inside its quotes whatever it holds; the second of padding gives the
    // network's look-ahead something to chew on, and the length is cut back to the input's.
    extra << QStringLiteral("-af")
          << QStringLiteral("apad=pad_dur=1,highpass=f=80,arnndn=m='") + escapeForFilter(*modelPath) +
                 QStringLiteral("':mix=") + noiseMixText(state.noiseStrength);
    // Cuts off the padded second: an input of 12,500 ms is limited to 12.5 s. With no known
    // length, -shortest ends the output with its shortest stream instead.
    const qint64 d = studioDurationMs(state);
    if (d > 0)
      extra << QStringLiteral("-t") << seconds3(d);
    else
      extra << QStringLiteral("-shortest");
  } else {
    extra << QStringLiteral("-af")
          << QStringLiteral("afftdn=nr=") + QString::number(noiseReduction(state.noiseStrength)) + QStringLiteral(":nf=-25");
  }
  config.extraArgs = extra;
  return config;
}

// ---------------------------------------------------------------- loudness

QStringList loudnessMeasureArguments(const QString& input, int target) {
  // The output goes to the null muxer, since only the log matters. Picture, subtitle and data
  // streams are left out to save decoding, and -nostdin keeps ffmpeg from waiting for keys.
  // parseLoudnormReport depends on print_format=json.
  return {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-nostdin"), QStringLiteral("-i"), input,
          QStringLiteral("-vn"), QStringLiteral("-sn"), QStringLiteral("-dn"), QStringLiteral("-af"),
          QStringLiteral("loudnorm=I=%1:TP=-1.5:LRA=11:print_format=json").arg(target), QStringLiteral("-f"),
          QStringLiteral("null"), QStringLiteral("-")};
}

std::optional<LoudnessValues> parseLoudnormReport(const QString& text) {
  // The report is the last brace block of the log; earlier lines may quote anything.
  const qsizetype open = text.lastIndexOf(QLatin1Char('{'));
  if (open < 0) return std::nullopt;
  const qsizetype close = text.indexOf(QLatin1Char('}'), open);
  if (close < 0) return std::nullopt;
  const QString block = text.mid(open, close - open + 1);
  const auto read = [&block](const char* key) -> std::optional<double> {
    // loudnorm prints its numbers as quoted strings, so the pattern expects quotes around the
    // value as well as the key.
    const QRegularExpression pattern(QLatin1Char('"') + QLatin1String(key) + QStringLiteral("\"\\s*:\\s*\"([^\"]*)\""));
    const QRegularExpressionMatch m = pattern.match(block);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = m.captured(1).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
  };
  const std::optional<double> i = read("input_i");
  const std::optional<double> tp = read("input_tp");
  const std::optional<double> lra = read("input_lra");
  const std::optional<double> thresh = read("input_thresh");
  const std::optional<double> offset = read("target_offset");
  // One missing value voids the whole report, as the linear filter needs all five.
  if (!i || !tp || !lra || !thresh || !offset) return std::nullopt;
  LoudnessValues values;
  values.inputI = *i;
  values.inputTp = *tp;
  values.inputLra = *lra;
  values.inputThresh = *thresh;
  values.targetOffset = *offset;
  return values;
}

// Picks plain loudnorm where it can stay linear, else a fixed gain with a limiter. With target -14
// and input -20 the gain is 6 dB: a peak of -10 lands at -4 and may stay linear, a peak of -6
// lands at 0, above -1.5, and takes the limiter.
LoudnessPlan planLoudness(const LoudnessValues& v, int target, int sampleRate) {
  // loudnorm's own test, in its own order, on the values as they were printed: anything else and
  // it quietly switches to dynamic mode, which reshapes the range.
  const double offset = static_cast<double>(target) - v.inputI;
  const double offsetTp = v.inputTp + offset;
  const bool accepted = v.inputI >= -99 && v.inputI <= 0 && v.inputTp >= -99 && v.inputTp <= 99 && v.inputLra >= 0 &&
                        v.inputLra <= 99 && v.inputThresh >= -99 && v.inputThresh <= 0 && v.targetOffset >= -99 &&
                        v.targetOffset <= 99;
  // The four inequality tests exclude the values loudnorm reads as "not measured"; with one of
  // them it would ignore the measurement.
  const bool linear = accepted && v.inputTp != 99 && v.inputThresh != -70 && v.inputLra != 0 && v.inputI != 0 &&
                      offsetTp <= kTruePeak && v.inputLra <= kRange;
  LoudnessPlan plan;
  plan.gainDb = offset;
  if (linear) {
    plan.route = LoudnessRoute::linear;
    plan.filter = QStringLiteral("loudnorm=I=%1:TP=-1.5:LRA=11:measured_I=%2:measured_TP=%3:measured_LRA=%4:"
                                 "measured_thresh=%5:offset=%6:linear=true:print_format=summary")
                      .arg(QString::number(target), dB2(v.inputI), dB2(v.inputTp), dB2(v.inputLra), dB2(v.inputThresh),
                           dB2(v.targetOffset));
    return plan;
  }
  // The gain, then a limiter on a four times oversampled signal so that the peaks between samples
  // stay under the ceiling too; its delay is compensated so picture and sound stay in step.
  const int rate = sampleRate > 0 ? sampleRate : 48000;
  // The limiter takes a linear amplitude, not decibels: -1.5 dB is about 0.841395.
  const double limit = std::pow(10.0, kTruePeak / 20.0);
  plan.route = LoudnessRoute::gainLimiter;
  // level=false turns off the limiter's automatic make-up gain, which would undo the chosen
  // loudness. The last aresample returns to the starting rate.
  plan.filter = QStringLiteral("volume=%1dB,aresample=%2,alimiter=limit=%3:level=false:latency=true:attack=5:release=50,"
                               "aresample=%4")
                    .arg(dB2(offset), QString::number(rate * 4), conversion::fixedNumber(limit, 6), QString::number(rate));
  return plan;
}

QString loudnessRouteText(LoudnessRoute route) {
  return route == LoudnessRoute::linear ? QStringLiteral("linear") : QStringLiteral("gain and limiter");
}

ConversionConfig buildVolumeConfig(const StudioState& state, const std::optional<LoudnessPlan>& plan) {
  // Mute needs no sound filter. A known video container keeps its picture untouched; other inputs
  // are encoded to mp4.
  if (state.volumeMode == VolumeMode::mute) {
    const std::optional<OutputFormat> own = ownFormat(state);
    ConversionConfig config;
    config.audioCodec.reset();
    if (isVideoFormat(own)) {
      config.outputFormat = *own;
      config.videoCodec = VideoCodecOption::copy;
    } else {
      config.outputFormat = OutputFormat::mp4;
      config.videoCodec = VideoCodecOption::h264;
      config.crf = 20;
      config.encoderPreset = QStringLiteral("veryfast");
    }
    config.removeAudio = true;
    return config;
  }
  ConversionConfig config = audioKindConfig(state, QStringLiteral("medium"));
  // A fixed gain ignores the plan. When normalising, a plan's filter is used as it is, with the
  // target it was made for; without one, loudnorm runs in a single pass on state.normTarget.
  QString filter;
  if (state.volumeMode == VolumeMode::adjust)
    filter = QStringLiteral("volume=") + conversion::fixedNumber(state.volumeDb, 1) + QStringLiteral("dB");
  else if (plan)
    filter = plan->filter;
  else
    filter = QStringLiteral("loudnorm=I=%1:TP=-1.5:LRA=11").arg(state.normTarget);
  config.extraArgs = QStringList{QStringLiteral("-af"), filter};
  return config;
}

// ---------------------------------------------------------------- vocals and music

QString vocalGraph(bool keepBass) {
  // Subtracting the channels removes what is equal in both, usually the centred voice: 0.7 left
  // and 0.5 right become 0.2 and -0.2. Bass is often centred too, so keepBass passes the part
  // under 200 Hz around the subtraction. normalize=0 stops amix from lowering both halves.
  if (keepBass) {
    return QStringLiteral("[0:a]asplit=2[a][b];[a]lowpass=f=200[lo];[b]highpass=f=200,pan=stereo|c0=c0-c1|c1=c1-c0[hi];"
                          "[lo][hi]amix=inputs=2:normalize=0[out]");
  }
  return QStringLiteral("[0:a]pan=stereo|c0=c0-c1|c1=c1-c0[out]");
}

ConversionConfig buildVocalConfig(const StudioState& state) {
  ConversionConfig config = audioKindConfig(state, QStringLiteral("veryfast"));
  QStringList extra{QStringLiteral("-filter_complex"), vocalGraph(state.keepBass)};
  // Once one stream is mapped, ffmpeg stops choosing streams itself, so the picture must be named
  // as well or it would be lost.
  if (!probedAudioOnly(state)) extra << QStringLiteral("-map") << QStringLiteral("0:v");
  extra << QStringLiteral("-map") << QStringLiteral("[out]");
  config.extraArgs = extra;
  return config;
}

ConversionConfig buildMusicConfig(const StudioState& state) {
  const StudioVideoOut out = videoOutFor(state.filePath.value_or(QString()));
  ConversionConfig config;
  config.outputFormat = out.format;
  config.videoCodec = out.codec;
  config.crf = out.crf;
  config.encoderPreset = QStringLiteral("medium");
  config.audioCodec.reset();
  config.audioBitrate = 192;
  config.musicPath = state.musicPath;
  config.musicVolume = state.musicVolume;
  // With a probe that found no sound there is nothing to mix with, so the music replaces it
  // whatever the user chose.
  config.musicReplace = state.musicReplace || (state.info && !state.info->audioPresent);
  config.fadeSeconds = state.musicFadeSeconds;
  config.fadeVideo = state.musicFadeVideo;
  return config;
}

// ---------------------------------------------------------------- silences

SilenceParams silenceParams(SilenceLevel level) {
  // From gentle to aggressive the noise threshold rises and the shortest silence shrinks, so more
  // is cut. The values are text because they are pasted into the filter.
  switch (level) {
    case SilenceLevel::gentle: return {QStringLiteral("-40.0"), QStringLiteral("1.0")};
    case SilenceLevel::balanced: return {QStringLiteral("-35.0"), QStringLiteral("0.6")};
    case SilenceLevel::aggressive: return {QStringLiteral("-30.0"), QStringLiteral("0.35")};
  }
  return {QStringLiteral("-35.0"), QStringLiteral("0.6")};
}

QStringList silenceDetectArguments(const QString& input, SilenceLevel level) {
  const SilenceParams p = silenceParams(level);
  return {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-nostdin"), QStringLiteral("-i"), input,
          QStringLiteral("-vn"), QStringLiteral("-sn"), QStringLiteral("-dn"), QStringLiteral("-af"),
          QStringLiteral("silencedetect=noise=") + p.noise + QStringLiteral("dB:d=") + p.minLength, QStringLiteral("-f"),
          QStringLiteral("null"), QStringLiteral("-")};
}

// Pairs start and end lines: a start of 3.2 and an end of 5.0 give 3,200 to 5,000. An unreadable
// number fails the whole log instead of yielding half a list. A length of zero clamps everything
// to 0 and gives an empty list.
core::Result<QList<MsRange>> parseSilenceLog(const QString& text, qint64 durationMs) {
  static const QRegularExpression startPattern(QStringLiteral("silence_start:\\s*(-?[0-9.]+)"));
  static const QRegularExpression endPattern(QStringLiteral("silence_end:\\s*(-?[0-9.]+)"));
  const qint64 duration = std::max<qint64>(0, durationMs);
  QList<MsRange> silences;
  std::optional<qint64> pending;
  const auto toMs = [duration](const QString& captured) -> std::optional<qint64> {
    bool ok = false;
    const double seconds = captured.toDouble(&ok);
    // The bound keeps the product with 1000 well inside what llround can return.
    if (!ok || !std::isfinite(seconds) || std::abs(seconds) > 1.0e12) return std::nullopt;
    // A start printed slightly below zero becomes 0, and an end past the known length is held to
    // it.
    return std::clamp<qint64>(std::llround(seconds * 1000.0), 0, duration);
  };
  qsizetype from = 0;
  while (from <= text.size()) {
    qsizetype to = text.indexOf(QLatin1Char('\n'), from);
    if (to < 0) to = text.size();
    const QString line = text.mid(from, to - from);
    from = to + 1;
    if (const QRegularExpressionMatch s = startPattern.match(line); s.hasMatch()) {
      const std::optional<qint64> ms = toMs(s.captured(1));
      if (!ms) return core::Result<QList<MsRange>>::failure(core::PlainException(QStringLiteral("FormatException: Invalid silence start")));
      pending = *ms;
    } else if (const QRegularExpressionMatch e = endPattern.match(line); e.hasMatch() && pending) {
      const std::optional<qint64> ms = toMs(e.captured(1));
      if (!ms) return core::Result<QList<MsRange>>::failure(core::PlainException(QStringLiteral("FormatException: Invalid silence end")));
      if (*pending < *ms) silences.append({*pending, *ms});
      pending.reset();
    }
    if (to == text.size()) break;
  }
  // A silence still open when the log ends is taken to last until the end of the input.
  if (pending && *pending < duration) silences.append({*pending, duration});
  return core::Result<QList<MsRange>>::success(silences);
}

// Inverts the silences, then widens what is left. For 10,000 ms with silence from 3,200 to 5,000,
// the kept parts are 0 to 3,260 and 4,940 to 10,000. Silence over the whole length leaves an empty
// list.
QList<MsRange> keptFromSilences(const QList<MsRange>& silences, qint64 durationMs) {
  const qint64 duration = std::max<qint64>(0, durationMs);
  QList<MsRange> kept;
  qint64 cursor = 0;
  // The cursor walk needs ranges in order and without overlap; otherwise it could step back and
  // keep sound twice.
  for (const MsRange& silence : mergeRanges(silences)) {
    if (silence.first > cursor) kept.append({cursor, silence.first});
    cursor = silence.second;
  }
  if (cursor < duration) kept.append({cursor, duration});
  for (MsRange& range : kept) {
    range.first = std::clamp<qint64>(range.first - kMarginMs, 0, duration);
    range.second = std::clamp<qint64>(range.second + kMarginMs, 0, duration);
  }
  // Merged again because the margins can make neighbours overlap when a silence is 120 ms or
  // shorter.
  return mergeRanges(kept);
}

ConversionConfig buildDesilenceConfig(const StudioState& state, const QList<MsRange>& kept) {
  // An input not yet probed counts as having a picture, as elsewhere here.
  const bool video = !(state.info && !state.info->videoPresent);
  const std::optional<OutputFormat> own = ownFormat(state);
  QStringList extra{QStringLiteral("-filter_complex"), cutRangesFilter(kept, true, video)};
  // The labels must match the outputs that cutRangesFilter names.
  if (video) extra << QStringLiteral("-map") << QStringLiteral("[outv]");
  extra << QStringLiteral("-map") << QStringLiteral("[outa]");
  ConversionConfig config;
  if (video) {
    config.outputFormat = isVideoFormat(own) ? *own : OutputFormat::mp4;
    const bool webm = config.outputFormat == OutputFormat::webm;
    // The picture passes through the cutting filter, so it cannot be copied as in the other sound
    // tools and is encoded anew.
    config.videoCodec = webm ? VideoCodecOption::vp9 : VideoCodecOption::h264;
    // VP9 and H.264 use different crf scales, so the two numbers do not compare directly.
    config.crf = webm ? 31 : 20;
    config.encoderPreset = QStringLiteral("veryfast");
    config.audioCodec = webm ? AudioCodecOption::opus : AudioCodecOption::aac;
    config.audioBitrate = 192;
  } else {
    config.outputFormat = own.value_or(OutputFormat::m4a);
    config.videoCodec.reset();
    config.audioCodec = audioCodecFor(config.outputFormat);
    if (config.outputFormat != OutputFormat::wav && config.outputFormat != OutputFormat::flac) config.audioBitrate = 192;
    config.removeVideo = true;
  }
  config.extraArgs = extra;
  return config;
}

}  // namespace app::studio
