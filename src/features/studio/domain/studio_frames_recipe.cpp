/*
 * Turns the studio's stored choices into the ConversionConfig of one job and runs nothing itself.
 * Both builders start from an mp4 config and return early for one of their two modes, so settings
 * of the two modes do not mix.
 */
#include "features/studio/domain/studio_frames_recipe.h"

#include <QtCore/QStringList>

namespace app::studio {

using conversion::ConversionConfig;
using conversion::OutputFormat;

ConversionConfig buildFramesConfig(const StudioState& state) {
  // The container is a placeholder: the engine writes pictures only.
  ConversionConfig config(OutputFormat::mp4);
  config.framesImageExt = state.framesExt;
  // The interval also marks the finished job: studioRowButtons reads splitInterval and then offers
  // the folder without a play button.
  if (state.framesEvery) {
    config.splitInterval = state.framesInterval;
    config.splitAsFrames = true;
    return config;
  }
  config.extractThumbnail = true;
  // Dividing by a double keeps the fraction: a count of 1500 becomes 1.5.
  config.thumbnailTimestamp = static_cast<double>(state.framePos.count()) / 1000.0;
  return config;
}

QString waveColourName(const QString& stored) {
  // The name goes into a filter argument: only the swatches' names are taken.
  return studioWaveColours().contains(stored) ? stored : studioWaveColours().first();
}

const QStringList& studioWaveColours() {
  // The first name is also the fallback of waveColourName, so the list must not be empty, and a
  // new order changes that fallback.
  static const QStringList names{QStringLiteral("cyan"), QStringLiteral("white"), QStringLiteral("red"),
                                 QStringLiteral("green"), QStringLiteral("yellow")};
  return names;
}

ConversionConfig buildAudioVidConfig(const StudioState& state) {
  ConversionConfig config(OutputFormat::mp4);
  config.crf = 20;
  // With a cover, the codecs and the audio bitrate stay at the config's defaults.
  if (state.audioVidMode == AudioVidMode::cover) {
    config.coverImagePath = state.coverPath;
    return config;
  }
  config.videoCodec = conversion::VideoCodecOption::h264;
  config.encoderPreset = QStringLiteral("medium");
  config.audioCodec = conversion::AudioCodecOption::aac;
  config.audioBitrate = 192;
  // Explicit maps switch off ffmpeg's own stream choice, so the drawn picture [v] and the sound
  // 0:a must both be named.
  config.extraArgs = QStringList{QStringLiteral("-filter_complex"),
                                 QStringLiteral("[0:a]showwaves=s=1280x720:mode=cline:colors=") + waveColourName(state.waveColor) +
                                     QStringLiteral(",format=yuv420p[v]"),
                                 QStringLiteral("-map"), QStringLiteral("[v]"), QStringLiteral("-map"), QStringLiteral("0:a")};
  return config;
}

}  // namespace app::studio
