#pragma once

// Trim (keep one clip, or cut ranges out and join the rest), speed and loop or reverse: the
// operations of the trim panel on the studio state, the checks before a job and the recipes.

#include "conversion/conversion_records.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::studio {

// The shortest clip kept, cut, or left between the two handles.
inline constexpr qint64 kTrimMinMs = 200;

// The probed duration in whole ms; 0 when unknown.
qint64 trimDurationMs(const StudioState& state);
// A probe result that says there is no picture; without one the input counts as video.
bool studioAudioOnly(const StudioState& state);

// Set start and set end clamp to [0, D] and push the other end away to keep the minimum.
void setTrimStart(StudioState& state, qint64 ms);
void setTrimEnd(StudioState& state, qint64 ms);
// The range slider's move: the preview seeks to the handle that moved (the start when both did).
void setTrimRange(StudioState& state, qint64 startMs, qint64 endMs);
// Appends the selection when it is long enough, then sorts and joins the list.
void addTrimCut(StudioState& state);
void removeTrimCut(StudioState& state, int index);

// Sorted, empty ranges dropped, overlapping and touching ranges joined.
QList<MsRange> mergeRanges(QList<MsRange> ranges);
// What cut mode keeps of [0, d]: the complement of the cuts clamped to it.
QList<MsRange> keptIntervals(const QList<MsRange>& cuts, qint64 durationMs);
// The concat graph of the ranges ([outv], [outa]); times in seconds with three decimals.
QString cutRangesFilter(const QList<MsRange>& ranges, bool withAudio, bool withVideo);

// The warning key of the first failed check of trim, speed or loop; none when the job can be built
// (and for every other tool).
std::optional<QString> trimSpeedLoopCheck(const StudioState& state);

conversion::ConversionConfig buildTrimConfig(const StudioState& state);
conversion::ConversionConfig buildSpeedConfig(const StudioState& state);
conversion::ConversionConfig buildLoopReverseConfig(const StudioState& state);

}  // namespace app::studio
