/*
 * Builds ffmpeg argument lists from a configuration and file paths; it starts no process itself.
 * Position carries meaning: options before an "-i" apply to that input, those after the last input
 * apply to the output, whose path comes last. Picture and sound filters are collected in lists and
 * joined into "-vf" and "-af", or into a "-filter_complex" graph with labelled ends. Two-pass and
 * stabilization runs are pairs of lists to be run in order, since the second reads the file the
 * first wrote. Paths and user text must be escaped before they enter a filter.
 */
#include "features/conversion/public/domain/ffmpeg_command_builder.h"

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "features/conversion/public/domain/number_format.h"

#include <algorithm>
#include <cmath>

namespace app::conversion {

namespace {

using Args = QStringList;

// The tonemap filter works on linear light in floating point, so the first zscale and the
// gbrpf32le format have to precede it. The last zscale returns to bt709 at TV range, and yuv420p
// brings the result down to 8 bits.
QString hdrToSdrFilter() {
  return QStringLiteral(
      "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,"
      "format=yuv420p");
}
// ffmpeg names the loudness range LRA; a bare "LR" is refused as an unknown option.
constexpr QLatin1String kLoudnorm{"loudnorm=I=-16:TP=-1.5:LRA=11"};
// The points are pairs of input and output level in dB: -45 comes out at -15 and 0 at -7, so quiet
// sound is lifted and loud sound held down before the gain of 5 is added.
constexpr QLatin1String kCompand{"compand=attacks=0:points=-80/-900|-45/-15|-27/-9|0/-7|20/-7:gain=5"};

// These defaults apply when text is set without a style of its own.
struct TextStyle {
  QString position = QStringLiteral("bottom");
  qint64 fontSize = 24;
  QString fontColor = QStringLiteral("white");
  std::optional<QString> borderColor = QStringLiteral("black");
  qint64 borderWidth = 2;
};

QString n(qint64 value) { return QString::number(value); }

bool isCopy(const ConversionConfig& c) { return c.videoCodec == VideoCodecOption::copy; }

// ffmpeg cannot filter a stream it copies, and a removed track has nothing to filter, so both
// cases rule the sound filters out.
bool audioFiltersApply(const ConversionConfig& c) {
  return c.audioCodec != AudioCodecOption::copy && c.audioCodec != AudioCodecOption::none && !c.removeAudio;
}

// A speed of exactly 1.0 counts as unset, which avoids filters that would change nothing.
bool speedChanges(const ConversionConfig& c) { return c.speed && *c.speed != 1.0; }

// Both the path and the position are required. The free coordinates used by watermarkOverlay do
// not switch the watermark on by themselves.
bool hasWatermark(const ConversionConfig& c) { return c.watermarkPath && c.watermarkPosition; }

// Tells whether "+faststart", which moves the index to the front of the file, applies; it belongs
// to the MP4 family of containers. Callers decide with withM4a whether m4a counts.
bool movFlags(const ConversionConfig& c, bool withM4a) {
  return c.outputFormat == OutputFormat::mp4 || c.outputFormat == OutputFormat::mov ||
         (withM4a && c.outputFormat == OutputFormat::m4a);
}

// The output length of a trim. It is an output option, so it follows the last input: placed
// before a later "-i" it would limit that input instead and leave the output untrimmed.
void addTrimLength(Args& args, const ConversionConfig& c) {
  // Gives a length and not an end point: a trim from 5000 to 12000 ms writes "-t 00:00:07.000".
  if (c.trim) args << QStringLiteral("-t") << FFmpegCommandBuilder::formatMs(c.trim->endMs - c.trim->startMs);
}

// "-ss" and "-stream_loop" are input options here and must stay before the "-i" they act on. "-y"
// overwrites an existing output without asking. A loop count of 2 plays the input three times, as
// ffmpeg counts the repeats.
void addHeadInput(Args& args, const ConversionConfig& c, const QString& inputPath, bool withLoop) {
  args << QStringLiteral("-y");
  if (c.trim) args << QStringLiteral("-ss") << FFmpegCommandBuilder::formatMs(c.trim->startMs);
  if (withLoop && c.loopCount && *c.loopCount > 0) args << QStringLiteral("-stream_loop") << n(*c.loopCount);
  args << QStringLiteral("-i") << inputPath;
}

// For runs with a single input, where the trim length may follow at once. buildSinglePass can add
// further inputs, so it calls addHeadInput and writes the length later.
void addHead(Args& args, const ConversionConfig& c, const QString& inputPath, bool withLoop) {
  addHeadInput(args, c, inputPath, withLoop);
  addTrimLength(args, c);
}

QString cropFilter(const CropConfig& crop) {
  return QStringLiteral("crop=%1:%2:%3:%4").arg(n(crop.width), n(crop.height), n(crop.x), n(crop.y));
}

// transpose=1 turns the picture clockwise and transpose=2 counter-clockwise; half a turn is two
// clockwise quarter turns.
void addRotateFilters(Args& v, const std::optional<RotateOption>& rotate) {
  if (!rotate) return;
  switch (*rotate) {
    case RotateOption::cw90:
      v << QStringLiteral("transpose=1");
      break;
    case RotateOption::ccw90:
      v << QStringLiteral("transpose=2");
      break;
    case RotateOption::rotate180:
      v << QStringLiteral("transpose=1") << QStringLiteral("transpose=1");
      break;
    case RotateOption::flipH:
      v << QStringLiteral("hflip");
      break;
    case RotateOption::flipV:
      v << QStringLiteral("vflip");
      break;
  }
}

// A size of -2 lets ffmpeg work out that side from the aspect ratio and round it to an even
// number, which 4:2:0 video needs. With both custom sides given, the picture is stretched to
// exactly that size. A custom resolution with neither side adds no filter.
void addScaleFilters(Args& v, const ConversionConfig& c) {
  if (!c.resolution || *c.resolution == ResolutionOption::original) return;
  if (*c.resolution == ResolutionOption::custom) {
    if (c.customWidth && c.customHeight)
      v << QStringLiteral("scale=%1:%2").arg(n(*c.customWidth), n(*c.customHeight));
    else if (c.customWidth)
      v << QStringLiteral("scale=%1:-2").arg(n(*c.customWidth));
    else if (c.customHeight)
      v << QStringLiteral("scale=-2:%1").arg(n(*c.customHeight));
    return;
  }
  v << QStringLiteral("scale=-2:%1").arg(height(*c.resolution));
}

// A higher s removes more noise. Any other strength, including an unset one, gets the mildest
// setting.
QString denoiseFilter(const std::optional<QString>& strength) {
  if (strength == QStringLiteral("strong")) return QStringLiteral("nlmeans=s=10:p=7:r=15");
  if (strength == QStringLiteral("medium")) return QStringLiteral("nlmeans=s=6:p=7:r=15");
  return QStringLiteral("nlmeans=s=3:p=7:r=15");
}

// The two fives are the size of the luma matrix and the number after them the amount, 1.00 when
// unset.
QString sharpenFilter(const ConversionConfig& c) {
  return QStringLiteral("unsharp=5:5:") + fixedNumber(c.sharpenStrength.value_or(1.0), 2);
}

bool hasEq(const ConversionConfig& c) { return c.brightness || c.contrast || c.saturation || c.gamma; }

// Writes only the values that are set, so callers test hasEq first; with none set the filter would
// have an empty option list.
QString eqFilter(const ConversionConfig& c) {
  QStringList parts;
  if (c.brightness) parts << QStringLiteral("brightness=") + fixedNumber(*c.brightness, 2);
  if (c.contrast) parts << QStringLiteral("contrast=") + fixedNumber(*c.contrast, 2);
  if (c.saturation) parts << QStringLiteral("saturation=") + fixedNumber(*c.saturation, 2);
  if (c.gamma) parts << QStringLiteral("gamma=") + fixedNumber(*c.gamma, 2);
  return QStringLiteral("eq=") + parts.join(QLatin1Char(':'));
}

QString vignetteFilter(const ConversionConfig& c) {
  return QStringLiteral("vignette=angle=") + shortestNumber(c.vignetteAngle.value_or(0.6283));
}

// Strength is held between 5 and 80, with 30 when unset. The flags t and u make the noise change
// from frame to frame and be evenly distributed; c0 limits it to the first plane.
QString grainFilter(const ConversionConfig& c) {
  const double g = std::clamp(c.grainIntensity.value_or(30.0), 5.0, 80.0);
  return QStringLiteral("noise=c0s=%1:c0f=t+u").arg(roundHalfAway(g));
}

// Pads the picture to the given ratio and centres it: "21:9" gives a height of iw*9/21. Text
// without exactly one colon gives "null", a filter that passes frames through. A part that is not
// a number is replaced on its own, so "x:10" reads as 16:10.
QString letterboxFilter(const QString& letterbox) {
  const QStringList parts = letterbox.split(QLatin1Char(':'));
  if (parts.size() != 2) return QStringLiteral("null");
  bool ok = false;
  qint64 w = parts[0].toLongLong(&ok);
  if (!ok) w = 16;
  qint64 h = parts[1].toLongLong(&ok);
  if (!ok) h = 9;
  return QStringLiteral("pad=iw:iw*%1/%2:(ow-iw)/2:(oh-ih)/2:color=black").arg(n(h), n(w));
}

// An unknown preset gives "anull", which passes the sound through, so a caller can add the result
// without testing it.
QString audioEqFilter(const QString& preset) {
  if (preset == QStringLiteral("bass_boost")) return QStringLiteral("bass=g=8:f=110:w=0.6");
  if (preset == QStringLiteral("treble_boost")) return QStringLiteral("treble=g=6:f=4000:w=0.6");
  if (preset == QStringLiteral("voice_enhance"))
    return QStringLiteral("highpass=f=200,lowpass=f=3500,equalizer=f=1000:t=h:w=500:g=3");
  if (preset == QStringLiteral("cinema"))
    return QStringLiteral("bass=g=4:f=80,equalizer=f=500:t=h:w=200:g=2,treble=g=2:f=8000");
  if (preset == QStringLiteral("podcast"))
    return QStringLiteral("highpass=f=80,equalizer=f=2500:t=h:w=500:g=4,lowpass=f=12000");
  if (preset == QStringLiteral("music")) return QStringLiteral("bass=g=3:f=100,treble=g=2:f=6000");
  return QStringLiteral("anull");
}

// One atempo stage covers 0.5 to 2.0; faster speeds chain stages.
Args atempoChain(double speed) {
  // Splits a speed into factors whose product is the speed: 3.0 becomes atempo=2.0 and
  // atempo=1.500000. Speeds under 0.5 or over 100 are first brought to that limit with a warning
  // in the log.
  Args out;
  double s = speed;
  if (s < 0.5) {
    core::appLogger.warning(QStringLiteral("[FFmpeg] Audio speed %1x clamped to 0.5x (atempo filter minimum)").arg(shortestNumber(speed)));
    s = 0.5;
  } else if (s > 100) {
    core::appLogger.warning(QStringLiteral("[FFmpeg] Audio speed %1x clamped to 100.0x (atempo filter maximum)").arg(shortestNumber(speed)));
    s = 100;
  } else if (std::isnan(s)) {
    // NaN fails both comparisons above, so it is caught here and yields no stage.
    return out;
  }
  while (s > 2.0) {
    out << QStringLiteral("atempo=2.0");
    s /= 2;
  }
  while (s < 0.5) {
    out << QStringLiteral("atempo=0.5");
    s *= 2;
  }
  // A remaining factor within 0.001 of 1 would not be heard and is left out, so a speed of 1 gives
  // an empty list.
  if (std::abs(s - 1) > 0.001) out << QStringLiteral("atempo=") + fixedNumber(s, 6);
  return out;
}

// Top and bottom keep a margin of 20 pixels; an unknown position means bottom.
QString textPositionY(const QString& position) {
  if (position == QStringLiteral("top")) return QStringLiteral("20");
  if (position == QStringLiteral("center")) return QStringLiteral("(h-text_h)/2");
  return QStringLiteral("h-th-20");
}

// A given style replaces the defaults as a whole, so one without a border colour gets no border
// instead of the default black one.
TextStyle styleOf(const ConversionConfig& c) {
  if (!c.textOverlayConfig) return {};
  const TextOverlayConfig& t = *c.textOverlayConfig;
  return {t.position, t.fontSize, t.fontColor, t.borderColor, t.borderWidth};
}

// The text is escaped for the single quotes placed around it here. The outline needs both a colour
// and a width above zero; otherwise neither option is written.
QString drawtextFilter(const QString& text, const TextStyle& style) {
  QStringList parts{QStringLiteral("text='") + FFmpegCommandBuilder::escapeDrawtext(text) + QLatin1Char('\''),
                    QStringLiteral("fontsize=") + n(style.fontSize), QStringLiteral("fontcolor=") + style.fontColor,
                    QStringLiteral("x=(w-text_w)/2"), QStringLiteral("y=") + textPositionY(style.position)};
  if (style.borderColor && style.borderWidth > 0)
    parts << QStringLiteral("borderw=") + n(style.borderWidth) << QStringLiteral("bordercolor=") + *style.borderColor;
  return QStringLiteral("drawtext=") + parts.join(QLatin1Char(':'));
}

// The quotes and the escaping belong together: escapeFilterPath writes its result for a text that
// stands between single quotes.
QString quotedPath(const QString& path) { return QLatin1Char('\'') + FFmpegCommandBuilder::escapeFilterPath(path) + QLatin1Char('\''); }

// Shared by the picture and sound fades, so both run for the same time; one second when unset.
double fadeLength(const ConversionConfig& c) { return c.fadeDuration.value_or(1.0); }

// The start of the fade-out, when the duration is known and leaves room for it.
std::optional<double> fadeOutStart(const ConversionConfig& c, std::optional<std::chrono::milliseconds> duration) {
  if (!c.fadeOut || !duration) return std::nullopt;
  // A 10000 ms source with a fade of 1.5 seconds starts fading at 8.5.
  const double start = double(duration->count()) / 1000.0 - fadeLength(c);
  // Written as a negation so that NaN ends here as well, along with clips no longer than the fade.
  if (!(start > 0)) return std::nullopt;
  return start;
}

// The cleaning and tone filters every picture chain takes in this order, after its geometry.
void addToneFilters(Args& v, const ConversionConfig& c) {
  // A mode of 0 gives one frame for each input frame, so the frame rate stays the same.
  // Deinterlacing precedes the other tone filters, which would otherwise work on interlaced lines.
  if (c.deinterlace) v << QStringLiteral("yadif=0:-1:0");
  if (c.denoise) v << denoiseFilter(c.denoiseStrength);
  if (c.sharpen) v << sharpenFilter(c);
  if (c.hdrToSdr) v << hdrToSdrFilter();
  if (hasEq(c)) v << eqFilter(c);
  if (c.negate) v << QStringLiteral("negate");
}

// The look filters that close every picture chain's own steps, in this order.
void addFinishFilters(Args& v, const ConversionConfig& c) {
  if (c.vignette) v << vignetteFilter(c);
  if (c.filmGrain) v << grainFilter(c);
  if (c.letterbox) v << letterboxFilter(*c.letterbox);
}

// The picture filters of the single pass, in their order.
Args singlePassVideoFilters(const ConversionConfig& c, std::optional<std::chrono::milliseconds> duration) {
  // The order shapes the result. Crop comes first, so its numbers refer to the source picture;
  // text comes after scaling, so its size is in output pixels. Fades and subtitles precede the
  // speed change, so they are timed by the clock they were written for.
  Args v;
  // A dropped or copied picture cannot be filtered, so the list stays empty.
  if (c.isAudioOnly() || isCopy(c) || c.removeVideo) return v;
  if (c.crop) v << cropFilter(*c.crop);
  addRotateFilters(v, c.rotate);
  addScaleFilters(v, c);
  addToneFilters(v, c);
  if (c.interpolate && c.targetFps)
    v << QStringLiteral("minterpolate=fps=%1:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1").arg(n(*c.targetFps));
  // A LUT takes precedence; colorEffect is used only when no LUT is set.
  if (c.lutPath)
    v << QStringLiteral("lut3d=") + quotedPath(*c.lutPath);
  else if (c.colorEffect)
    v << *c.colorEffect;
  addFinishFilters(v, c);
  if (c.fadeIn) v << QStringLiteral("fade=t=in:st=0:d=") + shortestNumber(fadeLength(c));
  if (const std::optional<double> start = fadeOutStart(c, duration))
    v << QStringLiteral("fade=t=out:st=%1:d=%2").arg(fixedNumber(*start, 3), shortestNumber(fadeLength(c)));
  if (c.textOverlay && !c.textOverlay->isEmpty()) v << drawtextFilter(*c.textOverlay, styleOf(c));
  if (c.subtitlePath) v << QStringLiteral("subtitles=") + quotedPath(*c.subtitlePath);
  // Timestamps are multiplied by the inverse of the speed: a speed of 2 gives setpts=0.500000*PTS,
  // half the length.
  if (speedChanges(c)) v << QStringLiteral("setpts=") + fixedNumber(1.0 / *c.speed, 6) + QStringLiteral("*PTS");
  if (c.reverse) v << QStringLiteral("reverse");
  return v;
}

// Gives an empty list when the sound is copied or dropped, and the caller then writes no "-af".
// Loudness is normalised before the volume step; in the other order normalising would cancel the
// requested gain.
Args singlePassAudioFilters(const ConversionConfig& c, std::optional<std::chrono::milliseconds> duration) {
  Args a;
  if (!audioFiltersApply(c)) return a;
  if (speedChanges(c)) a << atempoChain(*c.speed);
  if (c.reverse) a << QStringLiteral("areverse");
  if (c.normalize) a << kLoudnorm;
  if (c.volumeDb && *c.volumeDb != 0.0) a << QStringLiteral("volume=") + fixedNumber(*c.volumeDb, 1) + QStringLiteral("dB");
  if (c.audioEqPreset) a << audioEqFilter(*c.audioEqPreset);
  if (c.audioCompressor) a << kCompand;
  if (c.fadeIn) a << QStringLiteral("afade=t=in:st=0:d=") + shortestNumber(fadeLength(c));
  if (const std::optional<double> start = fadeOutStart(c, duration))
    a << QStringLiteral("afade=t=out:st=%1:d=%2").arg(fixedNumber(*start, 3), shortestNumber(fadeLength(c)));
  return a;
}

// On Linux the hardware choice is made by the encoder probe, which rewrites the list; here a
// hardware request encodes as the software encoder would.
QString videoEncoder(VideoCodecOption codec) { return encoder(codec); }

// The scale runs from slow and thorough at 1 to fast at 8, and a name not listed here gets 4.
QString presetToCpuUsed(const QString& preset) {
  if (preset == QStringLiteral("veryslow")) return QStringLiteral("1");
  if (preset == QStringLiteral("slow")) return QStringLiteral("2");
  if (preset == QStringLiteral("fast")) return QStringLiteral("6");
  if (preset == QStringLiteral("ultrafast")) return QStringLiteral("8");
  return QStringLiteral("4");
}

// Writes the encoder and its options, or "-vn" when no picture is wanted. With a copied picture,
// or with no codec set, it returns early, so bitrate, crf, preset and frame rate are then left
// out.
void addVideoCodecArgs(Args& args, const ConversionConfig& c) {
  if (c.isAudioOnly() || c.removeVideo) {
    args << QStringLiteral("-vn");
    return;
  }
  if (!c.videoCodec) return;
  const VideoCodecOption codec = *c.videoCodec;
  if (codec == VideoCodecOption::copy) {
    args << QStringLiteral("-c:v") << QStringLiteral("copy");
    return;
  }
  args << QStringLiteral("-c:v") << videoEncoder(codec);
  // A bitrate wins over a crf, since the two ask for different kinds of rate control.
  if (c.videoBitrate) {
    args << QStringLiteral("-b:v") << n(*c.videoBitrate) + QLatin1Char('k');
  } else if (c.crf) {
    args << QStringLiteral("-crf") << n(*c.crf);
    // With these codecs a crf means constant quality only when the bitrate is given as 0;
    // otherwise the bitrate acts as an upper limit.
    if (codec == VideoCodecOption::vp9 || codec == VideoCodecOption::av1) args << QStringLiteral("-b:v") << QStringLiteral("0");
  }
  if (c.encoderPreset) {
    // x264 and x265 take the preset by name, while the AV1 encoder gets a number through
    // presetToCpuUsed. For other codecs the preset is ignored.
    if (codec == VideoCodecOption::h264 || codec == VideoCodecOption::h265)
      args << QStringLiteral("-preset") << *c.encoderPreset;
    else if (codec == VideoCodecOption::av1)
      args << QStringLiteral("-cpu-used") << presetToCpuUsed(*c.encoderPreset);
  }
  // The High profile covers 8-bit 4:2:0 only, so the pixel format is fixed with it; a 10-bit
  // source would otherwise be refused by the encoder.
  if (codec == VideoCodecOption::h264)
    args << QStringLiteral("-profile:v") << QStringLiteral("high") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
  if (c.fps) args << QStringLiteral("-r") << n(*c.fps);
}

// Removal is tested before copying, so removeAudio wins whatever the codec. Without a codec ffmpeg
// picks one for the container, and the bitrate, sample rate and channel count are still passed on.
void addAudioCodecArgs(Args& args, const ConversionConfig& c) {
  if (c.removeAudio || c.audioCodec == AudioCodecOption::none) {
    args << QStringLiteral("-an");
    return;
  }
  if (c.audioCodec == AudioCodecOption::copy) {
    args << QStringLiteral("-c:a") << QStringLiteral("copy");
    return;
  }
  if (c.audioCodec) args << QStringLiteral("-c:a") << encoder(*c.audioCodec);
  if (c.audioBitrate) args << QStringLiteral("-b:a") << n(*c.audioBitrate) + QLatin1Char('k');
  if (c.audioSampleRate) args << QStringLiteral("-ar") << n(*c.audioSampleRate);
  if (c.audioChannels) args << QStringLiteral("-ac") << n(*c.audioChannels);
}

// The free coordinates are fractions of the frame and name the centre of the mark, held within 0
// to 1. With 0.5 on a 1920 wide picture, a 200 wide mark starts at 960 - 100 = 860. If either
// coordinate is missing, the named position with its 10 pixel margin is used.
QString watermarkOverlay(const ConversionConfig& c) {
  if (c.watermarkX && c.watermarkY) {
    return QStringLiteral("overlay=x=(W*%1-w/2):y=(H*%2-h/2)")
        .arg(fixedNumber(std::clamp(*c.watermarkX, 0.0, 1.0), 4), fixedNumber(std::clamp(*c.watermarkY, 0.0, 1.0), 4));
  }
  switch (c.watermarkPosition.value_or(WatermarkPosition::bottomRight)) {
    case WatermarkPosition::topLeft:
      return QStringLiteral("overlay=10:10");
    case WatermarkPosition::topRight:
      return QStringLiteral("overlay=W-w-10:10");
    case WatermarkPosition::bottomLeft:
      return QStringLiteral("overlay=10:H-h-10");
    case WatermarkPosition::center:
      return QStringLiteral("overlay=(W-w)/2:(H-h)/2");
    case WatermarkPosition::bottomRight:
      break;
  }
  return QStringLiteral("overlay=W-w-10:H-h-10");
}

// post is either empty or starts with a comma, and it runs after the overlay, so those filters
// change the mark together with the picture.
QString watermarkFilterComplex(const ConversionConfig& c, const QString& post, const QString& outLabel) {
  QString prefix;
  QString inputs = QStringLiteral("[0:v][1:v]");
  if (c.watermarkScale && *c.watermarkScale > 0) {
    // scale2ref sizes the mark by the video: a scale of 0.2 on a 1920 wide video gives 384 pixels,
    // and mdar keeps the mark's own shape. It consumes both inputs, so the overlay has to read its
    // outputs [base] and [wm] instead of the original streams.
    prefix = QStringLiteral("[1:v][0:v]scale2ref=w=iw*%1:h=ow/mdar[wm][base];").arg(fixedNumber(*c.watermarkScale, 4));
    inputs = QStringLiteral("[base][wm]");
  }
  return prefix + inputs + watermarkOverlay(c) + post + outLabel;
}

// Any other name, including a misspelt one, means bottom right.
QString pipPosition(const QString& position) {
  if (position == QStringLiteral("topLeft")) return QStringLiteral("10:10");
  if (position == QStringLiteral("topRight")) return QStringLiteral("W-w-10:10");
  if (position == QStringLiteral("bottomLeft")) return QStringLiteral("10:H-h-10");
  return QStringLiteral("W-w-10:H-h-10");
}

// Builds one graph that ends in [vout], the label buildSinglePass maps. If several effects are
// set, the first in this order is used: blur region, picture in picture, split screen, watermark.
QString filterComplex(const ConversionConfig& c, const Args& v) {
  const QString joined = v.join(QLatin1Char(','));
  // Carries its own trailing comma, so it can be put in front of a filter or be empty without
  // leaving a stray comma.
  const QString pre = v.isEmpty() ? QString() : joined + QLatin1Char(',');
  if (c.blurRegion) {
    const BlurRegion& b = *c.blurRegion;
    const QString area = QStringLiteral("crop=%1:%2:%3:%4").arg(n(b.width), n(b.height), n(b.x), n(b.y));
    QString effect;
    if (b.type == QStringLiteral("pixelate")) {
      // Pixelation shrinks the area and enlarges it again without smoothing. A strength of 7 gives
      // blocks of 8, so an 80 by 80 area passes through 10 by 10. The lower limit of 2 ensures
      // that there is a visible effect.
      const QString p = n(std::clamp<qint64>(b.strength + 1, 2, 20));
      effect = QStringLiteral("scale=iw/%1:ih/%1,scale=%2:%3:flags=neighbor").arg(p, n(b.width), n(b.height));
    } else {
      effect = QStringLiteral("boxblur=") + n(std::clamp<qint64>(b.strength, 1, 20));
    }
    // A label can be read only once, so the picture is split: one copy is cropped and blurred,
    // then laid back over the other at the place it was cut from.
    return QStringLiteral("[0:v]%1split[main][blur];[blur]%2,%3[blurred];[main][blurred]overlay=%4:%5[vout]")
        .arg(pre, area, effect, n(b.x), n(b.y));
  }
  if (c.pipConfig) {
    // "null" gives the first chain a filter to end on even when pre is empty. A height of -2 keeps
    // the inset's shape with an even number of lines.
    return QStringLiteral("[0:v]%1null[main];[1:v]scale=iw*%2:-2[pip];[main][pip]overlay=%3[vout]")
        .arg(pre, shortestNumber(c.pipConfig->scale), pipPosition(c.pipConfig->position));
  }
  if (c.splitScreen) {
    const qsizetype count = c.splitScreen->filePaths.size();
    // The layout places four pictures of equal size in two rows. Any other count falls through to
    // a single row, as "grid" is not "vertical".
    if (c.splitScreen->layout == QStringLiteral("grid") && count == 4)
      return QStringLiteral("[0:v][1:v][2:v][3:v]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[vout]");
    QString labels;
    for (qsizetype i = 0; i < count; ++i) labels += QStringLiteral("[%1:v]").arg(i);
    const QString stack = c.splitScreen->layout == QStringLiteral("vertical") ? QStringLiteral("vstack") : QStringLiteral("hstack");
    return labels + stack + QStringLiteral("=inputs=%1[vout]").arg(count);
  }
  // Here the picture filters follow the overlay, unlike in the blur and inset graphs, where they
  // run on the main picture first.
  if (hasWatermark(c)) return watermarkFilterComplex(c, v.isEmpty() ? QString() : QLatin1Char(',') + joined, QStringLiteral("[vout]"));
  // Without filters "null" stands in, because a chain needs at least one filter between its
  // labels.
  return QStringLiteral("[0:v]") + (v.isEmpty() ? QStringLiteral("null") : joined) + QStringLiteral("[vout]");
}

// A custom resolution without a width uses 480, the same as no resolution at all.
qint64 animatedImageWidth(const ConversionConfig& c) {
  if (c.resolution == ResolutionOption::custom && c.customWidth) return *c.customWidth;
  if (!c.resolution || *c.resolution == ResolutionOption::original || *c.resolution == ResolutionOption::custom) return 480;
  return height(*c.resolution);
}

// GIF frames hold at most 256 colours, so the picture is split: one copy produces a palette and
// the other is drawn with it. The rate is 15 frames a second when unset, and "-loop 0" repeats
// without end.
void addGifArgs(Args& args, const ConversionConfig& c, const QString& outputPath) {
  args << QStringLiteral("-filter_complex")
       << QStringLiteral("fps=%1,scale=%2:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse")
              .arg(n(c.fps.value_or(15)), n(animatedImageWidth(c)))
       << QStringLiteral("-loop") << QStringLiteral("0") << outputPath;
}

// Quality is on libwebp's own scale, where higher is better, with 75 when nothing is set. "-loop
// 0" repeats the animation without end.
void addAnimatedWebpArgs(Args& args, const ConversionConfig& c, const QString& outputPath) {
  args << QStringLiteral("-vf") << QStringLiteral("fps=%1,scale=%2:-1").arg(n(c.fps.value_or(15)), n(animatedImageWidth(c)))
       << QStringLiteral("-c:v") << QStringLiteral("libwebp") << QStringLiteral("-lossless") << QStringLiteral("0")
       << QStringLiteral("-quality") << n(c.crf.value_or(75)) << QStringLiteral("-loop") << QStringLiteral("0") << outputPath;
}

void addCoverImageArgs(Args& args, const ConversionConfig& c, std::optional<std::chrono::milliseconds> duration,
                       const QString& outputPath) {
  // "-loop 1" repeats the still picture as an endless video and must stand before the "-i" of that
  // picture.
  args << QStringLiteral("-loop") << QStringLiteral("1") << QStringLiteral("-i") << *c.coverImagePath;
  addTrimLength(args, c);
  // "-shortest" stops the endless picture only after the encoder's look-ahead has run on for
  // seconds past the sound; a known length ends both together.
  if (!c.trim && duration) args << QStringLiteral("-t") << FFmpegCommandBuilder::formatMs(duration->count());
  // The graph expects the sound as input 0 and the picture as input 1. The cover is shrunk to fit
  // 1920 by 1080 and padded to that size, so its shape is kept. Ten frames a second are enough for
  // a picture that does not move.
  args << QStringLiteral("-filter_complex")
       << QStringLiteral("[1:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,"
                         "setsar=1,fps=10,format=yuv420p[v]")
       << QStringLiteral("-map") << QStringLiteral("[v]") << QStringLiteral("-map") << QStringLiteral("0:a")
       << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("medium")
       << QStringLiteral("-crf") << n(c.crf.value_or(20)) << QStringLiteral("-tune") << QStringLiteral("stillimage")
       << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("192k")
       << QStringLiteral("-shortest") << QStringLiteral("-movflags") << QStringLiteral("+faststart") << outputPath;
}

// The music is looped without end, so its length never limits the result. It has to be input 1,
// the number the graph refers to.
void addMusicArgs(Args& args, const ConversionConfig& c, std::optional<std::chrono::milliseconds> duration,
                  const QString& outputPath) {
  args << QStringLiteral("-stream_loop") << QStringLiteral("-1") << QStringLiteral("-i") << *c.musicPath;
  addTrimLength(args, c);
  const double volume = std::clamp(c.musicVolume.value_or(0.3), 0.0, 4.0);
  const double fade = std::clamp(c.fadeSeconds.value_or(0.0), 0.0, 30.0);
  const double d = duration ? double(duration->count()) / 1000.0 : 0.0;
  // The fade-out needs room for both fades: 10 seconds with a fade of 3 fades out from 7, while a
  // fade of 5 gets none, since 10 is not above 10. An unknown duration counts as 0 and also gets
  // none.
  const bool fadeOut = fade > 0 && d > 2 * fade;
  const double fadeOutStart = d - fade;
  QString fades;
  if (fade > 0) {
    fades = QStringLiteral(",afade=t=in:st=0:d=") + fixedNumber(fade, 2);
    if (fadeOut) fades += QStringLiteral(",afade=t=out:st=%1:d=%2").arg(fixedNumber(fadeOutStart, 2), fixedNumber(fade, 2));
  }
  const QString gain = QStringLiteral("[1:a]volume=") + fixedNumber(volume, 3) + fades;
  // Replacing uses the music alone. Mixing ends with the original sound because of duration=first,
  // and normalize=0 stops amix from lowering both tracks.
  QString graph = c.musicReplace ? gain + QStringLiteral("[a]")
                                 : gain + QStringLiteral("[m];[0:a][m]amix=inputs=2:duration=first:normalize=0[a]");
  const bool videoFade = c.fadeVideo && fade > 0;
  // A picture fade is a filter and forces a new encode. Without it the picture is copied, which is
  // faster and loses nothing.
  if (videoFade) {
    graph += QStringLiteral(";[0:v]fade=t=in:st=0:d=") + fixedNumber(fade, 2);
    if (fadeOut) graph += QStringLiteral(",fade=t=out:st=%1:d=%2").arg(fixedNumber(fadeOutStart, 2), fixedNumber(fade, 2));
    graph += QStringLiteral("[v]");
  }
  args << QStringLiteral("-filter_complex") << graph;
  if (videoFade) {
    args << QStringLiteral("-map") << QStringLiteral("[v]");
    addVideoCodecArgs(args, c);
  } else {
    // The question mark makes the stream optional, so an input without a picture does not fail.
    args << QStringLiteral("-map") << QStringLiteral("0:v?") << QStringLiteral("-c:v") << QStringLiteral("copy");
  }
  // The sound is encoded as AAC here whatever audio codec is configured, because a mixed or faded
  // track cannot be copied.
  args << QStringLiteral("-map") << QStringLiteral("[a]") << QStringLiteral("-c:a") << QStringLiteral("aac")
       << QStringLiteral("-b:a") << n(c.audioBitrate.value_or(192)) + QLatin1Char('k') << QStringLiteral("-shortest");
  if (movFlags(c, true)) args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
  args << outputPath;
}

void addMetadata(Args& args, const ConversionConfig& c) {
  if (!c.metadata) return;
  // One "-metadata" per pair; ffmpeg removes a tag whose value is empty.
  for (const auto& [key, value] : *c.metadata) args << QStringLiteral("-metadata") << key + QLatin1Char('=') + value;
}

// Callers place these after their own options and before the output path, so for an option given
// twice ffmpeg uses the value from here.
void addExtraArgs(Args& args, const ConversionConfig& c) {
  if (c.extraArgs) args << *c.extraArgs;
}

// The music, cover, GIF and animated WebP branches each write a complete command and return early,
// so the metadata, extra arguments and sound filters handled further down do not reach them. Other
// formats go through filters, codecs, metadata and extra arguments in that order.
Args buildSinglePass(const ConversionConfig& c, std::optional<std::chrono::milliseconds> duration, const QString& inputPath,
                     const QString& outputPath) {
  Args args;
  addHeadInput(args, c, inputPath, true);
  // This becomes input 1, which filterComplex reads as [1:v]. Picture in picture is tested before
  // the watermark here and there, so the file added fits the graph that is built.
  if (c.pipConfig)
    args << QStringLiteral("-i") << c.pipConfig->overlayPath;
  else if (hasWatermark(c))
    args << QStringLiteral("-i") << *c.watermarkPath;

  if (c.musicPath) {
    addMusicArgs(args, c, duration, outputPath);
    return args;
  }
  if (c.coverImagePath) {
    addCoverImageArgs(args, c, duration, outputPath);
    return args;
  }
  // Written only now, when all inputs are in place; the music and cover branches write it
  // themselves after their extra input.
  addTrimLength(args, c);
  if (c.outputFormat == OutputFormat::gif) {
    addGifArgs(args, c, outputPath);
    return args;
  }
  // WebP is treated as an animation only if there is a picture to encode.
  if (c.outputFormat == OutputFormat::webp && !c.isAudioOnly()) {
    addAnimatedWebpArgs(args, c, outputPath);
    return args;
  }

  if (c.removeAudio) args << QStringLiteral("-an");
  if (c.removeVideo) args << QStringLiteral("-vn");
  const Args v = singlePassVideoFilters(c, duration);
  const Args a = singlePassAudioFilters(c, duration);
  const bool graph = c.blurRegion || c.pipConfig || c.splitScreen || hasWatermark(c);
  if (graph && !c.removeVideo) {
    // Once a "-map" is given, ffmpeg no longer chooses streams by itself, so the sound needs its
    // own "-map" below or it would be missing. The "?" there lets a silent source pass.
    args << QStringLiteral("-filter_complex") << filterComplex(c, v) << QStringLiteral("-map") << QStringLiteral("[vout]");
    if (!c.removeAudio) {
      if (!a.isEmpty()) args << QStringLiteral("-af") << a.join(QLatin1Char(','));
      args << QStringLiteral("-map") << QStringLiteral("0:a?");
    }
  } else {
    // Simple filters need no "-map": ffmpeg picks the streams itself and applies "-vf" and "-af"
    // to them.
    if (!v.isEmpty() && !c.removeVideo) args << QStringLiteral("-vf") << v.join(QLatin1Char(','));
    if (!a.isEmpty() && !c.removeAudio) args << QStringLiteral("-af") << a.join(QLatin1Char(','));
  }
  if (!c.removeVideo) addVideoCodecArgs(args, c);
  if (!c.removeAudio) addAudioCodecArgs(args, c);
  if (movFlags(c, true)) args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
  addMetadata(args, c);
  // Comes after the codec arguments, so when both set a channel count, the later "-ac" is the one
  // ffmpeg uses. Copied sound cannot be remixed and is left alone.
  if (c.channelLayout && !c.removeAudio && c.audioCodec != AudioCodecOption::copy) {
    if (*c.channelLayout == QStringLiteral("mono"))
      args << QStringLiteral("-ac") << QStringLiteral("1");
    else if (*c.channelLayout == QStringLiteral("stereo") || *c.channelLayout == QStringLiteral("5.1_to_stereo"))
      args << QStringLiteral("-ac") << QStringLiteral("2");
  }
  addExtraArgs(args, c);
  args << outputPath;
  return args;
}

// Both passes get the same picture filters and encoder options. The second pass reads statistics
// that the first wrote frame by frame, and different frames would not fit them.
Args twoPass(const ConversionConfig& c, const QString& inputPath, const QString& outputPath, const QString& passLogPrefix,
             int pass) {
  Args args;
  addHead(args, c, inputPath, false);
  Args v;
  if (!isCopy(c)) {
    if (c.crop) v << cropFilter(*c.crop);
    addRotateFilters(v, c.rotate);
    addScaleFilters(v, c);
    addToneFilters(v, c);
    if (c.colorEffect) v << *c.colorEffect;
    addFinishFilters(v, c);
    if (speedChanges(c)) v << QStringLiteral("setpts=") + fixedNumber(1.0 / *c.speed, 6) + QStringLiteral("*PTS");
    if (c.subtitlePath) v << QStringLiteral("subtitles=") + quotedPath(*c.subtitlePath);
  }
  if (!v.isEmpty()) args << QStringLiteral("-vf") << v.join(QLatin1Char(','));
  addVideoCodecArgs(args, c);
  // The prefix names the statistics file, so it has to be the same in both passes and different
  // between jobs that run at the same time.
  args << QStringLiteral("-passlogfile") << passLogPrefix << QStringLiteral("-pass") << QString::number(pass);
  // The first pass exists for its statistics only: sound is dropped and the picture goes to the
  // null muxer.
  if (pass == 1) {
    args << QStringLiteral("-an") << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("/dev/null");
    return args;
  }
  Args a;
  // Sound filters need an encode, so they are skipped for a copied or dropped track, as ffmpeg
  // refuses to filter a copied one.
  const bool audioEncoded = c.audioCodec != AudioCodecOption::copy && c.audioCodec != AudioCodecOption::none;
  if (speedChanges(c) && audioEncoded) a << atempoChain(*c.speed);
  if (c.normalize && audioEncoded) a << kLoudnorm;
  if (!a.isEmpty()) args << QStringLiteral("-af") << a.join(QLatin1Char(','));
  addAudioCodecArgs(args, c);
  if (movFlags(c, false)) args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
  addMetadata(args, c);
  addExtraArgs(args, c);
  args << outputPath;
  return args;
}

// The picture steps that follow stabilization. Scaling is not among them; the caller adds it after
// these.
void addEnhancementVideoFilters(Args& v, const ConversionConfig& c) {
  if (c.crop) v << cropFilter(*c.crop);
  addRotateFilters(v, c.rotate);
  addToneFilters(v, c);
  if (c.colorEffect) v << *c.colorEffect;
  addFinishFilters(v, c);
  if (c.textOverlay && !c.textOverlay->isEmpty()) v << drawtextFilter(*c.textOverlay, styleOf(c));
}

// Makes clips fit to be joined, since concat and xfade need equal sizes and xfade an equal frame
// rate too. The picture is shrunk or enlarged to fit and then padded: 1080 by 1920 in 1280 by 720
// becomes 405 by 720 with bars at the sides. setsar=1 removes differences in pixel shape.
QString fitFilters(qint64 w, qint64 h) {
  return QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=30")
      .arg(n(w), n(h));
}

bool hasLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// A path that goes into a filter graph may not hold a line break: a graph has no escape for one
// that every filter reads back as the same file name.
std::optional<core::ExceptionPtr> refusedFilterPath(const char* name, const std::optional<QString>& path) {
  // An absent path has nothing to refuse, so it passes. A refused one is returned as an error that
  // carries the name of the setting and the path.
  if (!path || !hasLineBreak(*path)) return std::nullopt;
  return std::make_shared<const database::ArgumentError>(QString::fromLatin1(name),
                                                         QStringLiteral("A path with a line break cannot go into a filter"),
                                                         *path);
}

// Covers the two paths buildSinglePass writes into filter text. Input, music, cover and output
// paths are separate arguments and need no such check.
std::optional<core::ExceptionPtr> refusedFilterPaths(const ConversionConfig& c) {
  if (auto refused = refusedFilterPath("subtitlePath", c.subtitlePath)) return refused;
  if (auto refused = refusedFilterPath("lutPath", c.lutPath)) return refused;
  return std::nullopt;
}

}  // namespace

QString FFmpegCommandBuilder::formatMs(qint64 ms) {
  const QString sign = ms < 0 ? QStringLiteral("-") : QString();
  // The magnitude is computed unsigned because negating the smallest qint64 would overflow.
  const quint64 value = ms < 0 ? quint64(0) - quint64(ms) : quint64(ms);
  // 3723004 ms gives "01:02:03.004", and -1500 gives "-00:00:01.500". Hours are not wrapped at 24
  // and take more digits from 100 on.
  return sign + QStringLiteral("%1:%2:%3.%4")
                    .arg(value / 3600000, 2, 10, QLatin1Char('0'))
                    .arg(value / 60000 % 60, 2, 10, QLatin1Char('0'))
                    .arg(value / 1000 % 60, 2, 10, QLatin1Char('0'))
                    .arg(value % 1000, 3, 10, QLatin1Char('0'));
}

QString FFmpegCommandBuilder::escapeDrawtext(const QString& text) {
  // drawtext unescapes its text once more than a path: it reads backslashes and "%" itself
  // ("%{...}" expands, a lone "%" fails the filter), so those two get a backslash before the
  // option and graph levels that escapeFilterPath covers.
  QString own = text;
  // Backslashes go first; in the other order, the backslash put before "%" would be doubled as
  // well. "50%" becomes "50\%" here and "50\\%" after escapeFilterPath.
  own.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  own.replace(QLatin1Char('%'), QStringLiteral("\\%"));
  return escapeFilterPath(own);
}

// "it's" becomes "it\'\''s". Between quotes the graph level keeps the first backslash, closes at
// the quote, takes the escaped quote and opens again, which leaves "it\'s" for the option level to
// read as "it's".
QString FFmpegCommandBuilder::escapeFilterPath(const QString& path) {
  // The option level reads \, ' and : specially: each gets a backslash. The graph level then sees
  // the text between single quotes, where only a quote itself needs leaving and re-entering them.
  QString out;
  out.reserve(path.size() + 8);
  for (const QChar ch : path) {
    if (ch == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (ch == QLatin1Char(':'))
      out += QStringLiteral("\\:");
    else if (ch == QLatin1Char('\''))
      out += QStringLiteral("\\'\\''");
    else
      out += ch;
  }
  return out;
}

// A copied picture can only start at a keyframe, so whether such a trim is exact depends on the
// source. A trim from 0 starts at the beginning anyway, and a job without a picture has no
// keyframes to respect.
bool FFmpegCommandBuilder::trimDependsOnSource(const ConversionConfig& config) {
  return config.trim && config.trim->startMs > 0 && isCopy(config) && !config.isAudioOnly();
}

// Turns a copying trim into an encode so that it can start at the exact frame. The copy is kept
// when the start is known to be a keyframe, or when the source is known to have a high bit depth,
// which the 8-bit H.264 encode would lose. An unknown keyframe counts as "not on one" and is
// encoded; an unknown bit depth does not prevent that.
ConversionConfig FFmpegCommandBuilder::exactTrim(const ConversionConfig& config, std::optional<bool> highBitDepth,
                                                 std::optional<bool> startsOnKeyframe) {
  if (!trimDependsOnSource(config) || startsOnKeyframe == true || highBitDepth == true) return config;
  ConversionConfig exact = config;
  // WebM does not hold H.264, so it gets VP9. The crf falls back to 18, a high quality, because
  // the user asked for a copy.
  exact.videoCodec = config.outputFormat == OutputFormat::webm ? VideoCodecOption::vp9 : VideoCodecOption::h264;
  exact.crf = config.crf.value_or(18);
  exact.hwAccel = false;
  return exact;
}

core::Result<QStringList> FFmpegCommandBuilder::buildArgs(const ConversionConfig& config,
                                                          std::optional<std::chrono::milliseconds> duration,
                                                          const QString& inputPath, const QString& outputPath,
                                                          std::optional<bool> highBitDepth,
                                                          std::optional<bool> startsOnKeyframe) const {
  // When both streams are copied nothing is encoded, so the two-pass setting has no effect and the
  // single pass is allowed.
  const bool copyOnly = isCopy(config) && (!config.audioCodec || config.audioCodec == AudioCodecOption::copy);
  if (config.twoPass && !config.isAudioOnly() && !copyOnly) {
    // Two passes need a statistics file whose prefix the caller supplies, and this method has no
    // parameter for it.
    return core::Result<QStringList>::failure(database::ArgumentError(
        QStringLiteral("config"), QStringLiteral("Use buildTwoPassArgs with a caller-owned passLogPrefix for two-pass encoding")));
  }
  if (auto refused = refusedFilterPaths(config)) return core::Result<QStringList>::failure(*refused);
  // The trim is settled first, so all later steps see the codec that will really be used. A job
  // configured as a copy can therefore come out as an encode, with its filters in effect.
  return core::Result<QStringList>::success(
      buildSinglePass(exactTrim(config, highBitDepth, startsOnKeyframe), duration, inputPath, outputPath));
}

core::Result<std::array<QStringList, 2>> FFmpegCommandBuilder::buildTwoPassArgs(const ConversionConfig& config,
                                                                                const QString& inputPath,
                                                                                const QString& outputPath,
                                                                                const QString& passLogPrefix) const {
  using R = core::Result<std::array<QStringList, 2>>;
  // A prefix of spaces alone is refused as well, since it would name no usable statistics file.
  if (passLogPrefix.trimmed().isEmpty())
    return R::failure(database::ArgumentError(QStringLiteral("passLogPrefix"), QStringLiteral("Must not be empty"), passLogPrefix));
  // A copied picture gets no filters in twoPass, so its subtitle path never enters a graph and is
  // not tested.
  if (auto refused = refusedFilterPath("subtitlePath", isCopy(config) ? std::nullopt : config.subtitlePath))
    return R::failure(*refused);
  return R::success({twoPass(config, inputPath, outputPath, passLogPrefix, 1),
                     twoPass(config, inputPath, outputPath, passLogPrefix, 2)});
}

// The first list measures the shake and writes it to transformsPath; the second reads that file
// and corrects the picture. The file has to survive between the two runs.
core::Result<std::array<QStringList, 2>> FFmpegCommandBuilder::buildStabilizationArgs(const ConversionConfig& config,
                                                                                      const QString& inputPath,
                                                                                      const QString& outputPath,
                                                                                      const QString& transformsPath) const {
  using R = core::Result<std::array<QStringList, 2>>;
  if (auto refused = refusedFilterPath("transformsPath", transformsPath)) return R::failure(*refused);
  const QString transforms = quotedPath(transformsPath);
  Args detect;
  // Both runs use the same trim, because the measurements are stored frame by frame and must meet
  // the same frames again.
  addHead(detect, config, inputPath, false);
  detect << QStringLiteral("-vf") << QStringLiteral("vidstabdetect=shakiness=5:accuracy=15:result=") + transforms
         << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("/dev/null");

  Args transform;
  addHead(transform, config, inputPath, false);
  // Stabilizing stays first in the chain: the movement was measured on the unfiltered picture, and
  // a crop or turn before it would make the measurements wrong.
  Args v{QStringLiteral("vidstabtransform=smoothing=10:input=") + transforms};
  addEnhancementVideoFilters(v, config);
  addScaleFilters(v, config);
  transform << QStringLiteral("-vf") << v.join(QLatin1Char(','));
  ConversionConfig encode = config;
  // A filtered picture cannot be copied, so a copy request becomes H.264 at crf 18. The change is
  // made on a copy of the configuration, and the container test below still reads the original.
  if (isCopy(config)) {
    encode.videoCodec = VideoCodecOption::h264;
    encode.crf = 18;
  }
  addVideoCodecArgs(transform, encode);
  transform << QStringLiteral("-c:a") << QStringLiteral("copy");
  if (movFlags(config, true)) transform << QStringLiteral("-movflags") << QStringLiteral("+faststart");
  transform << outputPath;
  return R::success({detect, transform});
}

// Joins files by decoding and encoding them again. The files are inputs in list order, and that
// order is also the order of playback.
QStringList FFmpegCommandBuilder::buildConcatFilterArgs(const ConversionConfig& config, const QStringList& files,
                                                        const QString& outputPath) const {
  Args args{QStringLiteral("-y")};
  for (const QString& file : files) args << QStringLiteral("-i") << file;
  const qsizetype count = files.size();
  // Brings the sound of each file to one rate and channel layout, which concat needs. The number
  // fills both places marked %1.
  const QString audioFormat = QStringLiteral("[%1:a]aformat=sample_rates=48000:channel_layouts=stereo[a%1];");
  if (!config.isAudioOnly()) {
    // Clips are resized only when both sides are given and at least 1. Otherwise they go into
    // concat as they are and must already have equal sizes.
    const bool commonSize = config.customWidth && config.customHeight && *config.customWidth >= 1 && *config.customHeight >= 1;
    const bool audio = !config.removeAudio;
    QString graph;
    for (qsizetype i = 0; i < count; ++i) {
      if (commonSize)
        graph += QStringLiteral("[%1:v]").arg(i) + fitFilters(*config.customWidth, *config.customHeight) +
                 QStringLiteral("[v%1];").arg(i);
      if (audio) graph += audioFormat.arg(i);
    }
    // concat reads its inputs segment by segment, the picture and then the sound of each file:
    // "[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]". Listing all pictures first would mix up the
    // streams.
    for (qsizetype i = 0; i < count; ++i) {
      graph += commonSize ? QStringLiteral("[v%1]").arg(i) : QStringLiteral("[%1:v]").arg(i);
      if (audio) graph += QStringLiteral("[a%1]").arg(i);
    }
    graph += audio ? QStringLiteral("concat=n=%1:v=1:a=1[v][a]").arg(count) : QStringLiteral("concat=n=%1:v=1:a=0[v]").arg(count);
    args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << QStringLiteral("[v]");
    if (audio) args << QStringLiteral("-map") << QStringLiteral("[a]");
    addVideoCodecArgs(args, config);
    if (audio) addAudioCodecArgs(args, config);
    if (movFlags(config, false)) args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
  } else {
    QString graph;
    // All the format chains come first, and the labels are then listed together directly before
    // the concat that reads them.
    for (qsizetype i = 0; i < count; ++i) graph += audioFormat.arg(i);
    for (qsizetype i = 0; i < count; ++i) graph += QStringLiteral("[a%1]").arg(i);
    graph += QStringLiteral("concat=n=%1:v=0:a=1[a]").arg(count);
    args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << QStringLiteral("[a]");
    addAudioCodecArgs(args, config);
  }
  args << outputPath;
  return args;
}

// Joins without encoding, so the listed files must share codecs and stream layout. "-safe 0" lets
// the list hold absolute paths.
QStringList FFmpegCommandBuilder::buildConcatDemuxerArgs(const QString& listPath, const QString& outputPath) const {
  return {QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
          QStringLiteral("-i"), listPath, QStringLiteral("-c"), QStringLiteral("copy"), outputPath};
}

// Joins files with cross-fades. The durations are in seconds and follow the order of the files;
// they decide where each fade starts, so wrong values put the fades in the wrong place.
QStringList FFmpegCommandBuilder::buildConcatWithTransitionArgs(const QList<double>& durations, const ConversionConfig& config,
                                                                const QStringList& files, const QString& outputPath,
                                                                double transitionSeconds) const {
  Args args{QStringLiteral("-y")};
  for (const QString& file : files) args << QStringLiteral("-i") << file;
  const qsizetype count = files.size();
  // A single file has nothing to fade into, so it is copied.
  if (count <= 1) {
    args << QStringLiteral("-c") << QStringLiteral("copy") << outputPath;
    return args;
  }
  const double shortest = durations.isEmpty() ? 1.0 : *std::min_element(durations.begin(), durations.end());
  double d = transitionSeconds;
  // A clip in the middle fades at both ends, so a fade may take at most half of the shortest clip:
  // with 5, 1.2 and 8 seconds, a requested 1 second becomes 0.6. The lower limit of 0.1 is applied
  // last and wins over this one.
  if (d > shortest / 2) d = shortest / 2;
  if (d < 0.1) d = 0.1;
  const qint64 w = config.customWidth.value_or(1280);
  const qint64 h = config.customHeight.value_or(720);
  QString graph;
  for (qsizetype i = 0; i < count; ++i)
    graph += QStringLiteral("[%1:v]").arg(i) + fitFilters(w, h) + QStringLiteral(",format=yuv420p[v%1];").arg(i);
  // Holds the label of what has been joined so far; each step reads it, adds the next clip and
  // leaves its own output label here.
  QString previous = QStringLiteral("v0");
  double sum = 0;
  for (qsizetype k = 1; k < count; ++k) {
    // One duration per file before the last is needed; a missing one counts as nothing.
    sum += k - 1 < durations.size() ? durations[k - 1] : 0.0;
    // The offset is counted in the joined stream, which gets shorter by d with each fade. With
    // clips of 5 and 6 seconds before the last and d = 1, the fades start at 5 - 1 = 4 and 11 - 2
    // = 9.
    const double offset = std::max(0.0, sum - double(k) * d);
    const QString label = k == count - 1 ? QStringLiteral("vout") : QStringLiteral("vx%1").arg(k);
    graph += QStringLiteral("[%1][v%2]xfade=transition=fade:duration=%3:offset=%4[%5];")
                 .arg(previous, QString::number(k), fixedNumber(d, 3), fixedNumber(offset, 3), label);
    previous = label;
  }
  if (!config.removeAudio) {
    // The sound is chained in the same way with the same d, so it shortens by as much as the
    // picture and stays in step with it. acrossfade works at the end of its first input and needs
    // no offset.
    previous = QStringLiteral("0:a");
    for (qsizetype k = 1; k < count; ++k) {
      const QString label = k == count - 1 ? QStringLiteral("aout") : QStringLiteral("ax%1").arg(k);
      graph += QStringLiteral("[%1][%2:a]acrossfade=d=%3[%4];").arg(previous, QString::number(k), fixedNumber(d, 3), label);
      previous = label;
    }
  }
  // Drops the last semicolon, which would announce a further chain that is not there.
  graph.chop(1);
  args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << QStringLiteral("[vout]");
  if (!config.removeAudio) args << QStringLiteral("-map") << QStringLiteral("[aout]");
  addVideoCodecArgs(args, config);
  if (!config.removeAudio) addAudioCodecArgs(args, config);
  if (movFlags(config, false)) args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
  args << outputPath;
  return args;
}

// The streams are copied, so a cut can fall only on a keyframe and the parts may be longer than
// segmentSeconds. "-map 0" keeps all the streams, and resetting the timestamps makes each part
// start near zero. The pattern needs a number placeholder such as "%03d" so that the parts get
// different names.
QStringList FFmpegCommandBuilder::buildSplitArgs(const QString& inputPath, qint64 segmentSeconds, const QString& pattern) const {
  return {QStringLiteral("-y"), QStringLiteral("-i"), inputPath, QStringLiteral("-c"), QStringLiteral("copy"),
          QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("segment"),
          QStringLiteral("-segment_time"), n(segmentSeconds), QStringLiteral("-reset_timestamps"), QStringLiteral("1"), pattern};
}

// Writes one picture per interval: 10 seconds gives "fps=1/10". An interval of zero or less is
// read as 1, which avoids a division by zero in the filter. The quality option is added for JPEG
// output only, where a low number means high quality.
QStringList FFmpegCommandBuilder::buildFramesArgs(const QString& inputPath, qint64 segmentSeconds, bool isJpeg,
                                                  const QString& pattern) const {
  Args args{QStringLiteral("-y"), QStringLiteral("-i"), inputPath, QStringLiteral("-vf"),
            QStringLiteral("fps=1/") + n(segmentSeconds > 0 ? segmentSeconds : 1)};
  if (isJpeg) args << QStringLiteral("-q:v") << QStringLiteral("2");
  args << pattern;
  return args;
}

// The index counts subtitle streams alone and starts at 0, so 1 means the second subtitle track
// whatever its place among all streams. The output is SRT text, so the track must be text as well;
// picture subtitles cannot be converted this way.
QStringList FFmpegCommandBuilder::buildSubtitleExtractArgs(const QString& inputPath, const QString& outputPath,
                                                           qint64 trackIndex) const {
  return {QStringLiteral("-y"), QStringLiteral("-i"), inputPath, QStringLiteral("-map"), QStringLiteral("0:s:") + n(trackIndex),
          QStringLiteral("-c:s"), QStringLiteral("srt"), outputPath};
}

// "-ss" stands before the input, so ffmpeg jumps close to the time instead of decoding everything
// up to it. The time is in seconds with three decimals, and one frame is written.
QStringList FFmpegCommandBuilder::buildThumbnailArgs(const QString& inputPath, const QString& outputPath,
                                                     double timestampSeconds) const {
  return {QStringLiteral("-y"), QStringLiteral("-ss"), fixedNumber(timestampSeconds, 3), QStringLiteral("-i"), inputPath,
          QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("2"), outputPath};
}

}  // namespace app::conversion
