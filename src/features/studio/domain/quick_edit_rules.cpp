/*
 * Computes the values behind the quick edit controls: time text, trim ranges, crop rectangles and
 * the panel width. The functions keep no state, and the two crop presets end in quickCrop, which
 * holds a rectangle inside the frame. A trim limit from quickTrimMaxMs is above zero for ordinary
 * lengths, which suits clampKeptTrim.
 */
#include "features/studio/domain/quick_edit_rules.h"
#include "features/studio/domain/studio_transform_recipe.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>

namespace app::studio {

QString quickFormatMs(qint64 ms) {
  ms = std::max<qint64>(0, ms);
  const qint64 hours = ms / 3'600'000;
  const qint64 minutes = ms / 60'000 - hours * 60;
  const qint64 seconds = ms / 1000 - (ms / 60'000) * 60;
  // Pads but does not cut, so 100 hours shows as "100:00:00".
  const auto two = [](qint64 v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
  return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

std::optional<qint64> quickParseTime(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QStringList parts = trimmed.split(QLatin1Char(':'));
  if (parts.size() > 3) return std::nullopt;
  qint64 values[3] = {0, 0, 0};
  // Aligns the parts to the right, so the last one is the seconds: "1:30" has offset 1, fills
  // minutes and seconds, and gives 90,000 ms.
  const qsizetype offset = 3 - parts.size();
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    // Whole decimal numbers only; a run of digits too long for a clock is refused too.
    if (part.isEmpty() || part.size() > 9) return std::nullopt;
    for (const QChar c : part)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    values[offset + i] = part.toLongLong();
  }
  // Holds for a lone number too: "90" is refused, while "1:30" is accepted. Hours have no such
  // limit; nine digits of them still fit in 64 bits as milliseconds.
  if (values[1] > 59 || values[2] > 59) return std::nullopt;
  return (values[0] * 3600 + values[1] * 60 + values[2]) * 1000;
}

qint64 quickTrimMaxMs(std::optional<qint64> durationSeconds) {
  return durationSeconds && *durationSeconds > 0 ? *durationSeconds * 1000 : 60'000;
}

// maxMs must not be negative, as std::clamp needs ordered bounds. With 30,000, a range of 10,000
// to 50,000 becomes 10,000 to 30,000, and 40,000 to 50,000 collapses to nothing.
std::optional<conversion::TrimRange> clampKeptTrim(const std::optional<conversion::TrimRange>& range, qint64 maxMs) {
  if (!range) return std::nullopt;
  const qint64 start = std::clamp<qint64>(range->startMs, 0, maxMs);
  const qint64 end = std::clamp<qint64>(range->endMs, 0, maxMs);
  if (end <= start || (start == 0 && end == maxMs)) return std::nullopt;
  return conversion::TrimRange{start, end};
}

QSize quickEditFrame(QSize videoSize) {
  return videoSize.width() >= 2 && videoSize.height() >= 2 ? videoSize : QSize(1920, 1080);
}

conversion::CropConfig quickCrop(qint64 x, qint64 y, qint64 width, qint64 height, QSize frame) {
  const qint64 fw = frame.width(), fh = frame.height();
  conversion::CropConfig crop;
  // The corner is settled first and leaves at least 2 pixels, because the size limits below depend
  // on it: in a 1920 wide frame, x 1900 and width 100 give width 20.
  crop.x = std::clamp<qint64>(x, 0, std::max<qint64>(0, fw - 2));
  crop.y = std::clamp<qint64>(y, 0, std::max<qint64>(0, fh - 2));
  crop.width = evenDown(std::clamp<qint64>(width, 2, std::max<qint64>(2, fw - crop.x)));
  crop.height = evenDown(std::clamp<qint64>(height, 2, std::max<qint64>(2, fh - crop.y)));
  return crop;
}

conversion::CropConfig quickCropRatio(int a, int b, QSize frame) {
  const double ratio = static_cast<double>(a) / b;
  const double fw = frame.width(), fh = frame.height();
  qint64 width = 0, height = 0;
  // A ratio wider than the frame takes its full width, otherwise its full height. 9:16 in
  // 1920x1080 gives height 1080, width 607.5 rounded to 608, and x 656.
  if (ratio >= fw / fh) {
    width = frame.width();
    height = evenDown(std::llround(b * fw / a));
  } else {
    height = frame.height();
    width = evenDown(std::llround(a * fh / b));
  }
  return quickCrop(std::llround((fw - width) / 2), std::llround((fh - height) / 2), width, height, frame);
}

conversion::CropConfig quickCropWithoutWatermark(QSize frame) {
  return quickCrop(0, 0, frame.width(), std::llround(frame.height() * 1030.0 / 1080.0), frame);
}

int quickEditPanelWidth(int available) {
  if (available < 820) return std::max(0, available);
  // 1000 gives 420; 820 would give 344 and is raised to 360.
  return std::clamp(static_cast<int>(std::lround(available * 0.42)), 360, 520);
}

}  // namespace app::studio
