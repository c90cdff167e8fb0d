/*
 * Works out which stretches of a media file survive a selection and a set of cuts, then builds the
 * ffmpeg argument list that copies one such stretch without re-encoding. Times stay whole
 * microseconds throughout and become decimal seconds only in the ffmpeg text. Bad input comes back
 * as a failed Result carrying a format or argument error.
 */
#include "features/media_output/public/plan/media_content_edit.h"

#include "core/database/database_errors.h"

#include <QtCore/QSet>

#include <algorithm>
#include <cmath>

namespace app::media_output {

QString mediaSecondsText(std::int64_t microseconds) {
  return QString::number(static_cast<double>(microseconds) / 1000000.0, 'f', 6);
}

// Rounds to the nearest microsecond rather than truncating, because most decimal fractions have no
// exact double and would otherwise drop by one.
std::int64_t mediaMicrosecondsFromSeconds(double seconds) {
  return static_cast<std::int64_t>(std::llround(seconds * 1000000.0));
}

// Accepts 0 <= start < end, so an empty range is refused as well as a reversed one.
core::Result<MediaContentRange> MediaContentRange::create(std::int64_t startUs, std::int64_t endUs) {
  if (startUs < 0 || startUs >= endUs) {
    return core::Result<MediaContentRange>::failure(database::FormatException(QStringLiteral("Invalid content range")));
  }
  return core::Result<MediaContentRange>::success(MediaContentRange(startUs, endUs));
}

core::Result<QList<MediaContentRange>> MediaContentRange::retained(std::int64_t durationUs,
                                                                   const QList<MediaContentRange>& excluded,
                                                                   const std::optional<MediaContentRange>& selection) {
  using R = core::Result<QList<MediaContentRange>>;
  if (durationUs < 1 || excluded.size() > 1024) {
    return R::failure(database::FormatException(QStringLiteral("Invalid edit duration or interval count")));
  }
  const std::int64_t selectionStart = selection ? selection->startUs_ : 0;
  // Only the end is clamped: a 5-20 s selection of a 12 s file becomes 5-12 s, while a selection
  // starting at 12 s or later fails the check below. The clamp needs durationUs >= 0, which the
  // first check ensures.
  const std::int64_t selectionEnd = std::clamp<std::int64_t>(selection ? selection->endUs_ : durationUs, 0, durationUs);
  if (selectionStart >= selectionEnd) {
    return R::failure(database::FormatException(QStringLiteral("Empty content selection")));
  }
  QList<MediaContentRange> sorted = excluded;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const MediaContentRange& a, const MediaContentRange& b) { return a.startUs_ < b.startUs_; });
  QList<MediaContentRange> kept;
  // The cursor marks the end of what is already decided. With duration 100 and cuts 10-30, 20-40
  // and 90-120, it goes 0, 30, 40, 100 and keeps 0-10 and 40-90.
  std::int64_t cursor = selectionStart;
  for (const MediaContentRange& cut : sorted) {
    // Skipping a cut that ends at or before the cursor keeps a nested cut from moving the cursor
    // back and restoring removed content.
    if (cut.endUs_ <= cursor || cut.startUs_ >= selectionEnd) continue;
    if (cursor < cut.startUs_) kept.append(MediaContentRange(cursor, cut.startUs_));
    cursor = std::min(cut.endUs_, selectionEnd);
    if (cursor == selectionEnd) break;
  }
  if (cursor < selectionEnd) kept.append(MediaContentRange(cursor, selectionEnd));
  if (kept.isEmpty()) {
    return R::failure(database::FormatException(QStringLiteral("Content edits remove the entire selection")));
  }
  return R::success(kept);
}

core::Result<QStringList> MediaContentRange::arguments(const QString& input, const QString& output,
                                                       const QList<int>& streamIndexes, bool preserveTimestamps) const {
  using R = core::Result<QStringList>;
  const bool negative = std::any_of(streamIndexes.begin(), streamIndexes.end(), [](int index) { return index < 0; });
  const bool repeated = QSet<int>(streamIndexes.begin(), streamIndexes.end()).size() != streamIndexes.size();
  if (input == output || streamIndexes.isEmpty() || negative || repeated) {
    return R::failure(database::ArgumentError(QStringLiteral("streamIndexes"), QStringLiteral("Invalid stream-copy edit")));
  }
  const QString start = mediaSecondsText(startUs_);
  const QString length = mediaSecondsText(endUs_ - startUs_);
  QStringList list{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-n")};
  if (preserveTimestamps) list << QStringLiteral("-copyts");
  list << QStringLiteral("-ss") << start;
  // Before "-i" the length limits what is read from the input; in the other mode it follows the
  // input and limits what is written.
  if (preserveTimestamps) list << QStringLiteral("-t") << length;
  // Only local files: a crafted input must not pull in other protocols.
  list << QStringLiteral("-protocol_whitelist") << QStringLiteral("file") << QStringLiteral("-i") << input;
  if (!preserveTimestamps) list << QStringLiteral("-t") << length;
  for (int index : streamIndexes) list << QStringLiteral("-map") << QStringLiteral("0:%1").arg(index);
  list << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-map_chapters") << QStringLiteral("-1")
       << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-avoid_negative_ts")
       << (preserveTimestamps ? QStringLiteral("disabled") : QStringLiteral("make_zero")) << output;
  return R::success(list);
}

}  // namespace app::media_output
