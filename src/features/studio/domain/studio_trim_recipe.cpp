/*
 * Edits the trim selection and the list of cuts in a StudioState, checks them, and builds the
 * configs for trim, speed, loop and reverse. Cuts are stored merged; for a cut job keptIntervals
 * inverts them into the pieces to keep, and cutRangesFilter joins those pieces in one filter
 * graph. A plain range or a loop can copy the streams, while cuts, speed and reverse go through
 * the encoding helpers. The builders do not call trimSpeedLoopCheck themselves, and a graph needs
 * at least one kept piece.
 */
#include "features/studio/domain/studio_trim_recipe.h"

#include "features/conversion/public/domain/output_format.h"
#include "features/studio/domain/studio_process_rules.h"

#include <QtCore/QFileInfo>

#include <algorithm>

namespace app::studio {

using conversion::AudioCodecOption;
using conversion::ConversionConfig;
using conversion::OutputFormat;
using conversion::VideoCodecOption;

namespace {

// Judged by the file name's suffix alone; empty without a path, without a suffix or for a suffix
// the converter does not know.
std::optional<OutputFormat> trimOwnFormat(const StudioState& state) {
  const QString suffix = state.filePath ? QFileInfo(*state.filePath).suffix().toLower().remove(QLatin1Char('.')) : QString();
  return suffix.isEmpty() ? std::nullopt : conversion::outputFormatFromExtension(suffix);
}

bool trimIsVideoFormat(std::optional<OutputFormat> format) {
  return format && conversion::category(*format) == conversion::OutputFormatCategory::video;
}

// An input that was not probed counts as having sound.
bool trimHasAudio(const StudioState& state) { return !state.info || state.info->audioPresent; }

// An audio file keeps its own format (m4a else) and the codec that suits it.
void trimAudioOut(const StudioState& state, ConversionConfig& config, bool copy) {
  const OutputFormat format = trimOwnFormat(state).value_or(OutputFormat::m4a);
  config.outputFormat = format;
  config.removeVideo = true;
  if (copy) {
    config.audioCodec = AudioCodecOption::copy;
    return;
  }
  config.audioCodec = audioCodecFor(format);
  // WAV and FLAC are left without a bitrate, as a target rate has no use for them.
  if (format != OutputFormat::wav && format != OutputFormat::flac) config.audioBitrate = 192;
}

// A video re-encoded: its own container when that holds video, else mp4.
void trimVideoOut(const StudioState& state, ConversionConfig& config, const char* preset, bool audioCopy) {
  const StudioVideoOut out = state.filePath ? videoOutFor(*state.filePath) : StudioVideoOut{};
  config.outputFormat = out.format;
  config.videoCodec = out.codec;
  config.crf = out.crf;
  config.encoderPreset = QString::fromLatin1(preset);
  // WebM does not take AAC, so it gets Opus when the sound is encoded.
  config.audioCodec = audioCopy ? AudioCodecOption::copy
                                : (out.format == OutputFormat::webm ? AudioCodecOption::opus : AudioCodecOption::aac);
  config.audioBitrate = 192;
}

// Keep and loop copy a video whose container holds video; anything else becomes H.264 in mp4.
void trimCopyOrEncode(const StudioState& state, ConversionConfig& config) {
  if (studioAudioOnly(state)) return trimAudioOut(state, config, true);
  const std::optional<OutputFormat> own = trimOwnFormat(state);
  // With its own video container kept, both streams are copied and nothing is encoded again.
  if (trimIsVideoFormat(own)) {
    config.outputFormat = *own;
    config.videoCodec = VideoCodecOption::copy;
    config.audioCodec = AudioCodecOption::copy;
    return;
  }
  config.outputFormat = OutputFormat::mp4;
  config.videoCodec = VideoCodecOption::h264;
  config.crf = 20;
  config.encoderPreset = QStringLiteral("veryfast");
  config.audioCodec = AudioCodecOption::aac;
  config.audioBitrate = 192;
}

// QString::number ignores the locale, so the decimal mark is a point, as ffmpeg expects: 1500
// gives "1.500".
QString trimSeconds3(qint64 ms) { return QString::number(static_cast<double>(ms) / 1000.0, 'f', 3); }

// Cut mode with no cuts is not a cut recipe; buildTrimConfig then treats the selection as a plain
// range.
bool trimCutRecipe(const StudioState& state) { return state.trimMode == TrimMode::cut && !state.cuts.isEmpty(); }

// The d of cut mode: the probed duration, or the selection's end when the probe gave none.
qint64 cutDurationMs(const StudioState& state) {
  return state.info && state.info->duration ? std::max<qint64>(0, state.info->duration->count()) : state.trimEndMs;
}

}  // namespace

// Unlike cutDurationMs, this gives 0 when the duration is unknown, and the two setters below then
// clamp the edge they move to 0.
qint64 trimDurationMs(const StudioState& state) {
  return state.info && state.info->duration ? std::max<qint64>(0, state.info->duration->count()) : 0;
}

bool studioAudioOnly(const StudioState& state) { return state.info && !state.info->videoPresent; }

// The start goes where it is asked to, within the file, and pushes the end ahead when the gap gets
// too small. Close to the end of the file the pushed edge stops at d, so the selection can still
// be shorter than kTrimMinMs; addTrimCut and trimSpeedLoopCheck test for that.
void setTrimStart(StudioState& state, qint64 ms) {
  const qint64 d = trimDurationMs(state);
  state.trimStartMs = std::clamp<qint64>(ms, 0, d);
  if (state.trimEndMs - state.trimStartMs < kTrimMinMs) state.trimEndMs = std::clamp<qint64>(state.trimStartMs + kTrimMinMs, 0, d);
}

// Mirror of setTrimStart: the end wins and pushes the start back, down to 0 at the lowest.
void setTrimEnd(StudioState& state, qint64 ms) {
  const qint64 d = trimDurationMs(state);
  state.trimEndMs = std::clamp<qint64>(ms, 0, d);
  if (state.trimEndMs - state.trimStartMs < kTrimMinMs) state.trimStartMs = std::clamp<qint64>(state.trimEndMs - kTrimMinMs, 0, d);
}

void setTrimRange(StudioState& state, qint64 startMs, qint64 endMs) {
  // The comparison needs the old values, so it comes before they are overwritten. The seek goes to
  // the edge that moved, or to the start when both did. The token grows with each seek, so a
  // second seek to the same position can be told from the first.
  if (startMs != state.trimStartMs) {
    state.trimSeekMs = startMs;
    ++state.trimSeekToken;
  } else if (endMs != state.trimEndMs) {
    state.trimSeekMs = endMs;
    ++state.trimSeekToken;
  }
  state.trimStartMs = startMs;
  state.trimEndMs = endMs;
}

void addTrimCut(StudioState& state) {
  if (state.trimEndMs - state.trimStartMs < kTrimMinMs) return;
  state.cuts.append({state.trimStartMs, state.trimEndMs});
  // Merging after each addition keeps the list sorted and free of overlaps, so an index for
  // removeTrimCut refers to the merged list, not to the order of adding.
  state.cuts = mergeRanges(state.cuts);
}

void removeTrimCut(StudioState& state, int index) {
  if (index >= 0 && index < state.cuts.size()) state.cuts.removeAt(index);
}

// Sorting by start means each range need only be compared with the last one written. Ranges
// 5000-7000, 1000-3000 and 3000-4000 become 1000-4000 and 5000-7000: ranges that touch are joined
// too.
QList<MsRange> mergeRanges(QList<MsRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), [](const MsRange& a, const MsRange& b) { return a.first < b.first; });
  QList<MsRange> out;
  for (const MsRange& range : ranges) {
    // Empty and reversed ranges are dropped; keptIntervals relies on this for cuts that clamping
    // has emptied.
    if (range.second <= range.first) continue;
    if (!out.isEmpty() && range.first <= out.last().second) {
      // The larger end is kept, since a range may lie wholly inside the one before it.
      out.last().second = std::max(out.last().second, range.second);
    } else {
      out.append(range);
    }
  }
  return out;
}

