/*
 * Holds the value operations of a conversion job and the texts shown for it: sizes, progress, size
 * change and time left. Changes are made by copying a job, so the original stays as it was. The
 * text functions return an empty string when the size or time they need is unknown, which lets
 * callers show nothing instead of a false zero.
 */
#include "features/conversion/public/domain/conversion_job.h"

#include "core/l10n/localization_layer.h"
#include "features/conversion/public/domain/number_format.h"

#include <QtCore/QHashFunctions>

#include <cmath>

namespace app::conversion {

// A name that matches no status reads as queued, so an unknown stored value does not fail.
ConversionStatus conversionStatusFromString(QStringView text) {
  return enumFromName<ConversionStatus>(text).value_or(ConversionStatus::queued);
}

ConversionJob ConversionJob::copyWith(const ConversionJobChanges& changes) const {
  ConversionJob copy = *this;
  if (changes.outputPath) copy.outputPath = *changes.outputPath;
  if (changes.outputFilename) copy.outputFilename = *changes.outputFilename;
  if (changes.status) copy.status = *changes.status;
  if (changes.progress) copy.progress = *changes.progress;
  if (changes.outputSize) copy.outputSize = *changes.outputSize;
  // An empty change means "keep the old value", so emptying an optional field needs its own flag.
  // The flag wins when a new value is given too.
  const auto replace = [](auto& field, const auto& value, bool clear) {
    if (clear)
      field.reset();
    else if (value)
      field = *value;
  };
  replace(copy.speed, changes.speed, changes.clearSpeed);
  replace(copy.eta, changes.eta, changes.clearEta);
  replace(copy.errorMessage, changes.errorMessage, changes.clearErrorMessage);
  replace(copy.startedAt, changes.startedAt, changes.clearStartedAt);
  replace(copy.completedAt, changes.completedAt, changes.clearCompletedAt);
  return copy;
}

QString ConversionJob::toString() const {
  return QStringLiteral("ConversionJob(%1, %2 \u2192 %3, ConversionStatus.%4)")
      .arg(id, inputFilename, outputFilename, name(status));
}

QString ConversionJob::inputSizeLabel() const { return conversionBytesText(inputSize); }

QString ConversionJob::outputSizeLabel() const { return outputSize ? conversionBytesText(*outputSize) : QString(); }

// Progress is a fraction: 0.4567 becomes "45.7%".
QString ConversionJob::progressPercent() const { return fixedNumber(progress * 100.0, 1) + QLatin1Char('%'); }

// The limit is strict and works in both directions: 1000 bytes to 995 is 0.5% and counts as the
// same, 1000 to 980 does not. An empty input returns early because it would be a zero divisor.
bool ConversionJob::isSameSize() const {
  if (!outputSize || inputSize == 0) return false;
  const double difference = std::abs(double(*outputSize) - double(inputSize));
  return difference / double(inputSize) * 100.0 < 1.0;
}

// Uses the id alone, so a job and its changed copies hash alike.
std::size_t ConversionJob::hash() const { return qHash(id); }

// Units step by 1024: 1536 bytes gives "1.5 KB". Gigabytes get two decimals, the smaller units
// one.
QString conversionBytesText(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1048576) return fixedNumber(double(bytes) / 1024.0, 1) + QStringLiteral(" KB");
  if (bytes >= 1073741824) return fixedNumber(double(bytes) / 1073741824.0, 2) + QStringLiteral(" GB");
  return fixedNumber(double(bytes) / 1048576.0, 1) + QStringLiteral(" MB");
}

QString conversionSizeChangeText(const ConversionJob& job) {
  if (!job.outputSize || job.inputSize == 0) return {};
  // Must precede the ratio, so that a change under one percent is not shown as "0%" smaller or
  // larger.
  if (job.isSameSize()) return l10n::translate(QStringLiteral("converter.sameSize"));
  // Positive when the output shrank: 1000 bytes to 750 gives 0.25, shown as 25 percent smaller.
  const double ratio = 1.0 - double(*job.outputSize) / double(job.inputSize);
  const QString percent = QString::number(roundHalfAway(std::abs(ratio) * 100.0));
  return l10n::translate(ratio > 0 ? QStringLiteral("converter.smaller") : QStringLiteral("converter.larger"),
                         {{QStringLiteral("percent"), percent}});
}

// Part seconds are cut off and a negative time counts as zero. For 3725 seconds: 1 hour, 62 - 60 =
// 2 minutes, 3725 - 3720 = 5 seconds, so "1:02:05"; 65 seconds gives "1:05".
QString conversionEtaText(const std::optional<std::chrono::milliseconds>& eta) {
  if (!eta) return {};
  const qint64 totalSeconds = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(*eta).count());
  const qint64 hours = totalSeconds / 3600;
  const qint64 minutes = totalSeconds / 60 - 60 * hours;
  const qint64 seconds = totalSeconds - 60 * (totalSeconds / 60);
  const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  const QString time = hours == 0 ? QString::number(minutes) + QLatin1Char(':') + two(seconds)
                                  : QString::number(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
  return l10n::translate(QStringLiteral("studio.job.timeLeft"), {{QStringLiteral("time"), time}});
}

}  // namespace app::conversion
