#pragma once

// A retried browser download runs with the recipe of its hand-off again: the intent journal entry
// of the download gives the stored envelope, which is read with the same strict parser and the
// stored hand-off version; the recipe planner and the intent's session credentials give the plan
// to run with and the Referer context of the recipe's request. A stored envelope that no longer
// parses fails the retry as an invalid saved recipe instead of guessing.

#include "features/browser/data/services/browser_session_cookie_vault.h"
#include "features/downloads/public/data/browser_recipe_restore.h"

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::browser {

// What the journal keeps of a hand-off.
struct BrowserRecipeJournalEntry {
  QString envelopeJson;
  qint64 handoffVersion = 0;

  bool operator==(const BrowserRecipeJournalEntry&) const = default;
};

// The session credentials of an intent, as the session cookie vault reads them back.
struct BrowserRecipeCredentials {
  std::optional<QString> cookies;
  BrowserHeaderList sensitiveHeaders;
  BrowserHeaderScopes requestHeaderScopes;

  bool operator==(const BrowserRecipeCredentials&) const = default;
};

class BrowserRecipeRestorer final : public downloads::ports::BrowserRecipeRestorer {
 public:
  static constexpr QLatin1String kMissing{"The saved browser download recipe is missing."};
  static constexpr QLatin1String kInvalid{"The saved browser download recipe is invalid."};

  // The newest journal entry naming the download; none when there is none.
  using JournalLookup =
      std::function<QCoro::Task<core::Result<std::optional<BrowserRecipeJournalEntry>>>(qint64 downloadId)>;
  // The intent's credentials with their Cookie headers folded into the cookie text for yt-dlp at
  // `recipeUrl`; none when the vault keeps none. A fold that fails fails the lookup.
  using CredentialsLookup = std::function<QCoro::Task<core::Result<std::optional<BrowserRecipeCredentials>>>(
      QString intentId, QString recipeUrl)>;

  // Without credentials the recipe restores with its own headers only.
  BrowserRecipeRestorer(JournalLookup journal, CredentialsLookup credentials = {});

  QCoro::Task<downloads::BrowserRecipeRestore> restore(qint64 downloadId,
                                                       std::optional<downloads::RetryDownloadPlan> plan,
                                                       bool isVault, bool browserRecipeFallback) override;

 private:
  JournalLookup journal_;
  CredentialsLookup credentials_;
};

}  // namespace app::browser
