#pragma once

// How the engines did the work of each download (delivery, frame-count decodes, a reused analysis,
// encoder and speed), kept in memory until the download completes and its telemetry takes them.
// Main event loop only; each table holds at most 512 downloads.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace app::media_output {

struct MediaOutputPlan;

// Facts in the order they were first written; a later write of a key replaces its value in place.
// Values are integers, reals, booleans, texts or null.
using EngineOutputFacts = std::vector<std::pair<QString, QVariant>>;

void mergeEngineOutputFacts(EngineOutputFacts& into, const EngineOutputFacts& facts);

struct EngineStepStatsRecord {
  std::optional<QString> delivery;
  int digestNativeFailures = 0;
  int frameGuardDecodes = 0;
  std::optional<QString> keptRead;
  EngineOutputFacts output;

  bool operator==(const EngineStepStatsRecord&) const = default;
};

class EngineStepStats final {
 public:
  EngineStepStats() = delete;

  static constexpr int kMaxDownloads = 512;

  // Keeps the weakest way seen: "clone", then "link", then "copy" (or any other word).
  static void recordDelivery(qint64 downloadId, const QString& way);
  static void addFrameDecodes(qint64 downloadId);
  static void recordKeptRead(qint64 downloadId, const QString& outcome);
  static void recordOutput(qint64 downloadId, const EngineOutputFacts& facts);
  // Removes and returns everything of the download, with the process-wide count of native digest
  // failures since the last take.
  static EngineStepStatsRecord take(qint64 downloadId);
  // Only the output facts, leaving the other statistics.
  static EngineOutputFacts takeOutput(qint64 downloadId);

  static void resetForTesting();
};

// "used" followed by "fresh" becomes "used_then_link"; a fresh read after any other keeps that one.
QString keptReadOutcomeAfter(const std::optional<QString>& previous, const QString& next);

// The facts of a chosen plan: its playback tuple and, for a video output, the source's codec, height
// and frame rate with the codec that will write it.
EngineOutputFacts mediaOutputPlanFacts(const MediaOutputPlan& plan);
// The facts of one finished output pass: encoder, fallback, speed, time and sizes.
EngineOutputFacts mediaOutputEncodeFacts(bool fallback, const std::optional<QString>& encoder, const QStringList& inputPaths,
                                         const QString& outputPath, const MediaOutputPlan& plan,
                                         std::chrono::milliseconds elapsed);

}  // namespace app::media_output
