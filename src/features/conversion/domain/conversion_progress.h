#pragma once

// One event of a running conversion's stream. A failure event carries its text and is always the
// last event of its stream.

#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::conversion {

struct ConversionProgress {
  double progress = 0.0;  // 0..1
  std::optional<QString> speed;  // "1.5x"
  std::optional<std::chrono::milliseconds> eta;
  std::optional<qint64> outputSize;
  bool isComplete = false;
  std::optional<QString> error;

  static ConversionProgress completed(qint64 outputSize) { return {1.0, std::nullopt, std::nullopt, outputSize, true, std::nullopt}; }
  static ConversionProgress failed(QString error) { return {0.0, std::nullopt, std::nullopt, std::nullopt, false, std::move(error)}; }
  bool isFailure() const { return error.has_value(); }

  bool operator==(const ConversionProgress&) const = default;
};

// The failure texts the streams end with, as the queue and the failure classifier know them.
inline constexpr char kFfmpegNotFound[] = "FFmpeg binary not found";
inline constexpr char kConversionCancelled[] = "Cancelled";
inline constexpr char kOutputNotCreated[] = "Output file was not created";

}  // namespace app::conversion
