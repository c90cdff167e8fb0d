#pragma once

// How long a post-processing step (merge, remux, conversion) of a yt-dlp download may sit without
// progress before its watchdog ends it. A plain merge is budgeted by the bytes it moves, a
// conversion by the output height and the media duration. Shared by the new-download monitor and
// the retry run, so that both give a step the same time.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::downloads {

struct PostProcessingBudgets final {
  PostProcessingBudgets() = delete;

  static constexpr std::chrono::seconds kMergeMinimum{300};
  static constexpr std::chrono::seconds kMergeMaximum{2700};
  static constexpr std::chrono::seconds kConversionCeiling{14400};

  // The larger of the known bytes and the plain files under the folder (links not followed). A
  // folder that vanishes mid-scan counts what was summed until then. Runs off the event loop.
  static QCoro::Task<qint64> mergeBudgetBytes(qint64 knownBytes, std::optional<QString> folder);
  static qint64 mergeBudgetBytesNow(qint64 knownBytes, const std::optional<QString>& folder);
  // One second per whole MiB, held within 300 s and 2700 s; 300 s without bytes.
  static std::chrono::seconds mergeWatchdogFor(std::optional<qint64> bytes);
  // A merge without a recode target (and not an audio extraction) gets the merge budget; anything
  // else gets the height tier's base or factor x duration, at most four hours.
  static std::chrono::seconds resolvePostProcessingTimeout(bool extractAudio, qint64 budgetBytes,
                                                           const std::optional<QString>& recodeTarget,
                                                           std::optional<qint64> height,
                                                           std::optional<qint64> durationSeconds);
  // The budget of one process attempt: a conversion seen in the attempt recodes to "output"; the
  // height comes from the quality label, else the height cap.
  static std::chrono::seconds attemptBudget(bool extractAudio, qint64 budgetBytes, bool conversionSeen,
                                            const std::optional<QString>& recodeVideo,
                                            const std::optional<QString>& qualityLabel,
                                            std::optional<qint64> maxVideoHeight,
                                            std::optional<qint64> durationSeconds);
  // "45s", "5m", "2h", "1h 30m".
  static QString formatDurationForLog(std::chrono::seconds duration);
};

}  // namespace app::downloads
