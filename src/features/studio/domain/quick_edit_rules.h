#pragma once

// The rules of the player's quick edit that need no window: the time fields' text, the trim
// range kept across videos, the crop in the playing video's own frame, and the overlay's width.

#include "conversion/conversion_records.h"

#include <QtCore/QSize>
#include <QtCore/QString>

#include <optional>

namespace app::studio {

// "hh:mm:ss", each at least two digits, the milliseconds dropped (61,500 ms: "00:01:01").
QString quickFormatMs(qint64 ms);
// "s", "m:s" or "h:m:s" in whole numbers, minutes and seconds 0 to 59; none for anything else.
std::optional<qint64> quickParseTime(const QString& text);

// The trim panel's end: the video's length, or a minute when it is unknown or zero.
qint64 quickTrimMaxMs(std::optional<qint64> durationSeconds);
// A range kept from another video held to this one's length: none when nothing of it is left
// (or it has become the whole video), so no job asks for a range past the end.
std::optional<conversion::TrimRange> clampKeptTrim(const std::optional<conversion::TrimRange>& range, qint64 maxMs);

// The playing picture's size; a full-HD frame when the player does not know it.
QSize quickEditFrame(QSize videoSize);
// The four fields as read (empty or unreadable ones at their defaults) held inside the frame,
// sizes made even and at least 2.
conversion::CropConfig quickCrop(qint64 x, qint64 y, qint64 width, qint64 height, QSize frame);
// The largest centred crop of a:b in the frame.
conversion::CropConfig quickCropRatio(int a, int b, QSize frame);
// The whole width and the picture without its bottom 50/1080, where short-video watermarks sit.
conversion::CropConfig quickCropWithoutWatermark(QSize frame);

// The docked panel's width: the whole width under 820, else 0.42 of it within 360 to 520.
int quickEditPanelWidth(int available);

}  // namespace app::studio
