/*
 * Collects what is learned about a download while its output is made, for one record at the end.
 * Recorders write into four tables shared by the whole process, keyed by download id, and taking a
 * download's record removes its entries. A table that is full drops its oldest entry, so downloads
 * never taken cannot grow it without end. The two functions at the end turn a plan and a finished
 * encode into named facts that `recordOutput` can merge.
 */
#include "features/media_output/public/run/engine_step_stats.h"

#include "core/files/file_digest.h"
#include "core/files/publishing.h"
#include "features/media_output/public/plan/media_output_plan.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>

namespace app::media_output {

namespace {

// One table of the statistics: download id to value, oldest first.
template <typename Value>
struct StepStatsTable {
  // Kept in order of insertion, which is what makes the first entry the oldest. Changing a value
  // in place does not move it.
  std::vector<std::pair<qint64, Value>> entries;

  Value* find(qint64 id) {
    const auto found = std::find_if(entries.begin(), entries.end(), [id](const auto& entry) { return entry.first == id; });
    return found == entries.end() ? nullptr : &found->second;
  }
  // The value of a download, made room for when it is new.
  Value& slot(qint64 id) {
    // The reference returned is good only until the table next changes, since adding or erasing
    // moves entries of the vector.
    if (Value* value = find(id)) return *value;
    if (entries.size() >= EngineStepStats::kMaxDownloads) entries.erase(entries.begin());
    return entries.emplace_back(id, Value{}).second;
  }
  std::optional<Value> take(qint64 id) {
    const auto found = std::find_if(entries.begin(), entries.end(), [id](const auto& entry) { return entry.first == id; });
    if (found == entries.end()) return std::nullopt;
    Value value = std::move(found->second);
    entries.erase(found);
    return value;
  }
};

struct StepStatsTables {
  StepStatsTable<QString> delivery;
  StepStatsTable<int> frameDecodes;
  StepStatsTable<QString> keptRead;
  StepStatsTable<EngineOutputFacts> output;
};

StepStatsTables& stepStats() {
  static StepStatsTables tables;
  return tables;
}

// Tells a missing file (nothing) from an empty one (0).
std::optional<qint64> stepStatsFileSize(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return std::nullopt;
  return info.size();
}

}  // namespace

// The later value wins and keeps the earlier one's place; new names go to the end. An
// `encoder_used` from a plan is thus replaced by the one from an encode merged after it.
void mergeEngineOutputFacts(EngineOutputFacts& into, const EngineOutputFacts& facts) {
  for (const auto& fact : facts) {
    const auto existing =
        std::find_if(into.begin(), into.end(), [&](const auto& entry) { return entry.first == fact.first; });
    if (existing != into.end()) {
      existing->second = fact.second;
    } else {
      into.push_back(fact);
    }
  }
}

void EngineStepStats::recordDelivery(qint64 downloadId, const QString& way) {
  if (const QString* previous = stepStats().delivery.find(downloadId)) {
    // Only a higher rank replaces the recorded way. On a tie the first one stays.
    if (core::deliveryWayRank(*previous) >= core::deliveryWayRank(way)) return;
  }
  stepStats().delivery.slot(downloadId) = way;
}

// A new slot starts at 0, so the first call leaves 1.
void EngineStepStats::addFrameDecodes(qint64 downloadId) { ++stepStats().frameDecodes.slot(downloadId); }

void EngineStepStats::recordKeptRead(qint64 downloadId, const QString& outcome) {
  // Taken out and put back rather than changed in place, which makes the entry the newest and the
  // last to be dropped.
  const std::optional<QString> previous = stepStats().keptRead.take(downloadId);
  stepStats().keptRead.slot(downloadId) = keptReadOutcomeAfter(previous, outcome);
}

void EngineStepStats::recordOutput(qint64 downloadId, const EngineOutputFacts& facts) {
  mergeEngineOutputFacts(stepStats().output.slot(downloadId), facts);
}

// Reads and clears in one go: a second call for the same download finds empty tables and gives the
// defaults.
EngineStepStatsRecord EngineStepStats::take(qint64 downloadId) {
  StepStatsTables& tables = stepStats();
  EngineStepStatsRecord record;
  record.delivery = tables.delivery.take(downloadId);
  record.frameGuardDecodes = tables.frameDecodes.take(downloadId).value_or(0);
  record.keptRead = tables.keptRead.take(downloadId);
  record.output = tables.output.take(downloadId).value_or(EngineOutputFacts{});
  // Asked without a download id, so this count is not tied to `downloadId` as the other fields
  // are.
  record.digestNativeFailures = core::FileDigest::takeNativeFailureCount();
  return record;
}

// Leaves the other three tables alone; a later `take` still returns them, but with no output
// facts.
EngineOutputFacts EngineStepStats::takeOutput(qint64 downloadId) {
  return stepStats().output.take(downloadId).value_or(EngineOutputFacts{});
}

void EngineStepStats::resetForTesting() { stepStats() = StepStatsTables{}; }

// Only "fresh" looks back. After "used" it gives "used_then_link", after any other outcome that
// outcome stays, and with nothing before it "fresh" itself is kept. Any other next outcome simply
// replaces the old one.
QString keptReadOutcomeAfter(const std::optional<QString>& previous, const QString& next) {
  if (next == QLatin1String("fresh") && previous) {
    return *previous == QLatin1String("used") ? QStringLiteral("used_then_link") : *previous;
  }
  return next;
}

EngineOutputFacts mediaOutputPlanFacts(const MediaOutputPlan& plan) {
  // Present even without a tuple, then as a null value.
  EngineOutputFacts facts{{QStringLiteral("output_tuple"), plan.playbackTuple ? QVariant(plan.playbackTuple->id) : QVariant()}};
  for (const MediaOutputMapping& mapping : plan.mediaMappings()) {
    const MediaOutputStream& stream = mapping.stream;
    // Cover pictures are stored as video streams too and must not pass for the source's video. The
    // first real one ends the loop.
    if (stream.codecType != QLatin1String("video") || stream.attachedPic) continue;
    facts.emplace_back(QStringLiteral("encoder_used"), mapping.codec);
    facts.emplace_back(QStringLiteral("source_vcodec"), stream.codecName);
    facts.emplace_back(QStringLiteral("source_height"), stream.height ? QVariant(*stream.height) : QVariant());
    if (stream.avgFrameRate) {
      // Rounded to whole frames, so 29.97 is reported as 30 and 23.976 as 24. An unknown rate
      // leaves the fact out, while an unknown height is reported as null.
      facts.emplace_back(QStringLiteral("source_fps"), static_cast<qint64>(std::llround(*stream.avgFrameRate)));
    }
    break;
  }
  return facts;
}

EngineOutputFacts mediaOutputEncodeFacts(bool fallback, const std::optional<QString>& encoder, const QStringList& inputPaths,
                                         const QString& outputPath, const MediaOutputPlan& plan,
                                         std::chrono::milliseconds elapsed) {
  EngineOutputFacts facts;
  // A run that only copies the video names no encoder here.
  if (plan.encodesVideo()) {
    facts.emplace_back(QStringLiteral("encoder_used"), encoder.value_or(QStringLiteral("libx264")));
    facts.emplace_back(QStringLiteral("encoder_fallback"), fallback);
  }
  const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
  if (const std::optional<double> duration = plan.durationSeconds(); duration && seconds > 0) {
    // Seconds of media per second of work, to two decimals: 90 s made in 37 s is 2.432 and becomes
    // 2.43. A run of 0 ms is left out above, as it would divide by zero.
    facts.emplace_back(QStringLiteral("encode_speed"), std::round(*duration / seconds * 100.0) / 100.0);
  }
  facts.emplace_back(QStringLiteral("encode_seconds"), static_cast<qint64>(std::llround(seconds)));
  if (const std::optional<qint64> outputBytes = stepStatsFileSize(outputPath)) {
    facts.emplace_back(QStringLiteral("output_bytes"), *outputBytes);
  }
  // The total is reported only when every input could be measured. One missing file drops it
  // altogether, since a partial sum would look like a smaller source.
  std::optional<qint64> sourceBytes = inputPaths.isEmpty() ? std::nullopt : std::optional<qint64>(0);
  for (const QString& input : inputPaths) {
    const std::optional<qint64> size = stepStatsFileSize(input);
    if (!size || !sourceBytes) {
      sourceBytes.reset();
      break;
    }
    *sourceBytes += *size;
  }
  if (sourceBytes) facts.emplace_back(QStringLiteral("source_bytes"), *sourceBytes);
  return facts;
}

}  // namespace app::media_output
