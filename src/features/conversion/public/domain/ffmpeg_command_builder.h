#pragma once

// Turns a conversion configuration into ffmpeg's argument lists. A list never holds the executable
// (the runner puts it in front) and always starts with "-y". Stateless.

#include "features/conversion/public/domain/conversion_config.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <chrono>
#include <optional>

namespace app::conversion {

class FFmpegCommandBuilder final {
public:
  // One ffmpeg run. Fails for a configuration that needs two passes (buildTwoPassArgs) and for a
  // path with a line break that would go into a filter graph.
  core::Result<QStringList> buildArgs(const ConversionConfig& config, std::optional<std::chrono::milliseconds> duration,
                                      const QString& inputPath, const QString& outputPath,
                                      std::optional<bool> highBitDepth = std::nullopt,
                                      std::optional<bool> startsOnKeyframe = std::nullopt) const;

  // A stream-copy trim that starts after the input's start: where it may cut depends on the source.
  static bool trimDependsOnSource(const ConversionConfig& config);
  // The configuration to encode: a stream-copy trim whose start is not on a keyframe (and whose
  // source is not 10-bit or HDR) is re-encoded for a frame-exact cut.
  static ConversionConfig exactTrim(const ConversionConfig& config, std::optional<bool> highBitDepth,
                                    std::optional<bool> startsOnKeyframe);

  // Pass 1 and pass 2; the caller owns the statistics files under `passLogPrefix`.
  core::Result<std::array<QStringList, 2>> buildTwoPassArgs(const ConversionConfig& config, const QString& inputPath,
                                                            const QString& outputPath, const QString& passLogPrefix) const;
  // The detection pass and the transform pass of vid.stab; `transformsPath` links them.
  core::Result<std::array<QStringList, 2>> buildStabilizationArgs(const ConversionConfig& config, const QString& inputPath,
                                                                  const QString& outputPath,
                                                                  const QString& transformsPath) const;

  // A re-encoding join with the concat filter.
  QStringList buildConcatFilterArgs(const ConversionConfig& config, const QStringList& files, const QString& outputPath) const;
  // A stream-copy join of the files a concat list names.
  QStringList buildConcatDemuxerArgs(const QString& listPath, const QString& outputPath) const;
  // A join with cross-fades; `durations` holds each file's length in seconds.
  QStringList buildConcatWithTransitionArgs(const QList<double>& durations, const ConversionConfig& config,
                                            const QStringList& files, const QString& outputPath,
                                            double transitionSeconds) const;
  QStringList buildSplitArgs(const QString& inputPath, qint64 segmentSeconds, const QString& pattern) const;
  QStringList buildFramesArgs(const QString& inputPath, qint64 segmentSeconds, bool isJpeg, const QString& pattern) const;
  QStringList buildSubtitleExtractArgs(const QString& inputPath, const QString& outputPath, qint64 trackIndex) const;
  QStringList buildThumbnailArgs(const QString& inputPath, const QString& outputPath, double timestampSeconds) const;

  // HH:MM:SS.mmm (hours at least two digits).
  static QString formatMs(qint64 ms);
  // A text for drawtext's text option, to be placed between single quotes.
  static QString escapeDrawtext(const QString& text);
  // A path for a filter option, to be placed between single quotes: ffmpeg unescapes a filter
  // graph twice (the graph, then the option), so every character it reads specially is escaped
  // for both.
  static QString escapeFilterPath(const QString& path);
};

}  // namespace app::conversion