// Walks the merged cuts and collects the gaps between them. With cuts 0-2000 and 5000-6000 in
// 10000 ms, the first cut leaves no gap, then 2000-5000 and 6000-10000 are kept. Cuts that cover
// everything give an empty list.
QList<MsRange> keptIntervals(const QList<MsRange>& cuts, qint64 durationMs) {
  const qint64 d = std::max<qint64>(0, durationMs);
  QList<MsRange> clamped;
  for (const MsRange& cut : cuts) clamped.append({std::clamp<qint64>(cut.first, 0, d), std::clamp<qint64>(cut.second, 0, d)});
  QList<MsRange> kept;
  qint64 cursor = 0;
  for (const MsRange& cut : mergeRanges(clamped)) {
    if (cut.first > cursor) kept.append({cursor, cut.first});
    cursor = cut.second;
  }
  if (cursor < d) kept.append({cursor, d});
  return kept;
}

QString cutRangesFilter(const QList<MsRange>& ranges, bool withAudio, bool withVideo) {
  QString graph;
  for (qsizetype i = 0; i < ranges.size(); ++i) {
    const QString s = trimSeconds3(ranges[i].first);
    const QString e = trimSeconds3(ranges[i].second);
    const QString n = QString::number(i);
    // setpts restarts each piece at time zero, which concat expects of its segments. A first piece
    // of 2000-5000 ms becomes trim=start=2.000:end=5.000 with the label v0.
    if (withVideo) graph += QStringLiteral("[0:v]trim=start=%1:end=%2,setpts=PTS-STARTPTS[v%3];").arg(s, e, n);
    if (withAudio) graph += QStringLiteral("[0:a]atrim=start=%1:end=%2,asetpts=PTS-STARTPTS[a%3];").arg(s, e, n);
  }
  // concat reads its inputs segment by segment, video before audio, so two pieces are listed as
  // [v0][a0][v1][a1].
  for (qsizetype i = 0; i < ranges.size(); ++i) {
    if (withVideo) graph += QStringLiteral("[v%1]").arg(i);
    if (withAudio) graph += QStringLiteral("[a%1]").arg(i);
  }
  graph += QStringLiteral("concat=n=%1:v=%2:a=%3").arg(ranges.size()).arg(withVideo ? 1 : 0).arg(withAudio ? 1 : 0);
  if (withVideo) graph += QStringLiteral("[outv]");
  if (withAudio) graph += QStringLiteral("[outa]");
  return graph;
}

