#pragma once

// One conversion job as the queue, the studio and the player share it, and the short texts the
// studio shows for it.

#include "features/conversion/public/domain/conversion_config.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <cstddef>
#include <optional>

namespace app::conversion {

// The stored name of a status; an unknown name reads as queued.
ConversionStatus conversionStatusFromString(QStringView text);

struct ConversionJobChanges;

// Immutable; copied with changed fields.
struct ConversionJob {
  QString id;
  QString inputPath;
  QString outputPath;
  QString inputFilename;
  QString outputFilename;
  ConversionStatus status = ConversionStatus::queued;
  double progress = 0.0;  // 0..1
  std::optional<QString> speed;
  std::optional<std::chrono::milliseconds> eta;
  qint64 inputSize = 0;
  std::optional<qint64> outputSize;
  std::optional<std::chrono::milliseconds> duration;
  std::optional<QString> presetName;
  ConversionConfig config;
  std::optional<qint64> downloadId;
  std::optional<QString> errorMessage;
  QDateTime createdAt;
  std::optional<QDateTime> startedAt;
  std::optional<QDateTime> completedAt;

  ConversionJob copyWith(const ConversionJobChanges& changes) const;

  // "ConversionJob(<id>, <input> → <output>, ConversionStatus.<status>)", for logs.
  QString toString() const;
  QString inputSizeLabel() const;
  // Empty while the output size is unknown.
  QString outputSizeLabel() const;
  // "42.4%": the progress with one decimal.
  QString progressPercent() const;
  // The output differs from the input by less than 1 %.
  bool isSameSize() const;

  // Jobs are the same job when their ids are.
  friend bool operator==(const ConversionJob& lhs, const ConversionJob& rhs) { return lhs.id == rhs.id; }
  std::size_t hash() const;
};

// A given value replaces its field; a clear flag empties its field whatever is given beside it.
struct ConversionJobChanges {
  std::optional<QString> outputPath;
  std::optional<QString> outputFilename;
  std::optional<ConversionStatus> status;
  std::optional<double> progress;
  std::optional<QString> speed;
  std::optional<std::chrono::milliseconds> eta;
  std::optional<qint64> outputSize;
  std::optional<QString> errorMessage;
  std::optional<QDateTime> startedAt;
  std::optional<QDateTime> completedAt;
  bool clearSpeed = false;
  bool clearEta = false;
  bool clearErrorMessage = false;
  bool clearStartedAt = false;
  bool clearCompletedAt = false;
};

// Sizes as the job views show them: bytes below 1 KiB, KB and MB with one decimal, GB with two.
QString conversionBytesText(qint64 bytes);

// "converter.sameSize", "converter.smaller" or "converter.larger" with the rounded percentage;
// empty while the output size is unknown or the input size is 0.
QString conversionSizeChangeText(const ConversionJob& job);
// "studio.job.timeLeft" with m:ss or h:mm:ss; empty without an estimate, and a negative one
// counts as zero.
QString conversionEtaText(const std::optional<std::chrono::milliseconds>& eta);

}  // namespace app::conversion
