#pragma once

// What one look at a watched stream found, from the yt-dlp analysis of its link: the analysis'
// live state, availability and announced start, or the kind of its failure with a retry-after.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/domain/source_execution_models.h"

#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

namespace app::downloads {
struct VideoInfo;
}

namespace app::executions {

class YtDlpLiveMetadataProbe final {
 public:
  // The analysis of a link within a limit in whole seconds (the engine adds its start-up allowance).
  using Fetch = std::function<QCoro::Task<core::Result<downloads::VideoInfo>>(QString url, std::chrono::seconds limit)>;

  explicit YtDlpLiveMetadataProbe(Fetch fetch, std::chrono::seconds limit = std::chrono::seconds(45));

  // Never fails: every failure of the fetch becomes an observation.
  QCoro::Task<LiveProbeObservation> probe(SourceLiveProbeClaim claim) const;

  std::chrono::seconds limit() const { return limit_; }

  // The observation of an analysis of `mediaId`.
  static LiveProbeObservation observe(const downloads::VideoInfo& info, const QString& mediaId);
  // The observation of a failed analysis.
  static LiveProbeObservation observeFailure(const core::ExceptionPtr& error);
  // "retryAfterSeconds", "retry_after_seconds", "retryAfter", "retry_after": the first whole number
  // of seconds above 0 (an integer, a real rounded, or a text of an integer).
  static std::optional<std::chrono::seconds> retryAfterOf(const QVariantMap& details);

 private:
  Fetch fetch_;
  std::chrono::seconds limit_;
};

}  // namespace app::executions
