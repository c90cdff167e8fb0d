#pragma once

// What one ffprobe run says about a file: its streams, format, chapters and tags, read with strict
// types. A malformed answer is a decoding error, never a guessed value; the planner and verifier of
// the output pipeline ask the derived answers below.

#include "core/errors/result.h"
#include "features/media_output/public/plan/media_source_bundle.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::media_output {

// ffmpeg refuses more streams than this by default; an answer with more is not trusted.
inline constexpr int kMaxProbedStreams = 1000;

struct MediaOutputStream {
  int index = 0;
  QString codecType;
  QString codecName;
  std::optional<QString> profile;
  std::optional<qint64> level;
  std::optional<QString> codecTag;
  std::optional<double> avgFrameRate;
  std::optional<double> rFrameRate;
  std::optional<qint64> frameCount;
  std::optional<QString> pixFmt;
  bool attachedPic = false;
  std::optional<int> width;
  std::optional<int> height;
  std::optional<QString> language;
  int rotation = 0;  // 0 to 359
  std::optional<QString> title;
  std::optional<int> channels;
  std::optional<qint64> sampleRate;
  std::optional<qint64> bitRate;
  std::optional<QString> channelLayout;
  std::optional<QSet<QString>> dispositions;

  bool operator==(const MediaOutputStream&) const = default;

  bool isPrimaryMedia() const;
  bool isOptionalContent() const;
  bool hasUnknownCodec() const;
};

struct MediaOutputSource {
  QString path;
  QString formatName;
  QList<MediaOutputStream> streams;
  QStringList probeWarnings;
  int chapterCount = 0;
  std::optional<double> duration;
  std::optional<double> startTime;
  std::optional<QString> majorBrand;
  std::optional<qint64> bitRate;
  QList<MediaOutputChapter> chapters;
  MediaTags tags;

  bool operator==(const MediaOutputSource&) const = default;

  bool isMp4() const;
  std::optional<double> presentationDuration() const;
  std::optional<qint64> audioBitrateKbps() const;
  // The single audio stream whose bitrate can only be measured from its packets (the overall bit
  // rate includes a cover picture).
  std::optional<MediaOutputStream> audioMeasurableByPackets() const;
};

// Whether ffprobe's comma-separated format names ("mov,mp4,m4a,3gp,3g2,mj2") hold `name`.
bool mediaFormatListHas(const QString& formatName, const QString& name);

// Reads ffprobe's JSON answer for `path`. Fails with a decoding or type error for a malformed
// answer and with StateError "Media is empty" when it lists no stream. The file itself is not
// looked at here.
core::Result<MediaOutputSource> decodeMediaProbe(const QString& path, const QString& standardOutput,
                                                 const QString& standardError = {});

// The one warning for ffprobe's decoder messages about `path`, or nothing when none remain.
std::optional<QString> decoderMessageSummary(const QString& path, const QStringList& lines);

}  // namespace app::media_output
