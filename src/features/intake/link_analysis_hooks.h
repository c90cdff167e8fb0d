#pragma once

// What the analysis of one link needs beyond the analysis itself: the cookies it sends, and what
// a failed one leaves behind (its failed row in the history, the engine steps its code calls for).
// The home screen gives it (the wiring, over the queue's cookie leases and the history); a part it
// leaves alone does nothing.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <optional>

namespace app::downloads {
enum class DownloadErrorCode;
}  // namespace app::downloads

namespace app::intake {

class LinkAnalysisHooks {
 public:
  virtual ~LinkAnalysisHooks() = default;

  // The cookies file kept for a link; none: no file. May throw.
  virtual QCoro::Task<std::optional<QString>> cookiesFileForUrl(QString link);
  // Done with a file of cookiesFileForUrl (its analysis ended or never ran): it is deleted.
  virtual void releaseCookiesFile(const QString& path);
  // Whether a failed analysis is recorded; false: nothing is recorded and the analysis ends at once.
  virtual bool recordsFailures() const;
  // A failed analysis of a link as a failed row of the history; it also ends the analysis's
  // hand-off.
  virtual QCoro::Task<void> recordFailure(QString link, QString error);
  // The failure's code, for the engine steps (checks, updates) it calls for.
  virtual void analysisFailed(downloads::DownloadErrorCode code);

 protected:
  LinkAnalysisHooks() = default;
  LinkAnalysisHooks(const LinkAnalysisHooks&) = default;
  LinkAnalysisHooks& operator=(const LinkAnalysisHooks&) = default;
};

}  // namespace app::intake
