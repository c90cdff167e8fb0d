#pragma once

// The browser hand-off of a download, restored for a retry: the intent journal entry, the session
// credentials of its intent and the recipe planner give the plan to run with and the Referer
// context of the recipe's request. The browser services implement it; a retry without one runs
// with the stored direct-request context or the source page instead.

#include "features/downloads/public/data/retry_request_context.h"
#include "features/downloads/public/domain/retry_download_plan.h"

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <optional>

namespace app::downloads {

struct BrowserRecipeRestore {
  RetryDownloadPlan plan;
  // The request URL the context applies to; none without a context.
  std::optional<QString> requestUrl;
  std::optional<RetryRequestContext> context;

  bool operator==(const BrowserRecipeRestore&) const = default;
};

namespace ports {

class BrowserRecipeRestorer {
public:
  virtual ~BrowserRecipeRestorer() = default;
  // Throws AppException.download "The saved browser download recipe is missing." or "... is
  // invalid." when the hand-off cannot be restored.
  virtual QCoro::Task<BrowserRecipeRestore> restore(qint64 downloadId, std::optional<RetryDownloadPlan> plan,
                                                    bool isVault, bool browserRecipeFallback) = 0;
};

}  // namespace ports

// The intent ids the session cookie vault hands out: "intent_" and 24 lower-case hex digits.
bool isBrowserIntentId(const QString& id);

}  // namespace app::downloads