std::optional<QString> trimSpeedLoopCheck(const StudioState& state) {
  if (state.toolId == QLatin1String("trim")) {
    if (state.trimMode == TrimMode::cut) {
      if (state.cuts.isEmpty()) return QStringLiteral("studio.error.needCut");
      // Uses the same duration as buildTrimConfig, so a state that passes here has at least one
      // piece for the graph.
      if (keptIntervals(state.cuts, cutDurationMs(state)).isEmpty()) return QStringLiteral("studio.error.cutsCoverAll");
      return std::nullopt;
    }
    if (state.trimEndMs - state.trimStartMs < kTrimMinMs) return QStringLiteral("studio.error.needRange");
  }
  if (state.toolId == QLatin1String("speed") && state.speed == 1.0) return QStringLiteral("studio.error.needSpeedChange");
  return std::nullopt;
}

ConversionConfig buildTrimConfig(const StudioState& state) {
  ConversionConfig config;
  if (trimCutRecipe(state)) {
    const bool withVideo = !studioAudioOnly(state);
    const bool withAudio = trimHasAudio(state);
    QStringList extra{QStringLiteral("-filter_complex"),
                      cutRangesFilter(keptIntervals(state.cuts, cutDurationMs(state)), withAudio, withVideo)};
    // Just the outputs that the graph defines are mapped; ffmpeg fails on a label that does not
    // exist.
    if (withVideo) extra << QStringLiteral("-map") << QStringLiteral("[outv]");
    if (withAudio) extra << QStringLiteral("-map") << QStringLiteral("[outa]");
    if (withVideo) {
      // Filtered sound cannot be stream-copied, so audioCopy is false.
      trimVideoOut(state, config, "veryfast", false);
    } else {
      trimAudioOut(state, config, false);
    }
    config.extraArgs = extra;
    return config;
  }
  config.trim = conversion::TrimRange{state.trimStartMs, state.trimEndMs};
  trimCopyOrEncode(state, config);
  return config;
}

ConversionConfig buildSpeedConfig(const StudioState& state) {
  ConversionConfig config;
  config.speed = state.speed;
  // A changed speed alters the samples and frame times, so both branches encode the sound instead
  // of copying it.
  if (studioAudioOnly(state)) {
    trimAudioOut(state, config, false);
  } else {
    trimVideoOut(state, config, "medium", false);
  }
  return config;
}

ConversionConfig buildLoopReverseConfig(const StudioState& state) {
  ConversionConfig config;
  if (state.loopMode == LoopReverseMode::loop) {
    // One play is taken off the count: 3 is stored as 2, and 0 or less counts as a single play and
    // is stored as 0.
    config.loopCount = std::max(1, state.loopCount) - 1;
    trimCopyOrEncode(state, config);
    return config;
  }
  config.reverse = true;
  if (studioAudioOnly(state)) {
    trimAudioOut(state, config, false);
  } else {
    // A silent video has no sound to turn round: its (absent) audio is copied.
    trimVideoOut(state, config, "medium", !trimHasAudio(state));
  }
  return config;
}

}  // namespace app::studio
