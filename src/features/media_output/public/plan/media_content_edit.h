#pragma once

// Time arithmetic of content edits: a span of the source to keep or to cut out, the spans that
// survive the cuts, and the ffmpeg arguments of a stream-copy cut. Times are microseconds from
// the container's reported start; nothing here touches files or starts processes.

#include "core/errors/result.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <optional>

namespace app::media_output {

// Seconds with exactly six decimals, as ffmpeg arguments take them ("1.500000").
QString mediaSecondsText(std::int64_t microseconds);
// Seconds to microseconds, halves away from zero.
std::int64_t mediaMicrosecondsFromSeconds(double seconds);

class MediaContentRange final {
 public:
  // Fails with FormatException("Invalid content range") unless 0 <= start < end.
  static core::Result<MediaContentRange> create(std::int64_t startUs, std::int64_t endUs);

  std::int64_t startUs() const { return startUs_; }
  std::int64_t endUs() const { return endUs_; }

  // The spans of the selection (the whole source when absent) left after the exclusions, in
  // ascending order and never empty; exclusions may overlap, touch or reach past the selection.
  static core::Result<QList<MediaContentRange>> retained(std::int64_t durationUs,
                                                         const QList<MediaContentRange>& excluded,
                                                         const std::optional<MediaContentRange>& selection = {});

  // ffmpeg arguments (no program) copying the chosen input streams of this span without
  // re-encoding. Fails with ArgumentError("Invalid stream-copy edit") for the same file, no
  // streams, or a negative or repeated index.
  core::Result<QStringList> arguments(const QString& input, const QString& output, const QList<int>& streamIndexes,
                                      bool preserveTimestamps) const;

  bool operator==(const MediaContentRange&) const = default;

 private:
  MediaContentRange(std::int64_t startUs, std::int64_t endUs) : startUs_(startUs), endUs_(endUs) {}

  std::int64_t startUs_;
  std::int64_t endUs_;
};

}  // namespace app::media_output
